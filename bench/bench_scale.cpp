// Routing with long lists. (1) The real daemon with N = 8, 64, 256 listeners:
// a multicast to all of them without and with 1,000 idle contexts, timed in
// turns; per delivery, wall time and the daemon's CPU. (1b) The daemon's CPU
// while 1,000 idle client processes serve (and with none), as a share of
// one CPU. (2) In process, on the
// fake window system: a multicast to one listener with full lists (65,536
// contexts, 1,000,000 registrations) against the listener alone. No tracing.
// Costs: the full lists, once per process, take 1.5-3 s and about 170 MiB;
// 256 listeners, 256 processes and 32,640 INIT notices; a run, 15 s on a
// quiet machine, up to a minute on a loaded one.
#include "daemon/rtz.h"
#include "daemon/rtzdispatch.h"
#include "daemon/rtzhandlers.h"
#include "daemon/rtztrace.h"
#include "ipc/ipcrec.h"
#include "ipc/ipcwire.h"
#include "ipc/rtzproto.h"
#include "platform/fake/platfake.h"
#include "platform/platbytes.h"
#include "platform/platwin.h"
#include "rtz/client/rtzclient.h"
#include "rtz/client/rtzsession.h"

#include <benchmark/benchmark.h>

#include "bench/benchchild.h"
#include "bench/benchratio.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const int32_t benchKind = 7;  // the kind every listener registers for
std::string selfPath;         // this program
typedef std::vector<unsigned char> Bytes;

// The wire bytes of msg; empty when it does not encode. The caller keeps msg.
Bytes encode(const IpcMessage *msg) {
    uint32_t size = 0;
    if (!IpcMessageWireSize(msg, &size)) return {};
    Bytes out(size);
    IpcWireBuffer buf;
    IpcWireBufferInit(&buf, out.data(), size);
    if (IpcEncodeMessage(msg, &buf, nullptr) == nullptr) return {};
    return out;
}

// A context id shaped as a tool's default one (words 0-3 zero, the local
// host, word5 zero) whose word4 is word4: ids that differ in their last
// field but one, so that each comparison of a list walk is a whole one.
// word4 values from 0x40000000 on are never process ids.
IpcContextId toolId(int32_t word4) {
    IpcContextId id = {};
    RtzContextIdDefault(&id);
    id.word4 = word4;
    return id;
}

// The payloads of the requests, as a client sends them.
Bytes initPayload(PlatHwnd window) {
    Bytes out(4);
    platStoreLe32(out.data(), window);
    return out;
}

Bytes contextPayload(PlatHwnd window, const IpcContextId &id) {
    Bytes out(RTZ_CONTEXT_PAYLOAD, 0);
    platStoreLe32(out.data() + 16, window);
    IpcContextIdStore(&id, out.data() + RTZ_CONTEXT_ID_OFFSET);
    return out;
}

Bytes registerPayload(int32_t kind, IpcContextId id) {
    IpcDispatchId d = {};
    d.kind = kind;
    d.context = &id;
    IpcMessage m = {};
    m.type = IpcTypeDispatchId;
    m.payload.dispatchId = &d;
    return encode(&m);
}

Bytes shutdownPayload(IpcContextId id) {
    IpcMessage m = {};
    m.type = IpcTypeContextId;
    m.payload.contextId = &id;
    return encode(&m);
}

Bytes sendPayload(int32_t kind, IpcContextId source, const char *text) {
    IpcContextId everybody = {};
    IpcMessage inner = {};
    inner.kind = kind;
    inner.source = &source;
    inner.destination = &everybody;
    inner.type = IpcTypeString;
    inner.payload.text = const_cast<char *>(text);
    IpcMessage outer = {};
    outer.kind = kind;
    outer.type = IpcTypeMessage;
    outer.payload.message = &inner;
    return encode(&outer);
}

// ===== (1) The real daemon with N listeners and K idle contexts =====

const int kIdle = 1000;             // idle contexts of the loaded turns
const int kIdlePerWindow = 1000;    // at most this many bound to one window
const int kBatchDeliveries = 1024;  // deliveries of one timed batch, about

