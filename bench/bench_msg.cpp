// Catalog lookups: a cached znMsgText against a memcpy of the same text, and
// uncached lookups over a catalog of 10,000 messages.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

// The catalog compiler is no library: its code is compiled in to write the catalogs.
#include "tools/zmbc/zmbc_core.cpp"
#include "znlib/msg/znmsg.h"

namespace {

std::string dir;

std::string writeCatalog(const char *name, int count) {
    std::string src;
    for (int i = 1; i <= count; ++i) {
        src += "#define M" + std::to_string(i) + " " + std::to_string(i) +
               " /* \"[E]Message catalog `%s' has a damaged header, number " + std::to_string(i) + ".\" */\n";
    }
    ZmbcCatalog cat;
    std::string error, bytes;
    ZmbcParse(name, src, &cat, &error);
    ZmbcWrite(cat, ZmbcLayout(), &bytes, &error);
    std::string path = dir + "/" + name + ".zmb";
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
}

MessageCatalog *open(const char *name) {
    static bool ready = false;
    if (!ready) {
        char d[] = "/tmp/bench_msg_XXXXXX";
        dir = mkdtemp(d);
        setenv("QDIR", dir.c_str(), 1);
        writeCatalog("small", 10);
        writeCatalog("big", 10000);
        ready = true;
    }
    return znMsgFileOpen(name, nullptr, nullptr, nullptr, nullptr);
}

struct Sink {
    char buf[256];
};
int32_t copyOut(void *context, const char *text) {
    Sink *s = static_cast<Sink *>(context);
    size_t n = strlen(text) + 1;
    memcpy(s->buf, text, n);
    return static_cast<int32_t>(n);
}

void BM_CachedMsgText(benchmark::State &state) {
    MessageCatalog *cat = open("small");
    Sink sink;
    znMsgText(cat, 5, copyOut, &sink);
    for (auto _ : state) {
        benchmark::DoNotOptimize(znMsgText(cat, 5, copyOut, &sink));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CachedMsgText);

int32_t keepPointer(void *context, const char *text) {
    *static_cast<const char **>(context) = text;
    return 0;
}
// The lookup alone: the deliver routine only keeps the pointer.
void BM_CachedLookupOnly(benchmark::State &state) {
    MessageCatalog *cat = open("small");
    const char *text = nullptr;
    for (auto _ : state) {
        benchmark::DoNotOptimize(znMsgText(cat, 5, keepPointer, &text));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CachedLookupOnly);

// The anchor: a memcpy of the same text, its length known.
void BM_MemcpyOfTheText(benchmark::State &state) {
    MessageCatalog *cat = open("small");
    Sink sink, from;
    size_t n = static_cast<size_t>(znMsgText(cat, 5, copyOut, &from));
    for (auto _ : state) {
        memcpy(sink.buf, from.buf, n);
        benchmark::DoNotOptimize(sink.buf);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyOfTheText);

void BM_UncachedLookupOf10000(benchmark::State &state) {
    MessageCatalog *cat = open("big");
    Sink sink;
    int32_t n = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(znMsgText(cat, n, copyOut, &sink));
        n = (n + 96) % 10000 + 1;  // strides through the catalog; never a cache hit
    }
}
BENCHMARK(BM_UncachedLookupOf10000);

}  // namespace

// Prints each case as usual and then the ratio of the cached lookup to its
// anchor (goal: 3.0 or less).
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.benchmark_name() == "BM_CachedMsgText") cached = r.GetAdjustedRealTime();
            if (r.benchmark_name() == "BM_MemcpyOfTheText") anchor = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double cached = 0, anchor = 0;
};

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.anchor > 0)
        printf("cached znMsgText / memcpy: %.2f (goal <= 3.0)\n", reporter.cached / reporter.anchor);
    return 0;
}
