// Multicast routing through the real daemon on the POSIX window system: one
// delivery (a client's SEND, the daemon's delivery to one listener) against
// the same relay done with raw Unix sockets; fan-out to 1 to 256 listeners,
// and against a fair floor (raw relays that move our bytes, in two shapes)
// timed in turns for 1, 8, 64 and 256; and the cost of tracing on. The daemon and the listeners are this program
// started again with a role argument, so each is a fresh process. Built with
// libdbus, it also broadcasts to 64 listeners through a dbus-daemon of its
// own (a private bus address) for a side-by-side figure.
#include "daemon/rtzmain.h"
#include "daemon/rtztrace.h"
#include "platform/platwin.h"
#include "rtz/client/rtzsession.h"

#include <benchmark/benchmark.h>
#ifdef RTZ_DBUS_DAEMON
#include <dbus/dbus.h>
#endif

#include "bench/benchchild.h"
#include "bench/benchratio.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const int32_t benchKind = 7;
std::string selfPath;   // this program
std::string traceFile;  // the traced daemon's file

// --- the child roles (the daemon and the listeners: bench/benchchild.h) ---

// The raw relay: what it reads from its client it writes to its listener,
// and the listener's answer goes back.
int runRelay(int client, int listener) {
    char buf[64];
    for (;;) {
        ssize_t n = read(client, buf, sizeof buf);
        if (n <= 0 || write(listener, buf, n) != n || read(listener, buf, sizeof buf) != n ||
            write(client, buf, n) != n)
            return 0;
    }
}

int runEcho(int fd) {
    char buf[64];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0 || write(fd, buf, n) != n) return 0;
    }
}

pid_t spawn(const std::vector<std::string> &args, const std::vector<int> &keep = {}) {
    return benchSpawn(selfPath, args, keep);
}

// --- the world of one benchmark: a daemon, n listeners and our session ---

struct World {
    int listeners = -1;       // listeners running (-1: none started)
    bool traced = false;      // the daemon traces
    pid_t daemon = 0;         // its process
    std::vector<pid_t> pids;  // the listeners' processes
    RtzSession session = {};  // this process's session with the daemon
    bool open = false;        // session is open
    int failures = 0;         // listeners that ended without a delivery
} world;

