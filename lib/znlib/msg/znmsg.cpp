// The message catalog registry: opening and checking catalog files, the
// lookup by binary search, the 80-entry text cache with least-recently-used
// replacement, and the delivery of raw and formatted texts.
#include "znlib/msg/znmsg.h"

#include <cstring>

#include "znlib/err/znerr.h"
#include "znlib/msg/znerrbuild.h"
#include "znlib/err/znerrdisp.h"
#include "znlib/exit/znonexit.h"
#include "znlib/format/znformat.h"
#include "znlib/fs/znpath.h"
#include "znlib/fs/znqdir.h"
#include "znlib/mem/znmem.h"
#include "znlib/msg/zncatfmt.h"
#include "znlib/msg/znmsgcmp.h"
#include "znlib/strings/znstr.h"
#include "znlib/znconfig.h"

namespace {

constexpr const char *kOpenTag = "znMsgFileOpen";
constexpr const char *kCacheTag = "msgcache-initialize";
constexpr const char *kStaticTag = "znStaticBuffer";
constexpr int32_t kMagic = ZN_CATALOG_MAGIC;
// Upper limit on the message count a catalog may state; a larger count is refused with 1005 before
// anything is sized from it.
constexpr int32_t kMaxCount = ZN_CATALOG_MAX_MESSAGES;
constexpr int kCacheEntries = 80;
constexpr int kCacheBuckets = 128;  // chosen by the number's low 7 bits
constexpr int32_t kFirstCapacity = 80;
constexpr int32_t kStaticStep = 256;
// Shared by the cache clean-up and the closing of the catalogs, so neither may rely on the other
// having run first.
constexpr int32_t kExitOrder = 85;

// ---- The registry ----------------------------------------------------------

MessageCatalog *registryHead = nullptr;  // newest first
// Stays null while "znlib" is still being opened, which is why the load and version checks
// recognise the library catalog by name instead of by this pointer.
MessageCatalog *libCatalog = nullptr;    // "znlib", once opened
bool firstOpenDone = false;
bool msgFileDbg = false;  // ZN_MSGFILEDBG at the first open

// Compares addresses without looking inside the argument, so a null or already closed handle can
// be tested.
bool isOpen(const MessageCatalog *catalog) {
    for (MessageCatalog *c = registryHead; c; c = c->next) {
        if (c == catalog) return true;
    }
    return false;
}

// The handle check of the operations that take a catalog.
void checkHandle(const MessageCatalog *catalog, const char *routine) {
    if (isOpen(catalog)) return;
    if (catalog && catalog == libCatalog) {
        char text[128];
        znSnprintf(text, sizeof text, "ZNLIB Error %d: Can't access message file %s%s%s!\n", 1020, "znlib", ".", "zmb");
        znErrRaiseText(znErrClassMisuse, "znlib", znSevFatal, text);
    }
    znErrRaiseMsg(znErrClassMisuse, znRoutineContext(routine), znMsgLibCatalog(), 1020);
}

// ---- The cache -------------------------------------------------------------

struct MessageCacheEntry {
    // Together with number this is the key of the entry. The address stands for the catalog, so
    // entries must be dropped before a catalog's memory is released.
    const MessageCatalog *catalog;  // whose text it holds; null when free
    int32_t number;                 // the message number
    char *text;                     // pooled buffer
    int32_t capacity;               // bytes of text
    MessageCacheEntry *bucketNext;  // links of its bucket
    MessageCacheEntry *bucketPrev;
    MessageCacheEntry *older;  // recency list (free list: next free)
    MessageCacheEntry *newer;
};

// An entry that holds a text is on one bucket chain and on the recency list; an entry without one
// is on the free list alone, linked through older.
struct MessageCache {
    MessageCacheEntry *entries;                 // the 80 entries, or null before the first lookup
    MessageCacheEntry *buckets[kCacheBuckets];  // bucket heads
    MessageCacheEntry *newest;                  // recency list, most recent first
    MessageCacheEntry *oldest;                  // its least recently used end
    MessageCacheEntry *freeList;                // entries that hold nothing
    MessageCacheEntry *lastFilled;              // the entry filled last
};

MessageCache cache;

// The unsigned cast keeps the index within 0 to 127 for negative numbers too. For example, 1101
// and 1229 both give 77. The catalog plays no part, so equal numbers of different catalogs share a
// bucket and a search must compare both key fields.
int bucketOf(int32_t number) { return static_cast<int>(static_cast<uint32_t>(number) & (kCacheBuckets - 1)); }

// A missing neighbour means that e is an end of the list, so the matching end pointer moves
// instead. With a single entry both ends become null.
void unlinkRecency(MessageCacheEntry *e) {
    if (e->newer)
        e->newer->older = e->older;
    else
        cache.newest = e->older;
    if (e->older)
        e->older->newer = e->newer;
    else
        cache.oldest = e->newer;
    e->older = e->newer = nullptr;
}

// Expects e to be off the list. On an empty list e becomes both ends, so oldest is valid as soon
// as one text is held.
void pushRecency(MessageCacheEntry *e) {
    e->newer = nullptr;
    e->older = cache.newest;
    if (cache.newest)
        cache.newest->newer = e;
    else
        cache.oldest = e;
    cache.newest = e;
}

// An entry without a predecessor is its bucket's head, and the bucket is worked out again from
// e->number. The number must therefore still be the one it was filed under.
void unlinkBucket(MessageCacheEntry *e) {
    if (e->bucketPrev)
        e->bucketPrev->bucketNext = e->bucketNext;
    else
        cache.buckets[bucketOf(e->number)] = e->bucketNext;
    if (e->bucketNext) e->bucketNext->bucketPrev = e->bucketPrev;
    e->bucketNext = e->bucketPrev = nullptr;
}

// Returns an entry that holds a text to the free list.
void forgetEntry(MessageCacheEntry *e) {
    unlinkBucket(e);
    unlinkRecency(e);
    // A null catalog marks the entry as free, so forgetCatalog, which is called with a real
    // catalog, passes over it and does not put it on the free list twice.
    e->catalog = nullptr;
    e->older = cache.freeList;
    cache.freeList = e;
    if (cache.lastFilled == e) cache.lastFilled = nullptr;
}

// The cache's clean-up, recorded once with each list's head slot: the first
// to run releases every entry's buffer and the entries, whichever list an
// entry is on by then (a catalog closed by another clean-up of the same order
// moves its entries to the free list); the other finds nothing left.
void releaseCacheList(void *) {
    if (!cache.entries) return;
    for (int i = 0; i < kCacheEntries; ++i) {
        if (cache.entries[i].text) znStrFree(cache.entries[i].text);
    }
    znFree(cache.entries);
    // Clearing entries makes the second run return at once, and lets a catalog closed after this
    // point skip the cache instead of walking released memory.
    memset(&cache, 0, sizeof cache);
}

void buildCache() {
    cache.entries = static_cast<MessageCacheEntry *>(znCalloc(kCacheEntries, sizeof(MessageCacheEntry), kCacheTag));
    // Pushing from the last entry down leaves entry 0 at the head of the free list, so entries are
    // first used in array order.
    for (int i = kCacheEntries - 1; i >= 0; --i) {
        MessageCacheEntry *e = &cache.entries[i];
        e->text = znStrAlloc(kFirstCapacity);
        e->text[0] = '\0';
        e->capacity = kFirstCapacity;
        e->older = cache.freeList;
        cache.freeList = e;
    }
    znOnExit(releaseCacheList, &cache.freeList);
    znOnExit(releaseCacheList, &cache.newest);
    znOnExitSetOrder(releaseCacheList, kExitOrder);
}

MessageCacheEntry *cacheLookup(const MessageCatalog *catalog, int32_t number) {
    for (MessageCacheEntry *e = cache.buckets[bucketOf(number)]; e; e = e->bucketNext) {
        if (e->catalog == catalog && e->number == number) {
            // A hit becomes the most recent entry, which keeps the oldest end the right one to
            // replace. An entry that is already newest needs no relinking.
            if (e != cache.newest) {
                unlinkRecency(e);
                pushRecency(e);
            }
            return e;
        }
    }
    return nullptr;
}

// Takes an entry for catalog and number able to hold length bytes: a free
// one, else the least recently used one.
MessageCacheEntry *cacheTake(const MessageCatalog *catalog, int32_t number, int32_t length) {
    MessageCacheEntry *e = cache.freeList;
    if (e) {
        cache.freeList = e->older;
        e->older = nullptr;
    } else {
        // An empty free list means that all 80 entries hold texts, so oldest is not null here.
        // Both unlinks come before the new number is stored, because unlinkBucket finds the chain
        // from the old one.
        e = cache.oldest;
        unlinkBucket(e);
        unlinkRecency(e);
    }
    // A buffer grows to the exact length needed and does not shrink on reuse. The old text is not
    // wanted, so it is released rather than copied. With a first capacity of 80, a text of 80
    // bytes fits and one of 81 gets a new buffer.
    if (e->capacity < length) {
        znStrFree(e->text);
        e->text = znStrAlloc(length);
        e->capacity = length;
    }
    e->catalog = catalog;
    e->number = number;
    pushRecency(e);
    int b = bucketOf(number);
    e->bucketPrev = nullptr;
    e->bucketNext = cache.buckets[b];
    if (e->bucketNext) e->bucketNext->bucketPrev = e;
    cache.buckets[b] = e;
    cache.lastFilled = e;
    return e;
}

// Without this, a catalog allocated later at the same address could be answered with the closed
// one's texts. The early return covers a catalog closed before the first lookup or after the cache
// clean-up.
void forgetCatalog(const MessageCatalog *catalog) {
    if (!cache.entries) return;
    for (int i = 0; i < kCacheEntries; ++i) {
        if (cache.entries[i].catalog == catalog) forgetEntry(&cache.entries[i]);
    }
}

// ---- Loading and checking ----------------------------------------------------

void freeCatalogFile(CatalogFile *file) {
    // Accepts a partly loaded file: the structure is allocated zeroed, so a member not reached yet
    // is null and is skipped.
    if (!file) return;
    if (file->handle) znDufsBFclose(file->handle);
    if (file->path) znStrFree(file->path);
    if (file->index) znFree(file->index);
    znFree(file);
}

// Owns a half-loaded catalog file; releases it on every way out unless kept.
struct LoadGuard {
    CatalogFile *file;
    ~LoadGuard() { freeCatalogFile(file); }
};

bool isLibName(const char *name) { return strcmp(name, "znlib") == 0; }

// Raises a load failure: the library catalog's message, or for "znlib"
// itself its built-in Fatal text.
template <class... Args>
[[noreturn]] void raiseLoad(const char *name, int32_t number, Args... args) {
    // Building the message from the library catalog would try to open "znlib" again and fail the
    // same way without end, so its own failures use a fixed text.
    if (isLibName(name)) {
        char text[128];
        znSnprintf(text, sizeof text, "ZNLIB Error %d: Can't open message file %s.%s!\n", number, "znlib", "zmb");
        znErrRaiseText(znErrClassResource, "znlib", znSevFatal, text);
    }
    // The error is built before the raise, while arguments such as file->path still exist; the
    // caller's LoadGuard releases them on the way out.
    ErrorObject *err = znErrBuild(znRoutineContext("znMsgFileOpen"), znMsgLibCatalog(), number, args...);
    znErrRaise(znErrClassResource, err);
}

// Composes the file name, finds it, opens it, then checks the header, the count and the index in
// turn. Each stage has its own number from 1002 to 1006, with 1005 covering both header and count.
// The result belongs to the caller.
CatalogFile *loadCatalogFile(const char *name) {
    char fileName[znPathSize], path[znPathSize];
    if (znPathCompose(fileName, nullptr, nullptr, name, "zmb") != znPathOk) raiseLoad(name, 1002, name, "zmb");
    if (znQdirFind(fileName, path) != znPathOk) raiseLoad(name, 1003, fileName);
    BinaryFile *handle = znDufsBFopen(path, "r");
    if (!handle) raiseLoad(name, 1004, path);

    LoadGuard guard{static_cast<CatalogFile *>(znCalloc(1, sizeof(CatalogFile), kOpenTag))};
    CatalogFile *file = guard.file;
    file->handle = handle;
    file->path = znStrDup(path);
    if (znDufsBRead(handle, file->header, ZN_CATALOG_HEADER_LONGS, ZnDufsBLong, 1) != ZN_CATALOG_HEADER_LONGS ||
        file->header[0] != kMagic) {
        raiseLoad(name, 1005, file->path);
    }
    int32_t count = -1;
    // header[4] is the data offset of the count, and the index follows it directly, so the later
    // index read needs no seek of its own.
    if (znDufsBSeek(handle, file->header[4], 0) != 0 || znDufsBRead(handle, &count, 1, ZnDufsBLong, 1) != 1 ||
        count < 0 || count > kMaxCount) {
        raiseLoad(name, 1005, file->path);
    }
    file->dataSize = znDufsBDataSize(handle);
    // Every entry takes at least 12 stored bytes: a count that the rest of the
    // file cannot hold is a short index, found before the index is allocated.
    if (file->dataSize < 0 || static_cast<int64_t>(count) * 12 > file->dataSize) {
        raiseLoad(name, 1006, file->path);
    }
    file->count = count;
    // The count check above also bounds this size and 3 * count well below overflow. The extra
    // byte keeps the request above zero for a catalog with no messages. An entry is read as three
    // longs, which znDufsBRead converts to 4 bytes each whatever size the file stores.
    file->index =
        static_cast<CatalogEntry *>(znMalloc(static_cast<uint32_t>(count) * sizeof(CatalogEntry) + 1, kOpenTag));
    if (znDufsBRead(handle, file->index, 3 * count, ZnDufsBLong, 1) != 3 * count) {
        raiseLoad(name, 1006, file->path);
    }
    // Hands ownership to the caller; without this the guard would release the file that is being
    // returned.
    guard.file = nullptr;
    return file;
}

// Compares the counted text at data offset off with expected.
bool storedTextIs(CatalogFile *file, int32_t off, const char *expected) {
    if (off <= 0 || znDufsBSeek(file->handle, off, 0) != 0) return false;
    int16_t n = 0;
    if (znDufsBRead(file->handle, &n, 1, ZnDufsBShort, 1) != 1 || n <= 0) return false;
    char *text = znStrAlloc(n + 1);
    // The stored count includes the terminating zero, so "5.0" matches only a count of 4. The
    // length is compared before memcmp, which keeps the comparison inside both texts.
    bool same = znDufsBRead(file->handle, text, n, ZnDufsBRaw, 0) == n &&
                static_cast<size_t>(n) == strlen(expected) + 1 && memcmp(text, expected, static_cast<size_t>(n)) == 0;
    znStrFree(text);
    return same;
}

// Holds each of the three version numbers in header[1] to header[3] against its own lower and
// upper bound, both inclusive. Bounds that were not given start as -1 and are filled in below.
bool versionFits(const CatalogFile *file, const char *minVersion, const char *maxVersion) {
    const int32_t *h = file->header;
    int32_t a[3] = {-1, -1, -1}, b[3] = {-1, -1, -1};
    if (minVersion) znMsgParseVersion(minVersion, &a[0], &a[1], &a[2]);
    if (maxVersion) znMsgParseVersion(maxVersion, &b[0], &b[1], &b[2]);
    for (int i = 0; i < 3; ++i) {
        // An open lower bound takes the file's own first number and 0 for the others; an open
        // upper bound takes the file's own numbers. Those comparisons then hold by themselves:
        // with minimum 5.0.0 and no maximum, a file of version 5.2.1 is tested as 5.0.0 <= 5.2.1
        // <= 5.2.1.
        if (a[i] == -1) a[i] = i == 0 ? h[1] : 0;
        if (b[i] == -1) b[i] = h[1 + i];
    }
    return a[0] <= h[1] && a[1] <= h[2] && a[2] <= h[3] && h[1] <= b[0] && h[2] <= b[1] && h[3] <= b[2];
}

void checkVersion(MessageCatalog *catalog, const char *identity, const char *release, const char *minVersion,
                  const char *maxVersion) {
    CatalogFile *file = catalog->file;
    // A null argument skips its check. header[6] and header[7] are the data offsets of the stored
    // identity and release texts.
    bool ok = (!identity || storedTextIs(file, file->header[6], identity)) &&
              (!release || storedTextIs(file, file->header[7], release)) &&
              ((!minVersion && !maxVersion) || versionFits(file, minVersion, maxVersion));
    if (ok) return;
    // With this setting a mismatch is just reported as a warning, and the catalog is used all the
    // same.
    if (znConfigIsSet(znCfgMsgNoVersion)) {
        znErrReportText(znStaticString(file->path), "znlib", znSevWarning, "Message file failed versioning check.");
        return;
    }
    // The library catalog is already in the registry here while libCatalog is still null. Asking
    // for its message would find it by name, check it again and come back to this point, hence the
    // fixed text.
    if (isLibName(catalog->name)) {
        char text[128];
        znSnprintf(text, sizeof text, "Trying to use wrong version of message file %s.%s!\n", "znlib", "zmb");
        znErrRaiseText(znErrClassResource, "znlib", znSevFatal, text);
    }
    ErrorObject *err = znErrBuild(znRoutineContext("znMsgFileOpen"), znMsgLibCatalog(), 1007, file->path);
    znErrRaise(znErrClassResource, err);
}

void closeAllAtExit(void *) { znMsgFileCloseAll(); }

// Raises a lookup failure (1021, 1022, 1023) of catalog.
[[noreturn]] void raiseLookup(const MessageCatalog *catalog, int32_t errNumber, int32_t number) {
    // A failed lookup in the library catalog cannot be described by another lookup in it, which
    // might fail in turn, so the text is built in.
    if (catalog == libCatalog) {
        char text[160];
        znSnprintf(text, sizeof text, "ZNLIB Error %d: Can't find message #%d in message file %s%s%s!\n", errNumber,
                   number, "znlib", ".", "zmb");
        znErrRaiseText(znErrClassResource, "znlib", znSevFatal, text);
    }
    ErrorObject *err =
        znErrBuild(znRoutineContext("znMsgText"), znMsgLibCatalog(), errNumber, number, catalog->file->path);
    znErrRaise(znErrClassResource, err);
}

// ---- Formatting --------------------------------------------------------------

int32_t deliverCopy(void *context, const char *text) {
    *static_cast<char **>(context) = znStrDup(text);
    return 0;
}

// Frees the copied message text when the scope ends, including when formatting or delivery raises.
struct PooledText {
    char *text;
    ~PooledText() {
        if (text) znStrFree(text);
    }
};

char *staticBuffer = nullptr;  // the shared message buffer
int32_t staticSize = 0;

// Copies what fits and returns 1 when the text was cut, which asks znMsgGenerateStatic for a
// larger buffer. With 256 bytes, a text of 255 characters fits and one of 256 is cut.
int32_t deliverStatic(void *, const char *text) {
    size_t length = strlen(text);
    size_t keep = length < static_cast<size_t>(staticSize) ? length : static_cast<size_t>(staticSize) - 1;
    memcpy(staticBuffer, text, keep);
    staticBuffer[keep] = '\0';
    return length >= static_cast<size_t>(staticSize) ? 1 : 0;
}

// A cache miss: finds number in the index and reads its text from the file
// into a cache entry. Kept apart so that a hit stays short.
int32_t readMessage(MessageCatalog *catalog, int32_t number, ZnMsgDeliver deliver, void *context) {
    CatalogFile *file = catalog->file;
    const CatalogEntry *entry = nullptr;
    // Needs the index in ascending order of number, which loading does not check. An empty index
    // gives hi = -1 and no pass. Looking for 30 in 10, 20, 30, 40 tries position 1 (20, too
    // small), then position 2, and stops there.
    for (int32_t lo = 0, hi = file->count - 1; lo <= hi && !entry;) {
        int32_t mid = lo + (hi - lo) / 2;
        if (file->index[mid].number < number)
            lo = mid + 1;
        else if (file->index[mid].number > number)
            hi = mid - 1;
        else
            entry = &file->index[mid];
    }
    if (!entry) {
        // In this debugging mode a missing message is delivered as a text saying so, and the
        // caller goes on without a raise. The text does not enter the cache.
        if (catalog != libCatalog && msgFileDbg) {
            char text[znPathSize + 128];
            znSnprintf(text, sizeof text, "ZNLIB Error %d: Can't find message #%d in message file %s%s%s!\n", 1021,
                       number, file->path, "", "");
            return deliver(context, text);
        }
        raiseLookup(catalog, 1021, number);
    }
    // A text must lie inside the file: nothing is allocated or read for one
    // that does not.
    if (entry->offset < 0 || entry->offset > file->dataSize || znDufsBSeek(file->handle, entry->offset, 0) != 0) {
        raiseLookup(catalog, 1022, number);
    }
    const int32_t length = entry->length;
    // The offset is known to lie within 0 and dataSize, so the subtraction cannot overflow as
    // offset + length could. With 1000 data bytes and offset 990, length 10 passes and 11 raises
    // 1023.
    if (length < 0 || length > file->dataSize - entry->offset) raiseLookup(catalog, 1023, number);
    // Taken only after the checks, so a damaged index entry does not push a good text out of the
    // cache.
    MessageCacheEntry *e = cacheTake(catalog, number, length);
    if (znDufsBRead(file->handle, e->text, length, ZnDufsBRaw, 0) != length) {
        // cacheTake has already filed the entry under this key; left there, the next lookup would
        // count as a hit and deliver an incomplete text.
        forgetEntry(e);
        raiseLookup(catalog, 1023, number);
    }
    // Terminated within its length even when its last byte is not zero.
    e->text[length > 0 ? length - 1 : 0] = '\0';
    return deliver(context, e->text);
}

}  // namespace

