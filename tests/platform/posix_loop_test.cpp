// The event loop of the POSIX window system between real processes: sends
// with a deadline and the awake notice, windows that are gone, the joined
// post and send of a delivery, full queues that say so, the input hold,
// timers, sends that do not wait, and posts from other threads.
#include "platform/posix/pwin.h"
#include "posix.h"

#include <atomic>
#include <fcntl.h>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <vector>

namespace {

enum : uint32_t {
    MSG_COUNT = PLAT_WM_USER + 11,  // sent: returns how many MSG_COUNTs arrived so far (this one included)
    MSG_AWAKE = PLAT_WM_USER + 12,  // posted to the test's window by the loop: a late window serves again
    MSG_FILL = PLAT_WM_USER + 13,   // posted: filler for the queue
    MSG_DROPS = PLAT_WM_USER + 14,  // sent: returns the posts this process dropped
};

int counted;  // child: MSG_COUNTs served

intptr_t countProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == MSG_COUNT) return ++counted;
    if (msg == MSG_DROPS) return static_cast<intptr_t>(platPosixDroppedPosts());
    if (msg == PLAT_WM_COPYDATA) {
        // A nested loop inside the delivery finds the WM_NULL posted with it.
        PlatMsg m;
        return platGetMessage(&m) == 1 && m.message == PLAT_WM_NULL && m.hwnd == hwnd ? 1 : 2;
    }
    return testDefProc(hwnd, msg, wParam, lParam);
}

int countChild() {
    PlatWindowClass cls{"count", countProc, 0, nullptr};
    if (!platRegisterClass(&cls) || platCreateWindow("count", "COUNT", PLAT_WS_POPUP) == 0) return 10;
    return serveUntilQuit(0);
}

// The test's own window: collects awake notices.
PlatHwnd awakeFrom;   // the window named by the latest notice
intptr_t awakeToken;  // and the notice's long parameter
intptr_t noticeProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == MSG_AWAKE) {
        awakeFrom = static_cast<PlatHwnd>(wParam);
        awakeToken = lParam;
        platPostQuitMessage(0);
        return 0;
    }
    return testDefProc(hwnd, msg, wParam, lParam);
}

TEST_F(PosixWin, ASendPastItsDeadlineIsHandledOnceWhenTheReceiverWakes) {
    pid_t child = forkChild(countChild);
    PlatHwnd peer = waitForTitle("COUNT");
    ASSERT_NE(peer, 0u);
    registerClass("notice", noticeProc);
    PlatHwnd me = platCreateWindow("notice", nullptr, PLAT_WS_POPUP);
    ASSERT_NE(me, 0u);
    const uint32_t token = 0x5eed;
    platSetAwakeNotice(me, MSG_AWAKE, token);
    int status = -1;
    EXPECT_EQ(platSendMessageTimeout(peer, MSG_COUNT, 0, 0, 2000, &status), 1);
    EXPECT_EQ(status, PLAT_SEND_DONE);

    kill(child, SIGSTOP);
    uint32_t t0 = platTickCount();
    EXPECT_EQ(platSendMessageTimeout(peer, MSG_COUNT, 0, 0, 300, &status), 0);
    EXPECT_EQ(status, PLAT_SEND_TIMEOUT);
    uint32_t took = platTickCount() - t0;
    EXPECT_GE(took, 290u);
    EXPECT_LT(took, 10000u);
    EXPECT_TRUE(platWindowExists(peer)) << "a stopped window still exists";
    kill(child, SIGCONT);

    // Its late answer posts the notice; the loop ends on it.
    serveUntilQuit(0);
    EXPECT_EQ(awakeFrom, peer);
    EXPECT_EQ(awakeToken, static_cast<intptr_t>(token)) << "the notice carries the token it was set with";
    // The late message was handled exactly once: the next is the third.
    EXPECT_EQ(platSendMessageTimeout(peer, MSG_COUNT, 0, 0, 2000, &status), 3);
    EXPECT_EQ(status, PLAT_SEND_DONE);
    platSetAwakeNotice(0, 0, 0);
    ASSERT_TRUE(platPostMessage(peer, PLAT_WM_CLOSE, 0, 0));
    EXPECT_EQ(waitChild(child), 0);
}

TEST_F(PosixWin, AKilledWindowIsGoneAndASlowOneIsNot) {
    pid_t child = forkChild(countChild);
    PlatHwnd peer = waitForTitle("COUNT");
    ASSERT_NE(peer, 0u);
    int status = -1;
    EXPECT_EQ(platSendMessageTimeout(peer, MSG_COUNT, 0, 0, 0, &status), 1);
    kill(child, SIGKILL);
    EXPECT_EQ(waitChild(child), 128 + SIGKILL);
    EXPECT_FALSE(platWindowExists(peer));
    EXPECT_EQ(platSendMessageTimeout(peer, MSG_COUNT, 0, 0, 1000, &status), 0);
    EXPECT_EQ(status, PLAT_SEND_GONE) << platWinError();
    EXPECT_EQ(platDeliverCopyData(peer, 0, 1, "x", 1, 1000, &status), 0);
    EXPECT_EQ(status, PLAT_SEND_GONE);
    EXPECT_EQ(platSendMessageTimeout(0x12345678, MSG_COUNT, 0, 0, 1000, &status), 0);
    EXPECT_EQ(status, PLAT_SEND_GONE) << "a handle that never was";
}

TEST_F(PosixWin, ADeliveryWakesTheReceiverWithItsPostAlreadyQueued) {
    pid_t child = forkChild(countChild);
    PlatHwnd peer = waitForTitle("COUNT");
    ASSERT_NE(peer, 0u);
    int status = -1;
    EXPECT_EQ(platDeliverCopyData(peer, 0, 1833, "hello", 5, 5000, &status), 1);
    EXPECT_EQ(status, PLAT_SEND_DONE);
    ASSERT_TRUE(platPostMessage(peer, PLAT_WM_CLOSE, 0, 0));
    EXPECT_EQ(waitChild(child), 0);
}

enum : uint32_t { MSG_GO = PLAT_WM_USER + 15 };  // sent by the child: post to me now

int fillChild() {
    PlatWindowClass cls{"count", countProc, 0, nullptr};
    PlatHwnd me;
    if (!platRegisterClass(&cls) || (me = platCreateWindow("count", "COUNT", PLAT_WS_POPUP)) == 0) return 10;
    PlatHwnd filler = waitForTitle("FILLER");
    if (filler == 0 || platSendMessage(filler, MSG_GO, me, 0) != 1) return 11;
    return serveUntilQuit(0);
}

PlatHwnd fillPeer;  // the child's window
bool filled;        // the posts were made
bool fillOk;        // and each was taken by this side
intptr_t fillerProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == MSG_GO) {
        fillPeer = static_cast<PlatHwnd>(wParam);
        fillOk = true;
        for (uint32_t i = 0; i < PWIN_QUEUE_MAX + 25; i++) fillOk = platPostMessage(fillPeer, MSG_FILL, i, 0) && fillOk;
        filled = true;
        platPostMessage(hwnd, MSG_FILL, 0, 0);  // brings the test's loop round
        return 1;
    }
    return testDefProc(hwnd, msg, wParam, lParam);
}

