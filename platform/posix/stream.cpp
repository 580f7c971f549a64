// Streams and frames of the POSIX window system. A stream is one socket to a
// peer with an input block consumed from an offset and an output queue; a
// write never blocks: what the kernel does not take at once is queued and
// written as the peer reads. Outgoing streams are found by a key made once
// (the window handle with the runtime directory's generation, or a hash of
// the socket path for the path-addressed entry points).
#include "platform/posix/pwin.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

namespace pwin {

namespace {

constexpr size_t kHashSize = 1024;
Conn *table[kHashSize];  // outgoing streams by key

size_t slotOf(uint64_t key) { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 54) & (kHashSize - 1); }

void hashAdd(Conn *c) {
    size_t i = slotOf(c->key);
    c->hashNext = table[i];
    table[i] = c;
}

void hashRemove(Conn *c) {
    for (Conn **pp = &table[slotOf(c->key)]; *pp != nullptr; pp = &(*pp)->hashNext)
        if (*pp == c) {
            *pp = c->hashNext;
            return;
        }
}

Conn *connNew(int fd, bool outgoing, pid_t peerPid) {
    Conn *c = static_cast<Conn *>(newRecord(sizeof(Conn)));
    if (c == nullptr) {
        close(fd);
        descriptorFreed();
        return nullptr;
    }
    c->watch.kind = WatchKind::Stream;
    c->fd = fd;
    c->outgoing = outgoing;
    c->peerPid = peerPid;
    c->next = loop.conns;
    if (loop.conns != nullptr) loop.conns->prev = c;
    loop.conns = c;
    if (watchInput(fd, &c->watch)) {
        c->events = EPOLLIN;
        c->inSet = true;
    }
    return c;
}

// Keeps the bookkeeping of c's unread input (total, partial count) right
// after its input changed.
void account(Conn *c, size_t before) {
    size_t after = unread(c);
    loop.totalIn = loop.totalIn - before + after;
    bool partial = after > 0 && !hasFrame(c);
    if (partial && c->partialSince == 0) {
        c->partialSince = nowMs();
        loop.partialCount++;
        partialStarted(c->partialSince);
    } else if (!partial && c->partialSince != 0) {
        c->partialSince = 0;
        loop.partialCount--;
    }
}

// Appends bytes to the output queue; false when no memory.
bool queueOut(Conn *c, const unsigned char *bytes, size_t len) {
    if (c->outOff > 0 && c->outOff == c->outLen) c->outOff = c->outLen = 0;
    if (c->outCap - c->outLen < len) {
        if (c->outOff > 0) {  // move the unwritten rest down once, not per frame
            memmove(c->out, c->out + c->outOff, c->outLen - c->outOff);
            c->outLen -= c->outOff;
            c->outOff = 0;
        }
        if (c->outCap - c->outLen < len) {
            size_t cap = c->outCap == 0 ? 4096 : c->outCap;
            while (cap - c->outLen < len) cap *= 2;
            unsigned char *out = static_cast<unsigned char *>(platAlloc.realloc(c->out, cap));
            if (out == nullptr) return false;
            c->out = out;
            c->outCap = cap;
        }
    }
    memcpy(c->out + c->outLen, bytes, len);
    c->outLen += len;
    return true;
}

}  // namespace

void closeBroken(Conn *c, const char *why) {
    warn("closing the stream of process %d as a broken peer: %s", static_cast<int>(c->peerPid), why);
    loop.closedPeers++;
    connKill(c);
}

bool peerCred(int fd, unsigned *uid, pid_t *pid) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    *uid = cred.uid;
    *pid = cred.pid;
    return cred.uid == geteuid();
}

namespace {
bool forked;  // set in a forked child: its epoll set is still its parent's
void onFork() { forked = true; }
}  // namespace

