// Slow, hung and vanished members: timed sends, the bounded queue of each
// hung or busy window, handed on to it by the window layer's asynchronous
// send one at a time, and the set of windows found vanished, handed out to
// be forgotten between requests.
#include "daemon/rtzmembers.h"

#include "daemon/rtzlist.h"
#include "daemon/rtztrace.h"
#include "ipc/rtzproto.h"
#include "platform/platform.h"
#include "znlib/mem/znmem.h"
#include "znlib/znconfig.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char kTagPending[] = "Rtz Pending";    // a delivery waiting for a hung or busy window
constexpr char kTagHung[] = "Rtz Hung";          // the record of a hung or busy window
constexpr char kTagVanished[] = "Rtz Vanished";  // the set of vanished windows

// One send waiting for its window; its bytes follow the record.
struct Pending {
    Pending *next;                     // the next to go, or null
    bool notice;                       // the INIT notice, else WM_COPYDATA
    uint32_t appWindow;                // notice: long parameter
    PlatHwnd from;                     // copy data: word parameter
    uint32_t code;                     // copy data: dwData
    uint32_t length;                   // copy data: byte count
    bool hasField;                     // false: the field is "(null)"
    char field[RtzTraceFieldMax + 1];  // the trace field, cut as the trace cuts it
};

// A window that is hung (a send to it timed out and it has not answered
// since) or busy (a send took longer than the slow bound): what is meant for
// it waits here and is handed on one send at a time.
struct Hung {
    Hung *next;        // the next such window, or null
    PlatHwnd window;   // the window
    Pending *head;     // its oldest waiting send (while one is under way: that one)
    Pending *tail;     // its newest waiting send
    uint32_t count;    // sends waiting
    uint32_t bytes;    // their payload bytes
    bool hung;         // waits for the awake notice before anything is handed on
    bool underWay;     // head was handed to the window layer; its outcome is awaited
    uint32_t token;    // the outcome's token
    uint32_t started;  // tick when it was handed on
};

// A send under way whose window was forgotten: the window layer may still
// read its bytes, so it is freed only when its outcome arrives.
struct Orphan {
    Orphan *next;    // the next one
    Pending *send;   // the send
    uint32_t token;  // its outcome's token
};

uint32_t sendTimeout = RTZ_SEND_TIMEOUT_DEFAULT;
uint32_t slowMs = RTZ_SLOW_MS_DEFAULT;
PlatHwnd notifyWindow;  // the daemon's window (RtzMembersStart)
uint32_t awakeToken;    // the awake notice's secret
Hung *hungList;         // the hung and busy windows, most recent first
Orphan *orphans;        // sends under way of forgotten windows
uint32_t pendingTotal;  // payload bytes waiting over all windows
uint32_t pendingCount;  // sends waiting over all windows
uint32_t droppedCount;  // sends dropped since start
PlatHwnd *vanished;     // windows found vanished and not yet all taken
uint32_t vanishedCount, vanishedCap;
uint32_t vanishedTaken;  // those of them taken by RtzMembersTakeVanished

Hung *findHung(PlatHwnd window) {
    for (Hung *h = hungList; h != nullptr; h = h->next)
        if (h->window == window) return h;
    return nullptr;
}

Hung *addHung(PlatHwnd window, bool hung) {
    Hung *h = static_cast<Hung *>(znCalloc(1, sizeof(Hung), kTagHung));
    h->window = window;
    h->hung = hung;
    h->next = hungList;
    hungList = h;
    return h;
}

// Takes the oldest send out of the window's queue (the caller frees it).
Pending *popPending(Hung *h) {
    Pending *q = h->head;
    h->head = q->next;
    if (h->head == nullptr) h->tail = nullptr;
    h->count--;
    h->bytes -= q->length;
    pendingTotal -= q->length;
    pendingCount--;
    return q;
}