TEST_F(PosixWin, AFullQueueSaysSo) {
    pid_t child = forkChild(fillChild);  // before this process makes windows
    // Locally: the post is refused with a reason.
    registerClass("fill", testDefProc);
    PlatHwnd me = platCreateWindow("fill", nullptr, PLAT_WS_POPUP);
    ASSERT_NE(me, 0u);
    uint32_t taken = 0;
    while (taken < PWIN_QUEUE_MAX + 10 && platPostMessage(me, MSG_FILL, taken, 0)) taken++;
    EXPECT_EQ(taken, static_cast<uint32_t>(PWIN_QUEUE_MAX));
    EXPECT_NE(std::string(platWinError()).find("queue is full"), std::string::npos) << platWinError();
    PlatMsg m;
    for (uint32_t i = 0; i < taken; i++) ASSERT_EQ(platGetMessage(&m), 1);
    EXPECT_TRUE(platPostMessage(me, MSG_FILL, 0, 0)) << "room again once taken";
    ASSERT_EQ(platGetMessage(&m), 1);

    // Remotely: the receiver drops what it cannot queue, counts it and says
    // so. The child asks for the posts with a send and queues them while it
    // waits for its answer, taking none off its queue meanwhile.
    registerClass("filler", fillerProc);
    PlatHwnd filler = platCreateWindow("filler", "FILLER", PLAT_WS_POPUP);
    ASSERT_NE(filler, 0u);
    while (!filled && platGetMessage(&m) == 1) platDispatchMessage(&m);
    ASSERT_TRUE(filled);
    EXPECT_TRUE(fillOk);
    int status = -1;
    EXPECT_EQ(platSendMessageTimeout(fillPeer, MSG_DROPS, 0, 0, 30000, &status), 25);
    EXPECT_EQ(status, PLAT_SEND_DONE);
    ASSERT_TRUE(platPostMessage(fillPeer, PLAT_WM_CLOSE, 0, 0));
    EXPECT_EQ(waitChild(child), 0);
}

// --- the hold: other senders wait in the kernel, nothing is lost --------------

int holdChild() {
    PlatHwnd daemonLike = waitForTitle("HOLDER");
    if (daemonLike == 0) return 10;
    // Ten sends while the holder holds its input: each waits, none is lost.
    for (int i = 1; i <= 10; i++)
        if (platSendMessage(daemonLike, MSG_COUNT, 0, 0) != i) return 20 + i;
    return 0;
}

int holdCounted;
intptr_t holderProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == MSG_COUNT) return ++holdCounted;
    return testDefProc(hwnd, msg, wParam, lParam);
}

TEST_F(PosixWin, HeldInputMakesOtherSendersWaitAndLosesNothing) {
    pid_t child = forkChild(holdChild);
    registerClass("holder", holderProc);
    PlatHwnd me = platCreateWindow("holder", "HOLDER", PLAT_WS_POPUP);
    ASSERT_NE(me, 0u);
    platHoldInput(true);
    ASSERT_TRUE(platSetTimer(me, 1, 300));
    PlatMsg m;
    // For 300 ms the loop runs, held: the child's first send is not served.
    while (platGetMessage(&m) == 1 && m.message != PLAT_WM_TIMER) platDispatchMessage(&m);
    platKillTimer(me, 1);
    EXPECT_EQ(holdCounted, 0);
    platHoldInput(false);
    ASSERT_TRUE(platSetTimer(me, 2, 20));  // so that the loop below comes round
    while (holdCounted < 10 && platGetMessage(&m) == 1) platDispatchMessage(&m);
    platKillTimer(me, 2);
    EXPECT_EQ(holdCounted, 10);
    EXPECT_EQ(waitChild(child), 0);
}

TEST_F(PosixWin, TimersComeOneAtATimeAndStop) {
    registerClass("timer", testDefProc);
    PlatHwnd me = platCreateWindow("timer", nullptr, PLAT_WS_POPUP);
    ASSERT_NE(me, 0u);
    EXPECT_FALSE(platSetTimer(0x0badf00d, 1, 10)) << "not a window of ours";
    ASSERT_TRUE(platSetTimer(me, 7, 20));
    uint32_t t0 = platTickCount();
    PlatMsg m;
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(platGetMessage(&m), 1);
        EXPECT_EQ(m.message, static_cast<uint32_t>(PLAT_WM_TIMER));
        EXPECT_EQ(m.wParam, 7u);
    }
    EXPECT_GE(platTickCount() - t0, 55u);
    platKillTimer(me, 7);
    ASSERT_TRUE(platPostMessage(me, MSG_FILL, 0, 0));
    platWinSleep(60);
    ASSERT_EQ(platGetMessage(&m), 1);
    EXPECT_EQ(m.message, static_cast<uint32_t>(MSG_FILL)) << "no timer after it was killed";
}

// --- sends that do not wait ---------------------------------------------------

enum : uint32_t {
    MSG_OUTCOME = PLAT_WM_USER + 20,  // posted to the test's window: an asynchronous send ended
    MSG_SEQ = PLAT_WM_USER + 21,      // sent: wParam numbers the send in the order they were started
    MSG_ORDER = PLAT_WM_USER + 22,    // sent: how many numbered sends came, each in its turn; -1 when one did not
    MSG_MARK = PLAT_WM_USER + 23,     // posted to oneself: what was queued before it has been taken
};
constexpr uintptr_t kSafetyTimer = 99;  // ends a wait that would otherwise hang the test

uint32_t seqNext;     // child: the number the next numbered send must carry
bool seqBroken;       // child: one came out of its turn
uint32_t nullsTaken;  // child: WM_NULLs its window took (dispatched, or found queued)
uint32_t echoesMade;  // child: deliveries it echoed

// Takes a numbered send in the child.
intptr_t takeNumbered(uint32_t number) {
    if (number != seqNext) seqBroken = true;
    seqNext++;
    return static_cast<intptr_t>(number);
}

// Echo codes: what the child saw of the WM_NULL posted with a delivery.
constexpr uint32_t ECHO_NULL_TAKEN = 1;   // its window took it before the WM_COPYDATA
constexpr uint32_t ECHO_NULL_QUEUED = 2;  // it was still queued while the WM_COPYDATA was handled

// The child's window. A delivery with a sending window (from) is echoed back
// to it with a send before it is answered, its code the ECHO_* bits; one
// without (from 0) is numbered by its code.
intptr_t asyncChildProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == MSG_SEQ) return takeNumbered(static_cast<uint32_t>(wParam));
    if (msg == MSG_ORDER) return seqBroken ? -1 : static_cast<intptr_t>(seqNext);
    if (msg == PLAT_WM_NULL) nullsTaken++;
    if (msg == PLAT_WM_COPYDATA) {
        const PlatCopyData *cd = reinterpret_cast<const PlatCopyData *>(lParam);
        if (wParam == 0) return takeNumbered(cd->code);
        // A nested look at the queue; the mark comes after whatever is
        // queued, so the look never hangs.
        if (!platPostMessage(hwnd, MSG_MARK, 0, 0)) return -1;
        PlatMsg m;
        bool queued = platGetMessage(&m) == 1 && m.hwnd == hwnd && m.message == PLAT_WM_NULL;
        if (queued) nullsTaken++;
        while (m.message != MSG_MARK && platGetMessage(&m) == 1) {}
        uint32_t code = (nullsTaken == ++echoesMade ? ECHO_NULL_TAKEN : 0) | (queued ? ECHO_NULL_QUEUED : 0);
        return platSendCopyData(static_cast<PlatHwnd>(wParam), hwnd, code, cd->data, cd->length);
    }
    return testDefProc(hwnd, msg, wParam, lParam);
}

