// The client side of the daemon: finding it, a receiving window, raw requests.
#include "rtz/client/rtzclient.h"

#include "ipc/rtzproto.h"
#include "znlib/mem/znmem.h"

namespace {

// The windows made by RtzClientCreateWindow and their procedures: each has
// its own, however many a process makes (the class "RTZClient" has one
// procedure, which looks here). An entry goes with its window's WM_DESTROY.
struct ClientWindow {
    PlatHwnd hwnd;
    PlatWndProc proc;
};
ClientWindow *windows;  // znMalloc'd, freed when the last entry goes
uint32_t windowCount, windowRoom;
PlatWndProc creating;  // the procedure of the window being made (its first messages come before its handle)
bool registered;       // the class "RTZClient" is registered

ClientWindow *entryOf(PlatHwnd hwnd) {
    for (uint32_t i = 0; i < windowCount; i++)
        if (windows[i].hwnd == hwnd) return &windows[i];
    return nullptr;
}

void forgetWindow(PlatHwnd hwnd) {
    ClientWindow *e = entryOf(hwnd);
    if (e == nullptr) return;
    *e = windows[--windowCount];
    if (windowCount > 0) return;
    znFree(windows);
    windows = nullptr;
    windowRoom = 0;
}

// Remembers hwnd's procedure; a handle used again replaces the entry of its
// earlier window (one that went without WM_DESTROY reaching it).
void rememberWindow(PlatHwnd hwnd, PlatWndProc proc) {
    ClientWindow *e = entryOf(hwnd);
    if (e == nullptr) {
        if (windowCount == windowRoom) {
            uint32_t room = windowRoom == 0 ? 4 : windowRoom * 2;
            windows = static_cast<ClientWindow *>(
                znRealloc(windows, room * static_cast<uint32_t>(sizeof(ClientWindow)), "rtz client windows"));
            windowRoom = room;
        }
        e = &windows[windowCount++];
    }
    *e = ClientWindow{hwnd, proc};
}

intptr_t clientWndProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    ClientWindow *e = entryOf(hwnd);
    PlatWndProc proc = e != nullptr ? e->proc : creating;
    intptr_t r = proc != nullptr ? proc(hwnd, msg, wParam, lParam) : platDefWindowProc(hwnd, msg, wParam, lParam);
    if (msg == PLAT_WM_DESTROY) forgetWindow(hwnd);
    return r;
}

PlatHwnd createWindow(PlatWndProc proc) {
    creating = proc;
    PlatHwnd hwnd = platCreateWindow("RTZClient", nullptr, PLAT_WS_POPUP);
    if (hwnd != 0) rememberWindow(hwnd, proc);
    creating = nullptr;
    return hwnd;
}

}  // namespace

PlatHwnd RtzClientFindDaemon() { return platFindWindow(RTZ_DAEMON_TITLE); }

PlatHwnd RtzClientCreateWindow(PlatWndProc proc) {
    PlatWindowClass cls{"RTZClient", clientWndProc, 0, nullptr};
    if (!registered) registered = platRegisterClass(&cls);
    PlatHwnd hwnd = createWindow(proc);
    // A window system put in place since (a test's fake) knows no class yet.
    if (hwnd == 0 && platRegisterClass(&cls)) hwnd = createWindow(proc);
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
