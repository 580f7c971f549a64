// Tagged allocation over the platform allocator: the plain mode, the tracking
// mode with guard words, block records and per-tag totals, the out-of-memory
// handler with its purge rounds, the purge registry and the usage report.
#include "znlib/mem/znmem.h"

#include "platform/platbytes.h"
#include "platform/platform.h"
#include "znlib/exit/znprocend.h"
#include "znlib/znconfig.h"

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kMaxBytes = 0x7FFFFFFF;    // no block may exceed a signed 32-bit count
constexpr uint32_t kTagChains = 101;          // chains of the tag table
constexpr uint32_t kBlockChains = 10001;      // chains of the block table
constexpr uint32_t kGuard0 = 0x0F5AA5F0;      // first word of the guard pair
constexpr uint32_t kGuard1 = 0x6C3B5283;      // second word of the guard pair
constexpr int32_t kSerialLimit = 2147483647;  // a serial that is never handed out
constexpr uint32_t kDumpBytes = 75;           // bytes shown by the violation report
constexpr size_t kLineSize = 256;             // a report line, terminator included

struct TagTotal {
    const char *name;  // the caller's tag, never copied; "(unknown)" for null
    int32_t total;     // requested bytes of the tag's live blocks
    TagTotal *next;    // next entry in the same chain
};

struct BlockRecord {
    unsigned char *raw;  // start of the platform block
    uint32_t size;       // bytes the caller asked for
    TagTotal *tag;       // the entry of the block's tag
    int32_t serial;      // watch serial, 0 when not watched at allocation
    BlockRecord *next;   // next record in the same chain
};

struct PurgeNode {
    ZnMemPurgeRoutine routine;  // the registered routine
    PurgeNode *next;            // the one registered before it
};

struct MemState {
    bool initialised;      // set at the first call of an entry point
    bool tracking;         // ZN_MEMDBG set and ZN_PURIFY not, at initialisation
    char *watchTag;        // private copy of ZN_MEMWATCH, tracking mode only
    TagTotal **tags;       // kTagChains chain heads
    BlockRecord **blocks;  // kBlockChains chain heads
    int32_t current;       // requested bytes of all live tracked blocks
    int32_t maximum;       // largest current seen after an allocation
    int32_t watchCounter;  // last watch serial handed out
    PurgeNode *purgeList;  // registered purge routines, most recent first
    bool purging;          // set while the purge routines run for a failed request
    bool ending;           // set while the out-of-memory report is written
};
MemState mem;

// Requests that cannot be represented never reach the platform: they are
// treated as memory that cannot be had.
[[noreturn]] void unobtainable() { znMemExhausted(); }

