// Peers that try to wedge the real daemon on the POSIX window system: a
// stream that never reads its replies, a flood beside it, a client that
// writes 32 MB before it reads, exhausted descriptors and a stalled partial
// frame. Each runs beside a healthy rtzc listen / rtzc send pair, which must
// be served while the attack still goes on; the deadlines only catch hangs.
#include "platform/platbytes.h"
#include "platform/platform.h"
#include "platform/platwin.h"
#include "tests/support/procs.h"
#include "rtz_config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The window system's wire protocol, as docs/posix-window-system.md gives it:
// these peers speak it from outside, as a foreign program would, so they take
// nothing from the layer's private header.
constexpr uint32_t kHeader = 12;  // bytes of a frame header
constexpr uint8_t kSend = 1;      // frame kinds
constexpr uint8_t kReply = 3;
constexpr uint8_t kFail = 4;
constexpr uint8_t kCopyData = 1;  // flags: the message is WM_COPYDATA
constexpr uint8_t kHasData = 2;   // and the request carries payload bytes

// CPU time (user + system) of a process in ms, or -1.
long cpuMs(pid_t pid) {
    FILE *f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr) return -1;
    char buf[1024];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    const char *p = strrchr(buf, ')');
    if (p == nullptr) return -1;
    unsigned long utime = 0, stime = 0;
    // Fields after the name: state(3) ... utime(14) stime(15).
    if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return -1;
    return static_cast<long>((utime + stime) * 1000 / static_cast<unsigned long>(sysconf(_SC_CLK_TCK)));
}

// A SEND frame of WM_COPYDATA with an unknown request code (the daemon traces
// it and does nothing else) and payload bytes of the given size.
std::string requestFrame(uint32_t seq, PlatHwnd to, uint32_t payload) {
    std::string f(kHeader + 32 + payload, '\0');
    unsigned char *p = reinterpret_cast<unsigned char *>(&f[0]);
    platStoreLe32(p, 32 + payload);
    platStoreLe32(p + 4, seq);
    p[8] = kSend;
    p[9] = kCopyData | kHasData;
    platStoreLe32(p + 12, to);
    platStoreLe32(p + 16, PLAT_WM_COPYDATA);
    platStoreLe64(p + 20, 0x51);
    platStoreLe32(p + 36, 1);  // an unknown code
    platStoreLe32(p + 40, payload);
    memset(p + 44, 'a', payload);
    return f;
}

// Writes all bytes, waiting at most 30 s for the daemon to take them (a
// daemon that wedges must fail the test, not hang it).
bool writeAll(int fd, const char *p, size_t n) {
    uint32_t t0 = platTickCount();
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            uint32_t spent = platTickCount() - t0;
            if (spent >= 30000) return false;
            pollfd pf{fd, POLLOUT, 0};
            poll(&pf, 1, static_cast<int>(30000 - spent));
            continue;
        }
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

