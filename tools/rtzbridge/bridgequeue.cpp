// The bounded queues between rtzbridge's threads.
#include "tools/rtzbridge/bridgequeue.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

BridgeItem *BridgeItemNew(int32_t kind, const char *topic, const void *payload, uint32_t length) {
    size_t topicLen = topic != nullptr ? strlen(topic) : 0;
    if (topicLen > SIZE_MAX - sizeof(BridgeItem) - 1 - length) return nullptr;
    BridgeItem *item = static_cast<BridgeItem *>(malloc(sizeof(BridgeItem) + topicLen + 1 + length));
    if (item == nullptr) return nullptr;
    item->next = nullptr;
    item->kind = kind;
    item->length = length;
    item->topic = reinterpret_cast<char *>(item + 1);
    if (topicLen > 0) memcpy(item->topic, topic, topicLen);
    item->topic[topicLen] = '\0';
    item->payload = reinterpret_cast<unsigned char *>(item->topic + topicLen + 1);
    if (length > 0) memcpy(item->payload, payload, length);
    return item;
}

void BridgeItemFree(BridgeItem *item) { free(item); }

void BridgeQueueInit(BridgeQueue *q, uint32_t limit) {
    std::lock_guard<std::mutex> hold(q->lock);
    q->head = q->tail = nullptr;
    q->count = q->peak = 0;
    q->limit = limit == 0 ? 1 : limit;
    q->overflow = 0;
    q->generation = 0;
}

void BridgeQueueClear(BridgeQueue *q) {
    BridgeItem *item;
    while ((item = BridgeQueuePop(q)) != nullptr) BridgeItemFree(item);
}

namespace {

// Appends under the lock, which the caller holds; the queue has room.
void append(BridgeQueue *q, BridgeItem *item) {
    item->next = nullptr;
    if (q->tail != nullptr)
        q->tail->next = item;
    else
        q->head = item;
    q->tail = item;
    q->count++;
    if (q->count > q->peak) q->peak = q->count;
    q->generation++;
}

}  // namespace

namespace {

// With the lock held: appends item and wakes the waiters when room is true,
// else counts the overflow. Returns room.
bool placeLocked(BridgeQueue *q, BridgeItem *item, bool room) {
    if (!room) {
        q->overflow++;
        return false;
    }
    append(q, item);
    q->ready.notify_all();
    return true;
}

// What a push does with an item the queue did not take.
bool dropUnless(bool taken, BridgeItem *item) {
    if (!taken) BridgeItemFree(item);
    return taken;
}

}  // namespace

bool BridgeQueuePush(BridgeQueue *q, BridgeItem *item) {
    bool taken;
    {
        std::lock_guard<std::mutex> hold(q->lock);
        taken = placeLocked(q, item, q->count < q->limit);
    }
    return dropUnless(taken, item);
}

void BridgeQueuePushOver(BridgeQueue *q, BridgeItem *item) {
    std::lock_guard<std::mutex> hold(q->lock);
    placeLocked(q, item, true);
}

bool BridgeQueuePushWait(BridgeQueue *q, BridgeItem *item, uint32_t ms) {
    bool taken;
    {
        std::unique_lock<std::mutex> hold(q->lock);
        bool room = q->ready.wait_for(hold, std::chrono::milliseconds(ms), [q] { return q->count < q->limit; });
        taken = placeLocked(q, item, room);
    }
    return dropUnless(taken, item);
}

BridgeItem *BridgeQueuePop(BridgeQueue *q) {
    std::lock_guard<std::mutex> hold(q->lock);
    BridgeItem *item = q->head;
    if (item == nullptr) return nullptr;
    q->head = item->next;
    if (q->head == nullptr) q->tail = nullptr;
    q->count--;
    item->next = nullptr;
    q->ready.notify_all();  // a pusher may wait for room
    return item;
}

uint32_t BridgeQueueCount(BridgeQueue *q) {
    std::lock_guard<std::mutex> hold(q->lock);
    return q->count;
}

uint64_t BridgeQueueGeneration(BridgeQueue *q) {
    std::lock_guard<std::mutex> hold(q->lock);
    return q->generation;
}

void BridgeQueueSleep(BridgeQueue *q, uint64_t generation, uint32_t ms) {
    std::unique_lock<std::mutex> hold(q->lock);
    q->ready.wait_for(hold, std::chrono::milliseconds(ms), [q, generation] { return q->generation != generation; });
}

void BridgeQueueKick(BridgeQueue *q) {
    std::lock_guard<std::mutex> hold(q->lock);
    q->generation++;
    q->ready.notify_all();
}
