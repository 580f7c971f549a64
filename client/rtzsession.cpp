// A tool's session with the daemon: requests encoded into the 2048-byte
// request form, the receiving window's procedure, and the text form of
// context ids.
#include "rtz/client/rtzsession.h"

#include "ipc/ipcmon.h"
#include "ipc/ipcwire.h"
#include "ipc/rtzproto.h"
#include "platform/platbytes.h"
#include "rtz/client/rtzclient.h"
#include "znlib/mem/znmem.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// The open sessions, linked through nextOpen: the one datum of file scope.
// Every session's window has the same procedure (the class "RTZClient"), which
// finds its session here by window.
RtzSession *openSessions;

// Sets how late a timeout can be noticed: a list with a 10000 ms limit ends at the first tick that
// finds 10000 ms or more elapsed, which is normally within about 50 ms of the limit.
constexpr uint32_t kListCheckMs = 50;  // how often a list checks its deadline

void unlinkSession(RtzSession *s) {
    for (RtzSession **p = &openSessions; *p != nullptr; p = &(*p)->nextOpen)
        if (*p == s) {
            *p = s->nextOpen;
            break;
        }
    s->nextOpen = nullptr;
}

void tell(RtzSession *s, int notice, PlatHwnd daemon, int status) {
    if (s->onNotice != nullptr) s->onNotice(notice, daemon, status, s->context);
}

void onListMessage(RtzSession *s, const PlatCopyData *cd) {
    if (s->listing == nullptr || s->listDone) return;
    int status = cd->code == RTZ_MON_LIST_PART ? RtzListAddPart(s->listing, cd->data, cd->length)
                                               : RtzListEnd(s->listing, cd->data, cd->length);
    if (status != RTZ_OK || cd->code == RTZ_MON_LIST_END) {
        s->listStatus = status;
        s->listDone = true;
        RtzSessionStop(s);
    }
}

// Decodes before looking for a callback, so a damaged monitor delivery is counted in undecodable,
// together with damaged ordinary deliveries, even when onMonitor is null.
void onMonitorMessage(RtzSession *s, const PlatCopyData *cd) {
    int32_t outerKind = 0;
    uint32_t sender = 0;
    IpcMessage *m = nullptr;
    if (!RtzMonitorDecode(cd->data, cd->length, &outerKind, &sender, &m)) {
        s->undecodable++;
        return;
    }
    if (s->onMonitor != nullptr) s->onMonitor(outerKind, sender, m, s->context);
    IpcMessageFree(m);
}

void checkDaemon(RtzSession *s);

// Bytes of the block a delivery's message is decoded into. A record takes
// at most about twice the wire bytes it was decoded from, so every delivery
// of the daemon (a request buffer) fits; a longer copy of another sender's
// may not, and is decoded on the heap.
constexpr size_t kDeliveryBlock = 2 * RTZ_REQUEST_BUFFER + 1024;

// Takes the copy-data requests that are the session's; false for the others
// (the fallback procedure's).
bool takeCopyData(RtzSession *s, uintptr_t wParam, const PlatCopyData *cd) {
    if ((cd->code == RTZ_MON_LIST_PART || cd->code == RTZ_MON_LIST_END) && s->listing != nullptr &&
        wParam == s->listMonitor) {
        onListMessage(s, cd);
        return true;
    }
    // The monitor window's deliveries are taken from it only, and handed on
    // as they came when the tool decodes them itself.
    if (cd->code == RTZ_MON_DATA && s->monitor != 0 && wParam == s->monitor) {
        if (s->onMonitor == nullptr && s->fallbackProc != nullptr) return false;
        onMonitorMessage(s, cd);
        return true;
    }
    // Events come only to a session that asked for them (onEvent set).
    if (cd->code == RTZ_MON_EVENT && s->monitor != 0 && wParam == s->monitor && s->onEvent != nullptr) {
        static IpcMonEvent event;  // large: its receivers
        if (!IpcMonDecodeEvent(cd->data, cd->length, &event))
            s->undecodable++;
        else if (IpcMonEventName(event.what) != nullptr)
            s->onEvent(&event, s->context);
        return true;
    }
    if (cd->code != RTZ_REQ_DATA || cd->data == nullptr) return false;
    // The message's records on the stack, so that a delivery allocates
    // nothing; one too large for the block is decoded on the heap.
    unsigned char block[kDeliveryBlock];
    bool full = false;
    IpcMessage *m = IpcDecodeMessageIn(cd->data, cd->length, nullptr, block, sizeof block, &full);
    bool onHeap = m == nullptr && full;
    if (onHeap) m = IpcDecodeMessage(cd->data, cd->length, nullptr);
    if (m == nullptr) {
        s->undecodable++;
    } else if (s->onDelivery != nullptr) {
        s->onDelivery(m, s->context);
    }
    if (onHeap) IpcMessageFree(m);
    return true;
}

