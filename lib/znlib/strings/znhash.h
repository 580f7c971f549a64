// Chained hash tables with caller-supplied key behaviour, 32-bit values, an
// optional prime-sized growth policy, and the library's text hash. Used by the
// exit-handler registry and, for its tag table, by the tracked allocator.
#pragma once

#include <cstdint>

// Key behaviour. Keys are opaque pointers; the table looks into them only
// through these callbacks.
typedef uint32_t (*HashFn)(const void *key);                        // key to hash value
typedef int (*HashEqualFn)(const void *stored, const void *probe);  // nonzero when same key
typedef void *(*HashKeyCopyFn)(const void *probe);                  // key the table stores
typedef void (*HashKeyFreeFn)(void *stored);                        // releases a stored key

struct HashEntry;
struct HashDynamicInfo;

struct HashTable {
    HashFn hash;              // key to unsigned 32-bit hash value
    HashEqualFn equal;        // (stored key, probe key) to nonzero when equal
    HashKeyCopyFn copyKey;    // probe key to the key that the table stores
    HashKeyFreeFn freeKey;    // releases a stored key
    int32_t missing;          // returned by insert and remove for an absent key; 0 at creation
    uint32_t slotCount;       // number of slots, at least 1
    uint32_t entryCount;      // entries in all chains
    HashDynamicInfo *growth;  // growth settings, null for a fixed-size table
    HashEntry **slots;        // slotCount chain heads, null when empty
};

// Returns a new table with slotCount empty slots (0 is taken as 1), missing
// value 0 and no growth settings. The table lives until the process ends.
// Never null.
HashTable *znHashCreate(uint32_t slotCount, HashFn hash, HashEqualFn equal, HashKeyCopyFn copyKey,
                        HashKeyFreeFn freeKey);
// Sets the value that znHashInsert and znHashRemove return for an absent key.
void znHashSetMissing(HashTable *table, int32_t value);
// Makes the table grow once it holds more than maximumLoad entries per slot,
// to the prime at or above entries x growthFactor slots; checks at once.
void znHashSetGrowth(HashTable *table, double maximumLoad, double growthFactor);
// Stores value under key and returns the key's previous value, or the missing
// value when the key was new. A key already present has its stored key
// released (freeKey) and replaced by copyKey(key).
int32_t znHashInsert(HashTable *table, const void *key, int32_t value);
// Removes key and returns its value (its stored key released), or returns the
// missing value and changes nothing when the key is absent.
int32_t znHashRemove(HashTable *table, const void *key);
// Rebuilds the slot array with slotCount slots (0 keeps the current count).
// Entries and keys are moved, never copied or released.
void znHashResize(HashTable *table, uint32_t slotCount);

// The text hash: the sum modulo 2^32 of each byte shifted left by (7 x its
// position) modulo 16. Null and "" hash to 0; "abc" to 1634657.
uint32_t znHashString(const char *text);
// Returns key unchanged: a key-copy callback through which a table adopts the
// caller's key.
void *znHashIdentity(const void *key);

// Calls visit(stored key, value, context) for every entry, slot by slot and in
// chain order. visit must not insert into or remove from the table.
void znHashEach(const HashTable *table, void (*visit)(const void *key, int32_t value, void *context), void *context);
