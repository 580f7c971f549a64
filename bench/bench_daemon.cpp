// The daemon's costs: one trace line (open, seek, write, close) against a bare
// open/write/close of the same bytes, and one sent message through the POSIX
// window system against a raw socket round trip between the same processes.
#include "daemon/rtz.h"
#include "daemon/rtztrace.h"
#include "platform/platwin.h"

#include <benchmark/benchmark.h>

#include "bench/benchratio.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The first call creates the temporary directory and file and points RtzTrace at it; later calls
// return the same path, so both trace benchmarks write to one file. It is created here because
// BM_OpenWriteClose opens it without O_CREAT.
std::string traceFile() {
    static std::string path;
    if (path.empty()) {
        char tmpl[] = "/tmp/rtzb-XXXXXX";
        path = std::string(mkdtemp(tmpl)) + "/rtz.out";
        close(open(path.c_str(), O_CREAT | O_WRONLY, 0600));
        RtzTraceSetPath(path.c_str());
    }
    return path;
}

void BM_RtzTrace(benchmark::State &state) {
    std::string path = traceFile();
    uint64_t n = 0;
    for (auto _ : state) {
        RtzTrace("COPYDATA is a MULTICAST SEND", "some payload text", 1827);
        // Emptying the file every 65536 lines, off the clock, keeps it from growing without bound:
        // at the 81 bytes of the line in BM_OpenWriteClose, that is about 5.3 MB.
        if (++n % 65536 == 0) {
            state.PauseTiming();
            truncate(path.c_str(), 0);
            state.ResumeTiming();
        }
    }
    // Checked once after the loop, since calls made with tracing off would not time a written
    // line.
    if (RtzState.traceDisabled) state.SkipWithError("tracing went off");
}
BENCHMARK(BM_RtzTrace);

void BM_OpenWriteClose(benchmark::State &state) {
    std::string path = traceFile();
    const char line[] = "RTZ:  COPYDATA is a MULTICAST SEND   some payload text   1827 at time 123456789\r\n";
    uint64_t n = 0;
    for (auto _ : state) {
        int fd = open(path.c_str(), O_WRONLY | O_APPEND);
        // The minus one leaves out the terminating NUL.
        benchmark::DoNotOptimize(write(fd, line, sizeof line - 1));
        close(fd);
        if (++n % 65536 == 0) {
            state.PauseTiming();
            truncate(path.c_str(), 0);
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_OpenWriteClose);

// The peers of the round trips, forked before this process has windows.
PlatHwnd peerWindow;  // the child's window
// Minus one also tells startPeers that nothing has been started yet.
int rawSocket = -1;   // our end of the raw pair
pid_t peers[2];

// Answering wParam + 1 lets the sender tell a real reply from a default result; the quit message
// posted on destroy ends the child's message loop.
intptr_t echoProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == PLAT_WM_USER) return static_cast<intptr_t>(wParam + 1);
    if (msg == PLAT_WM_DESTROY) platPostQuitMessage(0);
    return platDefWindowProc(hwnd, msg, wParam, lParam);
}

// Both round-trip benchmarks call this, and whichever runs first starts the peers. The runtime
// directory is set before the forks so that parent and children share it.
void startPeers() {
    if (rawSocket >= 0) return;
    char tmpl[] = "/tmp/rtzr-XXXXXX";
    setenv("RTZ_RUNTIME_DIR", mkdtemp(tmpl), 1);
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    peers[0] = fork();
    if (peers[0] == 0) {
        // Without this close the child would hold the other end open itself and never read end of
        // file.
        close(sv[0]);
        char buf[8];
        while (read(sv[1], buf, sizeof buf) == static_cast<ssize_t>(sizeof buf))
            if (write(sv[1], buf, sizeof buf) != static_cast<ssize_t>(sizeof buf)) break;
        // Leaves without running the exit handlers or flushing the stdio buffers copied from the
        // parent.
        _exit(0);
    }
    close(sv[1]);
    rawSocket = sv[0];
    peers[1] = fork();
    if (peers[1] == 0) {
        PlatWindowClass cls{"echo", echoProc, 0, nullptr};
        platRegisterClass(&cls);
        platCreateWindow("echo", "ECHO", PLAT_WS_POPUP);
        PlatMsg m;
        while (platGetMessage(&m) > 0) platDispatchMessage(&m);
        _exit(0);
    }
    // The child creates its window in its own time, so the lookup is repeated; after 5000 misses
    // peerWindow stays 0.
    for (int i = 0; i < 5000 && peerWindow == 0; i++) {
        peerWindow = platFindWindow("ECHO");
        if (peerWindow == 0) platWinSleep(1);
    }
}

void BM_WindowSendRoundTrip(benchmark::State &state) {
    startPeers();
    uintptr_t i = 0;
    for (auto _ : state) {
        if (platSendMessage(peerWindow, PLAT_WM_USER, i, 0) != static_cast<intptr_t>(i + 1)) {
            state.SkipWithError("wrong answer");
            break;
        }
        i++;
    }
}
BENCHMARK(BM_WindowSendRoundTrip);

void BM_RawSocketRoundTrip(benchmark::State &state) {
    startPeers();
    benchRawRoundTrips(state, rawSocket, "raw peer gone");
}
BENCHMARK(BM_RawSocketRoundTrip);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The window peer inherited a copy of rawSocket, so the echo peer reads end of file only once
    // that process has exited and this end is closed; both come before the waits.
    if (peerWindow != 0) platPostMessage(peerWindow, PLAT_WM_CLOSE, 0, 0);
    if (rawSocket >= 0) close(rawSocket);
    // Entries stay 0 if a filter skipped the round trips, and waitpid would take 0 or -1 as a
    // group of children or any child.
    for (pid_t p : peers)
        if (p > 0) waitpid(p, nullptr, 0);
    std::printf("\n");
    printRatio(reporter, "BM_RtzTrace", "BM_OpenWriteClose");
    printRatio(reporter, "BM_WindowSendRoundTrip", "BM_RawSocketRoundTrip");
    return 0;
}
