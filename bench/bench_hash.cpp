// Hash-table insert and remove against std::unordered_map, with the growth
// settings of the library's own tables.
#include "znlib/strings/znhash.h"

#include <benchmark/benchmark.h>

#include "bench/benchratio.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Keys are plain integers carried in pointers and never dereferenced. The largest keyAt can give
// is 0xFFFFFFF * 8 + 8 = 0x80000000, so the cast to 32 bits loses nothing.
uint32_t hashNum(const void *k) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(k)); }
int equalNum(const void *a, const void *b) { return a == b; }
// The key is its own stored copy, with no memory behind it, which is why dropKey has nothing to
// release.
void *adopt(const void *k) { return const_cast<void *>(k); }
void dropKey(void *) {}

// Keys spread like addresses: multiples of 8 from a scrambled start.
uintptr_t keyAt(int64_t i) { return static_cast<uintptr_t>((i * 2654435761u) & 0xFFFFFFF) * 8 + 8; }

void BM_UnorderedMapInsertErase(benchmark::State &state) {
    int64_t n = state.range(0);
    std::unordered_map<uintptr_t, int32_t> m;
    for (auto _ : state) {
        // The multiplier in keyAt is odd, so indexes below 2^28 give distinct keys: each pass
        // inserts n new entries and the second loop empties the map again.
        for (int64_t i = 0; i < n; i++) m[keyAt(i)] = static_cast<int32_t>(i);
        for (int64_t i = 0; i < n; i++) m.erase(keyAt(i));
    }
}
BENCHMARK(BM_UnorderedMapInsertErase)->Arg(100)->Arg(10000);

void BM_ZnHashInsertRemove(benchmark::State &state) {
    int64_t n = state.range(0);
    // Created outside the timed loop, like the map in the anchor, so setup is not measured and
    // later passes reuse the same table.
    HashTable *t = znHashCreate(401, hashNum, equalNum, adopt, dropKey);
    znHashSetGrowth(t, 2.0, 2.0);
    for (auto _ : state) {
        for (int64_t i = 0; i < n; i++)
            znHashInsert(t, reinterpret_cast<const void *>(keyAt(i)), static_cast<int32_t>(i));
        for (int64_t i = 0; i < n; i++) znHashRemove(t, reinterpret_cast<const void *>(keyAt(i)));
    }
}
BENCHMARK(BM_ZnHashInsertRemove)->Arg(100)->Arg(10000);

}  // namespace

int main(int argc, char **argv) {
    benchInitialize(argc, argv);
    RatioReporter reporter;
    benchRunAll(reporter);
    // The argument is part of each benchmark's name, so every size is compared with the anchor of
    // that same size.
    for (const char *n : {"100", "10000"})
        printRatio(reporter, std::string("BM_ZnHashInsertRemove/") + n, std::string("BM_UnorderedMapInsertErase/") + n,
                   "   (goal <= 1.0)");
    return 0;
}
