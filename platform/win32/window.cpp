// The window system on Win32: the real API behind platwin.h. Window procedures
// of platwin.h take plain values, so each registered class gets a thunk of its
// own that converts HWND and COPYDATASTRUCT and calls the class's procedure.
// Sends that do not wait (platSendAsync) run on a small pool of delivery
// threads of this layer.
#include "platform/platwin.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kMaxClasses = 8;
constexpr DWORD kWorkerStackHeld = 65536;  // stack reserved for the held-send thread

struct ClassSlot {
    char name[64];     // class name, "" while the slot is free
    PlatWndProc proc;  // the class's procedure
};
ClassSlot slots[kMaxClasses];  // registered classes, one thunk each
char errorText[128];           // platWinError
MSG lastMsg;                   // the message platGetMessage took last

void setErrorCode(const char *what, DWORD code) {
    snprintf(errorText, sizeof errorText, "%s failed (Win32 error %lu)", what, static_cast<unsigned long>(code));
}

void setLastError(const char *what) { setErrorCode(what, GetLastError()); }

inline PlatHwnd toPlat(HWND h) { return static_cast<PlatHwnd>(reinterpret_cast<uintptr_t>(h)); }
inline HWND toWin(PlatHwnd h) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(h)); }

template <int N>
LRESULT CALLBACK thunk(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (slots[N].proc == nullptr) return DefWindowProcA(hwnd, msg, wParam, lParam);
    if (msg == WM_COPYDATA && lParam != 0) {
        const COPYDATASTRUCT *cds = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
        PlatCopyData cd{static_cast<uint32_t>(cds->dwData), static_cast<uint32_t>(cds->cbData), cds->lpData};
        return static_cast<LRESULT>(slots[N].proc(toPlat(hwnd), msg, wParam, reinterpret_cast<intptr_t>(&cd)));
    }
    return static_cast<LRESULT>(slots[N].proc(toPlat(hwnd), msg, wParam, lParam));
}

const WNDPROC thunks[kMaxClasses] = {thunk<0>, thunk<1>, thunk<2>, thunk<3>, thunk<4>, thunk<5>, thunk<6>, thunk<7>};

PlatHwnd findWindow(const char *title) { return toPlat(FindWindowA(nullptr, title)); }

bool registerClass(const PlatWindowClass *cls) {
    int slot = -1;
    for (int i = 0; i < kMaxClasses && slot < 0; i++)
        if (slots[i].name[0] == '\0') slot = i;
    if (slot < 0 || cls == nullptr || cls->name == nullptr || strlen(cls->name) >= sizeof slots[0].name) {
        snprintf(errorText, sizeof errorText, "no room for the window class");
        return false;
    }
    HINSTANCE inst = GetModuleHandleA(nullptr);
    WNDCLASSA wc{};
    wc.style = cls->style;
    wc.lpfnWndProc = thunks[slot];
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = inst;
    wc.hIcon = cls->icon != nullptr ? LoadIconA(inst, cls->icon) : nullptr;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = cls->name;
    strcpy(slots[slot].name, cls->name);
    slots[slot].proc = cls->proc;
    if (RegisterClassA(&wc) == 0) {
        setLastError("RegisterClassA");
        slots[slot].name[0] = '\0';
        slots[slot].proc = nullptr;
        return false;
    }
    return true;
}

