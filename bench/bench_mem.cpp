// Allocator speed against the C library: znMalloc/znFree in plain mode,
// the small-block free lists, and the cost of tracking with many live blocks.
// The tracking cases run in a child process of this program with ZN_MEMDBG
// set, since the mode is fixed at the first allocation.
#include "znlib/mem/znmem.h"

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

const uint32_t kSizes[] = {16, 40, 64, 200, 1000, 24, 96, 512};  // mixed request sizes
const int kBatch = 64;                                           // blocks live at once in the batch cases

void BM_MallocFree(benchmark::State &state) {
    void *p[kBatch];
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) p[i] = std::malloc(kSizes[i % 8]);
        benchmark::DoNotOptimize(p);
        for (int i = 0; i < kBatch; i++) std::free(p[i]);
    }
}
BENCHMARK(BM_MallocFree);

void BM_ZnMallocZnFree(benchmark::State &state) {
    void *p[kBatch];
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) p[i] = znMalloc(kSizes[i % 8], "bench");
        benchmark::DoNotOptimize(p);
        for (int i = 0; i < kBatch; i++) znFree(p[i]);
    }
}
BENCHMARK(BM_ZnMallocZnFree);

// Times anchor() and ours() in turns inside one run, so that the drift of a
// shared machine touches both alike; the "ratio" counter is ours / anchor.
template <class Anchor, class Ours>
void inTurns(benchmark::State &state, Anchor anchor, Ours ours) {
    using Clock = std::chrono::steady_clock;
    Clock::duration anchorTime{}, oursTime{};
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        for (int r = 0; r < 8; r++) anchor();
        Clock::time_point t1 = Clock::now();
        for (int r = 0; r < 8; r++) ours();
        Clock::time_point t2 = Clock::now();
        anchorTime += t1 - t0;
        oursTime += t2 - t1;
    }
    state.counters["ratio"] =
        anchorTime.count() > 0 ? static_cast<double>(oursTime.count()) / static_cast<double>(anchorTime.count()) : 0;
}

void BM_PlainAgainstMallocInTurns(benchmark::State &state) {
    void *p[kBatch];
    inTurns(
        state,
        [&] {
            for (int i = 0; i < kBatch; i++) p[i] = std::malloc(kSizes[i % 8]);
            benchmark::DoNotOptimize(p);
            for (int i = 0; i < kBatch; i++) std::free(p[i]);
        },
        [&] {
            for (int i = 0; i < kBatch; i++) p[i] = znMalloc(kSizes[i % 8], "bench");
            benchmark::DoNotOptimize(p);
            for (int i = 0; i < kBatch; i++) znFree(p[i]);
        });
}
BENCHMARK(BM_PlainAgainstMallocInTurns);

const uint32_t kSmall[] = {8, 12, 24, 32, 48, 16, 40, 20};  // small record sizes

void BM_MallocFreeSmall(benchmark::State &state) {
    void *p[kBatch];
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) p[i] = std::malloc(kSmall[i % 8]);
        benchmark::DoNotOptimize(p);
        for (int i = 0; i < kBatch; i++) std::free(p[i]);
    }
}
BENCHMARK(BM_MallocFreeSmall);

void BM_ZnMemFlSmall(benchmark::State &state) {
    void *p[kBatch];
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) p[i] = znMemFlAlloc(kSmall[i % 8], "bench");
        benchmark::DoNotOptimize(p);
        for (int i = 0; i < kBatch; i++) znMemFlFree(p[i], kSmall[i % 8]);
    }
}
BENCHMARK(BM_ZnMemFlSmall);

void BM_FreeListsAgainstMallocInTurns(benchmark::State &state) {
    void *p[kBatch];
    inTurns(
        state,
        [&] {
            for (int i = 0; i < kBatch; i++) p[i] = std::malloc(kSmall[i % 8]);
            benchmark::DoNotOptimize(p);
            for (int i = 0; i < kBatch; i++) std::free(p[i]);
        },
        [&] {
            for (int i = 0; i < kBatch; i++) p[i] = znMemFlAlloc(kSmall[i % 8], "bench");
            benchmark::DoNotOptimize(p);
            for (int i = 0; i < kBatch; i++) znMemFlFree(p[i], kSmall[i % 8]);
        });
}
BENCHMARK(BM_FreeListsAgainstMallocInTurns);

