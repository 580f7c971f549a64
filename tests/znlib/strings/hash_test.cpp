// Hash tables: re-insert semantics, removal, growth to the next "prime",
// resize in place, and the text hash.
#include "znlib/strings/znhash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Keys are small integers carried in the pointer; the callbacks count calls.
struct Calls {
    std::vector<uintptr_t> copied;  // probe keys handed to copyKey
    std::vector<uintptr_t> freed;   // stored keys handed to freeKey
    std::vector<std::string> log;   // both, in call order
};
Calls calls;

uintptr_t num(const void *key) { return reinterpret_cast<uintptr_t>(key); }
const void *key(uintptr_t n) { return reinterpret_cast<const void *>(n); }

uint32_t hashNum(const void *k) { return static_cast<uint32_t>(num(k)); }
int equalNum(const void *stored, const void *probe) { return num(stored) == num(probe); }
void *copyNum(const void *probe) {
    calls.copied.push_back(num(probe));
    calls.log.push_back("copy " + std::to_string(num(probe)));
    return const_cast<void *>(probe);
}
void freeNum(void *stored) {
    calls.freed.push_back(num(stored));
    calls.log.push_back("free " + std::to_string(num(stored)));
}

// Keys that are equal by their value modulo 1000, so that a replaced key can
// be told from the probe that replaced it.
int equalMod(const void *stored, const void *probe) { return num(stored) % 1000 == num(probe) % 1000; }
uint32_t hashMod(const void *k) { return static_cast<uint32_t>(num(k) % 1000); }

HashTable *numbers(uint32_t slots) { return znHashCreate(slots, hashNum, equalNum, copyNum, freeNum); }

TEST(ZnHash, ReinsertFreesTheStoredKeyThenCopiesTheProbe) {
    HashTable *t = znHashCreate(7, hashMod, equalMod, copyNum, freeNum);
    EXPECT_EQ(znHashInsert(t, key(5), 50), 0);
    EXPECT_EQ(znHashInsert(t, key(1005), 51), 50);
    EXPECT_EQ(t->entryCount, 1u);
    EXPECT_EQ(calls.log, (std::vector<std::string>{"copy 5", "free 5", "copy 1005"}));
    EXPECT_EQ(znHashRemove(t, key(2005)), 51);
    EXPECT_EQ(calls.freed, (std::vector<uintptr_t>{5, 1005}));  // the stored key, not the probe
    EXPECT_EQ(t->entryCount, 0u);
}

TEST(ZnHash, AbsentKeysGiveTheMissingValue) {
    HashTable *t = numbers(3);
    EXPECT_EQ(znHashRemove(t, key(9)), 0);
    znHashSetMissing(t, -1);
    EXPECT_EQ(znHashRemove(t, key(9)), -1);
    EXPECT_EQ(znHashInsert(t, key(9), 4), -1);
    EXPECT_EQ(znHashRemove(t, key(12)), -1);  // same chain, other key
    EXPECT_EQ(t->entryCount, 1u);
    EXPECT_TRUE(calls.freed.empty());
    EXPECT_EQ(znHashRemove(t, key(9)), 4);
}

TEST(ZnHash, ChainsKeepEveryKeyReachable) {
    HashTable *t = numbers(4);
    for (uintptr_t k = 1; k <= 40; k++) znHashInsert(t, key(k), static_cast<int32_t>(k * 10));
    for (int k = 40; k >= 1; k -= 3) EXPECT_EQ(znHashRemove(t, key(static_cast<uintptr_t>(k))), k * 10);
    EXPECT_EQ(t->entryCount, 26u);
    for (uintptr_t k = 1; k <= 40; k++)
        EXPECT_EQ(znHashInsert(t, key(k), 0), (40 - k) % 3 == 0 ? 0 : static_cast<int32_t>(k * 10)) << k;
}

TEST(ZnHash, GrowsPast802EntriesOf401SlotsTo1607) {
    HashTable *t = numbers(401);
    znHashSetGrowth(t, 2.0, 2.0);
    for (uintptr_t k = 1; k <= 802; k++) znHashInsert(t, key(k), 1);
    EXPECT_EQ(t->slotCount, 401u);
    znHashInsert(t, key(5), 2);  // a replaced key adds nothing
    EXPECT_EQ(t->slotCount, 401u);
    znHashInsert(t, key(803), 1);
    EXPECT_EQ(t->slotCount, 1607u);
    for (uintptr_t k = 1; k <= 803; k++) ASSERT_EQ(znHashRemove(t, key(k)), k == 5 ? 2 : 1) << k;
}

TEST(ZnHash, SetGrowthOnAnOverloadedTableGrowsAtOnce) {
    struct Case {
        uint32_t slots, entries;  // table before the call
        double load, factor;      // growth settings
        uint32_t expected;        // slot count after the call
    } cases[] = {
        {1, 3, 2.0, 2.0, 7},       // 6 -> 7
        {1, 2, 2.0, 2.0, 1},       // not over the load
        {2, 10, 1.0, 1.0, 11},     // 10 -> 11
        {3, 12, 1.0, 2.0, 29},     // 24 -> 25 fails (5), 27 fails (3), 29
        {1, 1, 0.5, 0.1, 1},       // request 0 -> 1
        {1, 600, 1.0, 2.0, 1201},  // 1200 -> 1201
        {1, 684, 1.0, 2.0, 1369},  // 1368 -> 1369 = 37 x 37 passes the rule
    };
    for (const Case &c : cases) {
        HashTable *t = numbers(c.slots);
        for (uintptr_t k = 0; k < c.entries; k++) znHashInsert(t, key(k), 1);
        znHashSetGrowth(t, c.load, c.factor);
        EXPECT_EQ(t->slotCount, c.expected) << c.entries << " entries";
        for (uintptr_t k = 0; k < c.entries; k++) EXPECT_EQ(znHashRemove(t, key(k)), 1);
    }
}

TEST(ZnHash, ResizeRehashesEveryEntry) {
    for (uint32_t slots : {0u, 1u, 13u, 1000u}) {
        HashTable *t = numbers(5);
        for (uintptr_t k = 0; k < 50; k++) znHashInsert(t, key(k * 7), static_cast<int32_t>(k));
        calls = Calls();
        znHashResize(t, slots);
        EXPECT_EQ(t->slotCount, slots == 0 ? 5u : slots);
        EXPECT_TRUE(calls.copied.empty() && calls.freed.empty());  // keys are moved, not copied
        for (uintptr_t k = 0; k < 50; k++) EXPECT_EQ(znHashRemove(t, key(k * 7)), static_cast<int32_t>(k)) << k;
        EXPECT_EQ(t->entryCount, 0u);
    }
}

TEST(ZnHash, TextHash) {
    struct Case {
        const char *text;
        uint32_t hash;
    } cases[] = {
        {nullptr, 0},
        {"", 0},
        {"a", 97},
        {"abc", 1634657},
        {"\xff", 255},
        // Positions 0..16 shift by 0 7 14 5 12 3 10 1 8 15 6 13 4 11 2 9 0.
        {"aaaaaaaaaaaaaaaaa",
         97u * (1 + 128 + 16384 + 32 + 4096 + 8 + 1024 + 2 + 256 + 32768 + 64 + 8192 + 16 + 2048 + 4 + 512 + 1)},
    };
    for (const Case &c : cases) EXPECT_EQ(znHashString(c.text), c.hash) << (c.text ? c.text : "(null)");
    int x = 0;
    EXPECT_EQ(znHashIdentity(&x), &x);
}

}  // namespace
