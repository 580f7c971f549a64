// Slow, hung and vanished members on the fake window system: a send that
// times out, the queue of a hung window and its late delivery, the bounds of
// that queue, windows the platform says are gone (or whose handle now
// belongs to another process), the send timeout's setting, the totals, and
// the gate's serving flag after an unwinding serve.
#include "daemon/rtz.h"
#include "daemon/rtzhandlers.h"
#include "daemon/rtzmain.h"
#include "daemon/rtzmembers.h"
#include "daemon/rtzqueue.h"
#include "tests/support/handlers.h"
#include "tests/support/basic.h"
#include "znlib/znconfig.h"

#include <cstdint>
#include <stdexcept>

namespace {

const Ctx zero = {0, 0, 0, 0, "", 0, 0};
const Ctx ctxA = {1, 2, 3, 4, "hostA", 10, 1};
const Ctx ctxB = {5, 6, 7, 8, "hostB", 20, 2};
const Ctx ctxC = {9, 9, 9, 9, "hostC", 30, 3};
const PlatHwnd winA = 0xA1, winB = 0xB1, winC = 0xC1, winD = 0xD1;

const char idA[] = "1.2.3.4@hostA/10.1";
const char idB[] = "5.6.7.8@hostB/20.2";

PlatHwnd daemonWindow;

// A request as a client sends it, through the real window procedure; returns
// the WM_COPYDATA result.
intptr_t request(PlatHwnd from, uint32_t code, const Bytes &p) {
    return platSendCopyData(daemonWindow, from, code, p.data(), static_cast<uint32_t>(p.size()));
}

void announce(PlatHwnd window, const Ctx &c) {
    request(window, RTZ_REQ_INIT, initPayload(window));
    request(window, RTZ_REQ_CONTEXT, contextPayload(c));
}

// Serves what was posted to the daemon's window (the awake notices).
void pump() {
    PlatMsg m;
    while (platGetMessage(&m) > 0) platDispatchMessage(&m);
}

// The texts of the deliveries recorded for window, in order, and whether
// each was a delivery as the daemon makes it (1833, 2048 bytes, word 0).
std::vector<std::string> deliveredTo(PlatHwnd window, int status = PLAT_SEND_DONE) {
    std::vector<std::string> out;
    for (size_t i = 0; i < platFakeCallCount(); i++) {
        const PlatFakeCall *c = platFakeCall(i);
        if (c->kind != PLAT_FAKE_COPYDATA || c->hwnd != window || c->status != status) continue;
        EXPECT_EQ(c->code, RTZ_REQ_DATA);
        EXPECT_EQ(c->length, RTZ_REQUEST_BUFFER);
        EXPECT_EQ(c->wParam, 0u);
        EXPECT_TRUE(c->timed);
        EXPECT_EQ(c->timeoutMs, RtzSendTimeout());
        IpcMessage *m = IpcDecodeMessage(c->data, c->length, nullptr);
        if (m == nullptr || m->type != IpcTypeString) {
            ADD_FAILURE() << "an undecodable delivery";
            IpcMessageFree(m);
            continue;
        }
        out.push_back(m->payload.text);
        IpcMessageFree(m);
    }
    return out;
}

// The trace lines that start with text.
std::vector<std::string> only(const std::vector<std::string> &lines, const std::string &text) {
    std::vector<std::string> out;
    for (const std::string &l : lines)
        if (l.rfind("RTZ:  " + text, 0) == 0) out.push_back(l);
    return out;
}

class Members : public Handlers {
  protected:
    void SetUp() override {
        Handlers::SetUp();
        RtzHandlersReset();
        RtzSetSendTimeout(RTZ_SEND_TIMEOUT_DEFAULT);
        RtzSetTotals(RTZ_MAX_CONTEXTS, RTZ_MAX_REGISTRATIONS);
        PlatWindowClass cls{"RTZ", WndProc, 0, nullptr};
        ASSERT_TRUE(platRegisterClass(&cls));
        daemonWindow = platCreateWindow("RTZ", "RTZ", PLAT_WS_OVERLAPPEDWINDOW);
        ASSERT_NE(daemonWindow, 0u);
        RtzMembersStart(daemonWindow);
    }
    // A and B announced and registered for kind 7 (B's registration is the
    // more recent, so B is delivered to first).
    void twoMembers() {
        announce(winA, ctxA);
        announce(winB, ctxB);
        request(winA, RTZ_REQ_REGISTER, dispatchPayload(7, ctxA, nullptr));
        request(winB, RTZ_REQ_REGISTER, dispatchPayload(7, ctxB, nullptr));
        platFakeClearCalls();
        clearTrace();
    }
    void send(const char *text) { request(winC, RTZ_REQ_SEND, sendPayload(1, 7, ctxC, zero, text)); }
};

TEST_F(Members, AMemberThatTimesOutIsQueuedForAndGetsEverythingInOrderOnceItAnswers) {
    twoMembers();
    platFakeSetSendStatus(winB, PLAT_SEND_TIMEOUT);
    send("one");
    send("two");
    send("three");
    std::vector<std::string> got = traced();
    // In place of "Send successful, I think": the timeout, then the queue.
    std::vector<std::string> want = {
        line("Got WM_COPYDATA", "From Window", winC),
        line("COPYDATA is a MULTICAST SEND", "\x01", 0),  // the outer kind, 1
        line("HandleSend", "one", 1),
        line("Sending Data", "one", 1),
        line("   to window", "one", winB),
        line("Send timed out", "one", winB),
        line("Sending Data", "one", 1),
        line("   to window", "one", winA),
        line("Send successful, I think", "one", 0),
        line("Leaving HandleSend()", "one", 1),
    };
    ASSERT_GE(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(got[i], want[i]) << i;
    EXPECT_EQ(only(got, "Queued for window"), (std::vector<std::string>{line("Queued for window", "two", winB),
                                                                        line("Queued for window", "three", winB)}));
    EXPECT_EQ(only(got, "Send successful").size(), 3u);  // A got all three at once
    EXPECT_EQ(deliveredTo(winA), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(deliveredTo(winB, PLAT_SEND_TIMEOUT), (std::vector<std::string>{"one"}));  // sent once, never again
    EXPECT_EQ(RtzMembersPending(), 2u);
    EXPECT_TRUE(RtzMemberHung(winB));

    platFakeClearCalls();
    clearTrace();
    ASSERT_TRUE(platFakeAwake(winB));
    pump();
    EXPECT_EQ(traced(),
              (std::vector<std::string>{line("Delivered late", "two", winB), line("Delivered late", "three", winB)}));
    EXPECT_EQ(deliveredTo(winB), (std::vector<std::string>{"two", "three"}));
    EXPECT_FALSE(RtzMemberHung(winB));
    EXPECT_EQ(RtzMembersPending(), 0u);

    // Answering again, it is served at once, as before.
    platFakeClearCalls();
    clearTrace();
    send("four");
    EXPECT_EQ(only(traced(), "Send successful").size(), 2u);
    EXPECT_EQ(deliveredTo(winB), (std::vector<std::string>{"four"}));
    EXPECT_EQ(RtzContextTotal(), 2u);  // slow is not gone
}

TEST_F(Members, AnInitNoticeThatTimesOutAndOneQueuedBehindIt) {
    announce(winA, ctxA);
    platFakeSetSendStatus(winA, PLAT_SEND_TIMEOUT);
    clearTrace();
    request(winB, RTZ_REQ_INIT, initPayload(winB));
    request(winC, RTZ_REQ_INIT, initPayload(winC));
    std::vector<std::string> got = traced();
    ASSERT_EQ(got.size(), 14u);
    EXPECT_EQ(got[3], line("Sending INIT", "to window", winA));
    EXPECT_EQ(got[5], line("HandleInit()", "AppWindow is", winB));
    EXPECT_EQ(got[6], line("INIT timed out", "Aye", winB));  // in place of "Returned from INIT"
    EXPECT_EQ(got[12], line("HandleInit()", "AppWindow is", winC));
    EXPECT_EQ(got[13], line("Queued for window", "INIT notice", winA));
    EXPECT_EQ(RtzState.hWndClient, winC);

    platFakeClearCalls();
    clearTrace();
    platFakeAwake(winA);
    pump();
    EXPECT_EQ(traced(), (std::vector<std::string>{line("Delivered late", "INIT notice", winA)}));
    ASSERT_EQ(platFakeCallCount(), 1u);
    const PlatFakeCall *c = platFakeCall(0);
    EXPECT_EQ(c->kind, PLAT_FAKE_SEND);
    EXPECT_EQ(c->hwnd, winA);
    EXPECT_EQ(c->message, RTZ_MSG_INIT);
    EXPECT_EQ(c->wParam, RTZ_INIT_WPARAM);
    EXPECT_EQ(c->lParam, static_cast<intptr_t>(winC));
}

TEST_F(Members, AHungWindowsQueueIsBoundedAndTheOverflowIsCounted) {
    twoMembers();
    platFakeSetSendStatus(winB, PLAT_SEND_TIMEOUT);
    send("first");
    for (uint32_t i = 0; i < RTZ_PENDING_MAX_COUNT + 3; i++) send(std::to_string(i).c_str());
    std::vector<std::string> got = traced();
    EXPECT_EQ(only(got, "Queued for window").size(), RTZ_PENDING_MAX_COUNT);
    EXPECT_EQ(only(got, "Dropped for window"), (std::vector<std::string>{line("Dropped for window", "256", winB),
                                                                         line("Dropped for window", "257", winB),
                                                                         line("Dropped for window", "258", winB)}));
    EXPECT_EQ(RtzMembersDropped(), 3u);
    EXPECT_EQ(RtzMembersPending(), RTZ_PENDING_MAX_COUNT);
    EXPECT_EQ(deliveredTo(winA).size(), RTZ_PENDING_MAX_COUNT + 4);

    platFakeClearCalls();
    platFakeAwake(winB);
    pump();
    std::vector<std::string> late = deliveredTo(winB);
    ASSERT_EQ(late.size(), RTZ_PENDING_MAX_COUNT);
    for (uint32_t i = 0; i < RTZ_PENDING_MAX_COUNT; i++) EXPECT_EQ(late[i], std::to_string(i));
}

TEST_F(Members, AWindowThatTimesOutAgainWhileItsQueueIsSentKeepsTheRest) {
    twoMembers();
    platFakeSetSendStatus(winB, PLAT_SEND_TIMEOUT);
    send("one");
    send("two");
    send("three");
    platFakeClearCalls();
    clearTrace();
    // It answers (the notice comes) but is stuck again before the flush.
    platFakeAwake(winB);
    platFakeSetSendStatus(winB, PLAT_SEND_TIMEOUT);
    pump();
    EXPECT_EQ(traced(), (std::vector<std::string>{line("Send timed out", "two", winB)}));
    EXPECT_TRUE(RtzMemberHung(winB));
    EXPECT_EQ(RtzMembersPending(), 1u);
    platFakeClearCalls();
    platFakeAwake(winB);
    pump();
    EXPECT_EQ(deliveredTo(winB), (std::vector<std::string>{"three"}));
}

// Vanished windows, case by case: how the window vanishes, and which
// contexts and registrations go.
TEST_F(Members, AVanishedWindowIsForgottenAfterTheWalkThatFoundIt) {
    twoMembers();
    platFakeSetSendStatus(winB, PLAT_SEND_GONE);
    send("one");
    std::vector<std::string> got = traced();
    ASSERT_EQ(got.size(), 12u);
    EXPECT_EQ(got[5], line("Send successful, I think", "one", 0));  // a failed send, as ever
    EXPECT_EQ(got[8], line("Send successful, I think", "one", 0));  // A, after B failed
    EXPECT_EQ(got[9], line("Leaving HandleSend()", "one", 1));
    EXPECT_EQ(got[10], line("Forgot context of vanished window", idB, winB));
    EXPECT_EQ(got[11], line("Forgot registration of vanished window", idB, 7));
    EXPECT_EQ(RtzContextTotal(), 1u);
    EXPECT_EQ(RtzRegistrationTotal(), 1u);
    EXPECT_TRUE(listsWellLinked());
    clearTrace();
    send("two");
    EXPECT_EQ(only(traced(), "Sending Data").size(), 1u);
    EXPECT_EQ(only(traced(), "Forgot").size(), 0u);
}

TEST_F(Members, AHungWindowThatIsKilledIsForgottenNotQueuedFor) {
    twoMembers();
    platFakeSetSendStatus(winB, PLAT_SEND_TIMEOUT);
    send("one");
    platFakeSetExists(winB, false);
    clearTrace();
    send("two");
    std::vector<std::string> got = traced();
    EXPECT_EQ(only(got, "Queued for window").size(), 0u);
    EXPECT_EQ(only(got, "Forgot context of vanished window"),
              (std::vector<std::string>{line("Forgot context of vanished window", idB, winB)}));
    EXPECT_FALSE(RtzMemberHung(winB));
    EXPECT_EQ(RtzContextTotal(), 1u);
}

TEST_F(Members, AReusedHandleIsNotDeliveredToAndItsOldContextsGo) {
    platFakeSetProcess(winB, 100);
    twoMembers();
    platFakeSetProcess(winB, 200);  // the handle is another program's window now
    send("one");
    EXPECT_EQ(deliveredTo(winB).size(), 0u);
    EXPECT_EQ(deliveredTo(winA), (std::vector<std::string>{"one"}));
    std::vector<std::string> got = traced();
    EXPECT_EQ(only(got, "Forgot"), (std::vector<std::string>{line("Forgot context of vanished window", idB, winB),
                                                             line("Forgot registration of vanished window", idB, 7)}));
    // The new owner of the handle announces itself and is kept.
    announce(winB, ctxB);
    request(winB, RTZ_REQ_REGISTER, dispatchPayload(7, ctxB, nullptr));
    platFakeClearCalls();
    send("two");
    EXPECT_EQ(deliveredTo(winB), (std::vector<std::string>{"two"}));
}

TEST_F(Members, ARegistrationAnotherContextOwnsStays) {
    // B's window and then D's announce the same id; D's is the more recent
    // and takes the deliveries. D vanishes: its context goes, the
    // registration stays for B's context.
    announce(winB, ctxA);
    announce(winD, ctxA);
    request(winD, RTZ_REQ_REGISTER, dispatchPayload(7, ctxA, nullptr));
    platFakeClearCalls();
    clearTrace();
    platFakeSetSendStatus(winD, PLAT_SEND_GONE);
    send("one");
    EXPECT_EQ(only(traced(), "Forgot"),
              (std::vector<std::string>{line("Forgot context of vanished window", idA, winD)}));
    EXPECT_EQ(RtzRegistrationTotal(), 1u);
    send("two");
    EXPECT_EQ(deliveredTo(winB), (std::vector<std::string>{"two"}));
}

TEST_F(Members, AToolRestartedWithItsFixedIdReceivesEachMessageOnce) {
    announce(winA, ctxA);
    request(winA, RTZ_REQ_REGISTER, dispatchPayload(7, ctxA, nullptr));
    platFakeSetSendStatus(winA, PLAT_SEND_GONE);  // killed
    // It starts again with a new window and the same id: its INIT finds the
    // old window gone, and the old context and registration are forgotten.
    announce(winD, ctxA);
    request(winD, RTZ_REQ_REGISTER, dispatchPayload(7, ctxA, nullptr));
    EXPECT_EQ(RtzContextTotal(), 1u);
    EXPECT_EQ(RtzRegistrationTotal(), 1u);
    platFakeClearCalls();
    send("one");
    EXPECT_EQ(deliveredTo(winD), (std::vector<std::string>{"one"}));
}

TEST_F(Members, TheSendTimeoutSetting) {
    struct Case {
        const char *value;
        uint32_t ms;
        bool complains;
    } cases[] = {
        {nullptr, 5000, false},     {"", 5000, false},           {"0", 0, false},
        {"500", 500, false},        {"abc", 5000, true},         {"12x", 5000, true},
        {"-5", 5000, true},         {" 5", 5000, true},          {"4294967295", 4294967295u, false},
        {"4294967296", 5000, true}, {"99999999999", 5000, true}, {"0x10", 5000, true},
    };
    static int complaints;
    static std::string last;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        znConfigSet(znCfgSendTimeout, c.value);  // as the environment would give it at start
        complaints = 0;
        RtzSetSendTimeout(1);
        RtzReadSendTimeout([](const char *l) {
            complaints++;
            last = l;
        });
        EXPECT_EQ(RtzSendTimeout(), c.ms);
        EXPECT_EQ(complaints, c.complains ? 1 : 0);
        if (c.complains) {
            EXPECT_EQ(last.find('\n'), last.size() - 1) << "one line";
            EXPECT_NE(last.find("RTZ_SEND_TIMEOUT"), std::string::npos);
        }
    }
    znConfigSet(znCfgSendTimeout, nullptr);
    // The timeout in force is what every send is given.
    RtzSetSendTimeout(0);
    twoMembers();
    send("x");
    EXPECT_EQ(deliveredTo(winA).size(), 1u);  // checks timeoutMs == 0
}

TEST_F(Members, PastATotalTheRequestIsRefusedVisibly) {
    RtzSetTotals(2, 1);
    announce(winA, ctxA);
    announce(winB, ctxB);
    clearTrace();
    EXPECT_EQ(request(winC, RTZ_REQ_CONTEXT, contextPayload(ctxC)), RTZ_RESULT_REFUSED);
    EXPECT_EQ(traced(), (std::vector<std::string>{line("Got WM_COPYDATA", "From Window", winC),
                                                  line("COPYDATA is a CONTEXT", "", 0),
                                                  line("In HandleContext()", "hWndClient is", winB),
                                                  line("Context refused: total reached", "hWndClient is", winB)}));
    EXPECT_EQ(RtzContextTotal(), 2u);
    EXPECT_EQ(request(winA, RTZ_REQ_REGISTER, dispatchPayload(7, ctxA, nullptr)), RTZ_RESULT_TAKEN);
    clearTrace();
    EXPECT_EQ(request(winB, RTZ_REQ_REGISTER, dispatchPayload(8, ctxB, nullptr)), RTZ_RESULT_REFUSED);
    EXPECT_EQ(only(traced(), "Registration refused"),
              (std::vector<std::string>{line("Registration refused: total reached", "Aye", 8)}));
    EXPECT_EQ(RtzRegistrationTotal(), 1u);
    // Undecodable or invalid requests are not refusals; freed room is taken.
    EXPECT_EQ(request(winB, RTZ_REQ_REGISTER, Bytes{1, 2, 3}), RTZ_RESULT_TAKEN);
    EXPECT_EQ(request(winA, RTZ_REQ_SHUTDOWN, shutdownPayload(ctxA)), RTZ_RESULT_TAKEN);
    EXPECT_EQ(request(winC, RTZ_REQ_CONTEXT, contextPayload(ctxC)), RTZ_RESULT_TAKEN);
    EXPECT_EQ(request(winB, RTZ_REQ_REGISTER, dispatchPayload(8, ctxB, nullptr)), RTZ_RESULT_TAKEN);
    EXPECT_TRUE(listsWellLinked());
}

// While a request is served, queued CONTEXTs count towards the total, so a
// request taken now is never refused later.
struct Reserve {
    intptr_t results[3] = {99, 99, 99};
    bool done = false;
};

intptr_t clientAnnouncesTwice(const PlatFakeCall *call, void *ctx) {
    Reserve *r = static_cast<Reserve *>(ctx);
    if (call->kind != PLAT_FAKE_COPYDATA || r->done) return 0;
    r->done = true;
    r->results[0] = request(winD, RTZ_REQ_CONTEXT, contextPayload(ctxC));
    r->results[1] = request(winD, RTZ_REQ_CONTEXT, contextPayload(ctxC));
    r->results[2] = request(winD, RTZ_REQ_INIT, initPayload(winD));
    return 0;
}

TEST_F(Members, AQueuedRequestIsRefusedAtOnceWhenTheQueuedOnesWouldPassATotal) {
    RtzSetTotals(3, 10);
    twoMembers();
    Reserve r;
    platFakeSetClient(winB, clientAnnouncesTwice, &r);
    send("x");
    EXPECT_EQ(r.results[0], RTZ_RESULT_TAKEN);
    EXPECT_EQ(r.results[1], RTZ_RESULT_REFUSED);
    EXPECT_EQ(r.results[2], RTZ_RESULT_TAKEN);
    EXPECT_EQ(only(traced(), "Request refused"),
              (std::vector<std::string>{line("Request refused: total reached", "From Window", winD)}));
    EXPECT_EQ(only(traced(), "TheConextList existed. Adding").size(), 1u);  // the taken one was served
    EXPECT_EQ(RtzContextTotal(), 3u);
}

int32_t serveThrows(uint32_t, const PlatCopyData *) { throw std::runtime_error("unwound"); }
int served;
int32_t serveCounts(uint32_t, const PlatCopyData *) {
    served++;
    return RTZ_RESULT_TAKEN;
}

TEST_F(Members, AnUnwindingServeLeavesTheGateOpen) {
    PlatCopyData req{RTZ_REQ_DATA, 0, nullptr};
    EXPECT_THROW(RtzSerialize(1, &req, serveThrows), std::runtime_error);
    served = 0;
    EXPECT_EQ(RtzSerialize(1, &req, serveCounts), RTZ_RESULT_TAKEN);
    EXPECT_EQ(served, 1);  // served at once, not queued for ever
    EXPECT_EQ(RtzQueuedCount(), 0u);
}

// A serve that has a request queued behind it (as a re-entrant send does) and
// then unwinds.
int32_t serveQueuesThenThrows(uint32_t, const PlatCopyData *) {
    PlatCopyData later{RTZ_REQ_DATA, 3, "abc"};
    EXPECT_EQ(RtzSerialize(2, &later, serveCounts), RTZ_RESULT_TAKEN);
    EXPECT_EQ(RtzQueuedCount(), 1u);
    throw std::runtime_error("unwound");
}

TEST_F(Members, AnUnwindingServeLeavesItsQueueToTheNextRequest) {
    PlatCopyData req{RTZ_REQ_DATA, 0, nullptr};
    served = 0;
    EXPECT_THROW(RtzSerialize(1, &req, serveQueuesThenThrows), std::runtime_error);
    EXPECT_EQ(served, 0);
    EXPECT_EQ(RtzQueuedCount(), 1u);  // kept, not lost
    EXPECT_EQ(RtzSerialize(1, &req, serveCounts), RTZ_RESULT_TAKEN);
    EXPECT_EQ(served, 2);  // the new request at once, then the one left queued
    EXPECT_EQ(RtzQueuedCount(), 0u);
}

}  // namespace