// Returns the catalog already open under the same name, compared exactly, or loads it. Each
// successful call adds one to openCount and needs its own znMsgFileClose, unless znMsgFileCloseAll
// ends them together.
MessageCatalog *znMsgFileOpen(const char *name, const char *identity, const char *release, const char *minVersion,
                              const char *maxVersion) {
    // Runs once, even if this open fails later. The debugging setting is read here and not again,
    // so changing it afterwards has no effect.
    if (!firstOpenDone) {
        firstOpenDone = true;
        znOnExit(closeAllAtExit, nullptr);
        znOnExitSetOrder(closeAllAtExit, kExitOrder);
        msgFileDbg = znConfigIsSet(znCfgMsgFileDbg);
    }
    if (!name) znErrRaiseMsg(znErrClassMisuse, znRoutineContext("znMsgFileOpen"), znMsgLibCatalog(), 1001, "zmb");
    for (MessageCatalog *c = registryHead; c; c = c->next) {
        if (strcmp(c->name, name) == 0) {
            // Checked before the count goes up: a caller whose demands are not met gets the raise,
            // while the catalog stays as it was for those already using it.
            checkVersion(c, identity, release, minVersion, maxVersion);
            ++c->openCount;
            return c;
        }
    }
    // Loading comes before the registry is touched, so a raise from it leaves no trace there.
    CatalogFile *file = loadCatalogFile(name);
    MessageCatalog *catalog = static_cast<MessageCatalog *>(znMalloc(sizeof(MessageCatalog), kOpenTag));
    catalog->file = file;
    catalog->name = znStrDup(name);
    catalog->openCount = 1;
    catalog->previous = nullptr;
    catalog->next = registryHead;
    if (registryHead) registryHead->previous = catalog;
    registryHead = catalog;
    // The catalog is registered first because znMsgFileClose ignores a handle that is not in the
    // registry. On a failed check the count of 1 drops to 0, everything is released, and the
    // error, built while the path still existed, is passed on.
    znErrTry(
        znErrMaskAll, [&] { checkVersion(catalog, identity, release, minVersion, maxVersion); },
        [&](int32_t, ErrorObject *) {
            znMsgFileClose(catalog);
            return znErrPassOn;
        });
    return catalog;
}

