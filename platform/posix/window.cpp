// Windows, classes and the operation table of the POSIX window system: a
// window is a listening Unix-domain socket in the per-user runtime directory,
// a title is a symbolic link naming the window's handle, and messages travel
// as frames over one stream per (process, target window). A send waits for
// its reply and serves the messages sent to this process's windows meanwhile,
// as Win32 does. See docs/posix-window-system.md.
#include "platform/platform.h"
#include "platform/platwin.h"
#include "platform/posix/pwin.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace pwin {

namespace {

constexpr int kMaxClasses = 16;

WinClass classes[kMaxClasses];  // registered classes
int classCount;                 // how many
uint32_t handleSalt;            // mixes the fallback handles

// The key of the stream to window hwnd of the runtime directory in use.
uint64_t handleKey(PlatHwnd hwnd) { return static_cast<uint64_t>(runtimeGen() & 0x7FFFFFFFu) << 32 | hwnd; }

// The key of the stream to the socket at path (the path-addressed entry points).
uint64_t pathKey(const char *path) {
    uint64_t h = 1469598103934665603ull;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(path); *p != 0; p++)
        h = (h ^ *p) * 1099511628211ull;
    // The top bit keeps path keys apart from handle keys, whose generation is masked to 31 bits
    // and so leaves bit 63 clear. It also makes the key nonzero, which connKill needs to take the
    // stream out of the hash table. Two paths can still share a hash, so connOpen compares the
    // path itself when byPath is set.
    return h | 1ull << 63;
}

const WinClass *findClass(const char *name) {
    for (int i = 0; i < classCount; i++)
        if (name != nullptr && strcmp(classes[i].name, name) == 0) return &classes[i];
    setError("window class %s is not registered", name != nullptr ? name : "(null)");
    return nullptr;
}

// Opens a listening endpoint at path; -1 (error set) on failure.
int listenAt(const char *path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof addr.sun_path) {
        setError("socket path too long: %s", path);
        return -1;
    }
    memcpy(addr.sun_path, path, strlen(path) + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        setError("socket: %s", strerror(errno));
        return -1;
    }
    // bind creates the socket file and fails with EADDRINUSE when the name exists, even if no
    // process listens there any more. createWindow looks for that errno.
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        setError("cannot bind %s: %s", path, strerror(errno));
        close(fd);
        return -1;
    }
    if (listen(fd, 128) != 0) {
        setError("listen: %s", strerror(errno));
        // From bind onwards the socket file exists, so this failure must remove it; the earlier
        // ones leave nothing on disk.
        unlink(path);
        close(fd);
        return -1;
    }
    return fd;
}

// Draws until the handle is nonzero, since 0 stands for no window, and unused in this process.
// Handles of other processes are not checked here; a clash with one shows up as a failed bind in
// createWindow. The fallback steps handleSalt on each draw, so a rejected value is not simply
// drawn again.
PlatHwnd newHandle() {
    for (;;) {
        uint32_t h = 0;
        if (getrandom(&h, sizeof h, 0) != sizeof h)
            h = static_cast<uint32_t>(getpid()) * 2654435761u + ++handleSalt * 40503u;
        if (h != 0 && findLocal(h) == nullptr) return h;
    }
}

// At the process's end, the endpoints and titles of windows never destroyed
// go too (after a crash they stay behind and count as stale).
void removeLeftovers() {
    for (Window *w = loop.windows; w != nullptr; w = w->next) {
        if (w->owner != getpid()) continue;
        if (w->title[0] != '\0') dropTitle(w->dir, w->title, w->hwnd);
        if (w->listenFd >= 0) unlink(w->path);
    }
}

Window *addWindow(const WinClass *cls, PlatHwnd hwnd, int fd, const char *path) {
    static bool cleanupSet = false;
    if (!cleanupSet) cleanupSet = atexit(removeLeftovers) == 0;
    size_t pathLength = strlen(path);
    if (pathLength >= sizeof(Window::path)) {  // never so: the endpoint is bound to this path
        setError("socket path too long");
        return nullptr;
    }
    Window *w = static_cast<Window *>(newRecord(sizeof(Window)));
    if (w == nullptr) return nullptr;
    w->watch.kind = WatchKind::Listen;
    w->hwnd = hwnd;
    w->listenFd = fd;
    w->cls = cls;
    w->owner = getpid();
    memcpy(w->path, path, pathLength + 1);
    w->next = loop.windows;
    loop.windows = w;
    watchListener(w);
    return w;
}

