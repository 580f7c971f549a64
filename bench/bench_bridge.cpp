// rtzbridge across loopback: messages per second and the p50/p99 latency from
// a send on host A to the delivery on host B (A's daemon, A's bridge, a
// Mosquitto broker, B's bridge, B's daemon), beside the floor of the same
// path measured in the same run: a local delivery on A, a raw MQTT QoS 1
// publisher and subscriber through the same broker (libmosquitto, the
// bridge's settings: persistent sessions, 100 in flight, TCP_NODELAY), and a
// local delivery on B. The floor's throughput is its slowest stage's, its
// latency the sum of the stages'; the bridge's own cost is what it takes
// beyond that. The senders (and A's receiver) are this program run again as
// children ("--send", "--receive"); each message carries its send time
// (CLOCK_MONOTONIC), so that the receiver measures the latency of every one.
#include "bench/benchratio.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef RTZ_BENCH_BRIDGE_OFF
#include "rtz/client/rtzsession.h"
#include "tests/support/bridge.h"
#include "znlib/znconfig.h"

#include <mosquitto.h>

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

// Serves the receiver's session until count messages came, or 60 s (a
// timer wakes the loop to look at the clock).
void serveUntil(int count) {
    platSetTimer(receiver.session.window, 1, 100);
    uint64_t deadline = nowNs() + 60ull * 1000000000ull;
    PlatMsg msg;
    while (receiver.got < count && nowNs() < deadline && platGetMessage(&msg) > 0) {
        platTranslateMessage(&msg);
        platDispatchMessage(&msg);
    }
    platKillTimer(receiver.session.window, 1);
}

// --- A's receiver child: --receive KIND COUNT READY RESULT ---

// Registers for kind on the host of its environment, creates the file ready,
// takes count deliveries (60 s at most), and writes to result the burst's
// first send and last delivery (ns) and every latency (us), one a line.
int receiveMain(int kind, int count, const char *readyPath, const char *resultPath) {
    receiver.session.onDelivery = onDelivery;
    if (RtzSessionOpen(&receiver.session, nullptr) != RTZ_OK || RtzSessionAnnounce(&receiver.session) != RTZ_OK ||
        RtzSessionRegister(&receiver.session, kind, nullptr) != RTZ_OK)
        return 1;
    if (!fileWrite(readyPath, "ready\n")) return 1;
    serveUntil(count);
    std::string text = std::to_string(receiver.firstSent) + " " + std::to_string(receiver.lastRecv) + "\n";
    for (double l : receiver.latencies) text += std::to_string(l) + "\n";
    RtzSessionShutdown(&receiver.session);
    RtzSessionClose(&receiver.session);
    return fileWrite(resultPath, text) && receiver.got == count ? 0 : 1;
}

// --- the raw MQTT floor: a QoS 1 publisher and a subscriber, in this process ---

constexpr int kFloorPayload = 120;  // about a carried message: the bridge's 40-byte header and the inner message

struct RawMqtt {
    struct mosquitto *pub = nullptr, *sub = nullptr;
    std::atomic<int> connected{0};  // CONNACKs of both (and the SUBACK)
    std::atomic<int> got{0};        // messages received this round
    uint64_t firstSent = 0, lastRecv = 0;
    std::vector<double> latencies;  // microseconds (written by the subscriber's thread while got < count)
};
RawMqtt raw;

void rawOnMessage(struct mosquitto *, void *, const struct mosquitto_message *m) {
    if (m->payloadlen != kFloorPayload) return;
    uint64_t now = nowNs(), sent = 0;
    memcpy(&sent, m->payload, 8);
    if (raw.got.load() == 0 || sent < raw.firstSent) raw.firstSent = sent;
    raw.lastRecv = now;
    raw.latencies.push_back(static_cast<double>(now - sent) / 1000.0);
    raw.got++;
}