// Null and already closed handles are ignored. With two opens outstanding, the first close just
// lowers the count to 1 and the second releases the catalog.
void znMsgFileClose(MessageCatalog *catalog) {
    if (!isOpen(catalog)) return;
    if (--catalog->openCount > 0) return;
    if (catalog->previous)
        catalog->previous->next = catalog->next;
    else
        registryHead = catalog->next;
    if (catalog->next) catalog->next->previous = catalog->previous;
    // Must come before the catalog is freed, since cache entries refer to it by address.
    forgetCatalog(catalog);
    freeCatalogFile(catalog->file);
    znStrFree(catalog->name);
    // Lets the next znMsgLibCatalog open the file afresh instead of returning a released handle.
    if (catalog == libCatalog) libCatalog = nullptr;
    znFree(catalog);
}

void znMsgFileCloseAll() {
    while (registryHead) {
        // Makes the close below final however many opens are outstanding; each pass thus removes
        // the head, and the loop ends.
        registryHead->openCount = 1;
        znMsgFileClose(registryHead);
    }
}

// Opens the library catalog on first need and holds that one open; later calls return the same
// handle without raising its count.
MessageCatalog *znMsgLibCatalog() {
    if (!libCatalog) libCatalog = znMsgFileOpen("znlib", "znlib", "5.0", "5.0.0", nullptr);
    return libCatalog;
}

