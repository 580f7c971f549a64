// Requests that arrive while a handler waits in a send, and hostile payloads
// through the dispatcher: queued and served in order, lines kept together,
// no crash and well-linked lists.
#include "daemon/rtz.h"
#include "daemon/rtzmain.h"
#include "daemon/rtzqueue.h"
#include "daemon/rtztrace.h"
#include "tests/support/handlers.h"

#include <algorithm>
#include <cstdint>

namespace {

const Ctx zero = {0, 0, 0, 0, "", 0, 0};
const Ctx ctxA = {1, 2, 3, 4, "hostA", 10, 1};
const Ctx ctxB = {5, 6, 7, 8, "hostB", 20, 2};
const Ctx ctxC = {9, 9, 9, 9, "hostC", 30, 3};
const PlatHwnd winA = 0xA1, winB = 0xB1, winC = 0xC1;

PlatHwnd daemonWindow;

// Hands a request to the daemon as a client does: WM_COPYDATA sent to its
// window, which goes through the real window procedure.
void request(PlatHwnd from, uint32_t code, const Bytes &p) {
    platSendCopyData(daemonWindow, from, code, p.data(), static_cast<uint32_t>(p.size()));
}

void makeDaemonWindow() {
    PlatWindowClass cls{"RTZ", WndProc, 0, nullptr};
    ASSERT_TRUE(platRegisterClass(&cls));
    daemonWindow = platCreateWindow("RTZ", "RTZ", PLAT_WS_OVERLAPPEDWINDOW);
    ASSERT_NE(daemonWindow, 0u);
}

void announce(PlatHwnd window, const Ctx &c) {
    request(window, RTZ_REQ_INIT, initPayload(window));
    request(window, RTZ_REQ_CONTEXT, contextPayload(c));
}

// Client B answers its first delivery with SHUTDOWN of A (whose registration
// the waiting HandleSend walks next), REGISTER of B for kind 8 and a SEND of
// kind 8 from C; each of these is sent back into the daemon's window.
struct Answer {
    int deliveries = 0;           // deliveries B has received
    uint32_t queuedAtAnswer = 0;  // requests waiting after B sent its three
};

intptr_t clientB(const PlatFakeCall *call, void *ctx) {
    Answer *a = static_cast<Answer *>(ctx);
    if (call->kind != PLAT_FAKE_COPYDATA || a->deliveries++ != 0) return 0;
    request(winB, RTZ_REQ_SHUTDOWN, shutdownPayload(ctxA));
    request(winB, RTZ_REQ_REGISTER, dispatchPayload(8, ctxB, nullptr));
    request(winB, RTZ_REQ_SEND, sendPayload(98, 8, ctxC, zero, "second"));
    a->queuedAtAnswer = RtzQueuedCount();
    return 0;
}

TEST_F(Handlers, RequestsDuringADeliveryWaitTheirTurn) {
    makeDaemonWindow();
    announce(winA, ctxA);
    announce(winB, ctxB);
    announce(winC, ctxC);
    request(winA, RTZ_REQ_REGISTER, dispatchPayload(7, ctxA, nullptr));
    request(winB, RTZ_REQ_REGISTER, dispatchPayload(7, ctxB, nullptr));
    Answer answer;
    platFakeSetClient(winB, clientB, &answer);
    platFakeClearCalls();
    clearTrace();

    request(winC, RTZ_REQ_SEND, sendPayload(97, 7, ctxC, zero, "first"));

    EXPECT_EQ(answer.queuedAtAnswer, 3u);
    EXPECT_EQ(RtzQueuedCount(), 0u);
    // B and then A get the first message (A's SHUTDOWN waited); then only B,
    // registered by then, gets the second.
    std::vector<std::pair<PlatHwnd, std::string>> got;
    for (size_t i = 0; i < platFakeCallCount(); i++) {
        const PlatFakeCall *call = platFakeCall(i);
        if (call->kind != PLAT_FAKE_COPYDATA) continue;
        IpcMessage *m = IpcDecodeMessage(call->data, call->length, nullptr);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->type, IpcTypeString);
        got.emplace_back(call->hwnd, m->payload.text);
        IpcMessageFree(m);
    }
    std::vector<std::pair<PlatHwnd, std::string>> want = {{winB, "first"}, {winA, "first"}, {winB, "second"}};
    EXPECT_EQ(got, want);

