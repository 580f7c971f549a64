// The Win32 layer's sends that do not wait (platSendAsync), with real windows:
// outcomes, order per window, a window that stops serving (timeout, then the
// awake notice), gone windows, refusals and the queue's bound. Receivers live
// on threads of their own, each with its own message loop; the outcomes come
// to a window of the main thread, whose loop the test runs.
#include "platform/platform.h"
#include "platform/platwin.h"
#include "tests/support/procs.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kOutcomeMsg = PLAT_WM_USER + 10;  // the outcomes, to the notify window
constexpr uint32_t kAwakeMsg = PLAT_WM_USER + 11;    // the awake notice, to the notify window
constexpr uint32_t kPauseMsg = PLAT_WM_USER + 12;    // posted to a receiver: its thread stops pumping
constexpr uint32_t kPlainMsg = PLAT_WM_USER + 20;    // the plain message that the tests send
constexpr DWORD kHang = 20000;                       // hang catcher for anything awaited

// What a receiver's procedure was handed.
struct Received {
    PlatHwnd hwnd;     // the window
    uint32_t msg;      // PLAT_WM_COPYDATA or kPlainMsg
    uintptr_t wParam;  // word parameter (a delivery's from)
    uint32_t value;    // a delivery's code, a plain message's long parameter
    std::string data;  // a delivery's bytes
    bool sentWaits;    // another sent message waited for the thread meanwhile
};

std::mutex lock;                // guards the three below (receivers write them)
std::vector<Received> got;      // what the receivers' procedures were handed, in order
int nulls;                      // WM_NULLs the receivers took
HANDLE gate;                    // manual reset; a receiver thread holds a message until it is set
DWORD mainThread;               // the test's own thread
std::vector<uint32_t> outcome;  // tokens of the outcomes, in arrival order (main thread only)
std::vector<int> status;        // and their statuses
std::vector<DWORD> outcomeAt;   // and their arrival ticks
std::vector<uintptr_t> awakeW;  // awake notices: word parameter
std::vector<intptr_t> awakeL;   // and long parameter

bool sentMessageWaits() { return (HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE) != 0; }

// The receivers' procedure: records what comes; on a receiver thread (not the
// main one) it holds each request until the gate opens, then looks whether
// another send is waiting for its thread.
intptr_t receiverProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == PLAT_WM_NULL) {
        std::lock_guard<std::mutex> g(lock);
        nulls++;
        return 0;
    }
    if (msg != PLAT_WM_COPYDATA && msg != kPlainMsg) return platDefWindowProc(hwnd, msg, wParam, lParam);
    bool waits = false;
    if (GetCurrentThreadId() != mainThread) {
        WaitForSingleObject(gate, kHang);
        waits = sentMessageWaits();
    }
    Received r{hwnd, msg, wParam, static_cast<uint32_t>(lParam), "", waits};
    if (msg == PLAT_WM_COPYDATA) {
        const PlatCopyData *cd = reinterpret_cast<const PlatCopyData *>(lParam);
        r.value = cd->code;
        if (cd->data != nullptr) r.data.assign(static_cast<const char *>(cd->data), cd->length);
    }
    std::lock_guard<std::mutex> g(lock);
    got.push_back(r);
    return 1;
}

intptr_t notifyProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == kOutcomeMsg) {
        outcome.push_back(static_cast<uint32_t>(wParam));
        status.push_back(static_cast<int>(lParam));
        outcomeAt.push_back(GetTickCount());
        return 0;
    }
    if (msg == kAwakeMsg) {
        awakeW.push_back(wParam);
        awakeL.push_back(lParam);
        return 0;
    }
    return platDefWindowProc(hwnd, msg, wParam, lParam);
}

// A receiver window on a thread of its own. A posted kPauseMsg stops the
// thread (it takes no message, sent or posted) until resume is set.
struct Receiver {
    HANDLE thread;   // its thread
    DWORD threadId;  // and that thread's id
    PlatHwnd hwnd;   // its window, 0 when it could not be made
    HANDLE ready;    // set once hwnd is known
    HANDLE paused;   // set when the thread stops at a kPauseMsg
    HANDLE resume;   // auto reset: the stopped thread goes on
};

