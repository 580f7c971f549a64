// The duplicate filter: a sliding window of bits per origin.
#include "tools/rtzbridge/bridgededup.h"

#include <cstring>

namespace {

constexpr int kWords = BRIDGE_DEDUP_WINDOW / 64;

bool testBit(const uint64_t *bits, uint64_t i) { return (bits[i / 64] >> (i % 64)) & 1u; }
void setBit(uint64_t *bits, uint64_t i) { bits[i / 64] |= static_cast<uint64_t>(1) << (i % 64); }

// Moves every bit n places up (bit i becomes bit i + n); bits past the
// window fall off.
void shiftUp(uint64_t *bits, uint64_t n) {
    if (n >= BRIDGE_DEDUP_WINDOW) {
        memset(bits, 0, kWords * sizeof(uint64_t));
        return;
    }
    unsigned words = static_cast<unsigned>(n / 64), rest = static_cast<unsigned>(n % 64);
    for (int i = kWords - 1; i >= 0; i--) {
        uint64_t v = 0;
        int from = i - static_cast<int>(words);
        if (from >= 0) {
            v = bits[from] << rest;
            if (rest != 0 && from > 0) v |= bits[from - 1] >> (64 - rest);
        }
        bits[i] = v;
    }
}

}  // namespace

void BridgeDedupInit(BridgeDedup *d) { memset(d, 0, sizeof *d); }

bool BridgeDedupSeen(BridgeDedup *d, const char *host, uint64_t runId, uint64_t sequence) {
    d->clock++;
    BridgeOrigin *o = nullptr, *oldest = &d->origins[0];
    for (BridgeOrigin &slot : d->origins) {
        if (slot.host[0] != '\0' && slot.runId == runId && strncmp(slot.host, host, IpcHostNameMax) == 0) {
            o = &slot;
            break;
        }
        if (slot.host[0] == '\0' && oldest->host[0] != '\0') oldest = &slot;
        if (slot.host[0] != '\0' && oldest->host[0] != '\0' && slot.lastUse < oldest->lastUse) oldest = &slot;
    }
    if (o == nullptr) {
        if (oldest->host[0] != '\0') d->forgotten++;
        o = oldest;
        memset(o, 0, sizeof *o);
        strncpy(o->host, host, IpcHostNameMax);
        if (o->host[0] == '\0') o->host[0] = '?';  // an empty origin still needs a slot that reads as used
        o->runId = runId;
        o->top = sequence;
        setBit(o->seen, 0);
        o->lastUse = d->clock;
        return false;
    }
    o->lastUse = d->clock;
    if (sequence > o->top) {
        uint64_t jump = sequence - o->top;
        // The sequences skipped over are missing until they come (a late one
        // within the window is taken and no longer missing).
        d->missing += jump - 1;
        shiftUp(o->seen, jump);
        setBit(o->seen, 0);
        o->top = sequence;
        return false;
    }
    uint64_t below = o->top - sequence;
    if (below >= BRIDGE_DEDUP_WINDOW || testBit(o->seen, below)) return true;
    setBit(o->seen, below);
    if (d->missing > 0) d->missing--;  // a late one fills a gap counted before
    return false;
}