int asyncChild() {
    PlatWindowClass cls{"asyncchild", asyncChildProc, 0, nullptr};
    if (!platRegisterClass(&cls) || platCreateWindow("asyncchild", "ASYNC", PLAT_WS_POPUP) == 0) return 10;
    return serveUntilQuit(0);
}

// One outcome posted to the test's window.
struct Outcome {
    uint32_t token;   // word parameter
    intptr_t status;  // long parameter
    uint32_t tick;    // when it was taken
    int event;        // its place among everything the window was told
};
// What the test's window was told, in the order it was told.
struct Told {
    std::vector<Outcome> outcomes;      // MSG_OUTCOME
    std::vector<PlatMsg> awakes;        // MSG_AWAKE
    int echoes;                         // WM_COPYDATA echoed by the child
    int echoEvent;                      // the latest echo's place
    uint32_t echoCode;                  // its code: ECHO_* bits
    bool echoHadData;                   // its lpData was not null
    std::vector<unsigned char> echoed;  // its bytes
    int events;                         // everything told so far
};
Told told;

intptr_t tellProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == MSG_OUTCOME) {
        told.outcomes.push_back(Outcome{static_cast<uint32_t>(wParam), lParam, platTickCount(), ++told.events});
        return 0;
    }
    if (msg == MSG_AWAKE) {
        told.awakes.push_back(PlatMsg{hwnd, msg, wParam, lParam});
        ++told.events;
        return 0;
    }
    if (msg == PLAT_WM_COPYDATA) {
        const PlatCopyData *cd = reinterpret_cast<const PlatCopyData *>(lParam);
        told.echoes++;
        told.echoEvent = ++told.events;
        told.echoCode = cd->code;
        told.echoHadData = cd->data != nullptr;
        const unsigned char *bytes = static_cast<const unsigned char *>(cd->data);
        told.echoed.assign(bytes, bytes + (bytes != nullptr ? cd->length : 0));
        return 1;
    }
    return platDefWindowProc(hwnd, msg, wParam, lParam);
}

// The test's window that outcomes are posted to (class registered once).
PlatHwnd makeTellWindow() {
    static bool registered = false;
    if (!registered) {
        PlatWindowClass cls{"tell", tellProc, 0, nullptr};
        registered = platRegisterClass(&cls);
    }
    told = Told{};
    return platCreateWindow("tell", nullptr, PLAT_WS_POPUP);
}

// Serves me's loop until done() holds, at most limitMs; false when it does not.
template <class Done>
bool runUntil(PlatHwnd me, Done done, uint32_t limitMs = 10000) {
    if (done()) return true;
    if (!platSetTimer(me, kSafetyTimer, limitMs)) return false;
    PlatMsg m;
    bool timedOut = false;
    while (!done() && !timedOut && platGetMessage(&m) == 1) {
        if (m.hwnd == me && m.message == PLAT_WM_TIMER && m.wParam == kSafetyTimer)
            timedOut = true;
        else
            platDispatchMessage(&m);
    }
    platKillTimer(me, kSafetyTimer);
    return done();
}

// Takes (and dispatches) everything queued for this process; returns the
// messages taken.
std::vector<PlatMsg> drain(PlatHwnd me) {
    std::vector<PlatMsg> taken;
    if (!platPostMessage(me, MSG_MARK, 0, 0)) return taken;
    PlatMsg m;
    while (platGetMessage(&m) == 1 && !(m.hwnd == me && m.message == MSG_MARK)) {
        taken.push_back(m);
        platDispatchMessage(&m);
    }
    return taken;
}

// How many outcomes carry token.
size_t outcomesOf(uint32_t token) {
    size_t n = 0;
    for (const Outcome &o : told.outcomes) n += o.token == token ? 1 : 0;
    return n;
}

PlatAsyncSend plainAsync(PlatHwnd to, uint32_t msg, uintptr_t wParam, uint32_t timeoutMs, PlatHwnd notify,
                         uint32_t token) {
    PlatAsyncSend s{};
    s.to = to;
    s.msg = msg;
    s.wParam = wParam;
    s.timeoutMs = timeoutMs;
    s.notify = notify;
    s.notifyMsg = MSG_OUTCOME;
    s.token = token;
    return s;
}

PlatAsyncSend deliveryAsync(PlatHwnd to, PlatHwnd from, uint32_t code, const void *data, uint32_t length,
                            uint32_t timeoutMs, PlatHwnd notify, uint32_t token) {
    PlatAsyncSend s = plainAsync(to, 0, 0, timeoutMs, notify, token);
    s.copyData = true;
    s.from = from;
    s.code = code;
    s.data = data;
    s.length = length;
    return s;
}

// Kills and reaps a child that a failed assertion left behind (stopped,
// perhaps), so that no test leaves a process waiting for ever.
struct Reaper {
    pid_t pid;  // the child, -1 once reaped
    ~Reaper() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitChild(pid);
        }
    }
    // The child's exit status (waitChild); it is reaped.
    int wait() {
        int status = waitChild(pid);
        pid = -1;
        return status;
    }
};

// CPU time this process has used, in ms.
uint64_t cpuMs() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<uint64_t>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000u +
           static_cast<uint64_t>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000u;
}

TEST_F(PosixWin, AnAsyncDeliveryReturnsAtOnceAndItsOutcomeFollowsTheReceiversWork) {
    pid_t child = forkChild(asyncChild);
    Reaper reaper{child};
    PlatHwnd peer = waitForTitle("ASYNC");
    ASSERT_NE(peer, 0u);
    PlatHwnd me = makeTellWindow();
    ASSERT_NE(me, 0u) << platWinError();

    // A delivery small enough to reach the receiver in one read is handled
    // with its WM_NULL still queued; a larger one may arrive in parts, and
    // then the WM_NULL may be taken first (docs/posix-window-system.md).
    struct Payload {
        const char *name;  // the case
        uint32_t length;   // bytes sent
        bool null;         // lpData is null (length is still sent as cbData)
        bool oneRead;      // the frames reach the receiver in one read
    };
    const Payload payloads[] = {
        {"no data", 0, true, true},
        {"empty data", 0, false, true},
        {"a few bytes", 5, false, true},
        {"the largest payload", PLAT_COPYDATA_MAX, false, false},
    };
    uint32_t token = 0x7a000000;
    for (const Payload &p : payloads) {
        SCOPED_TRACE(p.name);
        told = Told{};
        std::vector<unsigned char> bytes(p.length + 1);
        for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<unsigned char>(i * 131 + p.length);
        const std::vector<unsigned char> sent(bytes.begin(), bytes.begin() + p.length);
        PlatAsyncSend s = deliveryAsync(peer, me, 0, p.null ? nullptr : bytes.data(), p.length, 5000, me, ++token);
        ASSERT_TRUE(platSendAsync(&s)) << platWinError();
        // Had the call waited for the answer, it would have served the echo.
        EXPECT_EQ(told.echoes, 0) << "the caller was held until the receiver answered";
        // The bytes are the layer's once the call returns.
        std::fill(bytes.begin(), bytes.end(), static_cast<unsigned char>(0xEE));

        ASSERT_TRUE(runUntil(me, [] { return !told.outcomes.empty(); }));
        ASSERT_EQ(told.outcomes.size(), 1u);
        EXPECT_EQ(told.outcomes[0].token, token);
        EXPECT_EQ(told.outcomes[0].status, PLAT_SEND_DONE);
        ASSERT_EQ(told.echoes, 1);
        EXPECT_LT(told.echoEvent, told.outcomes[0].event) << "the outcome came before the receiver's procedure ended";
        EXPECT_TRUE(told.echoCode & ECHO_NULL_TAKEN) << "the WM_NULL did not come before the WM_COPYDATA";
        EXPECT_TRUE(!p.oneRead || (told.echoCode & ECHO_NULL_QUEUED)) << "the WM_NULL was not in the queue";
        EXPECT_EQ(told.echoHadData, !p.null);
        EXPECT_EQ(told.echoed, sent);
    }
    EXPECT_TRUE(platDestroyWindow(me));
    ASSERT_TRUE(platPostMessage(peer, PLAT_WM_CLOSE, 0, 0));
    EXPECT_EQ(reaper.wait(), 0);
}