// Takes the session's own timers; false for the others.
bool takeTimer(RtzSession *s, uintptr_t id) {
    if (id == RTZ_TIMER_DAEMON_CHECK) {
        checkDaemon(s);
    } else if (id == RTZ_TIMER_LIST_DEADLINE) {
        if (s->listing != nullptr && !s->listDone && platTickCount() - s->listStart >= s->listTimeout) {
            s->listStatus = RTZ_ERR_TIMEOUT;
            s->listDone = true;
            RtzSessionStop(s);
        }
    } else if (id == RTZ_TIMER_TOOL) {
        if (s->onTimer != nullptr) s->onTimer(s->context);
    } else {
        return false;
    }
    return true;
}

// The procedure of every session's window. What the session does not take
// goes to the tool's fallback procedure; without one, copy data and timers
// are dropped (0) and the rest goes to platDefWindowProc.
intptr_t sessionProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    RtzSession *s = RtzSessionForWindow(hwnd);
    if (msg == PLAT_WM_DESTROY) {
        platPostQuitMessage(0);
        return 0;
    }
    // WM_CREATE comes before the window is the session's.
    if (s == nullptr) {
        if (msg == PLAT_WM_COPYDATA || msg == PLAT_WM_TIMER || (msg == RTZ_MSG_INIT && wParam == RTZ_INIT_WPARAM))
            return 0;
        return platDefWindowProc(hwnd, msg, wParam, lParam);
    }
    bool dropped = false;  // what the session drops when the tool has no fallback
    if (msg == PLAT_WM_COPYDATA) {
        const PlatCopyData *cd = reinterpret_cast<const PlatCopyData *>(lParam);
        if (cd == nullptr) return 0;
        if (takeCopyData(s, wParam, cd)) return 0;
        dropped = true;
    } else if (msg == RTZ_MSG_INIT && wParam == RTZ_INIT_WPARAM) {
        if (s->onInit != nullptr) s->onInit(static_cast<uint32_t>(lParam), s->context);
        return 0;
    } else if (msg == PLAT_WM_TIMER) {
        if (takeTimer(s, wParam)) return 0;
        dropped = true;
    }
    if (s->fallbackProc != nullptr) return s->fallbackProc(hwnd, msg, wParam, lParam);
    return dropped ? 0 : platDefWindowProc(hwnd, msg, wParam, lParam);
}

// Sends one request to window to and maps the answer to a status.
int deliverTo(RtzSession *s, PlatHwnd to, uint32_t code, const void *data, uint32_t length) {
    // RtzClientSendRawResult separates a send that failed from one answered with 0; only the first
    // reads platWinError. A refusal clears lastError, because the window system has no reason to
    // give for it, while a success leaves the earlier value in place.
    intptr_t result = 0;
    if (!RtzClientSendRawResult(to, s->window, code, data, length, &result)) {
        s->lastError = platWinError();
        return RTZ_ERR_NOT_DELIVERED;
    }
    if (result == RTZ_RESULT_REFUSED) {
        s->lastError = nullptr;
        return RTZ_ERR_REFUSED;
    }
    return RTZ_OK;
}

int deliver(RtzSession *s, uint32_t code, const void *data, uint32_t length) {
    return deliverTo(s, s->daemon, code, data, length);
}

