// Tools that announce at the same moment, fair service and slow members, on
// the fake window system: each CONTEXT binds to its own sender's INIT; the
// indexes route exactly as a walk of the lists does; queued requests are
// served one at a time from the top-level loop; a slow member is handed its
// deliveries without holding the daemon; notices that the daemon did not make
// are ignored.
#include "daemon/rtz.h"
#include "daemon/rtzmain.h"
#include "daemon/rtzmembers.h"
#include "daemon/rtzmonitor.h"
#include "daemon/rtzqueue.h"
#include "daemon/rtzwindows.h"
#include "tests/support/handlers.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <thread>

namespace {

const Ctx zero = {0, 0, 0, 0, "", 0, 0};
const Ctx ctxA = {1, 2, 3, 4, "hostA", 10, 1};
const Ctx ctxB = {5, 6, 7, 8, "hostB", 20, 2};
const Ctx ctxC = {9, 9, 9, 9, "hostC", 30, 3};
const PlatHwnd winA = 0xA1, winB = 0xB1, winC = 0xC1;

PlatHwnd daemonWindow;

intptr_t request(PlatHwnd from, uint32_t code, const Bytes &p) {
    return platSendCopyData(daemonWindow, from, code, p.data(), static_cast<uint32_t>(p.size()));
}

// A tool's INIT and CONTEXT, from its own window.
void announce(PlatHwnd window, const Ctx &c) {
    request(window, RTZ_REQ_INIT, initPayload(window));
    request(window, RTZ_REQ_CONTEXT, contextPayload(c));
}

// Serves what was posted to the daemon's window.
void pump() {
    PlatMsg m;
    while (platGetMessage(&m) > 0) platDispatchMessage(&m);
}

// The windows the recorded deliveries went to, and their texts, in order.
std::vector<std::pair<PlatHwnd, std::string>> deliveries() {
    std::vector<std::pair<PlatHwnd, std::string>> out;
    for (size_t i = 0; i < platFakeCallCount(); i++) {
        const PlatFakeCall *c = platFakeCall(i);
        if (c->kind != PLAT_FAKE_COPYDATA || c->code != RTZ_REQ_DATA || c->status != PLAT_SEND_DONE) continue;
        IpcMessage *m = IpcDecodeMessage(c->data, c->length, nullptr);
        out.emplace_back(c->hwnd, m != nullptr && m->type == IpcTypeString ? m->payload.text : "?");
        IpcMessageFree(m);
    }
    return out;
}

class Joining : public Handlers {
  protected:
    void SetUp() override {
        Handlers::SetUp();
        RtzHandlersReset();
        RtzSetTotals(RTZ_MAX_CONTEXTS, RTZ_MAX_REGISTRATIONS);
        PlatWindowClass cls{"RTZ", WndProc, 0, nullptr};
        ASSERT_TRUE(platRegisterClass(&cls));
        daemonWindow = platCreateWindow("RTZ", "RTZ", PLAT_WS_OVERLAPPEDWINDOW);
        ASSERT_NE(daemonWindow, 0u);
    }
    void TearDown() override {
        RtzState.hWndMain = 0;
        RtzQueueReset();
        RtzHandlersReset();
        Handlers::TearDown();
    }
    // The daemon's own window, as RtzWinMain makes it: queued requests and
    // outcomes are then served from the loop, through posted messages.
    void likeTheDaemon() {
        RtzState.hWndMain = daemonWindow;
        RtzMembersStart(daemonWindow);
    }
};

// A's INIT, B's INIT, then A's CONTEXT and B's: each on its own window. A
// sender 0, or one that sent no INIT, binds to the latest INIT as ever.
TEST_F(Joining, EachContextBindsToItsOwnSendersInit) {
    request(winA, RTZ_REQ_INIT, initPayload(winA));
    request(winB, RTZ_REQ_INIT, initPayload(winB));
    clearTrace();
    request(winA, RTZ_REQ_CONTEXT, contextPayload(ctxA));
    std::vector<std::string> got = traced();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[2], line("In HandleContext()", "hWndClient is", winA));
    EXPECT_EQ(got.back(), line("TheContextList did not exist. Creating", "hWndClient is", winA));
    request(winB, RTZ_REQ_CONTEXT, contextPayload(ctxB));
    request(0, RTZ_REQ_CONTEXT, contextPayload(ctxC));
    Ctx other = ctxC;
    other.w5 = 4;
    request(winC, RTZ_REQ_CONTEXT, contextPayload(other));
    std::vector<PlatHwnd> windows;
    for (const ClientContext *c = RtzState.TheContextList; c != nullptr; c = c->next) windows.push_back(c->window);
    EXPECT_EQ(windows, (std::vector<PlatHwnd>{winB, winB, winB, winA}));  // most recent first
    EXPECT_EQ(RtzState.hWndClient, winB);