TEST_F(PosixWin, AsyncSendsToOneWindowArriveInOrderAndEachEndsOnce) {
    pid_t child = forkChild(asyncChild);
    Reaper reaper{child};
    PlatHwnd peer = waitForTitle("ASYNC");
    ASSERT_NE(peer, 0u);
    PlatHwnd me = makeTellWindow();
    ASSERT_NE(me, 0u) << platWinError();

    // Plain messages and deliveries mixed, with and without a deadline.
    const uint32_t count = 40;
    const uint32_t tokenBase = 0x51000000;
    unsigned char payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (uint32_t i = 0; i < count; i++) {
        uint32_t deadline = i % 2 == 0 ? 0 : 30000;
        PlatAsyncSend s = i % 3 == 0 ? deliveryAsync(peer, 0, i, payload, sizeof payload, deadline, me, tokenBase + i)
                                     : plainAsync(peer, MSG_SEQ, i, deadline, me, tokenBase + i);
        ASSERT_TRUE(platSendAsync(&s)) << i << ": " << platWinError();
    }
    ASSERT_TRUE(runUntil(me, [&] { return told.outcomes.size() >= count; }));
    int status = -1;
    // Taken in the order started, none twice, none lost.
    EXPECT_EQ(platSendMessageTimeout(peer, MSG_ORDER, 0, 0, 10000, &status), static_cast<intptr_t>(count));
    EXPECT_EQ(status, PLAT_SEND_DONE);
    drain(me);  // an outcome posted twice would be here by now
    EXPECT_EQ(told.outcomes.size(), static_cast<size_t>(count));
    for (uint32_t i = 0; i < count; i++) EXPECT_EQ(outcomesOf(tokenBase + i), 1u) << "send " << i;
    for (const Outcome &o : told.outcomes) EXPECT_EQ(o.status, PLAT_SEND_DONE) << std::hex << o.token;

    EXPECT_TRUE(platDestroyWindow(me));
    ASSERT_TRUE(platPostMessage(peer, PLAT_WM_CLOSE, 0, 0));
    EXPECT_EQ(reaper.wait(), 0);
}

TEST_F(PosixWin, AnAsyncSendToAStoppedWindowTimesOutWithoutHoldingTheCaller) {
    pid_t child = forkChild(asyncChild);
    Reaper reaper{child};
    PlatHwnd peer = waitForTitle("ASYNC");
    ASSERT_NE(peer, 0u);
    PlatHwnd me = makeTellWindow();
    ASSERT_NE(me, 0u) << platWinError();
    const uint32_t awakeToken = platRandom32();
    platSetAwakeNotice(me, MSG_AWAKE, awakeToken);
    int status = -1;
    EXPECT_EQ(platSendMessageTimeout(peer, MSG_SEQ, 0, 0, 5000, &status), 0);  // the stream is open
    ASSERT_EQ(status, PLAT_SEND_DONE);

    kill(child, SIGSTOP);
    const uint32_t deadline = 600;
    const uint32_t token = 0x7e000001;
    uint32_t t0 = platTickCount();
    PlatAsyncSend s = plainAsync(peer, MSG_SEQ, 1, deadline, me, token);
    ASSERT_TRUE(platSendAsync(&s)) << platWinError();
    EXPECT_LT(platTickCount() - t0, deadline) << "the caller waited for a stopped receiver";

    // The loop wakes for the deadline by itself, without spinning.
    uint64_t cpu0 = cpuMs();
    ASSERT_TRUE(runUntil(me, [] { return !told.outcomes.empty(); }));
    uint64_t cpu = cpuMs() - cpu0;
    ASSERT_EQ(told.outcomes.size(), 1u);
    uint32_t waited = told.outcomes[0].tick - t0;
    EXPECT_EQ(told.outcomes[0].token, token);
    EXPECT_EQ(told.outcomes[0].status, PLAT_SEND_TIMEOUT);
    EXPECT_GE(waited + 10, deadline) << "timed out before its deadline";
    EXPECT_LT(waited, 10000u);
    EXPECT_LT(cpu * 2, static_cast<uint64_t>(waited)) << "the wait for the deadline used the processor";
    EXPECT_TRUE(told.awakes.empty()) << "a stopped window cannot have answered";

    kill(child, SIGCONT);
    // Its late answer posts the awake notice with the token it was set with.
    ASSERT_TRUE(runUntil(me, [] { return !told.awakes.empty(); }));
    EXPECT_EQ(told.awakes[0].wParam, static_cast<uintptr_t>(peer));
    EXPECT_EQ(told.awakes[0].lParam, static_cast<intptr_t>(awakeToken));
    // The timed-out message was handled exactly once, in its turn.
    EXPECT_EQ(platSendMessageTimeout(peer, MSG_ORDER, 0, 0, 5000, &status), 2);
    drain(me);
    EXPECT_EQ(told.outcomes.size(), 1u) << "one outcome per send, however late its answer";
    EXPECT_EQ(told.awakes.size(), 1u);

    platSetAwakeNotice(0, 0, 0);
    EXPECT_TRUE(platDestroyWindow(me));
    ASSERT_TRUE(platPostMessage(peer, PLAT_WM_CLOSE, 0, 0));
    EXPECT_EQ(reaper.wait(), 0);
}