// znMalloc/znFree of 32 bytes with n other blocks live; in the child this is
// the tracking mode, in the parent the plain mode with the same live blocks.
void BM_WithLive(benchmark::State &state) {
    std::vector<void *> live;
    for (int64_t i = 0; i < state.range(0); i++) live.push_back(znMalloc(32, "live"));
    void *p[kBatch];
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) p[i] = znMalloc(32, "bench");
        benchmark::DoNotOptimize(p);
        for (int i = 0; i < kBatch; i++) znFree(p[i]);
    }
    for (void *q : live) znFree(q);
}
BENCHMARK(BM_WithLive)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000);

// The oldest of n live blocks freed and replaced, over and over: its record
// lies at the far end of its chain (new records go to the head), so each free
// walks a whole chain, about n / 10001 records.
void BM_WithLiveOldestFirst(benchmark::State &state) {
    std::vector<void *> ring;
    for (int64_t i = 0; i < state.range(0); i++) ring.push_back(znMalloc(32, "live"));
    size_t at = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) {
            znFree(ring[at]);
            ring[at] = znMalloc(32, "live");
            at = at + 1 == ring.size() ? 0 : at + 1;
        }
    }
    for (void *q : ring) znFree(q);
}
BENCHMARK(BM_WithLiveOldestFirst)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000);

}  // namespace

int main(int argc, char **argv) {
    // The child: only the tracking cases, times written to the named file.
    const char *childOut = std::getenv("BENCH_MEM_CHILD_OUT");
    bool child = childOut != nullptr && std::getenv("ZN_MEMDBG") != nullptr;
    benchInitialize(argc, argv,
                    child ? std::vector<std::string>{"--benchmark_filter=BM_WithLive"} : std::vector<std::string>{});
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (child) {
        FILE *f = std::fopen(childOut, "w");
        if (f == nullptr) return 1;
        for (const auto &t : reporter.times) std::fprintf(f, "%s %.6f\n", t.first.c_str(), t.second);
        std::fclose(f);
        return 0;
    }
    std::printf("\n");
    printRatio(reporter, "BM_ZnMallocZnFree", "BM_MallocFree", "   (goal <= 1.05)");
    struct Turn {
        const char *run, *what, *goal;
    } turns[] = {{"BM_PlainAgainstMallocInTurns", "znMalloc/znFree", "1.05"},
                 {"BM_FreeListsAgainstMallocInTurns", "znMemFlAlloc/znMemFlFree", "0.5"}};
    for (const Turn &t : turns) {
        auto r = reporter.turns.find(t.run);
        if (r != reporter.turns.end())
            std::printf("ratio %-28s / malloc, timed in turns    = %.3f   (goal <= %s)\n", t.what, r->second, t.goal);
    }
    printRatio(reporter, "BM_ZnMemFlSmall", "BM_MallocFreeSmall", "   (goal <= 0.5)");

    // Tracking mode: the same cases in a child with ZN_MEMDBG set.
    std::string out = std::string(argv[0]) + ".tracked.txt";
    std::string cmd =
        "ZN_MEMDBG=1 BENCH_MEM_CHILD_OUT='" + out + "' '" + argv[0] + "' --benchmark_min_time=0.2 >/dev/null";
    if (std::system(cmd.c_str()) != 0) {
        std::printf("tracking run failed\n");
        return 1;
    }
    std::map<std::string, double> tracked;
    FILE *f = std::fopen(out.c_str(), "r");
    char name[256];
    double t;
    while (f != nullptr && std::fscanf(f, "%255s %lf", name, &t) == 2) tracked[name] = t;
    if (f != nullptr) std::fclose(f);
    std::remove(out.c_str());
    for (const char *run : {"BM_WithLive/1000", "BM_WithLive/10000", "BM_WithLive/100000", "BM_WithLive/1000000",
                            "BM_WithLiveOldestFirst/1000", "BM_WithLiveOldestFirst/10000",
                            "BM_WithLiveOldestFirst/100000", "BM_WithLiveOldestFirst/1000000"}) {
        auto x = tracked.find(run);
        auto y = reporter.times.find(run);
        if (x != tracked.end() && y != reporter.times.end())
            std::printf("ratio %-31s tracked / plain = %.3f   (%.1f ns per pair of calls tracked)\n", run,
                        x->second / y->second, x->second / kBatch);
    }
    return 0;
}