// Encodes msg into the request form and sends it with code.
int sendMessage(RtzSession *s, uint32_t code, const IpcMessage *msg) {
    unsigned char bytes[RTZ_REQUEST_BUFFER];
    IpcWireBuffer buf;
    IpcWireBufferInit(&buf, bytes, sizeof bytes);
    uint32_t cursor = 0;
    // A null result from the encoder is reported as RTZ_ERR_TOO_LARGE whatever its cause, and
    // nothing is sent. On success cursor holds the bytes used, and only those go out, not the
    // whole buffer.
    if (IpcEncodeMessage(msg, &buf, &cursor) == nullptr) return RTZ_ERR_TOO_LARGE;
    return deliver(s, code, bytes, cursor);
}

// The envelope of a request: a message from the session holding payload.
IpcMessage envelope(RtzSession *s, int32_t kind, int32_t type) {
    // The source is borrowed from the session, not copied, so the message may be used only while s
    // lives and must not be passed to IpcMessageFree.
    IpcMessage m = {};
    m.kind = kind;
    m.source = &s->id;
    m.type = type;
    return m;
}

// Builds the record shared by REGISTER and UNREGISTER. It does not touch the remembered
// registrations, which lets rejoinDaemon send them again without adding to them.
int sendDispatch(RtzSession *s, uint32_t code, int32_t kind, const IpcContextId *senderPattern) {
    if (kind <= 0) return RTZ_ERR_ARGUMENT;
    IpcDispatchId d = {};
    d.kind = kind;
    d.context = &s->id;
    // The cast only fits the record's non-const field. The record points at the caller's pattern
    // and at s->id for the length of this one send.
    d.senderPattern = const_cast<IpcContextId *>(senderPattern);
    IpcMessage m = envelope(s, 0, IpcTypeDispatchId);
    m.payload.dispatchId = &d;
    return sendMessage(s, code, &m);
}

// Compares patterns by their stored images, the form in which ids travel, so padding inside the
// structs cannot make equal patterns look different.
bool sameRegistration(const RtzRegistration &r, int32_t kind, const IpcContextId *senderPattern) {
    if (r.kind != kind || r.hasSenderPattern != (senderPattern != nullptr)) return false;
    if (senderPattern == nullptr) return true;
    unsigned char a[IpcContextIdImageSize], b[IpcContextIdImageSize];
    IpcContextIdStore(&r.senderPattern, a);
    IpcContextIdStore(senderPattern, b);
    return std::memcmp(a, b, sizeof a) == 0;
}

void remember(RtzSession *s, int32_t kind, const IpcContextId *senderPattern) {
    // Room goes 8, 16, 32 and so on, so the ninth registration grows the array from 8 to 16.
    // Duplicates are not merged: a registration made twice takes two entries and is sent twice
    // after a rejoin.
    if (s->registrationCount == s->registrationRoom) {
        uint32_t room = s->registrationRoom == 0 ? 8 : s->registrationRoom * 2;
        s->registrations = static_cast<RtzRegistration *>(
            znRealloc(s->registrations, room * static_cast<uint32_t>(sizeof(RtzRegistration)), "rtz registrations"));
        s->registrationRoom = room;
    }
    RtzRegistration &r = s->registrations[s->registrationCount++];
    r = RtzRegistration{};
    r.kind = kind;
    r.hasSenderPattern = senderPattern != nullptr;
    if (senderPattern != nullptr) r.senderPattern = *senderPattern;
}

// The daemon drops every registration UNREGISTER names; so does the memory.
void forget(RtzSession *s, int32_t kind, const IpcContextId *senderPattern) {
    // Compacts in place. kept never passes i, so no entry is overwritten before it has been looked
    // at. With entries A, B, A, forgetting A moves B to the front and leaves a count of 1; the
    // room stays allocated.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < s->registrationCount; i++)
        if (!sameRegistration(s->registrations[i], kind, senderPattern)) s->registrations[kept++] = s->registrations[i];
    s->registrationCount = kept;
}

// Joins the monitor window monitor (not 0). Deliveries may come as soon as
// the daemon has taken the window.
int joinMonitor(RtzSession *s, PlatHwnd monitor) {
    s->monitor = monitor;
    unsigned char flags[4];
    platStoreLe32(flags, RTZ_MON_JOIN_EVENTS);
    int status = s->onEvent != nullptr ? deliverTo(s, monitor, RTZ_MON_JOIN, flags, sizeof flags)
                                       : deliverTo(s, monitor, RTZ_MON_JOIN, nullptr, 0);
    if (status != RTZ_OK) s->monitor = 0;
    return status;
}