class Wedge : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/rtzwg-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        setEnv("RTZ_RUNTIME_DIR", (dir + "/run").c_str());
        setEnv("QDIR", RTZ_CATALOG_DIR);
        unlink((std::string(RTZ_TRACE_DIR) + "/rtz.out").c_str());  // tracing off
    }
    void TearDown() override {
        for (int fd : attackers) close(fd);
        if (listener.handle != 0) killProc(&listener);
        if (daemonPid > 0) {
            kill(daemonPid, SIGKILL);
            waitpid(daemonPid, nullptr, 0);
        }
        if (!HasFailure()) {
            std::string rm = "rm -rf '" + dir + "'";
            EXPECT_EQ(system(rm.c_str()), 0);
        }
    }

    // Starts the daemon, with a descriptor limit when files > 0.
    void startDaemon(rlim_t files = 0) {
        std::string bin = binPath("rtz");
        daemonPid = fork();
        if (daemonPid == 0) {
            if (files > 0) {
                rlimit rl{files, files};
                setrlimit(RLIMIT_NOFILE, &rl);
            }
            // Under AddressSanitizer freed blocks wait in its quarantine
            // (256 MB by default); a small one keeps the resident size that
            // of the daemon's own buffers. Other builds ignore the setting.
            std::string asan = getenv("ASAN_OPTIONS") != nullptr ? getenv("ASAN_OPTIONS") : "";
            setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "quarantine_size_mb=8").c_str(), 1);
            execl(bin.c_str(), bin.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        for (uint32_t t0 = platTickCount(); platFindWindow("RTZ") == 0 && platTickCount() - t0 < 30000;)
            platWinSleep(2);
        daemonHwnd = platFindWindow("RTZ");
        ASSERT_NE(daemonHwnd, 0u);
        char path[128];
        snprintf(path, sizeof path, "%s/w%08x", (dir + "/run").c_str(), static_cast<unsigned>(daemonHwnd));
        daemonPath = path;
    }

    // A raw stream to the daemon's window; -1 when it cannot connect.
    int connectRaw(bool nonBlocking = false) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", daemonPath.c_str());
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 && errno != EINPROGRESS &&
            errno != EAGAIN) {
            close(fd);
            return -1;
        }
        return fd;
    }

    // True while the daemon has not closed the stream.
    static bool stillConnected(int fd) {
        pollfd p{fd, POLLRDHUP, 0};
        return poll(&p, 1, 0) == 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0;
    }

    // The healthy pair: a listener for kind 7, then a send of text; true once
    // the listener printed it (within 30 s).
    bool healthyPairServed(const std::string &text) {
        if (listener.handle == 0) {
            listenerOut = dir + "/listener";
            listener = startProc(binPath("rtzc"), {"listen", "--kind", "7", "--out", listenerOut});
            if (!waitForOutput("ready ", 30000)) return false;
        }
        Proc sender = startProc(binPath("rtzc"), {"send", "--kind", "7", "--text", text});
        bool sent = waitProc(&sender, 30000) && sender.status == 0;
        if (!sent) killProc(&sender);
        return sent && waitForOutput("text=\"" + text + "\"", 30000);
    }

    bool waitForOutput(const std::string &what, uint32_t ms) {
        for (uint32_t t0 = platTickCount(); platTickCount() - t0 < ms; platWinSleep(5)) {
            std::string out;
            if (readFile(listenerOut, &out) && out.find(what) != std::string::npos) return true;
        }
        return false;
    }

    std::string dir;
    pid_t daemonPid = 0;
    PlatHwnd daemonHwnd = 0;
    std::string daemonPath;
    Proc listener{0, -1};
    std::string listenerOut;
    std::vector<int> attackers;
};

// Pipelines count small requests on fd and never reads: the daemon's
// replies (20 bytes each) overflow the stream's kernel buffer.
void pipelineRequests(int fd, PlatHwnd to, int count) {
    std::string all;
    for (int i = 0; i < count; i++) all += requestFrame(static_cast<uint32_t>(i + 1), to, 0);
    ASSERT_TRUE(writeAll(fd, all.data(), all.size()));
}

TEST_F(Wedge, AClientThatNeverReadsItsRepliesBlocksNobody) {
    startDaemon();
    int fd = connectRaw();
    ASSERT_GE(fd, 0);
    attackers.push_back(fd);
    // 30,000 replies are 600 KB: more than the kernel holds, less than the
    // output cap, so the stream stays open and unread.
    pipelineRequests(fd, daemonHwnd, 30000);
    EXPECT_TRUE(healthyPairServed("served-beside-a-silent-reader"));
    EXPECT_TRUE(stillConnected(fd)) << "the attacker was closed: the test did not keep the wedge";
}

TEST_F(Wedge, AFloodBesideAWedgedStreamKeepsTheDaemonSmall) {
    startDaemon();
    int wedged = connectRaw();
    ASSERT_GE(wedged, 0);
    attackers.push_back(wedged);
    pipelineRequests(wedged, daemonHwnd, 30000);
    int flood = connectRaw();
    ASSERT_GE(flood, 0);
    attackers.push_back(flood);
    // 400 MB in frames of 64 KiB, written by a thread while the pair is tried.
    std::atomic<bool> done{false};
    std::atomic<bool> ok{true};
    std::thread writer([&] {
        std::string frame = requestFrame(1, daemonHwnd, PLAT_COPYDATA_MAX);
        for (size_t sent = 0; sent < (400u << 20); sent += frame.size())
            if (!writeAll(flood, frame.data(), frame.size())) {
                ok = false;
                break;
            }
        done = true;
    });
    long peak = 0;
    bool servedDuring = false;
    while (!done) {
        long kib = residentKiB(daemonPid);
        if (kib > peak) peak = kib;
        if (!servedDuring) servedDuring = healthyPairServed("served-beside-a-flood");
        platWinSleep(20);
    }
    writer.join();
    EXPECT_TRUE(ok) << "the flood's stream was closed";
    EXPECT_TRUE(servedDuring || healthyPairServed("served-after-a-flood"));
    EXPECT_LT(peak, 64L * 1024) << "KiB resident at the peak";
    EXPECT_TRUE(stillConnected(wedged));
}

