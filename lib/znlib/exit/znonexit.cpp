// The clean-up registry: a handler table of (routine, argument) pairs, kept
// only under memory debugging, and an order table of routines.
#include "znlib/exit/znonexit.h"

#include "znlib/mem/znmem.h"
#include "znlib/strings/znhash.h"
#include "znlib/znconfig.h"

#include <cstdint>

namespace {

struct ExitHandler {
    ZnExitRoutine routine;  // the clean-up routine
    void *argument;         // handed to the routine; may be null
    uint32_t flags;         // bit 0 set on every recorded pair
};

struct OrderRecord {
    ZnExitRoutine routine;  // the routine the order belongs to
};

constexpr uint32_t kRecorded = 1;  // ExitHandler flag of a recorded pair

bool switchKnown = false;       // memDebug has been computed
bool memDebug = false;          // ZN_MEMDBG or ZN_PURIFY at the first call
HashTable *handlers = nullptr;  // recorded pairs, created at the first record
HashTable *orders = nullptr;    // order numbers, created at the first order

uint32_t addressWord(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
uint32_t routineWord(ZnExitRoutine r) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(r)); }

uint32_t handlerHash(const void *key) {
    const ExitHandler *h = static_cast<const ExitHandler *>(key);
    return routineWord(h->routine) + addressWord(h->argument);
}

int handlerEqual(const void *stored, const void *probe) {
    const ExitHandler *a = static_cast<const ExitHandler *>(stored);
    const ExitHandler *b = static_cast<const ExitHandler *>(probe);
    return a->routine == b->routine && a->argument == b->argument;
}

void *handlerCopy(const void *probe) {
    ExitHandler *copy = static_cast<ExitHandler *>(znMalloc(sizeof(ExitHandler), "znExitHandler"));
    *copy = *static_cast<const ExitHandler *>(probe);
    return copy;
}

uint32_t orderHash(const void *key) { return routineWord(static_cast<const OrderRecord *>(key)->routine); }

int orderEqual(const void *stored, const void *probe) {
    return static_cast<const OrderRecord *>(stored)->routine == static_cast<const OrderRecord *>(probe)->routine;
}

bool memoryDebugging() {
    if (!switchKnown) {
        switchKnown = true;
        memDebug = znConfigIsSet(znCfgMemDbg) || znConfigIsSet(znCfgPurify);
    }
    return memDebug;
}

// The order of routine, 0 when it has none.
struct OrderProbe {
    ZnExitRoutine routine;  // routine looked for
    int32_t order;          // its order once found
};

void findOrder(const void *key, int32_t value, void *context) {
    OrderProbe *probe = static_cast<OrderProbe *>(context);
    if (static_cast<const OrderRecord *>(key)->routine == probe->routine) probe->order = value;
}

int32_t orderOf(ZnExitRoutine routine) {
    OrderProbe probe = {routine, 0};
    if (orders != nullptr) znHashEach(orders, findOrder, &probe);
    return probe.order;
}

// The recorded pair to run next: the one of the highest order.
struct NextPick {
    bool found;           // a pair has been seen
    ExitHandler handler;  // the best pair so far
    int32_t order;        // its order
};

void pickNext(const void *key, int32_t, void *context) {
    NextPick *pick = static_cast<NextPick *>(context);
    const ExitHandler *h = static_cast<const ExitHandler *>(key);
    int32_t order = orderOf(h->routine);
    if (!pick->found || order > pick->order) {
        pick->found = true;
        pick->handler = *h;
        pick->order = order;
    }
}

}  // namespace

void znOnExit(ZnExitRoutine routine, void *argument) {
    if (!memoryDebugging()) return;
    if (handlers == nullptr) {
        handlers = znHashCreate(401, handlerHash, handlerEqual, handlerCopy, znFree);
        znHashSetGrowth(handlers, 2.0, 2.0);
    }
    ExitHandler probe = {routine, argument, kRecorded};
    znHashInsert(handlers, &probe, 0);
}

void znOnExitRemove(ZnExitRoutine routine, void *argument) {
    if (!memoryDebugging() || handlers == nullptr) return;
    ExitHandler probe = {routine, argument, kRecorded};
    znHashRemove(handlers, &probe);
}

int32_t znOnExitSetOrder(ZnExitRoutine routine, int32_t order) {
    if (orders == nullptr) {
        orders = znHashCreate(29, orderHash, orderEqual, znHashIdentity, znFree);
        znHashSetMissing(orders, 0);
    }
    OrderRecord *record = static_cast<OrderRecord *>(znMalloc(sizeof(OrderRecord), "znOnExitSetOrder"));
    record->routine = routine;
    return znHashInsert(orders, record, order);
}

void znOnExitRunAll() {
    while (handlers != nullptr && handlers->entryCount > 0) {
        NextPick pick = {false, {nullptr, nullptr, 0}, 0};
        znHashEach(handlers, pickNext, &pick);
        znHashRemove(handlers, &pick.handler);
        pick.handler.routine(pick.handler.argument);
    }
    // The allocator's own, last: the purge routines (which may hand blocks to
    // the free lists), then the free lists.
    znMemPurgeRelease(nullptr);
    znMemFlRelease(nullptr);
}