// The name is the one given at opening, without directory or extension. It belongs to the catalog
// and goes away with its last close.
const char *znMsgGetFilename(MessageCatalog *catalog) {
    checkHandle(catalog, "znMsgGetFilename");
    return catalog->name;
}

// Returns whatever deliver returns. The text handed to deliver is the cache's own buffer, which a
// later miss may refill or replace, so deliver must copy what it wants to keep.
int32_t znMsgText(MessageCatalog *catalog, int32_t number, ZnMsgDeliver deliver, void *context) {
    checkHandle(catalog, "znMsgText");
    if (!cache.entries) buildCache();
    if (MessageCacheEntry *hit = cacheLookup(catalog, number)) return deliver(context, hit->text);
    return readMessage(catalog, number, deliver, context);
}

int32_t znMsgGenerateVa(MessageCatalog *catalog, int32_t number, ZnMsgDeliver deliver, void *context, va_list args) {
    checkHandle(catalog, "znMsgGenerateVa");
    // The raw text is copied out of the cache first, so a lookup made before formatting is
    // finished cannot change the format under it.
    PooledText copy{nullptr};
    int32_t result = znMsgText(catalog, number, deliverCopy, &copy.text);
    if (result == 0) {
        va_list ap;
        // Formatting uses up a copy of the list, so args is still whole for the caller.
        va_copy(ap, args);
        const char *formatted = znStaticVsprintf(copy.text, ap);
        va_end(ap);
        result = deliver(context, formatted);
    }
    return result;
}

