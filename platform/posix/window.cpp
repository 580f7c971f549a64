// The POSIX window system: a window is a listening Unix-domain socket in the
// per-user runtime directory, a title is a symbolic link naming the window's
// handle, and messages travel as frames over one stream per (process, target
// window). A send waits for its reply and serves the messages sent to this
// process's windows meanwhile, as Win32 does. See docs/posix-window-system.md.
#include "platform/platform.h"
#include "platform/platwin.h"
#include "platform/posix/pwin.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

enum { MAX_CLASSES = 16, MAX_TITLE = 100, MAX_QUEUE = 10000 };

struct WinClass {
    char name[64];     // class name
    PlatWndProc proc;  // its window procedure
};

struct Window {
    PlatHwnd hwnd;              // handle
    int listenFd;               // the endpoint others connect to
    const WinClass *cls;        // class of the window
    char path[108];             // socket path, unlinked when destroyed
    char title[MAX_TITLE + 1];  // title held, "" for none
    char dir[96];               // the runtime directory it lives in
    pid_t owner;                // the process that made it (a fork's child does not own it)
    Window *next;               // list of this process's windows
};

// One stream to a peer. Outgoing streams were connected by us and carry our
// SEND/POST frames and the peer's REPLY/FAIL; incoming ones the reverse.
struct Conn {
    int fd;             // the socket; -1 once dead
    bool outgoing;      // true when we connected
    char target[108];   // outgoing: socket path it reaches
    unsigned char *in;  // bytes read and not yet taken
    size_t inLen;       // number of such bytes
    size_t inCap;       // size of the in block
    int busy;           // frames of this stream being served or waited on
    Conn *next;         // list of all streams
};

// A send waiting for its answer, on the waiter's stack.
struct Pending {
    uint32_t seq;     // sequence number of the SEND frame
    Conn *conn;       // the stream it went out on
    bool done;        // answered (or failed)
    bool failed;      // answered with FAIL, or the stream died
    intptr_t result;  // the receiver's result
    Pending *next;    // list of all waiting sends
};

WinClass classes[MAX_CLASSES];  // registered classes
int classCount;                 // how many
Window *windows;                // this process's windows
Conn *conns;                    // all streams
Pending *pendings;              // all waiting sends
uint32_t nextSeq;               // last sequence number used
PlatMsg *queue;                 // posted messages, a ring
size_t queueHead, queueLen, queueCap;
bool quitPosted;               // platPostQuitMessage was called
char errorText[256];           // platWinError
char runDir[96];               // the runtime directory, "" until known
bool runDirRefused;            // runDir was refused
char runDirWhy[256];           // why it was
int signalPipe[2] = {-1, -1};  // written by the signal handler
PlatHwnd signalHwnd;           // destroyed when a signal arrives

void setError(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(errorText, sizeof errorText, fmt, ap);
    va_end(ap);
}

void putU32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void putU64(unsigned char *p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t getU32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint64_t getU64(const unsigned char *p) {
    return static_cast<uint64_t>(getU32(p)) | static_cast<uint64_t>(getU32(p + 4)) << 32;
}

Window *findLocal(PlatHwnd hwnd) {
    for (Window *w = windows; w != nullptr; w = w->next)
        if (w->hwnd == hwnd) return w;
    return nullptr;
}

// --- the runtime directory -------------------------------------------------

// The runtime directory, checked once per path: the path is worked out on
// every call, so that a process whose RTZ_RUNTIME_DIR changes (a test) moves.
const char *runtimeDir() {
    char path[sizeof runDir + 1];
    const char *over = std::getenv("RTZ_RUNTIME_DIR");
    const char *xdg = std::getenv("XDG_RUNTIME_DIR");
    int n;
    if (over != nullptr && over[0] != '\0')
        n = snprintf(path, sizeof path, "%s", over);
    else if (xdg != nullptr && xdg[0] != '\0')
        n = snprintf(path, sizeof path, "%s/rtz", xdg);
    else
        n = snprintf(path, sizeof path, "/tmp/rtz-%u", static_cast<unsigned>(geteuid()));
    if (n >= 0 && strcmp(path, runDir) == 0) {
        if (!runDirRefused) return runDir;
        setError("%s", runDirWhy);
        return nullptr;
    }
    runDirRefused = true;
    if (n < 0 || static_cast<size_t>(n) >= sizeof runDir) {
        setError("runtime directory path too long (at most %u characters)", static_cast<unsigned>(sizeof runDir - 1));
        runDir[0] = '\0';
        return nullptr;
    }
    memcpy(runDir, path, static_cast<size_t>(n) + 1);
    if (mkdir(path, 0700) != 0 && errno != EEXIST) {
        setError("cannot create the runtime directory %s: %s", path, strerror(errno));
        snprintf(runDirWhy, sizeof runDirWhy, "%s", errorText);
        return nullptr;
    }
    char why[200];
    if (!platPosixCheckDir(path, why, sizeof why)) {
        setError("runtime directory %s refused: %s", path, why);
        snprintf(runDirWhy, sizeof runDirWhy, "%s", errorText);
        // A setting to mend, not a passing failure: say it where it is seen.
        if (platHasConsole()) {
            platConsoleWrite("rtz window system: ");
            platConsoleWrite(errorText);
            platConsoleWrite("\n");
        }
        return nullptr;
    }
    runDirRefused = false;
    return runDir;
}

void windowPath(char *out, size_t size, const char *dir, PlatHwnd hwnd) {
    snprintf(out, size, "%s/w%08x", dir, static_cast<unsigned>(hwnd));
}

// The title entry's path: the title's bytes in hex, so any text is a name.
bool titlePath(char *out, size_t size, const char *dir, const char *title) {
    size_t len = strlen(title);
    if (len > MAX_TITLE) return false;
    int n = snprintf(out, size, "%s/t-", dir);
    if (n < 0 || static_cast<size_t>(n) + 2 * len + 1 > size) return false;
    char *p = out + n;
    for (size_t i = 0; i < len; i++) p += snprintf(p, 3, "%02x", static_cast<unsigned char>(title[i]));
    *p = '\0';
    return true;
}

// --- streams -------------------------------------------------------------

bool sockAddr(sockaddr_un *addr, const char *path) {
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    if (strlen(path) >= sizeof addr->sun_path) return false;
    strcpy(addr->sun_path, path);
    return true;
}

bool peerIsUs(int fd, unsigned *uid) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    *uid = cred.uid;
    return cred.uid == geteuid();
}

