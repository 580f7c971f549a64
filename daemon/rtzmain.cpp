// The daemon's entry: start-up, the window and its message loop, and the
// window procedure, which hands every WM_COPYDATA request to the dispatcher.
#include "daemon/rtzmain.h"

#include "daemon/rtz.h"
#include "daemon/rtzdispatch.h"
#include "daemon/rtzmembers.h"
#include "daemon/rtzmonitor.h"
#include "daemon/rtzqueue.h"
#include "daemon/rtztrace.h"
#include "ipc/ipcrec.h"
#include "ipc/rtzproto.h"
#include "platform/platform.h"
#include "znlib/fs/znpath.h"
#include "znlib/fs/znqdir.h"
#include "znlib/znenv.h"

#include <cstdio>
#include <cstring>

RtzStateRec RtzState;

namespace {

void memberAwake(uintptr_t window, intptr_t token) {
    RtzMemberAwake(static_cast<PlatHwnd>(window), static_cast<uint32_t>(token));
}
void memberSent(uintptr_t token, intptr_t status) {
    RtzMemberSent(static_cast<uint32_t>(token), static_cast<int>(status));
}

// The message loop's first error of the window system, once, in the trace
// (and on standard error on POSIX); the loop goes on.
void (*complainHook)(const char *line);
void loopError(const char *why) {
    RtzTrace("Message loop error", why, 0);
    if (complainHook == nullptr) return;
    char line[256];
    std::snprintf(line, sizeof line, "rtz: the message loop met an error and goes on: %s\n", why);
    complainHook(line);
}

// The line a refused start writes through the complain hook.
void refuse(const RtzStartHooks *hooks, const char *why, const char *detail) {
    if (hooks == nullptr || hooks->complain == nullptr) return;
    char line[256];
    std::snprintf(line, sizeof line, "rtz: not started: %s%s%s\n", why, detail[0] != '\0' ? ": " : "", detail);
    hooks->complain(line);
}

// POSIX: a warning, through the complain hook, when the search path QDIR
// leads to no catalog (znlib.zmb, zipc.zmb) where the message files look for
// it. The daemon serves all the same.
void checkCatalogs(const RtzStartHooks *hooks) {
    if (hooks == nullptr || hooks->complain == nullptr) return;
    static const char *const catalogs[] = {"znlib.zmb", "zipc.zmb"};
    const char *missing = nullptr;
    char found[znPathSize];
    for (const char *name : catalogs)
        if (missing == nullptr && znQdirFind(name, found) != znPathOk) missing = name;
    if (missing == nullptr) return;
    const char *qdir = znGetEnv("QDIR");
    char line[512];
    std::snprintf(line, sizeof line,
                  "rtz: warning: QDIR=%.300s names no folder that holds the catalogs (%s not found)\n",
                  qdir != nullptr ? qdir : "", missing);
    hooks->complain(line);
}

}  // namespace

// WM_CREATE: nothing. WM_DESTROY: end the loop. WM_PAINT: an empty paint.
// WM_QUERYOPEN: refused, so the window stays minimised. WM_SETTEXT: refused,
// so no other program can rename "RTZ" (tools find the daemon by its title).
// WM_COPYDATA: the request goes to HandleCopyData and the result is its
// result (0: taken). RTZ_WM_DRAIN: the next queued request is served.
// RTZ_WM_AWAKE: a window that timed out answers again (taken only with the
// daemon's token); RTZ_WM_SENT: an asynchronous send ended. Both are handled
// from here, never from inside a send (posted again when a request is being
// served). Anything else: the default handling.
intptr_t WndProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    switch (msg) {
    case PLAT_WM_CREATE:
        return 0;
    case PLAT_WM_DESTROY:
        platPostQuitMessage(0);
        return 0;
    case PLAT_WM_PAINT:
        platPaintEmpty(hwnd);
        return 0;
    case PLAT_WM_QUERYOPEN:
    case PLAT_WM_SETTEXT:
        return 0;
    case PLAT_WM_COPYDATA:
        if (lParam == 0) return RTZ_RESULT_TAKEN;
        return HandleCopyData(static_cast<uint32_t>(wParam), reinterpret_cast<const PlatCopyData *>(lParam));
    case RTZ_WM_DRAIN:
        RtzDrainOne();
        return 0;
    case RTZ_WM_AWAKE:
        if (!RtzRunAlone(memberAwake, wParam, lParam)) platPostMessage(hwnd, msg, wParam, lParam);
        return 0;
    case RTZ_WM_SENT:
        if (!RtzRunAlone(memberSent, wParam, lParam)) platPostMessage(hwnd, msg, wParam, lParam);
        return 0;
    default:
        return platDefWindowProc(hwnd, msg, wParam, lParam);
    }
}

