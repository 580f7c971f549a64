// The request queue: a request that arrives while another is being served
// waits here with a copy of its payload and is served, in arrival order, when
// the one before it has ended. The serving flag is held by a scope guard.
#include "daemon/rtzqueue.h"

#include "daemon/rtzhandlers.h"
#include "daemon/rtzlist.h"
#include "daemon/rtzmembers.h"
#include "daemon/rtztrace.h"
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
    bool reserved;        // counts towards a total while it waits (see below)
};

bool serving;              // a request is being served
bool held;                 // input is held (platHoldInput) until the queue drains
QueuedRequest *queueHead;  // the oldest waiting request
QueuedRequest *queueTail;  // the newest waiting request
uint32_t queueCount;       // requests waiting
uint32_t queueBytes;       // bytes of their blocks
// A queued CONTEXT or REGISTER is counted towards its total while it waits,
// so that one taken now cannot be refused when it is served.
uint32_t queuedContexts, queuedRegistrations;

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
    uint32_t *reservation = request->code == RTZ_REQ_CONTEXT    ? &queuedContexts
                            : request->code == RTZ_REQ_REGISTER ? &queuedRegistrations
                                                                : nullptr;
    if (reservation != nullptr && RtzTotalReached(request->code, *reservation)) {
        RtzTrace("Request refused: total reached", "From Window", sender);
        return RTZ_RESULT_REFUSED;
    }
    QueuedRequest *q = static_cast<QueuedRequest *>(znMalloc(size, kTagRequest));
    q->serve = serve;
    q->sender = sender;
    q->code = request->code;
    q->length = request->length;
    q->hasData = request->data != nullptr;
    q->size = size;
    q->reserved = reservation != nullptr;
    if (reservation != nullptr) (*reservation)++;
    if (length > 0) std::memcpy(q + 1, request->data, length);
    RtzFifoAppend(queueHead, queueTail, q);
    queueCount++;
    queueBytes += size;
    if (!held && queueBytes > RTZ_QUEUE_HOLD_BYTES) {
        held = true;
        platHoldInput(true);
    }
    return RTZ_RESULT_TAKEN;
}

// Serves the queued requests in arrival order (the caller is serving), with
// the sweep of vanished windows after each; then releases a hold.
void drainQueue() {
    while (queueHead != nullptr) {
        QueuedRequest *q = queueHead;
        queueHead = q->next;
        if (queueHead == nullptr) queueTail = nullptr;
        queueCount--;
        queueBytes -= q->size;
        if (q->reserved) (q->code == RTZ_REQ_CONTEXT ? queuedContexts : queuedRegistrations)--;
        PlatCopyData again{q->code, q->length, q->hasData ? static_cast<const void *>(q + 1) : nullptr};
        // Freed however the serve ends.
        struct Release {
            QueuedRequest *q;
            ~Release() { znFree(q); }
        } release{q};
        q->serve(q->sender, &again);
        RtzMembersSweep();
    }
    if (held) {
        held = false;
        platHoldInput(false);
    }
}

}  // namespace

int32_t RtzSerialize(uint32_t sender, const PlatCopyData *request, RtzServeFn serve) {
    if (serving) return enqueue(sender, request, serve);
    int32_t result;
    {
        ServingScope scope;
        result = serve(sender, request);
        RtzMembersSweep();
        drainQueue();
    }
    return result;
}

bool RtzRunAlone(void (*fn)(uintptr_t arg), uintptr_t arg) {
    if (serving) return false;
    ServingScope scope;
    fn(arg);
    RtzMembersSweep();
    drainQueue();
    return true;
}

uint32_t RtzQueuedCount() { return queueCount; }
