// Pooled string storage (exact-size free lists carved from StrBlocks, a size
// byte before every text) and the growable string buffer on top of it.
#include "znlib/strings/znstr.h"

#include "znlib/exit/znonexit.h"
#include "znlib/mem/znmem.h"
#include "znlib/znconfig.h"

#include <cstring>

namespace {

constexpr int32_t kDataBytes = 4080;    // carving area of one StrBlock
constexpr int32_t kLargestPooled = 62;  // larger requests go to znMalloc
constexpr uint32_t kHeads = 64;         // free-list heads, indexed by block size
constexpr unsigned char kLarge = 0;     // size byte of a znMalloc text
constexpr unsigned char kEmpty = 1;     // size byte of the shared empty string
// Smallest block: its first bytes hold the link to the next free block, so on
// a 64-bit host it is 8 bytes, not 4 (rests below it are abandoned).
constexpr int32_t kSmallestBlock = sizeof(void *) > 4 ? static_cast<int32_t>(sizeof(void *)) : 4;

struct StrBlock {
    int32_t used;           // bytes of data handed out so far
    char data[kDataBytes];  // carving area for pooled blocks
    StrBlock *older;        // the block that was current before this one
};

struct StrPool {
    bool initialised;   // set at the first znStrAlloc or znStrFree
    bool disabled;      // ZN_STRDISABLE or ZN_PURIFY set: plain znMalloc strings
    void **heads;       // kHeads free-list heads, znCalloc "znStrFreeLst"
    StrBlock *current;  // the block being carved, head of the chain
};
StrPool pool;

// The shared empty string: its size byte, then the terminator.
char sharedEmpty[2] = {static_cast<char>(kEmpty), '\0'};

StrBlock *newBlock(StrBlock *older) {
    StrBlock *b = static_cast<StrBlock *>(znMalloc(sizeof(StrBlock), "StrBlock"));
    b->used = 0;
    b->older = older;
    return b;
}

void poolInit() {
    pool.initialised = true;
    pool.disabled = znConfigIsSet(znCfgStrDisable) || znConfigIsSet(znCfgPurify);
    if (!pool.disabled) {
        pool.heads = static_cast<void **>(znCalloc(kHeads, sizeof(void *), "znStrFreeLst"));
        pool.current = newBlock(nullptr);
    }
    znOnExitSetOrder(znStrFree, 90);
    znOnExitSetOrder(znStrBufFree, 90);
}

void pushBlock(char *block, int32_t size) {
    std::memcpy(block, &pool.heads[size], sizeof(void *));
    pool.heads[size] = block;
}

char *takeBlock(int32_t size) {
    char *block = static_cast<char *>(pool.heads[size]);
    if (block != nullptr) {
        std::memcpy(&pool.heads[size], block, sizeof(void *));
        return block;
    }
    StrBlock *cur = pool.current;
    if (cur->used + size > kDataBytes) {
        int32_t rest = kDataBytes - cur->used;
        if (rest >= kSmallestBlock) pushBlock(cur->data + cur->used, rest);
        cur = pool.current = newBlock(cur);
    }
    block = cur->data + cur->used;
    cur->used += size;
    return block;
}

}  // namespace

char *znStrAlloc(int32_t size) {
    if (!pool.initialised) poolInit();
    if (pool.disabled) return static_cast<char *>(znMalloc(size < 0 ? 0 : static_cast<uint32_t>(size), "znString"));
    if (size > kLargestPooled) {
        char *raw = static_cast<char *>(znMalloc(static_cast<uint32_t>(size) + 1, "znStringLarge"));
        raw[0] = static_cast<char>(kLarge);
        return raw + 1;
    }
    if (size <= 1) return sharedEmpty + 1;
    int32_t blockSize = size + 1 < kSmallestBlock ? kSmallestBlock : size + 1;
    char *block = takeBlock(blockSize);
    block[0] = static_cast<char>(blockSize);
    return block + 1;
}

void znStrFree(void *text) {
    if (text == nullptr) return;
    if (!pool.initialised) poolInit();
    if (pool.disabled) {
        znFree(text);
        return;
    }
    char *block = static_cast<char *>(text) - 1;
    unsigned char sizeByte = static_cast<unsigned char>(block[0]);
    if (sizeByte == kEmpty) return;
    if (sizeByte == kLarge)
        znFree(block);
    else
        pushBlock(block, sizeByte);
}

char *znStrDup(const char *text) {
    if (text == nullptr) return nullptr;
    size_t len = std::strlen(text);
    if (len >= static_cast<size_t>(INT32_MAX)) znMemExhausted();
    char *copy = znStrAlloc(static_cast<int32_t>(len + 1));
    std::memcpy(copy, text, len + 1);
    return copy;
}

namespace {

// Gives the buffer room for n characters: capacity 2 x n.
void grow(znStrBuf *buffer, uint32_t n) {
    if (n > (static_cast<uint32_t>(INT32_MAX) - 1) / 2) znMemExhausted();
    int32_t capacity = static_cast<int32_t>(2 * n);
    char *text = znStrAlloc(capacity + 1);
    std::memcpy(text, buffer->text, static_cast<size_t>(buffer->length) + 1);
    znStrFree(buffer->text);
    buffer->capacity = capacity;
    buffer->text = text;
}

}  // namespace

znStrBuf *znStrBufNew(int32_t capacity) {
    if (capacity < 0) capacity = 0;
    if (capacity == INT32_MAX) znMemExhausted();
    znStrBuf *b = static_cast<znStrBuf *>(znMemFlAlloc(sizeof(znStrBuf), "znStrBuf"));
    b->capacity = capacity;
    b->length = 0;
    b->text = znStrAlloc(capacity + 1);
    if (b->text != sharedEmpty + 1) b->text[0] = '\0';  // the shared "" is never written
    return b;
}

void znStrBufFree(void *buffer) {
    if (buffer == nullptr) return;
    znStrBuf *b = static_cast<znStrBuf *>(buffer);
    znStrFree(b->text);
    znMemFlFree(b, sizeof(znStrBuf));
}

void znStrBufAppend(znStrBuf *buffer, const char *text) {
    if (text == nullptr || text[0] == '\0') return;
    size_t add = std::strlen(text);
    if (add > static_cast<size_t>(INT32_MAX - buffer->length)) znMemExhausted();
    int32_t length = buffer->length + static_cast<int32_t>(add);
    if (length > buffer->capacity) grow(buffer, static_cast<uint32_t>(length));
    std::memcpy(buffer->text + buffer->length, text, add + 1);
    buffer->length = length;
}

char *znStrBufText(const znStrBuf *buffer) { return buffer->text; }

void znStrBufClear(znStrBuf *buffer) {
    if (buffer->text != sharedEmpty + 1) buffer->text[0] = '\0';
    buffer->length = 0;
}
