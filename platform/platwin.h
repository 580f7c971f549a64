// The window system below the daemon and its clients: find a window by title,
// register a class, create, show and destroy windows, the message loop, sent
// (synchronous) and posted (queued) messages, copy-data requests, and the
// trace file's open/seek/write/close. Implemented by win32/ (the real API),
// posix/ (our own window system on Unix-domain sockets, see docs/) and fake/
// (an in-process recorder for tests). All values are plain: window handles are
// 32-bit, message numbers are those of Win32.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t PlatHwnd;  // a window handle; 0 is "no window"

// Message numbers, equal to their Win32 values.
constexpr uint32_t PLAT_WM_NULL = 0x0000;
constexpr uint32_t PLAT_WM_CREATE = 0x0001;
constexpr uint32_t PLAT_WM_DESTROY = 0x0002;
constexpr uint32_t PLAT_WM_SETTEXT = 0x000C;
constexpr uint32_t PLAT_WM_PAINT = 0x000F;
constexpr uint32_t PLAT_WM_CLOSE = 0x0010;
constexpr uint32_t PLAT_WM_QUIT = 0x0012;
constexpr uint32_t PLAT_WM_QUERYOPEN = 0x0013;
constexpr uint32_t PLAT_WM_COPYDATA = 0x004A;
constexpr uint32_t PLAT_WM_TIMER = 0x0113;
constexpr uint32_t PLAT_WM_USER = 0x0400;

// Window styles and show commands, equal to their Win32 values.
constexpr uint32_t PLAT_WS_POPUP = 0x80000000u;             // a bare window (clients' receivers)
constexpr uint32_t PLAT_WS_OVERLAPPEDWINDOW = 0x00CF0000u;  // a top-level window with a frame
constexpr uint32_t PLAT_CS_VREDRAW = 0x0001;
constexpr uint32_t PLAT_CS_HREDRAW = 0x0002;
constexpr uint32_t PLAT_SW_SHOWMINNOACTIVE = 7;

// The copy-data request a window procedure receives: with WM_COPYDATA the long
// parameter points to one of these, valid for the duration of the call.
struct PlatCopyData {
    uint32_t code;     // dwData: what the request is
    uint32_t length;   // cbData: number of payload bytes
    const void *data;  // lpData: the payload, or null when the sender gave none
};

// A window procedure: window, message, word parameter, long parameter; returns
// the message result. It must not let an exception escape.
typedef intptr_t (*PlatWndProc)(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);

// A window class as registered with platRegisterClass.
struct PlatWindowClass {
    const char *name;  // class name, at most 63 characters
    PlatWndProc proc;  // the procedure of every window of the class
    uint32_t style;    // PLAT_CS_* bits
    const char *icon;  // icon resource of the program, or null for none
};

// One message taken from the queue by platGetMessage.
struct PlatMsg {
    PlatHwnd hwnd;     // the window it is for (0: for the thread)
    uint32_t message;  // message number
    uintptr_t wParam;  // word parameter
    intptr_t lParam;   // long parameter
};

// How a send ended (platSendCopyData, platSendMessageTimeout,
// platDeliverCopyData, platSendAsync).
enum PlatSendStatus : int {
    PLAT_SEND_DONE = 0,     // the receiver answered; the result is its own
    PLAT_SEND_TIMEOUT = 1,  // no answer within the timeout (see platSendMessageTimeout)
    PLAT_SEND_GONE = 2,     // the window no longer exists
    PLAT_SEND_FAILED = 3,   // not delivered for another reason; the window may still exist
};

// The window system's operations. The layer in force is platWin; tests put the
// fake one in its place (platform/fake/platfake.h). Each entry has the contract
// of the wrapper below that calls it.
struct PlatAsyncSend;
struct PlatProcessInfo;