// With a new daemon found: announce again, register again, join its monitor
// (unless keepMonitor does that apart).
int rejoinDaemon(RtzSession *s) {
    int r = s->announced || s->follow ? RtzSessionAnnounce(s) : RTZ_OK;
    for (uint32_t i = 0; r == RTZ_OK && i < s->registrationCount; i++) {
        const RtzRegistration &g = s->registrations[i];
        r = sendDispatch(s, RTZ_REQ_REGISTER, g.kind, g.hasSenderPattern ? &g.senderPattern : nullptr);
    }
    if (r == RTZ_OK && s->rejoinMonitor && !s->keepMonitor) r = RtzSessionMonitorJoin(s);
    return r;
}

// keepMonitor, with a daemon joined: join the window titled "RTZ monitor"
// when it is not the one joined.
void keepMonitorJoined(RtzSession *s) {
    PlatHwnd monitor = RtzClientFindMonitor();
    if (monitor == 0) {
        s->monitor = 0;
        tell(s, RTZ_NOTICE_MONITOR, s->daemon, RTZ_ERR_NO_MONITOR);
        return;
    }
    if (monitor == s->monitor) return;
    tell(s, RTZ_NOTICE_MONITOR, s->daemon, joinMonitor(s, monitor));
}

// The daemon check of the serving loop: is the daemon's window still the one
// titled "RTZ"? When it has gone, end the loop, or (rejoin, follow) await a
// new one and join it.
void checkDaemon(RtzSession *s) {
    bool gone = false;
    if (!s->awaitingDaemon) {
        if (platWindowExists(s->daemon) && RtzClientFindDaemon() == s->daemon) {
            if (s->keepMonitor) keepMonitorJoined(s);
            return;
        }
        if (!s->rejoin && !s->follow) {
            s->daemonGone = true;
            RtzSessionStop(s);
            return;
        }
        s->awaitingDaemon = true;
        s->rejoinMonitor = s->monitor != 0;
        s->monitor = 0;
        gone = true;
    }
    PlatHwnd daemon = RtzClientFindDaemon();
    if (daemon == 0) {
        if (s->follow) s->daemon = 0;
        if (gone)
            tell(s, RTZ_NOTICE_GONE, 0, RTZ_ERR_DAEMON_GONE);
        else
            tell(s, RTZ_NOTICE_NO_DAEMON, 0, RTZ_ERR_NO_DAEMON);
        return;
    }
    s->daemon = daemon;
    int r = rejoinDaemon(s);
    if (r != RTZ_OK) {  // tried again at the next check
        if (s->follow) s->daemon = 0;
        tell(s, RTZ_NOTICE_JOIN, daemon, r);
        return;
    }
    s->awaitingDaemon = false;
    tell(s, RTZ_NOTICE_JOIN, daemon, RTZ_OK);
    if (s->onRejoin != nullptr) s->onRejoin(daemon, s->context);
    if (s->keepMonitor && !s->awaitingDaemon && s->daemon == daemon) keepMonitorJoined(s);
}

// One word of the text form: decimal (maybe negative) or 0x hexadecimal, as
// a 32-bit value; end is where it stopped.
bool parseWord(const char *text, const char **end, int32_t *out) {
    // strtoll would itself skip a leading space and accept a plus sign, neither of which belongs
    // to the text form.
    if (*text == '\0' || *text == ' ' || *text == '+') return false;
    char *stop = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &stop, 0);
    // The range spans signed and unsigned 32-bit values, so -1, 4294967295 and 0xFFFFFFFF all
    // store the same word. errno catches numbers too long even for 64 bits.
    if (stop == text || errno != 0 || v < -2147483648LL || v > 0xFFFFFFFFLL) return false;
    *out = static_cast<int32_t>(static_cast<uint32_t>(v));
    *end = stop;
    return true;
}

