// The duplicate filter of the messages that come from the broker: QoS 1 may
// deliver a message more than once, so each (origin host, run id, sequence)
// is taken once. Per origin it keeps the highest sequence seen and which of
// the BRIDGE_DEDUP_WINDOW sequences below it have come; it counts the
// sequences that are missing between those that came.
#pragma once

#include "ipc/ipcrec.h"

#include <cstdint>

constexpr int BRIDGE_DEDUP_ORIGINS = 64;   // origins (host and run) remembered; the least recent is forgotten
constexpr int BRIDGE_DEDUP_WINDOW = 1024;  // sequences below the highest that are told apart

// One origin: a host in one run of its bridge.
struct BridgeOrigin {
    char host[IpcHostNameMax + 1];            // the origin host; empty while the slot is free
    uint64_t runId;                           // the run id of its bridge
    uint64_t top;                             // highest sequence seen
    uint64_t seen[BRIDGE_DEDUP_WINDOW / 64];  // bit i: sequence top - i has come
    uint64_t lastUse;                         // clock of the latest message, for forgetting
};

struct BridgeDedup {
    BridgeOrigin origins[BRIDGE_DEDUP_ORIGINS];  // the origins, in no order
    uint64_t clock;                              // counts the messages checked
    uint64_t missing;                            // sequences skipped and not (yet) come
    uint64_t forgotten;                          // origins dropped to make room
};

// Empties the filter.
void BridgeDedupInit(BridgeDedup *d);
// True when the message (host, runId, sequence) has been taken before, or is
// more than BRIDGE_DEDUP_WINDOW below the highest sequence of its origin (too
// old to tell: treated as a duplicate). Otherwise records it and returns false.
// The first message of an origin starts it at its sequence, with none missing.
bool BridgeDedupSeen(BridgeDedup *d, const char *host, uint64_t runId, uint64_t sequence);