TEST_F(PosixWin, AnAsyncSendToAKilledWindowEndsGone) {
    struct Death {
        const char *name;   // the case
        bool child;         // there is a window at all
        bool streamFirst;   // a send opened the stream before
        bool outstanding;   // the send was started before the window's process died
        uint32_t deadline;  // of the send (0: none)
        int first;          // the outcome
        bool awake;         // the death also posts the awake notice (the send was late)
    };
    const Death deaths[] = {
        {"outstanding when it dies", true, true, true, 0, PLAT_SEND_GONE, false},
        {"late when it dies", true, true, true, 300, PLAT_SEND_TIMEOUT, true},
        {"started on a stream whose end is not yet seen", true, true, false, 0, PLAT_SEND_GONE, false},
        {"started with no stream", true, false, false, 1000, PLAT_SEND_GONE, false},
        {"a handle that never was", false, false, false, 1000, PLAT_SEND_GONE, false},
    };
    uint32_t token = 0x6d000000;
    const uint32_t awakeToken = platRandom32();
    for (const Death &d : deaths) {
        SCOPED_TRACE(d.name);
        pid_t child = d.child ? forkChild(asyncChild) : -1;  // before this process makes windows
        Reaper reaper{child};
        PlatHwnd peer = d.child ? waitForTitle("ASYNC") : 0x12345678;
        ASSERT_NE(peer, 0u);
        PlatHwnd me = makeTellWindow();
        ASSERT_NE(me, 0u) << platWinError();
        platSetAwakeNotice(me, MSG_AWAKE, awakeToken);
        int status = -1;
        if (d.streamFirst) {
            EXPECT_EQ(platSendMessageTimeout(peer, MSG_SEQ, 0, 0, 5000, &status), 0);
            EXPECT_EQ(status, PLAT_SEND_DONE);
        }
        PlatAsyncSend s = plainAsync(peer, MSG_SEQ, 1, d.deadline, me, ++token);
        if (d.outstanding) {
            kill(child, SIGSTOP);
            ASSERT_TRUE(platSendAsync(&s)) << platWinError();
            if (d.deadline != 0) {
                ASSERT_TRUE(runUntil(me, [] { return !told.outcomes.empty(); }));
            }
        }
        if (d.child) {
            // Reaped before the loop runs again: its endpoint refuses by then.
            kill(child, SIGKILL);
            EXPECT_EQ(reaper.wait(), 128 + SIGKILL);
        }
        if (!d.outstanding) {
            ASSERT_TRUE(platSendAsync(&s)) << platWinError();
        }
        ASSERT_TRUE(runUntil(me, [&] { return !told.outcomes.empty() && told.awakes.size() >= (d.awake ? 1u : 0u); }));
        drain(me);
        ASSERT_EQ(told.outcomes.size(), 1u);
        EXPECT_EQ(told.outcomes[0].token, token);
        EXPECT_EQ(told.outcomes[0].status, d.first);
        ASSERT_EQ(told.awakes.size(), d.awake ? 1u : 0u);
        if (d.awake) {
            EXPECT_EQ(told.awakes[0].wParam, static_cast<uintptr_t>(peer));
        }
        EXPECT_FALSE(platWindowExists(peer));
        platSetAwakeNotice(0, 0, 0);
        EXPECT_TRUE(platDestroyWindow(me));
    }
}

// A window of this process as the receiver: it keeps what it was sent.
struct LocalCall {
    int calls;                        // how many times its procedure ran
    uint32_t msg;                     // the latest message
    uintptr_t wParam;                 // and its word parameter
    intptr_t lParam;                  // its long parameter (not for WM_COPYDATA)
    uint32_t code;                    // WM_COPYDATA: dwData
    std::vector<unsigned char> data;  // and the bytes
};
LocalCall local;

intptr_t localProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg != MSG_SEQ && msg != PLAT_WM_COPYDATA) return platDefWindowProc(hwnd, msg, wParam, lParam);
    local.calls++;
    local.msg = msg;
    local.wParam = wParam;
    local.lParam = lParam;
    if (msg == PLAT_WM_COPYDATA) {
        const PlatCopyData *cd = reinterpret_cast<const PlatCopyData *>(lParam);
        const unsigned char *bytes = static_cast<const unsigned char *>(cd->data);
        local.code = cd->code;
        local.data.assign(bytes, bytes + cd->length);
        local.lParam = 0;
    }
    return 7;
}

TEST_F(PosixWin, AnAsyncSendToAWindowOfThisProcessRunsItsProcedureAtOnce) {
    PlatHwnd me = makeTellWindow();
    ASSERT_NE(me, 0u) << platWinError();
    registerClass("asynclocal", localProc);
    PlatHwnd target = platCreateWindow("asynclocal", nullptr, PLAT_WS_POPUP);
    ASSERT_NE(target, 0u) << platWinError();
    ASSERT_TRUE(platSetTimer(me, kSafetyTimer, 10000));  // a missing message shows as this timer, not a hang

    const unsigned char bytes[] = {'l', 'o', 'c', 'a', 'l'};
    struct Case {
        const char *name;    // the case
        PlatAsyncSend send;  // what is started
    };
    const Case cases[] = {
        {"a plain message", plainAsync(target, MSG_SEQ, 41, 1000, me, 0x10ca1001)},
        {"a delivery", deliveryAsync(target, me, 1833, bytes, sizeof bytes, 1000, me, 0x10ca1002)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        local = LocalCall{};
        told = Told{};
        ASSERT_TRUE(platSendAsync(&c.send)) << platWinError();
        ASSERT_EQ(local.calls, 1) << "the procedure runs within the call";
        if (c.send.copyData) {
            EXPECT_EQ(local.msg, PLAT_WM_COPYDATA);
            EXPECT_EQ(local.wParam, static_cast<uintptr_t>(c.send.from));
            EXPECT_EQ(local.code, c.send.code);
            EXPECT_EQ(local.data, std::vector<unsigned char>(bytes, bytes + sizeof bytes));
        } else {
            EXPECT_EQ(local.msg, c.send.msg);
            EXPECT_EQ(local.wParam, c.send.wParam);
            EXPECT_EQ(local.lParam, c.send.lParam);
        }
        PlatMsg m;
        if (c.send.copyData) {  // the WM_NULL was queued before the procedure ran
            ASSERT_EQ(platGetMessage(&m), 1);
            EXPECT_EQ(m.hwnd, target);
            EXPECT_EQ(m.message, PLAT_WM_NULL);
        }
        ASSERT_EQ(platGetMessage(&m), 1);
        EXPECT_EQ(m.hwnd, me);
        EXPECT_EQ(m.message, MSG_OUTCOME);
        EXPECT_EQ(m.wParam, static_cast<uintptr_t>(c.send.token));
        EXPECT_EQ(m.lParam, PLAT_SEND_DONE);
        EXPECT_TRUE(drain(me).empty()) << "one outcome, nothing else";
        EXPECT_EQ(local.calls, 1);
    }
    platKillTimer(me, kSafetyTimer);
    EXPECT_TRUE(platDestroyWindow(target));
    EXPECT_TRUE(platDestroyWindow(me));
}

TEST_F(PosixWin, AnAsyncSendThatCannotStartSaysWhyAndPostsNothing) {
    PlatHwnd me = makeTellWindow();
    ASSERT_NE(me, 0u) << platWinError();
    const std::string refused = runDir + "/open";  // a runtime directory open to others
    ASSERT_EQ(mkdir(refused.c_str(), 0700), 0);
    ASSERT_EQ(chmod(refused.c_str(), 0755), 0);
    std::vector<unsigned char> big(PLAT_COPYDATA_MAX + 1, 0x5a);
    const PlatHwnd nowhere = 0x12345678;  // a send to it would start and end GONE

    struct Refusal {
        const char *name;    // the case
        PlatAsyncSend send;  // what is asked
        bool refusedDir;     // with the refused runtime directory in force
        const char *why;     // in platWinError
    };
    const Refusal refusals[] = {
        {"no window", plainAsync(0, MSG_SEQ, 0, 0, me, 1), false, "no window to send to"},
        {"an outcome window not of this process", plainAsync(nowhere, MSG_SEQ, 0, 0, nowhere, 2), false,
         "not a window of this process"},
        {"a payload over the limit",
         deliveryAsync(nowhere, me, 3, big.data(), static_cast<uint32_t>(big.size()), 0, me, 3), false,
         "exceeds the limit"},
        {"no usable runtime directory", plainAsync(nowhere, MSG_SEQ, 0, 0, me, 4), true, "refused"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.name);
        if (r.refusedDir) setenv("RTZ_RUNTIME_DIR", refused.c_str(), 1);
        bool started = platSendAsync(&r.send);
        std::string why = platWinError();
        setenv("RTZ_RUNTIME_DIR", runDir.c_str(), 1);
        EXPECT_FALSE(started);
        EXPECT_NE(why.find(r.why), std::string::npos) << why;
    }
    EXPECT_TRUE(drain(me).empty()) << "a send that did not start has no outcome";
    EXPECT_TRUE(told.outcomes.empty());
    EXPECT_TRUE(platDestroyWindow(me));
}

TEST_F(PosixWin, AnOutcomeForADestroyedWindowIsNotPosted) {
    pid_t child = forkChild(asyncChild);
    Reaper reaper{child};
    PlatHwnd peer = waitForTitle("ASYNC");
    ASSERT_NE(peer, 0u);
    PlatHwnd me = makeTellWindow();
    PlatHwnd gone = platCreateWindow("tell", nullptr, PLAT_WS_POPUP);
    ASSERT_NE(me, 0u);
    ASSERT_NE(gone, 0u);
    kill(child, SIGSTOP);
    PlatAsyncSend s = plainAsync(peer, MSG_SEQ, 0, 0, gone, 0x90e0001);
    ASSERT_TRUE(platSendAsync(&s)) << platWinError();
    EXPECT_TRUE(platDestroyWindow(gone));
    kill(child, SIGCONT);
    int status = -1;
    // Answered in turn: the send above was ended before this one is.
    EXPECT_EQ(platSendMessageTimeout(peer, MSG_ORDER, 0, 0, 5000, &status), 1);
    EXPECT_EQ(status, PLAT_SEND_DONE);
    for (const PlatMsg &m : drain(me)) EXPECT_NE(m.message, MSG_OUTCOME) << "posted to " << std::hex << m.hwnd;
    EXPECT_TRUE(told.outcomes.empty());
    EXPECT_TRUE(platDestroyWindow(me));
    ASSERT_TRUE(platPostMessage(peer, PLAT_WM_CLOSE, 0, 0));
    EXPECT_EQ(reaper.wait(), 0);
}

// --- posts from other threads -------------------------------------------------

enum : uint32_t {
    MSG_THREAD = PLAT_WM_USER + 40,  // posted by a thread: wParam its number, lParam its sequence (from 0)
};

constexpr int kPosters = 3;     // threads that post
constexpr int kBursts = 10;     // bursts of each, the loop idle in between
constexpr int kPerBurst = 300;  // posts of a burst
constexpr int kPerThread = kBursts * kPerBurst;

struct ThreadTally {
    int next[kPosters];  // the sequence each thread's next post must carry
    int total;           // posts taken
    int outOfOrder;      // posts that came out of their thread's order (or from no such thread)
    bool timedOut;       // the deadline timer fired first
} tally;

intptr_t threadProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == MSG_THREAD) {
        if (wParam >= static_cast<uintptr_t>(kPosters) || lParam != tally.next[wParam])
            tally.outOfOrder++;
        else
            tally.next[wParam]++;
        if (++tally.total == kPosters * kPerThread) platPostQuitMessage(0);
        return 0;
    }
    if (msg == PLAT_WM_TIMER) {
        tally.timedOut = true;
        platPostQuitMessage(0);
        return 0;
    }
    return platDefWindowProc(hwnd, msg, wParam, lParam);  // destroying one does not end the loop
}

