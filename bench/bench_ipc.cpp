// Encode + decode of typical IPC messages against a memcpy of the same bytes
// (the anchor), with messages per second. After the run, prints each case's
// time as a ratio of its anchor's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ipc/ipcwire.h"
#include "tests/ipc/ipctest.h"
#include "znlib/mem/znmem.h"

namespace {

// A REGISTER request: a dispatch id with a context and a sender pattern.
IpcMessage *registerMessage() {
    IpcMessage *m = IpcMessageNew();
    m->kind = 1825;
    m->source = IpcContextIdNew(1, 2, 3, 4, "toolhost", 5, 6);
    m->type = IpcTypeDispatchId;
    m->payload.dispatchId = IpcDispatchIdNew(42, IpcContextIdNew(1, 2, 3, 4, "toolhost", 5, 6),
                                             IpcContextIdNew(0, 0, 0, 0, "", 9, 0), nullptr);
    return m;
}

// A MULTICAST SEND: an outer message carrying an inner one with a text.
IpcMessage *multicastMessage() {
    IpcMessage *inner = IpcMessageNew();
    inner->kind = 42;
    inner->source = IpcContextIdNew(1, 2, 3, 4, "toolhost", 5, 6);
    inner->destination = IpcContextIdNew(0, 0, 0, 0, "", 9, 0);
    inner->type = IpcTypeString;
    inner->payload.text = dupText("selection changed: part 17, view 3");
    IpcMessage *outer = IpcMessageNew();
    outer->kind = 1827;
    outer->type = IpcTypeMessage;
    outer->payload.message = inner;
    return outer;
}

// A message with 256 bytes of raw data.
IpcMessage *rawMessage() {
    IpcMessage *m = IpcMessageNew();
    m->kind = 7;
    m->type = IpcTypeRaw;
    m->size = 256;
    m->payload.raw = znCalloc(1, 256, "bench raw");
    return m;
}

typedef IpcMessage *(*MessageMaker)();

// A message and the request buffer it is encoded into.
struct EncodeCase {
    IpcMessage *m;
    uint8_t bytes[2048] = {};
    IpcWireBuffer buf;
    explicit EncodeCase(MessageMaker make) : m(make()) { IpcWireBufferInit(&buf, bytes, sizeof bytes); }
    ~EncodeCase() { IpcMessageFree(m); }
};

void encodeDecode(benchmark::State &state, MessageMaker make) {
    EncodeCase c(make);
    for (auto _ : state) {
        uint32_t cursor = 0;
        IpcEncodeMessage(c.m, &c.buf, &cursor);
        IpcMessage *back = IpcDecodeMessage(c.bytes, cursor, nullptr);
        benchmark::DoNotOptimize(back);
        IpcMessageFree(back);
    }
    uint32_t size = 0;
    IpcMessageWireSize(c.m, &size);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

// The anchor: one memcpy of the encoded bytes.
void copyBytes(benchmark::State &state, MessageMaker make) {
    IpcMessage *m = make();
    uint32_t size = 0;
    IpcMessageWireSize(m, &size);
    std::vector<uint8_t> from(size, 0x5A), to(size);
    for (auto _ : state) {
        benchmark::DoNotOptimize(from.data());
        memcpy(to.data(), from.data(), size);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
    IpcMessageFree(m);
}

void encodeOnly(benchmark::State &state, MessageMaker make) {
    EncodeCase c(make);
    for (auto _ : state) {
        uint32_t cursor = 0;
        benchmark::DoNotOptimize(IpcEncodeMessage(c.m, &c.buf, &cursor));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(copyBytes, example_memcpy, exampleMessage);
BENCHMARK_CAPTURE(encodeDecode, example_ipc, exampleMessage);
BENCHMARK_CAPTURE(copyBytes, register_memcpy, registerMessage);
BENCHMARK_CAPTURE(encodeDecode, register_ipc, registerMessage);
BENCHMARK_CAPTURE(copyBytes, multicast_memcpy, multicastMessage);
BENCHMARK_CAPTURE(encodeDecode, multicast_ipc, multicastMessage);
BENCHMARK_CAPTURE(copyBytes, raw256_memcpy, rawMessage);
BENCHMARK_CAPTURE(encodeDecode, raw256_ipc, rawMessage);
BENCHMARK_CAPTURE(encodeOnly, multicast_encode_ipc, multicastMessage);

// Keeps each run's time per iteration and prints the ratio of every "_ipc"
// case to its "_memcpy" anchor.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        for (const auto &entry : times_) {
            const std::string &name = entry.first;
            size_t at = name.rfind("_ipc");
            if (at == std::string::npos || name.find("encodeDecode/") != 0) continue;
            std::string anchor = "copyBytes/" + name.substr(13, at - 13) + "_memcpy";
            auto found = times_.find(anchor);
            if (found == times_.end() || found->second <= 0) continue;
            printf("ratio %-28s %6.1f x %s (goal <= 10)\n", name.c_str(), entry.second / found->second, anchor.c_str());
        }
    }

  private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
