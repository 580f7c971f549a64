// The bounded queues of rtzbridge.
#include "tools/rtzbridge/bridgequeue.h"

#include <cstdlib>
#include <cstring>

// One allocation holds the struct, the topic with its zero byte and then the payload, so a single
// free() releases all three and neither pointer may outlive the item. With topic "abc" and 10
// bytes, the payload starts 4 bytes after the topic and can therefore be unaligned.
BridgeItem *BridgeItemNew(int32_t kind, const char *topic, const void *payload, uint32_t length) {
    size_t topicLen = topic != nullptr ? strlen(topic) : 0;
    // Subtracting from SIZE_MAX cannot wrap here, whereas the sum passed to malloc could, giving a
    // block too small for the copies.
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
    // The test lets payload be null when length is 0, which memcpy does not allow.
    if (length > 0) memcpy(item->payload, payload, length);
    return item;
}

void BridgeItemFree(BridgeItem *item) { free(item); }

void BridgeQueueInit(BridgeQueue *q, uint32_t limit) {
    q->head = q->tail = nullptr;
    q->count = q->peak = 0;
    q->limit = limit == 0 ? 1 : limit;
    q->overflow = 0;
}

void BridgeQueueClear(BridgeQueue *q) {
    BridgeItem *item;
    while ((item = BridgeQueuePop(q)) != nullptr) BridgeItemFree(item);
}

namespace {

// Appends item; the queue has room.
void append(BridgeQueue *q, BridgeItem *item) {
    item->next = nullptr;
    if (q->tail != nullptr)
        q->tail->next = item;
    else
        q->head = item;
    q->tail = item;
    q->count++;
    if (q->count > q->peak) q->peak = q->count;
}

}  // namespace

bool BridgeQueuePush(BridgeQueue *q, BridgeItem *item) {
    // The test is >= because BridgeQueuePushOver can take count past limit; pushes are then
    // refused until enough items are popped.
    if (q->count >= q->limit) {
        q->overflow++;
        BridgeItemFree(item);
        return false;
    }
    append(q, item);
    return true;
}

void BridgeQueuePushOver(BridgeQueue *q, BridgeItem *item) { append(q, item); }

BridgeItem *BridgeQueuePop(BridgeQueue *q) {
    BridgeItem *item = q->head;
    if (item == nullptr) return nullptr;
    q->head = item->next;
    // Without this, the next append would link its item behind one already popped, and head would
    // stay null.
    if (q->head == nullptr) q->tail = nullptr;
    q->count--;
    item->next = nullptr;
    return item;
}

uint32_t BridgeQueueCount(const BridgeQueue *q) { return q->count; }