// Grows an array of entries to hold one more. Null, with the array and its
// room left as they were, when the grown array's size would not fit in the
// allocator's 32-bit size (an answer no daemon gives: it keeps far fewer).
template <class T>
T *growFor(T *entries, uint32_t count, uint32_t *room, const char *tag) {
    if (count < *room) return entries;
    // Tests the doubled size by division, so the test itself cannot overflow. For a 40-byte entry
    // the limit is 53687091: doubled, that is 4294967280 bytes, which still fits in 32 bits, and
    // one entry more would not.
    if (*room > UINT32_MAX / 2 / sizeof(T)) return nullptr;
    uint32_t more = *room == 0 ? 16 : *room * 2;
    *room = more;
    return static_cast<T *>(znRealloc(entries, more * static_cast<uint32_t>(sizeof(T)), tag));
}

}  // namespace

const char *RtzStatusText(int status) {
    switch (status) {
    case RTZ_OK:
        return "done";
    case RTZ_ERR_NO_DAEMON:
        return "no daemon is running (no window titled \"RTZ\")";
    case RTZ_ERR_NOT_DELIVERED:
        return "the request could not be delivered";
    case RTZ_ERR_WINDOW:
        return "this client's window could not be made";
    case RTZ_ERR_TOO_LARGE:
        return "the request does not fit in 2048 bytes";
    case RTZ_ERR_ARGUMENT:
        return "invalid argument";
    case RTZ_ERR_REFUSED:
        return "the daemon refused the request (it could not take it now)";
    case RTZ_ERR_DAEMON_GONE:
        return "the daemon has gone (its window \"RTZ\" no longer exists)";
    case RTZ_ERR_NO_MONITOR:
        return "the daemon has no monitor window \"" RTZ_MONITOR_TITLE "\"";
    case RTZ_ERR_TIMEOUT:
        return "the daemon did not answer in time";
    case RTZ_ERR_BAD_ANSWER:
        return "the daemon's answer did not decode or was incomplete";
    case RTZ_ERR_LOCAL_HOST:
        return "the local host name is refused";
    default:
        return "unknown status";
    }
}

int RtzSessionOpen(RtzSession *s, const IpcContextId *id) {
    unlinkSession(s);  // opened before and not closed
    RtzSession keep = *s;
    *s = RtzSession{};
    s->onDelivery = keep.onDelivery;
    s->onInit = keep.onInit;
    s->context = keep.context;
    s->rejoin = keep.rejoin;
    s->onRejoin = keep.onRejoin;
    s->onMonitor = keep.onMonitor;
    s->follow = keep.follow;
    s->keepMonitor = keep.keepMonitor;
    s->checkMs = keep.checkMs;
    s->onNotice = keep.onNotice;
    s->fallbackProc = keep.fallbackProc;
    s->timerMs = keep.timerMs;
    s->onTimer = keep.onTimer;
    s->onEvent = keep.onEvent;
    if (id != nullptr)
        s->id = *id;
    else
        RtzContextIdDefault(&s->id);
    if (const char *why = IpcLocalHostFault()) {
        s->lastError = why;
        return RTZ_ERR_LOCAL_HOST;
    }
    if (!s->follow) {
        s->daemon = RtzClientFindDaemon();
        if (s->daemon == 0) return RTZ_ERR_NO_DAEMON;
    }
    s->nextOpen = openSessions;
    openSessions = s;
    s->window = RtzClientCreateWindow(sessionProc);
    if (s->window == 0) {
        s->lastError = platWinError();
        unlinkSession(s);
        return RTZ_ERR_WINDOW;
    }
    if (s->follow) {
        s->awaitingDaemon = true;
        checkDaemon(s);
    }
    return RTZ_OK;
}

int RtzSessionAnnounce(RtzSession *s) {
    unsigned char init[4];
    platStoreLe32(init, s->window);
    int status = deliver(s, RTZ_REQ_INIT, init, sizeof init);
    if (status != RTZ_OK) return status;
    // The record as it lies in memory on the 32-bit build: links and two
    // words (zero), the window word (the daemon takes its own), the id.
    unsigned char context[RTZ_CONTEXT_PAYLOAD] = {};
    platStoreLe32(context + RTZ_CONTEXT_WINDOW_OFFSET, s->window);
    IpcContextIdStore(&s->id, context + RTZ_CONTEXT_ID_OFFSET);
    status = deliver(s, RTZ_REQ_CONTEXT, context, sizeof context);
    if (status == RTZ_OK) s->announced = true;
    return status;
}