DWORD WINAPI receiverThread(void *param) {
    Receiver *r = static_cast<Receiver *>(param);
    r->hwnd = platCreateWindow("asyncReceiver", nullptr, PLAT_WS_POPUP);
    SetEvent(r->ready);
    MSG m;
    while (r->hwnd != 0 && GetMessageA(&m, nullptr, 0, 0) > 0) {
        if (m.message == kPauseMsg) {
            SetEvent(r->paused);
            WaitForSingleObject(r->resume, INFINITE);
            continue;
        }
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    if (r->hwnd != 0) platDestroyWindow(r->hwnd);
    return 0;
}

// Takes the main thread's messages until done() or ms pass; returns done().
bool pumpUntil(const std::function<bool()> &done, DWORD ms) {
    DWORD start = GetTickCount();
    for (;;) {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
        if (done()) return true;
        if (GetTickCount() - start >= ms) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

size_t receivedCount() {
    std::lock_guard<std::mutex> g(lock);
    return got.size();
}

class Win32Async : public ::testing::Test {
  protected:
    void SetUp() override {
        RTZ_NEED_WINDOWS();
        static bool registered;
        if (!registered) {
            PlatWindowClass receiver{"asyncReceiver", receiverProc, 0, nullptr};
            PlatWindowClass notifier{"asyncNotify", notifyProc, 0, nullptr};
            ASSERT_TRUE(platRegisterClass(&receiver)) << platWinError();
            ASSERT_TRUE(platRegisterClass(&notifier)) << platWinError();
            registered = true;
        }
        mainThread = GetCurrentThreadId();
        {
            std::lock_guard<std::mutex> g(lock);
            got.clear();
            nulls = 0;
        }
        outcome.clear();
        status.clear();
        outcomeAt.clear();
        awakeW.clear();
        awakeL.clear();
        gate = CreateEventA(nullptr, TRUE, TRUE, nullptr);
        ASSERT_NE(gate, nullptr);
        notify = platCreateWindow("asyncNotify", nullptr, PLAT_WS_POPUP);
        ASSERT_NE(notify, 0u) << platWinError();
    }

    void TearDown() override {
        if (gate != nullptr) SetEvent(gate);
        for (Receiver &r : receivers) {
            SetEvent(r.resume);
            PostThreadMessageA(r.threadId, WM_QUIT, 0, 0);
            WaitForSingleObject(r.thread, kHang);
            CloseHandle(r.thread);
            CloseHandle(r.ready);
            CloseHandle(r.paused);
            CloseHandle(r.resume);
        }
        // Outcomes still due (a failed test) must find no stale window.
        pumpUntil([] { return false; }, receivers.empty() ? 0 : 200);
        platSetAwakeNotice(0, 0, 0);
        if (notify != 0) platDestroyWindow(notify);
        if (gate != nullptr) CloseHandle(gate);
        gate = nullptr;
    }

    // A new receiver on a thread of its own; 0 (and the test failed) when
    // none came.
    PlatHwnd startReceiver() {
        receivers.push_back(Receiver{});
        Receiver &r = receivers.back();
        r.ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        r.paused = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        r.resume = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        r.thread = CreateThread(nullptr, 0, receiverThread, &r, 0, &r.threadId);
        if (r.thread == nullptr || WaitForSingleObject(r.ready, kHang) != WAIT_OBJECT_0 || r.hwnd == 0) {
            ADD_FAILURE() << "no receiver window: " << platWinError();
            return 0;
        }
        return r.hwnd;
    }

    // Stops the receiver's thread from taking any message; true once it has.
    bool pause(size_t i) {
        return platPostMessage(receivers[i].hwnd, kPauseMsg, 0, 0) &&
               WaitForSingleObject(receivers[i].paused, kHang) == WAIT_OBJECT_0;
    }
    void resume(size_t i) { SetEvent(receivers[i].resume); }

    PlatAsyncSend delivery(PlatHwnd to, uint32_t code, const std::string &bytes, uint32_t timeoutMs, uint32_t token) {
        PlatAsyncSend s{};
        s.to = to;
        s.copyData = true;
        s.from = notify;
        s.code = code;
        s.data = bytes.data();
        s.length = static_cast<uint32_t>(bytes.size());
        s.timeoutMs = timeoutMs;
        s.notify = notify;
        s.notifyMsg = kOutcomeMsg;
        s.token = token;
        return s;
    }
    PlatAsyncSend plain(PlatHwnd to, uintptr_t wParam, intptr_t lParam, uint32_t timeoutMs, uint32_t token) {
        PlatAsyncSend s{};
        s.to = to;
        s.msg = kPlainMsg;
        s.wParam = wParam;
        s.lParam = lParam;
        s.timeoutMs = timeoutMs;
        s.notify = notify;
        s.notifyMsg = kOutcomeMsg;
        s.token = token;
        return s;
    }

    PlatHwnd notify = 0;             // the main thread's window that takes the outcomes
    std::deque<Receiver> receivers;  // started by the test (a deque: their threads hold pointers to them)
};

// One send, to a receiver of another thread (held at the gate, so that the
// send is still in flight when the call returns) or to a window of the
// calling thread (served only when the test pumps); either way the outcome
// comes later with the token and DONE, and the receiver got what was sent.
struct OneCase {
    const char *name;    // the row
    bool ownThread;      // the receiver is a window of the calling thread
    bool copyData;       // a delivery, else a plain message
    uint32_t timeoutMs;  // the deadline (0: none)
};
const OneCase oneCases[] = {
    {"delivery with a deadline", false, true, 10000},
    {"delivery without limit", false, true, 0},
    {"plain message with a deadline", false, false, 10000},
    {"plain message without limit", false, false, 0},
    {"delivery to the caller's own window", true, true, 10000},
    {"plain message to the caller's own window", true, false, 0},
};

TEST_F(Win32Async, OneSendReturnsAtOnceAndReportsDone) {
    const std::string bytes("to\0rtz\xff", 7);  // a zero and a high byte inside
    uint32_t token = 0x5EED0000;
    for (const OneCase &c : oneCases) {
        SCOPED_TRACE(c.name);
        PlatHwnd to = c.ownThread ? platCreateWindow("asyncReceiver", nullptr, PLAT_WS_POPUP) : startReceiver();
        ASSERT_NE(to, 0u);
        {
            std::lock_guard<std::mutex> g(lock);
            got.clear();
            nulls = 0;
        }
        outcome.clear();
        status.clear();
        ResetEvent(gate);
        token++;
        PlatAsyncSend s = c.copyData ? delivery(to, 0x1827, bytes, c.timeoutMs, token)
                                     : plain(to, 0xABCD, 0x12345678, c.timeoutMs, token);
        ASSERT_TRUE(platSendAsync(&s)) << platWinError();
        // Returned with the send still unanswered: no outcome can be here.
        pumpUntil([] { return false; }, c.ownThread ? 0 : 100);
        EXPECT_TRUE(c.ownThread || outcome.empty());
        SetEvent(gate);
        ASSERT_TRUE(pumpUntil([] { return !outcome.empty(); }, kHang));
        pumpUntil([] { return false; }, 100);  // nothing more may come
        EXPECT_EQ(outcome, std::vector<uint32_t>{token});
        EXPECT_EQ(status, std::vector<int>{PLAT_SEND_DONE});
        std::lock_guard<std::mutex> g(lock);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].hwnd, to);
        EXPECT_EQ(got[0].msg, c.copyData ? PLAT_WM_COPYDATA : kPlainMsg);
        EXPECT_EQ(got[0].wParam, c.copyData ? static_cast<uintptr_t>(notify) : 0xABCDu);
        EXPECT_EQ(got[0].value, c.copyData ? 0x1827u : 0x12345678u);
        EXPECT_EQ(got[0].data, c.copyData ? bytes : std::string());
        EXPECT_EQ(nulls, c.copyData ? 1 : 0);  // a delivery posts its WM_NULL first
        if (c.ownThread) platDestroyWindow(to);
    }
}

// Sends to one window, started while it holds the first: handed over one at
// a time (no second send waits for its thread while it serves one) and in the
// order they were started, and their outcomes come in that order.
TEST_F(Win32Async, SendsToOneWindowKeepTheirOrder) {
    PlatHwnd to = startReceiver();
    ASSERT_NE(to, 0u);
    const std::string bytes[] = {"one", "two", "three", "four", "five", "six", "seven", "eight"};
    ResetEvent(gate);
    for (uint32_t i = 0; i < 8; i++) {
        PlatAsyncSend s =
            i % 3 == 2 ? plain(to, i, 100 + i, 10000, 100 + i) : delivery(to, 100 + i, bytes[i], 10000, 100 + i);
        ASSERT_TRUE(platSendAsync(&s)) << platWinError();
    }
    Sleep(200);  // a pool that sent two at once would have sent them by now
    SetEvent(gate);
    ASSERT_TRUE(pumpUntil([] { return outcome.size() == 8; }, kHang)) << outcome.size() << " outcomes";
    std::vector<uint32_t> want;
    for (uint32_t i = 0; i < 8; i++) want.push_back(100 + i);
    EXPECT_EQ(outcome, want);
    EXPECT_EQ(status, std::vector<int>(8, PLAT_SEND_DONE));
    std::lock_guard<std::mutex> g(lock);
    ASSERT_EQ(got.size(), 8u);
    for (uint32_t i = 0; i < 8; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].value, 100 + i);
        EXPECT_EQ(got[i].data, i % 3 == 2 ? std::string() : bytes[i]);
        EXPECT_FALSE(got[i].sentWaits);
    }
}