// Takes the record out of the list and frees it with everything it holds; a
// send under way becomes an orphan.
void freeHung(Hung *h) {
    for (Hung **p = &hungList; *p != nullptr; p = &(*p)->next)
        if (*p == h) {
            *p = h->next;
            break;
        }
    if (h->underWay && h->head != nullptr) {
        Orphan *o = static_cast<Orphan *>(znMalloc(sizeof(Orphan), kTagPending));
        o->send = popPending(h);
        o->token = h->token;
        o->next = orphans;
        orphans = o;
    }
    while (h->head != nullptr) znFree(popPending(h));
    znFree(h);
}

const char *fieldOf(const Pending *q) { return q->hasField ? q->field : nullptr; }

// Copies the item into the window's queue; false when a bound is met. A
// busy window (one that answers, slowly) is bound by the total only: it
// takes everything it is handed, so what waits for it is never dropped
// while the total holds.
bool enqueue(Hung *h, const RtzSendItem *item) {
    uint32_t length = item->notice || item->data == nullptr ? 0 : item->length;
    bool own = h->hung && (h->count >= RTZ_PENDING_MAX_COUNT || length > RTZ_PENDING_MAX_BYTES - h->bytes);
    if (own || length > RTZ_PENDING_TOTAL_BYTES - pendingTotal) return false;
    Pending *q = static_cast<Pending *>(znMalloc(sizeof(Pending) + length, kTagPending));
    q->notice = item->notice;
    q->appWindow = item->appWindow;
    q->from = item->from;
    q->code = item->code;
    q->length = length;
    q->hasField = item->field != nullptr;
    q->field[0] = '\0';
    if (item->field != nullptr) {
        size_t n = std::strlen(item->field);
        if (n > RtzTraceFieldMax) n = RtzTraceFieldMax;
        std::memcpy(q->field, item->field, n);
        q->field[n] = '\0';
    }
    if (length > 0) std::memcpy(q + 1, item->data, length);
    RtzFifoAppend(h->head, h->tail, q);
    h->count++;
    h->bytes += length;
    pendingTotal += length;
    pendingCount++;
    return true;
}

// One timed send; *status says how it ended.
void timedSend(PlatHwnd to, bool notice, uint32_t appWindow, PlatHwnd from, uint32_t code, const void *data,
               uint32_t length, int *status) {
    if (notice)
        platSendMessageTimeout(to, RTZ_MSG_INIT, RTZ_INIT_WPARAM, static_cast<intptr_t>(appWindow), sendTimeout,
                               status);
    else
        platDeliverCopyData(to, from, code, data, length, sendTimeout, status);
}

void traceTimedOut(bool notice, uint32_t appWindow, const char *field, PlatHwnd window) {
    if (notice)
        RtzTrace("INIT timed out", "Aye", appWindow);
    else
        RtzTrace("Send timed out", field, window);
}

// The window's process is no longer the one recorded for it (a reused
// handle, or no window at all).
bool processChanged(PlatHwnd window, uint32_t recorded) {
    return recorded != 0 && platWindowProcess(window) != recorded;
}

// A token for an outcome: random, so that no other process can name a send
// under way, and never 0.
uint32_t newToken() {
    uint32_t t = 0;
    while (t == 0) t = platRandom32();
    return t;
}