struct PlatWinOps {
    PlatHwnd (*findWindow)(const char *title);
    bool (*registerClass)(const PlatWindowClass *cls);
    PlatHwnd (*createWindow)(const char *className, const char *title, uint32_t style);
    bool (*destroyWindow)(PlatHwnd hwnd);
    void (*showWindow)(PlatHwnd hwnd, uint32_t cmd);
    void (*updateWindow)(PlatHwnd hwnd);
    void (*paintEmpty)(PlatHwnd hwnd);
    int (*getMessage)(PlatMsg *msg);
    void (*translateMessage)(const PlatMsg *msg);
    intptr_t (*dispatchMessage)(const PlatMsg *msg);
    intptr_t (*defWindowProc)(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);
    void (*postQuitMessage)(int status);
    intptr_t (*sendMessage)(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);
    intptr_t (*sendCopyData)(PlatHwnd to, PlatHwnd from, uint32_t code, const void *data, uint32_t length, int *status);
    bool (*postMessage)(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);
    intptr_t (*sendMessageTimeout)(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam, uint32_t timeoutMs,
                                   int *status);
    intptr_t (*deliverCopyData)(PlatHwnd to, PlatHwnd from, uint32_t code, const void *data, uint32_t length,
                                uint32_t timeoutMs, int *status);
    void (*setAwakeNotice)(PlatHwnd notify, uint32_t msg, uint32_t token);
    bool (*windowExists)(PlatHwnd hwnd);
    uint32_t (*windowProcess)(PlatHwnd hwnd);
    void (*holdInput)(bool hold);
    bool (*setTimer)(PlatHwnd hwnd, uintptr_t id, uint32_t ms);
    void (*killTimer)(PlatHwnd hwnd, uintptr_t id);
    bool (*sendAsync)(const PlatAsyncSend *send);
    bool (*postMessageFromThread)(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);
    bool (*windowProcessInfo)(PlatHwnd hwnd, PlatProcessInfo *info);
};
extern PlatWinOps platWin;            // the operations in force
extern const PlatWinOps platWinReal;  // this build's real window system