void teardown() {
    if (world.open) RtzSessionClose(&world.session);
    world.open = false;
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

bool ensureWorld(int listeners, bool traced) {
    if (world.listeners == listeners && world.traced == traced) return true;
    teardown();
    world.traced = traced;
    world.daemon = spawn({"--rtz-daemon", traced ? "traced" : "off"});
    if (!benchWaitForDaemon()) return false;
    int ready[2];
    if (pipe(ready) != 0) return false;
    // One at a time: each listener announces only after the previous one has.
    for (int i = 0; i < listeners; i++) {
        world.pids.push_back(spawn({"--rtz-listener", std::to_string(i), std::to_string(ready[1])}, {ready[1]}));
        char c;
        if (read(ready[0], &c, 1) != 1) return false;
    }
    close(ready[0]);
    close(ready[1]);
    world.session = RtzSession{};
    if (RtzSessionOpen(&world.session, nullptr) != RTZ_OK) return false;
    world.open = true;
    world.listeners = listeners;
    return true;
}

void sendLoop(benchmark::State &state, int listeners, bool traced) {
    if (!ensureWorld(listeners, traced)) {
        state.SkipWithError("the daemon or a listener did not start");
        return;
    }
    uint64_t n = 0;
    for (auto _ : state) {
        if (RtzSessionSendText(&world.session, benchKind, nullptr, "bench") != RTZ_OK) {
            state.SkipWithError("send failed");
            break;
        }
        if (traced && ++n % 4096 == 0) {
            state.PauseTiming();
            truncate(traceFile.c_str(), 0);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * listeners);
}

void BM_Delivery(benchmark::State &state) { sendLoop(state, 1, false); }
BENCHMARK(BM_Delivery)->UseRealTime();

void BM_DeliveryTraced(benchmark::State &state) { sendLoop(state, 1, true); }
BENCHMARK(BM_DeliveryTraced)->UseRealTime();

// The anchor: the same two hops with raw sockets (client to relay, relay to
// listener, and both answers back).
int rawClient = -1;
pid_t rawPids[2];

void BM_RawRelayRoundTrip(benchmark::State &state) {
    if (rawClient < 0) {
        int a[2], b[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, a);
        socketpair(AF_UNIX, SOCK_STREAM, 0, b);
        rawPids[0] = spawn({"--rtz-relay", std::to_string(a[1]), std::to_string(b[0])}, {a[1], b[0]});
        rawPids[1] = spawn({"--rtz-echo", std::to_string(b[1])}, {b[1]});
        close(a[1]);
        close(b[0]);
        close(b[1]);
        rawClient = a[0];
    }
    benchRawRoundTrips(state, rawClient, "relay gone");
}
BENCHMARK(BM_RawRelayRoundTrip)->UseRealTime();

void BM_FanOut(benchmark::State &state) { sendLoop(state, static_cast<int>(state.range(0)), false); }
BENCHMARK(BM_FanOut)->RangeMultiplier(2)->Range(1, 64)->Arg(256)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The fair floor of a multicast to n listeners: a raw relay over Unix
// sockets that moves exactly the bytes of one of our deliveries. The sender
// writes its request (kUp bytes, a SEND with its payload); the relay writes
// each of the n listeners in turn the delivery (kDown bytes, the WM_NULL
// post joined to the SEND) and waits for its answer (kReply bytes), and
// then answers the sender (kReply bytes). It comes in two shapes: (a)
// blocking read and write everywhere; (b) our own syscall shape, every
// process with a persistent epoll set, epoll_wait then recv, and one
// sendmsg per frame (the delivery's two frames in one, as the daemon writes
// them). The ratio line takes the faster shape of each n.
const size_t kUpPieces[] = {12, 32, 180};              // header, WM_COPYDATA body, the SEND request's payload
const size_t kDownPieces[] = {12 + 24, 12, 32, 2048};  // the post, then the SEND: header, body, payload
const size_t kReplyPieces[] = {12, 8};                 // header, result
const size_t kUp = 224, kDown = 2128, kReply = 20;
char floorBytes[4096];  // what the floors send (the contents do not matter)

// Blocking: exactly n bytes; false when the peer is gone.
bool readFull(int fd, char *buf, size_t n) {
    for (size_t got = 0; got < n;) {
        ssize_t r = read(fd, buf + got, n - got);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

bool writeFull(int fd, size_t n) { return write(fd, floorBytes, n) == static_cast<ssize_t>(n); }

// The epoll shape: waits in the set ep until fd has input, then takes
// exactly n bytes from it, recv after recv; false when the peer is gone.
bool recvFull(int ep, int fd, char *buf, size_t n) {
    for (size_t got = 0; got < n;) {
        epoll_event ev[8];
        if (epoll_wait(ep, ev, 8, -1) < 0 && errno != EINTR) return false;
        for (;;) {
            ssize_t r = recv(fd, buf + got, 16384, MSG_DONTWAIT);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) return false;
            if (r < 0) break;
            got += static_cast<size_t>(r);
            if (got >= n) break;
        }
    }
    return true;
}

// One sendmsg of the frame made of pieces.
template <size_t N>
bool sendPieces(int fd, const size_t (&pieces)[N]) {
    iovec iov[N];
    size_t total = 0;
    for (size_t i = 0; i < N; i++) {
        iov[i] = {floorBytes + total, pieces[i]};
        total += pieces[i];
    }
    msghdr mh{};
    mh.msg_iov = iov;
    mh.msg_iovlen = N;
    return sendmsg(fd, &mh, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(total);
}

// An epoll set over fds (for input); -1 when it cannot be made.
int epollOver(const std::vector<int> &fds) {
    int ep = epoll_create1(EPOLL_CLOEXEC);
    for (int fd : fds) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        if (ep >= 0 && epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) != 0) return -1;
    }
    return ep;
}

// The relay of the floor in shape (a) or (b).
int runFairRelay(bool epollShape, int client, const std::vector<int> &listeners) {
    static char buf[16384 + 4096];
    if (!epollShape) {
        for (;;) {
            if (!readFull(client, buf, kUp)) return 0;
            for (int fd : listeners)
                if (!writeFull(fd, kDown) || !readFull(fd, buf, kReply)) return 0;
            if (!writeFull(client, kReply)) return 0;
        }
    }
    std::vector<int> all = listeners;
    all.push_back(client);
    int ep = epollOver(all);
    if (ep < 0) return 2;
    for (;;) {
        if (!recvFull(ep, client, buf, kUp)) return 0;
        for (int fd : listeners)
            if (!sendPieces(fd, kDownPieces) || !recvFull(ep, fd, buf, kReply)) return 0;
        if (!sendPieces(client, kReplyPieces)) return 0;
    }
}

// A listener of the floor: takes a delivery, answers it.
int runFairEcho(bool epollShape, int fd) {
    static char buf[16384 + 4096];
    int ep = epollShape ? epollOver({fd}) : -1;
    if (epollShape && ep < 0) return 2;
    for (;;) {
        bool ok = epollShape ? recvFull(ep, fd, buf, kDown) && sendPieces(fd, kReplyPieces)
                             : readFull(fd, buf, kDown) && writeFull(fd, kReply);
        if (!ok) return 0;
    }
}

struct Floor {
    int client = -1;          // our end towards the relay
    int epollFd = -1;         // our epoll set over it (shape (b))
    std::vector<pid_t> pids;  // the relay and its listeners
};
std::map<std::pair<bool, int>, Floor> floors;  // by (epoll shape, n)

void floorTeardown() {
    for (auto &f : floors) {
        close(f.second.client);
        if (f.second.epollFd >= 0) close(f.second.epollFd);
        for (pid_t p : f.second.pids) waitpid(p, nullptr, 0);
    }
    floors.clear();
}

bool floorStart(bool epollShape, int n, Floor *f) {
    int a[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, a) != 0) return false;
    const char *shape = epollShape ? "b" : "a";
    std::vector<int> keep = {a[1]};
    std::vector<std::string> args = {"--rtz-fair-relay", shape, std::to_string(a[1])};
    std::vector<int> theirs;
    for (int i = 0; i < n; i++) {
        int b[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, b) != 0) return false;
        f->pids.push_back(spawn({"--rtz-fair-echo", shape, std::to_string(b[1])}, {b[1]}));
        close(b[1]);
        keep.push_back(b[0]);
        theirs.push_back(b[0]);
        args.push_back(std::to_string(b[0]));
    }
    f->pids.push_back(spawn(args, keep));
    close(a[1]);
    for (int fd : theirs) close(fd);
    f->client = a[0];
    if (epollShape && (f->epollFd = epollOver({a[0]})) < 0) return false;
    return true;
}