// Hands the window's oldest send on, when it is neither hung nor has one
// under way. Where the window layer cannot take it, it is sent here and now
// with the timeout, as for a window that answers promptly.
void handOn(Hung *h) {
    while (!h->hung && !h->underWay && h->head != nullptr) {
        Pending *q = h->head;
        PlatAsyncSend send{};
        send.to = h->window;
        send.copyData = !q->notice;
        send.msg = RTZ_MSG_INIT;
        send.wParam = RTZ_INIT_WPARAM;
        send.lParam = static_cast<intptr_t>(q->appWindow);
        send.from = q->from;
        send.code = q->code;
        send.data = q + 1;
        send.length = q->length;
        send.timeoutMs = sendTimeout;
        send.notify = notifyWindow;
        send.notifyMsg = RTZ_WM_SENT;
        send.token = newToken();
        if (notifyWindow != 0 && platSendAsync(&send)) {
            h->underWay = true;
            h->token = send.token;
            h->started = platTickCount();
            return;
        }
        int status = PLAT_SEND_DONE;
        timedSend(h->window, q->notice, q->appWindow, q->from, q->code, q + 1, q->length, &status);
        if (status == PLAT_SEND_GONE) {
            RtzMemberVanished(h->window);  // its forgetting drops the rest
            return;
        }
        popPending(h);
        if (status == PLAT_SEND_TIMEOUT) {
            traceTimedOut(q->notice, q->appWindow, fieldOf(q), h->window);
            h->hung = true;
        } else {
            RtzTrace("Delivered late", fieldOf(q), h->window);
        }
        znFree(q);
    }
}

// Reads one of the millisecond settings; complains about a bad value.
void readMs(ZnSwitch which, uint32_t fallback, uint32_t *out, void (*complain)(const char *line)) {
    *out = fallback;
    const char *name = znConfigName(which);
    const char *v = znConfigText(which);
    if (v == nullptr) return;
    // Decimal digits only, and within 32 bits.
    uint32_t ms = 0;
    bool ok = *v != '\0';
    for (const char *p = v; ok && *p != '\0'; p++) {
        if (*p < '0' || *p > '9' || ms > (0xFFFFFFFFu - static_cast<uint32_t>(*p - '0')) / 10)
            ok = false;
        else
            ms = ms * 10 + static_cast<uint32_t>(*p - '0');
    }
    if (ok) {
        *out = ms;
    } else if (complain != nullptr) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "rtz: %s \"%.40s\" is not a decimal number of milliseconds; the default %u ms applies\n", name, v,
                      static_cast<unsigned>(fallback));
        complain(line);
    }
}

}  // namespace

void RtzReadSendTimeout(void (*complain)(const char *line)) {
    readMs(znCfgSendTimeout, RTZ_SEND_TIMEOUT_DEFAULT, &sendTimeout, complain);
    readMs(znCfgSlowMs, RTZ_SLOW_MS_DEFAULT, &slowMs, complain);
}

uint32_t RtzSendTimeout() { return sendTimeout; }
void RtzSetSendTimeout(uint32_t ms) { sendTimeout = ms; }
uint32_t RtzSlowMs() { return slowMs; }
void RtzSetSlowMs(uint32_t ms) { slowMs = ms; }

void RtzMembersStart(PlatHwnd daemonWindow) {
    notifyWindow = daemonWindow;
    awakeToken = newToken();
    platSetAwakeNotice(daemonWindow, RTZ_WM_AWAKE, awakeToken);
}

RtzSendOutcome RtzMemberSend(const RtzSendItem *item) {
    if (processChanged(item->to, item->process)) {
        RtzMemberVanished(item->to);
        return RtzSendOutcome::Vanished;
    }
    if (Hung *h = findHung(item->to)) {
        // A hung or busy window that was killed is forgotten rather than
        // queued for.
        if (!platWindowExists(item->to)) {
            RtzMemberVanished(item->to);
            return RtzSendOutcome::Vanished;
        }
        if (!enqueue(h, item)) {
            droppedCount++;
            RtzTrace("Dropped for window", item->field, item->to);
            return RtzSendOutcome::Dropped;
        }
        RtzTrace("Queued for window", item->field, item->to);
        handOn(h);
        return RtzSendOutcome::Queued;
    }
    int status = PLAT_SEND_DONE;
    uint32_t started = platTickCount();
    timedSend(item->to, item->notice, item->appWindow, item->from, item->code, item->data, item->length, &status);
    uint32_t took = platTickCount() - started;
    if (status == PLAT_SEND_GONE) {
        RtzMemberVanished(item->to);
        return RtzSendOutcome::Vanished;
    }
    if (status == PLAT_SEND_TIMEOUT) {
        // The timed-out send itself is never sent again: on POSIX it waits in
        // the window's stream; on Win32 it either completes or was withdrawn.
        traceTimedOut(item->notice, item->appWindow, item->field, item->to);
        addHung(item->to, true);
        return RtzSendOutcome::TimedOut;
    }
    if (slowMs != 0 && took > slowMs) {
        RtzTrace("Window is slow", item->field, item->to);
        addHung(item->to, false);
    }
    return RtzSendOutcome::Sent;
}