    // A window that announces another AppWindow binds its CONTEXTs there.
    request(winC, RTZ_REQ_INIT, initPayload(0x7001));
    request(winC, RTZ_REQ_CONTEXT, contextPayload(ctxC));
    EXPECT_EQ(RtzState.TheContextList->window, 0x7001u);
}

// What is remembered never exceeds the contexts' total: past it the oldest
// memory goes, and its window's CONTEXT falls back to hWndClient. A vanished
// window's memory goes with it.
TEST_F(Joining, RememberedInitsAreBoundedAndGoWithTheirWindow) {
    RtzSetTotals(2, RTZ_MAX_REGISTRATIONS);
    request(winA, RTZ_REQ_INIT, initPayload(winA));
    request(winB, RTZ_REQ_INIT, initPayload(winB));
    request(winC, RTZ_REQ_INIT, initPayload(winC));
    EXPECT_EQ(RtzWindowsRemembered(), 2u);
    uint32_t process = 0;
    EXPECT_EQ(RtzContextWindow(winA, &process), winC);  // forgotten: hWndClient
    EXPECT_EQ(RtzContextWindow(winB, &process), winB);
    RtzForgetWindow(winB);
    EXPECT_EQ(RtzWindowsRemembered(), 1u);
    EXPECT_EQ(RtzContextWindow(winB, &process), winC);
}

// One window holds RTZ_MAX_WINDOW_CONTEXTS contexts; one more is refused and
// traced, and another window still announces.
TEST_F(Joining, AWindowHoldsABoundedNumberOfContexts) {
    request(winA, RTZ_REQ_INIT, initPayload(winA));
    for (uint32_t i = 0; i < RTZ_MAX_WINDOW_CONTEXTS; i++) {
        Ctx c = ctxA;
        c.w0 = static_cast<int32_t>(i);
        ASSERT_EQ(request(winA, RTZ_REQ_CONTEXT, contextPayload(c)), RTZ_RESULT_TAKEN) << i;
    }
    clearTrace();
    EXPECT_EQ(request(winA, RTZ_REQ_CONTEXT, contextPayload(ctxB)), RTZ_RESULT_REFUSED);
    std::vector<std::string> got = traced();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), line("Context refused: window total reached", "hWndClient is", winA));
    EXPECT_EQ(RtzContextTotal(), RTZ_MAX_WINDOW_CONTEXTS);
    request(winB, RTZ_REQ_INIT, initPayload(winB));
    EXPECT_EQ(request(winB, RTZ_REQ_CONTEXT, contextPayload(ctxB)), RTZ_RESULT_TAKEN);
    // A SHUTDOWN frees room on the window again.
    Ctx first = ctxA;
    first.w0 = 0;
    request(winA, RTZ_REQ_SHUTDOWN, shutdownPayload(first));
    EXPECT_EQ(request(winA, RTZ_REQ_CONTEXT, contextPayload(ctxC)), RTZ_RESULT_TAKEN);
}