    // Each request's lines stay together, in arrival order.
    std::vector<std::string> lines = {
        line("Got WM_COPYDATA", "From Window", winC),
        line("COPYDATA is a MULTICAST SEND", "a", 0),  // the kind cell: 97, 0, 0, 0
        line("HandleSend", "first", 97),
        line("Sending Data", "first", 97),
        line("   to window", "first", winB),
        line("Send successful, I think", "first", 0),
        line("Sending Data", "first", 97),
        line("   to window", "first", winA),
        line("Send successful, I think", "first", 0),
        line("Leaving HandleSend()", "first", 97),
        line("Got WM_COPYDATA", "From Window", winB),
        line("COPYDATA is a SHUTDOWN", "", 0),
        line("In HandleShutdown()", "Aye", 0),
        line("Got WM_COPYDATA", "From Window", winB),
        line("COPYDATA is a REGISTER", "", 0),
        line("Got WM_COPYDATA", "From Window", winB),
        line("COPYDATA is a MULTICAST SEND", "b", 0),
        line("HandleSend", "second", 98),
        line("Sending Data", "second", 98),
        line("   to window", "second", winB),
        line("Send successful, I think", "second", 0),
        line("Leaving HandleSend()", "second", 98),
    };
    EXPECT_EQ(traced(), lines);
    EXPECT_EQ(contextCount(), 2u);  // A's went with its SHUTDOWN
    EXPECT_TRUE(listsWellLinked());
}

// A queued request keeps its own copy of the payload: the sender's buffer
// may be gone or reused by the time it is served.
intptr_t clientReusesItsBuffer(const PlatFakeCall *call, void *ctx) {
    int *answered = static_cast<int *>(ctx);
    if (call->kind != PLAT_FAKE_COPYDATA || (*answered)++ != 0) return 0;
    Bytes p = dispatchPayload(8, ctxB, nullptr);
    platSendCopyData(daemonWindow, winB, RTZ_REQ_REGISTER, p.data(), static_cast<uint32_t>(p.size()));
    std::memset(p.data(), 0xFF, p.size());
    return 0;
}

TEST_F(Handlers, AQueuedRequestOwnsACopyOfItsPayload) {
    makeDaemonWindow();
    announce(winB, ctxB);
    request(winB, RTZ_REQ_REGISTER, dispatchPayload(7, ctxB, nullptr));
    int answered = 0;
    platFakeSetClient(winB, clientReusesItsBuffer, &answered);
    request(winA, RTZ_REQ_SEND, sendPayload(97, 7, ctxA, zero, "x"));
    ASSERT_EQ(dispatchCount(), 2u);
    EXPECT_EQ(RtzState.TheDispatchList->kind, 8);
}

// Every truncation of valid requests, every single-byte corruption and
// random bytes, through the window procedure: nothing crashes (ASan and UBSan
// watch the reads), and the lists stay walkable.
TEST_F(Handlers, HostilePayloadsLeaveTheListsIntact) {
    makeDaemonWindow();
    announce(winA, ctxA);
    announce(winB, ctxB);
    request(winA, RTZ_REQ_REGISTER, dispatchPayload(7, ctxA, nullptr));
    request(winB, RTZ_REQ_REGISTER, dispatchPayload(7, ctxB, &ctxA));
    RtzTraceSetPath("");  // tracing off: the file would grow large

    struct Seed {
        uint32_t code;
        Bytes bytes;
    } seeds[] = {
        {RTZ_REQ_INIT, Bytes{0xB1, 0, 0, 0}},
        {RTZ_REQ_CONTEXT, contextPayload(ctxC, 0xDEADBEEFu)},
        {RTZ_REQ_REGISTER, dispatchPayload(7, ctxC, &ctxA)},
        {RTZ_REQ_UNREGISTER, dispatchPayload(7, ctxC, &ctxA)},
        {RTZ_REQ_SEND, sendPayload(1, 7, ctxA, zero, "hostile")},
        {RTZ_REQ_SHUTDOWN, shutdownPayload(ctxC)},
    };
    auto serve = [](uint32_t code, const unsigned char *bytes, size_t n) {
        // A block of exactly n bytes, so that a read past it is caught.
        unsigned char *block = static_cast<unsigned char *>(std::malloc(n == 0 ? 1 : n));
        if (n > 0) std::memcpy(block, bytes, n);
        platSendCopyData(daemonWindow, winC, code, block, static_cast<uint32_t>(n));
        std::free(block);
    };
    for (const Seed &s : seeds) {
        SCOPED_TRACE(s.code);
        for (size_t n = 0; n <= s.bytes.size(); n++) {
            serve(s.code, s.bytes.data(), n);
            ASSERT_TRUE(listsWellLinked()) << "cut at " << n;
        }
        for (size_t i = 0; i < s.bytes.size(); i++) {
            for (unsigned char v : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
                Bytes b = s.bytes;
                b[i] = v;
                serve(s.code, b.data(), b.size());
            }
            ASSERT_TRUE(listsWellLinked()) << "byte " << i;
        }
    }
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int round = 0; round < 3000; round++) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        size_t n = static_cast<size_t>(x % 300);
        Bytes b(n);
        for (size_t i = 0; i < n; i++) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            // Small cell values are the dangerous ones: they pass as lengths.
            b[i] = static_cast<unsigned char>((x & 3) != 0 ? x % 8 : x >> 8);
        }
        serve(RTZ_REQ_INIT + static_cast<uint32_t>(x % 6), b.data(), n);
        ASSERT_TRUE(listsWellLinked()) << "round " << round;
    }
    // The registrations made before are still there and still route.
    platFakeClearCalls();
    request(winC, RTZ_REQ_SEND, sendPayload(1, 7, ctxA, zero, "after"));
    bool reachedB = false;
    for (size_t i = 0; i < platFakeCallCount(); i++)
        reachedB = reachedB || (platFakeCall(i)->kind == PLAT_FAKE_COPYDATA && platFakeCall(i)->hwnd == winB);
    EXPECT_TRUE(reachedB);
}

}  // namespace

