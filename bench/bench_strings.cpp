// Pooled string storage against the C library on small sizes, and string
// buffer appends against std::string.
#include "znlib/strings/znstr.h"

#include <benchmark/benchmark.h>

#include "bench/benchratio.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// The loops index this with i % 8, so the count of entries and that 8 must change together. A
// batch of 64 goes through the list eight times and asks for 8 x 206 = 1648 bytes.
const int32_t kSizes[] = {6, 12, 20, 33, 9, 48, 16, 62};  // small texts, terminator included
const int kBatch = 64;                                    // strings live at once

void BM_MallocFreeSmall(benchmark::State &state) {
    char *p[kBatch];
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) p[i] = static_cast<char *>(std::malloc(static_cast<size_t>(kSizes[i % 8])));
        // Makes the pointers count as used, so the compiler can't drop the malloc and free pairs
        // as having no effect. The whole batch is live here, and it is then freed in the order it
        // was allocated, not in reverse.
        benchmark::DoNotOptimize(p);
        for (int i = 0; i < kBatch; i++) std::free(p[i]);
    }
}
BENCHMARK(BM_MallocFreeSmall);

// Sizes, batch and order of freeing match the malloc loop exactly; the ratio printed in main means
// something only while the two stay the same.
void BM_ZnStrAllocFree(benchmark::State &state) {
    char *p[kBatch];
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) p[i] = znStrAlloc(kSizes[i % 8]);
        benchmark::DoNotOptimize(p);
        for (int i = 0; i < kBatch; i++) znStrFree(p[i]);
    }
}
BENCHMARK(BM_ZnStrAllocFree);

// The two loops above timed in turns inside one run, so that the drift of a
// shared machine touches both alike; the "ratio" counter is ours / malloc.
void BM_PoolAgainstMallocInTurns(benchmark::State &state) {
    using Clock = std::chrono::steady_clock;
    // The braces matter: a duration declared without them starts with an indeterminate value, and
    // both are summed over all iterations.
    Clock::duration anchor{}, ours{};
    char *p[kBatch];
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        // Eight rounds put 512 allocations and frees between two clock readings, which keeps the
        // cost of reading the clock small beside the work.
        for (int r = 0; r < 8; r++) {
            for (int i = 0; i < kBatch; i++)
                p[i] = static_cast<char *>(std::malloc(static_cast<size_t>(kSizes[i % 8])));
            benchmark::DoNotOptimize(p);
            for (int i = 0; i < kBatch; i++) std::free(p[i]);
        }
        Clock::time_point t1 = Clock::now();
        for (int r = 0; r < 8; r++) {
            for (int i = 0; i < kBatch; i++) p[i] = znStrAlloc(kSizes[i % 8]);
            benchmark::DoNotOptimize(p);
            for (int i = 0; i < kBatch; i++) znStrFree(p[i]);
        }
        Clock::time_point t2 = Clock::now();
        anchor += t1 - t0;
        ours += t2 - t1;
    }
    // RatioReporter looks for a counter by the name "ratio" and files it in turns, where main
    // finds it. Total times are divided, not averaged per-iteration ratios: 30 ms of ours over 60
    // ms of malloc gives 0.5. An anchor of zero gives 0 instead of a division by zero.
    state.counters["ratio"] =
        anchor.count() > 0 ? static_cast<double>(ours.count()) / static_cast<double>(anchor.count()) : 0;
}
BENCHMARK(BM_PoolAgainstMallocInTurns);

// The five pieces hold 33 characters, so 200 appends build a text of 40 x 33 = 1320. The % 5 in
// both append loops has to follow the count here.
const char *kPieces[] = {"alpha", "be", "gamma delta", "e", "zeta eta theta"};  // appended in turn

void BM_StdStringAppend(benchmark::State &state) {
    for (auto _ : state) {
        // Built anew in each iteration, so growing from empty and the final destruction are part
        // of the time.
        std::string s;
        for (int i = 0; i < 200; i++) s += kPieces[i % 5];
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(BM_StdStringAppend);

void BM_ZnStrBufAppend(benchmark::State &state) {
    for (auto _ : state) {
        znStrBuf *b = znStrBufNew(16);
        for (int i = 0; i < 200; i++) znStrBufAppend(b, kPieces[i % 5]);
        benchmark::DoNotOptimize(znStrBufText(b));
        // Freed inside the loop to match the destructor that the std::string case pays for, and
        // only after the text has been used.
        znStrBufFree(b);
    }
}
BENCHMARK(BM_ZnStrBufAppend);

}  // namespace

int main(int argc, char **argv) {
    // This sets five repetitions by default, so the times and the ratio counter that reporter ends
    // up with are medians.
    benchInitialize(argc, argv);
    RatioReporter reporter;
    benchRunAll(reporter);
    printRatio(reporter, "BM_ZnStrAllocFree", "BM_MallocFreeSmall", "   (goal <= 0.5)");
    // Absent when the command line filters that benchmark out; printRatio likewise prints nothing
    // when one of its two times is missing.
    auto t = reporter.turns.find("BM_PoolAgainstMallocInTurns");
    if (t != reporter.turns.end())
        std::printf("ratio %-20s / malloc, timed in turns = %.3f   (goal <= 0.5)\n", "znStrAlloc/znStrFree", t->second);
    printRatio(reporter, "BM_ZnStrBufAppend", "BM_StdStringAppend", "");
    return 0;
}