// Returns the handle of a top-level window with exactly this title, or 0.
inline PlatHwnd platFindWindow(const char *title) { return platWin.findWindow(title); }
// Registers a window class; false when it cannot (a name already registered,
// a name too long, no room).
inline bool platRegisterClass(const PlatWindowClass *cls) { return platWin.registerClass(cls); }
// Creates a window of a registered class and sends it WM_CREATE; returns its
// handle, or 0 on failure (platWinError says why). On POSIX a non-empty title
// is taken atomically: creation fails while a live window holds the title.
// A null or empty title takes no title.
inline PlatHwnd platCreateWindow(const char *className, const char *title, uint32_t style) {
    return platWin.createWindow(className, title, style);
}
// Sends WM_DESTROY to the window and destroys it; false when it is not a
// window of this process.
inline bool platDestroyWindow(PlatHwnd hwnd) { return platWin.destroyWindow(hwnd); }
// Shows the window with a PLAT_SW_* command.
inline void platShowWindow(PlatHwnd hwnd, uint32_t cmd) { platWin.showWindow(hwnd, cmd); }
// Paints the window once (sends WM_PAINT when it needs painting).
inline void platUpdateWindow(PlatHwnd hwnd) { platWin.updateWindow(hwnd); }
// Begins and ends a paint without drawing (the class background shows).
inline void platPaintEmpty(PlatHwnd hwnd) { platWin.paintEmpty(hwnd); }
// Waits for the next posted message of this thread, serving sent messages
// meanwhile. Returns 1 with msg filled, 0 when the quit message arrives, -1 on
// an error of the window system.
inline int platGetMessage(PlatMsg *msg) { return platWin.getMessage(msg); }
inline void platTranslateMessage(const PlatMsg *msg) { platWin.translateMessage(msg); }
// Calls the procedure of msg->hwnd with the message; returns its result.
inline intptr_t platDispatchMessage(const PlatMsg *msg) { return platWin.dispatchMessage(msg); }
// Default handling: WM_CLOSE destroys the window; everything else yields 0.
inline intptr_t platDefWindowProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return platWin.defWindowProc(hwnd, msg, wParam, lParam);
}
// Makes platGetMessage return 0 once the posted messages before it are taken.
inline void platPostQuitMessage(int status) { platWin.postQuitMessage(status); }
// Sends a plain message and waits until the receiver's procedure returns;
// while waiting, messages sent to this thread's windows are served. Returns
// the receiver's result, or 0 when it cannot be delivered (the window is gone,
// the peer died, it belongs to another user).
inline intptr_t platSendMessage(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return platWin.sendMessage(hwnd, msg, wParam, lParam);
}
// Sends WM_COPYDATA with the word parameter from and the request (code, data,
// length) and waits like platSendMessage. data may be null. Returns the
// receiver's result, or 0 when it cannot be delivered or the payload exceeds
// the frame limit; platWinError says why it was not delivered. status (when
// not null) receives how it ended, as for platSendMessageTimeout (never
// PLAT_SEND_TIMEOUT: there is no deadline): PLAT_SEND_DONE exactly when it
// was delivered, so that a caller tells delivery from a result of 0 without
// reading the error text (which, after a send to a window of this process,
// may hold what failed inside its procedure). The fake window system
// (platfake.h) gives PLAT_SEND_GONE for a window it does not know, else
// PLAT_SEND_DONE.
inline intptr_t platSendCopyData(PlatHwnd to, PlatHwnd from, uint32_t code, const void *data, uint32_t length,
                                 int *status = nullptr) {
    int ignored = PLAT_SEND_DONE;
    return platWin.sendCopyData(to, from, code, data, length, status != nullptr ? status : &ignored);
}
// Queues a plain message for the window's thread and returns at once; false
// when it cannot be queued.
inline bool platPostMessage(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return platWin.postMessage(hwnd, msg, wParam, lParam);
}
// The one operation any thread may call (every other one belongs to the
// thread that runs the message loop): queues a plain message for hwnd, a
// window of this process, and returns at once, never waiting for the loop.
// The loop wakes (without spinning) and takes the message like any posted
// one; the messages of one thread arrive in the order it posted them, and
// those posted before the loop's thread calls platPostQuitMessage come
// before the quit. A message whose window is not, or no longer, a window of
// this process when the loop takes it is dropped. False when it cannot be
// queued; it sets no platWinError text (that text belongs to the loop's
// thread).
// - POSIX: a queue of the layer guarded by a mutex, and an eventfd in the
//   loop's epoll set (docs/posix-window-system.md); false for hwnd 0, before
//   the process made its first window (there is no loop to wake yet), while
//   10000 posts wait for the loop, or out of memory. A post that the posted
//   queue cannot take (it is full) is dropped, counted and reported like a
//   POST from a peer.
// - Win32: PostMessageA, which is safe on any thread; false when it fails.
inline bool platPostMessageFromThread(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return platWin.postMessageFromThread(hwnd, msg, wParam, lParam);
}

