// Slow, hung and vanished members: timed sends, the bounded queue of each
// hung window, its late delivery once it answers again, and the sweep that
// forgets vanished windows between requests.
#include "daemon/rtzmembers.h"

#include "daemon/rtzhandlers.h"
#include "daemon/rtzlist.h"
#include "daemon/rtzmonitor.h"
#include "daemon/rtztrace.h"
#include "ipc/rtzproto.h"
#include "znlib/mem/znmem.h"
#include "znlib/znenv.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char kTagPending[] = "Rtz Pending";    // a delivery waiting for a hung window
constexpr char kTagHung[] = "Rtz Hung";          // the record of a hung window
constexpr char kTagVanished[] = "Rtz Vanished";  // the set of vanished windows

// One send waiting for its hung window; its bytes follow the record.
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

// A window whose send timed out and that has not answered since.
struct Hung {
    Hung *next;       // the next hung window, or null
    PlatHwnd window;  // the window
    Pending *head;    // its oldest waiting send
    Pending *tail;    // its newest waiting send
    uint32_t count;   // sends waiting
    uint32_t bytes;   // their payload bytes
};

uint32_t sendTimeout = RTZ_SEND_TIMEOUT_DEFAULT;
Hung *hungList;         // the hung windows, most recent first
uint32_t pendingTotal;  // payload bytes waiting over all hung windows
uint32_t pendingCount;  // sends waiting over all hung windows
uint32_t droppedCount;  // sends dropped since start
PlatHwnd *vanished;     // windows found vanished since the last sweep
uint32_t vanishedCount, vanishedCap;

Hung *findHung(PlatHwnd window) {
    for (Hung *h = hungList; h != nullptr; h = h->next)
        if (h->window == window) return h;
    return nullptr;
}

Hung *addHung(PlatHwnd window) {
    Hung *h = static_cast<Hung *>(znCalloc(1, sizeof(Hung), kTagHung));
    h->window = window;
    h->next = hungList;
    hungList = h;
    return h;
}

// Takes the record out of the list and frees it with everything it holds.
void freeHung(Hung *h) {
    for (Hung **p = &hungList; *p != nullptr; p = &(*p)->next)
        if (*p == h) {
            *p = h->next;
            break;
        }
    while (h->head != nullptr) {
        Pending *q = h->head;
        h->head = q->next;
        pendingTotal -= q->length;
        pendingCount--;
        znFree(q);
    }
    znFree(h);
}

const char *fieldOf(const Pending *q) { return q->hasField ? q->field : nullptr; }

// Copies the item into the hung window's queue; false when a bound is met.
bool enqueue(Hung *h, const RtzSendItem *item) {
    uint32_t length = item->notice || item->data == nullptr ? 0 : item->length;
    if (h->count >= RTZ_PENDING_MAX_COUNT || length > RTZ_PENDING_MAX_BYTES - h->bytes ||
        length > RTZ_PENDING_TOTAL_BYTES - pendingTotal)
        return false;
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

// The window's process is no longer the one recorded for it (a reused
// handle, or no window at all).
bool processChanged(PlatHwnd window, uint32_t recorded) {
    return recorded != 0 && platWindowProcess(window) != recorded;
}

}  // namespace

void RtzReadSendTimeout(void (*complain)(const char *line)) {
    sendTimeout = RTZ_SEND_TIMEOUT_DEFAULT;
    const char *v = znGetEnv("RTZ_SEND_TIMEOUT");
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
        sendTimeout = ms;
    } else if (complain != nullptr) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "rtz: RTZ_SEND_TIMEOUT \"%.40s\" is not a decimal number of milliseconds; the default %u ms "
                      "applies\n",
                      v, static_cast<unsigned>(RTZ_SEND_TIMEOUT_DEFAULT));
        complain(line);
    }
}

uint32_t RtzSendTimeout() { return sendTimeout; }
void RtzSetSendTimeout(uint32_t ms) { sendTimeout = ms; }

RtzSendOutcome RtzMemberSend(const RtzSendItem *item) {
    if (processChanged(item->to, item->process)) {
        RtzMemberVanished(item->to);
        return RtzSendOutcome::Vanished;
    }
    if (Hung *h = findHung(item->to)) {
        // A hung window that was killed is forgotten rather than queued for.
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
        return RtzSendOutcome::Queued;
    }
    int status = PLAT_SEND_DONE;
    timedSend(item->to, item->notice, item->appWindow, item->from, item->code, item->data, item->length, &status);
    if (status == PLAT_SEND_GONE) {
        RtzMemberVanished(item->to);
        return RtzSendOutcome::Vanished;
    }
    if (status == PLAT_SEND_TIMEOUT) {
        // The timed-out send itself is never sent again: on POSIX it waits in
        // the window's stream; on Win32 it either completes or was withdrawn.
        if (item->notice)
            RtzTrace("INIT timed out", "Aye", item->appWindow);
        else
            RtzTrace("Send timed out", item->field, item->to);
        addHung(item->to);
        return RtzSendOutcome::TimedOut;
    }
    return RtzSendOutcome::Sent;
}

bool RtzMemberHung(PlatHwnd window) { return findHung(window) != nullptr; }

void RtzMemberVanished(PlatHwnd window) {
    for (uint32_t i = 0; i < vanishedCount; i++)
        if (vanished[i] == window) return;
    if (vanishedCount == vanishedCap) {
        vanishedCap = vanishedCap == 0 ? 16 : vanishedCap * 2;
        vanished = static_cast<PlatHwnd *>(znRealloc(vanished, vanishedCap * sizeof(PlatHwnd), kTagVanished));
    }
    vanished[vanishedCount++] = window;
}

void RtzMembersSweep() {
    // Forgetting sends nothing, so the set cannot grow while it is swept.
    for (uint32_t i = 0; i < vanishedCount; i++) {
        PlatHwnd w = vanished[i];
        RtzForgetWindow(w);
        RtzMonitorForget(w);
        if (Hung *h = findHung(w)) {
            for (const Pending *q = h->head; q != nullptr; q = q->next) {
                droppedCount++;
                RtzTrace("Dropped for window", fieldOf(q), w);
            }
            freeHung(h);
        }
    }
    vanishedCount = 0;
}

void RtzMemberAwake(PlatHwnd window) {
    Hung *h = findHung(window);
    if (h == nullptr) return;
    if (!platWindowExists(window)) {
        RtzMemberVanished(window);
        return;
    }
    while (h->head != nullptr) {
        Pending *q = h->head;
        int status = PLAT_SEND_DONE;
        timedSend(window, q->notice, q->appWindow, q->from, q->code, q + 1, q->length, &status);
        if (status == PLAT_SEND_GONE) {
            RtzMemberVanished(window);  // the sweep drops the rest
            return;
        }
        h->head = q->next;
        if (h->head == nullptr) h->tail = nullptr;
        h->count--;
        h->bytes -= q->length;
        pendingTotal -= q->length;
        pendingCount--;
        if (status == PLAT_SEND_TIMEOUT) {
            // Hung again: the rest waits for the next notice.
            if (q->notice)
                RtzTrace("INIT timed out", "Aye", q->appWindow);
            else
                RtzTrace("Send timed out", fieldOf(q), window);
            znFree(q);
            return;
        }
        RtzTrace("Delivered late", fieldOf(q), window);
        znFree(q);
    }
    freeHung(h);
}

uint32_t RtzMembersDropped() { return droppedCount; }
uint32_t RtzMembersPending() { return pendingCount; }

void RtzMembersReset() {
    while (hungList != nullptr) freeHung(hungList);
    vanishedCount = 0;
    droppedCount = 0;
}