PlatHwnd createWindow(const char *className, const char *title, uint32_t style) {
    bool framed = (style & WS_POPUP) == 0;
    HWND h = CreateWindowExA(0, className, title, style, framed ? CW_USEDEFAULT : 0, 0, framed ? CW_USEDEFAULT : 0, 0,
                             nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (h == nullptr) setLastError("CreateWindowExA");
    return toPlat(h);
}

bool destroyWindow(PlatHwnd hwnd) { return DestroyWindow(toWin(hwnd)) != 0; }
void showWindow(PlatHwnd hwnd, uint32_t cmd) { ShowWindow(toWin(hwnd), static_cast<int>(cmd)); }
void updateWindow(PlatHwnd hwnd) { UpdateWindow(toWin(hwnd)); }

void paintEmpty(PlatHwnd hwnd) {
    PAINTSTRUCT ps;
    BeginPaint(toWin(hwnd), &ps);
    EndPaint(toWin(hwnd), &ps);
}

int getMessage(PlatMsg *msg) {
    BOOL r = GetMessageA(&lastMsg, nullptr, 0, 0);
    if (r == -1) {
        setLastError("GetMessageA");
        lastMsg = MSG{};
    }
    *msg = PlatMsg{toPlat(lastMsg.hwnd), lastMsg.message, lastMsg.wParam, lastMsg.lParam};
    return r == -1 ? -1 : (r != 0 ? 1 : 0);
}

// The MSG to hand to the API: the one taken last when msg is it.
MSG winMsg(const PlatMsg *msg) {
    if (msg->hwnd == toPlat(lastMsg.hwnd) && msg->message == lastMsg.message && msg->wParam == lastMsg.wParam &&
        msg->lParam == lastMsg.lParam)
        return lastMsg;
    MSG m{};
    m.hwnd = toWin(msg->hwnd);
    m.message = msg->message;
    m.wParam = msg->wParam;
    m.lParam = msg->lParam;
    return m;
}

void translateMessage(const PlatMsg *msg) {
    MSG m = winMsg(msg);
    TranslateMessage(&m);
}

intptr_t dispatchMessage(const PlatMsg *msg) {
    MSG m = winMsg(msg);
    return static_cast<intptr_t>(DispatchMessageA(&m));
}

intptr_t defWindowProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return static_cast<intptr_t>(DefWindowProcA(toWin(hwnd), msg, wParam, lParam));
}

void postQuitMessage(int status) { PostQuitMessage(status); }

intptr_t sendMessage(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return static_cast<intptr_t>(SendMessageA(toWin(hwnd), msg, wParam, lParam));
}

bool postMessage(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return PostMessageA(toWin(hwnd), msg, wParam, lParam) != 0;
}

// PostMessageA may be called on any thread: nothing more is needed.
bool postMessageFromThread(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return postMessage(hwnd, msg, wParam, lParam);
}

// platSetAwakeNotice. The delivery threads read it too, so it is read and
// written under noticeLock only.
SRWLOCK noticeLock = SRWLOCK_INIT;
PlatHwnd awakeWindow;   // the window told, 0 for none
uint32_t awakeMessage;  // and the message it is posted
uint32_t awakeToken;    // and its long parameter

// The answer to the WM_NULL sent after a timeout: the window serves again.
// Runs on the thread that sent the WM_NULL (the main thread or a delivery
// thread), when that thread takes its messages.
void CALLBACK awakeCallback(HWND hwnd, UINT, ULONG_PTR, LRESULT) {
    AcquireSRWLockShared(&noticeLock);
    PlatHwnd notify = awakeWindow;
    UINT msg = awakeMessage;
    uint32_t token = awakeToken;
    ReleaseSRWLockShared(&noticeLock);
    if (notify != 0) PostMessageA(toWin(notify), msg, static_cast<WPARAM>(toPlat(hwnd)), static_cast<LPARAM>(token));
}

// After a timeout: its callback comes once the window is back in its message
// loop, on the calling thread.
void askAwake(HWND hwnd) { SendMessageCallbackA(hwnd, WM_NULL, 0, 0, awakeCallback, 0); }

