// The lists' indexes: two chained hash tables that grow by doubling. A
// context is chained through its own links into the bucket of its id; a
// registration through its kind links into the chain of its kind's entry.
// New entries go to the head of their chain, as the lists take them, and a
// doubling moves each chain whole, so every chain keeps the lists' order.
#include "daemon/rtzindex.h"

#include "daemon/rtz.h"
#include "ipc/ipcrec.h"
#include "platform/platform.h"
#include "znlib/mem/znmem.h"

#include <cstring>

namespace {

constexpr char kTagIndex[] = "Rtz Index";  // the tables and the kinds' entries

// --- contexts by id ---------------------------------------------------------

ClientContext **idBuckets;  // chains of contexts, most recent first
uint32_t idBucketCount;     // a power of two, 0 before the first context
uint32_t idCount;           // contexts in the table
uint32_t idSeed;            // mixes the hash, so that ids cannot be chosen to collide

// The hash of the seven fields that identity compares (the host name up to
// its zero byte, within its field).
// A word at a time: each 32-bit field, then the host name's bytes up to its
// zero byte (the rest of the field zeroed) as two 64-bit words, each mixed
// in by a multiply and a shift.
uint32_t idHash(const IpcContextId *id) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ idSeed;
    auto mix = [&h](uint64_t v) {
        h = (h ^ v) * 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    };
    mix(static_cast<uint32_t>(id->word0) | static_cast<uint64_t>(static_cast<uint32_t>(id->word1)) << 32);
    mix(static_cast<uint32_t>(id->word2) | static_cast<uint64_t>(static_cast<uint32_t>(id->word3)) << 32);
    mix(static_cast<uint32_t>(id->word4) | static_cast<uint64_t>(static_cast<uint32_t>(id->word5)) << 32);
    unsigned char host[sizeof id->hostName] = {};
    for (size_t i = 0; i < sizeof id->hostName && id->hostName[i] != '\0'; i++)
        host[i] = static_cast<unsigned char>(id->hostName[i]);
    uint64_t lo, hi;
    std::memcpy(&lo, host, 8);
    std::memcpy(&hi, host + 8, 8);
    mix(lo);
    mix(hi);
    return static_cast<uint32_t>(h ^ (h >> 32));
}

ClientContext **idBucket(const IpcContextId *id) { return &idBuckets[idHash(id) & (idBucketCount - 1)]; }

void pushContext(ClientContext **head, ClientContext *c) {
    c->hashPrev = nullptr;
    c->hashNext = *head;
    if (*head != nullptr) (*head)->hashPrev = c;
    *head = c;
}

void growIds() {
    uint32_t oldCount = idBucketCount;
    ClientContext **old = idBuckets;
    if (oldCount == 0) idSeed = platRandom32();
    idBucketCount = oldCount == 0 ? 256 : oldCount * 2;
    idBuckets = static_cast<ClientContext **>(znCalloc(idBucketCount, sizeof(ClientContext *), kTagIndex));
    for (uint32_t i = 0; i < oldCount; i++) {
        ClientContext *tail = old[i];
        while (tail != nullptr && tail->hashNext != nullptr) tail = tail->hashNext;
        for (ClientContext *c = tail, *prev; c != nullptr; c = prev) {  // oldest first, each to the head
            prev = c->hashPrev;
            pushContext(idBucket(&c->contextId), c);
        }
    }
    if (old != nullptr) znFree(old);
}

// --- registrations by kind --------------------------------------------------

// The registrations of one kind.
struct KindEntry {
    KindEntry *next;      // the next entry of its bucket
    int32_t kind;         // the kind
    IpcDispatchId *head;  // its most recent registration; never null while the entry lives
};

KindEntry **kindBuckets;   // chains of entries
uint32_t kindBucketCount;  // a power of two, 0 before the first registration
uint32_t kindCount;        // entries (kinds with a registration)

KindEntry **kindBucket(int32_t kind) {
    return &kindBuckets[(static_cast<uint32_t>(kind) * 2654435761u >> 7) & (kindBucketCount - 1)];
}