// True when a live window listens at path (a connect succeeds or would).
bool endpointAlive(const char *path) {
    sockaddr_un addr;
    if (!sockAddr(&addr, path)) return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool alive =
        connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 || errno == EAGAIN || errno == EINPROGRESS;
    close(fd);
    return alive;
}

void connFree(Conn *c) {
    for (Conn **pp = &conns; *pp != nullptr; pp = &(*pp)->next) {
        if (*pp == c) {
            *pp = c->next;
            break;
        }
    }
    if (c->fd >= 0) close(c->fd);
    std::free(c->in);
    std::free(c);
}

// Closes a dead stream. Frames it delivered before it died stay buffered and
// are still served; the waits on it end once those are (failOrphans).
void connKill(Conn *c) {
    if (c->fd >= 0) {
        close(c->fd);
        c->fd = -1;
    }
}

// True when a whole frame (header and body) is buffered on c.
bool hasFrame(const Conn *c) {
    if (c->inLen < PWIN_HEADER) return false;
    uint32_t len = getU32(c->in);
    return len > PWIN_BODY_MAX || c->inLen - PWIN_HEADER >= len;
}

// Ends the waits whose stream died without answering them; true when any.
bool failOrphans() {
    bool any = false;
    for (Pending *p = pendings; p != nullptr; p = p->next) {
        if (!p->done && p->conn->fd < 0 && !hasFrame(p->conn)) {
            p->done = true;
            p->failed = true;
            any = true;
            setError("the receiving window's process ended before it answered");
        }
    }
    return any;
}

// Frees dead streams that nobody serves or waits on and that hold no frame.
void connSweep() {
    Conn *c = conns;
    while (c != nullptr) {
        Conn *next = c->next;
        if (c->fd < 0 && c->busy == 0 && !hasFrame(c)) connFree(c);
        c = next;
    }
}

Conn *connNew(int fd, bool outgoing, const char *target) {
    Conn *c = static_cast<Conn *>(std::calloc(1, sizeof(Conn)));
    if (c == nullptr) {
        close(fd);
        setError("out of memory");
        return nullptr;
    }
    c->fd = fd;
    c->outgoing = outgoing;
    if (target != nullptr) snprintf(c->target, sizeof c->target, "%s", target);
    c->next = conns;
    conns = c;
    return c;
}