// CPU time of the calling thread, in ms.
long threadCpuMs() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

TEST_F(PosixWin, PostsFromOtherThreadsAllArriveInEachThreadsOrderAndTheIdleLoopDoesNotSpin) {
    registerClass("threads", threadProc);
    PlatHwnd me = platCreateWindow("threads", nullptr, PLAT_WS_POPUP);
    ASSERT_NE(me, 0u) << platWinError();
    tally = ThreadTally{};
    ASSERT_TRUE(platSetTimer(me, 1, 30000));  // the deadline: a lost post must fail the test, not hang it
    std::atomic<int> refused{0};
    std::vector<std::thread> posters;
    // Each thread sleeps before each burst, so the loop is idle in epoll_wait
    // when the burst begins; only the posts can wake it.
    for (int t = 0; t < kPosters; t++)
        posters.emplace_back([me, t, &refused] {
            for (int b = 0; b < kBursts; b++) {
                usleep(40000);
                for (int i = 0; i < kPerBurst; i++)
                    if (!platPostMessageFromThread(me, MSG_THREAD, static_cast<uintptr_t>(t), b * kPerBurst + i))
                        refused++;
            }
        });
    long cpu0 = threadCpuMs();
    uint32_t t0 = platTickCount();
    int got = serveUntilQuit(0);
    long cpu = threadCpuMs() - cpu0;
    uint32_t wall = platTickCount() - t0;
    for (std::thread &p : posters) p.join();
    platKillTimer(me, 1);
    EXPECT_EQ(got, 0);
    EXPECT_FALSE(tally.timedOut) << tally.total << " of " << kPosters * kPerThread << " posts arrived";
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(tally.total, kPosters * kPerThread);
    EXPECT_EQ(tally.outOfOrder, 0);
    for (int t = 0; t < kPosters; t++) EXPECT_EQ(tally.next[t], kPerThread) << "thread " << t;
    // The loop waited at least the ten pauses of 40 ms; a loop that spins
    // would have spent about that long on the processor.
    EXPECT_GE(wall, 400u);
    EXPECT_LT(cpu, static_cast<long>(wall) / 4) << cpu << " ms of CPU in " << wall << " ms";
    EXPECT_TRUE(platDestroyWindow(me));
}

TEST_F(PosixWin, APostFromAThreadWhileASendWaitsIsTakenByThatWait) {
    // The loop inside a send serves too: a post made meanwhile is queued, and
    // comes off the queue after the send, before anything posted later.
    pid_t child = forkChild(countChild);
    Reaper reaper{child};
    PlatHwnd peer = waitForTitle("COUNT");
    ASSERT_NE(peer, 0u);
    registerClass("threads2", threadProc);
    PlatHwnd me = platCreateWindow("threads2", nullptr, PLAT_WS_POPUP);
    ASSERT_NE(me, 0u);
    kill(child, SIGSTOP);
    std::thread poster([me] {
        usleep(50000);
        platPostMessageFromThread(me, MSG_THREAD, 0, 7);
    });
    int status = -1;
    // The peer is stopped: the send waits out its deadline in the loop.
    EXPECT_EQ(platSendMessageTimeout(peer, MSG_COUNT, 0, 0, 300, &status), 0);
    EXPECT_EQ(status, PLAT_SEND_TIMEOUT);
    poster.join();
    kill(child, SIGCONT);
    ASSERT_TRUE(platPostMessage(me, MSG_FILL, 0, 0));
    PlatMsg m;
    ASSERT_EQ(platGetMessage(&m), 1);
    EXPECT_EQ(m.message, MSG_THREAD) << "the thread's post was not queued during the send";
    EXPECT_EQ(m.lParam, 7);
    ASSERT_EQ(platGetMessage(&m), 1);
    EXPECT_EQ(m.message, MSG_FILL);
    EXPECT_TRUE(platDestroyWindow(me));
    ASSERT_TRUE(platPostMessage(peer, PLAT_WM_CLOSE, 0, 0));
    EXPECT_EQ(reaper.wait(), 0);
}