TEST_F(Wedge, AClientThatWritesThirtyTwoMegabytesBeforeItReadsGetsEveryReply) {
    // 16,384 requests of 2 KiB: their 320 KiB of replies stay under the
    // output cap, so the client is served in full once it reads.
    startDaemon();
    int fd = connectRaw();
    ASSERT_GE(fd, 0);
    attackers.push_back(fd);
    const int count = 16384;
    std::atomic<bool> wrote{false};
    std::thread writer([&] {
        std::string frame = requestFrame(0, daemonHwnd, 2048 - kHeader - 32);
        bool all = true;
        for (int i = 1; i <= count && all; i++) {
            platStoreLe32(reinterpret_cast<unsigned char *>(&frame[4]), static_cast<uint32_t>(i));
            all = writeAll(fd, frame.data(), frame.size());
        }
        wrote = all;
    });
    EXPECT_TRUE(healthyPairServed("served-beside-a-writer"));
    writer.join();
    ASSERT_TRUE(wrote);
    // Every reply, in order.
    std::string in;
    int next = 1;
    char buf[65536];
    for (uint32_t t0 = platTickCount(); next <= count && platTickCount() - t0 < 30000;) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        ASSERT_GT(n, 0) << "the daemon closed the stream after " << next - 1 << " replies";
        in.append(buf, static_cast<size_t>(n));
        size_t at = 0;
        while (in.size() - at >= kHeader + 8) {
            const unsigned char *p = reinterpret_cast<const unsigned char *>(in.data() + at);
            ASSERT_EQ(p[8], kReply);
            ASSERT_EQ(platLoadLe32(p + 4), static_cast<uint32_t>(next));
            next++;
            at += kHeader + 8;
        }
        in.erase(0, at);
    }
    EXPECT_EQ(next, count + 1);
}

TEST_F(Wedge, ExhaustedDescriptorsNeitherSpinNorStopTheDaemonForGood) {
    startDaemon(64);
    // Streams until the daemon has no descriptor left (it keeps a few of its
    // own); the rest wait in its backlog.
    for (int i = 0; i < 120; i++) {
        int fd = connectRaw(true);
        ASSERT_GE(fd, 0);
        attackers.push_back(fd);
    }
    platWinSleep(300);
    long cpu0 = cpuMs(daemonPid);
    uint32_t t0 = platTickCount();
    platWinSleep(2000);
    long cpu1 = cpuMs(daemonPid);
    uint32_t wall = platTickCount() - t0;
    ASSERT_GE(cpu0, 0);
    EXPECT_LT(cpu1 - cpu0, static_cast<long>(wall) / 4) << "ms of CPU in " << wall << " ms while out of descriptors";
    // The streams it took first go (those after them wait in its backlog):
    // the daemon serves again.
    for (int i = 0; i < 90; i++) close(attackers[static_cast<size_t>(i)]);
    attackers.erase(attackers.begin(), attackers.begin() + 90);
    EXPECT_TRUE(healthyPairServed("served-after-descriptors-freed"));
}

TEST_F(Wedge, AStalledPartialFrameIsFailedAndClosedAfterTheBound) {
    setEnv("RTZ_FRAME_TIMEOUT", "500");
    startDaemon();
    unsetenv("RTZ_FRAME_TIMEOUT");
    int fd = connectRaw();
    ASSERT_GE(fd, 0);
    attackers.push_back(fd);
    std::string frame = requestFrame(77, daemonHwnd, PLAT_COPYDATA_MAX);
    ASSERT_TRUE(writeAll(fd, frame.data(), frame.size() - 1));  // all but the last byte
    EXPECT_TRUE(healthyPairServed("served-beside-a-partial-frame"));
    // A FAIL for the frame's sequence number, then the end of the stream.
    std::string in;
    char buf[4096];
    ssize_t n;
    uint32_t t0 = platTickCount();
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 30000) > 0 && (n = recv(fd, buf, sizeof buf, 0)) > 0) in.append(buf, static_cast<size_t>(n));
    uint32_t took = platTickCount() - t0;
    ASSERT_GE(in.size(), static_cast<size_t>(kHeader));
    const unsigned char *h = reinterpret_cast<const unsigned char *>(in.data());
    EXPECT_EQ(h[8], kFail);
    EXPECT_EQ(platLoadLe32(h + 4), 77u);
    EXPECT_NE(in.find("incomplete frame"), std::string::npos);
    EXPECT_LT(took, 30000u);
}

}  // namespace