int RtzSessionRegister(RtzSession *s, int32_t kind, const IpcContextId *senderPattern) {
    int status = sendDispatch(s, RTZ_REQ_REGISTER, kind, senderPattern);
    if (status == RTZ_OK) remember(s, kind, senderPattern);
    return status;
}

int RtzSessionUnregister(RtzSession *s, int32_t kind, const IpcContextId *senderPattern) {
    int status = sendDispatch(s, RTZ_REQ_UNREGISTER, kind, senderPattern);
    if (status == RTZ_OK) forget(s, kind, senderPattern);
    return status;
}

int RtzSessionSend(RtzSession *s, const IpcMessage *inner) {
    if (inner == nullptr) return RTZ_ERR_ARGUMENT;
    // A shallow copy, so the source can be filled in without changing the caller's message. The
    // copy becomes the payload of an outer message with the same kind, and both live on the stack
    // until the send returns.
    IpcMessage m = *inner;
    if (m.source == nullptr) m.source = &s->id;
    IpcMessage outer = envelope(s, m.kind, IpcTypeMessage);
    outer.payload.message = &m;
    return sendMessage(s, RTZ_REQ_SEND, &outer);
}

int RtzSessionSendText(RtzSession *s, int32_t kind, const IpcContextId *destination, const char *text) {
    IpcMessage m = {};
    m.kind = kind;
    m.destination = const_cast<IpcContextId *>(destination);
    m.type = IpcTypeString;
    // A null text is sent as an empty string rather than refused.
    m.payload.text = const_cast<char *>(text != nullptr ? text : "");
    return RtzSessionSend(s, &m);
}

int RtzSessionSendInt(RtzSession *s, int32_t kind, const IpcContextId *destination, int32_t value) {
    IpcMessage m = {};
    m.kind = kind;
    m.destination = const_cast<IpcContextId *>(destination);
    m.type = IpcTypeInt;
    m.payload.intValue = value;
    return RtzSessionSend(s, &m);
}

int RtzSessionSendBytes(RtzSession *s, int32_t kind, const IpcContextId *destination, const void *bytes,
                        uint32_t size) {
    // The size is judged first: 3000 bytes give RTZ_ERR_TOO_LARGE even with a null pointer, while
    // 10 bytes from null give RTZ_ERR_ARGUMENT. A size that passes may still fail in sendMessage,
    // because the envelope needs room in the same buffer.
    if (size > RTZ_REQUEST_BUFFER || (bytes == nullptr && size > 0))
        return size > RTZ_REQUEST_BUFFER ? RTZ_ERR_TOO_LARGE : RTZ_ERR_ARGUMENT;
    // Gives an empty payload a real address, so the raw pointer in the message is never null.
    static constexpr unsigned char none = 0;
    IpcMessage m = {};
    m.kind = kind;
    m.destination = const_cast<IpcContextId *>(destination);
    m.type = IpcTypeRaw;
    m.size = static_cast<int32_t>(size);
    m.payload.raw = const_cast<void *>(bytes != nullptr ? bytes : &none);
    return RtzSessionSend(s, &m);
}

// Bypasses the session's bookkeeping: a REGISTER sent this way is not remembered and so is not
// repeated after a rejoin.
int RtzSessionSendRequest(RtzSession *s, uint32_t code, const void *data, uint32_t length) {
    return deliver(s, code, data, length);
}

// Leaves announced and the remembered registrations as they are, so a session that goes on serving
// with rejoin would announce itself to the next daemon. It belongs just before RtzSessionClose.
int RtzSessionShutdown(RtzSession *s) {
    IpcMessage m = envelope(s, 0, IpcTypeContextId);
    m.payload.contextId = &s->id;
    return sendMessage(s, RTZ_REQ_SHUTDOWN, &m);
}

namespace {

void loopError(void *context, const char *why) {
    RtzSession *s = static_cast<RtzSession *>(context);
    s->lastError = why;
    tell(s, RTZ_NOTICE_LOOP_ERROR, s->daemon, RTZ_ERR_WINDOW);
}

// The message loop of the session's window, until stopped, destroyed or the
// quit message. An error of the window system is not the end: the first one
// is kept in lastError and the loop goes on.
void serveWindow(RtzSession *s) {
    PlatMsg msg;
    PlatLoopErrors errors{};
    while (!s->stopping && platNextMessage(&msg, &errors, loopError, s)) {
        platTranslateMessage(&msg);
        platDispatchMessage(&msg);
    }
}

}  // namespace