// A send with a deadline (0: none), safe on any thread: it neither writes the
// error text nor asks for the awake notice. *status is set; *error is the
// Win32 error of a send that did not end PLAT_SEND_DONE. SMTO_NORMAL only:
// sent messages to this thread are served while it waits (re-entry goes
// on), and a hung-looking window still gets the whole timeout.
intptr_t rawSend(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, uint32_t timeoutMs, int *status, DWORD *error) {
    SetLastError(0);
    *error = 0;
    if (timeoutMs == 0) {
        LRESULT r = SendMessageA(hwnd, msg, wParam, lParam);
        DWORD e = GetLastError();  // may be left by a message served meanwhile
        bool gone = r == 0 && (e == ERROR_INVALID_WINDOW_HANDLE || !IsWindow(hwnd));
        if (gone) *error = e;
        *status = gone ? PLAT_SEND_GONE : PLAT_SEND_DONE;
        return static_cast<intptr_t>(r);
    }
    DWORD_PTR result = 0;
    if (SendMessageTimeoutA(hwnd, msg, wParam, lParam, SMTO_NORMAL, timeoutMs, &result) != 0) {
        *status = PLAT_SEND_DONE;
        return static_cast<intptr_t>(result);
    }
    DWORD e = GetLastError();
    *error = e;
    if (e == ERROR_INVALID_WINDOW_HANDLE || !IsWindow(hwnd))
        *status = PLAT_SEND_GONE;
    else if (e == ERROR_TIMEOUT || e == 0)
        *status = PLAT_SEND_TIMEOUT;
    else
        *status = PLAT_SEND_FAILED;
    return 0;
}

// Deliveries (platDeliverCopyData, platSendMessageTimeout) from the window's
// own thread to another thread's window are made by the held-send thread,
// and the caller waits for them without taking sent messages for up to
// kHeldBlockMs: other senders then wait in their own sends meanwhile, as the
// POSIX hold keeps them waiting in the kernel, instead of pouring in (under
// Wine a steady stream of them starves the reply the caller waits for). Past
// that the caller takes sent messages again while it waits, as a plain send
// does: a receiver that sends back to the caller from inside the message (an
// echo) is answered late, never dead-locked.
constexpr DWORD kHeldBlockMs = 50;

struct HeldSend {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    uint32_t timeoutMs;
    intptr_t result;
    int status;
    DWORD error;
};

HANDLE heldGo;      // auto reset: a held send waits in heldJob
HANDLE heldDone;    // auto reset: heldJob was sent
HANDLE heldThread;  // the held-send thread, made on the first held send; never ended
HeldSend *heldJob;  // the send it makes, set before heldGo
bool heldBroken;    // it could not be made: held sends are made as unheld ones

DWORD WINAPI heldSendThread(void *) {
    MSG m;
    PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);  // its message queue, before the first send
    SetEvent(heldDone);
    for (;;) {
        WaitForSingleObject(heldGo, INFINITE);
        HeldSend *s = heldJob;
        s->result = rawSend(s->hwnd, s->msg, s->wParam, s->lParam, s->timeoutMs, &s->status, &s->error);
        SetEvent(heldDone);
    }
}

bool readyHeldThread() {
    if (heldThread != nullptr) return true;
    if (heldBroken) return false;
    heldGo = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    heldDone = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (heldGo != nullptr && heldDone != nullptr)
        heldThread = CreateThread(nullptr, kWorkerStackHeld, heldSendThread, nullptr, 0, nullptr);
    if (heldThread == nullptr) {
        heldBroken = true;
        return false;
    }
    WaitForSingleObject(heldDone, INFINITE);  // it has started
    return true;
}

// rawSend, through the held-send thread (see above); false, and nothing
// sent, where it cannot be used.
bool heldSend(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, uint32_t timeoutMs, intptr_t *result, int *status,
              DWORD *error) {
    if (GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId() || !readyHeldThread()) return false;
    HeldSend job{hwnd, msg, wParam, lParam, timeoutMs, 0, PLAT_SEND_FAILED, 0};
    heldJob = &job;
    SetEvent(heldGo);
    if (WaitForSingleObject(heldDone, kHeldBlockMs) != WAIT_OBJECT_0) {
        for (;;) {
            DWORD w = MsgWaitForMultipleObjectsEx(1, &heldDone, INFINITE, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE);
            if (w == WAIT_OBJECT_0) break;
            MSG m;
            PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);  // serves the sent messages
        }
    }
    *result = job.result;
    *status = job.status;
    *error = job.error;
    return true;
}

