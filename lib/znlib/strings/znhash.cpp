// Chained hash tables: insert, remove, growth to the next "prime" and resize.
#include "znlib/strings/znhash.h"

#include "znlib/mem/znmem.h"

// Maps keys to 32-bit values in an array of slots, each holding a singly linked chain of entries.
// The hash modulo the slot count picks the chain, and the table's equal function finds the key in
// it. The caller's functions hash, compare, copy and free keys, so the table never looks inside
// one. Once growth settings are present, an insert may end in a resize, which relinks the existing
// entries into a new slot array.
struct HashEntry {
    HashEntry *next;  // next entry in the chain
    const void *key;  // stored key, as returned by copyKey
    int32_t value;    // the key's value
};

struct HashDynamicInfo {
    double maximumLoad;   // grow once entries exceed slots x maximumLoad
    double growthFactor;  // slots after growth come from entries x growthFactor
};

namespace {

// Largest slot count the growth rule asks for; keeps the arithmetic exact.
constexpr double kMaxRequest = 0x7FFFFFF0;

HashEntry **newSlots(uint32_t count) {
    return static_cast<HashEntry **>(znCalloc(count, sizeof(HashEntry *), "Hash Slots"));
}

// Integer square root by the bit-pair method, first trial bit 256: exact below
// 1024, 31 for every larger n.
uint32_t bitPairSqrt(uint32_t n) {
    // For 30, bits 256 and 64 do not fit, 16 leaves rest 14 and root 16, 4 halves the root to 8,
    // and 1 makes it 5.
    uint32_t rest = n, root = 0;
    for (uint32_t bit = 256; bit != 0; bit >>= 2) {
        if (rest >= root + bit) {
            rest -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
    }
    return root;
}

// Tries divisors from the root down to 2, so 1 passes untested. From 1024 on only divisors up to
// 31 are tried, and 1369 (37 x 37) passes; chaining works with any nonzero slot count.
bool passesPrimeTest(uint32_t n) {
    for (uint32_t d = bitPairSqrt(n); d >= 2; d--)
        if (n % d == 0) return false;
    return true;
}

uint32_t nextPrime(uint32_t request) {
    uint32_t n = request % 2 == 0 ? request + 1 : request;
    while (!passesPrimeTest(n)) n += 2;
    return n;
}

void growthCheck(HashTable *table) {
    const HashDynamicInfo *g = table->growth;
    // With 8 slots and a maximum load of 1.0, the ninth entry triggers growth; a factor of 2.0
    // then requests 18 slots and gets 19.
    if (!(static_cast<double>(table->slotCount) * g->maximumLoad < static_cast<double>(table->entryCount))) return;
    double request = static_cast<double>(table->entryCount) * g->growthFactor;
    if (!(request < kMaxRequest)) request = kMaxRequest;  // also catches NaN
    // Converting a negative double to an unsigned integer is undefined, so it is clamped first.
    if (request < 0) request = 0;
    znHashResize(table, nextPrime(static_cast<uint32_t>(request)));
}

}  // namespace

HashTable *znHashCreate(uint32_t slotCount, HashFn hash, HashEqualFn equal, HashKeyCopyFn copyKey,
                        HashKeyFreeFn freeKey) {
    // Slot indexes are taken modulo this count, so it must not be zero.
    if (slotCount == 0) slotCount = 1;
    HashTable *table = static_cast<HashTable *>(znMemFlAlloc(sizeof(HashTable), "Hash Table"));
    table->hash = hash;
    table->equal = equal;
    table->copyKey = copyKey;
    table->freeKey = freeKey;
    table->missing = 0;
    table->slotCount = slotCount;
    table->entryCount = 0;
    table->growth = nullptr;
    table->slots = newSlots(slotCount);
    return table;
}

void znHashSetMissing(HashTable *table, int32_t value) { table->missing = value; }

void znHashSetGrowth(HashTable *table, double maximumLoad, double growthFactor) {
    if (table->growth == nullptr)
        table->growth = static_cast<HashDynamicInfo *>(znMalloc(sizeof(HashDynamicInfo), "Hash Dynamic Info"));
    table->growth->maximumLoad = maximumLoad;
    table->growth->growthFactor = growthFactor;
    growthCheck(table);
}

int32_t znHashInsert(HashTable *table, const void *key, int32_t value) {
    HashEntry **head = &table->slots[table->hash(key) % table->slotCount];
    int32_t result = table->missing;
    HashEntry *e = *head;
    while (e != nullptr && !table->equal(e->key, key)) e = e->next;
    if (e != nullptr) {
        result = e->value;
        table->freeKey(const_cast<void *>(e->key));
    } else {
        e = static_cast<HashEntry *>(znMemFlAlloc(sizeof(HashEntry), "Hash Entry"));
        e->next = *head;
        *head = e;
        table->entryCount++;
    }
    e->value = value;
    e->key = table->copyKey(key);
    // Runs only once the entry has its key, because a resize hashes every stored key again; head
    // is stale afterwards.
    if (table->growth != nullptr) growthCheck(table);
    return result;
}

int32_t znHashRemove(HashTable *table, const void *key) {
    // Holds the address of the pointer to the entry, so unlinking is the same at the head and
    // inside a chain.
    HashEntry **link = &table->slots[table->hash(key) % table->slotCount];
    while (*link != nullptr && !table->equal((*link)->key, key)) link = &(*link)->next;
    HashEntry *e = *link;
    if (e == nullptr) return table->missing;
    table->entryCount--;
    *link = e->next;
    table->freeKey(const_cast<void *>(e->key));
    int32_t value = e->value;
    znMemFlFree(e, sizeof(HashEntry));
    return value;
}

void znHashResize(HashTable *table, uint32_t slotCount) {
    // Zero keeps the current count and just rebuilds the chains.
    if (slotCount == 0) slotCount = table->slotCount;
    HashEntry **old = table->slots;
    uint32_t oldCount = table->slotCount;
    HashEntry **slots = newSlots(slotCount);
    table->slotCount = slotCount;
    for (uint32_t i = 0; i < oldCount; i++) {
        while (old[i] != nullptr) {
            HashEntry *e = old[i];
            old[i] = e->next;
            HashEntry **head = &slots[table->hash(e->key) % slotCount];
            e->next = *head;
            *head = e;
        }
    }
    znFree(old);
    table->slots = slots;
}

uint32_t znHashString(const char *text) {
    uint32_t sum = 0;
    if (text == nullptr) return 0;
    // Shifts run 0, 7, 14, 5 and so on, making "ab" 97 + (98 << 7) = 12641.
    for (uint32_t i = 0; text[i] != '\0'; i++)
        sum += static_cast<uint32_t>(static_cast<unsigned char>(text[i])) << ((7 * i) % 16);
    return sum;
}

void *znHashIdentity(const void *key) { return const_cast<void *>(key); }

// The next link is read after visit returns, so visit must not remove entries or resize the table.
void znHashEach(const HashTable *table, void (*visit)(const void *key, int32_t value, void *context), void *context) {
    for (uint32_t i = 0; i < table->slotCount; i++)
        for (const HashEntry *e = table->slots[i]; e != nullptr; e = e->next) visit(e->key, e->value, context);
}
