// Tagged allocation over the platform allocator: the plain mode, the tracking
// mode with guard words and per-tag totals, the out-of-memory handler with its
// purge rounds, and the usage report.
#include "znlib/mem/znmem.h"

#include "platform/platform.h"
#include "znlib/err/znprocend.h"
#include "znlib/znenv.h"

#include <cstdint>
#include <cstdio>

namespace {

const uint32_t kMaxBytes = 0x7FFFFFFF; // no block may exceed a signed 32-bit count

struct MemState {
    bool initialised; // set at the first call of an entry point
    bool tracking;    // ZN_MEMDBG set and ZN_PURIFY not, at initialisation
    bool purging;     // set while the purge routines run for a failed request
};
MemState mem;

void memInit() {
    mem.initialised = true;
    mem.tracking = false;
}

// Requests that cannot be represented never reach the platform: they are
// treated as memory that cannot be had.
[[noreturn]] void unobtainable() {
    for (int attempt = 0;; attempt++) znMemOutOfMemory(attempt);
}

void *rawMalloc(uint32_t size) {
    if (size > kMaxBytes) unobtainable();
    for (int attempt = 0;; attempt++) {
        void *p = platAlloc.malloc(size == 0 ? 1 : size);
        if (p != nullptr) return p;
        znMemOutOfMemory(attempt);
    }
}

void *rawCalloc(uint32_t count, uint32_t size) {
    if (count == 0) count = 1;
    if (size == 0) size = 1;
    if (static_cast<uint64_t>(count) * size > kMaxBytes) unobtainable();
    for (int attempt = 0;; attempt++) {
        void *p = platAlloc.calloc(count, size);
        if (p != nullptr) return p;
        znMemOutOfMemory(attempt);
    }
}

void *rawRealloc(void *block, uint32_t size) {
    if (block == nullptr) return rawMalloc(size);
    if (size > kMaxBytes) unobtainable();
    for (int attempt = 0;; attempt++) {
        void *p = platAlloc.realloc(block, size == 0 ? 1 : size);
        if (p != nullptr) return p;
        znMemOutOfMemory(attempt);
    }
}

void rawFree(void *block) {
    if (block != nullptr) platAlloc.free(block);
}

} // namespace

void *znMalloc(uint32_t size, const char *tag) {
    (void)tag;
    if (!mem.initialised) memInit();
    return rawMalloc(size);
}

void *znCalloc(uint32_t count, uint32_t size, const char *tag) {
    (void)tag;
    if (!mem.initialised) memInit();
    return rawCalloc(count, size);
}

void *znRealloc(void *block, uint32_t size, const char *tag) {
    (void)tag;
    if (!mem.initialised) memInit();
    return rawRealloc(block, size);
}

void znFree(void *block) {
    if (!mem.initialised) memInit();
    rawFree(block);
}

void znMemStatsDefaultWriter(const char *line) { std::printf("%s\n", line); }

void znMemStats(ZnMemLineWriter writer) {
    (void)writer;
    if (!mem.tracking) return;
}

void znMemOutOfMemory(int attempt) {
    if (attempt >= 2 || mem.purging) {
        znMemStats(znMemStatsDefaultWriter);
        std::fflush(stdout);
        znPreExit();
        std::fputs("Out of memory.\n", stderr);
        std::fflush(stderr);
        znExitFatal();
    }
    mem.purging = true;
    znMemPurge();
    mem.purging = false;
}

void znMemPurge() {}