int epollSet() {
    if (loop.epollFd >= 0 && forked) {
        // A forked child: the set is its parent's too (epoll_ctl on it would
        // change the parent's). It starts a set of its own.
        close(loop.epollFd);
        loop.epollFd = -1;
    }
    if (loop.epollFd < 0) {
        static bool hooked = pthread_atfork(nullptr, nullptr, onFork) == 0;
        (void)hooked;
        forked = false;
        loop.epollFd = epoll_create1(EPOLL_CLOEXEC);
        if (loop.epollFd < 0)
            setError("epoll_create1: %s", strerror(errno));
        else
            watchThreadPosts(loop.epollFd);
    }
    return loop.epollFd;
}

Conn *connOpen(uint64_t key, const char *path, bool byPath, bool *gone) {
    if (gone != nullptr) *gone = false;
    for (Conn *c = table[slotOf(key)]; c != nullptr; c = c->hashNext)
        if (c->key == key && c->fd >= 0 && (!byPath || (c->target != nullptr && strcmp(c->target, path) == 0)))
            return c;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof addr.sun_path) {
        setError("socket path too long: %s", path);
        return nullptr;
    }
    memcpy(addr.sun_path, path, strlen(path) + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        setError("socket: %s", strerror(errno));
        return nullptr;
    }
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        if (gone != nullptr) *gone = errno == ENOENT || errno == ECONNREFUSED;
        setError("no window at %s: %s", path, strerror(errno));
        close(fd);
        descriptorFreed();
        return nullptr;
    }
    unsigned uid = 0;
    pid_t pid = 0;
    if (!peerCred(fd, &uid, &pid)) {
        setError("the window at %s belongs to another user (uid %u); refused", path, uid);
        close(fd);
        descriptorFreed();
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    char *target = nullptr;
    if (byPath) {
        target = static_cast<char *>(platAlloc.malloc(strlen(path) + 1));
        if (target == nullptr) {
            close(fd);
            descriptorFreed();
            setError("out of memory");
            return nullptr;
        }
        memcpy(target, path, strlen(path) + 1);
    }
    Conn *c = connNew(fd, true, pid);
    if (c == nullptr) {
        platAlloc.free(target);
        return nullptr;
    }
    c->key = key;
    c->target = target;
    hashAdd(c);
    return c;
}

Conn *connFind(uint64_t key) {
    for (Conn *c = table[slotOf(key)]; c != nullptr; c = c->hashNext)
        if (c->key == key && c->fd >= 0 && c->target == nullptr) return c;
    return nullptr;
}

Endpoint watchedEndpoint(uint64_t key, const char *path) {
    if (Conn *c = connFind(key)) {
        pollfd p{c->fd, POLLRDHUP, 0};
        int n = poll(&p, 1, 0);
        if (n == 0 || (n > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0)) {
            // The process holds its end: the window lives while its
            // endpoint does (destroying a window removes it; a socket's
            // file that is not one refuses a connection).
            struct stat st;
            if (lstat(path, &st) == 0) return S_ISSOCK(st.st_mode) ? Endpoint::Alive : Endpoint::Gone;
            if (errno == ENOENT || errno == ENOTDIR) return Endpoint::Gone;
        }
        return probeEndpoint(path);  // it hung up: the loop reaps the stream
    }
    int err = 0;
    int fd = connectNonBlocking(path, &err);
    if (fd < 0) return err == ENAMETOOLONG ? Endpoint::Gone : Endpoint::Unknown;
    if (err != 0) {
        Endpoint e = err == EAGAIN || err == EINPROGRESS    ? Endpoint::Alive
                     : err == ENOENT || err == ECONNREFUSED ? Endpoint::Gone
                                                            : Endpoint::Unknown;
        close(fd);
        descriptorFreed();
        return e;
    }
    unsigned uid = 0;
    pid_t pid = 0;
    if (!peerCred(fd, &uid, &pid)) {  // another user's: alive, but no stream of ours to it
        close(fd);
        descriptorFreed();
        return Endpoint::Alive;
    }
    if (Conn *c = connNew(fd, true, pid)) {
        c->key = key;
        hashAdd(c);
    }
    return Endpoint::Alive;
}

