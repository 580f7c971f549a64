// The bounded queues of rtzbridge, both on the message loop's thread: the
// carried messages that wait for the broker (disconnected, or the in-flight
// window full), and the messages from the broker on their way to the daemon
// (what an earlier run's journal hands on, and each new one until its
// callback has handed it over). Items are made with the C library's
// allocator, so that a message of any size up to the payload limit is one
// block whatever the tracked allocator holds.
#pragma once

#include <cstddef>
#include <cstdint>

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
    BridgeItem *head;   // oldest item, or null
    BridgeItem *tail;   // newest item, or null
    uint32_t count;     // items queued
    uint32_t limit;     // items it may hold
    uint32_t peak;      // the most items it has held
    uint64_t overflow;  // items refused because it was full
};

// Sets an empty queue of limit items (at least 1).
void BridgeQueueInit(BridgeQueue *q, uint32_t limit);
// Frees every item left.
void BridgeQueueClear(BridgeQueue *q);
// Appends item; when the queue is full, frees it, counts an overflow and
// returns false.
bool BridgeQueuePush(BridgeQueue *q, BridgeItem *item);
// Appends item whether or not the queue is full (a replay at start, which
// never holds more than one run's worth). Never fails.
void BridgeQueuePushOver(BridgeQueue *q, BridgeItem *item);
// Takes the oldest item, or null when empty. The caller frees it.
BridgeItem *BridgeQueuePop(BridgeQueue *q);
// The items queued now.
uint32_t BridgeQueueCount(const BridgeQueue *q);