// One round trip of a delivery from the sender's side on floor f: the
// request out, the answer in, in the shape of its relay; false when the
// relay is gone.
bool floorRoundTrip(Floor &f, bool epollShape) {
    static char buf[16384 + 4096];
    return epollShape ? sendPieces(f.client, kUpPieces) && recvFull(f.epollFd, f.client, buf, kReply)
                      : writeFull(f.client, kUp) && readFull(f.client, buf, kReply);
}

// Seconds of one batch of sends sends: through the daemon (shape 0), or
// the floor's relay in shape (a) (1) or (b) (2); negative when one failed.
double timedBatch(int shape, int n, int sends) {
    using Clock = std::chrono::steady_clock;
    Floor *f = shape == 0 ? nullptr : &floors[{shape == 2, n}];
    Clock::time_point t0 = Clock::now();
    for (int i = 0; i < sends; i++) {
        bool ok = f == nullptr ? RtzSessionSendText(&world.session, benchKind, nullptr, "bench") == RTZ_OK
                               : floorRoundTrip(*f, shape == 2);
        if (!ok) return -1;
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    return v.empty() ? 0 : v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// A multicast to n listeners against its two fair floors, timed in turns:
// each iteration is a round of three batches of about kTurnDeliveries
// deliveries each (through the daemon, then floor (a), then floor (b), the
// order turning from round to round), after an untimed warm-up of each.
// A round's ratio is rtz's time over that of the faster floor (the shape
// of the lower median) in the same round. Counters: ratio
// (the median of the rounds' ratios), ratio_lo and ratio_hi (their range),
// and per delivery the medians rtz_us, blocking_us and epoll_us.
const int kTurnDeliveries = 2048;
void BM_FanOutInTurns(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    if (!ensureWorld(n, false)) {
        state.SkipWithError("the daemon or a listener did not start");
        return;
    }
    for (bool epollShape : {false, true}) {
        Floor &f = floors[{epollShape, n}];
        if (f.client < 0 && !floorStart(epollShape, n, &f)) {
            state.SkipWithError("a relay did not start");
            return;
        }
    }
    const int sends = std::max(4, kTurnDeliveries / n);
    std::vector<double> ratios, per[3];
    int round = 0;
    for (auto _ : state) {
        double t[3] = {0, 0, 0};
        for (int k = 0; k < 3; k++) {
            int shape = (k + round) % 3;
            if (timedBatch(shape, n, 1) < 0 || (t[shape] = timedBatch(shape, n, sends)) < 0) {
                state.SkipWithError("a send failed or a relay is gone");
                return;
            }
        }
        round++;
        for (int k = 0; k < 3; k++) per[k].push_back(t[k] / (static_cast<double>(sends) * n));
        state.SetIterationTime(t[0] + t[1] + t[2]);
    }
    // The faster shape is the one of the lower median; each round's ratio
    // is taken against that shape's batch of the same round.
    const std::vector<double> &floor = median(per[2]) < median(per[1]) ? per[2] : per[1];
    for (size_t i = 0; i < per[0].size(); i++) ratios.push_back(per[0][i] / floor[i]);
    state.counters["ratio"] = median(ratios);
    state.counters["ratio_lo"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_hi"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["rtz_us"] = median(per[0]) * 1e6;
    state.counters["blocking_us"] = median(per[1]) * 1e6;
    state.counters["epoll_us"] = median(per[2]) * 1e6;
}
BENCHMARK(BM_FanOutInTurns)
    ->Arg(1)
    ->Arg(8)
    ->Arg(64)
    ->Arg(256)
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// Keeps every counter of the runs it keeps, besides the times and ratios.
class RoutingReporter : public RatioReporter {
  public:
    std::map<std::string, std::map<std::string, double>> counters;  // run name to counter to value
    void ReportRuns(const std::vector<Run> &runs) override {
        RatioReporter::ReportRuns(runs);
        for (const Run &r : runs)
            if (!r.error_occurred)
                for (const auto &c : r.counters) counters[r.run_name.str()][c.first] = c.second.value;
    }
};

#ifdef RTZ_DBUS_DAEMON
// --- the same broadcast through dbus-daemon ---
//
// A signal is sent without waiting, so the sender emits a batch and then
// waits until every listener has counted the whole batch: each listener
// writes one byte to a shared pipe per batch received. Deliveries per second
// are batch x listeners over the time of one batch.

const int dbusBatch = 256;
const char *const dbusInterface = "org.rtzbench.Bench";

// A listener on the bus: matches the benchmark's signals, writes one byte
// to fd when ready and one per batch; ends when the bus goes away.
int runDbusListener(const char *address, int fd) {
    DBusError err;
    dbus_error_init(&err);
    DBusConnection *c = dbus_connection_open_private(address, &err);
    if (c == nullptr || !dbus_bus_register(c, &err)) return 2;
    dbus_bus_add_match(c, "type='signal',interface='org.rtzbench.Bench'", &err);
    if (dbus_error_is_set(&err)) return 2;
    char byte = 1;
    if (write(fd, &byte, 1) != 1) return 2;
    uint64_t got = 0;
    while (dbus_connection_read_write(c, -1)) {
        while (DBusMessage *m = dbus_connection_pop_message(c)) {
            if (dbus_message_is_signal(m, dbusInterface, "Note") && ++got % dbusBatch == 0 && write(fd, &byte, 1) != 1)
                return 2;
            dbus_message_unref(m);
        }
    }
    return got > 0 ? 0 : 1;
}

struct DbusWorld {
    bool tried = false;
    pid_t daemon = 0;
    std::vector<pid_t> pids;
    DBusConnection *conn = nullptr;
    int counts = -1;  // read end of the listeners' pipe
    std::string dir;
} dbusWorld;

void dbusTeardown() {
    if (dbusWorld.conn != nullptr) {
        dbus_connection_close(dbusWorld.conn);
        dbus_connection_unref(dbusWorld.conn);
    }
    dbusWorld.conn = nullptr;
    if (dbusWorld.daemon > 0) {
        kill(dbusWorld.daemon, SIGTERM);
        waitpid(dbusWorld.daemon, nullptr, 0);
    }
    dbusWorld.daemon = 0;
    for (pid_t p : dbusWorld.pids) {
        kill(p, SIGTERM);
        waitpid(p, nullptr, 0);
    }
    dbusWorld.pids.clear();
    if (dbusWorld.counts >= 0) close(dbusWorld.counts);
    dbusWorld.counts = -1;
    if (!dbusWorld.dir.empty()) {
        unlink((dbusWorld.dir + "/bus.conf").c_str());
        unlink((dbusWorld.dir + "/bus").c_str());
        unlink((dbusWorld.dir + "/bus.log").c_str());
    }
}

// A dbus-daemon on a socket of our own folder, with a policy that lets the
// benchmark's processes (this user) send signals to each other.
bool dbusEnsureWorld(const std::string &dir, int listeners) {
    if (dbusWorld.tried) return dbusWorld.conn != nullptr;
    dbusWorld.tried = true;
    dbusWorld.dir = dir;
    const std::string address = "unix:path=" + dir + "/bus";
    FILE *conf = fopen((dir + "/bus.conf").c_str(), "w");
    if (conf == nullptr) return false;
    fprintf(
        conf,
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>%s</listen><auth>EXTERNAL</auth>\n"
        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>\n"
        "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy>\n"
        "</busconfig>\n",
        address.c_str());
    fclose(conf);
    int ready[2];
    if (pipe(ready) != 0) return false;
    dbusWorld.daemon = fork();
    if (dbusWorld.daemon == 0) {
        close(ready[0]);
        // Its complaints (it cannot raise its file limit unprivileged) go to
        // a log of its own, not into the benchmark's output.
        int log = open((dir + "/bus.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log >= 0) dup2(log, STDERR_FILENO);
        // Nothing else of ours stays open in it (the relay's sockets among
        // them: their ends must close when we close ours).
        for (int fd = 3; fd < 256; fd++)
            if (fd != ready[1]) close(fd);
        std::string printFd = "--print-address=" + std::to_string(ready[1]);
        std::string config = "--config-file=" + dir + "/bus.conf";
        execl(RTZ_DBUS_DAEMON, RTZ_DBUS_DAEMON, config.c_str(), "--nofork", "--nopidfile", printFd.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    char printed[512];
    ssize_t n = read(ready[0], printed, sizeof printed);  // the address, once it listens
    close(ready[0]);
    if (n <= 0) return false;
    int counts[2];
    if (pipe(counts) != 0) return false;
    for (int i = 0; i < listeners; i++) {
        dbusWorld.pids.push_back(spawn({"--dbus-listener", address, std::to_string(counts[1])}, {counts[1]}));
        char c;
        if (read(counts[0], &c, 1) != 1) return false;
    }
    close(counts[1]);
    dbusWorld.counts = counts[0];
    DBusError err;
    dbus_error_init(&err);
    dbusWorld.conn = dbus_connection_open_private(address.c_str(), &err);
    if (dbusWorld.conn == nullptr || !dbus_bus_register(dbusWorld.conn, &err)) {
        if (dbusWorld.conn != nullptr) dbus_connection_unref(dbusWorld.conn);
        dbusWorld.conn = nullptr;
        return false;
    }
    return true;
}

std::string benchDir;  // this run's folder

// One iteration: a batch of signals, then every listener has had it.
void BM_DbusBroadcast(benchmark::State &state) {
    const int listeners = static_cast<int>(state.range(0));
    if (!dbusEnsureWorld(benchDir, listeners)) {
        state.SkipWithError("dbus-daemon or a listener did not start");
        return;
    }
    const char *text = "bench";
    for (auto _ : state) {
        for (int i = 0; i < dbusBatch; i++) {
            DBusMessage *m = dbus_message_new_signal("/org/rtzbench/Bench", dbusInterface, "Note");
            if (m == nullptr || !dbus_message_append_args(m, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID) ||
                !dbus_connection_send(dbusWorld.conn, m, nullptr)) {
                state.SkipWithError("signal not sent");
                return;
            }
            dbus_message_unref(m);
        }
        dbus_connection_flush(dbusWorld.conn);
        char bytes[64];
        for (int left = listeners; left > 0;) {
            ssize_t n = read(dbusWorld.counts, bytes, static_cast<size_t>(std::min(left, 64)));
            if (n <= 0) {
                state.SkipWithError("a listener went away");
                return;
            }
            left -= static_cast<int>(n);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * dbusBatch * listeners);
}
BENCHMARK(BM_DbusBroadcast)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
}  // namespace

int main(int argc, char **argv) {
    selfPath = benchSelfPath(argv[0]);
    if (argc >= 2 && std::strcmp(argv[1], "--rtz-daemon") == 0) {
        const char *trace = getenv("RTZ_BENCH_TRACE");
        bool traced = argc >= 3 && std::strcmp(argv[2], "traced") == 0 && trace != nullptr;
        return benchRunDaemon(traced ? trace : nullptr);
    }
    if (argc >= 4 && std::strcmp(argv[1], "--rtz-listener") == 0)
        return benchRunListener(benchKind, atoi(argv[2]) + 1, atoi(argv[3]));
    if (argc >= 4 && std::strcmp(argv[1], "--rtz-relay") == 0) return runRelay(atoi(argv[2]), atoi(argv[3]));
    if (argc >= 3 && std::strcmp(argv[1], "--rtz-echo") == 0) return runEcho(atoi(argv[2]));
    if (argc >= 5 && std::strcmp(argv[1], "--rtz-fair-relay") == 0) {
        std::vector<int> fds;
        for (int i = 4; i < argc; i++) fds.push_back(atoi(argv[i]));
        return runFairRelay(argv[2][0] == 'b', atoi(argv[3]), fds);
    }
    if (argc >= 4 && std::strcmp(argv[1], "--rtz-fair-echo") == 0) return runFairEcho(argv[2][0] == 'b', atoi(argv[3]));
#ifdef RTZ_DBUS_DAEMON
    if (argc >= 4 && std::strcmp(argv[1], "--dbus-listener") == 0) return runDbusListener(argv[2], atoi(argv[3]));
#endif

    // A runtime directory and a trace file of our own; children inherit both.
    char dirTemplate[] = "/tmp/rtzbr-XXXXXX";
    std::string dir = mkdtemp(dirTemplate);
    chmod(dir.c_str(), 0700);
#ifdef RTZ_DBUS_DAEMON
    benchDir = dir;
#endif
    setenv("RTZ_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    traceFile = dir + "/rtz.out";
    close(open(traceFile.c_str(), O_CREAT | O_WRONLY, 0600));
    setenv("RTZ_BENCH_TRACE", traceFile.c_str(), 1);

    benchmark::Initialize(&argc, argv);
    RoutingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
#ifdef RTZ_DBUS_DAEMON
    dbusTeardown();
#endif
    teardown();
    floorTeardown();
    if (rawClient >= 0) close(rawClient);
    for (pid_t p : rawPids)
        if (p > 0) waitpid(p, nullptr, 0);
    std::printf("\n");
    printRatio(reporter, "BM_Delivery/real_time", "BM_RawRelayRoundTrip/real_time");
    printRatio(reporter, "BM_DeliveryTraced/real_time", "BM_Delivery/real_time");
    // Against the faster of the two fair floors of each n, in turns.
    for (int n : {1, 8, 64, 256}) {
        auto c = reporter.counters.lower_bound("BM_FanOutInTurns/" + std::to_string(n) + "/");
        if (c == reporter.counters.end() || c->first.rfind("BM_FanOutInTurns/" + std::to_string(n) + "/", 0) != 0)
            continue;
        std::map<std::string, double> &v = c->second;
        std::string what = "rtz fan-out to " + std::to_string(n);
        std::printf("ratio %-28s / %-30s = %.3f [%.3f-%.3f]  (goal: at most %s)\n", what.c_str(),
                    "the faster fair floor, in turns", v["ratio"], v["ratio_lo"], v["ratio_hi"],
                    n == 256 ? "1.2" : "1.1");
        std::printf("per delivery to %3d listeners: rtz %.1f us, floor (a) blocking %.1f us, (b) epoll %.1f us\n", n,
                    v["rtz_us"], v["blocking_us"], v["epoll_us"]);
    }
    for (int n : {1, 2, 4, 8, 16, 32, 64, 256}) {
        auto t = reporter.times.find("BM_FanOut/" + std::to_string(n) + "/real_time");
        if (t != reporter.times.end() && t->second > 0)
            std::printf("fan-out to %2d listeners: %10.0f deliveries/s\n", n, n * 1e9 / t->second);
    }
#ifdef RTZ_DBUS_DAEMON
    // Per delivery: rtz's broadcast to 64 against dbus-daemon's.
    auto rtz = reporter.times.find("BM_FanOut/64/real_time");
    auto bus = reporter.times.find("BM_DbusBroadcast/64/real_time");
    if (rtz != reporter.times.end() && bus != reporter.times.end() && rtz->second > 0 && bus->second > 0) {
        double rtzRate = 64 * 1e9 / rtz->second, busRate = dbusBatch * 64 * 1e9 / bus->second;
        std::printf("broadcast to 64 listeners: rtz %.0f deliveries/s, dbus-daemon %.0f deliveries/s\n", rtzRate,
                    busRate);
        std::printf("ratio %-28s / %-30s = %.3f (time per delivery)\n", "rtz broadcast to 64",
                    "dbus-daemon signal to 64", busRate / rtzRate);
    }
#endif
    unlink(traceFile.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);  // the runtime directory and its sockets
    if (world.failures > 0) {
        std::fprintf(stderr, "bench_routing: %d listeners ended without a delivery\n", world.failures);
        return 1;
    }
    return 0;
}
