// rtzbridge across loopback: messages per second and the p50/p99 latency from
// a send on host A to the delivery on host B (A's daemon, A's bridge, a
// Mosquitto broker, B's bridge, B's daemon), beside the same send delivered
// locally on B in the same run, with the ratio. The sender is this program
// run again as a child ("--send"); each message carries its send time
// (CLOCK_MONOTONIC), so that the receiver, this process on B, measures the
// latency of every message.
#include "bench/benchratio.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef RTZ_BENCH_BRIDGE_OFF
#include "rtz/client/rtzsession.h"
#include "tests/support/bridge.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kKindCross = 5;  // the kind the bridges carry
constexpr int kKindLocal = 6;  // a kind they leave alone

uint64_t nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// --- the sender child: --send KIND COUNT GAP_US ---

int sendMain(int kind, int count, int gapUs) {
    RtzSession s = {};
    if (RtzSessionOpen(&s, nullptr) != RTZ_OK) return 1;
    for (int i = 0; i < count; i++) {
        unsigned char bytes[16];
        uint64_t t = nowNs();
        memcpy(bytes, &t, 8);
        uint64_t n = static_cast<uint64_t>(i);
        memcpy(bytes + 8, &n, 8);
        if (RtzSessionSendBytes(&s, kind, nullptr, bytes, sizeof bytes) != RTZ_OK) return 1;
        if (gapUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(gapUs));
    }
    RtzSessionClose(&s);
    return 0;
}

// --- the receiver, on B ---

struct Receiver {
    RtzSession session;
    int got;                        // deliveries so far
    uint64_t firstSent, lastRecv;   // the burst's ends
    std::vector<double> latencies;  // microseconds
};
Receiver receiver;

void onDelivery(const IpcMessage *m, void *) {
    if (m->type != IpcTypeRaw || m->size != 16) return;
    uint64_t now = nowNs(), sent = 0;
    memcpy(&sent, m->payload.raw, 8);
    if (receiver.got == 0 || sent < receiver.firstSent) receiver.firstSent = sent;
    receiver.lastRecv = now;
    receiver.latencies.push_back(static_cast<double>(now - sent) / 1000.0);
    receiver.got++;
}

std::string self;  // this program
Broker broker;
Host hostA, hostB;
std::string root;
bool ready;

bool setUp() {
    root = makeTempDir("rtzbridge-bench");
    hostA = Host{};
    hostA.name = "hosta";
    hostA.bin = RTZ_BIN_DIR;
    hostA.dir = root + "/a";
    hostB.name = "hostb";
    hostB.bin = RTZ_BIN_DIR;
    hostB.dir = root + "/b";
    for (const std::string &d : {hostA.dir, hostB.dir, root + "/broker"}) mkdir(d.c_str(), 0700);
    if (!brokerStart(&broker, root + "/broker") || !hostStartDaemon(&hostA) || !hostStartDaemon(&hostB)) return false;
    if (!hostStartBridge(&hostA, broker, {"--kinds", std::to_string(kKindCross)}) ||
        !hostStartBridge(&hostB, broker, {"--kinds", std::to_string(kKindCross)}))
        return false;
    // This process receives on B.
    setenv("RTZ_RUNTIME_DIR", (hostB.dir + "/run").c_str(), 1);
    receiver.session.onDelivery = onDelivery;
    if (RtzSessionOpen(&receiver.session, nullptr) != RTZ_OK || RtzSessionAnnounce(&receiver.session) != RTZ_OK)
        return false;
    return RtzSessionRegister(&receiver.session, kKindCross, nullptr) == RTZ_OK &&
           RtzSessionRegister(&receiver.session, kKindLocal, nullptr) == RTZ_OK;
}

