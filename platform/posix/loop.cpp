// The event loop of the POSIX window system and its one state record: one
// persistent epoll set over the endpoints, the streams, the signal pipe and
// the wake-up of posts from other threads; pending sends and their
// deadlines; the posted queue and timers; serving the frames that arrive.
// Every wait goes on reading and writing every stream, so no peer can wedge
// it; input is bounded per stream and in total, and the process a send waits
// for is never paused, so its re-entrant requests still arrive.
#include "platform/platform.h"
#include "platform/posix/pwin.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace pwin {

Loop loop;

// --- utilities ------------------------------------------------------------------

void setError(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(loop.errorText, sizeof loop.errorText, fmt, ap);
    va_end(ap);
}

void clearError() { loop.errorText[0] = '\0'; }

void warn(const char *fmt, ...) {
    if (!platHasConsole()) return;
    char line[400];
    int n = snprintf(line, sizeof line, "rtz window system: ");
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line + n, sizeof line - static_cast<size_t>(n) - 1, fmt, ap);
    va_end(ap);
    strcat(line, "\n");
    platConsoleWrite(line);
}

uint64_t nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void *newRecord(size_t size) {
    void *p = platAlloc.calloc(1, size);
    if (p == nullptr) setError("out of memory");
    return p;
}

// --- the loop -------------------------------------------------------------------

// A send waiting for its answer, on the waiter's stack.
struct Pending {
    uint32_t seq;     // sequence number of the SEND frame
    Conn *conn;       // the stream it went out on
    bool done;        // answered (or failed)
    bool failed;      // answered with FAIL, or the stream died
    intptr_t result;  // the receiver's result
    Pending *next;    // list of all waiting sends, innermost first
};

// A send whose deadline passed: its answer is still awaited, to tell the
// awake notice's window that the receiver serves again.
struct Late {
    uint32_t seq;   // sequence number of the SEND frame
    Conn *conn;     // the stream it went out on (kept busy)
    PlatHwnd hwnd;  // the window it was sent to
    Late *next;     // list of all late sends
};

// A send started by platSendAsync whose answer the loop awaits; it ends with
// its outcome posted, or becomes a Late one when its deadline passes.
struct Async {
    uint32_t seq;            // sequence number of the SEND frame
    Conn *conn;              // the stream it went out on (kept busy)
    PlatHwnd to;             // the window it was sent to
    PlatHwnd notify;         // the window posted the outcome
    uint32_t notifyMsg;      // the outcome's message number
    uint32_t token;          // the outcome's word parameter
    uint64_t deadline;       // when it times out (0: never)
    char path[PATH_MAX_UN];  // the endpoint, probed to tell a gone window from a failed send
    Async *prev;             // list of all started sends, oldest first
    Async *next;             // and on
};