// Reads what the stream has; false when it died (then it is killed).
bool connRead(Conn *c) {
    for (;;) {
        if (c->inCap - c->inLen < 4096) {
            size_t cap = c->inCap == 0 ? 8192 : c->inCap * 2;
            unsigned char *in = static_cast<unsigned char *>(std::realloc(c->in, cap));
            if (in == nullptr) {
                connKill(c);
                return false;
            }
            c->in = in;
            c->inCap = cap;
        }
        ssize_t n = recv(c->fd, c->in + c->inLen, c->inCap - c->inLen, 0);
        if (n > 0) {
            c->inLen += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        connKill(c);
        return false;
    }
}

// Writes all bytes, draining (not serving) the other streams while the peer's
// buffer is full, so that two peers writing to each other cannot lock up.
bool connWrite(Conn *c, const unsigned char *bytes, size_t len) {
    while (len > 0) {
        if (c->fd < 0) return false;
        ssize_t n = send(c->fd, bytes, len, MSG_NOSIGNAL);
        if (n > 0) {
            bytes += n;
            len -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd fds[256];
            Conn *which[256];
            nfds_t nfds = 0;
            fds[nfds] = {c->fd, POLLOUT, 0};
            which[nfds++] = c;
            for (Conn *o = conns; o != nullptr && nfds < 256; o = o->next)
                if (o != c && o->fd >= 0) {
                    fds[nfds] = {o->fd, POLLIN, 0};
                    which[nfds++] = o;
                }
            if (poll(fds, nfds, -1) < 0 && errno != EINTR) return false;
            for (nfds_t i = 1; i < nfds; i++)
                if (fds[i].revents != 0) connRead(which[i]);
            if (fds[0].revents & (POLLERR | POLLHUP)) {
                connKill(c);
                return false;
            }
            continue;
        }
        connKill(c);
        return false;
    }
    return true;
}

bool writeFrame(Conn *c, uint8_t kind, uint8_t flags, uint32_t seq, const unsigned char *body, uint32_t bodyLen,
                const void *tail, uint32_t tailLen) {
    unsigned char head[PWIN_HEADER];
    putU32(head, bodyLen + tailLen);
    putU32(head + 4, seq);
    head[8] = kind;
    head[9] = flags;
    head[10] = head[11] = 0;
    return connWrite(c, head, sizeof head) && connWrite(c, body, bodyLen) &&
           (tailLen == 0 || connWrite(c, static_cast<const unsigned char *>(tail), tailLen));
}

void writeFail(Conn *c, uint32_t seq, const char *why) {
    writeFrame(c, PWIN_FAIL, 0, seq, reinterpret_cast<const unsigned char *>(why), static_cast<uint32_t>(strlen(why)),
               nullptr, 0);
}

// Connects to the window at path and checks that its owner is our user.
Conn *connOpen(const char *path) {
    for (Conn *c = conns; c != nullptr; c = c->next)
        if (c->outgoing && c->fd >= 0 && strcmp(c->target, path) == 0) return c;
    sockaddr_un addr;
    if (!sockAddr(&addr, path)) {
        setError("socket path too long: %s", path);
        return nullptr;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        setError("socket: %s", strerror(errno));
        return nullptr;
    }
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        setError("no window at %s: %s", path, strerror(errno));
        close(fd);
        return nullptr;
    }
    unsigned uid = 0;
    if (!peerIsUs(fd, &uid)) {
        setError("the window at %s belongs to another user (uid %u); refused", path, uid);
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return connNew(fd, true, path);
}

// --- serving ---------------------------------------------------------------

bool queuePush(const PlatMsg &m) {
    if (queueLen == queueCap) {
        if (queueCap == MAX_QUEUE) return false;
        size_t cap = queueCap == 0 ? 64 : queueCap * 2;
        if (cap > MAX_QUEUE) cap = MAX_QUEUE;
        PlatMsg *q = static_cast<PlatMsg *>(std::malloc(cap * sizeof(PlatMsg)));
        if (q == nullptr) return false;
        for (size_t i = 0; i < queueLen; i++) q[i] = queue[(queueHead + i) % queueCap];
        std::free(queue);
        queue = q;
        queueCap = cap;
        queueHead = 0;
    }
    queue[(queueHead + queueLen) % queueCap] = m;
    queueLen++;
    return true;
}

intptr_t callProc(Window *w, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return w->cls->proc(w->hwnd, msg, wParam, lParam);
}

// Serves one complete frame taken off an incoming stream.
void serveFrame(Conn *c, uint8_t kind, uint8_t flags, uint32_t seq, const unsigned char *body, uint32_t len) {
    if ((kind != PWIN_SEND && kind != PWIN_POST) || len < 24) {
        if (kind == PWIN_SEND) writeFail(c, seq, "malformed frame");
        return;
    }
    PlatHwnd hwnd = getU32(body);
    uint32_t msg = getU32(body + 4);
    uintptr_t wParam = static_cast<uintptr_t>(getU64(body + 8));
    intptr_t lParam = static_cast<intptr_t>(getU64(body + 16));
    Window *w = findLocal(hwnd);
    if (kind == PWIN_POST) {
        if (w != nullptr && (flags & PWIN_F_COPYDATA) == 0) queuePush(PlatMsg{hwnd, msg, wParam, lParam});
        return;
    }
    if (w == nullptr) {
        writeFail(c, seq, "no such window");
        return;
    }
    intptr_t result;
    if (flags & PWIN_F_COPYDATA) {
        if (len < 32) {
            writeFail(c, seq, "malformed frame");
            return;
        }
        PlatCopyData cd;
        cd.code = getU32(body + 24);
        cd.length = getU32(body + 28);
        cd.data = nullptr;
        // The payload is handed over in a block of its own exact size, so a
        // reader that runs past cbData is caught rather than fed the frame.
        void *copy = nullptr;
        if (flags & PWIN_F_HASDATA) {
            if (cd.length != len - 32) {
                writeFail(c, seq, "malformed frame");
                return;
            }
            copy = std::malloc(cd.length == 0 ? 1 : cd.length);
            if (copy == nullptr) {
                writeFail(c, seq, "out of memory");
                return;
            }
            memcpy(copy, body + 32, cd.length);
            cd.data = copy;
        }
        result = callProc(w, PLAT_WM_COPYDATA, wParam, reinterpret_cast<intptr_t>(&cd));
        std::free(copy);
    } else {
        result = callProc(w, msg, wParam, lParam);
    }
    unsigned char reply[8];
    putU64(reply, static_cast<uint64_t>(static_cast<int64_t>(result)));
    if (c->fd >= 0) writeFrame(c, PWIN_REPLY, 0, seq, reply, sizeof reply, nullptr, 0);
}

// Ends the wait that the answer is for; a FAIL with sequence 0 (the peer
// refused the stream itself) ends every wait on the stream.
void answerFrame(Conn *c, uint8_t kind, uint32_t seq, const unsigned char *body, uint32_t len) {
    for (Pending *p = pendings; p != nullptr; p = p->next) {
        if (p->done || p->conn != c || (p->seq != seq && !(seq == 0 && kind == PWIN_FAIL))) continue;
        p->done = true;
        if (kind == PWIN_REPLY && len >= 8) {
            p->result = static_cast<intptr_t>(static_cast<int64_t>(getU64(body)));
        } else {
            p->failed = true;
            int n = len > 200 ? 200 : static_cast<int>(len);
            setError("the receiver refused the message: %.*s", n, reinterpret_cast<const char *>(body));
        }
        if (seq != 0) return;
    }
}

// Takes and handles the complete frames buffered on c; true when any was.
bool serveConn(Conn *c) {
    bool any = false;
    c->busy++;
    while (c->inLen >= PWIN_HEADER) {
        uint32_t len = getU32(c->in);
        uint32_t seq = getU32(c->in + 4);
        uint8_t kind = c->in[8], flags = c->in[9];
        if (len > PWIN_BODY_MAX) {
            // Too large to take: tell the sender, and drop this stream only.
            char why[96];
            snprintf(why, sizeof why, "frame of %u bytes exceeds the limit of %u bytes", len,
                     static_cast<unsigned>(PWIN_BODY_MAX));
            if (!c->outgoing && c->fd >= 0) writeFail(c, seq, why);
            connKill(c);
            c->inLen = 0;
            break;
        }
        if (c->inLen - PWIN_HEADER < len) break;
        unsigned char *frame = static_cast<unsigned char *>(std::malloc(len == 0 ? 1 : len));
        if (frame == nullptr) {
            connKill(c);
            c->inLen = 0;
            break;
        }
        memcpy(frame, c->in + PWIN_HEADER, len);
        memmove(c->in, c->in + PWIN_HEADER + len, c->inLen - PWIN_HEADER - len);
        c->inLen -= PWIN_HEADER + len;
        any = true;
        if (c->outgoing)
            answerFrame(c, kind, seq, frame, len);
        else
            serveFrame(c, kind, flags, seq, frame, len);
        std::free(frame);
    }
    c->busy--;
    return any;
}

void onSignal(int) {
    int saved = errno;
    char b = 1;
    if (write(signalPipe[1], &b, 1) < 0) {}
    errno = saved;
}

bool destroyWindow(PlatHwnd hwnd);

// One round of the window system: serves what is buffered, else waits up to
// timeout ms (-1: for ever) for something to arrive and serves it.
void pump(int timeout) {
    connSweep();
    // Answers already buffered end waits without waiting for anything new.
    bool any = false;
    for (Conn *c = conns; c != nullptr; c = c->next)
        if (c->outgoing && serveConn(c)) any = true;
    if (failOrphans()) any = true;
    for (Conn *c = conns; c != nullptr; c = c->next)
        if (!c->outgoing && hasFrame(c)) {
            any = true;
            break;
        }
    if (any) timeout = 0;

    size_t count = 1;
    for (Window *w = windows; w != nullptr; w = w->next) count++;
    for (Conn *c = conns; c != nullptr; c = c->next) count++;
    pollfd *fds = static_cast<pollfd *>(std::malloc(count * sizeof(pollfd)));
    void **what = static_cast<void **>(std::malloc(count * sizeof(void *)));
    char *type = static_cast<char *>(std::malloc(count));
    if (fds == nullptr || what == nullptr || type == nullptr) {
        std::free(fds);
        std::free(what);
        std::free(type);
        return;
    }
    nfds_t n = 0;
    if (signalPipe[0] >= 0) {
        fds[n] = {signalPipe[0], POLLIN, 0};
        type[n++] = 's';
    }
    for (Window *w = windows; w != nullptr; w = w->next) {
        if (w->listenFd < 0) continue;
        fds[n] = {w->listenFd, POLLIN, 0};
        what[n] = w;
        type[n++] = 'w';
    }
    for (Conn *c = conns; c != nullptr; c = c->next) {
        if (c->fd < 0) continue;
        fds[n] = {c->fd, POLLIN, 0};
        what[n] = c;
        type[n++] = 'c';
        c->busy++;
    }
    int ready = poll(fds, n, timeout);
    PlatHwnd destroy = 0;
    for (nfds_t i = 0; ready > 0 && i < n; i++) {
        if (fds[i].revents == 0) continue;
        if (type[i] == 's') {
            char buf[16];
            while (read(signalPipe[0], buf, sizeof buf) > 0) {}
            destroy = signalHwnd;
        } else if (type[i] == 'w') {
            Window *w = static_cast<Window *>(what[i]);
            int fd = accept4(w->listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) continue;
            unsigned uid = 0;
            if (!peerIsUs(fd, &uid)) {
                char why[96];
                snprintf(why, sizeof why, "peer of another user (uid %u) refused", uid);
                unsigned char head[PWIN_HEADER] = {0};
                putU32(head, static_cast<uint32_t>(strlen(why)));
                head[8] = PWIN_FAIL;
                if (send(fd, head, sizeof head, MSG_NOSIGNAL | MSG_DONTWAIT) > 0)
                    send(fd, why, strlen(why), MSG_NOSIGNAL | MSG_DONTWAIT);
                close(fd);
                continue;
            }
            connNew(fd, false, nullptr);
        } else {
            Conn *c = static_cast<Conn *>(what[i]);
            if (c->fd >= 0) connRead(c);
        }
    }
    for (nfds_t i = 0; i < n; i++)
        if (type[i] == 'c') static_cast<Conn *>(what[i])->busy--;
    std::free(fds);
    std::free(what);
    std::free(type);
    // Answers first (they end waits), then the requests of incoming streams.
    for (Conn *c = conns; c != nullptr; c = c->next)
        if (c->outgoing) serveConn(c);
    for (Conn *c = conns; c != nullptr; c = c->next) {
        if (c->outgoing) continue;
        c->busy++;
        serveConn(c);
        c->busy--;
    }
    failOrphans();
    if (destroy != 0) destroyWindow(destroy);
}

// --- the operations ----------------------------------------------------------

PlatHwnd lookupTitle(const char *dir, const char *title) {
    char tpath[sizeof runDir + 2 * MAX_TITLE + 8];
    if (!titlePath(tpath, sizeof tpath, dir, title)) return 0;
    char target[32];
    ssize_t n = readlink(tpath, target, sizeof target - 1);
    if (n <= 0) return 0;
    target[n] = '\0';
    char *end = nullptr;
    unsigned long h = strtoul(target, &end, 16);
    if (*end != '\0' || h == 0 || h > 0xFFFFFFFFul) return 0;
    char wpath[sizeof runDir + 16];
    windowPath(wpath, sizeof wpath, dir, static_cast<PlatHwnd>(h));
    return endpointAlive(wpath) ? static_cast<PlatHwnd>(h) : 0;
}

PlatHwnd findWindow(const char *title) {
    if (title == nullptr || title[0] == '\0') return 0;
    const char *dir = runtimeDir();
    if (dir == nullptr) return 0;
    return lookupTitle(dir, title);
}

bool registerClass(const PlatWindowClass *cls) {
    if (cls == nullptr || cls->name == nullptr || cls->proc == nullptr || strlen(cls->name) >= 64) {
        setError("invalid window class");
        return false;
    }
    for (int i = 0; i < classCount; i++)
        if (strcmp(classes[i].name, cls->name) == 0) {
            setError("class %s is already registered", cls->name);
            return false;
        }
    if (classCount == MAX_CLASSES) {
        setError("too many window classes");
        return false;
    }
    strcpy(classes[classCount].name, cls->name);
    classes[classCount].proc = cls->proc;
    classCount++;
    return true;
}

const WinClass *findClass(const char *name) {
    for (int i = 0; i < classCount; i++)
        if (name != nullptr && strcmp(classes[i].name, name) == 0) return &classes[i];
    setError("window class %s is not registered", name != nullptr ? name : "(null)");
    return nullptr;
}

// Opens a listening endpoint at path; -1 (error set) on failure.
int listenAt(const char *path) {
    sockaddr_un addr;
    if (!sockAddr(&addr, path)) {
        setError("socket path too long: %s", path);
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        setError("socket: %s", strerror(errno));
        return -1;
    }
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        setError("cannot bind %s: %s", path, strerror(errno));
        close(fd);
        return -1;
    }
    if (listen(fd, 128) != 0) {
        setError("listen: %s", strerror(errno));
        unlink(path);
        close(fd);
        return -1;
    }
    return fd;
}