// A receiver that stops taking messages: the call returns at once (well
// within the deadline), the outcome TIMEOUT comes to the caller's loop after
// about the deadline, and the awake notice (the window, the token set for
// it) comes only once the receiver serves again.
TEST_F(Win32Async, TimeoutThenAwakeNotice) {
    PlatHwnd to = startReceiver();
    ASSERT_NE(to, 0u);
    uint32_t secret = platRandom32();
    platSetAwakeNotice(notify, kAwakeMsg, secret);
    ASSERT_TRUE(pause(0));
    const uint32_t deadline = 1500;
    std::string bytes = "late";
    PlatAsyncSend s = delivery(to, 7, bytes, deadline, 42);
    DWORD start = GetTickCount();
    ASSERT_TRUE(platSendAsync(&s)) << platWinError();
    EXPECT_LT(GetTickCount() - start, deadline);  // a call that waited would take the whole deadline
    ASSERT_TRUE(pumpUntil([] { return !outcome.empty(); }, kHang));
    EXPECT_GE(outcomeAt[0] - start, deadline - 100);  // the tick's steps
    EXPECT_EQ(outcome, std::vector<uint32_t>{42});
    EXPECT_EQ(status, std::vector<int>{PLAT_SEND_TIMEOUT});
    pumpUntil([] { return false; }, 300);
    EXPECT_TRUE(awakeW.empty());  // the receiver still does not serve
    resume(0);
    ASSERT_TRUE(pumpUntil([] { return !awakeW.empty(); }, kHang));
    pumpUntil([] { return false; }, 100);
    EXPECT_EQ(awakeW, std::vector<uintptr_t>{to});
    EXPECT_EQ(awakeL, std::vector<intptr_t>{static_cast<intptr_t>(secret)});
    EXPECT_EQ(outcome.size(), 1u);  // exactly once
}