// The daemon's CPU time so far, in seconds: its CPU-time clock, or utime +
// stime of /proc/<pid>/stat (clock ticks) where that clock is refused.
double daemonCpu(pid_t pid, clockid_t clock, bool haveClock) {
    timespec ts;
    if (haveClock && clock_gettime(clock, &ts) == 0) return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return 0;
    char buf[1024];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    const char *p = std::strrchr(buf, ')');  // fields 3 on follow the name
    unsigned long long utime = 0, stime = 0;
    if (p == nullptr ||
        std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return 0;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The world of one listener count: a daemon, n listeners, our sending
// session, and our windows that hold the idle contexts while they are
// announced.
struct World {
    int listeners = -1;                // listeners running (-1: none started)
    pid_t daemon = 0;                  // its process
    clockid_t cpuClock = 0;            // its CPU-time clock
    bool haveClock = false;            // cpuClock is usable
    std::vector<pid_t> pids;           // the listeners' processes
    RtzSession session = {};           // this process's session with the daemon
    bool open = false;                 // session is open
    std::vector<PlatHwnd> idleWins;    // the windows the idle contexts are bound to
    std::vector<Bytes> idleContexts;   // the CONTEXT payload of each idle context
    std::vector<Bytes> idleShutdowns;  // the SHUTDOWN that withdraws it
    bool idleIn = false;               // the idle contexts are announced
    int failures = 0;                  // listeners that ended without a delivery
} world;

intptr_t idleProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return platDefWindowProc(hwnd, msg, wParam, lParam);  // INIT notices are answered 0
}

void teardown() {
    if (world.open) RtzSessionClose(&world.session);
    world.open = false;
    for (PlatHwnd w : world.idleWins) platDestroyWindow(w);
    world.idleWins.clear();
    world.idleIn = false;
    for (pid_t p : world.pids) kill(p, SIGTERM);
    for (pid_t p : world.pids) {
        int st = 0;
        waitpid(p, &st, 0);
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) world.failures++;
    }
    world.pids.clear();
    if (world.daemon > 0) {
        kill(world.daemon, SIGTERM);
        waitpid(world.daemon, nullptr, 0);
    }
    world.daemon = 0;
    world.listeners = -1;
}

// One request from window from to the daemon; true when it was taken.
bool request(PlatHwnd from, uint32_t code, const Bytes &payload) {
    intptr_t result = 0;
    return RtzClientSendRawResult(world.session.daemon, from, code, payload.data(),
                                  static_cast<uint32_t>(payload.size()), &result) &&
           result == RTZ_RESULT_TAKEN;
}

// Announces the idle contexts: for each window an INIT, then its contexts.
// They come after the listeners' and so lie nearer the head of the context
// list (the newest first): a walk from the head that looks for a listener's
// context meets every idle one first.
bool announceIdle() {
    for (size_t w = 0; w < world.idleWins.size(); w++) {
        if (!request(world.idleWins[w], RTZ_REQ_INIT, initPayload(world.idleWins[w]))) return false;
        size_t end = std::min(world.idleContexts.size(), (w + 1) * kIdlePerWindow);
        for (size_t i = w * kIdlePerWindow; i < end; i++)
            if (!request(world.idleWins[w], RTZ_REQ_CONTEXT, world.idleContexts[i])) return false;
    }
    world.idleIn = true;
    return true;
}

// Withdraws them: one SHUTDOWN per idle context (each id has a word4 of its
// own, so no listener's registration goes with it).
bool withdrawIdle() {
    for (size_t i = 0; i < world.idleShutdowns.size(); i++)
        if (!request(world.idleWins[i / kIdlePerWindow], RTZ_REQ_SHUTDOWN, world.idleShutdowns[i])) return false;
    world.idleIn = false;
    return true;
}

// The daemon's list lengths, as its monitor window gives them; false when
// it did not answer.
bool listLengths(uint32_t *contexts, uint32_t *registrations) {
    RtzList list = {};
    bool ok = RtzSessionList(&world.session, &list, 0) == RTZ_OK;
    *contexts = list.contextCount;
    *registrations = list.registrationCount;
    RtzListFree(&list);
    return ok;
}

