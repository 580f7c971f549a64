// Fuzzes the daemon's request path: each input is a run of requests, each a
// code byte, a 16-bit length and that many payload bytes, handed to the
// window procedure on the fake window system with the lists kept between
// requests. After every request both lists must be well linked; clients
// answer nothing, so deliveries and INIT notices are only recorded. Each
// input starts from empty lists, so that a finding replays by itself (and
// the fuzzer's leak check is not run after every input whose lists grew).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "daemon/rtz.h"
#include "daemon/rtzhandlers.h"
#include "daemon/rtzmain.h"
#include "daemon/rtztrace.h"
#include "ipc/rtzproto.h"
#include "platform/fake/platfake.h"
#include "platform/platbytes.h"

namespace {

PlatHwnd daemonWindow;

void setUp() {
    platFakeInstall();
    RtzTraceSetPath("/nonexistent/rtz.out");  // tracing off for good
    PlatWindowClass cls{"RTZ", WndProc, 0, nullptr};
    platRegisterClass(&cls);
    daemonWindow = platCreateWindow("RTZ", "RTZ", PLAT_WS_OVERLAPPEDWINDOW);
}

// Aborts unless both lists are walkable both ways; returns their lengths.
size_t checkLists() {
    size_t n = 0;
    const ClientContext *pc = nullptr;
    for (const ClientContext *c = RtzState.TheContextList; c != nullptr; pc = c, c = c->next, n++)
        if (c->prev != pc) abort();
    const IpcDispatchId *pd = nullptr;
    for (const IpcDispatchId *d = RtzState.TheDispatchList; d != nullptr; pd = d, d = d->next, n++)
        if (d->prev != pd || d->context == nullptr) abort();
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = false;
    if (!ready) {
        setUp();
        ready = true;
    }
    size_t at = 0;
    while (at + 3 <= size) {
        // The six requests and two unknown codes: the daemon's own delivery code and one beside the requests.
        static constexpr uint32_t codes[8] = {RTZ_REQ_INIT,     RTZ_REQ_REGISTER, RTZ_REQ_UNREGISTER, RTZ_REQ_SEND,
                                              RTZ_REQ_SHUTDOWN, RTZ_REQ_CONTEXT,  RTZ_REQ_DATA,       1830};
        uint32_t code = codes[data[at] % 8];
        size_t length = platLoadLe16(data + at + 1);
        at += 3;
        if (length > size - at) length = size - at;
        // An exact-size copy, so that any read past the payload is caught.
        std::vector<uint8_t> payload(data + at, data + at + length);
        at += length;
        PlatCopyData request{code, static_cast<uint32_t>(length), length > 0 ? payload.data() : nullptr};
        WndProc(daemonWindow, PLAT_WM_COPYDATA, 0x1234, reinterpret_cast<intptr_t>(&request));
        checkLists();
    }
    checkLists();
    RtzHandlersReset();
    platFakeClearCalls();
    return 0;
}
