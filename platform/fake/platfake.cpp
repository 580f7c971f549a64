// The fake window system: in-process windows, recorded sends and posts, and
// scripted client windows.
#include "platform/fake/platfake.h"

#include <cstdlib>
#include <cstring>

namespace {

// Simulates windows and messages in static tables, behind the function table platWin. A window
// with a procedure is called directly for sends and through the ring queue for posts; for any
// other handle the message is recorded in calls and then given to the client script, if there is
// one. A timed send takes the same path when its scripted status is DONE and is otherwise only
// recorded. platFakeInstall comes first, since it resets this state and puts the fake functions
// into platWin; platFakeRemove restores the real ones.
constexpr int kMaxWindows = 64;  // windows at once
constexpr int kMaxClasses = 8;   // registered classes
constexpr int kMaxQueue = 1024;  // posted messages waiting

// One slot of the window table, in use while hwnd is not 0. proc decides the route of a message:
// set, the procedure gets it; null, it is recorded and offered to client. A slot may also stand
// for a handle that createWindow never gave out, because the scripting functions make one on first
// use.
struct FakeWindow {
    PlatHwnd hwnd;          // handle, 0 while the slot is free
    PlatWndProc proc;       // procedure of a window of ours, null for others
    char title[64];         // title
    PlatFakeClient client;  // script of a client window
    void *context;          // the script's context
    int show;               // latest show command, -1 for none
    int sendStatus;         // how timed sends to it end (PlatSendStatus)
    bool gone;              // platWindowExists says it does not exist
    uint32_t process;       // platWindowProcess
};

struct FakeClass {
    char name[64];     // class name
    PlatWndProc proc;  // its procedure
};

FakeWindow windows[kMaxWindows];
FakeClass classes[kMaxClasses];
int classCount;
PlatHwnd nextHandle;
PlatFakeCall *calls;  // recorded calls
size_t callCount, callCap;
PlatMsg queue[kMaxQueue];
size_t queueHead, queueLen;
bool quitPosted;
int failRegister, failCreate;
int failGetMessage;      // platFakeFailGetMessage
void (*idleFn)(void *);  // platFakeSetIdle
void *idleContext;
PlatHwnd awakeNotify;  // platSetAwakeNotice
uint32_t awakeMsg;
uint32_t awakeToken;
// An asynchronous send whose outcome a test holds back (platFakeHoldAsync).
struct HeldAsync {
    PlatAsyncSend send;   // as it was started (data pointing at the copy)
    unsigned char *data;  // the copy of its bytes, or null
};
constexpr int kMaxHeld = 1024;
HeldAsync heldAsync[kMaxHeld];  // oldest first
size_t heldCount;
PlatHwnd holdAsyncFor[kMaxWindows];  // windows whose asynchronous sends are held
bool held;                           // platHoldInput
int holdCount;                       // times it was held

// Handle 0 must never match, because free slots carry it.
FakeWindow *find(PlatHwnd hwnd) {
    for (FakeWindow &w : windows)
        if (hwnd != 0 && w.hwnd == hwnd) return &w;
    return nullptr;
}

// Finds the window of hwnd or claims a free slot for it, so a test can script a handle before
// anything else has used it. A reused slot is reset first, which drops the title, script and
// status of its former window.
FakeWindow *slot(PlatHwnd hwnd) {
    if (FakeWindow *w = find(hwnd)) return w;
    for (FakeWindow &w : windows)
        if (w.hwnd == 0) {
            w = FakeWindow{};
            w.hwnd = hwnd;
            w.show = -1;
            return &w;
        }
    std::abort();  // a test made more windows than the fake holds
}

// Appends a copy of call with its own copy of data. The returned pointer is good only until the
// next record.
const PlatFakeCall *record(const PlatFakeCall &call, const void *data) {
    if (callCount == callCap) {
        callCap = callCap == 0 ? 64 : callCap * 2;
        calls = static_cast<PlatFakeCall *>(std::realloc(calls, callCap * sizeof(PlatFakeCall)));
        if (calls == nullptr) std::abort();
    }
    PlatFakeCall &r = calls[callCount++];
    r = call;
    r.data = nullptr;
    if (data != nullptr) {
        // An empty block still gets one byte, because malloc(0) may return null and would then be
        // taken for a failure.
        r.data = static_cast<unsigned char *>(std::malloc(call.length == 0 ? 1 : call.length));
        if (r.data == nullptr) std::abort();
        std::memcpy(r.data, data, call.length);
    }
    return &r;
}

// Hands a message to a client's script; the record is copied first because
// the script may add records (and so move them).
intptr_t deliver(FakeWindow *w, const PlatFakeCall *rec) {
    if (w == nullptr || w->client == nullptr) return 0;
    // The data block is allocated apart from the records, so the pointer in the copy stays good
    // when the array moves.
    PlatFakeCall copy = *rec;
    return w->client(&copy, w->context);
}

PlatHwnd findWindow(const char *title) {
    for (FakeWindow &w : windows)
        if (w.hwnd != 0 && title != nullptr && std::strcmp(w.title, title) == 0) return w.hwnd;
    return 0;
}

// Fails while scripted failures remain, when the table is full, or when the name is already
// registered.
bool registerClass(const PlatWindowClass *cls) {
    if (failRegister > 0) {
        failRegister--;
        return false;
    }
    if (classCount == kMaxClasses) return false;
    for (int i = 0; i < classCount && i < kMaxClasses; i++)
        if (std::strcmp(classes[i].name, cls->name) == 0) return false;
    // Copies at most 63 characters; the last byte of the name is never written and stays zero,
    // which keeps it terminated.
    std::strncpy(classes[classCount].name, cls->name, sizeof classes[0].name - 1);
    classes[classCount].proc = cls->proc;
    classCount++;
    return true;
}

PlatHwnd createWindow(const char *className, const char *title, uint32_t) {
    if (failCreate > 0) {
        failCreate--;
        return 0;
    }
    PlatWndProc proc = nullptr;
    for (int i = 0; i < classCount && i < kMaxClasses; i++)
        if (std::strcmp(classes[i].name, className) == 0) proc = classes[i].proc;
    if (proc == nullptr) return 0;
    // Handles count up and are not reused until the next install, so an old handle does not reach
    // a newer window. After platFakeInstall the first one is 0x101.
    FakeWindow *w = slot(++nextHandle);
    w->proc = proc;
    if (title != nullptr) std::strncpy(w->title, title, sizeof w->title - 1);
    // Called once handle, procedure and title are in place, so the procedure can already use the
    // window. If it destroys the window here, the slot's handle is 0 and creation returns 0.
    proc(w->hwnd, PLAT_WM_CREATE, 0, 0);
    return w->hwnd;
}

bool destroyWindow(PlatHwnd hwnd) {
    FakeWindow *w = find(hwnd);
    if (w == nullptr) return false;
    // The slot is freed only after this call, so the handle still works while the procedure
    // handles the message.
    if (w->proc != nullptr) w->proc(hwnd, PLAT_WM_DESTROY, 0, 0);
    w->hwnd = 0;
    return true;
}

void showWindow(PlatHwnd hwnd, uint32_t cmd) {
    if (FakeWindow *w = find(hwnd)) w->show = static_cast<int>(cmd);
}

void updateWindow(PlatHwnd hwnd) {
    FakeWindow *w = find(hwnd);
    if (w != nullptr && w->proc != nullptr) w->proc(hwnd, PLAT_WM_PAINT, 0, 0);
}

void paintEmpty(PlatHwnd) {}

int getMessage(PlatMsg *msg) {
    if (failGetMessage > 0) {
        failGetMessage--;
        return -1;
    }
    if (queueLen == 0 && !quitPosted && idleFn != nullptr) idleFn(idleContext);
    if (queueLen > 0) {
        *msg = queue[queueHead];
        queueHead = (queueHead + 1) % kMaxQueue;
        queueLen--;
        return 1;
    }
    // Nothing will ever arrive: the loop ends as on the quit message, so that
    // a loop under test never hangs.
    *msg = PlatMsg{0, PLAT_WM_QUIT, 0, 0};
    quitPosted = false;
    return 0;
}

void translateMessage(const PlatMsg *) {}

intptr_t dispatchMessage(const PlatMsg *msg) {
    FakeWindow *w = find(msg->hwnd);
    // A message whose window was destroyed while it waited finds no slot and is dropped with
    // result 0.
    return w != nullptr && w->proc != nullptr ? w->proc(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

intptr_t defWindowProc(PlatHwnd hwnd, uint32_t msg, uintptr_t, intptr_t) {
    if (msg == PLAT_WM_CLOSE) destroyWindow(hwnd);
    return 0;
}

void postQuitMessage(int) { quitPosted = true; }

intptr_t sendMessage(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    FakeWindow *w = find(hwnd);
    if (w != nullptr && w->proc != nullptr) return w->proc(hwnd, msg, wParam, lParam);
    PlatFakeCall call{PLAT_FAKE_SEND, hwnd, msg, wParam, lParam, 0, 0, false, nullptr, 0, 0, false, false};
    return deliver(w, record(call, nullptr));
}

// Delivered (DONE) to any window the fake knows, ours or another's; GONE for
// none (0, never made, destroyed).
intptr_t sendCopyData(PlatHwnd to, PlatHwnd from, uint32_t code, const void *data, uint32_t length, int *status) {
    FakeWindow *w = find(to);
    *status = w != nullptr ? PLAT_SEND_DONE : PLAT_SEND_GONE;
    if (w != nullptr && w->proc != nullptr) {
        PlatCopyData cd{code, length, data};
        return w->proc(to, PLAT_WM_COPYDATA, from, reinterpret_cast<intptr_t>(&cd));
    }
    PlatFakeCall call{
        PLAT_FAKE_COPYDATA, to, PLAT_WM_COPYDATA, from, 0, code, length, data != nullptr, nullptr, 0, 0, false, false};
    return deliver(w, record(call, data));
}

bool postMessage(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    FakeWindow *w = find(hwnd);
    if (w != nullptr && w->proc != nullptr) {
        if (queueLen == kMaxQueue) return false;
        queue[(queueHead + queueLen++) % kMaxQueue] = PlatMsg{hwnd, msg, wParam, lParam};
        return true;
    }
    PlatFakeCall call{PLAT_FAKE_POST, hwnd, msg, wParam, lParam, 0, 0, false, nullptr, 0, 0, false, false};
    deliver(w, record(call, nullptr));
    return true;
}

// The fake is single-threaded (tests drive it from one thread), so a post
// "from another thread" is a plain post: queued for a window of ours,
// recorded for any other.
bool postMessageFromThread(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return postMessage(hwnd, msg, wParam, lParam);
}

// The scripted status of a timed send to hwnd (DONE for a window of ours or
// one without a script).
int scriptedStatus(PlatHwnd hwnd) {
    FakeWindow *w = find(hwnd);
    // A window with a procedure ignores any status scripted for it.
    return w != nullptr && w->proc == nullptr ? w->sendStatus : PLAT_SEND_DONE;
}

// Marks the latest record as a timed send with its status and timeout.
void markTimed(size_t before, int status, uint32_t timeoutMs) {
    // Covers all records from before onward, so sends that the script made while it ran are marked
    // too. Posts are passed over. It works by index because the array may have moved since before
    // was taken.
    for (size_t i = before; i < callCount; i++)
        if (calls[i].kind != PLAT_FAKE_POST) {
            calls[i].timed = true;
            calls[i].status = status;
            calls[i].timeoutMs = timeoutMs;
        }
}

// Timed sends: recorded as the plain ones, ending with the window's scripted
// status; the script runs only for DONE.
intptr_t sendMessageTimeout(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam, uint32_t timeoutMs,
                            int *status) {
    *status = scriptedStatus(hwnd);
    size_t before = callCount;
    intptr_t r = 0;
    if (*status == PLAT_SEND_DONE) {
        r = sendMessage(hwnd, msg, wParam, lParam);
    } else {
        PlatFakeCall call{PLAT_FAKE_SEND, hwnd, msg, wParam, lParam, 0, 0, false, nullptr, 0, 0, false, false};
        record(call, nullptr);
    }
    markTimed(before, *status, timeoutMs);
    return r;
}

// A delivery: recorded as a WM_NULL post followed by the copy-data send.
intptr_t deliverCopyData(PlatHwnd to, PlatHwnd from, uint32_t code, const void *data, uint32_t length,
                         uint32_t timeoutMs, int *status) {
    *status = scriptedStatus(to);
    if (*status != PLAT_SEND_GONE) postMessage(to, PLAT_WM_NULL, 0, 0);
    size_t before = callCount;
    intptr_t r = 0;
    if (*status == PLAT_SEND_DONE) {
        int sent;
        r = sendCopyData(to, from, code, data, length, &sent);
    } else {
        PlatFakeCall call{PLAT_FAKE_COPYDATA,
                          to,
                          PLAT_WM_COPYDATA,
                          from,
                          0,
                          code,
                          length,
                          data != nullptr,
                          nullptr,
                          0,
                          0,
                          false,
                          false};
        record(call, data);
    }
    markTimed(before, *status, timeoutMs);
    return r;
}

void setAwakeNotice(PlatHwnd notify, uint32_t msg, uint32_t token) {
    awakeNotify = notify;
    awakeMsg = msg;
    awakeToken = token;
}

bool asyncHeld(PlatHwnd hwnd) {
    for (PlatHwnd h : holdAsyncFor)
        if (h != 0 && h == hwnd) return true;
    return false;
}

// Runs an asynchronous send as the timed one it stands for, marks its
// records, and posts its outcome.
void finishAsync(const PlatAsyncSend *send) {
    size_t before = callCount;
    int status = PLAT_SEND_DONE;
    if (send->copyData)
        deliverCopyData(send->to, send->from, send->code, send->data, send->length, send->timeoutMs, &status);
    else
        sendMessageTimeout(send->to, send->msg, send->wParam, send->lParam, send->timeoutMs, &status);
    for (size_t i = before; i < callCount; i++) calls[i].async = true;
    postMessage(send->notify, send->notifyMsg, send->token, status);
}

bool sendAsync(const PlatAsyncSend *send) {
    if (send->to == 0) return false;
    if (!asyncHeld(send->to)) {
        finishAsync(send);
        return true;
    }
    if (heldCount == kMaxHeld) return false;
    HeldAsync &h = heldAsync[heldCount++];
    h.send = *send;
    h.data = nullptr;
    if (send->copyData && send->data != nullptr) {
        h.data = static_cast<unsigned char *>(std::malloc(send->length == 0 ? 1 : send->length));
        if (h.data == nullptr) std::abort();
        std::memcpy(h.data, send->data, send->length);
        h.send.data = h.data;
    }
    return true;
}

bool windowExists(PlatHwnd hwnd) {
    FakeWindow *w = find(hwnd);
    // A handle without a slot counts as existing; only a window marked gone does not.
    // windowProcess differs, giving 0 for an unknown handle.
    return w == nullptr || !w->gone;
}

uint32_t windowProcess(PlatHwnd hwnd) {
    FakeWindow *w = find(hwnd);
    return w != nullptr && !w->gone ? w->process : 0;
}

// The fake knows a window's process id (platFakeSetProcess) and no name.
bool windowProcessInfo(PlatHwnd hwnd, PlatProcessInfo *info) {
    info->pid = windowProcess(hwnd);
    return info->pid != 0;
}

void holdInput(bool hold) {
    // Counts changes from released to held, so holding twice in a row counts once.
    if (hold && !held) holdCount++;
    held = hold;
}
bool setTimer(PlatHwnd, uintptr_t, uint32_t) { return true; }  // no time passes here
void killTimer(PlatHwnd, uintptr_t) {}

const PlatWinOps fakeOps = {
    findWindow,         registerClass,   createWindow,   destroyWindow,    showWindow,
    updateWindow,       paintEmpty,      getMessage,     translateMessage, dispatchMessage,
    defWindowProc,      postQuitMessage, sendMessage,    sendCopyData,     postMessage,
    sendMessageTimeout, deliverCopyData, setAwakeNotice, windowExists,     windowProcess,
    holdInput,          setTimer,        killTimer,      sendAsync,        postMessageFromThread,
    windowProcessInfo};

}  // namespace

void platFakeInstall() {
    platFakeClearCalls();
    for (FakeWindow &w : windows) w = FakeWindow{};
    classCount = 0;
    nextHandle = 0x100;
    queueHead = queueLen = 0;
    quitPosted = false;
    failRegister = failCreate = 0;
    failGetMessage = 0;
    idleFn = nullptr;
    idleContext = nullptr;
    awakeNotify = 0;
    awakeMsg = 0;
    awakeToken = 0;
    for (size_t i = 0; i < heldCount; i++) std::free(heldAsync[i].data);
    heldCount = 0;
    for (PlatHwnd &h : holdAsyncFor) h = 0;
    held = false;
    holdCount = 0;
    platWin = fakeOps;
}

void platFakeRemove() { platWin = platWinReal; }

void platFakeSetClient(PlatHwnd hwnd, PlatFakeClient fn, void *context) {
    FakeWindow *w = slot(hwnd);
    w->client = fn;
    w->context = context;
}

size_t platFakeCallCount() { return callCount; }

const PlatFakeCall *platFakeCall(size_t index) { return index < callCount ? &calls[index] : nullptr; }

void platFakeClearCalls() {
    for (size_t i = 0; i < callCount; i++) std::free(calls[i].data);
    callCount = 0;
}

void platFakeFailRegister(int count) { failRegister = count; }
void platFakeFailCreate(int count) { failCreate = count; }
void platFakeFailGetMessage(int count) { failGetMessage = count; }

PlatHwnd platFakeForeignWindow(const char *title) {
    FakeWindow *w = slot(++nextHandle);
    std::strncpy(w->title, title, sizeof w->title - 1);
    return w->hwnd;
}

void platFakeSetIdle(void (*fn)(void *context), void *context) {
    idleFn = fn;
    idleContext = context;
}

int platFakeShowCommand(PlatHwnd hwnd) {
    FakeWindow *w = find(hwnd);
    return w != nullptr ? w->show : -1;
}

void platFakeSetSendStatus(PlatHwnd hwnd, int status) {
    FakeWindow *w = slot(hwnd);
    w->sendStatus = status;
    // Also makes windowExists deny the window. A later change to another status leaves this mark;
    // platFakeSetExists clears it.
    if (status == PLAT_SEND_GONE) w->gone = true;
}

void platFakeSetExists(PlatHwnd hwnd, bool exists) { slot(hwnd)->gone = !exists; }

void platFakeSetProcess(PlatHwnd hwnd, uint32_t process) { slot(hwnd)->process = process; }

bool platFakeAwake(PlatHwnd hwnd) {
    FakeWindow *w = slot(hwnd);
    if (w->sendStatus == PLAT_SEND_TIMEOUT) w->sendStatus = PLAT_SEND_DONE;
    return awakeNotify != 0 && postMessage(awakeNotify, awakeMsg, hwnd, static_cast<intptr_t>(awakeToken));
}

uint32_t platFakeAwakeToken() { return awakeToken; }

void platFakeHoldAsync(PlatHwnd hwnd, bool hold) {
    for (PlatHwnd &h : holdAsyncFor)
        if (h == hwnd) h = 0;
    if (!hold) return;
    for (PlatHwnd &h : holdAsyncFor)
        if (h == 0) {
            h = hwnd;
            return;
        }
    std::abort();  // more held windows than the fake holds
}

size_t platFakeAsyncWaiting(PlatHwnd hwnd) {
    size_t n = 0;
    for (size_t i = 0; i < heldCount; i++)
        if (heldAsync[i].send.to == hwnd) n++;
    return n;
}

bool platFakeAsyncFinish(PlatHwnd hwnd) {
    for (size_t i = 0; i < heldCount; i++) {
        if (heldAsync[i].send.to != hwnd) continue;
        HeldAsync h = heldAsync[i];
        std::memmove(&heldAsync[i], &heldAsync[i + 1], (heldCount - i - 1) * sizeof(HeldAsync));
        heldCount--;
        finishAsync(&h.send);
        std::free(h.data);
        return true;
    }
    return false;
}

PlatHwnd platFakeAwakeWindow() { return awakeNotify; }
uint32_t platFakeAwakeMessage() { return awakeMsg; }
bool platFakeHeld() { return held; }
int platFakeHoldCount() { return holdCount; }