// Starts the world of n listeners (after ending the one before), and checks
// once that the idle contexts come and go as they should. Returns null, or
// what went wrong.
const char *ensureWorld(int listeners) {
    if (world.listeners == listeners) return nullptr;
    teardown();
    const char *notStarted = "the daemon or a listener did not start";
    world.daemon = benchSpawn(selfPath, {"--rtz-daemon"});
    if (world.daemon <= 0 || !benchWaitForDaemon()) return notStarted;
    world.haveClock = clock_getcpuclockid(world.daemon, &world.cpuClock) == 0;
    int ready[2];
    if (pipe(ready) != 0) return notStarted;
    // One at a time: each listener announces only after the previous one has.
    bool ok = true;
    for (int i = 0; ok && i < listeners; i++) {
        world.pids.push_back(benchSpawn(selfPath, {"--rtz-listener", std::to_string(ready[1])}, {ready[1]}));
        char c;
        ok = read(ready[0], &c, 1) == 1;
    }
    close(ready[0]);
    close(ready[1]);
    if (!ok) return notStarted;
    world.session = RtzSession{};
    if (RtzSessionOpen(&world.session, nullptr) != RTZ_OK) return notStarted;
    world.open = true;
    static bool classMade = false;
    PlatWindowClass cls{"RTZBenchIdle", idleProc, 0, nullptr};
    if (!classMade) classMade = platRegisterClass(&cls);
    world.idleContexts.clear();
    world.idleShutdowns.clear();
    for (int w = 0; w * kIdlePerWindow < kIdle; w++) {
        PlatHwnd hwnd = platCreateWindow("RTZBenchIdle", nullptr, PLAT_WS_POPUP);
        if (hwnd == 0) return "a window for the idle contexts could not be made";
        world.idleWins.push_back(hwnd);
    }
    for (int i = 0; i < kIdle; i++) {
        IpcContextId id = toolId(0x40000000 + i);
        world.idleContexts.push_back(contextPayload(world.idleWins[i / kIdlePerWindow], id));
        world.idleShutdowns.push_back(shutdownPayload(id));
    }
    const uint32_t n = static_cast<uint32_t>(listeners);
    uint32_t contexts = 0, registrations = 0;
    if (!announceIdle() || !listLengths(&contexts, &registrations) || contexts != n + kIdle || registrations != n ||
        !withdrawIdle() || !listLengths(&contexts, &registrations) || contexts != n || registrations != n)
        return "the idle contexts did not come and go as announced and withdrawn";
    world.listeners = listeners;
    return nullptr;
}

// One batch of sends to every listener after an untimed one (it wakes every
// process up after the quiet of a toggle); adds its wall and daemon CPU time.
bool batch(int sends, double *wall, double *cpu) {
    using Clock = std::chrono::steady_clock;
    if (RtzSessionSendText(&world.session, benchKind, nullptr, "bench") != RTZ_OK) return false;
    double cpu0 = daemonCpu(world.daemon, world.cpuClock, world.haveClock);
    Clock::time_point t0 = Clock::now();
    for (int i = 0; i < sends; i++)
        if (RtzSessionSendText(&world.session, benchKind, nullptr, "bench") != RTZ_OK) return false;
    Clock::time_point t1 = Clock::now();
    *cpu += daemonCpu(world.daemon, world.cpuClock, world.haveClock) - cpu0;
    *wall += std::chrono::duration<double>(t1 - t0).count();
    return true;
}

// Each iteration times one batch of multicasts (about kBatchDeliveries
// deliveries) without the idle contexts and one with them, in the order
// A B, B A, A B, ..., announcing or withdrawing them between the two
// (untimed). A send returns once the daemon has delivered it to every
// listener, each delivery waited for. Counters, per delivery: wall_k0,
// wall_k1000, cpu_k0, cpu_k1000 (the daemon's CPU; seconds); "ratio" is
// cpu_k1000 / cpu_k0.
void BM_IdleContextsInTurns(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    if (const char *failed = ensureWorld(n)) {
        state.SkipWithError(failed);
        return;
    }
    const int sends = std::max(1, kBatchDeliveries / n);
    double wall[2] = {0, 0}, cpu[2] = {0, 0};  // [0]: no idle contexts, [1]: kIdle
    for (auto _ : state) {
        double w = 0;
        for (int half = 0; half < 2; half++) {
            int k = world.idleIn ? 1 : 0;
            double before = wall[k];
            if (!batch(sends, &wall[k], &cpu[k])) {
                state.SkipWithError("send failed");
                return;
            }
            w += wall[k] - before;
            if (half == 0 && !(world.idleIn ? withdrawIdle() : announceIdle())) {
                state.SkipWithError("the idle contexts were not taken");
                return;
            }
        }
        state.SetIterationTime(w);
    }
    const double deliveries = static_cast<double>(state.iterations()) * sends * n;
    state.counters["wall_k0"] = wall[0] / deliveries;
    state.counters["wall_k1000"] = wall[1] / deliveries;
    state.counters["cpu_k0"] = cpu[0] / deliveries;
    state.counters["cpu_k1000"] = cpu[1] / deliveries;
    state.counters["ratio"] = cpu[0] > 0 ? cpu[1] / cpu[0] : 0;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2 * sends * n);
}
BENCHMARK(BM_IdleContextsInTurns)
    ->Arg(8)
    ->Arg(64)
    ->Arg(256)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// ===== (1b) Idle clients: what they cost the daemon while nothing is sent =====