bool RtzMemberHung(PlatHwnd window) { return findHung(window) != nullptr; }

void RtzMemberVanished(PlatHwnd window) {
    for (uint32_t i = vanishedTaken; i < vanishedCount; i++)
        if (vanished[i] == window) return;
    if (vanishedCount == vanishedCap) {
        vanishedCap = vanishedCap == 0 ? 16 : vanishedCap * 2;
        vanished = static_cast<PlatHwnd *>(znRealloc(vanished, vanishedCap * sizeof(PlatHwnd), kTagVanished));
    }
    vanished[vanishedCount++] = window;
}

PlatHwnd RtzMembersTakeVanished() {
    if (vanishedTaken == vanishedCount) {
        vanishedTaken = vanishedCount = 0;
        return 0;
    }
    return vanished[vanishedTaken++];
}

void RtzMemberForget(PlatHwnd window) {
    Hung *h = findHung(window);
    if (h == nullptr) return;
    for (const Pending *q = h->head; q != nullptr; q = q->next) {
        droppedCount++;
        RtzTrace("Dropped for window", fieldOf(q), window);
    }
    freeHung(h);
}

void RtzMemberAwake(PlatHwnd window, uint32_t token) {
    if (token != awakeToken || awakeToken == 0) {
        RtzTrace("Notice ignored", "Aye", window);
        return;
    }
    Hung *h = findHung(window);
    if (h == nullptr) return;
    if (!platWindowExists(window)) {
        RtzMemberVanished(window);
        return;
    }
    h->hung = false;
    if (h->head == nullptr && !h->underWay) {
        freeHung(h);  // nothing waits: it is served at once again
        return;
    }
    handOn(h);
}

void RtzMemberSent(uint32_t token, int status) {
    for (Orphan **p = &orphans; token != 0 && *p != nullptr; p = &(*p)->next)
        if ((*p)->token == token) {
            Orphan *o = *p;
            *p = o->next;
            znFree(o->send);
            znFree(o);
            return;
        }
    Hung *h = hungList;
    while (h != nullptr && !(h->underWay && h->token == token && token != 0)) h = h->next;
    if (h == nullptr) {
        RtzTrace("Notice ignored", "Aye", token);
        return;
    }
    h->underWay = false;
    uint32_t took = platTickCount() - h->started;
    if (status == PLAT_SEND_GONE) {
        RtzMemberVanished(h->window);  // its forgetting drops the rest, this one too
        return;
    }
    Pending *q = popPending(h);
    if (status == PLAT_SEND_TIMEOUT) {
        traceTimedOut(q->notice, q->appWindow, fieldOf(q), h->window);
        h->hung = true;  // the awake notice follows once it answers again
    } else {
        RtzTrace("Delivered late", fieldOf(q), h->window);
    }
    znFree(q);
    if (!h->hung && h->head == nullptr && (slowMs == 0 || took <= slowMs)) {
        freeHung(h);
        return;
    }
    handOn(h);
}

uint32_t RtzMembersDropped() { return droppedCount; }
uint32_t RtzMembersPending() { return pendingCount; }

void RtzMembersReset() {
    while (hungList != nullptr) {
        hungList->underWay = false;
        freeHung(hungList);
    }
    while (orphans != nullptr) {
        Orphan *o = orphans;
        orphans = o->next;
        znFree(o->send);
        znFree(o);
    }
    vanishedCount = vanishedTaken = 0;
    droppedCount = 0;
}