// Takes the title for hwnd under the directory's lock: a live holder keeps
// it, a stale entry (its window gone) is replaced.
bool takeTitle(const char *dir, const char *title, PlatHwnd hwnd) {
    char tpath[sizeof runDir + 2 * MAX_TITLE + 8];
    if (!titlePath(tpath, sizeof tpath, dir, title)) {
        setError("title too long (at most %d characters)", MAX_TITLE);
        return false;
    }
    char lpath[sizeof runDir + 8];
    snprintf(lpath, sizeof lpath, "%s/lock", dir);
    int lock = open(lpath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        setError("cannot lock %s: %s", lpath, strerror(errno));
        if (lock >= 0) close(lock);
        return false;
    }
    bool ok = false;
    PlatHwnd holder = lookupTitle(dir, title);
    if (holder != 0) {
        setError("a window titled \"%s\" exists (%08x)", title, static_cast<unsigned>(holder));
    } else {
        unlink(tpath);
        char target[16];
        snprintf(target, sizeof target, "%08x", static_cast<unsigned>(hwnd));
        ok = symlink(target, tpath) == 0;
        if (!ok) setError("cannot take the title \"%s\": %s", title, strerror(errno));
    }
    close(lock);
    return ok;
}

void dropTitle(const char *dir, const Window *w) {
    char tpath[sizeof runDir + 2 * MAX_TITLE + 8];
    if (!titlePath(tpath, sizeof tpath, dir, w->title)) return;
    char lpath[sizeof runDir + 8];
    snprintf(lpath, sizeof lpath, "%s/lock", dir);
    int lock = open(lpath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock >= 0) flock(lock, LOCK_EX);
    char target[32];
    ssize_t n = readlink(tpath, target, sizeof target - 1);
    if (n > 0) {
        target[n] = '\0';
        if (strtoul(target, nullptr, 16) == w->hwnd) unlink(tpath);
    }
    if (lock >= 0) close(lock);
}