const int kIdleClients = 1000;        // idle client processes
const double kIdleWindowSeconds = 5;  // the time the daemon's CPU is measured over

// An idle client's role: a session with the daemon (its window made, the
// daemon found), one byte to fd when ready, then serving until SIGTERM:
// nothing is sent to it, and only its once-a-second daemon check runs.
int runIdleClient(int fd) {
    RtzSession s = {};
    if (RtzSessionOpen(&s, nullptr) != RTZ_OK) return 2;
    platDestroyOnSignal(s.window);
    char ready = 1;
    if (write(fd, &ready, 1) != 1) return 2;
    RtzSessionServe(&s);
    return 0;
}

// The daemon's CPU over kIdleWindowSeconds with kIdleClients idle clients
// (and none before them, for the anchor), as a share of one CPU. One
// iteration: started, measured, ended. Counter "cpu_share".
void idleClients(benchmark::State &state, int clients) {
    teardown();  // the world of the multicasts, if any
    pid_t daemon = benchSpawn(selfPath, {"--rtz-daemon"});
    if (daemon <= 0 || !benchWaitForDaemon()) {
        state.SkipWithError("the daemon did not start");
        return;
    }
    clockid_t clock = 0;
    bool haveClock = clock_getcpuclockid(daemon, &clock) == 0;
    int ready[2];
    if (pipe(ready) != 0) return;
    std::vector<pid_t> pids;
    bool ok = true;
    for (int i = 0; ok && i < clients; i++) {
        pids.push_back(benchSpawn(selfPath, {"--rtz-idle-client", std::to_string(ready[1])}, {ready[1]}));
        char c;
        ok = read(ready[0], &c, 1) == 1;
    }
    close(ready[0]);
    close(ready[1]);
    double share = 0;
    for (auto _ : state) {
        if (!ok) break;
        sleep(2);  // every client's first check has run
        using Clock = std::chrono::steady_clock;
        double cpu0 = daemonCpu(daemon, clock, haveClock);
        Clock::time_point t0 = Clock::now();
        usleep(static_cast<useconds_t>(kIdleWindowSeconds * 1e6));
        double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        share = (daemonCpu(daemon, clock, haveClock) - cpu0) / wall;
        state.SetIterationTime(wall);
    }
    for (pid_t p : pids) kill(p, SIGTERM);
    int failed = 0;
    for (pid_t p : pids) {
        int st = 0;
        waitpid(p, &st, 0);
        failed += !WIFEXITED(st) || WEXITSTATUS(st) != 0;
    }
    kill(daemon, SIGTERM);
    waitpid(daemon, nullptr, 0);
    if (!ok || failed > 0) {
        state.SkipWithError("an idle client did not start or did not end well");
        return;
    }
    state.counters["cpu_share"] = share;
}

void BM_IdleClients(benchmark::State &state) { idleClients(state, static_cast<int>(state.range(0))); }
BENCHMARK(BM_IdleClients)
    ->Arg(0)
    ->Arg(kIdleClients)
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kSecond)
    ->UseManualTime();

// ===== (2) The big-table multicast, in process =====

const PlatHwnd kListenerWindow = 0x5001;  // the one listener of benchKind
const PlatHwnd kSenderWindow = 0x5002;    // the sender's word parameter
const PlatHwnd kIdleWindow0 = 0x6000;     // the first window of the other contexts