// A forked child, before it has a window of its own, has no loop to wake: the
// post is refused (and does not reach its parent's). With a window it works.
int threadPostChild() {
    std::atomic<bool> early{true};
    std::thread([&early] { early = platPostMessageFromThread(0x1234u, MSG_THREAD, 0, 0); }).join();
    if (early) return 10;
    PlatWindowClass cls{"threadchild", threadProc, 0, nullptr};
    if (!platRegisterClass(&cls)) return 11;
    PlatHwnd w = platCreateWindow("threadchild", nullptr, PLAT_WS_POPUP);
    if (w == 0) return 12;
    std::atomic<bool> ok{false};
    std::thread([&ok, w] { ok = platPostMessageFromThread(w, MSG_THREAD, 1, 5); }).join();
    if (!ok) return 13;
    PlatMsg m;
    if (platGetMessage(&m) != 1 || m.message != MSG_THREAD || m.hwnd != w || m.wParam != 1 || m.lParam != 5) return 14;
    return 0;
}

TEST_F(PosixWin, APostFromAThreadIsRefusedWithoutAWindowOrLoopAndDroppedForAWindowDestroyed) {
    // This process has a loop already; its forked child must not use it.
    registerClass("threads3", threadProc);
    PlatHwnd me = platCreateWindow("threads3", nullptr, PLAT_WS_POPUP);
    ASSERT_NE(me, 0u);
    pid_t child = forkChild(threadPostChild);
    EXPECT_EQ(waitChild(child), 0);
    EXPECT_FALSE(platPostMessageFromThread(0, MSG_THREAD, 0, 0)) << "no window";
    // A window destroyed before the loop takes the post: it is not dispatched.
    PlatHwnd gone = platCreateWindow("threads3", nullptr, PLAT_WS_POPUP);
    ASSERT_NE(gone, 0u);
    std::thread([gone] { EXPECT_TRUE(platPostMessageFromThread(gone, MSG_THREAD, 0, 1)); }).join();
    EXPECT_TRUE(platDestroyWindow(gone));
    std::thread([me] { EXPECT_TRUE(platPostMessageFromThread(me, MSG_THREAD, 0, 2)); }).join();
    PlatMsg m;
    ASSERT_EQ(platGetMessage(&m), 1);
    EXPECT_EQ(m.hwnd, me);
    EXPECT_EQ(m.lParam, 2);
    EXPECT_TRUE(platDestroyWindow(me));
}

// --- allocation failures in the loop ----------------------------------------------

// The platform allocator, failing every request from the Nth on (0: none);
// the poster thread allocates too, hence the atomic count.
std::atomic<long> allocCalls;
long allocFailFrom;
PlatAllocHooks allocReal;
bool allocFails() { return ++allocCalls >= allocFailFrom && allocFailFrom > 0; }
void *failingMalloc(size_t n) { return allocFails() ? nullptr : allocReal.malloc(n); }
void *failingCalloc(size_t c, size_t n) { return allocFails() ? nullptr : allocReal.calloc(c, n); }
void *failingRealloc(void *b, size_t n) { return allocFails() ? nullptr : allocReal.realloc(b, n); }

int allocChildTaken;  // child: MSG_THREAD and MSG_FILL messages dispatched
intptr_t allocProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == MSG_THREAD || msg == MSG_FILL) allocChildTaken++;
    return platDefWindowProc(hwnd, msg, wParam, lParam);
}

// A window, 150 posts to it from this thread and 150 from another (each
// queue grows twice) and the quit, then its messages until the quit, with
// requests from failFrom on refused. Every failure must say so, and every
// post accepted must be taken or counted as dropped. Exit 0 when so (with
// the request count, for the counting run, on standard output), else a
// code naming what went wrong.
int allocChild(long failFrom) {
    PlatWindowClass cls{"alloc", allocProc, 0, nullptr};
    if (!platRegisterClass(&cls)) return 10;
    allocReal = platAlloc;
    allocFailFrom = failFrom;
    platAlloc = PlatAllocHooks{failingMalloc, failingCalloc, failingRealloc, allocReal.free};
    int code = 0;
    PlatHwnd w = platCreateWindow("alloc", nullptr, PLAT_WS_POPUP);
    if (w == 0) {
        code = strstr(platWinError(), "out of memory") != nullptr ? 0 : 11;
    } else {
        int accepted = 0;
        for (int i = 0; i < 150; i++) {
            if (platPostMessage(w, MSG_FILL, 0, i))
                accepted++;
            else if (strstr(platWinError(), "out of memory") == nullptr)
                code = 12;
        }
        int fromThread = 0;
        std::thread([w, &fromThread] {
            for (int i = 0; i < 150; i++) fromThread += platPostMessageFromThread(w, MSG_THREAD, 0, i) ? 1 : 0;
        }).join();
        uint64_t dropped0 = platPosixDroppedPosts();
        platPostQuitMessage(0);  // comes after every post taken, the other thread's too
        PlatMsg m;
        while (code == 0 && platGetMessage(&m) == 1) platDispatchMessage(&m);
        uint64_t dropped = platPosixDroppedPosts() - dropped0;
        uint64_t posted = static_cast<uint64_t>(accepted) + static_cast<uint64_t>(fromThread);
        if (code == 0 && static_cast<uint64_t>(allocChildTaken) + dropped != posted) code = 14;
        if (failFrom == 0 && (accepted != 150 || fromThread != 150 || dropped != 0)) code = 15;
        if (!platDestroyWindow(w)) code = 16;
    }
    platAlloc = allocReal;
    if (failFrom == 0) printf("%ld\n", allocCalls.load());
    fflush(stdout);
    return code;
}

long allocFailFromArg;
int allocChildMain() { return allocChild(allocFailFromArg); }

TEST_F(PosixWin, EveryAllocationOfTheLoopMayFailAndSaysSoOrDropsOnlyWhatItCounts) {
    // The counting run: how many requests the scenario makes.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t counter = fork();
    if (counter == 0) {
        dup2(out[1], 1);
        _exit(allocChild(0));
    }
    close(out[1]);
    char text[32] = {};
    ssize_t n = read(out[0], text, sizeof text - 1);
    close(out[0]);
    ASSERT_EQ(waitChild(counter), 0);
    ASSERT_GT(n, 0);
    long requests = atol(text);
    // Window, two growths of the posted queue, two of the thread queue, and
    // their copies.
    ASSERT_GE(requests, 5) << "the loop's memory does not come from platAlloc: " << text;
    for (long from = 1; from <= requests + 1; from++) {
        allocFailFromArg = from;
        EXPECT_EQ(waitChild(forkChild(allocChildMain)), 0) << "requests from " << from << " on failing";
    }
}

// --- descriptors of the program's own (platWatchSocket) ---------------------

constexpr uint32_t MSG_SOCKET = PLAT_WM_USER + 31;

intptr_t socketProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return platDefWindowProc(hwnd, msg, wParam, lParam);
}

// The socket posts that the loop makes within ms (it serves meanwhile).
std::vector<PlatMsg> socketPostsWithin(PlatHwnd me, uint32_t ms) {
    std::vector<PlatMsg> posts;
    EXPECT_TRUE(platSetTimer(me, kSafetyTimer, ms));
    PlatMsg m;
    while (platGetMessage(&m) == 1 && !(m.message == PLAT_WM_TIMER && m.wParam == kSafetyTimer))
        if (m.message == MSG_SOCKET) posts.push_back(m);
    platKillTimer(me, kSafetyTimer);
    return posts;
}