PlatHwnd newHandle() {
    for (;;) {
        uint32_t h = 0;
        if (getrandom(&h, sizeof h, 0) != sizeof h) h = static_cast<uint32_t>(getpid()) * 2654435761u + nextSeq++;
        if (h != 0 && findLocal(h) == nullptr) return h;
    }
}

// At the process's end, the endpoints and titles of windows never destroyed
// go too (after a crash they stay behind and count as stale).
void removeLeftovers() {
    for (Window *w = windows; w != nullptr; w = w->next) {
        if (w->owner != getpid()) continue;
        if (w->title[0] != '\0') dropTitle(w->dir, w);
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
    Window *w = static_cast<Window *>(std::calloc(1, sizeof(Window)));
    if (w == nullptr) {
        setError("out of memory");
        return nullptr;
    }
    w->hwnd = hwnd;
    w->listenFd = fd;
    w->cls = cls;
    w->owner = getpid();
    memcpy(w->path, path, pathLength + 1);
    w->next = windows;
    windows = w;
    return w;
}

void closeEndpoint(Window *w) {
    if (w->listenFd >= 0) close(w->listenFd);
    w->listenFd = -1;
    unlink(w->path);
}

PlatHwnd createWindow(const char *className, const char *title, uint32_t) {
    const WinClass *cls = findClass(className);
    if (cls == nullptr) return 0;
    const char *dir = runtimeDir();
    if (dir == nullptr) return 0;
    if (title != nullptr && strlen(title) > MAX_TITLE) {
        setError("title too long (at most %d characters)", MAX_TITLE);
        return 0;
    }
    // The endpoint first, then the title: whoever finds the title can connect.
    PlatHwnd hwnd = 0;
    int fd = -1;
    char path[sizeof runDir + 16];
    for (int tries = 0; tries < 16 && fd < 0; tries++) {
        hwnd = newHandle();
        windowPath(path, sizeof path, dir, hwnd);
        fd = listenAt(path);
        if (fd < 0 && errno == EADDRINUSE && !endpointAlive(path)) unlink(path);  // a dead process's endpoint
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
            windows = w->next;
            std::free(w);
            return 0;
        }
        strcpy(w->title, title);
        snprintf(w->dir, sizeof w->dir, "%s", dir);
    }
    callProc(w, PLAT_WM_CREATE, 0, 0);
    return hwnd;
}