// Returns the one shared buffer, which the next call overwrites and may move; callers copy what
// they need to keep. The whole message is generated again after each enlargement, so a text of 600
// characters takes three passes, with 256, 512 and 768 bytes.
char *znMsgGenerateStatic(MessageCatalog *catalog, int32_t number, va_list args) {
    if (!staticBuffer) {
        staticBuffer = static_cast<char *>(znRealloc(nullptr, kStaticStep, kStaticTag));
        staticSize = kStaticStep;
        staticBuffer[0] = '\0';
        znOnExit(znFree, staticBuffer);
    }
    int32_t result;
    for (;;) {
        va_list ap;
        // Each pass needs a fresh copy of the list, since the same arguments are formatted again
        // after the buffer grows.
        va_copy(ap, args);
        result = znMsgGenerateVa(catalog, number, deliverStatic, nullptr, ap);
        va_end(ap);
        if (result != 1) break;
        // The exit record holds the buffer's address, which znRealloc may change. It is withdrawn
        // first and made again with the new address, otherwise the clean-up would free the old
        // block.
        znOnExitRemove(znFree, staticBuffer);
        staticBuffer =
            static_cast<char *>(znRealloc(staticBuffer, static_cast<uint32_t>(staticSize + kStaticStep), kStaticTag));
        staticSize += kStaticStep;
        znOnExit(znFree, staticBuffer);
    }
    if (result != 0) {
        znSnprintf(staticBuffer, staticSize, "*** internal message file error; message #%d", number);
    }
    return staticBuffer;
}

// Looks without touching the recency order, so asking does not alter which entry is replaced next.
// Gives -1 when the text is not cached.
int32_t znMsgCacheCapacity(const MessageCatalog *catalog, int32_t number) {
    if (!cache.entries) return -1;
    for (MessageCacheEntry *e = cache.buckets[bucketOf(number)]; e; e = e->bucketNext) {
        if (e->catalog == catalog && e->number == number) return e->capacity;
    }
    return -1;
}

// Gives 0 until the first znMsgGenerateStatic, and a multiple of 256 from then on.
int32_t znMsgStaticBufferSize() { return staticSize; }