// The result and status of a send from the caller's own thread: rawSend (or,
// for a delivery, the held send), the error text, and after a timeout the
// awake notice's request.
intptr_t timedSend(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, uint32_t timeoutMs, int *status,
                   bool delivery = false) {
    errorText[0] = '\0';
    DWORD error;
    intptr_t r;
    if (!delivery || !heldSend(hwnd, msg, wParam, lParam, timeoutMs, &r, status, &error))
        r = rawSend(hwnd, msg, wParam, lParam, timeoutMs, status, &error);
    if (*status != PLAT_SEND_DONE) setErrorCode(timeoutMs == 0 ? "SendMessageA" : "SendMessageTimeoutA", error);
    if (*status == PLAT_SEND_TIMEOUT) askAwake(hwnd);
    return r;
}

// SendMessageA: GONE when the window does not exist, else DONE (the error
// text is set exactly when it is not DONE).
intptr_t sendCopyData(PlatHwnd to, PlatHwnd from, uint32_t code, const void *data, uint32_t length, int *status) {
    COPYDATASTRUCT cds;
    cds.dwData = code;
    cds.cbData = length;
    cds.lpData = const_cast<void *>(data);
    return timedSend(toWin(to), WM_COPYDATA, static_cast<WPARAM>(from), reinterpret_cast<LPARAM>(&cds), 0, status);
}

intptr_t sendMessageTimeout(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam, uint32_t timeoutMs,
                            int *status) {
    return timedSend(toWin(hwnd), msg, wParam, lParam, timeoutMs, status, true);
}

intptr_t deliverCopyData(PlatHwnd to, PlatHwnd from, uint32_t code, const void *data, uint32_t length,
                         uint32_t timeoutMs, int *status) {
    PostMessageA(toWin(to), WM_NULL, 0, 0);
    COPYDATASTRUCT cds;
    cds.dwData = code;
    cds.cbData = length;
    cds.lpData = const_cast<void *>(data);
    return timedSend(toWin(to), WM_COPYDATA, static_cast<WPARAM>(from), reinterpret_cast<LPARAM>(&cds), timeoutMs,
                     status, true);
}

void setAwakeNotice(PlatHwnd notify, uint32_t msg, uint32_t token) {
    AcquireSRWLockExclusive(&noticeLock);
    awakeWindow = notify;
    awakeMessage = msg;
    awakeToken = token;
    ReleaseSRWLockExclusive(&noticeLock);
}

// The delivery threads of platSendAsync. Jobs wait in start order in a fixed
// table; a thread takes the oldest job whose window has none in flight, so
// that a window is handed its sends one at a time and in the order they were
// started. Threads start on demand, up to kWorkers, and live as long as the
// process. Between jobs a thread takes its own messages, which runs the
// awake callbacks of the sends it timed out.
constexpr int kWorkers = 4;            // delivery threads at most
constexpr int kMaxJobs = 1024;         // sends waiting at most (not counting those in flight)
constexpr DWORD kWorkerStack = 65536;  // stack reserved per thread
constexpr int kPostTries = 500;        // outcome posts to a full queue, 10 ms apart

struct Job {
    PlatAsyncSend send;  // the send as started (its data stays the caller's)
    int next;            // the next waiting job in start order, or the next free slot; -1 ends the list
};