bool destroyWindow(PlatHwnd hwnd) {
    Window *w = findLocal(hwnd);
    if (w == nullptr) {
        setError("%08x is not a window of this process", static_cast<unsigned>(hwnd));
        return false;
    }
    callProc(w, PLAT_WM_DESTROY, 0, 0);
    if (w->title[0] != '\0') dropTitle(w->dir, w);
    closeEndpoint(w);
    for (Window **pp = &windows; *pp != nullptr; pp = &(*pp)->next)
        if (*pp == w) {
            *pp = w->next;
            break;
        }
    if (signalHwnd == hwnd) signalHwnd = 0;
    std::free(w);
    return true;
}

void showWindow(PlatHwnd, uint32_t) {}

void updateWindow(PlatHwnd hwnd) {
    if (Window *w = findLocal(hwnd)) callProc(w, PLAT_WM_PAINT, 0, 0);
}

void paintEmpty(PlatHwnd) {}

int runTimers();

int getMessage(PlatMsg *msg) {
    for (;;) {
        pump(0);
        int wait = runTimers();
        if (queueLen > 0) {
            *msg = queue[queueHead];
            queueHead = (queueHead + 1) % queueCap;
            queueLen--;
            return 1;
        }
        if (quitPosted) {
            quitPosted = false;
            *msg = PlatMsg{0, PLAT_WM_QUIT, 0, 0};
            return 0;
        }
        pump(wait);
    }
}

void translateMessage(const PlatMsg *) {}

intptr_t dispatchMessage(const PlatMsg *msg) {
    Window *w = findLocal(msg->hwnd);
    return w != nullptr ? callProc(w, msg->message, msg->wParam, msg->lParam) : 0;
}