int RtzWinMain() { return RtzWinMainWith(nullptr); }

int RtzWinMainWith(const RtzStartHooks *hooks) {
    RtzTraceSetComplain(hooks != nullptr ? hooks->complain : nullptr);
    if (znGetEnv("QDIR") == nullptr) {
        refuse(hooks, "QDIR is unset or empty", "");
        return 0;
    }
    if (const char *why = IpcLocalHostFault()) {
        refuse(hooks, why, "");
        return 0;
    }
    // Win32 has no atomic title: the lock makes two daemons started at once
    // see each other. It is taken before the window is looked for.
    if (hooks != nullptr && hooks->lock != nullptr && !hooks->lock()) return 0;
    if (PlatHwnd other = platFindWindow(RTZ_DAEMON_TITLE)) {
        char detail[48];
        std::snprintf(detail, sizeof detail, "window %u", static_cast<unsigned>(other));
        refuse(hooks, "another daemon serves", detail);
        return 0;
    }

    PlatWindowClass cls;
    cls.name = RTZ_DAEMON_TITLE;
    cls.proc = WndProc;
    cls.style = PLAT_CS_HREDRAW | PLAT_CS_VREDRAW;
    cls.icon = "lightbulb";
    if (!platRegisterClass(&cls)) {
        refuse(hooks, "the window class could not be registered", platWinError());
        return 0;
    }

    // A failed creation ends the start like the other refusals: a daemon that
    // lost a start-up race must not run on with no window.
    RtzState.hWndMain = platCreateWindow(RTZ_DAEMON_TITLE, RTZ_DAEMON_TITLE, PLAT_WS_OVERLAPPEDWINDOW);
    if (RtzState.hWndMain == 0) {
        char detail[160];
        std::snprintf(detail, sizeof detail, "%s", platWinError());
        if (PlatHwnd other = platFindWindow(RTZ_DAEMON_TITLE))
            std::snprintf(detail, sizeof detail, "another daemon serves (window %u)", static_cast<unsigned>(other));
        refuse(hooks, "the window could not be made", detail);
        return 0;
    }
    // At once: whoever finds the window may signal the daemon from now on.
    platDestroyOnSignal(RtzState.hWndMain);
    checkCatalogs(hooks);
    RtzReadSendTimeout(hooks != nullptr ? hooks->complain : nullptr);
    RtzMembersStart(RtzState.hWndMain);
    RtzDispatchStart();
    // The monitor window: without it the daemon serves as ever, with no list
    // and no monitors.
    if (RtzMonitorCreate() == 0 && hooks != nullptr && hooks->complain != nullptr) {
        char line[200];
        std::snprintf(line, sizeof line, "rtz: no monitor window: %s\n", platWinError());
        hooks->complain(line);
    }
    platShowWindow(RtzState.hWndMain, PLAT_SW_SHOWMINNOACTIVE);
    platUpdateWindow(RtzState.hWndMain);

    // An error of the window system (under Wine, a WM_COPYDATA of 2 MiB or
    // more) is reported once and is not the end: only the quit message is.
    complainHook = hooks != nullptr ? hooks->complain : nullptr;
    PlatMsg msg;
    PlatLoopErrors errors{};
    while (platNextMessage(&msg, &errors, loopError)) {
        platTranslateMessage(&msg);
        platDispatchMessage(&msg);
    }
    return 0;
}
