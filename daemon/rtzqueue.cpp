// The request queue: a request that arrives while another is being served
// waits here with a copy of its payload and is served, in arrival order, when
// the one before it has ended. The serving flag is held by a scope guard.
#include "daemon/rtzqueue.h"

#include "daemon/rtz.h"
#include "daemon/rtzlist.h"
#include "daemon/rtztrace.h"
#include "daemon/rtzwindows.h"
#include "ipc/rtzproto.h"
#include "znlib/mem/znmem.h"

#include <cstring>

namespace {

constexpr char kTagRequest[] = "Rtz Request";  // a queued request with its payload copy

// A request waiting for the one being served to end; its payload follows the
// record in the same block.
struct QueuedRequest {
    QueuedRequest *next;  // the next to arrive, or null
    RtzServeFn serve;     // what serves it
    uint32_t sender;      // word parameter of the request
    uint32_t code;        // dwData
    uint32_t length;      // cbData
    bool hasData;         // lpData was not null
    uint32_t size;        // bytes of this block (record and payload copy)
    RtzQueueHold hold;    // what the admit hook took for it while it waits
};

bool serving;                                   // a request is being served
bool drainPosted;                               // RTZ_WM_DRAIN is on its way to the daemon's window
bool held;                                      // input is held (platHoldInput) until the queue drains
QueuedRequest *queueHead;                       // the oldest waiting request
QueuedRequest *queueTail;                       // the newest waiting request
uint32_t queueCount;                            // requests waiting
uint32_t queueBytes;                            // bytes of their blocks
RtzQueueHooks hooks;                            // none until RtzQueueSetHooks
uint32_t senderShare = RTZ_QUEUE_SENDER_SHARE;  // 0: none

// Leaves the serving state however the serve ends; an unwinding serve must
// not leave every later request queued for good.
struct ServingScope {
    ServingScope() { serving = true; }
    ~ServingScope() { serving = false; }
    ServingScope(const ServingScope &) = delete;
    ServingScope &operator=(const ServingScope &) = delete;
};

// Queues a copy of the request; returns its result.
int32_t enqueue(uint32_t sender, const PlatCopyData *request, RtzServeFn serve) {
    uint32_t length = request->data != nullptr ? request->length : 0;
    uint32_t size = static_cast<uint32_t>(sizeof(QueuedRequest));
    if (length > RTZ_QUEUE_MAX_BYTES - size || length + size > RTZ_QUEUE_MAX_BYTES - queueBytes) {
        RtzTrace("Request dropped: queue full", "From Window", sender);
        return RTZ_RESULT_REFUSED;
    }
    size += length;
    if (held && senderShare > 0 && RtzWindowsWaiting(sender) >= senderShare) {
        RtzTrace("Request refused: sender's share reached", "From Window", sender);
        return RTZ_RESULT_REFUSED;
    }
    RtzQueueHold hold{};
    if (hooks.admit != nullptr) {
        int32_t admitted = hooks.admit(sender, request, &hold);
        if (admitted != RTZ_RESULT_TAKEN) return admitted;
    }
    QueuedRequest *q = static_cast<QueuedRequest *>(znMalloc(size, kTagRequest));
    q->serve = serve;
    q->sender = sender;
    q->code = request->code;
    q->length = request->length;
    q->hasData = request->data != nullptr;
    q->size = size;
    q->hold = hold;
    RtzWindowsWait(sender, true);
    if (length > 0 && request->data != nullptr) std::memcpy(q + 1, request->data, length);
    RtzFifoAppend(queueHead, queueTail, q);
    queueCount++;
    queueBytes += size;
    if (!held && (queueBytes > RTZ_QUEUE_HOLD_BYTES || queueCount > RTZ_QUEUE_HOLD_COUNT)) {
        held = true;
        platHoldInput(true);
    }
    return RTZ_RESULT_TAKEN;
}

// Takes the oldest queued request out of the queue and serves it (the
// caller is serving), with the sweep of vanished windows after it; releases
// the hold once the queue is back under seven eighths of both its marks.
void serveOldest() {
    QueuedRequest *q = queueHead;
    queueHead = q->next;
    if (queueHead == nullptr) queueTail = nullptr;
    queueCount--;
    queueBytes -= q->size;
    if (hooks.release != nullptr) hooks.release(&q->hold);
    RtzWindowsWait(q->sender, false);
    if (held && queueBytes <= RTZ_QUEUE_HOLD_BYTES - RTZ_QUEUE_HOLD_BYTES / 8 &&
        queueCount <= RTZ_QUEUE_HOLD_COUNT - RTZ_QUEUE_HOLD_COUNT / 8) {
        held = false;
        platHoldInput(false);
    }
    PlatCopyData again{q->code, q->length, q->hasData ? static_cast<const void *>(q + 1) : nullptr};
    // Freed however the serve ends.
    struct Release {
        QueuedRequest *q;
        ~Release() {
            RtzState.servingQueued = false;
            znFree(q);
        }
    } release{q};
    RtzState.servingQueued = true;
    q->serve(q->sender, &again);
    if (hooks.after != nullptr) hooks.after();
}

// After a served request, outside any serve: the next queued request is
// served from the top-level loop, through RTZ_WM_DRAIN posted to the
// daemon's window, so that whoever waits for a reply has it first. Where it
// cannot be posted (no window, the message queue full) the queue is served
// here and now, as a whole.
void scheduleDrain() {
    if (queueHead == nullptr || drainPosted) return;
    if (RtzState.hWndMain != 0 && platPostMessage(RtzState.hWndMain, RTZ_WM_DRAIN, 0, 0)) {
        drainPosted = true;
        return;
    }
    ServingScope scope;
    while (queueHead != nullptr) serveOldest();
}

}  // namespace