// The pool's state, all of it guarded by poolLock, which needs no set-up.
SRWLOCK poolLock = SRWLOCK_INIT;
bool poolReady;           // the free list is built and wakeEvent made
HANDLE wakeEvent;         // manual reset: set while a waiting job may be ready; made once, never closed
Job jobs[kMaxJobs];       // the job slots
int waitHead = -1;        // the oldest waiting job, -1 for none
int waitTail = -1;        // the newest waiting job, -1 for none
int freeHead = -1;        // the first free slot, -1 for none
int waitCount;            // jobs waiting
int workerCount;          // threads started
int idleCount;            // threads waiting for wakeEvent
HWND inFlight[kWorkers];  // per thread: the window it is sending to, null between sends

// With poolLock held: builds the free list and the event, once; false when
// the event cannot be made (then it is tried again next time).
bool readyPool() {
    if (poolReady) return true;
    wakeEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (wakeEvent == nullptr) return false;
    for (int i = 0; i < kMaxJobs; i++) jobs[i].next = i + 1 < kMaxJobs ? i + 1 : -1;
    freeHead = 0;
    poolReady = true;
    return true;
}

// With poolLock held: whether a thread is sending to the window.
bool busy(HWND to) {
    for (int i = 0; i < workerCount; i++)
        if (inFlight[i] == to) return true;
    return false;
}

// With poolLock held: moves the oldest waiting job whose window is not busy
// into *out, frees its slot and marks its window in flight for thread me;
// false when no waiting job can go now.
bool takeJob(int me, PlatAsyncSend *out) {
    int prev = -1;
    for (int i = waitHead; i >= 0; prev = i, i = jobs[i].next) {
        HWND to = toWin(jobs[i].send.to);
        if (busy(to)) continue;
        if (prev < 0)
            waitHead = jobs[i].next;
        else
            jobs[prev].next = jobs[i].next;
        if (waitTail == i) waitTail = prev;
        *out = jobs[i].send;
        jobs[i].next = freeHead;
        freeHead = i;
        waitCount--;
        inFlight[me] = to;
        return true;
    }
    return false;
}

// Takes every message of the calling thread; a delivery thread has no
// window, so this only runs the callbacks of SendMessageCallbackA.
void drainMessages() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {}
}

// Posts the outcome of a send. A full queue is tried again for a while, for
// the outcome must come: the caller holds the send's data until it does.
void postOutcome(const PlatAsyncSend *send, int status) {
    HWND notify = toWin(send->notify);
    for (int tries = 1; !PostMessageA(notify, send->notifyMsg, send->token, status); tries++) {
        if (tries == kPostTries || !IsWindow(notify)) return;
        Sleep(10);
    }
}

// One send, as platSendMessageTimeout / platDeliverCopyData would make it,
// then its outcome; after a timeout, the awake notice is asked for from this
// thread.
void runJob(const PlatAsyncSend *send) {
    HWND to = toWin(send->to);
    int status;
    DWORD error;
    if (send->copyData) {
        PostMessageA(to, WM_NULL, 0, 0);
        COPYDATASTRUCT cds;
        cds.dwData = send->code;
        cds.cbData = send->length;
        cds.lpData = const_cast<void *>(send->data);
        rawSend(to, WM_COPYDATA, static_cast<WPARAM>(send->from), reinterpret_cast<LPARAM>(&cds), send->timeoutMs,
                &status, &error);
    } else {
        rawSend(to, send->msg, send->wParam, send->lParam, send->timeoutMs, &status, &error);
    }
    if (status == PLAT_SEND_TIMEOUT) askAwake(to);
    postOutcome(send, status);
}

