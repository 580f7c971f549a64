// The client side of the daemon: finding it, a receiving window, raw requests.
#include "rtz/client/rtzclient.h"

#include "ipc/rtzproto.h"

namespace {

PlatWndProc clientProc;  // the procedure given to RtzClientCreateWindow
bool registered;         // the class "RTZClient" is registered

intptr_t clientWndProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (clientProc != nullptr) return clientProc(hwnd, msg, wParam, lParam);
    return platDefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace

PlatHwnd RtzClientFindDaemon() { return platFindWindow(RTZ_DAEMON_TITLE); }

PlatHwnd RtzClientCreateWindow(PlatWndProc proc) {
    clientProc = proc;
    PlatWindowClass cls{"RTZClient", clientWndProc, 0, nullptr};
    if (!registered) registered = platRegisterClass(&cls);
    PlatHwnd hwnd = platCreateWindow("RTZClient", nullptr, PLAT_WS_POPUP);
    // A window system put in place since (a test's fake) knows no class yet.
    if (hwnd == 0 && platRegisterClass(&cls)) hwnd = platCreateWindow("RTZClient", nullptr, PLAT_WS_POPUP);
    return hwnd;
}

PlatHwnd RtzClientFindMonitor() { return platFindWindow(RTZ_MONITOR_TITLE); }

bool RtzClientSendRaw(PlatHwnd daemon, PlatHwnd sender, uint32_t code, const void *data, uint32_t length) {
    intptr_t result = 0;
    return RtzClientSendRawResult(daemon, sender, code, data, length, &result);
}

bool RtzClientSendRawResult(PlatHwnd to, PlatHwnd sender, uint32_t code, const void *data, uint32_t length,
                            intptr_t *result) {
    *result = 0;
    if (to == 0) return false;
    // A result of 0 is also what an undelivered send gives, so delivery is
    // judged by the send's status.
    int status = PLAT_SEND_FAILED;
    intptr_t r = platSendCopyData(to, sender, code, data, length, &status);
    if (status != PLAT_SEND_DONE) return false;
    *result = r;
    return true;
}