intptr_t defWindowProc(PlatHwnd hwnd, uint32_t msg, uintptr_t, intptr_t) {
    if (msg == PLAT_WM_CLOSE) destroyWindow(hwnd);
    return 0;
}

void postQuitMessage(int) { quitPosted = true; }

// Sends one SEND frame to the window at path and waits for its answer.
intptr_t sendAt(const char *path, PlatHwnd to, uint32_t msg, uintptr_t wParam, intptr_t lParam, uint8_t flags,
                uint32_t code, const void *data, uint32_t length) {
    if (length > PLAT_COPYDATA_MAX && (flags & PWIN_F_HASDATA)) {
        setError("payload of %u bytes exceeds the limit of %u bytes", length, static_cast<unsigned>(PLAT_COPYDATA_MAX));
        return 0;
    }
    Conn *c = connOpen(path);
    if (c == nullptr) return 0;
    unsigned char body[32];
    putU32(body, to);
    putU32(body + 4, msg);
    putU64(body + 8, static_cast<uint64_t>(wParam));
    putU64(body + 16, static_cast<uint64_t>(static_cast<int64_t>(lParam)));
    putU32(body + 24, code);
    putU32(body + 28, length);
    Pending p{++nextSeq, c, false, false, 0, pendings};
    pendings = &p;
    c->busy++;
    bool sent = writeFrame(c, PWIN_SEND, flags, p.seq, body, (flags & PWIN_F_COPYDATA) ? 32 : 24,
                           (flags & PWIN_F_HASDATA) ? data : nullptr, (flags & PWIN_F_HASDATA) ? length : 0);
    if (!sent && !p.done) {
        p.done = p.failed = true;
        setError("the receiving window's process ended before it answered");
    }
    while (!p.done) pump(-1);
    c->busy--;
    for (Pending **pp = &pendings; *pp != nullptr; pp = &(*pp)->next)
        if (*pp == &p) {
            *pp = p.next;
            break;
        }
    if (p.failed) return 0;
    errorText[0] = '\0';  // what failed in a nested serve is not this send's failure
    return p.result;
}

bool remotePath(PlatHwnd hwnd, char *path, size_t size) {
    const char *dir = runtimeDir();
    if (dir == nullptr) return false;
    windowPath(path, size, dir, hwnd);
    return true;
}

intptr_t sendMessage(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (Window *w = findLocal(hwnd)) return callProc(w, msg, wParam, lParam);
    char path[sizeof runDir + 16];
    if (hwnd == 0 || !remotePath(hwnd, path, sizeof path)) return 0;
    return sendAt(path, hwnd, msg, wParam, lParam, 0, 0, nullptr, 0);
}

intptr_t sendCopyData(PlatHwnd to, PlatHwnd from, uint32_t code, const void *data, uint32_t length) {
    errorText[0] = '\0';
    if (to == 0) {
        setError("no window to send to");
        return 0;
    }
    if (data != nullptr && length > PLAT_COPYDATA_MAX) {
        setError("payload of %u bytes exceeds the limit of %u bytes", length, static_cast<unsigned>(PLAT_COPYDATA_MAX));
        return 0;
    }
    if (Window *w = findLocal(to)) {
        PlatCopyData cd{code, length, data};
        return callProc(w, PLAT_WM_COPYDATA, from, reinterpret_cast<intptr_t>(&cd));
    }
    char path[sizeof runDir + 16];
    if (to == 0 || !remotePath(to, path, sizeof path)) return 0;
    return sendAt(path, to, PLAT_WM_COPYDATA, from, 0,
                  static_cast<uint8_t>(PWIN_F_COPYDATA | (data != nullptr ? PWIN_F_HASDATA : 0)), code, data, length);
}

bool postMessage(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (findLocal(hwnd) != nullptr) return queuePush(PlatMsg{hwnd, msg, wParam, lParam});
    char path[sizeof runDir + 16];
    if (hwnd == 0 || !remotePath(hwnd, path, sizeof path)) return false;
    Conn *c = connOpen(path);
    if (c == nullptr) return false;
    unsigned char body[24];
    putU32(body, hwnd);
    putU32(body + 4, msg);
    putU64(body + 8, static_cast<uint64_t>(wParam));
    putU64(body + 16, static_cast<uint64_t>(static_cast<int64_t>(lParam)));
    c->busy++;
    bool ok = writeFrame(c, PWIN_POST, 0, ++nextSeq, body, sizeof body, nullptr, 0);
    c->busy--;
    return ok;
}

// Interim: the deadline is not yet kept (the event core takes it over).
int statusAfter(PlatHwnd hwnd) {
    if (errorText[0] == '\0') return PLAT_SEND_DONE;
    char path[sizeof runDir + 16];
    if (!remotePath(hwnd, path, sizeof path)) return PLAT_SEND_FAILED;
    return endpointAlive(path) ? PLAT_SEND_FAILED : PLAT_SEND_GONE;
}