// A delivery thread; its parameter is its index in inFlight. Never returns.
DWORD WINAPI deliveryThread(void *param) {
    int me = static_cast<int>(reinterpret_cast<intptr_t>(param));
    for (;;) {
        drainMessages();
        PlatAsyncSend send;
        AcquireSRWLockExclusive(&poolLock);
        inFlight[me] = nullptr;
        bool got = takeJob(me, &send);
        if (!got) {
            ResetEvent(wakeEvent);  // set again by the next start, under this lock
            idleCount++;
        } else if (waitCount > 0) {
            SetEvent(wakeEvent);  // another thread may take one of the rest
        }
        ReleaseSRWLockExclusive(&poolLock);
        if (got) {
            runJob(&send);
            continue;
        }
        // Wakes for a job, and for a callback waiting in this thread's queue.
        MsgWaitForMultipleObjectsEx(1, &wakeEvent, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        AcquireSRWLockExclusive(&poolLock);
        idleCount--;
        ReleaseSRWLockExclusive(&poolLock);
    }
}

// With poolLock held: starts one more delivery thread; false when it cannot.
bool startWorker() {
    int me = workerCount;
    inFlight[me] = nullptr;
    HANDLE h = CreateThread(nullptr, kWorkerStack, deliveryThread, reinterpret_cast<void *>(static_cast<intptr_t>(me)),
                            STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (h == nullptr) return false;
    CloseHandle(h);
    workerCount++;
    return true;
}

// With poolLock held, before a job is added: starts a thread when the
// waiting jobs would outnumber the idle threads (up to kWorkers); false when
// there is no thread at all.
bool enoughWorkers() {
    if (waitCount >= idleCount && workerCount < kWorkers) startWorker();
    return workerCount > 0;
}

bool sendAsync(const PlatAsyncSend *send) {
    if (send->to == 0 || send->notify == 0) {
        snprintf(errorText, sizeof errorText, "no window to send to, or none to tell the outcome");
        return false;
    }
    if (send->copyData && send->data == nullptr && send->length != 0) {
        snprintf(errorText, sizeof errorText, "a copy-data request of %lu bytes without data",
                 static_cast<unsigned long>(send->length));
        return false;
    }
    const char *failed = nullptr;  // the call that failed, or null
    DWORD error = 0;
    AcquireSRWLockExclusive(&poolLock);
    if (!readyPool()) {
        failed = "CreateEventA";
        error = GetLastError();
    } else if (freeHead < 0) {
        failed = "queueing the send";
        error = ERROR_NOT_ENOUGH_QUOTA;
    } else if (!enoughWorkers()) {
        failed = "CreateThread";
        error = GetLastError();
    } else {
        int i = freeHead;
        freeHead = jobs[i].next;
        jobs[i].send = *send;
        jobs[i].next = -1;
        if (waitTail < 0)
            waitHead = i;
        else
            jobs[waitTail].next = i;
        waitTail = i;
        waitCount++;
        SetEvent(wakeEvent);
    }
    ReleaseSRWLockExclusive(&poolLock);
    if (failed != nullptr) setErrorCode(failed, error);
    return failed == nullptr;
}

bool windowExists(PlatHwnd hwnd) { return IsWindow(toWin(hwnd)) != 0; }

uint32_t windowProcess(PlatHwnd hwnd) {
    DWORD pid = 0;
    if (GetWindowThreadProcessId(toWin(hwnd), &pid) == 0) return 0;
    return static_cast<uint32_t>(pid);
}

// The base name of the process's image ("" when it cannot be opened).
void processName(DWORD pid, char *out, size_t size) {
    out[0] = '\0';
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (h == nullptr) return;
    char image[MAX_PATH];
    DWORD n = sizeof image;
    if (QueryFullProcessImageNameA(h, 0, image, &n) != 0) {
        const char *base = image;
        for (const char *p = image; *p != '\0'; p++)
            if (*p == '\\' || *p == '/') base = p + 1;
        snprintf(out, size, "%s", base);
    }
    CloseHandle(h);
}

bool windowProcessInfo(PlatHwnd hwnd, PlatProcessInfo *info) {
    DWORD pid = 0;
    if (hwnd == 0 || GetWindowThreadProcessId(toWin(hwnd), &pid) == 0 || pid == 0) return false;
    info->pid = static_cast<uint32_t>(pid);
    processName(pid, info->name, sizeof info->name);
    return true;
}

void holdInput(bool) {}

bool setTimer(PlatHwnd hwnd, uintptr_t id, uint32_t ms) {
    return SetTimer(toWin(hwnd), static_cast<UINT_PTR>(id), ms == 0 ? 1 : ms, nullptr) != 0;
}
void killTimer(PlatHwnd hwnd, uintptr_t id) { KillTimer(toWin(hwnd), static_cast<UINT_PTR>(id)); }

}  // namespace

const PlatWinOps platWinReal = {
    findWindow,         registerClass,   createWindow,   destroyWindow,    showWindow,
    updateWindow,       paintEmpty,      getMessage,     translateMessage, dispatchMessage,
    defWindowProc,      postQuitMessage, sendMessage,    sendCopyData,     postMessage,
    sendMessageTimeout, deliverCopyData, setAwakeNotice, windowExists,     windowProcess,
    holdInput,          setTimer,        killTimer,      sendAsync,        postMessageFromThread,
    windowProcessInfo};
PlatWinOps platWin = platWinReal;

const char *platWinError() { return errorText; }

uint32_t platWindowOwner(PlatHwnd hwnd) { return windowProcess(hwnd); }

void platWindowPlace(char *out, uint32_t size) {
    if (out == nullptr || size == 0) return;
    char station[128] = "", desk[128] = "";
    DWORD n = 0;
    if (!GetUserObjectInformationA(GetProcessWindowStation(), UOI_NAME, station, sizeof station - 1, &n))
        station[0] = '\0';
    if (!GetUserObjectInformationA(GetThreadDesktop(GetCurrentThreadId()), UOI_NAME, desk, sizeof desk - 1, &n))
        desk[0] = '\0';
    station[sizeof station - 1] = desk[sizeof desk - 1] = '\0';
    DWORD session = 0;
    if (ProcessIdToSessionId(GetCurrentProcessId(), &session))
        snprintf(out, size, "on the desktop %s\\%s, session %lu", station[0] != '\0' ? station : "?",
                 desk[0] != '\0' ? desk : "?", static_cast<unsigned long>(session));
    else
        snprintf(out, size, "on the desktop %s\\%s", station[0] != '\0' ? station : "?", desk[0] != '\0' ? desk : "?");
}

void platWinSleep(uint32_t ms) { Sleep(ms); }

void platDestroyOnSignal(PlatHwnd) {}

bool platWatchSocket(PlatHwnd, int, uint32_t, uint32_t) {
    snprintf(errorText, sizeof errorText, "descriptors are not watched by the message loop on this build");
    return false;
}

// The trace file: shared so that other programs can read, rename or empty it
// between two lines.
namespace {
char traceOpenError[160];  // why the last trace open failed
}  // namespace

int platTraceOpen(const char *path) {
    HFILE f = _lopen(path, OF_READWRITE | OF_SHARE_DENY_NONE);
    if (f != HFILE_ERROR) return static_cast<int>(f);
    DWORD code = GetLastError();
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                             traceOpenError, sizeof traceOpenError, nullptr);
    while (n > 0 && (traceOpenError[n - 1] == '\r' || traceOpenError[n - 1] == '\n' || traceOpenError[n - 1] == '.'))
        traceOpenError[--n] = '\0';
    if (n == 0) snprintf(traceOpenError, sizeof traceOpenError, "error %lu", static_cast<unsigned long>(code));
    return -1;
}

const char *platTraceOpenError() { return traceOpenError; }

void platTraceSeekEnd(int file) { _llseek(static_cast<HFILE>(file), 0, FILE_END); }

void platTraceWrite(int file, const char *bytes, uint32_t length) {
    _lwrite(static_cast<HFILE>(file), bytes, static_cast<UINT>(length));
}

void platTraceClose(int file) { _lclose(static_cast<HFILE>(file)); }