void tearDown() {
    RtzSessionShutdown(&receiver.session);
    RtzSessionClose(&receiver.session);
    for (Host *h : {&hostA, &hostB}) {
        childStop(&h->bridge);
        hostRtzc(*h, {"close"});
        if (!childWait(&h->daemon, 10000)) childStop(&h->daemon);
    }
    brokerStop(&broker);
    if (getenv("BENCH_BRIDGE_KEEP") == nullptr) removeTree(root);
}

// One round: a sender on host from sends count messages of kind, gapUs
// apart; false when they did not all arrive within 60 s.
bool round(const Host &from, int kind, int count, int gapUs) {
    receiver.got = 0;
    Child sender;
    std::vector<std::string> env = hostEnv(from);
    if (!childStart(&sender, self, {"--send", std::to_string(kind), std::to_string(count), std::to_string(gapUs)}, env,
                    root + "/sender.log"))
        return false;
    // Serve until every message came, or 60 s (a timer wakes the loop to
    // look at the clock).
    platSetTimer(receiver.session.window, 1, 100);
    uint64_t deadline = nowNs() + 60ull * 1000000000ull;
    PlatMsg msg;
    while (receiver.got < count && nowNs() < deadline && platGetMessage(&msg) > 0) {
        platTranslateMessage(&msg);
        platDispatchMessage(&msg);
    }
    platKillTimer(receiver.session.window, 1);
    childWait(&sender, 30000);
    return receiver.got == count;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// Throughput: bursts of count messages; the time from the first send to the
// last delivery.
void burst(benchmark::State &state, const Host *from, int kind) {
    const int count = 1000;
    for (auto _ : state) {
        receiver.latencies.clear();
        if (!ready || !round(*from, kind, count, 0)) {
            state.SkipWithError("messages did not arrive");
            return;
        }
        state.SetIterationTime(static_cast<double>(receiver.lastRecv - receiver.firstSent) / 1e9);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// Latency: count messages 1 ms apart; p50 and p99 from send to delivery.
void paced(benchmark::State &state, const Host *from, int kind) {
    const int count = 300;
    std::vector<double> all;
    for (auto _ : state) {
        receiver.latencies.clear();
        if (!ready || !round(*from, kind, count, 1000)) {
            state.SkipWithError("messages did not arrive");
            return;
        }
        all.insert(all.end(), receiver.latencies.begin(), receiver.latencies.end());
        state.SetIterationTime(percentile(receiver.latencies, 0.5) / 1e6);
    }
    state.counters["p50_us"] = percentile(all, 0.5);
    state.counters["p99_us"] = percentile(all, 0.99);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 5 && strcmp(argv[1], "--send") == 0) return sendMain(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]));
    self = argv[0];
    if (self.find('/') == std::string::npos) self = "./" + self;
    signal(SIGPIPE, SIG_IGN);
    benchInitialize(argc, argv, {"--benchmark_repetitions=1"});
    ready = setUp();
    if (!ready) fprintf(stderr, "bench_bridge: the hosts, bridges or broker did not come up (%s)\n", root.c_str());
    benchmark::RegisterBenchmark("bridge_burst", burst, &hostA, kKindCross)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("local_burst", burst, &hostB, kKindLocal)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("bridge_paced_p50", paced, &hostA, kKindCross)
        ->UseManualTime()
        ->Iterations(2)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("local_paced_p50", paced, &hostB, kKindLocal)
        ->UseManualTime()
        ->Iterations(2)
        ->Unit(benchmark::kMicrosecond);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatio(reporter, "bridge_burst/iterations:3/manual_time", "local_burst/iterations:3/manual_time",
               " (time per 1000 messages)");
    printRatio(reporter, "bridge_paced_p50/iterations:2/manual_time", "local_paced_p50/iterations:2/manual_time",
               " (p50 latency at 1000 msg/s)");
    tearDown();
    benchmark::Shutdown();
    return 0;
}

#else

int main() {
    std::puts("bench_bridge: skipped (needs rtzbridge and mosquitto)");
    return 0;
}

#endif