namespace {

bool takeThreadPosts();

uint32_t newSeq() {
    if (++loop.nextSeq == 0) ++loop.nextSeq;  // 0 is the whole-stream FAIL's
    return loop.nextSeq;
}

int frameTimeout() {
    if (loop.frameTimeoutMs < 0) {
        loop.frameTimeoutMs = PWIN_FRAME_TIMEOUT;
        const char *v = std::getenv("RTZ_FRAME_TIMEOUT");
        if (v != nullptr && v[0] != '\0') {
            char *end = nullptr;
            long ms = std::strtol(v, &end, 10);
            if (*end == '\0' && ms > 0 && ms <= 3600000)
                loop.frameTimeoutMs = static_cast<int>(ms);
            else
                warn("RTZ_FRAME_TIMEOUT=%s is not a number of milliseconds; %d is used", v, PWIN_FRAME_TIMEOUT);
        }
    }
    return loop.frameTimeoutMs;
}

// True when the loop must read c whatever the bounds: the reply stream of a
// pending send, or an incoming stream of the process a send waits for.
bool exempt(const Conn *c) {
    for (const Pending *p = loop.pendings; p != nullptr; p = p->next) {
        if (p->done) continue;
        if (c->outgoing ? p->conn == c : (p->conn->peerPid != 0 && p->conn->peerPid == c->peerPid)) return true;
    }
    return false;
}

void updatePausedMode() {
    bool now = loop.held || loop.totalIn >= PWIN_IN_TOTAL;
    if (now != loop.pausedMode) {
        loop.pausedMode = now;
        watchAll();
    }
}

void pushReady(Conn *c, Conn **head, Conn **tail) {
    c->readyNext = nullptr;
    if (*tail != nullptr)
        (*tail)->readyNext = c;
    else
        *head = c;
    *tail = c;
}

Conn *popReady(Conn **head, Conn **tail) {
    Conn *c = *head;
    if (c == nullptr) return nullptr;
    *head = c->readyNext;
    if (*head == nullptr) *tail = nullptr;
    c->ready = false;
    return c;
}

// Tells the awake notice's window that hwnd serves again (or its stream ended).
void notifyAwake(PlatHwnd hwnd) {
    if (loop.awakeHwnd == 0 || findLocal(loop.awakeHwnd) == nullptr) return;
    if (!queuePush(PlatMsg{loop.awakeHwnd, loop.awakeMsg, hwnd, static_cast<intptr_t>(loop.awakeToken)}))
        warn("the awake notice for window %08x was lost: the message queue is full", static_cast<unsigned>(hwnd));
}

void dropLate(Late *l) {
    for (Late **pp = &loop.lates; *pp != nullptr; pp = &(*pp)->next)
        if (*pp == l) {
            *pp = l->next;
            break;
        }
    l->conn->busy--;
    PlatHwnd hwnd = l->hwnd;
    platAlloc.free(l);
    notifyAwake(hwnd);
}

// Watches for the late answer to SEND seq on c, whose busy count it takes
// over; when it cannot (no memory), the awake notice goes at once, so that
// the caller may try again.
void addLate(uint32_t seq, Conn *c, PlatHwnd to) {
    Late *l = static_cast<Late *>(platAlloc.malloc(sizeof(Late)));
    if (l == nullptr) {
        c->busy--;
        notifyAwake(to);
        return;
    }
    *l = Late{seq, c, to, loop.lates};
    loop.lates = l;
}

void unlinkAsync(Async *a) {
    if (a->prev != nullptr)
        a->prev->next = a->next;
    else
        loop.asyncHead = a->next;
    if (a->next != nullptr)
        a->next->prev = a->prev;
    else
        loop.asyncTail = a->prev;
}

// Ends a started send with its outcome.
void endAsync(Async *a, int status) {
    unlinkAsync(a);
    a->conn->busy--;
    postOutcome(a->notify, a->notifyMsg, a->token, a->to, status);
    platAlloc.free(a);
}

// Its deadline passed: the outcome says so, and the send goes on as a late
// one, exactly like a timed send's.
void timeOutAsync(Async *a) {
    unlinkAsync(a);
    postOutcome(a->notify, a->notifyMsg, a->token, a->to, PLAT_SEND_TIMEOUT);
    addLate(a->seq, a->conn, a->to);
    platAlloc.free(a);
}

// Times out the started sends whose deadline passed.
void expireAsyncs(uint64_t now) {
    if (loop.nextAsyncDue == 0 || now < loop.nextAsyncDue) return;
    loop.nextAsyncDue = 0;
    for (Async *a = loop.asyncHead, *next; a != nullptr; a = next) {
        next = a->next;
        if (a->deadline == 0) continue;
        if (now >= a->deadline)
            timeOutAsync(a);
        else if (loop.nextAsyncDue == 0 || a->deadline < loop.nextAsyncDue)
            loop.nextAsyncDue = a->deadline;
    }
}

// Writes the SEND frame seq of out on c, after its joined POST when it has
// one, in one write. False when the stream died or was closed.
bool writeSend(Conn *c, uint32_t seq, const Outgoing &out) {
    unsigned char postFrame[PWIN_HEADER + 24];
    unsigned char head[PWIN_HEADER];
    iovec pieces[4];
    int count = 0;
    if (out.post != nullptr) {  // the post joined to the send: one write, one wake-up
        frameHeader(postFrame, sizeof postFrame - PWIN_HEADER, newSeq(), PWIN_POST, 0);
        memcpy(postFrame + PWIN_HEADER, out.post, sizeof postFrame - PWIN_HEADER);
        pieces[count++] = {postFrame, sizeof postFrame};
    }
    frameHeader(head, out.bodyLen + out.dataLen, seq, PWIN_SEND, out.flags);
    pieces[count++] = {head, sizeof head};
    pieces[count++] = {const_cast<unsigned char *>(out.body), out.bodyLen};
    if (out.dataLen > 0) pieces[count++] = {const_cast<void *>(out.data), out.dataLen};
    return connWrite(c, pieces, count);
}

// Ends the wait that the answer is for; a FAIL with sequence 0 (the peer
// refused the stream itself) ends every wait on the stream.
void answerFrame(Conn *c, uint8_t kind, uint32_t seq, const unsigned char *body, uint32_t len) {
    bool all = seq == 0 && kind == PWIN_FAIL;
    for (Pending *p = loop.pendings; p != nullptr; p = p->next) {
        if (p->done || p->conn != c || (p->seq != seq && !all)) continue;
        p->done = true;
        if (kind == PWIN_REPLY && len >= 8) {
            p->result = static_cast<intptr_t>(static_cast<int64_t>(platLoadLe64(body)));
        } else {
            p->failed = true;
            int n = len > 200 ? 200 : static_cast<int>(len);
            setError("the receiver refused the message: %.*s", n, reinterpret_cast<const char *>(body));
        }
        if (!all) return;
    }
    for (Late *l = loop.lates, *next; l != nullptr; l = next) {
        next = l->next;
        if (l->conn == c && (l->seq == seq || all)) {
            dropLate(l);
            if (!all) return;
        }
    }
    for (Async *a = loop.asyncHead, *next; a != nullptr; a = next) {
        next = a->next;
        if (a->conn == c && (a->seq == seq || all)) {
            endAsync(a, kind == PWIN_REPLY && len >= 8 ? PLAT_SEND_DONE : failedStatus(a->path));
            if (!all) return;
        }
    }
}

// The blocks that hand a request's payload to its window procedure. A
// served request gives its block back for the next, so the steady path
// allocates nothing; a serve nested in a procedure takes a block of its
// own. Built for the address sanitizer, each payload gets a block of its
// exact size instead, so that a reader that runs past the payload's length
// is caught.
#if defined(__SANITIZE_ADDRESS__)
#define RTZ_PAYLOAD_EXACT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RTZ_PAYLOAD_EXACT 1
#endif
#endif
#ifndef RTZ_PAYLOAD_EXACT
struct PayloadBlock {
    PayloadBlock *next;  // the spare blocks
    size_t cap;          // bytes of payload it holds
};
PayloadBlock *spareBlocks;          // blocks given back, for the next requests
int spareCount;                     // how many
constexpr int kSpareMax = 4;        // spare blocks kept at most
constexpr size_t kKeepMax = 65536;  // a larger block is freed when given back
#endif

void *takePayloadBlock(uint32_t length) {
#ifdef RTZ_PAYLOAD_EXACT
    return platAlloc.malloc(length == 0 ? 1 : length);
#else
    for (PayloadBlock **pp = &spareBlocks; *pp != nullptr; pp = &(*pp)->next)
        if ((*pp)->cap >= length) {
            PayloadBlock *b = *pp;
            *pp = b->next;
            spareCount--;
            return b + 1;
        }
    size_t cap = length < 4096 ? 4096 : length;
    PayloadBlock *b = static_cast<PayloadBlock *>(platAlloc.malloc(sizeof(PayloadBlock) + cap));
    if (b == nullptr) return nullptr;
    b->cap = cap;
    return b + 1;
#endif
}

void givePayloadBlock(void *block) {
    if (block == nullptr) return;
#ifdef RTZ_PAYLOAD_EXACT
    platAlloc.free(block);
#else
    PayloadBlock *b = static_cast<PayloadBlock *>(block) - 1;
    if (spareCount >= kSpareMax || b->cap > kKeepMax) {
        platAlloc.free(b);
        return;
    }
    b->next = spareBlocks;
    spareBlocks = b;
    spareCount++;
#endif
}

// Serves one SEND or POST taken off an incoming stream.
void serveRequest(Conn *c, uint8_t kind, uint8_t flags, uint32_t seq, const unsigned char *body, uint32_t len) {
    if ((kind != PWIN_SEND && kind != PWIN_POST) || len < 24 || ((flags & PWIN_F_COPYDATA) && len < 32)) {
        consume(c, PWIN_HEADER + len);
        if (kind == PWIN_SEND) writeFail(c, seq, "malformed frame");
        return;
    }
    PlatHwnd hwnd = platLoadLe32(body);
    uint32_t msg = platLoadLe32(body + 4);
    uintptr_t wParam = static_cast<uintptr_t>(platLoadLe64(body + 8));
    intptr_t lParam = static_cast<intptr_t>(platLoadLe64(body + 16));
    Window *w = findLocal(hwnd);
    if (kind == PWIN_POST) {
        consume(c, PWIN_HEADER + len);
        if (w == nullptr || (flags & PWIN_F_COPYDATA) != 0) return;
        if (!queuePush(PlatMsg{hwnd, msg, wParam, lParam})) {
            loop.droppedPosts++;
            warn(
                "dropped message %#x posted to window %08x by process %d: the queue is full (%u messages); %llu "
                "dropped so far",
                static_cast<unsigned>(msg), static_cast<unsigned>(hwnd), static_cast<int>(c->peerPid),
                static_cast<unsigned>(PWIN_QUEUE_MAX), static_cast<unsigned long long>(loop.droppedPosts));
        }
        return;
    }
    if (w == nullptr) {
        consume(c, PWIN_HEADER + len);
        writeFail(c, seq, "no such window");
        return;
    }
    intptr_t result;
    if (flags & PWIN_F_COPYDATA) {
        PlatCopyData cd;
        cd.code = platLoadLe32(body + 24);
        cd.length = platLoadLe32(body + 28);
        cd.data = nullptr;
        // The payload is handed over in a block of its own exact size, so a
        // reader that runs past cbData is caught rather than fed the frame.
        void *copy = nullptr;
        if (flags & PWIN_F_HASDATA) {
            if (cd.length != len - 32) {
                consume(c, PWIN_HEADER + len);
                writeFail(c, seq, "malformed frame");
                return;
            }
            copy = takePayloadBlock(cd.length);
            if (copy == nullptr) {
                consume(c, PWIN_HEADER + len);
                writeFail(c, seq, "out of memory");
                return;
            }
            memcpy(copy, body + 32, cd.length);
            cd.data = copy;
        }
        consume(c, PWIN_HEADER + len);  // before the call: it may serve this stream again
        result = callProc(w, PLAT_WM_COPYDATA, wParam, reinterpret_cast<intptr_t>(&cd));
        givePayloadBlock(copy);
    } else {
        consume(c, PWIN_HEADER + len);
        result = callProc(w, msg, wParam, lParam);
    }
    unsigned char reply[8];
    platStoreLe64(reply, static_cast<uint64_t>(static_cast<int64_t>(result)));
    if (c->fd >= 0) writeFrame(c, PWIN_REPLY, 0, seq, reply, sizeof reply, nullptr, 0);
}

// Takes and handles the whole frames buffered on c.
void serveConn(Conn *c) {
    c->busy++;
    while (hasFrame(c)) {
        const unsigned char *head = c->in + c->inOff;
        uint32_t len = platLoadLe32(head);
        uint32_t seq = platLoadLe32(head + 4);
        uint8_t kind = head[8], flags = head[9];
        if (len > PWIN_BODY_MAX) {
            // Too large to take: tell the sender, and drop this stream only.
            char why[96];
            snprintf(why, sizeof why, "frame of %u bytes exceeds the limit of %u bytes", len,
                     static_cast<unsigned>(PWIN_BODY_MAX));
            if (!c->outgoing && c->fd >= 0) writeFail(c, seq, why);
            connKill(c);
            consume(c, unread(c));
            break;
        }
        if (c->outgoing) {
            answerFrame(c, kind, seq, head + PWIN_HEADER, len);
            consume(c, PWIN_HEADER + len);
        } else {
            serveRequest(c, kind, flags, seq, head + PWIN_HEADER, len);
        }
    }
    c->busy--;
    connWatch(c);
}

// Serves the streams on the ready lists: answers first (they end waits),
// then the requests of incoming streams when serveIncoming.
void serveReady(bool serveIncoming) {
    while (Conn *c = popReady(&loop.answersHead, &loop.answersTail)) serveConn(c);
    if (!serveIncoming) return;
    while (Conn *c = popReady(&loop.requestsHead, &loop.requestsTail)) {
        serveConn(c);
        while (Conn *a = popReady(&loop.answersHead, &loop.answersTail)) serveConn(a);
    }
}

// Ends the waits whose stream died without answering them; true when any.
bool failOrphans() {
    bool any = false;
    for (Pending *p = loop.pendings; p != nullptr; p = p->next) {
        if (!p->done && p->conn->fd < 0 && !hasFrame(p->conn)) {
            p->done = true;
            p->failed = true;
            any = true;
            setError("the receiving window's process ended before it answered");
        }
    }
    for (Late *l = loop.lates, *next; l != nullptr; l = next) {
        next = l->next;
        if (l->conn->fd < 0 && !hasFrame(l->conn)) dropLate(l);
    }
    for (Async *a = loop.asyncHead, *next; a != nullptr; a = next) {
        next = a->next;
        if (a->conn->fd < 0 && !hasFrame(a->conn)) endAsync(a, failedStatus(a->path));
    }
    return any;
}

void listenersOn() {
    loop.acceptsOff = false;
    for (Window *w = loop.windows; w != nullptr; w = w->next) watchListener(w);
}

void listenersOff() {
    for (Window *w = loop.windows; w != nullptr; w = w->next) unwatchListener(w);
    loop.acceptsOff = true;
    loop.acceptRetryAt = nowMs() + PWIN_ACCEPT_RETRY;
}

// Closes the streams whose incomplete frame has waited past the frame timeout.
void expirePartials(uint64_t now) {
    if (loop.partialCount == 0) {
        loop.nextPartialCheck = 0;
        return;
    }
    if (loop.nextPartialCheck != 0 && now < loop.nextPartialCheck) return;
    uint64_t limit = static_cast<uint64_t>(frameTimeout());
    loop.nextPartialCheck = 0;
    for (Conn *c = loop.conns; c != nullptr; c = c->next) {
        if (c->partialSince == 0 || c->fd < 0) continue;
        if (now - c->partialSince >= limit) {
            char why[96];
            snprintf(why, sizeof why, "an incomplete frame held for more than %u ms", static_cast<unsigned>(limit));
            uint32_t seq = unread(c) >= 8 ? platLoadLe32(c->in + c->inOff + 4) : 0;
            writeFail(c, c->outgoing ? 0 : seq, why);
            closeBroken(c, why);
            consume(c, unread(c));
        } else if (loop.nextPartialCheck == 0 || c->partialSince + limit < loop.nextPartialCheck) {
            loop.nextPartialCheck = c->partialSince + limit;
        }
    }
}

// Milliseconds until the loop's own next duty (frame timeout, accept retry,
// a started send's deadline), at most timeout (-1: none).
int housekeepingWait(int timeout, uint64_t now) {
    uint64_t due = 0;
    if (loop.partialCount > 0 && loop.nextPartialCheck != 0) due = loop.nextPartialCheck;
    if (loop.acceptsOff && (due == 0 || loop.acceptRetryAt < due)) due = loop.acceptRetryAt;
    if (loop.nextAsyncDue != 0 && (due == 0 || loop.nextAsyncDue < due)) due = loop.nextAsyncDue;
    if (due == 0) return timeout;
    int left = due <= now ? 0 : static_cast<int>(due - now > 3600000 ? 3600000 : due - now);
    return timeout < 0 || left < timeout ? left : timeout;
}

void onSignal(int) {
    int saved = errno;
    char b = 1;
    if (write(loop.signalPipe[1], &b, 1) < 0) {}
    errno = saved;
}

// Queues WM_TIMER for the timers due; returns ms until the next one (-1: none).
int runTimers() {
    int wait = -1;
    if (loop.timersUsed == 0) return wait;
    uint64_t now = nowMs();
    for (int i = 0; i < loop.timersUsed; i++) {
        Timer &t = loop.timers[i];
        if (t.hwnd == 0) continue;
        if (findLocal(t.hwnd) == nullptr) {
            t.hwnd = 0;
            continue;
        }
        if (now >= t.due) {
            bool queued = false;
            for (size_t i = 0; i < loop.queueLen && !queued; i++) {
                const PlatMsg &m = loop.queue[(loop.queueHead + i) % loop.queueCap];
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

bool mayRead(const Conn *c) {
    if (c->fd < 0) return false;
    if (exempt(c)) return true;
    if (unread(c) >= PWIN_IN_CAP) return false;
    if (c->outgoing) return true;                      // answers are taken at once, whatever the bounds
    if (loop.pausedMode) return c->partialSince != 0;  // only to finish the frame it holds
    return true;
}

size_t readAllowance(const Conn *c, size_t room) {
    if (!mayRead(c)) return 0;
    if (exempt(c) || c->outgoing) return room;
    size_t have = unread(c);
    if (loop.pausedMode) {  // up to the end of the frame it holds, no further
        size_t end = PWIN_HEADER;
        if (have >= PWIN_HEADER) end += platLoadLe32(c->in + c->inOff);
        size_t want = end > have ? end - have : 0;
        return want < room ? want : room;
    }
    size_t left = PWIN_IN_CAP - have;
    return left < room ? left : room;
}

void markReady(Conn *c) {
    if (c->ready) return;
    c->ready = true;
    if (c->outgoing)
        pushReady(c, &loop.answersHead, &loop.answersTail);
    else
        pushReady(c, &loop.requestsHead, &loop.requestsTail);
}

void partialStarted(uint64_t now) {
    uint64_t due = now + static_cast<uint64_t>(frameTimeout());
    if (loop.nextPartialCheck == 0 || due < loop.nextPartialCheck) loop.nextPartialCheck = due;
}

void acceptOn(Window *w) {
    for (int i = 0; i < 64; i++) {
        int fd = accept4(w->listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) listenersOff();
            return;
        }
        unsigned uid = 0;
        pid_t pid = 0;
        if (!peerCred(fd, &uid, &pid)) {
            char why[96];
            snprintf(why, sizeof why, "peer of another user (uid %u) refused", uid);
            unsigned char head[PWIN_HEADER];
            frameHeader(head, static_cast<uint32_t>(strlen(why)), 0, PWIN_FAIL, 0);
            iovec pieces[2] = {{head, sizeof head}, {why, strlen(why)}};
            msghdr mh{};
            mh.msg_iov = pieces;
            mh.msg_iovlen = 2;
            if (sendmsg(fd, &mh, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {}
            close(fd);
            continue;
        }
        if (connAccepted(fd, pid) == nullptr) return;
    }
}

bool watchInput(int fd, Watch *watch) {
    int ep = epollSet();
    if (ep < 0) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = watch;
    return epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) == 0;
}

void watchListener(Window *w) {
    if (w->listening || w->listenFd < 0 || loop.acceptsOff) return;
    if (watchInput(w->listenFd, &w->watch)) w->listening = true;
}

void unwatchListener(Window *w) {
    if (!w->listening) return;
    epoll_event ev{};
    epoll_ctl(loop.epollFd, EPOLL_CTL_DEL, w->listenFd, &ev);
    w->listening = false;
}

void descriptorFreed() {
    if (loop.acceptsOff) listenersOn();
}

void step(int timeout, bool serveIncoming) {
    connSweep();
    // Collect: what is buffered already ends waits or wants serving.
    if (loop.answersHead != nullptr || (serveIncoming && loop.requestsHead != nullptr)) timeout = 0;
    // The clock only when a duty of the loop's own is due at some time.
    if (loop.acceptsOff || loop.partialCount > 0 || loop.nextAsyncDue != 0) {
        uint64_t now = nowMs();
        if (loop.acceptsOff && now >= loop.acceptRetryAt) listenersOn();
        timeout = housekeepingWait(timeout, now);
    }

    int ep = epollSet();
    epoll_event events[64];
    int n = ep >= 0 ? epoll_wait(ep, events, 64, timeout) : -1;
    if (n < 0 && (ep < 0 || errno != EINTR)) platWinSleep(timeout < 0 || timeout > 10 ? 10 : timeout);
    bool signalled = false;
    for (int i = 0; i < n; i++) {
        Watch *w = static_cast<Watch *>(events[i].data.ptr);
        if (w->kind == WatchKind::Wake) {
            takeThreadPosts();
        } else if (w->kind == WatchKind::Signal) {
            char buf[16];
            while (read(loop.signalPipe[0], buf, sizeof buf) > 0) {}
            signalled = true;
        } else if (w->kind == WatchKind::Socket) {  // one post, then the watch rests (one shot)
            SocketWatch *sw = reinterpret_cast<SocketWatch *>(w);
            uint32_t ready = 0;
            if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) ready |= PLAT_SOCKET_READ;
            if (events[i].events & (EPOLLOUT | EPOLLERR)) ready |= PLAT_SOCKET_WRITE;
            if (sw->hwnd != 0)
                queuePush(PlatMsg{sw->hwnd, sw->msg, static_cast<uintptr_t>(sw->fd), static_cast<intptr_t>(ready)});
        } else if (w->kind == WatchKind::Listen) {  // accept
            acceptOn(reinterpret_cast<Window *>(w));
        } else {  // read and write
            Conn *c = reinterpret_cast<Conn *>(w);
            if (c->fd < 0) continue;
            if (events[i].events & EPOLLOUT) connFlush(c);
            if (c->fd >= 0 && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) connRead(c);
        }
    }
    if (loop.partialCount > 0)
        expirePartials(nowMs());
    else
        loop.nextPartialCheck = 0;
    updatePausedMode();
    serveReady(serveIncoming);  // serve
    failOrphans();
    if (loop.nextAsyncDue != 0) expireAsyncs(nowMs());  // after the answers: one that came in time is not late
    updatePausedMode();
    if (signalled && loop.signalHwnd != 0) destroyWindow(loop.signalHwnd);
}

intptr_t sendOn(Conn *c, PlatHwnd to, const Outgoing &out, uint32_t timeoutMs, int *status) {
    Pending p{newSeq(), c, false, false, 0, loop.pendings};
    loop.pendings = &p;
    c->busy++;
    if (loop.pausedMode) watchAll();  // the process waited for is read whatever the bounds

    if (!writeSend(c, p.seq, out) && !p.done) {
        p.done = p.failed = true;
        setError("the receiving window's process ended before it answered");
    }
    uint64_t deadline = timeoutMs > 0 ? nowMs() + timeoutMs : 0;
    bool late = false;
    while (!p.done) {
        int wait = -1;
        if (deadline != 0) {
            uint64_t now = nowMs();
            if (now >= deadline) {
                late = true;
                break;
            }
            wait = static_cast<int>(deadline - now);
        }
        step(wait, true);
    }
    for (Pending **pp = &loop.pendings; *pp != nullptr; pp = &(*pp)->next)
        if (*pp == &p) {
            *pp = p.next;
            break;
        }
    if (loop.pausedMode) watchAll();
    if (late) {
        // The frame stays in the stream and is handled once the receiver
        // serves again; its answer then sends the awake notice.
        addLate(p.seq, c, to);
        setError("no answer within %u ms", static_cast<unsigned>(timeoutMs));
        *status = PLAT_SEND_TIMEOUT;
        return 0;
    }
    c->busy--;
    if (p.failed) {
        *status = PLAT_SEND_FAILED;
        return 0;
    }
    *status = PLAT_SEND_DONE;
    return p.result;
}

bool sendAsyncOn(Conn *c, const char *path, const Outgoing &out, const PlatAsyncSend *send) {
    size_t pathLength = strlen(path);
    if (pathLength >= sizeof(Async::path)) {  // never so: the stream was connected to this path
        setError("socket path too long: %s", path);
        return false;
    }
    Async *a = static_cast<Async *>(newRecord(sizeof(Async)));
    if (a == nullptr) return false;  // before anything is written: nothing was sent
    a->seq = newSeq();
    a->conn = c;
    a->to = send->to;
    a->notify = send->notify;
    a->notifyMsg = send->notifyMsg;
    a->token = send->token;
    a->deadline = send->timeoutMs > 0 ? nowMs() + send->timeoutMs : 0;
    memcpy(a->path, path, pathLength + 1);
    a->prev = loop.asyncTail;
    if (loop.asyncTail != nullptr)
        loop.asyncTail->next = a;
    else
        loop.asyncHead = a;
    loop.asyncTail = a;
    c->busy++;
    if (a->deadline != 0 && (loop.nextAsyncDue == 0 || a->deadline < loop.nextAsyncDue))
        loop.nextAsyncDue = a->deadline;
    // A write that fails leaves the stream dead: the loop then ends the send
    // as it ends every send on a stream that died (failOrphans).
    writeSend(c, a->seq, out);
    return true;
}

void postOutcome(PlatHwnd notify, uint32_t msg, uint32_t token, PlatHwnd to, int status) {
    if (findLocal(notify) == nullptr) return;  // destroyed meanwhile: nobody to tell
    if (!queuePush(PlatMsg{notify, msg, token, status}))
        warn("the outcome (%d) of a send to window %08x was lost: the message queue is full", status,
             static_cast<unsigned>(to));
}

int failedStatus(const char *path) { return probeEndpoint(path) == Endpoint::Gone ? PLAT_SEND_GONE : PLAT_SEND_FAILED; }

bool postOn(Conn *c, const unsigned char *body, uint32_t bodyLen) {
    c->busy++;
    bool ok = writeFrame(c, PWIN_POST, 0, newSeq(), body, bodyLen, nullptr, 0);
    // Written before the post returns (a tool may exit right after it), but
    // never waited for once the stream's output has waited PWIN_POST_FLUSH:
    // then it stays queued, and later posts on the stream do not wait again.
    uint64_t deadline = (c->outSince != 0 ? c->outSince : nowMs()) + PWIN_POST_FLUSH;
    while (ok && c->fd >= 0 && c->outOff < c->outLen) {
        uint64_t now = nowMs();
        if (now >= deadline) break;
        step(static_cast<int>(deadline - now), false);
    }
    if (c->fd < 0 && c->outOff < c->outLen) ok = false;
    c->busy--;
    return ok;
}

bool queuePush(const PlatMsg &m) {
    if (loop.queueLen == loop.queueCap) {
        if (loop.queueCap == PWIN_QUEUE_MAX) {
            setError("the message queue is full (%u messages)", static_cast<unsigned>(PWIN_QUEUE_MAX));
            return false;
        }
        size_t cap = loop.queueCap == 0 ? 64 : loop.queueCap * 2;
        if (cap > PWIN_QUEUE_MAX) cap = PWIN_QUEUE_MAX;
        PlatMsg *q = static_cast<PlatMsg *>(platAlloc.malloc(cap * sizeof(PlatMsg)));
        if (q == nullptr) {
            setError("out of memory for the message queue");
            return false;
        }
        for (size_t i = 0; i < loop.queueLen; i++) q[i] = loop.queue[(loop.queueHead + i) % loop.queueCap];
        platAlloc.free(loop.queue);
        loop.queue = q;
        loop.queueCap = cap;
        loop.queueHead = 0;
    }
    loop.queue[(loop.queueHead + loop.queueLen) % loop.queueCap] = m;
    loop.queueLen++;
    return true;
}

bool queuePop(PlatMsg *m) {
    if (loop.queueLen == 0) return false;
    *m = loop.queue[loop.queueHead];
    loop.queueHead = (loop.queueHead + 1) % loop.queueCap;
    loop.queueLen--;
    return true;
}

int getMessage(PlatMsg *msg) {
    for (;;) {
        serveReady(true);
        failOrphans();
        int wait = runTimers();
        if (queuePop(msg)) return 1;
        if (loop.quitPosted && takeThreadPosts() && queuePop(msg)) return 1;  // posted before the quit, as on Win32
        if (loop.quitPosted) {
            loop.quitPosted = false;
            *msg = PlatMsg{0, PLAT_WM_QUIT, 0, 0};
            return 0;
        }
        step(wait, true);
    }
}

void postQuit() { loop.quitPosted = true; }

void holdInput(bool hold) {
    loop.held = hold;
    updatePausedMode();
}

void setAwakeNotice(PlatHwnd notify, uint32_t msg, uint32_t token) {
    loop.awakeHwnd = notify;
    loop.awakeMsg = msg;
    loop.awakeToken = token;
}

bool setTimer(PlatHwnd hwnd, uintptr_t id, uint32_t ms) {
    if (findLocal(hwnd) == nullptr) {
        setError("%08x is not a window of this process", static_cast<unsigned>(hwnd));
        return false;
    }
    if (ms == 0) ms = 1;
    Timer *slot = nullptr;
    for (Timer &t : loop.timers)
        if (t.hwnd == hwnd && t.id == id) slot = &t;
    for (Timer &t : loop.timers)
        if (slot == nullptr && t.hwnd == 0) slot = &t;
    if (slot == nullptr) {
        setError("too many timers (at most %d)", MAX_TIMERS);
        return false;
    }
    *slot = Timer{hwnd, id, ms, nowMs() + ms};
    int used = static_cast<int>(slot - loop.timers) + 1;
    if (used > loop.timersUsed) loop.timersUsed = used;
    return true;
}

void killTimer(PlatHwnd hwnd, uintptr_t id) {
    for (Timer &t : loop.timers)
        if (t.hwnd == hwnd && t.id == id) t.hwnd = 0;
}

void destroyOnSignal(PlatHwnd hwnd) {
    if (loop.signalPipe[0] < 0) {
        if (pipe2(loop.signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) return;
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        watchInput(loop.signalPipe[0], &loop.signalWatch);
    }
    loop.signalHwnd = hwnd;
}

void forgetWindow(PlatHwnd hwnd) {
    if (loop.signalHwnd == hwnd) loop.signalHwnd = 0;
    for (SocketWatch &s : loop.sockets)
        if (s.hwnd == hwnd) socketUnwatch(&s);
}

// --- descriptors of the program's own (platWatchSocket) ----------------------------

void socketUnwatch(SocketWatch *s) {
    // The descriptor may be closed already, and so out of the set.
    epoll_event ev{};
    if (s->fd >= 0 && loop.epollFd >= 0) epoll_ctl(loop.epollFd, EPOLL_CTL_DEL, s->fd, &ev);
    *s = SocketWatch{};
}

bool socketWatch(PlatHwnd hwnd, int fd, uint32_t msg, uint32_t events) {
    SocketWatch *slot = nullptr, *free = nullptr, *other = nullptr;
    for (SocketWatch &s : loop.sockets) {
        if (s.hwnd == hwnd) slot = &s;
        if (s.hwnd == 0 && free == nullptr) free = &s;
        if (s.hwnd != 0 && s.hwnd != hwnd && s.fd == fd) other = &s;
    }
    if (fd < 0 || events == 0) {
        if (slot != nullptr) socketUnwatch(slot);
        return true;
    }
    if (findLocal(hwnd) == nullptr) {
        setError("%08x is not a window of this process", static_cast<unsigned>(hwnd));
        return false;
    }
    if (other != nullptr) {
        setError("descriptor %d is watched for window %08x already", fd, static_cast<unsigned>(other->hwnd));
        return false;
    }
    // A watch that moves to another descriptor leaves the old one.
    if (slot != nullptr && slot->fd != fd) socketUnwatch(slot);
    if (slot == nullptr || slot->hwnd == 0) slot = slot != nullptr ? slot : free;
    if (slot == nullptr) {
        setError("no room to watch another descriptor (%d are watched)", PLAT_SOCKET_WATCHES);
        return false;
    }
    int ep = epollSet();
    if (ep < 0) return false;
    epoll_event ev{};
    ev.events = EPOLLONESHOT | ((events & PLAT_SOCKET_READ) ? EPOLLIN | EPOLLRDHUP : 0u) |
                ((events & PLAT_SOCKET_WRITE) ? EPOLLOUT : 0u);
    ev.data.ptr = &slot->watch;
    // The same descriptor is re-armed; a closed one, whose number came back
    // for another file, left the set with its close and is added again.
    bool same = slot->hwnd == hwnd && slot->fd == fd;
    int rc = same ? epoll_ctl(ep, EPOLL_CTL_MOD, fd, &ev) : -1;
    if (!same || (rc < 0 && errno == ENOENT)) rc = epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    if (rc < 0) {
        setError("cannot watch descriptor %d: %s", fd, strerror(errno));
        *slot = SocketWatch{};
        return false;
    }
    slot->hwnd = hwnd;
    slot->fd = fd;
    slot->msg = msg;
    return true;
}

// --- posts from other threads ---------------------------------------------------
//
// Another thread never touches the loop's own state: it appends to the
// thread queue under threadLock and writes the eventfd, which sits in the
// epoll set; the loop, woken by it, moves the queue into the posted queue.

namespace {

void lockThreadPosts() { pthread_mutex_lock(&loop.threadLock); }
void unlockThreadPosts() { pthread_mutex_unlock(&loop.threadLock); }

// With threadLock held: room for one more post in the thread queue; false
// when it holds PWIN_QUEUE_MAX or there is no memory.
bool threadQueueRoom() {
    if (loop.threadLen < loop.threadCap) return true;
    if (loop.threadCap == PWIN_QUEUE_MAX) return false;
    size_t cap = loop.threadCap == 0 ? 64 : loop.threadCap * 2;
    if (cap > PWIN_QUEUE_MAX) cap = PWIN_QUEUE_MAX;
    PlatMsg *q = static_cast<PlatMsg *>(platAlloc.malloc(cap * sizeof(PlatMsg)));
    if (q == nullptr) return false;
    for (size_t i = 0; i < loop.threadLen; i++) q[i] = loop.threadQueue[(loop.threadHead + i) % loop.threadCap];
    platAlloc.free(loop.threadQueue);
    loop.threadQueue = q;
    loop.threadCap = cap;
    loop.threadHead = 0;
    return true;
}

// The eventfd woke the loop (or a quit is due): the posts of other threads
// go to the posted queue in the order they were made; true when there were
// any. One for a window that is not (or no
// longer) of this process is dropped, as a POST to no window is; one the
// queue cannot take is dropped and counted, as a POST from a peer is.
bool takeThreadPosts() {
    if (loop.wakeFd < 0) return false;
    uint64_t count;
    while (read(loop.wakeFd, &count, sizeof count) < 0 && errno == EINTR) {}
    lockThreadPosts();
    bool any = loop.threadLen > 0;
    while (loop.threadLen > 0) {
        PlatMsg m = loop.threadQueue[loop.threadHead];
        loop.threadHead = (loop.threadHead + 1) % loop.threadCap;
        loop.threadLen--;
        if (findLocal(m.hwnd) == nullptr) continue;
        if (!queuePush(m)) {
            loop.droppedPosts++;
            warn(
                "dropped message %#x posted to window %08x by another thread: the queue is full (%u messages); %llu "
                "dropped so far",
                static_cast<unsigned>(m.message), static_cast<unsigned>(m.hwnd), static_cast<unsigned>(PWIN_QUEUE_MAX),
                static_cast<unsigned long long>(loop.droppedPosts));
        }
    }
    unlockThreadPosts();
    return any;
}

}  // namespace

void watchThreadPosts(int ep) {
    static bool hooked = pthread_atfork(lockThreadPosts, unlockThreadPosts, unlockThreadPosts) == 0;
    (void)hooked;
    lockThreadPosts();
    if (loop.wakeFd >= 0 && loop.wakeOwner != getpid()) {
        // A forked child: the eventfd and the posts waiting are its parent's.
        close(loop.wakeFd);
        loop.wakeFd = -1;
        loop.threadLen = 0;
    }
    if (loop.wakeFd < 0) {
        loop.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        loop.wakeOwner = getpid();
    }
    if (loop.wakeFd >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = &loop.wakeWatch;
        if (epoll_ctl(ep, EPOLL_CTL_ADD, loop.wakeFd, &ev) != 0) {
            close(loop.wakeFd);
            loop.wakeFd = -1;
        }
    }
    unlockThreadPosts();
}

bool postFromThread(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (hwnd == 0) return false;
    lockThreadPosts();
    bool ok = loop.wakeFd >= 0 && loop.wakeOwner == getpid() && threadQueueRoom();
    if (ok) {
        loop.threadQueue[(loop.threadHead + loop.threadLen) % loop.threadCap] = PlatMsg{hwnd, msg, wParam, lParam};
        // One wake-up per batch: the loop takes the whole queue once woken.
        if (++loop.threadLen == 1) {
            uint64_t one = 1;
            ssize_t n;
            do n = write(loop.wakeFd, &one, sizeof one);
            while (n < 0 && errno == EINTR);
        }
    }
    unlockThreadPosts();
    return ok;
}

}  // namespace pwin