int RtzSessionServe(RtzSession *s) {
    s->daemonGone = false;
    if (!s->follow) s->awaitingDaemon = false;
    bool tool = s->timerMs != 0 && s->onTimer != nullptr;
    if (tool && !platSetTimer(s->window, RTZ_TIMER_TOOL, s->timerMs)) {
        s->lastError = platWinError();
        return RTZ_ERR_WINDOW;
    }
    platSetTimer(s->window, RTZ_TIMER_DAEMON_CHECK, s->checkMs != 0 ? s->checkMs : RTZ_DAEMON_CHECK_MS);
    serveWindow(s);
    platKillTimer(s->window, RTZ_TIMER_DAEMON_CHECK);
    if (tool) platKillTimer(s->window, RTZ_TIMER_TOOL);
    s->stopping = false;  // a stop ends one serve; the next one serves again
    return s->daemonGone ? RTZ_ERR_DAEMON_GONE : RTZ_OK;
}

void RtzSessionStop(RtzSession *s) {
    s->stopping = true;
    // Wakes a loop that waits for a posted message.
    if (s->window != 0) platPostMessage(s->window, PLAT_WM_NULL, 0, 0);
}

void RtzSessionClose(RtzSession *s) {
    if (s->window != 0) platDestroyWindow(s->window);  // still open: its WM_DESTROY ends a loop
    s->window = 0;
    znFree(s->registrations);
    s->registrations = nullptr;
    s->registrationCount = s->registrationRoom = 0;
    unlinkSession(s);
}

RtzSession *RtzSessionForWindow(PlatHwnd hwnd) {
    for (RtzSession *s = openSessions; s != nullptr; s = s->nextOpen)
        if (hwnd != 0 && s->window == hwnd) return s;
    return nullptr;
}

int RtzListAddPart(RtzList *list, const void *data, uint32_t length) {
    if (length > RTZ_LIST_PART_MAX || (data == nullptr && length > 0)) return RTZ_ERR_BAD_ANSWER;
    uint32_t at = 0;
    while (at < length) {
        IpcMonRecord record;
        if (!IpcMonDecodeRecord(data, length, &at, &record)) return RTZ_ERR_BAD_ANSWER;
        if (record.tag == RTZ_MON_TAG_PROCESS) {
            // It follows the context record of its window; any other is skipped.
            if (list->contextCount == 0 || list->contexts[list->contextCount - 1].window != record.window) continue;
            RtzListContext &c = list->contexts[list->contextCount - 1];
            c.hasProcess = true;
            c.pid = record.pid;
            c.age = record.age;
            std::memcpy(c.name, record.name, sizeof c.name);
        } else if (record.tag == RTZ_MON_TAG_CONTEXT) {
            RtzListContext *grown =
                growFor(list->contexts, list->contextCount, &list->contextRoom, "rtz list contexts");
            if (grown == nullptr) return RTZ_ERR_BAD_ANSWER;
            list->contexts = grown;
            RtzListContext &c = list->contexts[list->contextCount];
            c = RtzListContext{};
            c.window = record.window;
            c.id = record.context;
            list->contextCount++;
        } else {
            RtzListRegistration *grown = growFor(list->registrations, list->registrationCount, &list->registrationRoom,
                                                 "rtz list registrations");
            if (grown == nullptr) return RTZ_ERR_BAD_ANSWER;
            list->registrations = grown;
            RtzListRegistration &r = list->registrations[list->registrationCount];
            r = RtzListRegistration{};
            r.kind = record.kind;
            r.context = record.context;
            r.hasSenderPattern = record.hasSenderPattern;
            r.senderPattern = record.senderPattern;
            list->registrationCount++;
        }
    }
    return RTZ_OK;
}

int RtzListEnd(RtzList *list, const void *data, uint32_t length) {
    uint32_t contexts = 0, registrations = 0;
    if (!IpcMonDecodeEnd(data, length, &contexts, &registrations)) return RTZ_ERR_BAD_ANSWER;
    list->ended = true;
    list->endContexts = contexts;
    list->endRegistrations = registrations;
    if (list->endContexts != list->contextCount || list->endRegistrations != list->registrationCount)
        return RTZ_ERR_BAD_ANSWER;
    return RTZ_OK;
}