// The indexes against a walk of the lists: a long random run of requests over
// few ids, kinds and windows (so that ids repeat and contexts share them);
// before each send, the receivers a walk of both lists picks are the ones
// delivered to, in the same order.
TEST_F(Joining, RoutingThroughTheIndexesIsRoutingThroughTheLists) {
    std::mt19937 rng(1234);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const PlatHwnd windows[4] = {winA, winB, winC, 0xD1};
    auto ctxOf = [](int i) { return Ctx{i % 3, 0, 0, 0, i % 2 ? "hostA" : "hostB", 1 + i % 4, 0}; };
    int sends = 0;
    for (int step = 0; step < 3000; step++) {
        int op = pick(10);
        PlatHwnd w = windows[pick(4)];
        Ctx c = ctxOf(pick(8));
        int32_t kind = 1 + pick(4);
        if (op < 2) {
            request(w, RTZ_REQ_INIT, initPayload(w));
            request(w, RTZ_REQ_CONTEXT, contextPayload(c));
        } else if (op < 5) {
            Ctx pattern = ctxOf(pick(8));
            request(w, RTZ_REQ_REGISTER, dispatchPayload(kind, c, pick(2) ? &pattern : nullptr));
        } else if (op < 6) {
            request(w, RTZ_REQ_UNREGISTER, dispatchPayload(kind, c, nullptr));
        } else if (op < 7) {
            request(w, RTZ_REQ_SHUTDOWN, shutdownPayload(c));
        } else {
            Ctx source = ctxOf(pick(8));
            Ctx destination = pick(3) ? zero : ctxOf(pick(8));
            IpcContextId src = ctxValue(source), dst = ctxValue(destination);
            std::string text = "m" + std::to_string(sends++);
            // The walk: every registration in list order, the first context
            // identical to its context in list order.
            std::vector<std::pair<PlatHwnd, std::string>> want;
            for (const IpcDispatchId *r = RtzState.TheDispatchList; r != nullptr; r = r->next) {
                if (r->kind != kind || IpcContextIdCompare(r->senderPattern, &src) == -1 ||
                    IpcContextIdCompare(&dst, r->context) == -1 || IpcContextIdCompare(&src, r->context) == 127)
                    continue;
                for (const ClientContext *k = RtzState.TheContextList; k != nullptr; k = k->next)
                    if (IpcContextIdCompare(&k->contextId, r->context) == 127) {
                        want.emplace_back(k->window, text);
                        break;
                    }
            }
            platFakeClearCalls();
            request(winC, RTZ_REQ_SEND, sendPayload(1, kind, source, destination, text.c_str()));
            ASSERT_EQ(deliveries(), want) << "step " << step;
        }
        ASSERT_TRUE(listsWellLinked());
    }
    EXPECT_GT(sends, 500);
}

// Requests sent back during a delivery wait in the queue; the one that
// found the daemon idle is answered as soon as it has been served, and the
// queue is served one request at a time from the loop, in arrival order. A
// request that arrives while others wait joins the end.
struct Echo {
    int deliveries = 0;
};

intptr_t echoBack(const PlatFakeCall *call, void *ctx) {
    Echo *e = static_cast<Echo *>(ctx);
    if (call->kind != PLAT_FAKE_COPYDATA || e->deliveries++ != 0) return 0;
    request(winB, RTZ_REQ_REGISTER, dispatchPayload(8, ctxB, nullptr));
    request(winB, RTZ_REQ_SEND, sendPayload(2, 8, ctxC, zero, "second"));
    return 0;
}

