// The daemon's spine: start-up, the window and its message loop, the window
// procedure and the dispatcher that traces every WM_COPYDATA request and hands
// it to its handler.
#include "daemon/rtz.h"

#include "daemon/rtzhandlers.h"
#include "daemon/rtzmembers.h"
#include "daemon/rtzmonitor.h"

#include "platform/platform.h"
#include "znlib/znenv.h"

#include <cstdio>
#include <cstring>

RtzStateRec RtzState;

// The requests the daemon knows, by dwData. A handler slot left null traces
// the request and does nothing more. 1833 (DATA) is the daemon's own delivery
// code and is not listed: a received 1833 is unknown.
const RtzRequestType RtzRequestTypes[] = {
    {RTZ_REQ_INIT, "COPYDATA is an INIT", HandleInit, nullptr},
    {RTZ_REQ_REGISTER, "COPYDATA is a REGISTER", nullptr, HandleRegister},
    {RTZ_REQ_UNREGISTER, "COPYDATA is an UNREGISTER", nullptr, HandleUnregister},
    {RTZ_REQ_SEND, "COPYDATA is a MULTICAST SEND", nullptr, HandleSend},
    {RTZ_REQ_SHUTDOWN, "COPYDATA is a SHUTDOWN", nullptr, HandleShutdown},
    {RTZ_REQ_CONTEXT, "COPYDATA is a CONTEXT", nullptr, HandleContext},
    {0, nullptr, nullptr, nullptr},
};

namespace {

// One request: traced, then handed to its handler; returns its result.
int32_t dispatchRequest(uint32_t sender, const PlatCopyData *request) {
    RtzState.hWndSender = sender;
    RtzTrace("Got WM_COPYDATA", "From Window", sender);

    // The payload text: the leading bytes up to the first zero byte, never
    // more than length. The trace shows 50 characters at most, so 50 are kept.
    const unsigned char *data = static_cast<const unsigned char *>(request->data);
    char text[51];
    const char *payloadText = nullptr;
    if (data != nullptr) {
        size_t n = 0;
        while (n < request->length && n < sizeof text - 1 && data[n] != 0) {
            text[n] = static_cast<char>(data[n]);
            n++;
        }
        text[n] = '\0';
        payloadText = text;
    }

    const RtzRequestType *type = RtzRequestTypes;
    while (type->code != 0 && type->code != request->code) type++;
    if (type->code == 0) {
        RtzTrace("COPYDATA is **UNKNOWN**", payloadText, 0);
        return RTZ_RESULT_TAKEN;
    }
    RtzTrace(type->trace, data != nullptr ? payloadText : "Aye", 0);
    if (type->onWindow != nullptr) {
        // INIT: the announcing window is the payload's first 4 bytes, little
        // endian. A payload too short to hold them announces nothing.
        if (data != nullptr && request->length >= 4)
            return type->onWindow(static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                                  static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24);
    } else if (type->onPayload != nullptr) {
        return type->onPayload(data, request->length);
    }
    return RTZ_RESULT_TAKEN;
}

void memberAwake(uintptr_t window) { RtzMemberAwake(static_cast<PlatHwnd>(window)); }

// The line a refused start writes through the complain hook.
void refuse(const RtzStartHooks *hooks, const char *why, const char *detail) {
    if (hooks == nullptr || hooks->complain == nullptr) return;
    char line[256];
    std::snprintf(line, sizeof line, "rtz: not started: %s%s%s\n", why, detail[0] != '\0' ? ": " : "", detail);
    hooks->complain(line);
}

}  // namespace

// A request that arrives while another is being served (its handler waits in
// a send and the window system hands us the next sent request) waits in the
// queue of RtzSerialize, with a copy of its payload, and is traced and
// handled when the one before it has finished.
int32_t HandleCopyData(uint32_t sender, const PlatCopyData *request) {
    return RtzSerialize(sender, request, dispatchRequest);
}

// WM_CREATE: nothing. WM_DESTROY: end the loop. WM_PAINT: an empty paint.
// WM_QUERYOPEN: refused, so the window stays minimised. WM_COPYDATA: the
// request goes to HandleCopyData and the result is its result (0: taken).
// RTZ_WM_AWAKE: a window that timed out answers again; what waits for it is
// sent, from here, never from inside a send (posted again when a request is
// being served). Anything else: the default handling.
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
        return 0;
    case PLAT_WM_COPYDATA:
        if (lParam == 0) return RTZ_RESULT_TAKEN;
        return HandleCopyData(static_cast<uint32_t>(wParam), reinterpret_cast<const PlatCopyData *>(lParam));
    case RTZ_WM_AWAKE:
        if (!RtzRunAlone(memberAwake, wParam)) platPostMessage(hwnd, RTZ_WM_AWAKE, wParam, 0);
        return 0;
    default:
        return platDefWindowProc(hwnd, msg, wParam, lParam);
    }
}

int RtzWinMain() { return RtzWinMainWith(nullptr); }

int RtzWinMainWith(const RtzStartHooks *hooks) {
    if (znGetEnv("QDIR") == nullptr) {
        refuse(hooks, "QDIR is unset or empty", "");
        return 0;
    }
    // Win32 has no atomic title: the lock makes two daemons started at once
    // see each other. It is taken before the window is looked for.
    if (hooks != nullptr && hooks->lock != nullptr && !hooks->lock()) return 0;
    if (PlatHwnd other = platFindWindow("RTZ")) {
        char detail[48];
        std::snprintf(detail, sizeof detail, "window %u", static_cast<unsigned>(other));
        refuse(hooks, "another daemon serves", detail);
        return 0;
    }

    PlatWindowClass cls;
    cls.name = "RTZ";
    cls.proc = WndProc;
    cls.style = PLAT_CS_HREDRAW | PLAT_CS_VREDRAW;
    cls.icon = "lightbulb";
    if (!platRegisterClass(&cls)) {
        refuse(hooks, "the window class could not be registered", platWinError());
        return 0;
    }

    // A failed creation ends the start like the other refusals: a daemon that
    // lost a start-up race must not run on with no window.
    RtzState.hWndMain = platCreateWindow("RTZ", "RTZ", PLAT_WS_OVERLAPPEDWINDOW);
    if (RtzState.hWndMain == 0) {
        char detail[160];
        std::snprintf(detail, sizeof detail, "%s", platWinError());
        if (PlatHwnd other = platFindWindow("RTZ"))
            std::snprintf(detail, sizeof detail, "another daemon serves (window %u)", static_cast<unsigned>(other));
        refuse(hooks, "the window could not be made", detail);
        return 0;
    }
    // At once: whoever finds the window may signal the daemon from now on.
    platDestroyOnSignal(RtzState.hWndMain);
    RtzReadSendTimeout(hooks != nullptr ? hooks->complain : nullptr);
    platSetAwakeNotice(RtzState.hWndMain, RTZ_WM_AWAKE);
    // The monitor window: without it the daemon serves as ever, with no list
    // and no monitors.
    if (RtzMonitorCreate() == 0 && hooks != nullptr && hooks->complain != nullptr) {
        char line[200];
        std::snprintf(line, sizeof line, "rtz: no monitor window: %s\n", platWinError());
        hooks->complain(line);
    }
    platShowWindow(RtzState.hWndMain, PLAT_SW_SHOWMINNOACTIVE);
    platUpdateWindow(RtzState.hWndMain);

    PlatMsg msg;
    while (platGetMessage(&msg) > 0) {
        platTranslateMessage(&msg);
        platDispatchMessage(&msg);
    }
    return 0;
}