void unlinkWindow(Window *w) {
    for (Window **pp = &loop.windows; *pp != nullptr; pp = &(*pp)->next)
        if (*pp == w) {
            *pp = w->next;
            break;
        }
}

void closeEndpoint(Window *w) {
    // The watch ends first, while the number still belongs to this socket; after close the system
    // may give it to another descriptor.
    unwatchListener(w);
    if (w->listenFd >= 0) {
        close(w->listenFd);
        descriptorFreed();
    }
    w->listenFd = -1;
    // Without the file, probeEndpoint gets ENOENT for this path and reports the window as Gone.
    unlink(w->path);
}

// --- the operations ----------------------------------------------------------

// Whether window hwnd (not of this process) of dir, the runtime directory in
// use, is alive, told without leaving a stream behind in its process.
Endpoint remoteEndpoint(const char *dir, PlatHwnd hwnd) {
    char path[DIR_MAX + 16];
    windowPath(path, sizeof path, dir, hwnd);
    return watchedEndpoint(handleKey(hwnd), path);
}

PlatHwnd findWindow(const char *title) {
    if (title == nullptr || title[0] == '\0') return 0;
    const char *dir = runtimeDir();
    if (dir == nullptr) return 0;
    PlatHwnd h = titleEntry(dir, title);
    if (h == 0) return 0;
    if (findLocal(h) != nullptr) return h;
    return remoteEndpoint(dir, h) != Endpoint::Gone ? h : 0;
}

bool registerClass(const PlatWindowClass *cls) {
    // The strcpy below has no bound of its own; this test is what limits a name to 63 characters.
    if (cls == nullptr || cls->name == nullptr || cls->proc == nullptr || strlen(cls->name) >= 64) {
        setError("invalid window class");
        return false;
    }
    for (int i = 0; i < classCount; i++)
        if (strcmp(classes[i].name, cls->name) == 0) {
            setError("class %s is already registered", cls->name);
            return false;
        }
    if (classCount == kMaxClasses) {
        setError("too many window classes");
        return false;
    }
    strcpy(classes[classCount].name, cls->name);
    classes[classCount].proc = cls->proc;
    classCount++;
    return true;
}

PlatHwnd createWindow(const char *className, const char *title, uint32_t) {
    const WinClass *cls = findClass(className);
    if (cls == nullptr) return 0;
    const char *dir = runtimeDir();
    if (dir == nullptr) return 0;
    if (title != nullptr && strlen(title) > MAX_TITLE) {
        setError("title too long (at most %d characters)", static_cast<int>(MAX_TITLE));
        return 0;
    }
    // The endpoint first, then the title: whoever finds the title can connect.
    PlatHwnd hwnd = 0;
    int fd = -1;
    char path[DIR_MAX + 16];
    for (int tries = 0; tries < 16 && fd < 0; tries++) {
        hwnd = newHandle();
        windowPath(path, sizeof path, dir, hwnd);
        fd = listenAt(path);
        if (fd < 0 && errno == EADDRINUSE && probeEndpoint(path) == Endpoint::Gone) unlink(path);  // a dead process's
    }
    if (fd < 0) return 0;
    Window *w = addWindow(cls, hwnd, fd, path);
    if (w == nullptr) {
        close(fd);
        unlink(path);
        return 0;
    }
    if (title != nullptr && title[0] != '\0') {
        if (!takeTitle(dir, title, hwnd)) {
            closeEndpoint(w);
            unlinkWindow(w);
            platAlloc.free(w);
            return 0;
        }
        strcpy(w->title, title);
        snprintf(w->dir, sizeof w->dir, "%s", dir);
    }
    callProc(w, PLAT_WM_CREATE, 0, 0);
    return hwnd;
}

void showWindow(PlatHwnd, uint32_t) {}

