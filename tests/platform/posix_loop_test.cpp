// The event loop of the POSIX window system between real processes: sends
// with a deadline and the awake notice, windows that are gone, the joined
// post and send of a delivery, full queues that say so, the input hold, and
// timers.
#include "platform/posix/pwin.h"
#include "posix.h"

#include <csignal>
#include <cstring>
#include <string>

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

}  // namespace