// A window that does not serve holds up only its own sends: one to another
// window, started after it, ends first.
TEST_F(Win32Async, OneStuckWindowHoldsUpNoOther) {
    PlatHwnd stuck = startReceiver(), other = startReceiver();
    ASSERT_NE(stuck, 0u);
    ASSERT_NE(other, 0u);
    ASSERT_TRUE(pause(0));
    std::string bytes = "x";
    PlatAsyncSend a = delivery(stuck, 1, bytes, 3000, 1), b = delivery(other, 2, bytes, 3000, 2);
    ASSERT_TRUE(platSendAsync(&a)) << platWinError();
    ASSERT_TRUE(platSendAsync(&b)) << platWinError();
    ASSERT_TRUE(pumpUntil([] { return outcome.size() == 2; }, kHang));
    EXPECT_EQ(outcome, (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(status, (std::vector<int>{PLAT_SEND_DONE, PLAT_SEND_TIMEOUT}));
    resume(0);
}

// A window that no longer exists: the send starts, and its outcome is GONE.
struct GoneCase {
    bool copyData;       // a delivery, else a plain message
    uint32_t timeoutMs;  // the deadline (0: none)
};
const GoneCase goneCases[] = {{true, 1000}, {true, 0}, {false, 1000}, {false, 0}};

TEST_F(Win32Async, GoneWindow) {
    std::string bytes = "nobody";
    uint32_t token = 900;
    for (const GoneCase &c : goneCases) {
        SCOPED_TRACE(testing::Message() << (c.copyData ? "delivery" : "plain") << " timeout " << c.timeoutMs);
        PlatHwnd to = platCreateWindow("asyncReceiver", nullptr, PLAT_WS_POPUP);
        ASSERT_NE(to, 0u);
        ASSERT_TRUE(platDestroyWindow(to));
        outcome.clear();
        status.clear();
        token++;
        PlatAsyncSend s = c.copyData ? delivery(to, 3, bytes, c.timeoutMs, token) : plain(to, 1, 2, c.timeoutMs, token);
        ASSERT_TRUE(platSendAsync(&s)) << platWinError();
        ASSERT_TRUE(pumpUntil([] { return !outcome.empty(); }, kHang));
        EXPECT_EQ(outcome, std::vector<uint32_t>{token});
        EXPECT_EQ(status, std::vector<int>{PLAT_SEND_GONE});
    }
    EXPECT_EQ(receivedCount(), 0u);
}

// The plain copy-data send (platSendCopyData) tells delivery by its status:
// DONE to a window of another thread or of the caller's own, whatever the
// receiver answers; GONE, with a reason, to a window destroyed or to none.
TEST_F(Win32Async, CopyDataSendTellsDeliveryByItsStatus) {
    PlatHwnd other = startReceiver();
    ASSERT_NE(other, 0u);
    PlatHwnd own = platCreateWindow("asyncReceiver", nullptr, PLAT_WS_POPUP);
    ASSERT_NE(own, 0u);
    PlatHwnd gone = platCreateWindow("asyncReceiver", nullptr, PLAT_WS_POPUP);
    ASSERT_NE(gone, 0u);
    ASSERT_TRUE(platDestroyWindow(gone));
    struct Case {
        const char *what;
        PlatHwnd to;
        int status;
        intptr_t result;
    } cases[] = {
        {"another thread's window", other, PLAT_SEND_DONE, 1},
        {"the caller's own window", own, PLAT_SEND_DONE, 1},
        {"a destroyed window", gone, PLAT_SEND_GONE, 0},
        {"no window", 0, PLAT_SEND_GONE, 0},
    };
    for (const Case &c : cases) {
        int st = -1;
        EXPECT_EQ(platSendCopyData(c.to, notify, 3, "abc", 3, &st), c.result) << c.what;
        EXPECT_EQ(st, c.status) << c.what;
        EXPECT_EQ(platWinError()[0] == '\0', c.status == PLAT_SEND_DONE) << c.what << ": " << platWinError();
    }
    EXPECT_EQ(receivedCount(), 2u);
    platDestroyWindow(own);
}

// Sends that cannot be started: false, a reason, and no outcome ever.
TEST_F(Win32Async, RefusedSends) {
    PlatHwnd to = startReceiver();
    ASSERT_NE(to, 0u);
    std::string bytes = "abc";
    PlatAsyncSend noWindow = delivery(0, 1, bytes, 1000, 1);
    PlatAsyncSend noNotify = delivery(to, 1, bytes, 1000, 2);
    noNotify.notify = 0;
    PlatAsyncSend noData = delivery(to, 1, bytes, 1000, 3);
    noData.data = nullptr;
    const PlatAsyncSend *rows[] = {&noWindow, &noNotify, &noData};
    for (const PlatAsyncSend *s : rows) {
        SCOPED_TRACE(s->token);
        EXPECT_FALSE(platSendAsync(s));
        EXPECT_STRNE(platWinError(), "");
    }
    pumpUntil([] { return false; }, 300);
    EXPECT_TRUE(outcome.empty());
    EXPECT_EQ(receivedCount(), 0u);
}

// The queue is bounded: with a receiver that does not serve, sends are
// refused at some point; every one that started ends exactly once when the
// receiver serves again, and a new send is taken then.
TEST_F(Win32Async, BoundedQueue) {
    PlatHwnd to = startReceiver();
    ASSERT_NE(to, 0u);
    ASSERT_TRUE(pause(0));
    std::string bytes = "fill";
    uint32_t started = 0;
    const uint32_t limit = 20000;
    for (; started < limit; started++) {
        PlatAsyncSend s = delivery(to, started, bytes, 0, started);
        if (!platSendAsync(&s)) break;
    }
    ASSERT_LT(started, limit) << "never refused";
    EXPECT_GT(started, 16u);
    EXPECT_STRNE(platWinError(), "");
    resume(0);
    ASSERT_TRUE(pumpUntil([&] { return outcome.size() >= started; }, 60000)) << outcome.size() << " outcomes";
    pumpUntil([] { return false; }, 200);
    ASSERT_EQ(outcome.size(), started);
    for (uint32_t i = 0; i < started; i++) ASSERT_EQ(outcome[i], i);
    EXPECT_EQ(status, std::vector<int>(started, PLAT_SEND_DONE));
    EXPECT_EQ(receivedCount(), started);
    PlatAsyncSend again = delivery(to, 1, bytes, 5000, started);
    ASSERT_TRUE(platSendAsync(&again)) << platWinError();
    ASSERT_TRUE(pumpUntil([&] { return outcome.size() == started + 1u; }, kHang));
    EXPECT_EQ(status.back(), PLAT_SEND_DONE);
}

// platRandom32 draws from the system's source: varied words, every bit seen
// both ways.
TEST(Win32Random, VariedWords) {
    std::set<uint32_t> seen;
    uint32_t any = 0, all = ~0u;
    for (int i = 0; i < 64; i++) {
        uint32_t r = platRandom32();
        seen.insert(r);
        any |= r;
        all &= r;
    }
    EXPECT_GE(seen.size(), 63u);
    EXPECT_EQ(any, ~0u);
    EXPECT_EQ(all, 0u);
}

}  // namespace
