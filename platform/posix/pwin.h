// The POSIX window system's internal header: the wire constants, the entry
// points beyond platwin.h that tests use (the runtime directory, windows
// reached by socket path, the loop's counters), and what its four parts share,
// each under the file that defines it: rundir.cpp (the runtime directory and
// titles), stream.cpp (streams and frames), loop.cpp (the event loop and its
// one state record, pwin::loop, and the utilities of all four) and window.cpp
// (windows, classes and the operation table). The wire protocol is described
// in docs/posix-window-system.md.
#pragma once

#include "platform/platbytes.h"
#include "platform/platform.h"
#include "platform/platwin.h"

#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <sys/types.h>
#include <sys/uio.h>

// Frame kinds and flags of the wire protocol.
constexpr uint8_t PWIN_SEND = 1;                            // a sent message; the receiver answers with REPLY or FAIL
constexpr uint8_t PWIN_POST = 2;                            // a posted message; no answer
constexpr uint8_t PWIN_REPLY = 3;                           // the result of a sent message
constexpr uint8_t PWIN_FAIL = 4;                            // a sent message was not delivered; carries the reason text
constexpr uint8_t PWIN_F_COPYDATA = 1;                      // the message is WM_COPYDATA with a request
constexpr uint8_t PWIN_F_HASDATA = 2;                       // the request carries payload bytes (lpData not null)
constexpr uint32_t PWIN_HEADER = 12;                        // bytes of a frame header
constexpr uint32_t PWIN_BODY_MAX = PLAT_COPYDATA_MAX + 64;  // the largest frame body accepted

// The bounds of the loop (docs/posix-window-system.md explains each).
constexpr uint32_t PWIN_OUT_CAP = 1u << 20;     // unread output of one stream before it is closed
constexpr uint32_t PWIN_IN_CAP = 256u << 10;    // buffered input of one stream before it is paused
constexpr uint32_t PWIN_IN_TOTAL = 16u << 20;   // buffered input of all streams before they are paused
constexpr uint32_t PWIN_FRAME_TIMEOUT = 10000;  // ms an incomplete frame may be held (RTZ_FRAME_TIMEOUT)
constexpr uint32_t PWIN_ACCEPT_RETRY = 1000;    // ms between accept attempts while descriptors are exhausted
constexpr uint32_t PWIN_POST_FLUSH = 5000;      // ms a post waits for its frame to be written
constexpr uint32_t PWIN_QUEUE_MAX = 10000;      // posted messages a process queues

// Checks that path is a directory (not a symbolic link) owned by the effective
// user and closed to group and others. Returns true when it is; otherwise
// writes the reason into why (size bytes) and returns false.
bool platPosixCheckDir(const char *path, char *why, size_t size);

// The runtime directory in use: RTZ_RUNTIME_DIR when set, else
// $XDG_RUNTIME_DIR/rtz, else /tmp/rtz-<uid>; created with mode 0700 on first
// use. Returns null (and platWinError says why) when it is refused.
const char *platPosixRuntimeDir();

// Creates an untitled window of a registered class whose endpoint is the
// socket at socketPath, outside the runtime directory. Returns 0 on failure.
PlatHwnd platPosixCreateWindowAt(const char *socketPath, const char *className);

// Sends WM_COPYDATA to the window listening at socketPath, like
// platSendCopyData (the frame is addressed to window to).
intptr_t platPosixSendCopyDataAt(const char *socketPath, PlatHwnd to, PlatHwnd from, uint32_t code, const void *data,
                                 uint32_t length);

// Posted messages from other processes that this one dropped because its
// queue was full (each also wrote one line on standard error).
uint64_t platPosixDroppedPosts();
// Streams this process closed as broken peers (output cap, stalled frame).
uint64_t platPosixClosedPeers();

// --- shared by the four parts ------------------------------------------------