// Which lists the handlers hold: none set up, the one listener only, or the
// full lists with it.
enum class Table { None, Small, Full };
Table loaded = Table::None;
double fullSetupSeconds;   // the time the full lists took to set up
long fullSetupResidentKb;  // the process's peak resident size after it

int32_t copyData(PlatHwnd from, uint32_t code, const Bytes &payload) {
    PlatCopyData cd{code, static_cast<uint32_t>(payload.size()), payload.data()};
    return HandleCopyData(from, &cd);
}

// Loads table into the handlers' lists on the fake window system (put in
// force by the caller); false when a request was refused. The listener comes
// first, so that its context is the oldest (a walk from the head meets it
// last), then the other contexts, at most kIdlePerWindow per window, and the
// registrations of other kinds, the lists' totals in all.
bool load(Table table) {
    if (loaded == table) return true;
    RtzHandlersReset();
    loaded = Table::None;
    IpcContextId listener = toolId(0x3ffffff0);
    bool ok =
        copyData(kListenerWindow, RTZ_REQ_INIT, initPayload(kListenerWindow)) == RTZ_RESULT_TAKEN &&
        copyData(kListenerWindow, RTZ_REQ_CONTEXT, contextPayload(kListenerWindow, listener)) == RTZ_RESULT_TAKEN &&
        copyData(kListenerWindow, RTZ_REQ_REGISTER, registerPayload(benchKind, listener)) == RTZ_RESULT_TAKEN;
    if (ok && table == Table::Full) {
        auto t0 = std::chrono::steady_clock::now();
        const uint32_t others = RTZ_MAX_CONTEXTS - 1;
        for (uint32_t i = 0; ok && i < others; i++) {
            PlatHwnd window = kIdleWindow0 + i / kIdlePerWindow;
            if (i % kIdlePerWindow == 0) {
                ok = copyData(window, RTZ_REQ_INIT, initPayload(window)) == RTZ_RESULT_TAKEN;
                platFakeClearCalls();  // the INIT notices to every context so far
            }
            ok = ok &&
                 copyData(window, RTZ_REQ_CONTEXT, contextPayload(window, toolId(0x40000000 + i))) == RTZ_RESULT_TAKEN;
        }
        // Kinds 100 to 1099, from the contexts in turn; never benchKind.
        for (uint32_t i = 0; ok && i < RTZ_MAX_REGISTRATIONS - 1; i++)
            ok = copyData(kIdleWindow0, RTZ_REQ_REGISTER,
                          registerPayload(100 + static_cast<int32_t>(i % 1000), toolId(0x40000000 + i % others))) ==
                 RTZ_RESULT_TAKEN;
        fullSetupSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        rusage ru;
        getrusage(RUSAGE_SELF, &ru);
        fullSetupResidentKb = ru.ru_maxrss;
        ok = ok && RtzContextTotal() == RTZ_MAX_CONTEXTS && RtzRegistrationTotal() == RTZ_MAX_REGISTRATIONS;
    }
    platFakeClearCalls();
    if (ok) loaded = table;
    return ok;
}

// One multicast of benchKind per iteration through HandleCopyData, from a
// sender that is not the listener; each must reach the listener (a post and
// a copy-data send recorded by the fake).
void sendToOne(benchmark::State &state, Table table) {
    teardown();  // the real world of (1), if any: the fake is put in force next
    platFakeInstall();
    if (!load(table)) {
        platFakeRemove();
        state.SkipWithError("the lists could not be set up");
        return;
    }
    const Bytes send = sendPayload(benchKind, toolId(0x3ffffff1), "bench");
    int64_t pending = 0;
    for (auto _ : state) {
        copyData(kSenderWindow, RTZ_REQ_SEND, send);
        if (++pending == 512) {
            state.PauseTiming();
            bool all = platFakeCallCount() == static_cast<size_t>(2 * pending);
            platFakeClearCalls();
            pending = 0;
            state.ResumeTiming();
            if (!all) {
                state.SkipWithError("a multicast did not reach the listener");
                break;
            }
        }
    }
    if (pending > 0 && platFakeCallCount() != static_cast<size_t>(2 * pending))
        state.SkipWithError("a multicast did not reach the listener");
    platFakeClearCalls();
    platFakeRemove();
}