struct mosquitto *rawClient(const char *id, bool subscriber, int port) {
    struct mosquitto *m = mosquitto_new(id, false, nullptr);
    if (m == nullptr) return nullptr;
    mosquitto_username_pw_set(m, "alice", "secret");
    mosquitto_max_inflight_messages_set(m, 100);
    mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
    if (subscriber) {
        mosquitto_message_callback_set(m, rawOnMessage);
        mosquitto_connect_callback_set(m, [](struct mosquitto *c, void *, int rc) {
            if (rc == 0) mosquitto_subscribe(c, nullptr, "floor/+", 1);
        });
        mosquitto_subscribe_callback_set(m, [](struct mosquitto *, void *, int, int, const int *) { raw.connected++; });
    } else {
        mosquitto_connect_callback_set(m, [](struct mosquitto *, void *, int rc) {
            if (rc == 0) raw.connected++;
        });
    }
    if (mosquitto_connect(m, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(m) != MOSQ_ERR_SUCCESS) {
        mosquitto_destroy(m);
        return nullptr;
    }
    return m;
}

bool rawSetUp(int port) {
    mosquitto_lib_init();
    raw.sub = rawClient("bench-floor-sub", true, port);
    raw.pub = rawClient("bench-floor-pub", false, port);
    return raw.sub != nullptr && raw.pub != nullptr && waitUntil([] { return raw.connected.load() == 2; }, 10000);
}

void rawTearDown() {
    for (struct mosquitto *m : {raw.pub, raw.sub}) {
        if (m == nullptr) continue;
        mosquitto_disconnect(m);
        mosquitto_loop_stop(m, false);
        mosquitto_destroy(m);
    }
    mosquitto_lib_cleanup();
}

// count publications gapUs apart; false when they did not all arrive within 60 s.
bool rawRound(int count, int gapUs) {
    raw.latencies.clear();
    raw.latencies.reserve(static_cast<size_t>(count));
    raw.got = 0;
    unsigned char payload[kFloorPayload] = {};
    for (int i = 0; i < count; i++) {
        uint64_t t = nowNs();
        memcpy(payload, &t, 8);
        if (mosquitto_publish(raw.pub, nullptr, "floor/5", kFloorPayload, payload, 1, false) != MOSQ_ERR_SUCCESS)
            return false;
        if (gapUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(gapUs));
    }
    return waitUntil([&] { return raw.got.load() == count; }, 60000);
}

std::string self;  // this program
Broker broker;
Host hostA, hostB;
std::string root;
bool ready;

bool setUp() {
    root = makeTempDir("rtzbridge-bench");
    hostA = Host{};
    hostPrepare(&hostA, "hosta", RTZ_BIN_DIR, root + "/a");
    hostPrepare(&hostB, "hostb", RTZ_BIN_DIR, root + "/b");
    mkdir((root + "/broker").c_str(), 0700);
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
    serveUntil(count);
    childWait(&sender, 30000);
    return receiver.got == count;
}

// A local round on A: the receiver is a child on A too. Leaves the result in
// receiver's fields as round does.
bool roundOnA(int kind, int count, int gapUs) {
    std::string ready = root + "/a-ready", result = root + "/a-result";
    unlink(ready.c_str());
    unlink(result.c_str());
    Child rec;
    if (!childStart(&rec, self, {"--receive", std::to_string(kind), std::to_string(count), ready, result},
                    hostEnv(hostA), root + "/a-receiver.log"))
        return false;
    if (!waitUntil([&] { return !fileText(ready).empty(); }, 10000)) {
        childStop(&rec);
        return false;
    }
    Child sender;
    if (!childStart(&sender, self, {"--send", std::to_string(kind), std::to_string(count), std::to_string(gapUs)},
                    hostEnv(hostA), root + "/sender.log"))
        return false;
    childWait(&sender, 60000);
    if (!childWait(&rec, 70000) || rec.status != 0) return false;
    std::string text = fileText(result);
    receiver.latencies.clear();
    unsigned long long first = 0, last = 0;
    int at = 0;
    if (sscanf(text.c_str(), "%llu %llu%n", &first, &last, &at) != 2) return false;
    receiver.firstSent = first;
    receiver.lastRecv = last;
    const char *p = text.c_str() + at;
    char *end = nullptr;
    for (double v = strtod(p, &end); end != p; v = strtod(p, &end)) {
        receiver.latencies.push_back(v);
        p = end;
    }
    receiver.got = static_cast<int>(receiver.latencies.size());
    return receiver.got == count;
}

// Where a benchmark's messages go.
enum class Path {
    Bridge,  // a sender on A, the bridges, this process on B
    LocalA,  // a sender and a receiver on A
    LocalB,  // a sender on B, this process on B
    Mqtt,    // the raw publisher and subscriber through the broker
};

// One round along path; the results in receiver (or raw).
bool roundOn(Path path, int count, int gapUs) {
    switch (path) {
    case Path::Bridge:
        return round(hostA, kKindCross, count, gapUs);
    case Path::LocalA:
        return roundOnA(kKindLocal, count, gapUs);
    case Path::LocalB:
        return round(hostB, kKindLocal, count, gapUs);
    case Path::Mqtt:
        return rawRound(count, gapUs);
    }
    return false;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

constexpr int kBurst = 2000;  // messages of a burst
constexpr int kPaced = 300;   // messages of a paced round, 1 ms apart

// Throughput: bursts of kBurst messages; the time from the first send to the
// last delivery.
void burst(benchmark::State &state, Path path) {
    for (auto _ : state) {
        receiver.latencies.clear();
        if (!ready || !roundOn(path, kBurst, 0)) {
            state.SkipWithError("messages did not arrive");
            return;
        }
        uint64_t first = path == Path::Mqtt ? raw.firstSent : receiver.firstSent;
        uint64_t last = path == Path::Mqtt ? raw.lastRecv : receiver.lastRecv;
        state.SetIterationTime(static_cast<double>(last - first) / 1e9);
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}

// Latency: kPaced messages 1 ms apart; p50 and p99 from send to delivery.
void paced(benchmark::State &state, Path path) {
    std::vector<double> all;
    for (auto _ : state) {
        receiver.latencies.clear();
        if (!ready || !roundOn(path, kPaced, 1000)) {
            state.SkipWithError("messages did not arrive");
            return;
        }
        const std::vector<double> &l = path == Path::Mqtt ? raw.latencies : receiver.latencies;
        all.insert(all.end(), l.begin(), l.end());
        state.SetIterationTime(percentile(l, 0.5) / 1e6);
    }
    state.counters["p50_us"] = percentile(all, 0.5);
    state.counters["p99_us"] = percentile(all, 0.99);
}

// The floor beside the bridge: its throughput is its slowest stage's (the
// longest burst time), its latency the sum of the stages' p50s.
void printFloor(const RatioReporter &r) {
    const std::string bs = "/iterations:3/manual_time", ps = "/iterations:3/manual_time";
    auto t = [&](const std::string &name) {
        auto it = r.times.find(name);
        return it != r.times.end() ? it->second : -1.0;
    };
    double bridgeBurst = t("bridge_burst" + bs), bridgeP50 = t("bridge_paced_p50" + ps);
    double stages[3] = {t("local_a_burst" + bs), t("mqtt_burst" + bs), t("local_b_burst" + bs)};
    double lat[3] = {t("local_a_paced_p50" + ps), t("mqtt_paced_p50" + ps), t("local_b_paced_p50" + ps)};
    if (bridgeBurst <= 0 || bridgeP50 <= 0) return;
    double floorBurst = 0, floorP50 = 0;
    for (int i = 0; i < 3; i++) {
        if (stages[i] <= 0 || lat[i] <= 0) return;
        floorBurst = std::max(floorBurst, stages[i]);
        floorP50 += lat[i];
    }
    auto rate = [](double ns) { return kBurst / (ns / 1e9); };
    std::printf("floor burst: local A %.0f, MQTT %.0f, local B %.0f msg/s -> floor %.0f msg/s; bridge %.0f msg/s\n",
                rate(stages[0]), rate(stages[1]), rate(stages[2]), rate(floorBurst), rate(bridgeBurst));
    std::printf("ratio bridge throughput / floor = %.3f (goal >= 0.8)\n", floorBurst / bridgeBurst);
    std::printf("floor p50: local A %.1f + MQTT %.1f + local B %.1f = %.1f us; bridge %.1f us (its own cost %.1f us)\n",
                lat[0] / 1e3, lat[1] / 1e3, lat[2] / 1e3, floorP50 / 1e3, bridgeP50 / 1e3,
                (bridgeP50 - floorP50) / 1e3);
    std::printf("ratio bridge p50 / floor p50 = %.3f (goal <= 1.2)\n", bridgeP50 / floorP50);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 5 && strcmp(argv[1], "--send") == 0) return sendMain(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]));
    if (argc == 6 && strcmp(argv[1], "--receive") == 0)
        return receiveMain(atoi(argv[2]), atoi(argv[3]), argv[4], argv[5]);
    self = argv[0];
    if (self.find('/') == std::string::npos) self = "./" + self;
    signal(SIGPIPE, SIG_IGN);
    // This process is a tool of host B.
    znConfigSet(znCfgLocalHost, "hostb");
    benchInitialize(argc, argv, {"--benchmark_repetitions=1"});
    ready = setUp() && rawSetUp(broker.port);
    if (!ready) fprintf(stderr, "bench_bridge: the hosts, bridges or broker did not come up (%s)\n", root.c_str());
    const struct {
        const char *name;
        Path path;
    } paths[] = {{"bridge", Path::Bridge}, {"local_a", Path::LocalA}, {"mqtt", Path::Mqtt}, {"local_b", Path::LocalB}};
    for (const auto &p : paths)
        benchmark::RegisterBenchmark((std::string(p.name) + "_burst").c_str(), burst, p.path)
            ->UseManualTime()
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
    for (const auto &p : paths)
        benchmark::RegisterBenchmark((std::string(p.name) + "_paced_p50").c_str(), paced, p.path)
            ->UseManualTime()
            ->Iterations(3)
            ->Unit(benchmark::kMicrosecond);
    RatioReporter reporter;
    benchRunAll(reporter);
    printRatio(reporter, "bridge_burst/iterations:3/manual_time", "local_b_burst/iterations:3/manual_time",
               " (time per burst, against one host)");
    printRatio(reporter, "bridge_paced_p50/iterations:3/manual_time", "local_b_paced_p50/iterations:3/manual_time",
               " (p50 latency at 1000 msg/s, against one host)");
    printFloor(reporter);
    rawTearDown();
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