namespace pwin {

struct WinClass;
struct Window;
struct Conn;

// What an entry of the epoll set is; the first member of each such record.
enum class WatchKind : uint8_t { Listen = 1, Stream = 2, Signal = 3, Wake = 4, Socket = 5 };
struct Watch {
    WatchKind kind;  // which record holds it
};

// rundir.cpp ------------------------------------------------------------------

// The runtime directory (checked, created), or null with the error set. The
// path is worked out again only when RTZ_RUNTIME_DIR or XDG_RUNTIME_DIR change.
const char *runtimeDir();
// Generation of the runtime directory: changes whenever its path does.
uint32_t runtimeGen();
// The endpoint path of window hwnd in dir.
void windowPath(char *out, size_t size, const char *dir, PlatHwnd hwnd);
enum class Endpoint : uint8_t { Alive, Gone, Unknown };
// Connects a non-blocking socket to the endpoint at path: its descriptor,
// with *err 0 when it connected, else connect's errno (EAGAIN or EINPROGRESS:
// under way); -1 when there is none, with *err ENAMETOOLONG when path does
// not fit a socket address, else socket's errno.
int connectNonBlocking(const char *path, int *err);
// Probes the endpoint at path with a non-blocking connect: GONE for ENOENT or
// ECONNREFUSED, ALIVE when it connects or would, UNKNOWN otherwise (EAGAIN,
// no descriptor, ...).
Endpoint probeEndpoint(const char *path);
// The process that listens at the endpoint path (SO_PEERCRED of a connection
// made and closed at once), or 0 when none answers or it is another user's.
uint32_t endpointProcess(const char *path);
// The live window holding title in dir, or 0 (a stale entry counts as absent).
PlatHwnd lookupTitle(const char *dir, const char *title);
// The window that title's entry in dir names, alive or not; 0 for none.
PlatHwnd titleEntry(const char *dir, const char *title);
// Takes title for hwnd under the directory's lock; false (error set) when a
// live window holds it or it cannot be made.
bool takeTitle(const char *dir, const char *title, PlatHwnd hwnd);
// Drops title if it still names hwnd.
void dropTitle(const char *dir, const char *title, PlatHwnd hwnd);
constexpr size_t MAX_TITLE = 100;    // characters of a title
constexpr size_t DIR_MAX = 96;       // bytes of a runtime directory path
constexpr size_t PATH_MAX_UN = 108;  // bytes of a socket path (sun_path)

// stream.cpp ------------------------------------------------------------------

// One stream to a peer. Outgoing streams were connected by us and carry our
// SEND/POST frames and the peer's REPLY/FAIL; incoming ones the reverse.
struct Conn {
    Watch watch;            // WatchKind::Stream
    int fd;                 // the socket; -1 once dead
    bool outgoing;          // true when we connected
    bool ready;             // on the ready list (holds a whole frame to take)
    bool inSet;             // fd is in the epoll set (a paused, idle stream leaves it)
    uint32_t events;        // the epoll events registered for fd
    uint64_t key;           // outgoing: the key it is found by (0 for none)
    char *target;           // outgoing by path only: the socket path (owned)
    pid_t peerPid;          // the peer's process (SO_PEERCRED)
    unsigned char *in;      // input block
    size_t inOff;           // first byte not yet taken
    size_t inLen;           // bytes in the block (taken ones included)
    size_t inCap;           // size of the block
    unsigned char *out;     // output not yet written
    size_t outOff;          // first byte not yet written
    size_t outLen;          // bytes in the block (written ones included)
    size_t outCap;          // size of the block
    uint64_t partialSince;  // ms since an incomplete frame is held; 0 for none
    uint64_t outSince;      // ms since output waits unwritten; 0 for none
    int busy;               // served or waited on: not freed while above 0
    Conn *next;             // list of all streams
    Conn *prev;             // and back
    Conn *hashNext;         // chain of the outgoing streams' table
    Conn *readyNext;        // the ready list
    Conn *deadNext;         // the list of dead streams not yet freed
};

// The epoll set, made on first use; -1 (error set) when it cannot be.
int epollSet();
// The outgoing stream of key (and path, for path-addressed ones), connecting
// and checking its owner when there is none. Null with the error set; when
// gone is not null it says whether the endpoint does not exist.
Conn *connOpen(uint64_t key, const char *path, bool byPath, bool *gone);
// The live outgoing stream of key (not a path-addressed one), or null.
Conn *connFind(uint64_t key);
// The state of the endpoint at path of the window whose streams have key,
// as probeEndpoint tells it but without leaving a stream behind in its
// process: this process's stream to it, when there is one and its peer has
// not hung up, says it lives while path is still there; else a stream is
// connected without blocking and kept (later sends and checks use it).
Endpoint watchedEndpoint(uint64_t key, const char *path);
// A stream for an accepted descriptor (already non-blocking), or null.
Conn *connAccepted(int fd, pid_t peerPid);
// The peer's credentials; true when it runs as our effective user.
bool peerCred(int fd, unsigned *uid, pid_t *pid);
// Takes len bytes (a frame) off the front of c's input.
void consume(Conn *c, size_t len);
// Closes a dead or broken stream. Frames it delivered before stay and are
// still served; the waits on it end once those are.
void connKill(Conn *c);
// Closes a peer that broke the protocol or its bounds, with one line saying why.
void closeBroken(Conn *c, const char *why);
// Frees dead streams that nobody serves or waits on and that hold no frame;
// it walks the dead ones only.
void connSweep();
// Reads once what the stream has, as far as its bounds allow; false when it
// died (then it is killed).
bool connRead(Conn *c);
// Writes what is queued; false when the stream died.
bool connFlush(Conn *c);
// Queues the frames given as pieces and writes as much as the kernel takes at
// once, in one call. A stream whose unread output passes PWIN_OUT_CAP is
// closed as a broken peer. False when the stream is dead or was closed.
bool connWrite(Conn *c, const struct iovec *pieces, int count);
// Writes one frame (header built here) with a body and an optional tail.
bool writeFrame(Conn *c, uint8_t kind, uint8_t flags, uint32_t seq, const unsigned char *body, uint32_t bodyLen,
                const void *tail, uint32_t tailLen);
// Writes a FAIL frame carrying why.
void writeFail(Conn *c, uint32_t seq, const char *why);
// Builds a frame header.
void frameHeader(unsigned char *head, uint32_t bodyLen, uint32_t seq, uint8_t kind, uint8_t flags);
// Unread input of c, and whether it starts with a whole frame (or a header
// announcing a body over the limit).
inline size_t unread(const Conn *c) { return c->inLen - c->inOff; }
bool hasFrame(const Conn *c);
// Sets the epoll events c should have now (reading unless paused, writing
// while output is queued).
void connWatch(Conn *c);
// Re-evaluates every stream's events (after a change of the pause rules).
void watchAll();

// loop.cpp: the state -----------------------------------------------------------

struct Pending;  // a send waiting for its answer, on the waiter's stack
struct Late;     // a send whose deadline passed, its answer still awaited
struct Async;    // a send started by platSendAsync, its answer awaited

// One window timer.
struct Timer {
    PlatHwnd hwnd;      // the window, 0 while the slot is free
    uintptr_t id;       // its id
    uint32_t interval;  // ms
    uint64_t due;       // time of the next WM_TIMER
};
constexpr int MAX_TIMERS = 32;  // timers of a process

// A descriptor of the program's own watched for a window (platWatchSocket).
struct SocketWatch {
    Watch watch = {WatchKind::Socket};  // its entry in the epoll set (first member)
    PlatHwnd hwnd = 0;                  // the window told, 0 while the slot is free
    int fd = -1;                        // the descriptor
    uint32_t msg = 0;                   // the message posted
};

// The whole state of the window system, one record (loop, below): what the
// four parts share and what the loop keeps between its rounds. Other
// threads touch only the fields after threadLock, and only under it;
// everything else belongs to the thread that runs the loop.
struct Loop {
    // streams and windows
    Conn *conns = nullptr;      // every stream
    size_t totalIn = 0;         // unread input bytes of all streams
    int epollFd = -1;           // the loop's epoll set (-1 until made)
    size_t deadCount = 0;       // dead streams not yet freed
    Conn *dead = nullptr;       // and their list (connSweep walks only it)
    size_t partialCount = 0;    // streams holding an incomplete frame
    Window *windows = nullptr;  // this process's windows
    uint64_t droppedPosts = 0;  // platPosixDroppedPosts
    uint64_t closedPeers = 0;   // platPosixClosedPeers
    char errorText[400] = {};   // platWinError
    // sends and their answers
    Pending *pendings = nullptr;   // all waiting sends, innermost first
    Late *lates = nullptr;         // all late sends
    Async *asyncHead = nullptr;    // all started sends, oldest first
    Async *asyncTail = nullptr;    // and the newest
    uint64_t nextAsyncDue = 0;     // earliest deadline among them (0: none); may be early, never late
    uint32_t nextSeq = 0;          // last sequence number used
    Conn *answersHead = nullptr;   // outgoing streams holding whole frames
    Conn *answersTail = nullptr;   // and the last of them
    Conn *requestsHead = nullptr;  // incoming streams holding whole frames
    Conn *requestsTail = nullptr;  // and the last of them
    // the posted queue and what feeds it
    PlatMsg *queue = nullptr;       // posted messages, a ring
    size_t queueHead = 0;           // its oldest
    size_t queueLen = 0;            // how many it holds
    size_t queueCap = 0;            // its size
    bool quitPosted = false;        // platPostQuitMessage was called
    PlatHwnd awakeHwnd = 0;         // platSetAwakeNotice: the window told
    uint32_t awakeMsg = 0;          // and its message
    uint32_t awakeToken = 0;        // and the notice's long parameter
    Timer timers[MAX_TIMERS] = {};  // window timers
    int timersUsed = 0;             // slots a timer was ever set in (the first ones: a free one is taken first)
    SocketWatch sockets[PLAT_SOCKET_WATCHES];  // platWatchSocket
    // the bounds
    bool held = false;              // platHoldInput(true)
    bool pausedMode = false;        // held, or the total input bound reached
    bool acceptsOff = false;        // descriptors ran out: endpoints left the set
    uint64_t acceptRetryAt = 0;     // when to try accepting again
    uint64_t nextPartialCheck = 0;  // when the oldest incomplete frame expires (0: none known)
    int frameTimeoutMs = -1;        // RTZ_FRAME_TIMEOUT, read once
    // signals
    int signalPipe[2] = {-1, -1};             // written by the signal handler
    PlatHwnd signalHwnd = 0;                  // destroyed when a signal arrives
    Watch signalWatch = {WatchKind::Signal};  // the pipe's entry in the epoll set
    // posts from other threads (platPostMessageFromThread)
    pthread_mutex_t threadLock = PTHREAD_MUTEX_INITIALIZER;  // guards the fields below
    int wakeFd = -1;                      // eventfd in the epoll set, written when a post arrives; -1 until made
    pid_t wakeOwner = 0;                  // the process that made it (a forked child makes its own)
    Watch wakeWatch = {WatchKind::Wake};  // its entry in the epoll set
    PlatMsg *threadQueue = nullptr;       // the posts not yet taken by the loop, a ring
    size_t threadHead = 0;                // its oldest
    size_t threadLen = 0;                 // how many it holds
    size_t threadCap = 0;                 // its size
};
extern Loop loop;  // the one state of the window system

// loop.cpp: utilities of all four parts ------------------------------------------

// Sets the text of platWinError (printf-style).
void setError(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Empties the text of platWinError.
void clearError();
// Writes one line "rtz window system: <text>" on standard error, when there is one.
void warn(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Milliseconds of a monotonic clock.
uint64_t nowMs();
// A zeroed record of size bytes from the platform allocator (platAlloc), or
// null with the error "out of memory". Every block of the window system
// comes from platAlloc and goes back to platAlloc.free.
void *newRecord(size_t size);

// loop.cpp: the loop ------------------------------------------------------------

// Adds fd to the epoll set for input, reported through watch; false when
// there is no set or the descriptor cannot be added.
bool watchInput(int fd, Watch *watch);
// A new epoll set ep was made: the wake-up of posts from other threads joins
// it (made first, or again in a forked child). Without it such posts fail.
void watchThreadPosts(int ep);
// Whether the loop may read c now: the pause rules.
bool mayRead(const Conn *c);
// Bytes c may read now, at most room (0: paused).
size_t readAllowance(const Conn *c, size_t room);
// Takes an incoming stream on window w's endpoint (the accept step).
void acceptOn(Window *w);
// c holds a whole frame to take: it goes on the ready list.
void markReady(Conn *c);
// An incomplete frame started to be held (the frame timeout's clock).
void partialStarted(uint64_t now);
// One round of the loop: collects what is buffered, waits up to timeout ms
// (-1: for ever) for the epoll set, accepts, reads and writes, and serves the
// whole frames taken (incoming SEND/POST only when serveIncoming).
void step(int timeout, bool serveIncoming);
// A SEND to write, with the POST joined to it (a delivery's WM_NULL); the
// pieces stay the caller's.
struct Outgoing {
    const unsigned char *post;  // the 24-byte body of a plain message posted first (plainBody), or null
    uint8_t flags;              // the SEND's PWIN_F_* flags
    const unsigned char *body;  // the SEND's body: 24 bytes, 32 for WM_COPYDATA
    uint32_t bodyLen;           // its length
    const void *data;           // the payload after the body, or null
    uint32_t dataLen;           // its length (0 when data is null)
};
// Sends out on stream c and waits up to timeoutMs (0: for ever) for its
// answer, serving meanwhile. Returns the receiver's result with *status
// PLAT_SEND_DONE, else 0 with PLAT_SEND_FAILED (the stream died or the
// receiver refused) or PLAT_SEND_TIMEOUT (the answer, when it comes, posts
// the awake notice); the error is set then.
intptr_t sendOn(Conn *c, PlatHwnd to, const Outgoing &out, uint32_t timeoutMs, int *status);
// Starts send (its to, timeoutMs, notify, notifyMsg, token) as out on stream
// c and returns without waiting; the loop ends it (postOutcome): a REPLY
// with PLAT_SEND_DONE, a FAIL or the stream's end with failedStatus(path),
// the deadline with PLAT_SEND_TIMEOUT, after which it is late like a timed
// send. Every byte of out is copied or written before it returns. False
// (error set, nothing written, nothing posted) only when out of memory.
bool sendAsyncOn(Conn *c, const char *path, const Outgoing &out, const PlatAsyncSend *send);
// Posts the outcome of a started send to notify (word parameter token, long
// parameter status), unless notify is no longer a window of this process;
// when the queue is full, one line says the outcome of the send to to was lost.
void postOutcome(PlatHwnd notify, uint32_t msg, uint32_t token, PlatHwnd to, int status);
// The status of a send that was not answered: PLAT_SEND_GONE when the
// endpoint at path is missing or refuses connections, else PLAT_SEND_FAILED.
int failedStatus(const char *path);
// Posts a message on stream c and waits (without serving) until its frame is written.
bool postOn(Conn *c, const unsigned char *body, uint32_t bodyLen);
// Queues a message for a window of this process; false (error set) when full.
bool queuePush(const PlatMsg &m);
// Takes the oldest queued message; false when none.
bool queuePop(PlatMsg *m);
// Gets the next posted message like platGetMessage, serving meanwhile.
int getMessage(PlatMsg *msg);
// Makes getMessage return 0 once the queued messages are taken.
void postQuit();
// The loop's hold (platHoldInput).
void holdInput(bool hold);
// The awake notice (platSetAwakeNotice).
void setAwakeNotice(PlatHwnd notify, uint32_t msg, uint32_t token);
// Timers (platSetTimer, platKillTimer).
bool setTimer(PlatHwnd hwnd, uintptr_t id, uint32_t ms);
void killTimer(PlatHwnd hwnd, uintptr_t id);
// Called when an endpoint leaves or joins: the listening sockets' epoll entries.
void watchListener(Window *w);
void unwatchListener(Window *w);
// A descriptor was freed: accepting may start again.
void descriptorFreed();
// The signal pipe: SIGINT and SIGTERM destroy hwnd from inside the loop.
void destroyOnSignal(PlatHwnd hwnd);
// Forgets hwnd as the signal's target.
void forgetWindow(PlatHwnd hwnd);
// platWatchSocket; and the end of one watch.
bool socketWatch(PlatHwnd hwnd, int fd, uint32_t msg, uint32_t events);
void socketUnwatch(SocketWatch *s);
// Queues a message for window hwnd from any thread, for the loop to take
// (platPostMessageFromThread); false when the window system cannot take it.
// Sets no error text (platWinError belongs to the loop's thread).
bool postFromThread(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);

// window.cpp ------------------------------------------------------------------

struct WinClass {
    char name[64];     // class name
    PlatWndProc proc;  // its window procedure
};

struct Window {
    Watch watch;                // WatchKind::Listen
    PlatHwnd hwnd;              // handle
    int listenFd;               // the endpoint others connect to
    bool listening;             // listenFd is in the epoll set
    const WinClass *cls;        // class of the window
    char path[PATH_MAX_UN];     // socket path, unlinked when destroyed
    char title[MAX_TITLE + 1];  // title held, "" for none
    char dir[DIR_MAX];          // the runtime directory it lives in
    pid_t owner;                // the process that made it (a fork's child does not own it)
    Window *next;               // list of this process's windows
};

// The window of this process with handle hwnd, or null.
Window *findLocal(PlatHwnd hwnd);
// Calls the window's procedure.
intptr_t callProc(Window *w, uint32_t msg, uintptr_t wParam, intptr_t lParam);
bool destroyWindow(PlatHwnd hwnd);

}  // namespace pwin