int32_t RtzSerialize(uint32_t sender, const PlatCopyData *request, RtzServeFn serve) {
    // Behind a queue that is not empty, a request takes its turn at the end.
    // While input is held, a sender that arrives from the loop pays for its
    // place: it waits while up to RTZ_QUEUE_CATCH_UP queued requests are
    // served (fewer once the hold lets go), so that a flood slows itself down
    // instead of lengthening the wait of everybody queued behind it.
    if (serving || queueHead != nullptr) {
        int32_t r = enqueue(sender, request, serve);
        if (!serving && held) {
            ServingScope scope;
            for (uint32_t n = 0; held && queueHead != nullptr && n < RTZ_QUEUE_CATCH_UP; n++) serveOldest();
        }
        if (!serving) scheduleDrain();
        return r;
    }
    int32_t result;
    {
        ServingScope scope;
        result = serve(sender, request);
        if (hooks.after != nullptr) hooks.after();
    }
    scheduleDrain();
    return result;
}

bool RtzRunAlone(void (*fn)(uintptr_t a, intptr_t b), uintptr_t a, intptr_t b) {
    if (serving) return false;
    {
        ServingScope scope;
        fn(a, b);
        if (hooks.after != nullptr) hooks.after();
    }
    scheduleDrain();
    return true;
}

void RtzDrainOne() {
    drainPosted = false;
    if (serving) return;  // the serve under way schedules the next drain
    if (queueHead != nullptr) {
        ServingScope scope;
        serveOldest();
    }
    scheduleDrain();
}

uint32_t RtzQueuedCount() { return queueCount; }

void RtzQueueSetSenderShare(uint32_t share) { senderShare = share; }

void RtzQueueSetHooks(const RtzQueueHooks *set) { hooks = set != nullptr ? *set : RtzQueueHooks{}; }

void RtzQueueReset() {
    while (queueHead != nullptr) {
        QueuedRequest *q = queueHead;
        queueHead = q->next;
        if (hooks.release != nullptr) hooks.release(&q->hold);
        RtzWindowsWait(q->sender, false);
        znFree(q);
    }
    queueTail = nullptr;
    queueCount = queueBytes = 0;
    drainPosted = false;
    if (held) {
        held = false;
        platHoldInput(false);
    }
}
