// Small-block free lists: twenty size classes of 8 to 160 bytes carved from
// large chunks, with no header in the blocks; the caller gives the size back.
#include "znlib/mem/znmem.h"

#include "znlib/znconfig.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kLargestClass = 160;       // bigger requests go to znMalloc
constexpr uint32_t kClasses = 21;             // heads 1..20 hold 8..160 bytes; 0 unused
constexpr int32_t kDefaultBlockSize = 32000;  // chunk size without a usable ZN_BLOCKSIZE

struct FreeLists {
    bool initialised;     // set by flInit at the first znMemFlAlloc
    bool disabled;        // blocks go to znMalloc/znFree; true until flInit
    void **heads;         // kClasses list heads, znCalloc "znMemFlMemBlock"
    char *cursor;         // start of the part of the current chunk not yet carved
    int32_t remaining;    // bytes left to carve in the current chunk
    int32_t blockSize;    // size of each new chunk
    uintptr_t *chunks;    // start of every chunk ever made, for the test below
    uint32_t chunkCount;  // entries used in chunks
    uint32_t chunkSlots;  // entries allocated in chunks
};
FreeLists fl = {false, true, nullptr, nullptr, 0, kDefaultBlockSize, nullptr, 0, 0};

uint32_t classSize(uint32_t size) {
    if (size == 0) return 8;
    if (size > UINT32_MAX - 7) return UINT32_MAX;  // beyond every class: znMalloc refuses it
    return (size + 7) & ~7u;
}

// ZN_BLOCKSIZE as a decimal integer (leading blanks and a sign allowed, the
// rest ignored). A value that is not a number, is below the largest class or
// does not fit 32 bits is refused (default size); one that is not a multiple
// of 8 is rounded down to one, so that every rest of a chunk is a whole class
// no larger than the request that leaves it.
int32_t blockSizeSetting() {
    const char *text = znConfigText(znCfgBlockSize);
    if (text == nullptr) return kDefaultBlockSize;
    char *end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || value < static_cast<long>(kLargestClass) || value > INT32_MAX)
        return kDefaultBlockSize;
    return static_cast<int32_t>(value & ~7L);
}

void emptyPurge() {}

void flInit() {
    fl.initialised = true;
    fl.disabled = znConfigIsSet(znCfgMemDbg) || znConfigIsSet(znCfgMemFlDisable) || znConfigIsSet(znCfgPurify);
    if (fl.disabled) return;
    fl.blockSize = blockSizeSetting();
    fl.heads = static_cast<void **>(znCalloc(kClasses, sizeof(void *), "znMemFlMemBlock"));
    znMemPurgeAdd(emptyPurge);
}

void *pop(void **head) {
    void *block = *head;
    std::memcpy(head, block, sizeof(void *));
    return block;
}

void push(void **head, void *block) {
    std::memcpy(block, head, sizeof(void *));
    *head = block;
}

void rememberChunk(char *chunk) {
    if (fl.chunkCount == fl.chunkSlots) {
        uint32_t slots = fl.chunkSlots == 0 ? 16 : fl.chunkSlots * 2;
        fl.chunks = static_cast<uintptr_t *>(znRealloc(fl.chunks, slots * sizeof(uintptr_t), "znMemFlChunkList"));
        fl.chunkSlots = slots;
    }
    fl.chunks[fl.chunkCount++] = reinterpret_cast<uintptr_t>(chunk);
}

bool insideChunk(const void *block) {
    uintptr_t at = reinterpret_cast<uintptr_t>(block);
    for (uint32_t i = 0; i < fl.chunkCount; i++)
        if (at >= fl.chunks[i] && at - fl.chunks[i] < static_cast<uint32_t>(fl.blockSize)) return true;
    return false;
}

void *take(uint32_t c) {
    void **head = &fl.heads[c / 8];
    if (*head != nullptr) return pop(head);
    if (fl.remaining < static_cast<int32_t>(c)) {
        if (fl.remaining > 0) znMemFlFree(fl.cursor, static_cast<uint32_t>(fl.remaining));
        fl.cursor = static_cast<char *>(znMalloc(static_cast<uint32_t>(fl.blockSize), "znMemFlBlock"));
        fl.remaining = fl.blockSize;
        rememberChunk(fl.cursor);
    }
    void *block = fl.cursor;
    fl.cursor += c;
    fl.remaining -= static_cast<int32_t>(c);
    return block;
}

}  // namespace

void *znMemFlAlloc(uint32_t size, const char *tag) {
    if (!fl.initialised) flInit();
    uint32_t c = classSize(size);
    if (fl.disabled || c > kLargestClass) return znMalloc(c, tag);
    return take(c);
}

void znMemFlFree(void *block, uint32_t size) {
    uint32_t c = classSize(size);
    if (block == nullptr && !fl.disabled) return;  // would break the list
    if (fl.disabled || c > kLargestClass) {
        // After znMemFlRelease a small block may still lie inside a chunk: it
        // stays there, since chunks are never handed back piece by piece.
        if (c <= kLargestClass && fl.chunkCount > 0 && insideChunk(block)) return;
        znFree(block);
        return;
    }
    push(&fl.heads[c / 8], block);
}

void znMemFlRelease(void *) {
    if (fl.disabled) return;
    emptyPurge();
    znFree(fl.heads);
    fl.heads = nullptr;
    fl.disabled = true;
}