// The anchor: the same multicast while the lists hold the listener only.
void BM_SendOneListener(benchmark::State &state) { sendToOne(state, Table::Small); }
BENCHMARK(BM_SendOneListener)->Unit(benchmark::kMicrosecond);

void BM_SendOneListenerFullLists(benchmark::State &state) { sendToOne(state, Table::Full); }
BENCHMARK(BM_SendOneListenerFullLists)->Unit(benchmark::kMicrosecond);

// Keeps every counter of the runs it keeps, besides the times and ratios.
class ScaleReporter : public RatioReporter {
  public:
    std::map<std::string, std::map<std::string, double>> counters;  // run name to counter to value
    void ReportRuns(const std::vector<Run> &runs) override {
        RatioReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred || (r.run_type != Run::RT_Iteration && r.aggregate_name != "median")) continue;
            for (const auto &c : r.counters) counters[r.run_name.str()][c.first] = c.second;
        }
    }
};

}  // namespace

int main(int argc, char **argv) {
    selfPath = benchSelfPath(argv[0]);
    if (argc >= 2 && std::strcmp(argv[1], "--rtz-daemon") == 0) return benchRunDaemon(nullptr);
    if (argc >= 3 && std::strcmp(argv[1], "--rtz-listener") == 0) return benchRunListener(benchKind, 0, atoi(argv[2]));
    if (argc >= 3 && std::strcmp(argv[1], "--rtz-idle-client") == 0) return runIdleClient(atoi(argv[2]));

    benchInitialize(argc, argv, {}, 3);
    // Our own runtime directory, which the children inherit; no tracing in
    // this process either (the first open fails and turns it off).
    char dirTemplate[] = "/tmp/rtzbs-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) {
        std::fprintf(stderr, "bench_scale: no folder of its own in /tmp\n");
        return 1;
    }
    std::string dir = dirTemplate;
    chmod(dir.c_str(), 0700);
    setenv("RTZ_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    RtzTraceSetPath("/nonexistent/rtz.out");
    ScaleReporter reporter;
    benchRunAll(reporter);
    teardown();
    if (loaded != Table::None) {
        platFakeInstall();
        RtzHandlersReset();
        platFakeRemove();
    }

    for (int n : {8, 64, 256}) {
        auto c = reporter.counters.lower_bound("BM_IdleContextsInTurns/" + std::to_string(n) + "/");
        if (c == reporter.counters.end() || c->first.rfind("BM_IdleContextsInTurns/" + std::to_string(n) + "/", 0) != 0)
            continue;
        std::map<std::string, double> &v = c->second;
        std::string what = "daemon CPU, " + std::to_string(n) + " listeners, 1000 idle";
        std::printf("ratio %-34s / no idle contexts, in turns = %.3f   (goal <= 1.10)\n", what.c_str(), v["ratio"]);
        std::printf(
            "per delivery to %3d listeners: wall %.1f us (no idle contexts) %.1f us (1000 idle); daemon CPU "
            "%.1f us %.1f us (%+.1f us)\n",
            n, v["wall_k0"] * 1e6, v["wall_k1000"] * 1e6, v["cpu_k0"] * 1e6, v["cpu_k1000"] * 1e6,
            (v["cpu_k1000"] - v["cpu_k0"]) * 1e6);
    }
    for (int n : {0, kIdleClients}) {
        auto c = reporter.counters.lower_bound("BM_IdleClients/" + std::to_string(n) + "/");
        if (c != reporter.counters.end() && c->first.rfind("BM_IdleClients/" + std::to_string(n) + "/", 0) == 0)
            std::printf("daemon CPU with %4d idle clients: %.3f%% of one CPU%s\n", n, c->second["cpu_share"] * 100,
                        n > 0 ? "   (goal < 1%)" : "");
    }
    printRatio(reporter, "BM_SendOneListenerFullLists", "BM_SendOneListener");
    if (fullSetupSeconds > 0)
        std::printf("full lists (65536 contexts, 1000000 registrations): set up in %.1f s, peak resident %ld MiB\n",
                    fullSetupSeconds, fullSetupResidentKb / 1024);

    std::error_code ignoredError;
    std::filesystem::remove_all(dir, ignoredError);  // the runtime directory and its sockets
    if (world.failures > 0) {
        std::fprintf(stderr, "bench_scale: %d listeners ended without a delivery\n", world.failures);
        return 1;
    }
    return 0;
}