void updateWindow(PlatHwnd hwnd) {
    if (Window *w = findLocal(hwnd)) callProc(w, PLAT_WM_PAINT, 0, 0);
}

void paintEmpty(PlatHwnd) {}

void translateMessage(const PlatMsg *) {}

intptr_t dispatchMessage(const PlatMsg *msg) {
    Window *w = findLocal(msg->hwnd);
    // A handle without a local window, such as one destroyed after the message was fetched, yields
    // 0.
    return w != nullptr ? callProc(w, msg->message, msg->wParam, msg->lParam) : 0;
}

intptr_t defWindowProc(PlatHwnd hwnd, uint32_t msg, uintptr_t, intptr_t) {
    if (msg == PLAT_WM_CLOSE) destroyWindow(hwnd);
    return 0;
}

void postQuitMessage(int) { postQuit(); }

// The SEND/POST body of a plain message.
void plainBody(unsigned char *body, PlatHwnd to, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    // Little-endian layout: handle at 0, message at 4, wParam at 8, lParam at 16, 24 bytes in all.
    // sendTo extends it to 32 for copy data, with the code at 24 and the length at 28.
    platStoreLe32(body, to);
    platStoreLe32(body + 4, msg);
    platStoreLe64(body + 8, static_cast<uint64_t>(wParam));
    // The sign is kept in widening: -1 travels as eight 0xff bytes whatever the width of intptr_t.
    platStoreLe64(body + 16, static_cast<uint64_t>(static_cast<int64_t>(lParam)));
}

// The frames of a send built in the caller's body (32 bytes) and post (24
// bytes): a plain message or WM_COPYDATA (from as wParam), with or without a
// WM_NULL post joined to it.
Outgoing buildSend(unsigned char *body, unsigned char *post, PlatHwnd to, uint32_t msg, uintptr_t wParam,
                   intptr_t lParam, bool copyData, uint32_t code, const void *data, uint32_t length, bool withPost) {
    plainBody(body, to, msg, wParam, copyData ? 0 : lParam);
    uint8_t flags = 0;
    if (copyData) {
        platStoreLe32(body + 24, code);
        platStoreLe32(body + 28, length);
        flags = static_cast<uint8_t>(PWIN_F_COPYDATA | (data != nullptr ? PWIN_F_HASDATA : 0));
    }
    if (withPost) plainBody(post, to, PLAT_WM_NULL, 0, 0);
    return Outgoing{withPost ? post : nullptr, flags, body, copyData ? 32u : 24u, data, data != nullptr ? length : 0};
}

// One send on stream c to the window at path (null: window to of the
// runtime directory dir), with or without a WM_NULL post joined to it.
intptr_t sendOnStream(Conn *c, const char *path, const char *dir, PlatHwnd to, uint32_t msg, uintptr_t wParam,
                      intptr_t lParam, bool copyData, uint32_t code, const void *data, uint32_t length, bool withPost,
                      uint32_t timeoutMs, int *status) {
    unsigned char body[32];
    unsigned char post[24];
    Outgoing out = buildSend(body, post, to, msg, wParam, lParam, copyData, code, data, length, withPost);
    intptr_t r = sendOn(c, to, out, timeoutMs, status);
    if (*status == PLAT_SEND_FAILED) {  // the error text stays the send's
        char own[DIR_MAX + 16];
        if (path == nullptr) {
            windowPath(own, sizeof own, dir, to);
            path = own;
        }
        *status = failedStatus(path);
    }
    if (*status == PLAT_SEND_DONE) clearError();  // what failed in a nested serve is not this send's failure
    return r;
}