void RtzListFree(RtzList *list) {
    znFree(list->contexts);
    znFree(list->registrations);
    *list = RtzList{};
}

bool RtzMonitorDecode(const void *data, uint32_t length, int32_t *outerKind, uint32_t *senderWindow,
                      IpcMessage **message) {
    *message = IpcMonDecodeDelivery(data, length, outerKind, senderWindow);
    return *message != nullptr;
}

int RtzSessionList(RtzSession *s, RtzList *list, uint32_t timeoutMs) {
    *list = RtzList{};
    PlatHwnd monitor = RtzClientFindMonitor();
    if (monitor == 0) return RTZ_ERR_NO_MONITOR;
    s->listing = list;
    s->listMonitor = monitor;
    s->listDone = false;
    s->listStatus = RTZ_ERR_TIMEOUT;
    s->listStart = platTickCount();
    s->listTimeout = timeoutMs != 0 ? timeoutMs : RTZ_LIST_TIMEOUT_MS;
    bool wasStopping = s->stopping;
    // The answer may come while the request waits, or after it returned.
    unsigned char flags[4];
    platStoreLe32(flags, RTZ_MON_LIST_PROCESSES);
    int status = deliverTo(s, monitor, RTZ_MON_LIST, flags, sizeof flags);
    if (status == RTZ_OK && !s->listDone) {
        s->stopping = false;
        platSetTimer(s->window, RTZ_TIMER_LIST_DEADLINE, kListCheckMs);
        serveWindow(s);
        platKillTimer(s->window, RTZ_TIMER_LIST_DEADLINE);
    }
    if (status == RTZ_OK) status = s->listDone ? s->listStatus : RTZ_ERR_TIMEOUT;
    s->stopping = wasStopping;
    s->listing = nullptr;
    s->listMonitor = 0;
    return status;
}

int RtzSessionMonitorJoin(RtzSession *s) {
    PlatHwnd monitor = RtzClientFindMonitor();
    if (monitor == 0) return RTZ_ERR_NO_MONITOR;
    return joinMonitor(s, monitor);
}

int RtzSessionMonitorLeave(RtzSession *s) {
    if (s->monitor == 0) return RTZ_OK;
    int status = deliverTo(s, s->monitor, RTZ_MON_LEAVE, nullptr, 0);
    // Cleared whether or not the request succeeded, so later monitor deliveries are dropped by
    // sessionProc.
    s->monitor = 0;
    return status;
}

void RtzContextIdDefault(IpcContextId *id) {
    *id = IpcContextId{};
    std::strncpy(id->hostName, IpcLocalHostName(), IpcHostNameMax);
#ifdef _WIN32
    id->word4 = static_cast<int32_t>(GetCurrentProcessId());
#else
    id->word4 = static_cast<int32_t>(getpid());
#endif
}

bool RtzContextIdParse(const char *text, IpcContextId *id) {
    if (text == nullptr) return false;
    IpcContextId out = {};
    if (std::strcmp(text, "any") == 0) {
        *id = out;
        return true;
    }
    int32_t *words[] = {&out.word0, &out.word1, &out.word2, &out.word3};
    const char *p = text;
    for (int i = 0; i < 4; i++) {
        if (!parseWord(p, &p, words[i])) return false;
        // Words 0 to 2 must be followed by a dot and word 3 by '@'; the separator is consumed
        // together with the test.
        if (*p++ != (i < 3 ? '.' : '@')) return false;
    }
    size_t n = 0;
    while (p[n] != '\0' && p[n] != '/') n++;
    // An empty host passes with n at 0; a text that ends before the '/' fails here.
    if (n > IpcHostNameMax || p[n] != '/') return false;
    std::memcpy(out.hostName, p, n);
    p += n + 1;
    if (!parseWord(p, &p, &out.word4) || *p++ != '.') return false;
    if (!parseWord(p, &p, &out.word5) || *p != '\0') return false;
    *id = out;
    return true;
}

void RtzContextIdFormat(const IpcContextId *id, char *out, size_t size) { IpcContextIdFormat(id, out, size); }