Conn *connAccepted(int fd, pid_t peerPid) { return connNew(fd, false, peerPid); }

void connKill(Conn *c) {
    if (c->fd < 0) return;
    // Out of the set before the close: a forked child may share the socket,
    // and the set forgets it only once every copy is closed, so it would
    // go on reporting a record about to be freed. (A child that has not yet
    // made a set of its own leaves its parent's alone.)
    if (c->inSet && loop.epollFd >= 0 && !forked) {
        epoll_event ev{};
        epoll_ctl(loop.epollFd, EPOLL_CTL_DEL, c->fd, &ev);
    }
    close(c->fd);
    c->fd = -1;
    c->events = 0;
    c->inSet = false;
    if (c->key != 0) hashRemove(c);
    c->key = 0;
    c->outOff = c->outLen = 0;
    if (c->partialSince != 0) {  // what it held will never complete
        c->partialSince = 0;
        loop.partialCount--;
    }
    loop.deadCount++;
    c->deadNext = loop.dead;
    loop.dead = c;
    descriptorFreed();
}

void connSweep() {
    for (Conn **pp = &loop.dead; *pp != nullptr;) {
        Conn *c = *pp;
        if (c->busy != 0 || c->ready) {
            pp = &c->deadNext;
            continue;
        }
        *pp = c->deadNext;
        if (c->next != nullptr) c->next->prev = c->prev;
        if (c->prev != nullptr)
            c->prev->next = c->next;
        else
            loop.conns = c->next;
        loop.totalIn -= unread(c);
        loop.deadCount--;
        platAlloc.free(c->in);
        platAlloc.free(c->out);
        platAlloc.free(c->target);
        platAlloc.free(c);
    }
}

bool hasFrame(const Conn *c) {
    size_t n = unread(c);
    if (n < PWIN_HEADER) return false;
    uint32_t len = platLoadLe32(c->in + c->inOff);
    return len > PWIN_BODY_MAX || n - PWIN_HEADER >= len;
}

bool connRead(Conn *c) {
    if (c->fd < 0) return false;
    size_t before = unread(c);
    // Room for the rest of a whole frame; the taken bytes are dropped from
    // the front at most once per read, never once per frame.
    if (c->inOff > 0 && (c->inOff == c->inLen || c->inCap - c->inLen < 4096)) {
        memmove(c->in, c->in + c->inOff, c->inLen - c->inOff);
        c->inLen -= c->inOff;
        c->inOff = 0;
    }
    if (c->inCap - c->inLen < 4096) {
        size_t cap = c->inCap == 0 ? 16384 : c->inCap * 2;
        if (cap > PWIN_IN_CAP + 4096) cap = PWIN_IN_CAP + 4096;
        if (cap > c->inCap) {
            unsigned char *in = static_cast<unsigned char *>(platAlloc.realloc(c->in, cap));
            if (in == nullptr) {
                connKill(c);
                return false;
            }
            c->in = in;
            c->inCap = cap;
        }
    }
    size_t room = readAllowance(c, c->inCap - c->inLen);
    if (room == 0) {
        connWatch(c);
        return true;
    }
    ssize_t n;
    do n = recv(c->fd, c->in + c->inLen, room, 0);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
        c->inLen += static_cast<size_t>(n);
        account(c, before);
        if (hasFrame(c)) markReady(c);
        connWatch(c);
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    connKill(c);
    return false;
}

void consume(Conn *c, size_t len) {
    size_t before = unread(c);
    c->inOff += len;
    if (c->inOff == c->inLen) c->inOff = c->inLen = 0;
    account(c, before);
}