// One send to the window at path (key: its stream's), with or without a
// WM_NULL post joined to it.
intptr_t sendTo(uint64_t key, const char *path, bool byPath, PlatHwnd to, uint32_t msg, uintptr_t wParam,
                intptr_t lParam, bool copyData, uint32_t code, const void *data, uint32_t length, bool withPost,
                uint32_t timeoutMs, int *status) {
    if (copyData && data != nullptr && length > PLAT_COPYDATA_MAX) {
        setError("payload of %u bytes exceeds the limit of %u bytes", length, static_cast<unsigned>(PLAT_COPYDATA_MAX));
        *status = PLAT_SEND_FAILED;
        return 0;
    }
    bool gone = false;
    Conn *c = connOpen(key, path, byPath, &gone);
    if (c == nullptr) {
        *status = gone ? PLAT_SEND_GONE : PLAT_SEND_FAILED;
        return 0;
    }
    return sendOnStream(c, path, nullptr, to, msg, wParam, lParam, copyData, code, data, length, withPost, timeoutMs,
                        status);
}

// A send to window hwnd of the runtime directory. A stream open to it
// already is found by its key: the path is made only to connect one, or
// to tell why a send failed.
intptr_t sendRemote(PlatHwnd to, uint32_t msg, uintptr_t wParam, intptr_t lParam, bool copyData, uint32_t code,
                    const void *data, uint32_t length, bool withPost, uint32_t timeoutMs, int *status) {
    const char *dir = runtimeDir();
    if (dir == nullptr) {
        *status = PLAT_SEND_FAILED;
        return 0;
    }
    if (copyData && data != nullptr && length > PLAT_COPYDATA_MAX) {
        setError("payload of %u bytes exceeds the limit of %u bytes", length, static_cast<unsigned>(PLAT_COPYDATA_MAX));
        *status = PLAT_SEND_FAILED;
        return 0;
    }
    if (Conn *c = connFind(handleKey(to)))
        return sendOnStream(c, nullptr, dir, to, msg, wParam, lParam, copyData, code, data, length, withPost, timeoutMs,
                            status);
    char path[DIR_MAX + 16];
    windowPath(path, sizeof path, dir, to);
    return sendTo(handleKey(to), path, false, to, msg, wParam, lParam, copyData, code, data, length, withPost,
                  timeoutMs, status);
}

intptr_t sendMessageTimeout(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam, uint32_t timeoutMs,
                            int *status) {
    clearError();
    if (Window *w = findLocal(hwnd)) {
        *status = PLAT_SEND_DONE;
        return callProc(w, msg, wParam, lParam);
    }
    if (hwnd == 0) {
        setError("no window to send to");
        *status = PLAT_SEND_GONE;
        return 0;
    }
    return sendRemote(hwnd, msg, wParam, lParam, false, 0, nullptr, 0, false, timeoutMs, status);
}

intptr_t sendMessage(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    int status;
    // The status is dropped, so a failure can look like a procedure that returned 0; the error
    // text is what remains to tell them apart.
    return sendMessageTimeout(hwnd, msg, wParam, lParam, 0, &status);
}

intptr_t copyData(PlatHwnd to, PlatHwnd from, uint32_t code, const void *data, uint32_t length, bool withPost,
                  uint32_t timeoutMs, int *status) {
    clearError();
    if (to == 0) {
        setError("no window to send to");
        *status = PLAT_SEND_GONE;
        return 0;
    }
    if (data != nullptr && length > PLAT_COPYDATA_MAX) {
        setError("payload of %u bytes exceeds the limit of %u bytes", length, static_cast<unsigned>(PLAT_COPYDATA_MAX));
        *status = PLAT_SEND_FAILED;
        return 0;
    }
    if (Window *w = findLocal(to)) {
        if (withPost) queuePush(PlatMsg{to, PLAT_WM_NULL, 0, 0});
        PlatCopyData cd{code, length, data};
        *status = PLAT_SEND_DONE;
        return callProc(w, PLAT_WM_COPYDATA, from, reinterpret_cast<intptr_t>(&cd));
    }
    return sendRemote(to, PLAT_WM_COPYDATA, from, 0, true, code, data, length, withPost, timeoutMs, status);
}

intptr_t sendCopyData(PlatHwnd to, PlatHwnd from, uint32_t code, const void *data, uint32_t length, int *status) {
    return copyData(to, from, code, data, length, false, 0, status);
}

intptr_t deliverCopyData(PlatHwnd to, PlatHwnd from, uint32_t code, const void *data, uint32_t length,
                         uint32_t timeoutMs, int *status) {
    return copyData(to, from, code, data, length, true, timeoutMs, status);
}