// The queue holds at most RTZ_QUEUE_MAX_BYTES (records and payloads). Past
// RTZ_QUEUE_HOLD_BYTES input is held until the queue is back under its mark; a request that
// would pass the cap is refused visibly (its sender's send returns
// RTZ_RESULT_REFUSED and the refusal is traced), never taken and then lost:
// every request taken is served, in order, after the one being served.
struct Flood {
    int answered = 0;            // deliveries B has had
    int taken = 0, refused = 0;  // results B's requests got
    bool heldDuringFlood = false;
};

PlatHwnd floodWindow(uint32_t i) { return 0x1000 + i; }

intptr_t clientFloods(const PlatFakeCall *call, void *ctx) {
    Flood *f = static_cast<Flood *>(ctx);
    if (call->kind != PLAT_FAKE_COPYDATA || f->answered++ != 0) return 0;
    Bytes big(65536, 'q');
    for (uint32_t i = 0; i < RTZ_QUEUE_MAX_BYTES / 65536 + 2; i++) {
        big[0] = static_cast<unsigned char>('a' + i % 26);  // which one, in the trace
        // Each from a window of its own: one sender alone is held to its share.
        intptr_t r =
            platSendCopyData(daemonWindow, floodWindow(i), RTZ_REQ_DATA, big.data(), static_cast<uint32_t>(big.size()));
        if (r == RTZ_RESULT_TAKEN)
            f->taken++;
        else if (r == RTZ_RESULT_REFUSED)
            f->refused++;
        else
            ADD_FAILURE() << "result " << r;
    }
    f->heldDuringFlood = platFakeHeld();
    return 0;
}

TEST_F(Handlers, AFullQueueRefusesTheRequestVisiblyAndServesEveryOneTaken) {
    makeDaemonWindow();
    announce(winB, ctxB);
    request(winB, RTZ_REQ_REGISTER, dispatchPayload(7, ctxB, nullptr));
    Flood flood;
    platFakeSetClient(winB, clientFloods, &flood);
    clearTrace();
    request(winA, RTZ_REQ_SEND, sendPayload(97, 7, ctxA, zero, "x"));
    const int sent = static_cast<int>(RTZ_QUEUE_MAX_BYTES / 65536 + 2);
    EXPECT_EQ(flood.taken + flood.refused, sent);
    EXPECT_GE(flood.refused, 2);  // the cap counts the records too
    EXPECT_GE(flood.taken, static_cast<int>(RTZ_QUEUE_MAX_BYTES / 65536) - 1);
    EXPECT_TRUE(flood.heldDuringFlood);
    EXPECT_FALSE(platFakeHeld()) << "input still held after the queue drained";
    EXPECT_EQ(platFakeHoldCount(), 1);

    std::vector<std::string> got = traced();
    ASSERT_EQ(got.size(), static_cast<size_t>(7 + flood.refused + 2 * flood.taken));
    EXPECT_EQ(got[4], line("   to window", "x", winB));
    // The first ones are taken, the last ones refused, during the delivery.
    for (int i = 0; i < flood.refused; i++)
        EXPECT_EQ(got[5 + i], line("Request dropped: queue full", "From Window",
                                   floodWindow(static_cast<uint32_t>(flood.taken + i))));
    EXPECT_EQ(got[5 + flood.refused], line("Send successful, I think", "x", 0));
    EXPECT_EQ(got[6 + flood.refused], line("Leaving HandleSend()", "x", 97));
    // Every one taken is served, in order.
    for (int i = 0; i < flood.taken; i++) {
        size_t at = 7 + flood.refused + 2 * i;
        std::string text = std::string(1, static_cast<char>('a' + i % 26)) + std::string(49, 'q');
        EXPECT_EQ(got[at], line("Got WM_COPYDATA", "From Window", floodWindow(static_cast<uint32_t>(i)))) << i;
        EXPECT_EQ(got[at + 1], line("COPYDATA is **UNKNOWN**", text.c_str(), 0)) << i;
    }
    EXPECT_EQ(RtzQueuedCount(), 0u);
}