// attempt: the number of failures of this request so far.
void *rawMalloc(uint32_t size, int attempt = 0) {
    if (size > kMaxBytes) unobtainable();
    for (;; attempt++) {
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

void memInit() {
    mem.initialised = true;
    mem.tracking = znConfigIsSet(znCfgMemDbg) && !znConfigIsSet(znCfgPurify);
    znMemPlainMode = !mem.tracking;
    if (!mem.tracking) return;
    const char *watch = znConfigText(znCfgMemWatch);
    if (watch != nullptr) {
        size_t len = std::strlen(watch);
        mem.watchTag = static_cast<char *>(rawMalloc(static_cast<uint32_t>(len + 1)));
        std::memcpy(mem.watchTag, watch, len + 1);
    }
    mem.tags = static_cast<TagTotal **>(rawCalloc(kTagChains, sizeof(TagTotal *)));
    mem.blocks = static_cast<BlockRecord **>(rawCalloc(kBlockChains, sizeof(BlockRecord *)));
}

// Total bytes of a tracked block: the request raised to a multiple of 8, and
// the two guards. Zero when that cannot be represented.
uint32_t trackedBytes(uint64_t size) {
    uint64_t padded = (size + 7) & ~static_cast<uint64_t>(7);
    return padded + 16 > kMaxBytes ? 0 : static_cast<uint32_t>(padded + 16);
}

void putGuard(unsigned char *at) {
    platStoreLe32(at, kGuard0);
    platStoreLe32(at + 4, kGuard1);
}

bool guardIntact(const unsigned char *at) { return platLoadLe32(at) == kGuard0 && platLoadLe32(at + 4) == kGuard1; }

const char *tagName(const char *tag) { return tag != nullptr ? tag : "(unknown)"; }

bool watched(const char *name) { return mem.watchTag != nullptr && std::strcmp(mem.watchTag, name) == 0; }

int32_t nextSerial() {
    int32_t serial = mem.watchCounter == kSerialLimit - 1 ? 1 : mem.watchCounter + 1;
    mem.watchCounter = serial;
    return serial;
}

// The tag table's hash of a name: each byte shifted by (7 * its index) mod 16
// bits, summed (the string hash of the hash tables, kept here so that the
// allocator stands on nothing above it).
uint32_t tagHash(const char *text) {
    uint32_t sum = 0;
    for (uint32_t i = 0; text[i] != '\0'; i++)
        sum += static_cast<uint32_t>(static_cast<unsigned char>(text[i])) << ((7 * i) % 16);
    return sum;
}

uint32_t blockChain(uintptr_t raw) { return static_cast<uint32_t>(raw % kBlockChains); }

int32_t addBytes(int32_t total, uint32_t size, bool add) {
    uint32_t t = static_cast<uint32_t>(total);
    return static_cast<int32_t>(add ? t + size : t - size);
}

void recordBlock(unsigned char *raw, uint32_t size, const char *name, int32_t serial) {
    TagTotal **chain = &mem.tags[tagHash(name) % kTagChains];
    TagTotal *tag = *chain;
    while (tag != nullptr && std::strcmp(tag->name, name) != 0) tag = tag->next;
    if (tag == nullptr) {
        tag = static_cast<TagTotal *>(rawMalloc(sizeof(TagTotal)));
        tag->name = name;
        tag->total = 0;
        tag->next = *chain;
        *chain = tag;
    }
    tag->total = addBytes(tag->total, size, true);

    BlockRecord **head = &mem.blocks[blockChain(reinterpret_cast<uintptr_t>(raw))];
    BlockRecord *rec = static_cast<BlockRecord *>(rawMalloc(sizeof(BlockRecord)));
    *rec = BlockRecord{raw, size, tag, serial, *head};
    *head = rec;

    mem.current = addBytes(mem.current, size, true);
    if (mem.current > mem.maximum) mem.maximum = mem.current;
    putGuard(raw);
    putGuard(raw + 8 + size);
}

// The report of a bad free when no upper floor installed its own: the error
// text alone, then the fatal end.
void plainUnallocated(const void *p) {
    char text[kLineSize];
    std::snprintf(text, sizeof text, "znMem: Internal Error: Attempt to free unallocated space - %lX",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    znShowText(text);
}

int plainFormat(char *buffer, int size, const char *format, va_list args) {
    return std::vsnprintf(buffer, static_cast<size_t>(size), format, args);
}

constexpr ZnMemReportHooks kPlainReports = {plainUnallocated, plainFormat};
ZnMemReportHooks reports = kPlainReports;  // the installed report hooks

[[noreturn]] void unallocated(const void *p) {
    reports.unallocated(p);
    znExitFatal();  // an Internal Error does not come back from its report
}

int formatLine(char *buffer, int size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = reports.vformat(buffer, size, format, args);
    va_end(args);
    return n;
}

[[noreturn]] void violation(const BlockRecord *rec) {
    znPreExit();
    const unsigned char *raw = rec->raw;
    const unsigned char *back = raw + 8 + rec->size;
    std::fprintf(stderr, "\nError:  memory violation for type %s, size=%ld:\n", rec->tag->name,
                 static_cast<long>(rec->size));
    std::fprintf(stderr, "    First 2 longs: %lx %lx should be %lx %lx\n",
                 static_cast<unsigned long>(platLoadLe32(raw)), static_cast<unsigned long>(platLoadLe32(raw + 4)),
                 static_cast<unsigned long>(kGuard0), static_cast<unsigned long>(kGuard1));
    std::fprintf(stderr, "     Last 2 longs: %lx %lx should be %lx %lx\n",
                 static_cast<unsigned long>(platLoadLe32(back)), static_cast<unsigned long>(platLoadLe32(back + 4)),
                 static_cast<unsigned long>(kGuard0), static_cast<unsigned long>(kGuard1));
    std::fputs("    Ascii dump of first 75 bytes:\n    ", stderr);
    uint32_t n = rec->size < kDumpBytes ? rec->size : kDumpBytes;
    for (uint32_t i = 0; i < n; i++) {
        unsigned char c = raw[8 + i];
        std::fputc(std::isprint(c) ? c : '.', stderr);
    }
    std::fflush(stderr);
    znExitFatal();
}

// What a released record leaves for its caller.
struct Released {
    unsigned char *raw;  // the platform block
    uint32_t size;       // the caller's size
    const char *name;    // the tag's name
    int32_t serial;      // the block's watch serial
};

Released releaseRecord(void *p) {
    uintptr_t raw = reinterpret_cast<uintptr_t>(p) - 8;
    BlockRecord **link = &mem.blocks[blockChain(raw)];
    while (*link != nullptr && reinterpret_cast<uintptr_t>((*link)->raw) != raw) link = &(*link)->next;
    BlockRecord *rec = *link;
    if (rec == nullptr) unallocated(p);
    if (!guardIntact(rec->raw) || !guardIntact(rec->raw + 8 + rec->size)) violation(rec);
    rec->tag->total = addBytes(rec->tag->total, rec->size, false);
    mem.current = addBytes(mem.current, rec->size, false);
    Released out = {rec->raw, rec->size, rec->tag->name, rec->serial};
    *link = rec->next;
    rawFree(rec);
    return out;
}

void watchLine(const char *operation, uint32_t size, int32_t serial) {
    znLogMessage("znMemWATCH: %s, %d [%ld] bytes\n", operation, static_cast<int>(size), static_cast<long>(serial));
}

void *trackedAlloc(uint32_t size, const char *tag, bool zeroed) {
    uint32_t bytes = trackedBytes(size);
    if (bytes == 0) unobtainable();
    unsigned char *raw;
    if (zeroed) {
        raw = static_cast<unsigned char *>(rawCalloc(1, bytes));
    } else {
        raw = static_cast<unsigned char *>(rawMalloc(bytes));
        for (uint32_t at = 0; at < bytes; at += 8) putGuard(raw + at);
    }
    const char *name = tagName(tag);
    int32_t serial = 0;
    if (watched(name)) {
        serial = nextSerial();
        watchLine(zeroed ? "calloc" : "malloc", size, serial);
    }
    recordBlock(raw, size, name, serial);
    return raw + 8;
}

void trackedFree(void *p) {
    Released r = releaseRecord(p);
    if (watched(r.name)) watchLine("free", r.size, r.serial);
    for (uint32_t at = 0; at < r.size + 9; at += 8) putGuard(r.raw + at);
    rawFree(r.raw);
}

void *trackedRealloc(void *p, uint32_t size, const char *tag) {
    uint32_t bytes = trackedBytes(size);
    if (bytes == 0) unobtainable();
    Released r = releaseRecord(p);
    unsigned char *raw = static_cast<unsigned char *>(rawRealloc(r.raw, bytes));
    const char *name = tagName(tag);
    int32_t serial = 0;
    bool newWatched = watched(name);
    if (newWatched) serial = nextSerial();
    if (newWatched || (std::strcmp(name, r.name) != 0 && watched(r.name)))
        znLogMessage("znMemWATCH: %s, %d [%ld] to %d [%ld] bytes\n", "realloc", static_cast<int>(r.size),
                     static_cast<long>(r.serial), static_cast<int>(size), static_cast<long>(serial));
    recordBlock(raw, size, name, serial);
    return raw + 8;
}

}  // namespace

bool znMemPlainMode = false;

void znMemSetReportHooks(const ZnMemReportHooks *hooks) {
    if (hooks == nullptr) {
        reports = kPlainReports;
        return;
    }
    if (hooks->unallocated != nullptr) reports.unallocated = hooks->unallocated;
    if (hooks->vformat != nullptr) reports.vformat = hooks->vformat;
}

void *znMemMallocSlow(uint32_t size, const char *tag, int failures) {
    if (!mem.initialised) memInit();
    if (mem.tracking) return trackedAlloc(size, tag, false);
    if (failures > 0) znMemOutOfMemory(failures - 1);
    return rawMalloc(size, failures);
}

void *znCalloc(uint32_t count, uint32_t size, const char *tag) {
    if (!mem.initialised) memInit();
    if (!mem.tracking) return rawCalloc(count, size);
    uint64_t n = static_cast<uint64_t>(count) * size;
    if (n > kMaxBytes) unobtainable();
    return trackedAlloc(static_cast<uint32_t>(n), tag, true);
}

void *znRealloc(void *block, uint32_t size, const char *tag) {
    if (!mem.initialised) memInit();
    if (block == nullptr) return znMalloc(size, tag);
    if (mem.tracking) return trackedRealloc(block, size, tag);
    return rawRealloc(block, size);
}

void znMemFreeSlow(void *block) {
    if (!mem.initialised) memInit();
    if (mem.tracking)
        trackedFree(block);
    else
        rawFree(block);
}

void znMemStatsDefaultWriter(const char *line) { std::printf("%s\n", line); }

void znMemStats(ZnMemLineWriter writer) {
    // The tables are missing only while the first allocation makes them.
    if (!mem.tracking || mem.tags == nullptr || mem.blocks == nullptr) return;
    char line[kLineSize];
    if (mem.maximum > 0 || mem.current > 0) {
        std::snprintf(line, sizeof line, "Maximum memory usage=%ld, current memory usage=%ld",
                      static_cast<long>(mem.maximum), static_cast<long>(mem.current));
        writer(line);
        for (uint32_t i = 0; i < kTagChains; i++) {
            for (const TagTotal *t = mem.tags[i]; t != nullptr; t = t->next) {
                if (t->total <= 0) continue;
                int pct = static_cast<int>(static_cast<double>(t->total) * 100.0 / static_cast<double>(mem.current));
                int n =
                    std::snprintf(line, sizeof line, "%20s:%7ld (%2d%%) ", t->name, static_cast<long>(t->total), pct);
                if (n < 0) continue;
                size_t at = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
                long bars = mem.current > 100 ? pct : t->total;
                for (long b = 0; b < bars && at < sizeof line - 1; b++) line[at++] = '*';
                line[at] = '\0';
                writer(line);
            }
        }
    }
    if (mem.watchTag == nullptr) return;
    bool first = true;
    for (uint32_t i = 0; i < kBlockChains; i++) {
        for (const BlockRecord *r = mem.blocks[i]; r != nullptr; r = r->next) {
            if (std::strcmp(r->tag->name, mem.watchTag) != 0) continue;
            if (first) writer("znMemWATCH: unfreed");
            first = false;
            formatLine(line, static_cast<int>(sizeof line), "[%ld]", static_cast<long>(r->serial));
            writer(line);
        }
    }
}

void znMemOutOfMemory(int attempt) {
    if (attempt >= 2 || mem.purging) {
        // The report may itself need memory (the formatter's first use); a
        // request that fails while it is written ends the program at once.
        if (!mem.ending) {
            mem.ending = true;
            znMemStats(znMemStatsDefaultWriter);
        }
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

void znMemExhausted() {
    for (int attempt = 0;; attempt++) znMemOutOfMemory(attempt);
}

void znMemPurgeAdd(ZnMemPurgeRoutine routine) {
    PurgeNode *node = static_cast<PurgeNode *>(znMalloc(sizeof(PurgeNode), "Purge Routine"));
    node->routine = routine;
    node->next = mem.purgeList;
    mem.purgeList = node;
}

void znMemPurge() {
    for (PurgeNode *n = mem.purgeList; n != nullptr; n = n->next) n->routine();
}

void znMemPurgeRelease(void *) {
    while (mem.purgeList != nullptr) {
        PurgeNode *n = mem.purgeList;
        mem.purgeList = n->next;
        n->routine();
        znFree(n);
    }
}