TEST_F(Joining, TheQueueIsServedOneRequestAtATimeFromTheLoop) {
    likeTheDaemon();
    announce(winA, ctxA);
    announce(winB, ctxB);
    request(winB, RTZ_REQ_REGISTER, dispatchPayload(7, ctxB, nullptr));
    request(winA, RTZ_REQ_REGISTER, dispatchPayload(8, ctxA, nullptr));
    pump();
    Echo echo;
    platFakeSetClient(winB, echoBack, &echo);
    platFakeClearCalls();
    clearTrace();

    EXPECT_EQ(request(winC, RTZ_REQ_SEND, sendPayload(1, 7, ctxC, zero, "first")), RTZ_RESULT_TAKEN);
    // Answered once its own request was served: the two sent back still wait.
    EXPECT_EQ(RtzQueuedCount(), 2u);
    EXPECT_EQ(deliveries(), (std::vector<std::pair<PlatHwnd, std::string>>{{winB, "first"}}));
    // A new request joins the end, answered at once as taken.
    EXPECT_EQ(request(winC, RTZ_REQ_SEND, sendPayload(3, 8, ctxC, zero, "third")), RTZ_RESULT_TAKEN);
    EXPECT_EQ(RtzQueuedCount(), 3u);

    // One drain, one request.
    PlatMsg m;
    ASSERT_EQ(platGetMessage(&m), 1);
    EXPECT_EQ(m.message, RTZ_WM_DRAIN);
    platDispatchMessage(&m);
    EXPECT_EQ(RtzQueuedCount(), 2u);
    pump();
    EXPECT_EQ(RtzQueuedCount(), 0u);
    // In arrival order: B's registration for 8 before the sends to 8.
    EXPECT_EQ(deliveries(),
              (std::vector<std::pair<PlatHwnd, std::string>>{
                  {winB, "first"}, {winB, "second"}, {winA, "second"}, {winB, "third"}, {winA, "third"}}));
    // Each request's lines stay together: every "Got WM_COPYDATA" of a send
    // is followed by its own lines up to its "Leaving HandleSend()".
    std::vector<std::string> got = traced();
    std::string open;
    for (const std::string &l : got) {
        if (l.rfind("RTZ:  HandleSend   ", 0) == 0) {
            EXPECT_EQ(open, "") << l;
            open = l.substr(std::string("RTZ:  HandleSend   ").size());
        } else if (l.rfind("RTZ:  Leaving HandleSend()   ", 0) == 0) {
            EXPECT_EQ(open.substr(0, open.find(' ')), l.substr(29, l.find(' ', 29) - 29));
            open = "";
        }
    }
    EXPECT_EQ(open, "");
}

// A member whose delivery takes longer than the slow bound is busy: what is
// meant for it next is queued and handed on without holding the daemon, in
// order; once its queue is empty and it answers within the bound, it is
// served at once again.
struct Sleeper {
    int ms = 0;        // how long each delivery takes
    int received = 0;  // deliveries taken
};

intptr_t sleepy(const PlatFakeCall *call, void *ctx) {
    Sleeper *s = static_cast<Sleeper *>(ctx);
    if (call->kind != PLAT_FAKE_COPYDATA) return 0;
    s->received++;
    if (s->ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(s->ms));
    return 0;
}

TEST_F(Joining, ASlowMemberIsHandedItsDeliveriesWithoutHoldingTheDaemon) {
    likeTheDaemon();
    RtzSetSlowMs(20);
    announce(winA, ctxA);
    announce(winB, ctxB);
    request(winA, RTZ_REQ_REGISTER, dispatchPayload(7, ctxA, nullptr));
    request(winB, RTZ_REQ_REGISTER, dispatchPayload(7, ctxB, nullptr));
    pump();
    Sleeper slow;
    slow.ms = 60;
    platFakeSetClient(winB, sleepy, &slow);
    platFakeClearCalls();
    clearTrace();

    request(winC, RTZ_REQ_SEND, sendPayload(1, 7, ctxC, zero, "one"));
    std::vector<std::string> got = traced();
    EXPECT_NE(std::find(got.begin(), got.end(), line("Window is slow", "one", winB)), got.end());
    EXPECT_TRUE(RtzMemberHung(winB));

    // B's next deliveries wait for the window layer; A is served at once.
    platFakeHoldAsync(winB, true);
    clearTrace();
    platFakeClearCalls();
    request(winC, RTZ_REQ_SEND, sendPayload(1, 7, ctxC, zero, "two"));
    request(winC, RTZ_REQ_SEND, sendPayload(1, 7, ctxC, zero, "three"));
    EXPECT_EQ(deliveries(), (std::vector<std::pair<PlatHwnd, std::string>>{{winA, "two"}, {winA, "three"}}));
    EXPECT_EQ(platFakeAsyncWaiting(winB), 1u);  // one at a time
    EXPECT_EQ(RtzMembersPending(), 2u);
    got = traced();
    EXPECT_EQ(std::count(got.begin(), got.end(), line("Queued for window", "two", winB)), 1);
    EXPECT_EQ(std::count(got.begin(), got.end(), line("Queued for window", "three", winB)), 1);

    // Its outcomes come back through the loop; it is still slow, so "three"
    // is handed on after "two", never at once.
    platFakeClearCalls();
    clearTrace();
    ASSERT_TRUE(platFakeAsyncFinish(winB));
    pump();
    EXPECT_EQ(traced(), (std::vector<std::string>{line("Delivered late", "two", winB)}));
    EXPECT_EQ(platFakeAsyncWaiting(winB), 1u);
    slow.ms = 0;  // it recovers
    clearTrace();
    ASSERT_TRUE(platFakeAsyncFinish(winB));
    pump();
    EXPECT_EQ(traced(), (std::vector<std::string>{line("Delivered late", "three", winB)}));
    std::vector<std::pair<PlatHwnd, std::string>> late = deliveries();
    EXPECT_EQ(late, (std::vector<std::pair<PlatHwnd, std::string>>{{winB, "two"}, {winB, "three"}}));
    for (size_t i = 0; i < platFakeCallCount(); i++) {
        if (platFakeCall(i)->kind == PLAT_FAKE_COPYDATA) {
            EXPECT_TRUE(platFakeCall(i)->async);
        }
    }
    EXPECT_FALSE(RtzMemberHung(winB));  // empty and prompt: served at once again
    EXPECT_EQ(RtzMembersPending(), 0u);

    platFakeHoldAsync(winB, false);
    platFakeClearCalls();
    request(winC, RTZ_REQ_SEND, sendPayload(1, 7, ctxC, zero, "four"));
    EXPECT_EQ(deliveries(), (std::vector<std::pair<PlatHwnd, std::string>>{{winB, "four"}, {winA, "four"}}));
    EXPECT_EQ(slow.received, 4);
}