// Sends like platSendMessage, but waits at most timeoutMs milliseconds for the
// answer (0: without limit). *status (not null) says how it ended; the result
// is the receiver's for PLAT_SEND_DONE, else 0. After a timeout:
// - POSIX: the message stays in the receiver's stream and is handled once,
//   when the receiver serves again; nothing is in doubt.
// - Win32 (SendMessageTimeoutA, SMTO_NORMAL): a message the receiver had
//   already taken completes; one it had not is withdrawn. It is in doubt.
// Either way, once the receiver answers again (or its stream ends), the window
// set with platSetAwakeNotice is posted the notice message with the window as
// word parameter. PLAT_SEND_GONE means the platform says the window does not
// exist: on POSIX its endpoint is missing or refuses connections; on Win32
// IsWindow is false or the handle is invalid. A stream closed for a cap, a
// timeout or EAGAIN never counts as gone.
inline intptr_t platSendMessageTimeout(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam,
                                       uint32_t timeoutMs, int *status) {
    return platWin.sendMessageTimeout(hwnd, msg, wParam, lParam, timeoutMs, status);
}
// A delivery: posts WM_NULL to the window, then sends WM_COPYDATA (from,
// code, data, length) with the deadline of platSendMessageTimeout. On POSIX
// both frames go out in one write and the receiver queues the WM_NULL before
// it dispatches the WM_COPYDATA; it wakes once for both unless the payload
// reaches it in parts (a large one may), and then it may have taken the
// WM_NULL off its queue before the WM_COPYDATA arrives. On Win32 this and
// platSendMessageTimeout, from a window's thread to another thread's window,
// are sent by a thread of the layer while the caller takes no sent messages
// for up to 50 ms, then takes them as a plain send does: other senders wait
// in their own sends meanwhile instead of re-entering the caller.
inline intptr_t platDeliverCopyData(PlatHwnd to, PlatHwnd from, uint32_t code, const void *data, uint32_t length,
                                    uint32_t timeoutMs, int *status) {
    return platWin.deliverCopyData(to, from, code, data, length, timeoutMs, status);
}
// Names the window (of this process) that is posted msg, with the window that
// timed out as word parameter and token as long parameter, when a window that
// timed out answers again. Any process may post any message to a window, so
// a receiver takes the notice only when its long parameter is the token it
// chose (a secret: platRandom32). notify 0 turns the notices off.
inline void platSetAwakeNotice(PlatHwnd notify, uint32_t msg, uint32_t token) {
    platWin.setAwakeNotice(notify, msg, token);
}

// A send that does not wait (platSendAsync): a plain message, or a delivery
// (WM_NULL posted, then WM_COPYDATA), and where its outcome is posted.
struct PlatAsyncSend {
    PlatHwnd to;         // the window it goes to
    bool copyData;       // true: a delivery (from, code, data, length); false: a plain message
    uint32_t msg;        // plain: message number
    uintptr_t wParam;    // plain: word parameter
    intptr_t lParam;     // plain: long parameter
    PlatHwnd from;       // delivery: word parameter of the WM_COPYDATA
    uint32_t code;       // delivery: dwData
    const void *data;    // delivery: the bytes (may be null); kept by the caller as platSendAsync says
    uint32_t length;     // delivery: their count
    uint32_t timeoutMs;  // the deadline, as platSendMessageTimeout's (0: none)
    PlatHwnd notify;     // the window of this process that is posted the outcome
    uint32_t notifyMsg;  // the outcome's message number
    uint32_t token;      // the outcome's word parameter: names the send, and is the caller's secret
};
// Starts a send like platSendMessageTimeout / platDeliverCopyData, and returns
// at once; the calling thread never waits for the receiver. When the send
// ends, notify is posted notifyMsg with token as word parameter and the
// PlatSendStatus as long parameter, exactly once. A send that timed out posts
// the awake notice later, as a timed send does. Sends to one window are
// handed to it in the order they were started. A send to a window of this
// process calls its procedure at once, before the outcome is posted. An
// outcome whose notify window was destroyed meanwhile is not posted.
// - POSIX: the frames are written (or queued) on the window's stream at once,
//   so the data need not outlive the call; the answer is taken by the loop
//   (platGetMessage, or the wait of any send) and ends the send. A window
//   whose endpoint is missing or refuses connections is no failure to start:
//   true, and PLAT_SEND_GONE is posted. A stream closed for its output cap
//   (a receiver that reads nothing while 1 MiB waits) ends its sends with
//   PLAT_SEND_FAILED, though the receiver may yet handle those it was handed.
// - Win32: a delivery thread of the layer calls SendMessageTimeoutA
//   (SMTO_NORMAL) and posts the outcome; the data must stay valid until then.
// False, with platWinError set and nothing posted, when it cannot be started
// (to is 0, notify is not a window of this process, a payload over the frame
// limit, out of memory; POSIX: no usable runtime directory, a stream that
// cannot be opened to a window that exists).
inline bool platSendAsync(const PlatAsyncSend *send) { return platWin.sendAsync(send); }
// False only when the platform says the window does not exist (the rules of
// PLAT_SEND_GONE); a slow or stopped window exists.
inline bool platWindowExists(PlatHwnd hwnd) { return platWin.windowExists(hwnd); }
// The process that owns the window (Win32: GetWindowThreadProcessId), or 0
// when it is not known (not a window; POSIX: never tracked).
inline uint32_t platWindowProcess(PlatHwnd hwnd) { return platWin.windowProcess(hwnd); }