KindEntry *findKind(int32_t kind) {
    if (kindBucketCount == 0) return nullptr;
    for (KindEntry *e = *kindBucket(kind); e != nullptr; e = e->next)
        if (e->kind == kind) return e;
    return nullptr;
}

void growKinds() {
    uint32_t oldCount = kindBucketCount;
    KindEntry **old = kindBuckets;
    kindBucketCount = oldCount == 0 ? 64 : oldCount * 2;
    kindBuckets = static_cast<KindEntry **>(znCalloc(kindBucketCount, sizeof(KindEntry *), kTagIndex));
    for (uint32_t i = 0; i < oldCount; i++)
        for (KindEntry *e = old[i], *next; e != nullptr; e = next) {
            next = e->next;
            KindEntry **b = kindBucket(e->kind);
            e->next = *b;
            *b = e;
        }
    if (old != nullptr) znFree(old);
}

}  // namespace

void RtzIndexAddContext(ClientContext *c) {
    if (idCount >= idBucketCount) growIds();
    pushContext(idBucket(&c->contextId), c);
    idCount++;
}

void RtzIndexRemoveContext(ClientContext *c) {
    if (c->hashNext != nullptr) c->hashNext->hashPrev = c->hashPrev;
    if (c->hashPrev != nullptr)
        c->hashPrev->hashNext = c->hashNext;
    else
        *idBucket(&c->contextId) = c->hashNext;
    c->hashPrev = c->hashNext = nullptr;
    idCount--;
}

ClientContext *RtzIndexContextOf(const IpcContextId *id) {
    if (idBucketCount == 0 || id == nullptr) return nullptr;
    for (ClientContext *c = *idBucket(id); c != nullptr; c = c->hashNext)
        if (IpcContextIdCompare(&c->contextId, id) == 127) return c;
    return nullptr;
}

void RtzIndexAddRegistration(IpcDispatchId *r) {
    KindEntry *e = findKind(r->kind);
    if (e == nullptr) {
        if (kindCount >= kindBucketCount) growKinds();
        e = static_cast<KindEntry *>(znMalloc(sizeof(KindEntry), kTagIndex));
        e->kind = r->kind;
        e->head = nullptr;
        KindEntry **b = kindBucket(r->kind);
        e->next = *b;
        *b = e;
        kindCount++;
    }
    r->kindPrev = nullptr;
    r->kindNext = e->head;
    if (e->head != nullptr) e->head->kindPrev = r;
    e->head = r;
}

void RtzIndexRemoveRegistration(IpcDispatchId *r) {
    if (r->kindNext != nullptr) r->kindNext->kindPrev = r->kindPrev;
    if (r->kindPrev != nullptr) {
        r->kindPrev->kindNext = r->kindNext;
    } else {
        // The head of its kind: the entry moves on, and goes with the last one.
        for (KindEntry **p = kindBucket(r->kind); *p != nullptr; p = &(*p)->next) {
            KindEntry *e = *p;
            if (e->kind != r->kind) continue;
            e->head = r->kindNext;
            if (e->head == nullptr) {
                *p = e->next;
                znFree(e);
                kindCount--;
            }
            break;
        }
    }
    r->kindPrev = r->kindNext = nullptr;
}

IpcDispatchId *RtzIndexRegistrations(int32_t kind) {
    const KindEntry *e = findKind(kind);
    return e != nullptr ? e->head : nullptr;
}

void RtzIndexReset() {
    for (uint32_t i = 0; i < kindBucketCount; i++)
        for (KindEntry *e = kindBuckets[i], *next; e != nullptr; e = next) {
            next = e->next;
            znFree(e);
        }
    if (kindBuckets != nullptr) znFree(kindBuckets);
    kindBuckets = nullptr;
    kindBucketCount = kindCount = 0;
    if (idBuckets != nullptr) znFree(idBuckets);
    idBuckets = nullptr;
    idBucketCount = idCount = 0;
}