// A window of a class of its own, and a connected pair of sockets.
PlatHwnd socketWindow(const char *cls, int sv[2]) {
    PlatWindowClass c{cls, socketProc, 0, nullptr};
    if (!platRegisterClass(&c) || socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
    return platCreateWindow(cls, nullptr, PLAT_WS_POPUP);
}

TEST_F(PosixWin, AWatchedSocketIsPostedOnceWhenReadyAndAgainOnlyWhenWatchedAgain) {
    int sv[2];
    PlatHwnd me = socketWindow("sockets", sv);
    ASSERT_NE(me, 0u) << platWinError();
    ASSERT_TRUE(platWatchSocket(me, sv[0], MSG_SOCKET, PLAT_SOCKET_READ)) << platWinError();
    EXPECT_TRUE(socketPostsWithin(me, 50).empty()) << "nothing to read yet";
    ASSERT_EQ(write(sv[1], "x", 1), 1);
    std::vector<PlatMsg> posts = socketPostsWithin(me, 50);
    ASSERT_EQ(posts.size(), 1u) << "one post however long it stays readable";
    EXPECT_EQ(posts[0].hwnd, me);
    EXPECT_EQ(posts[0].wParam, static_cast<uintptr_t>(sv[0]));
    EXPECT_EQ(posts[0].lParam, static_cast<intptr_t>(PLAT_SOCKET_READ));
    // Watched again (still unread): one more, now with room to write too.
    ASSERT_TRUE(platWatchSocket(me, sv[0], MSG_SOCKET, PLAT_SOCKET_READ | PLAT_SOCKET_WRITE));
    posts = socketPostsWithin(me, 50);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].lParam, static_cast<intptr_t>(PLAT_SOCKET_READ | PLAT_SOCKET_WRITE));
    // The end of the stream counts as input.
    char c;
    ASSERT_EQ(read(sv[0], &c, 1), 1);
    ASSERT_TRUE(platWatchSocket(me, sv[0], MSG_SOCKET, PLAT_SOCKET_READ));
    close(sv[1]);
    posts = socketPostsWithin(me, 50);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].lParam & PLAT_SOCKET_READ, static_cast<intptr_t>(PLAT_SOCKET_READ));
    close(sv[0]);
    EXPECT_TRUE(platDestroyWindow(me));
}

TEST_F(PosixWin, ASocketWatchMovesEndsAndSurvivesADescriptorClosedAndItsNumberReused) {
    registerClass("sockets2", socketProc);
    PlatHwnd me = platCreateWindow("sockets2", nullptr, PLAT_WS_POPUP);
    ASSERT_NE(me, 0u);
    int a[2], b[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
    ASSERT_TRUE(platWatchSocket(me, a[0], MSG_SOCKET, PLAT_SOCKET_READ));
    // Moved to b: a's input is no longer told, b's is.
    ASSERT_TRUE(platWatchSocket(me, b[0], MSG_SOCKET, PLAT_SOCKET_READ));
    ASSERT_EQ(write(a[1], "x", 1), 1);
    EXPECT_TRUE(socketPostsWithin(me, 50).empty());
    ASSERT_EQ(write(b[1], "y", 1), 1);
    std::vector<PlatMsg> posts = socketPostsWithin(me, 50);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].wParam, static_cast<uintptr_t>(b[0]));
    // Ended: nothing.
    ASSERT_TRUE(platWatchSocket(me, -1, 0, 0));
    ASSERT_TRUE(platWatchSocket(me, b[0], MSG_SOCKET, 0));
    EXPECT_TRUE(socketPostsWithin(me, 50).empty());
    // b[0] closed while watched, its number given to a new socket: watched
    // again under the same number, the new one is told.
    int number = b[0];
    ASSERT_TRUE(platWatchSocket(me, b[0], MSG_SOCKET, PLAT_SOCKET_READ));
    std::vector<PlatMsg> stale = socketPostsWithin(me, 20);  // b[0] still holds "y"
    EXPECT_EQ(stale.size(), 1u);
    close(b[0]);
    close(b[1]);
    int c[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, c), 0);
    int reused = c[0] == number ? c[0] : c[1] == number ? c[1] : -1;
    ASSERT_NE(reused, -1) << "the closed number was not given again";
    int other = reused == c[0] ? c[1] : c[0];
    ASSERT_TRUE(platWatchSocket(me, reused, MSG_SOCKET, PLAT_SOCKET_READ)) << platWinError();
    ASSERT_EQ(write(other, "z", 1), 1);
    posts = socketPostsWithin(me, 50);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].wParam, static_cast<uintptr_t>(reused));
    // A destroyed window's watch ends with it.
    PlatHwnd gone = platCreateWindow("sockets2", nullptr, PLAT_WS_POPUP);
    ASSERT_NE(gone, 0u);
    ASSERT_TRUE(platWatchSocket(gone, a[0], MSG_SOCKET, PLAT_SOCKET_READ));
    EXPECT_TRUE(platDestroyWindow(gone));
    EXPECT_TRUE(socketPostsWithin(me, 50).empty()) << "a[0] is readable, but its window is gone";
    for (int fd : {a[0], a[1], c[0], c[1]}) close(fd);
    EXPECT_TRUE(platDestroyWindow(me));
}

TEST_F(PosixWin, ASocketWatchIsRefusedWithItsReason) {
    int sv[2];
    PlatHwnd me = socketWindow("sockets3", sv);
    ASSERT_NE(me, 0u) << platWinError();
    EXPECT_FALSE(platWatchSocket(me + 1000, sv[0], MSG_SOCKET, PLAT_SOCKET_READ));
    EXPECT_NE(std::string(platWinError()).find("is not a window of this process"), std::string::npos) << platWinError();
    // A regular file has no readiness: the kernel refuses it.
    std::string file = runDir + "/plain";
    int fd = open(file.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(platWatchSocket(me, fd, MSG_SOCKET, PLAT_SOCKET_READ));
    EXPECT_NE(std::string(platWinError()).find("cannot watch descriptor"), std::string::npos) << platWinError();
    // Every slot in use (a window and a socket each); one descriptor for
    // two windows.
    std::vector<PlatHwnd> windows;
    std::vector<int> fds;
    for (int i = 0; i < PLAT_SOCKET_WATCHES; i++) {
        PlatHwnd w = platCreateWindow("sockets3", nullptr, PLAT_WS_POPUP);
        ASSERT_NE(w, 0u);
        windows.push_back(w);
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        fds.insert(fds.end(), {pair[0], pair[1]});
        ASSERT_TRUE(platWatchSocket(w, pair[0], MSG_SOCKET, PLAT_SOCKET_READ)) << i << ": " << platWinError();
    }
    EXPECT_FALSE(platWatchSocket(me, sv[0], MSG_SOCKET, PLAT_SOCKET_READ));
    EXPECT_NE(std::string(platWinError()).find("no room to watch another descriptor"), std::string::npos)
        << platWinError();
    EXPECT_TRUE(platDestroyWindow(windows.back()));
    windows.pop_back();
    EXPECT_FALSE(platWatchSocket(me, fds[0], MSG_SOCKET, PLAT_SOCKET_READ));
    EXPECT_NE(std::string(platWinError()).find("is watched for window"), std::string::npos) << platWinError();
    for (PlatHwnd w : windows) EXPECT_TRUE(platDestroyWindow(w));
    EXPECT_TRUE(platWatchSocket(me, sv[0], MSG_SOCKET, PLAT_SOCKET_READ)) << "the slots came back";
    for (int f : fds) close(f);
    close(fd);
    close(sv[0]);
    close(sv[1]);
    EXPECT_TRUE(platDestroyWindow(me));
}

}  // namespace