intptr_t sendMessageTimeout(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam, uint32_t, int *status) {
    errorText[0] = '\0';
    intptr_t r = sendMessage(hwnd, msg, wParam, lParam);
    *status = statusAfter(hwnd);
    return r;
}

intptr_t deliverCopyData(PlatHwnd to, PlatHwnd from, uint32_t code, const void *data, uint32_t length, uint32_t,
                         int *status) {
    postMessage(to, PLAT_WM_NULL, 0, 0);
    intptr_t r = sendCopyData(to, from, code, data, length);
    *status = statusAfter(to);
    return r;
}

void setAwakeNotice(PlatHwnd, uint32_t) {}

bool windowExists(PlatHwnd hwnd) {
    char path[sizeof runDir + 16];
    return remotePath(hwnd, path, sizeof path) && endpointAlive(path);
}

uint32_t windowProcess(PlatHwnd) { return 0; }
void holdInput(bool) {}

// Timers: a small table; getMessage waits no longer than the next one due.
struct Timer {
    PlatHwnd hwnd;      // the window, 0 while the slot is free
    uintptr_t id;       // its id
    uint32_t interval;  // ms
    uint32_t due;       // tick of the next WM_TIMER
};
enum { MAX_TIMERS = 16 };
Timer timers[MAX_TIMERS];

bool setTimer(PlatHwnd hwnd, uintptr_t id, uint32_t ms) {
    if (findLocal(hwnd) == nullptr) {
        setError("%08x is not a window of this process", static_cast<unsigned>(hwnd));
        return false;
    }
    Timer *free = nullptr;
    for (Timer &t : timers) {
        if (t.hwnd == hwnd && t.id == id) free = &t;
        if (free == nullptr && t.hwnd == 0) free = &t;
    }
    if (free == nullptr) {
        setError("too many timers");
        return false;
    }
    *free = Timer{hwnd, id, ms == 0 ? 1 : ms, platTickCount() + (ms == 0 ? 1 : ms)};
    return true;
}

void killTimer(PlatHwnd hwnd, uintptr_t id) {
    for (Timer &t : timers)
        if (t.hwnd == hwnd && t.id == id) t.hwnd = 0;
}

// Queues WM_TIMER for the timers due; returns ms until the next one (-1: none).
int runTimers() {
    int wait = -1;
    uint32_t now = platTickCount();
    for (Timer &t : timers) {
        if (t.hwnd == 0) continue;
        if (findLocal(t.hwnd) == nullptr) {
            t.hwnd = 0;
            continue;
        }
        if (static_cast<int32_t>(now - t.due) >= 0) {
            bool queued = false;
            for (size_t i = 0; i < queueLen && !queued; i++) {
                const PlatMsg &m = queue[(queueHead + i) % queueCap];
                queued = m.hwnd == t.hwnd && m.message == PLAT_WM_TIMER && m.wParam == t.id;
            }
            if (!queued) queuePush(PlatMsg{t.hwnd, PLAT_WM_TIMER, t.id, 0});
            t.due = now + t.interval;
        }
        int left = static_cast<int>(t.due - now);
        if (wait < 0 || left < wait) wait = left;
    }
    return wait;
}


}  // namespace

const PlatWinOps platWinReal = {findWindow,         registerClass,   createWindow,   destroyWindow,    showWindow,
                                updateWindow,       paintEmpty,      getMessage,     translateMessage, dispatchMessage,
                                defWindowProc,      postQuitMessage, sendMessage,    sendCopyData,     postMessage,
                                sendMessageTimeout, deliverCopyData, setAwakeNotice, windowExists,     windowProcess,
                                holdInput, setTimer, killTimer};
PlatWinOps platWin = platWinReal;

const char *platWinError() { return errorText; }

void platWinSleep(uint32_t ms) { usleep(static_cast<useconds_t>(ms) * 1000u); }

void platDestroyOnSignal(PlatHwnd hwnd) {
    if (signalPipe[0] < 0) {
        if (pipe2(signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) return;
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
    }
    signalHwnd = hwnd;
}

bool platPosixCheckDir(const char *path, char *why, size_t size) {
    struct stat st;
    if (lstat(path, &st) != 0) {
        snprintf(why, size, "%s", strerror(errno));
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        snprintf(why, size, "it is a symbolic link");
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        snprintf(why, size, "it is not a directory");
        return false;
    }
    if (st.st_uid != geteuid()) {
        snprintf(why, size, "it is owned by uid %u, not by uid %u", static_cast<unsigned>(st.st_uid),
                 static_cast<unsigned>(geteuid()));
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        snprintf(why, size, "it is open to others (mode %03o; needs 0700)", static_cast<unsigned>(st.st_mode & 0777));
        return false;
    }
    return true;
}

const char *platPosixRuntimeDir() { return runtimeDir(); }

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
    errorText[0] = '\0';
    return sendAt(socketPath, to, PLAT_WM_COPYDATA, from, 0,
                  static_cast<uint8_t>(PWIN_F_COPYDATA | (data != nullptr ? PWIN_F_HASDATA : 0)), code, data, length);
}