// Small requests hold input by their count: what a newcomer waits behind is
// bound by RTZ_QUEUE_HOLD_COUNT, however few bytes the queue holds. The hold
// lets go once seven eighths of that are left, and every one is served, in
// order. While it holds, a sender with its share waiting is refused; another
// is taken.
struct SmallFlood {
    int answered = 0;
    int taken = 0;
    bool heldBefore = false, heldAfter = false;  // before and after the one past the count
    intptr_t overShare = 0, otherSender = 0;     // B's next one while held, and C's
};

intptr_t clientFloodsSmall(const PlatFakeCall *call, void *ctx) {
    SmallFlood *f = static_cast<SmallFlood *>(ctx);
    if (call->kind != PLAT_FAKE_COPYDATA || f->answered++ != 0) return 0;
    for (uint32_t i = 0; i < RTZ_QUEUE_HOLD_COUNT + 1; i++) {
        if (i == RTZ_QUEUE_HOLD_COUNT) f->heldBefore = platFakeHeld();
        char text[16];
        snprintf(text, sizeof text, "n%u", static_cast<unsigned>(i));
        if (platSendCopyData(daemonWindow, winB, RTZ_REQ_DATA, text, static_cast<uint32_t>(strlen(text) + 1)) ==
            RTZ_RESULT_TAKEN)
            f->taken++;
    }
    f->heldAfter = platFakeHeld();
    // While held, B is past its share; C, with none waiting, is taken.
    f->overShare = platSendCopyData(daemonWindow, winB, RTZ_REQ_DATA, "over", 5);
    f->otherSender = platSendCopyData(daemonWindow, winC, RTZ_REQ_DATA, "n257", 5);
    return 0;
}

TEST_F(Handlers, ManySmallQueuedRequestsHoldInputByTheirCount) {
    RtzQueueSetSenderShare(32);  // the Win32 build's
    struct Restore {
        ~Restore() { RtzQueueSetSenderShare(RTZ_QUEUE_SENDER_SHARE); }
    } restore;
    makeDaemonWindow();
    announce(winB, ctxB);
    request(winB, RTZ_REQ_REGISTER, dispatchPayload(7, ctxB, nullptr));
    SmallFlood flood;
    platFakeSetClient(winB, clientFloodsSmall, &flood);
    clearTrace();
    request(winA, RTZ_REQ_SEND, sendPayload(97, 7, ctxA, zero, "x"));
    EXPECT_EQ(flood.taken, static_cast<int>(RTZ_QUEUE_HOLD_COUNT + 1));
    EXPECT_FALSE(flood.heldBefore) << "held at the count itself";
    EXPECT_TRUE(flood.heldAfter) << "not held past the count";
    EXPECT_EQ(flood.overShare, RTZ_RESULT_REFUSED) << "a sender past its share while held";
    EXPECT_EQ(flood.otherSender, RTZ_RESULT_TAKEN) << "another sender while held";
    EXPECT_FALSE(platFakeHeld()) << "input still held after the queue drained";
    EXPECT_EQ(platFakeHoldCount(), 1);
    std::vector<std::string> got = traced();
    EXPECT_NE(std::find(got.begin(), got.end(), line("Request refused: sender's share reached", "From Window", winB)),
              got.end());
    size_t seen = 0;
    for (const std::string &l : got) {
        char text[16];
        snprintf(text, sizeof text, "n%u", static_cast<unsigned>(seen));
        if (l == line("COPYDATA is **UNKNOWN**", text, 0)) seen++;
    }
    EXPECT_EQ(seen, static_cast<size_t>(RTZ_QUEUE_HOLD_COUNT + 2)) << "served out of order or lost";
    EXPECT_EQ(RtzQueuedCount(), 0u);
}