// The stream to window hwnd of the runtime directory, connected when there
// is none yet; null with the error set.
Conn *streamTo(PlatHwnd hwnd) {
    const char *dir = runtimeDir();
    if (dir == nullptr) return nullptr;
    char path[DIR_MAX + 16];
    windowPath(path, sizeof path, dir, hwnd);
    return connOpen(handleKey(hwnd), path, false, nullptr);
}

bool postMessage(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (findLocal(hwnd) != nullptr) return queuePush(PlatMsg{hwnd, msg, wParam, lParam});
    if (hwnd == 0) {
        setError("no window to post to");
        return false;
    }
    Conn *c = streamTo(hwnd);
    if (c == nullptr) return false;
    unsigned char body[24];
    plainBody(body, hwnd, msg, wParam, lParam);
    return postOn(c, body, sizeof body);
}

// A send that does not wait (platSendAsync).
bool sendAsync(const PlatAsyncSend *send) {
    clearError();
    if (send == nullptr || send->to == 0) {
        setError("no window to send to");
        return false;
    }
    if (findLocal(send->notify) == nullptr) {
        setError("%08x, the window for the outcome, is not a window of this process",
                 static_cast<unsigned>(send->notify));
        return false;
    }
    if (send->copyData && send->data != nullptr && send->length > PLAT_COPYDATA_MAX) {
        setError("payload of %u bytes exceeds the limit of %u bytes", send->length,
                 static_cast<unsigned>(PLAT_COPYDATA_MAX));
        return false;
    }
    if (Window *w = findLocal(send->to)) {  // at once, as a send to a window of this process is
        if (send->copyData) {
            queuePush(PlatMsg{send->to, PLAT_WM_NULL, 0, 0});
            PlatCopyData cd{send->code, send->length, send->data};
            callProc(w, PLAT_WM_COPYDATA, send->from, reinterpret_cast<intptr_t>(&cd));
        } else {
            callProc(w, send->msg, send->wParam, send->lParam);
        }
        postOutcome(send->notify, send->notifyMsg, send->token, send->to, PLAT_SEND_DONE);
        return true;
    }
    const char *dir = runtimeDir();
    if (dir == nullptr) return false;
    char path[DIR_MAX + 16];
    windowPath(path, sizeof path, dir, send->to);
    bool gone = false;
    Conn *c = connOpen(handleKey(send->to), path, false, &gone);
    if (c == nullptr) {
        if (!gone) return false;
        // Started, and ended at once: the caller learns that the window vanished.
        postOutcome(send->notify, send->notifyMsg, send->token, send->to, PLAT_SEND_GONE);
        return true;
    }
    unsigned char body[32];
    unsigned char post[24];
    Outgoing out = buildSend(body, post, send->to, send->copyData ? PLAT_WM_COPYDATA : send->msg,
                             send->copyData ? send->from : send->wParam, send->lParam, send->copyData, send->code,
                             send->data, send->length, send->copyData);
    return sendAsyncOn(c, path, out, send);
}

bool windowExists(PlatHwnd hwnd) {
    if (hwnd == 0) return false;
    if (findLocal(hwnd) != nullptr) return true;
    const char *dir = runtimeDir();
    if (dir == nullptr) return true;  // cannot say: it is not known to be gone
    return remoteEndpoint(dir, hwnd) != Endpoint::Gone;
}

uint32_t windowProcess(PlatHwnd) { return 0; }

// The name of process pid: the first line of /proc/PID/comm, or "".
void processName(pid_t pid, char *out, size_t size) {
    out[0] = '\0';
    char path[40];
    snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
    FILE *f = fopen(path, "re");
    if (f == nullptr) return;
    if (fgets(out, static_cast<int>(size), f) == nullptr) out[0] = '\0';
    fclose(f);
    out[strcspn(out, "\n")] = '\0';
}