// The process behind a window, as a person would name it: its id and name.
// Beside platWindowOwner (the id alone, over a connection made and closed at
// once), for the daemon, which keeps the stream it asks on: it delivers to
// the window over it later.
constexpr uint32_t PLAT_PROCESS_NAME_MAX = 32;  // bytes of a process name, its terminating zero included
struct PlatProcessInfo {
    uint32_t pid;                      // the process id (0: not known)
    char name[PLAT_PROCESS_NAME_MAX];  // its name, cut to fit and zero-terminated ("" when not known)
};
// Fills *info with the process that owns window hwnd: POSIX, the peer's
// credentials on the window's stream (SO_PEERCRED) and /proc/PID/comm; Win32,
// GetWindowThreadProcessId and the base name of the process image. True when
// the process id is known (the name may still be ""); false, with *info all
// zero, when it is not (no such window, a table without the operation).
// POSIX may open the stream to the window to ask; nothing is sent on it.
inline bool platWindowProcessInfo(PlatHwnd hwnd, PlatProcessInfo *info) {
    *info = PlatProcessInfo{};
    return platWin.windowProcessInfo != nullptr && platWin.windowProcessInfo(hwnd, info);
}
// Back-pressure. While held, the window system reads no incoming stream but
// those it must (POSIX: the reply stream of a pending send and the incoming
// streams of the process a send waits for); other senders wait in the kernel
// and nothing is dropped. Does nothing on Win32, where a delivery holds the
// other senders back by itself (platDeliverCopyData).
inline void platHoldInput(bool hold) { platWin.holdInput(hold); }

// Starts (or restarts) timer id of a window of this process: every ms
// milliseconds (at least 1) a WM_TIMER with word parameter id is queued for
// it, at most one at a time, as on Win32. False when it cannot be set.
inline bool platSetTimer(PlatHwnd hwnd, uintptr_t id, uint32_t ms) { return platWin.setTimer(hwnd, id, ms); }
// Stops the timer; an unknown one is ignored.
inline void platKillTimer(PlatHwnd hwnd, uintptr_t id) { platWin.killTimer(hwnd, id); }

// The text of the window system's latest failure ("" when none). Static; the
// next failure overwrites it.
const char *platWinError();

// The process that owns the window, as a person asks for it (rtzc status):
// Win32 GetWindowThreadProcessId, POSIX the credentials of the window's
// endpoint (one connection, made and closed at once; a window of another
// user or one that does not answer gives 0). 0 when it is not known. The
// window system's own checks use platWindowProcess, which connects nowhere.
uint32_t platWindowOwner(PlatHwnd hwnd);

// Where platFindWindow looks, as a message that finds no window says it:
// POSIX "in the runtime directory /run/user/1000/rtz (XDG_RUNTIME_DIR/rtz)"
// (what chose it in brackets, and why it is refused when it is), Win32 "on
// the desktop WinSta0\\Default, session 1". Writes at most size bytes to out,
// always ended with a zero.
void platWindowPlace(char *out, uint32_t size);