bool connFlush(Conn *c) {
    while (c->fd >= 0 && c->outOff < c->outLen) {
        ssize_t n = send(c->fd, c->out + c->outOff, c->outLen - c->outOff, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c->outOff += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        connKill(c);
        return false;
    }
    if (c->fd < 0) return false;
    if (c->outOff == c->outLen) {
        c->outOff = c->outLen = 0;
        c->outSince = 0;
    }
    connWatch(c);
    return true;
}

bool connWrite(Conn *c, const iovec *pieces, int count) {
    if (c->fd < 0) return false;
    size_t total = 0;
    for (int i = 0; i < count; i++) total += pieces[i].iov_len;
    size_t written = 0;
    if (c->outOff == c->outLen) {  // nothing queued before: straight to the kernel, in one call
        msghdr mh{};
        mh.msg_iov = const_cast<iovec *>(pieces);
        mh.msg_iovlen = static_cast<size_t>(count);
        ssize_t n;
        do n = sendmsg(c->fd, &mh, MSG_NOSIGNAL | MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            connKill(c);
            return false;
        }
        if (n > 0) written = static_cast<size_t>(n);
        if (written == total) return true;
    }
    // Queue what the kernel did not take.
    size_t skip = written;
    for (int i = 0; i < count; i++) {
        size_t len = pieces[i].iov_len;
        if (skip >= len) {
            skip -= len;
            continue;
        }
        if (!queueOut(c, static_cast<const unsigned char *>(pieces[i].iov_base) + skip, len - skip)) {
            closeBroken(c, "out of memory for its output");
            return false;
        }
        skip = 0;
    }
    if (c->outSince == 0) c->outSince = nowMs();
    if (c->outLen - c->outOff > PWIN_OUT_CAP) {
        char why[96];
        snprintf(why, sizeof why, "%zu bytes of output unread (the cap is %u)", c->outLen - c->outOff,
                 static_cast<unsigned>(PWIN_OUT_CAP));
        closeBroken(c, why);
        return false;
    }
    connWatch(c);
    return true;
}

void frameHeader(unsigned char *head, uint32_t bodyLen, uint32_t seq, uint8_t kind, uint8_t flags) {
    platStoreLe32(head, bodyLen);
    platStoreLe32(head + 4, seq);
    head[8] = kind;
    head[9] = flags;
    head[10] = head[11] = 0;
}

bool writeFrame(Conn *c, uint8_t kind, uint8_t flags, uint32_t seq, const unsigned char *body, uint32_t bodyLen,
                const void *tail, uint32_t tailLen) {
    unsigned char head[PWIN_HEADER];
    frameHeader(head, bodyLen + tailLen, seq, kind, flags);
    iovec pieces[3] = {
        {head, sizeof head}, {const_cast<unsigned char *>(body), bodyLen}, {const_cast<void *>(tail), tailLen}};
    return connWrite(c, pieces, static_cast<int>(tailLen > 0 ? 3 : 2));
}

void writeFail(Conn *c, uint32_t seq, const char *why) {
    writeFrame(c, PWIN_FAIL, 0, seq, reinterpret_cast<const unsigned char *>(why), static_cast<uint32_t>(strlen(why)),
               nullptr, 0);
}

// A stream that wants nothing leaves the set, so that a hang-up it has not
// read up to yet is not reported again and again while it is paused.
void connWatch(Conn *c) {
    if (c->fd < 0 || loop.epollFd < 0) return;
    uint32_t want = (mayRead(c) ? static_cast<uint32_t>(EPOLLIN) : 0u) |
                    (c->outOff < c->outLen ? static_cast<uint32_t>(EPOLLOUT) : 0u);
    if (c->inSet && want == c->events) return;
    if (!c->inSet && want == 0) return;
    epoll_event ev{};
    ev.events = want;
    ev.data.ptr = &c->watch;
    if (want == 0) {
        if (epoll_ctl(loop.epollFd, EPOLL_CTL_DEL, c->fd, &ev) == 0) c->inSet = false;
    } else if (epoll_ctl(loop.epollFd, c->inSet ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c->fd, &ev) == 0) {
        c->inSet = true;
    }
    c->events = want;
}

void watchAll() {
    for (Conn *c = loop.conns; c != nullptr; c = c->next) connWatch(c);
}

}  // namespace pwin
