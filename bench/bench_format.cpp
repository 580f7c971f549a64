// The formatting engine against the C library's snprintf on a corpus of
// formats like the library's own messages (a few directives, numbered and
// sequential), and the static formatter in its steady state. Prints the ratio
// of each case to its anchor.
#include <benchmark/benchmark.h>

#include "bench/benchratio.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "znlib/format/znformat.h"

namespace {

// Formats the whole corpus once with format (either engine); returns a byte
// of the output so that nothing is optimised away.
template <class Format>
int corpus(Format format) {
    char buffer[256];
    int sum = 0;
    format(buffer, sizeof buffer, "in call to routine %s()", "znMsgFileOpen");
    sum += buffer[3];
    format(buffer, sizeof buffer, "%s-%c-%d: ", "znlib", 'E', 1003);
    sum += buffer[3];
    format(buffer, sizeof buffer, "%s: %s %d: ", "zipc", "Warning", 1021);
    sum += buffer[3];
    format(buffer, sizeof buffer, "Can't open message file %s!", "znlib.zmb");
    sum += buffer[3];
    format(buffer, sizeof buffer, "Message %d not found in %s", 1021, "/usr/share/rtz/catalogs/znlib.zmb");
    sum += buffer[3];
    format(buffer, sizeof buffer, "RTZ:  %s   %s   %u at time %u", "HandleSend", "Leaving HandleSend()", 12u,
           123456789u);
    sum += buffer[3];
    format(buffer, sizeof buffer, "%2$s: message %1$d of catalog %3$s", 1600, "Error", "znlib");
    sum += buffer[3];
    format(buffer, sizeof buffer, "%-16s %8ld bytes in %d blocks (%5.1f%%)", "Hash Entry", 123456L, 77, 12.5);
    sum += buffer[3];
    format(buffer, sizeof buffer, "%d", 42);
    sum += buffer[0];
    format(buffer, sizeof buffer, "Attempt to free unallocated space - %08X", 0xBEEF);
    sum += buffer[3];
    return sum;
}

void BM_snprintf(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(corpus(
            [](char *b, int n, const char *f, auto... a) { return snprintf(b, static_cast<size_t>(n), f, a...); }));
}
BENCHMARK(BM_snprintf);

void BM_znSnprintf(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(
            corpus([](char *b, int n, const char *f, auto... a) { return znSnprintf(b, n, f, a...); }));
}
BENCHMARK(BM_znSnprintf);

// Formats met for the first time: two texts alternate in one buffer, so the
// scanner never finds the pieces it remembers and matches every directive.
template <typename Format>
void freshFormats(benchmark::State &state, Format format) {
    char text[64], buffer[256];
    int i = 0;
    for (auto _ : state) {
        strcpy(text, (i++ & 1) ? "%s-%c-%d: %s" : "%-16s %c %8d (%s)");
        format(buffer, static_cast<int>(sizeof buffer), text, "znlib", 'E', 1003, "in call to routine znMsgFileOpen()");
        benchmark::DoNotOptimize(buffer[5]);
    }
}

void BM_snprintfFresh(benchmark::State &state) {
    freshFormats(state,
                 [](char *b, int n, const char *f, auto... a) { return snprintf(b, static_cast<size_t>(n), f, a...); });
}
BENCHMARK(BM_snprintfFresh);

void BM_znSnprintfFresh(benchmark::State &state) {
    freshFormats(state, [](char *b, int n, const char *f, auto... a) { return znSnprintf(b, n, f, a...); });
}
BENCHMARK(BM_znSnprintfFresh);

// The static formatter against the C library formatting into a buffer of its own.
void BM_snprintfStatic(benchmark::State &state) {
    static char buffer[512];
    for (auto _ : state) {
        snprintf(buffer, sizeof buffer, "%s-%c-%d: %s", "znlib", 'E', 1003, "in call to routine znMsgFileOpen()");
        benchmark::DoNotOptimize(buffer[5]);
    }
}
BENCHMARK(BM_snprintfStatic);

void BM_znStaticSprintf(benchmark::State &state) {
    for (auto _ : state) {
        char *r = znStaticSprintf("%s-%c-%d: %s", "znlib", 'E', 1003, "in call to routine znMsgFileOpen()");
        benchmark::DoNotOptimize(r[5]);
    }
}
BENCHMARK(BM_znStaticSprintf);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchRunAll(reporter);
    printRatio(reporter, "BM_znSnprintf", "BM_snprintf", "   (goal <= 2.0)");
    printRatio(reporter, "BM_znStaticSprintf", "BM_snprintfStatic", "");
    printRatio(reporter, "BM_znSnprintfFresh", "BM_snprintfFresh", "   (formats never seen before)");
    return 0;
}