// Makes SIGINT and SIGTERM (POSIX) destroy hwnd from inside the message loop,
// so that the loop ends normally. Does nothing where there are no such signals.
void platDestroyOnSignal(PlatHwnd hwnd);

// What platWatchSocket waits for (both may be given).
constexpr uint32_t PLAT_SOCKET_READ = 1;   // input, end of stream or an error
constexpr uint32_t PLAT_SOCKET_WRITE = 2;  // room to write (or an error)

// Watches a descriptor of the program's own (a socket a library runs) from
// the message loop, so that a tool serves it on the loop's thread without a
// thread of its own: once fd is ready for one of events, msg is posted to
// hwnd, a window of this process, with fd as the word parameter and the
// PLAT_SOCKET_* bits found as the long parameter, and the watch rests until
// the next call (one post per call, however long fd stays ready; call again
// after serving it). A window watches one descriptor: a call with another fd
// moves the watch to it; fd -1 or events 0 ends it; so does destroying the
// window, or closing fd. False, with platWinError saying why, when it cannot
// watch: hwnd is not a window of this process, fd is watched for another
// window, all PLAT_SOCKET_WATCHES are in use, or the kernel refused fd.
// - POSIX: the descriptor in the loop's epoll set (one shot).
// - Win32: not built (no tool needs it there); false.
bool platWatchSocket(PlatHwnd hwnd, int fd, uint32_t msg, uint32_t events);
constexpr int PLAT_SOCKET_WATCHES = 8;  // descriptors watched at once, in a process

// Waits ms milliseconds without serving messages.
void platWinSleep(uint32_t ms);

// The largest payload of a copy-data request (and so of a frame) on POSIX.
constexpr uint32_t PLAT_COPYDATA_MAX = 65536;

// The trace file, with the contract of _lopen/_llseek/_lwrite/_lclose. The
// open never creates the file; on POSIX it never follows a symbolic link and
// succeeds only for a regular file owned by the process's user. Returns a file
// number, or -1 on failure.
int platTraceOpen(const char *path);
// Why the last failed platTraceOpen failed ("No such file or
// directory", "not a regular file", "owned by another user", ...); "" before
// any failure. The text stays until the next failed open.
const char *platTraceOpenError();
// Moves to the end of the file; failures are ignored.
void platTraceSeekEnd(int file);
// Writes length bytes; failures are ignored.
void platTraceWrite(int file, const char *bytes, uint32_t length);
// Closes the file.
void platTraceClose(int file);

// What a message loop has seen of window-system errors (platNextMessage).
struct PlatLoopErrors {
    uint32_t total;   // errors since the loop began
    uint32_t inARow;  // errors since the last message taken
};
// The next message of a message loop: platGetMessage, where an error of the
// window system (-1; under Wine, for one a WM_COPYDATA of 2 MiB or more) is
// not the end of the loop. The first error is handed to report (when not
// null) with platWinError's text; every error is counted in errors, and the
// loop goes on; past 100 errors in a row it waits 10 ms before each retry,
// so that a lasting fault does not spin. Returns true with msg filled, false
// only for the quit message.
inline bool platNextMessage(PlatMsg *msg, PlatLoopErrors *errors, void (*report)(void *context, const char *why),
                            void *context) {
    for (;;) {
        int got = platGetMessage(msg);
        if (got > 0) {
            errors->inARow = 0;
            return true;
        }
        if (got == 0) return false;
        if (errors->total++ == 0 && report != nullptr) report(context, platWinError());
        if (++errors->inARow > 100) platWinSleep(10);
    }
}
// The same, with a report that takes no context.
inline bool platNextMessage(PlatMsg *msg, PlatLoopErrors *errors, void (*report)(const char *why)) {
    struct Plain {
        static void call(void *context, const char *why) { (*static_cast<void (**)(const char *)>(context))(why); }
    };
    return platNextMessage(msg, errors, report != nullptr ? Plain::call : nullptr, &report);
}
