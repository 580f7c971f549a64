// The benchmarks' shared reporter: besides the console table it keeps each
// run's time per iteration, so that a benchmark can print its ratio to its
// anchor measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#ifndef _WIN32
#include <unistd.h>
#endif
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> times;  // run name to time per iteration (ns)
    std::map<std::string, double> turns;  // "ratio" counters of runs timed in turns
    // Keeps the median of the repetitions when there are several, else the run.
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred || (r.run_type != Run::RT_Iteration && r.aggregate_name != "median")) continue;
            times[r.run_name.str()] = r.GetAdjustedRealTime() *
                                      benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                                      benchmark::GetTimeUnitMultiplier(r.time_unit);
            auto c = r.counters.find("ratio");
            if (c != r.counters.end()) turns[r.run_name.str()] = c->second;
        }
    }
    // The time of name over the time of anchor; negative when either is missing.
    double ratio(const std::string &name, const std::string &anchor) const {
        auto x = times.find(name), y = times.find(anchor);
        if (x == times.end() || y == times.end() || y->second <= 0) return -1;
        return x->second / y->second;
    }
};

// Prints "ratio NAME / ANCHOR = R GOAL" when both were measured.
inline void printRatio(const RatioReporter &reporter, const std::string &name, const std::string &anchor,
                       const char *goal = "") {
    double r = reporter.ratio(name, anchor);
    if (r >= 0) std::printf("ratio %-28s / %-30s = %.3f%s\n", name.c_str(), anchor.c_str(), r, goal);
}

#ifndef _WIN32
// The raw anchor of a round trip: each iteration writes 8 bytes to fd and reads
// the 8 bytes of the answer. The run ends with what when the peer is gone.
inline void benchRawRoundTrips(benchmark::State &state, int fd, const char *what) {
    char buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (auto _ : state) {
        if (write(fd, buf, sizeof buf) != static_cast<ssize_t>(sizeof buf) ||
            read(fd, buf, sizeof buf) != static_cast<ssize_t>(sizeof buf)) {
            state.SkipWithError(what);
            break;
        }
    }
}
#endif

// Runs the benchmarks the command line names through reporter, then leaves a
// blank line before the ratios the caller prints.
inline void benchRunAll(RatioReporter &reporter) {
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
}

// Initialises the library with repetitions repetitions (a
// --benchmark_repetitions on the command line, which comes later, overrides
// it), then the command line, then the extra arguments.
inline void benchInitialize(int argc, char **argv, const std::vector<std::string> &extra = {}, int repetitions = 5) {
    static std::vector<std::string> added;
    added.assign(1, "--benchmark_repetitions=" + std::to_string(repetitions));
    added.insert(added.end(), extra.begin(), extra.end());
    std::vector<char *> args(argv, argv + argc);
    args.insert(args.begin() + 1, &added[0][0]);
    for (size_t i = 1; i < added.size(); i++) args.push_back(&added[i][0]);
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
}
