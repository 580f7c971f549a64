// The daemon's spine: start-up, the window and its message loop, the window
// procedure and the dispatcher that traces every WM_COPYDATA request and hands
// it to its handler.
#include "daemon/rtz.h"

#include "daemon/rtzhandlers.h"

#include "platform/platform.h"
#include "znlib/znenv.h"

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

// One request: traced, then handed to its handler.
void dispatchRequest(uint32_t sender, const PlatCopyData *request) {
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
        return;
    }
    RtzTrace(type->trace, data != nullptr ? payloadText : "Aye", 0);
    if (type->onWindow != nullptr) {
        // INIT: the announcing window is the payload's first 4 bytes, little
        // endian. A payload too short to hold them announces nothing.
        if (data != nullptr && request->length >= 4)
            type->onWindow(static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                           static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24);
    } else if (type->onPayload != nullptr) {
        type->onPayload(data, request->length);
    }
}

}  // namespace

// A request that arrives while another is being served (its handler waits in
// a send and the window system hands us the next sent request) waits in the
// queue of RtzSerialize, with a copy of its payload, and is traced and
// handled when the one before it has finished.
void HandleCopyData(uint32_t sender, const PlatCopyData *request) { RtzSerialize(sender, request, dispatchRequest); }

// WM_CREATE: nothing. WM_DESTROY: end the loop. WM_PAINT: an empty paint.
// WM_QUERYOPEN: refused, so the window stays minimised. WM_COPYDATA: the
// request goes to HandleCopyData and the result is 0 whatever it did. Anything
// else: the default handling.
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
        if (lParam != 0) HandleCopyData(static_cast<uint32_t>(wParam), reinterpret_cast<const PlatCopyData *>(lParam));
        return 0;
    default:
        return platDefWindowProc(hwnd, msg, wParam, lParam);
    }
}

int RtzWinMain() {
    if (znGetEnv("QDIR") == nullptr) return 0;
    if (platFindWindow("RTZ") != 0) return 0;

    PlatWindowClass cls;
    cls.name = "RTZ";
    cls.proc = WndProc;
    cls.style = PLAT_CS_HREDRAW | PLAT_CS_VREDRAW;
    cls.icon = "lightbulb";
    if (!platRegisterClass(&cls)) return 0;

    // A failed creation ends the start like the other refusals: a daemon that
    // lost a start-up race must not run on with no window.
    RtzState.hWndMain = platCreateWindow("RTZ", "RTZ", PLAT_WS_OVERLAPPEDWINDOW);
    if (RtzState.hWndMain == 0) return 0;
    platDestroyOnSignal(RtzState.hWndMain);
    platShowWindow(RtzState.hWndMain, PLAT_SW_SHOWMINNOACTIVE);
    platUpdateWindow(RtzState.hWndMain);

    PlatMsg msg;
    while (platGetMessage(&msg) > 0) {
        platTranslateMessage(&msg);
        platDispatchMessage(&msg);
    }
    return 0;
}
