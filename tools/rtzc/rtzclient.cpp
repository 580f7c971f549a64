// The client side of the daemon: finding it, a receiving window, raw requests.
#include "tools/rtzc/rtzclient.h"

namespace {

PlatWndProc clientProc;  // the procedure given to RtzClientCreateWindow
bool registered;         // the class "RTZClient" is registered

intptr_t clientWndProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (clientProc != nullptr) return clientProc(hwnd, msg, wParam, lParam);
    return platDefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace

PlatHwnd RtzClientFindDaemon() { return platFindWindow("RTZ"); }

PlatHwnd RtzClientCreateWindow(PlatWndProc proc) {
    clientProc = proc;
    if (!registered) {
        PlatWindowClass cls{"RTZClient", clientWndProc, 0, nullptr};
        if (!platRegisterClass(&cls)) return 0;
        registered = true;
    }
    return platCreateWindow("RTZClient", nullptr, PLAT_WS_POPUP);
}

bool RtzClientSendRaw(PlatHwnd daemon, PlatHwnd sender, uint32_t code, const void *data, uint32_t length) {
    if (daemon == 0) return false;
    // The daemon answers every request with 0, so success is judged by the
    // window system, which leaves platWinError empty after a delivered send.
    platSendCopyData(daemon, sender, code, data, length);
    return platWinError()[0] == '\0';
}