// The window's owner: this process for its own windows, else the peer of
// the stream to the window's endpoint (opened when there is none yet).
bool windowProcessInfo(PlatHwnd hwnd, PlatProcessInfo *info) {
    if (hwnd == 0) return false;
    pid_t pid = 0;
    if (Window *w = findLocal(hwnd)) {
        pid = w->owner != 0 ? w->owner : getpid();
    } else {
        Conn *c = streamTo(hwnd);
        if (c == nullptr) return false;
        pid = c->peerPid;
    }
    if (pid <= 0) return false;
    info->pid = static_cast<uint32_t>(pid);
    processName(pid, info->name, sizeof info->name);
    return true;
}

}  // namespace

Window *findLocal(PlatHwnd hwnd) {
    for (Window *w = loop.windows; w != nullptr; w = w->next)
        if (w->hwnd == hwnd) return w;
    return nullptr;
}

intptr_t callProc(Window *w, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return w->cls->proc(w->hwnd, msg, wParam, lParam);
}

bool destroyWindow(PlatHwnd hwnd) {
    Window *w = findLocal(hwnd);
    if (w == nullptr) {
        setError("%08x is not a window of this process", static_cast<unsigned>(hwnd));
        return false;
    }
    callProc(w, PLAT_WM_DESTROY, 0, 0);
    if (w->title[0] != '\0') dropTitle(w->dir, w->title, w->hwnd);
    closeEndpoint(w);
    unlinkWindow(w);
    forgetWindow(hwnd);
    platAlloc.free(w);
    return true;
}

}  // namespace pwin

using namespace pwin;

const PlatWinOps platWinReal = {
    findWindow,           registerClass,    createWindow,     destroyWindow,      showWindow,      updateWindow,
    paintEmpty,           pwin::getMessage, translateMessage, dispatchMessage,    defWindowProc,   postQuitMessage,
    sendMessage,          sendCopyData,     postMessage,      sendMessageTimeout, deliverCopyData, pwin::setAwakeNotice,
    windowExists,         windowProcess,    pwin::holdInput,  pwin::setTimer,     pwin::killTimer, sendAsync,
    pwin::postFromThread, windowProcessInfo};
PlatWinOps platWin = platWinReal;

const char *platWinError() { return loop.errorText; }

uint32_t platWindowOwner(PlatHwnd hwnd) {
    if (hwnd == 0) return 0;
    if (findLocal(hwnd) != nullptr) return static_cast<uint32_t>(getpid());
    const char *dir = runtimeDir();
    if (dir == nullptr) return 0;
    char path[DIR_MAX + 16];
    windowPath(path, sizeof path, dir, hwnd);
    return endpointProcess(path);
}

void platWinSleep(uint32_t ms) { usleep(static_cast<useconds_t>(ms) * 1000u); }

void platDestroyOnSignal(PlatHwnd hwnd) { destroyOnSignal(hwnd); }

bool platWatchSocket(PlatHwnd hwnd, int fd, uint32_t msg, uint32_t events) {
    return socketWatch(hwnd, fd, msg, events);
}

uint64_t platPosixDroppedPosts() { return loop.droppedPosts; }
uint64_t platPosixClosedPeers() { return loop.closedPeers; }

// The handle is not part of the given path and no title is taken, so sendRemote in another process
// would look for this window in the wrong place; senders use the path instead. A file already at
// the path makes the call fail, as nothing here probes or removes it.
PlatHwnd platPosixCreateWindowAt(const char *socketPath, const char *className) {
    const WinClass *cls = findClass(className);
    if (cls == nullptr) return 0;
    int fd = listenAt(socketPath);
    if (fd < 0) return 0;
    Window *w = addWindow(cls, newHandle(), fd, socketPath);
    if (w == nullptr) {
        close(fd);
        unlink(socketPath);
        return 0;
    }
    callProc(w, PLAT_WM_CREATE, 0, 0);
    return w->hwnd;
}

intptr_t platPosixSendCopyDataAt(const char *socketPath, PlatHwnd to, PlatHwnd from, uint32_t code, const void *data,
                                 uint32_t length) {
    pwin::setError("%s", "");
    int status;
    // There is no shortcut for a local window: even one of this process is reached through its
    // socket.
    return sendTo(pathKey(socketPath), socketPath, true, to, PLAT_WM_COPYDATA, from, 0, true, code, data, length, false,
                  0, &status);
}
