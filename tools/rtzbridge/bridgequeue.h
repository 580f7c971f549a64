// The bounded queues between rtzbridge's two sides: the daemon side (the
// message loop) hands messages to publish to the MQTT side, and the MQTT side
// hands messages from the broker to the daemon side. Safe between threads.
// Items are made with the C library's allocator, not znMalloc: they are made
// on one thread and freed on the other, and the tracked allocator is for one
// thread only.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

// One message: a topic and payload bytes, in one block.
struct BridgeItem {
    BridgeItem *next;        // the next item in the queue
    int32_t kind;            // the message's kind (outgoing), 0 when unknown
    uint32_t length;         // payload bytes
    char *topic;             // the topic (incoming), or an empty text
    unsigned char *payload;  // length bytes, in the same block
};

// Returns a new item holding copies of topic (null: empty) and the length
// bytes at payload, or null when memory is short. Freed with BridgeItemFree.
BridgeItem *BridgeItemNew(int32_t kind, const char *topic, const void *payload, uint32_t length);
void BridgeItemFree(BridgeItem *item);

struct BridgeQueue {
    std::mutex lock;                // guards everything below
    std::condition_variable ready;  // signalled on a push and a kick
    BridgeItem *head;               // oldest item, or null
    BridgeItem *tail;               // newest item, or null
    uint32_t count;                 // items queued
    uint32_t limit;                 // items it may hold
    uint32_t peak;                  // the most items it has held
    uint64_t overflow;              // items refused because it was full
    uint64_t generation;            // counts pushes and kicks (for BridgeQueueSleep)
};

// Sets an empty queue of limit items (at least 1).
void BridgeQueueInit(BridgeQueue *q, uint32_t limit);
// Frees every item left.
void BridgeQueueClear(BridgeQueue *q);
// Appends item; when the queue is full, frees it, counts an overflow and
// returns false. Never waits beyond the queue's lock.
bool BridgeQueuePush(BridgeQueue *q, BridgeItem *item);
// Appends item whether or not the queue is full (a replay at start, which
// never holds more than one run's worth). Never fails.
void BridgeQueuePushOver(BridgeQueue *q, BridgeItem *item);
// Appends item, waiting up to ms milliseconds for room; false (item freed,
// an overflow counted) when none came.
bool BridgeQueuePushWait(BridgeQueue *q, BridgeItem *item, uint32_t ms);
// Takes the oldest item, or null when empty. The caller frees it.
BridgeItem *BridgeQueuePop(BridgeQueue *q);
// The items queued now.
uint32_t BridgeQueueCount(BridgeQueue *q);
// The generation now: a sleeper given it wakes at the next push or kick.
uint64_t BridgeQueueGeneration(BridgeQueue *q);
// Waits until a push or kick after generation, or ms milliseconds.
void BridgeQueueSleep(BridgeQueue *q, uint64_t generation, uint32_t ms);
// Wakes every sleeper (the conditions it waits for besides items changed).
void BridgeQueueKick(BridgeQueue *q);