// An awake notice or an outcome that the daemon did not make (another
// process may post anything to its window) is traced and ignored: nothing
// queued is sent early, dropped or counted as delivered.
TEST_F(Joining, NoticesWithoutTheDaemonsTokenAreIgnored) {
    likeTheDaemon();
    announce(winA, ctxA);
    request(winA, RTZ_REQ_REGISTER, dispatchPayload(7, ctxA, nullptr));
    pump();
    platFakeSetSendStatus(winA, PLAT_SEND_TIMEOUT);
    request(winC, RTZ_REQ_SEND, sendPayload(1, 7, ctxC, zero, "one"));
    request(winC, RTZ_REQ_SEND, sendPayload(1, 7, ctxC, zero, "two"));
    request(winC, RTZ_REQ_SEND, sendPayload(1, 7, ctxC, zero, "three"));
    ASSERT_TRUE(RtzMemberHung(winA));
    ASSERT_EQ(RtzMembersPending(), 2u);
    platFakeClearCalls();
    clearTrace();
    uint32_t token = platFakeAwakeToken();
    ASSERT_NE(token, 0u);
    for (uint32_t i = 0; i < 5; i++) {
        uint32_t forged = token + 1 + i;
        platPostMessage(daemonWindow, RTZ_WM_AWAKE, winA, static_cast<intptr_t>(forged));
        platPostMessage(daemonWindow, RTZ_WM_SENT, static_cast<uintptr_t>(forged), PLAT_SEND_DONE);
    }
    pump();
    EXPECT_EQ(traced().size(), 10u);
    for (const std::string &l : traced()) EXPECT_EQ(l.rfind("RTZ:  Notice ignored   Aye   ", 0), 0u) << l;
    EXPECT_EQ(platFakeCallCount(), 0u);
    EXPECT_EQ(RtzMembersPending(), 2u);
    EXPECT_EQ(RtzMembersDropped(), 0u);

    // The real notice hands everything on, in order.
    ASSERT_TRUE(platFakeAwake(winA));
    pump();
    EXPECT_EQ(deliveries(), (std::vector<std::pair<PlatHwnd, std::string>>{{winA, "two"}, {winA, "three"}}));
    EXPECT_EQ(RtzMembersPending(), 0u);
}

// Only the daemon closes "RTZ monitor": a WM_CLOSE from outside leaves it.
TEST_F(Joining, TheMonitorWindowIgnoresAClose) {
    PlatHwnd monitor = RtzMonitorCreate();
    ASSERT_NE(monitor, 0u);
    ASSERT_TRUE(platPostMessage(monitor, PLAT_WM_CLOSE, 0, 0));
    pump();
    EXPECT_EQ(platFindWindow(RTZ_MONITOR_TITLE), monitor);
}

}  // namespace
