// Hostile desktop peers with real processes: any process may send, post or
// rename at the daemon's two windows, and none of it may break the bus. Each
// act runs beside a healthy rtzc listener and sender and a member that has
// deliveries queued; afterwards the daemon still serves, finds itself by its
// titles, answers status and list, delivers to the pair and hands the member
// everything queued, in order. And under a flood of eight senders every
// request is answered within a second, a pair that joins mid-flood is served
// within a second, and every request taken is delivered exactly once, in
// order per sender.
#include "daemon/rtzmembers.h"
#include "ipc/rtzproto.h"
#include "platform/platform.h"
#include "platform/platwin.h"
#include "tests/support/deliveries.h"
#include "tests/support/procs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// How long a healthy peer may wait beside a hostile one.
constexpr uint32_t kFairMs = 1000;
// The send timeout of the hostile-act fixture: the member stopped inside its
// window procedure is hung after it, the healthy ones never reach it.
constexpr uint32_t kSendTimeoutMs = 1000;
// The flood's senders and pair must end within this (it only catches hangs;
// under Wine on a loaded machine the flood has taken 100 s).
constexpr uint32_t kFloodHangMs = 200000;
// The flood's listeners of kind 7. Under Wine a delivery costs about as much
// as the request it serves: with one listener the flood takes about half the
// time of two.
constexpr size_t kFloodListeners = 1;

std::string num(uint64_t v) { return std::to_string(v); }

bool startsWith(const std::string &s, const std::string &prefix) { return s.rfind(prefix, 0) == 0; }

// The texts of the kind 7 deliveries in an rtzc listen output file, in order.
std::vector<std::string> listenedTexts(const std::string &path) {
    std::vector<std::string> out;
    for (const std::string &l : linesOf(path)) {
        size_t at = l.find(" text=\"");
        if (startsWith(l, "kind=7 ") && at != std::string::npos && l.back() == '"')
            out.push_back(l.substr(at + 7, l.size() - at - 8));
    }
    return out;
}

// Makes (or, with on false, removes) the file at path.
void setFile(const std::string &path, bool on) {
    if (!on) {
        std::remove(path.c_str());
        return;
    }
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fclose(f);
}

// A fresh daemon, with the rtzc sender's identity and the two windows it
// owns; the base of both fixtures.
class DaemonTest : public ::testing::Test {
  protected:
    // In SetUp, after RTZ_NEED_WINDOWS: a work folder named after prefix, the
    // send timeout, and the daemon started, tracing only when trace is set.
    void startDaemon(const char *prefix, uint32_t sendTimeoutMs, bool trace) {
        setEnv("RTZ_SEND_TIMEOUT", num(sendTimeoutMs));
        prepareDaemonTest(prefix, &dir);
        if (HasFatalFailure()) return;
        if (!trace) std::remove(tracePath.c_str());
        launchDaemon(&daemon);
        if (HasFatalFailure()) return;
        rtzWindow = platFindWindow("RTZ");
        ASSERT_TRUE(waitFor([] { return platFindWindow(RTZ_MONITOR_TITLE) != 0; })) << "no monitor window";
        monitorWindow = platFindWindow(RTZ_MONITOR_TITLE);
    }
    // One rtzc send of kind 7, the healthy pair's sender; its exit status.
    static int send(const std::string &text) {
        return runProc(binPath("rtzc"), {"send", "--kind", "7", "--text", text, "--id", "9.9.9.9@sender/9.0"});
    }
    void TearDown() override {
        killProc(&daemon);
        setEnv("RTZ_SEND_TIMEOUT", nullptr);
    }
    std::string dir;
    Proc daemon{0, -1};
    PlatHwnd rtzWindow = 0, monitorWindow = 0;
};

// ---------------------------------------------------------------------------
// Acts on the daemon's windows.

class HostilePeer : public DaemonTest {
  protected:
    void SetUp() override {
        RTZ_NEED_WINDOWS();
        startDaemon("rtzh", kSendTimeoutMs, true);
        if (HasFatalFailure()) return;
        stall = dir + sep + "stall";
        healthy = startListener(dir, 0, "1.0.0.0@healthy/1.0", {"--kind", "7"}, 30000);
        slow = startMember(dir + sep + "slow.out", "slow", 2, 7, stall, "inside");
        ASSERT_FALSE(HasFailure());
    }
    void TearDown() override {
        endAct();
        std::remove(stall.c_str());
        killProc(&healthy.proc);
        killProc(&slow.proc);
        DaemonTest::TearDown();
    }

    // The slow member takes texts[0] and stops inside its window procedure;
    // its send times out and the rest of texts wait in its queue, while the
    // healthy listener gets them all.
    void queueForTheSlowMember(const std::vector<std::string> &texts) {
        setFile(stall, true);
        ASSERT_EQ(send(texts[0]), 0);
        ASSERT_TRUE(waitFor([&] { return memberData(slow).size() == 1; }));
        for (size_t i = 1; i < texts.size(); i++) ASSERT_EQ(send(texts[i]), 0);
        ASSERT_TRUE(waitFor([&] { return listenedTexts(healthy.out).size() == texts.size(); }));
        std::vector<std::string> t = traceLines();
        ASSERT_TRUE(hasLine(t, "Send timed out   " + texts[0] + "   " + num(slow.window)));
        for (size_t i = 1; i < texts.size(); i++)
            ASSERT_TRUE(hasLine(t, "Queued for window   " + texts[i] + "   " + num(slow.window))) << texts[i];
    }

    // Starts rtzhostile with args on a thread of its own (runProc's hang
    // catcher: 30 s), so that the daemon can be tried while the act still
    // waits for its answer.
    void startAct(const std::vector<std::string> &args) {
        actArgs = args;
        actor = std::thread([this] { actStatus = runProc(binPath("rtzhostile"), actArgs, &actOut); });
    }
    // Waits for the act to end and shows what it said; it must have found
    // its window and taken its arguments.
    void endAct() {
        if (!actor.joinable()) return;
        actor.join();
        printf("rtzhostile %s: status %d: %s\n", actArgs[0].c_str(), actStatus, actOut.c_str());
        EXPECT_NE(actStatus, 4) << "rtzhostile found no window to act on";
        EXPECT_NE(actStatus, 2) << "rtzhostile did not take its arguments";
    }

    // After an act: the daemon runs and serves under its titles; status and
    // list answer; the pair delivers; the slow member, once it answers, gets
    // queued and everything after it in order; rtzc close (WM_CLOSE to
    // "RTZ") still ends the daemon, with status 0.
    void expectStillServes(const std::vector<std::string> &queued) {
        // A daemon that ended is told apart from one that lost its title (a
        // process may take a while to end once its windows have gone).
        if (platFindWindow("RTZ") != rtzWindow || waitProc(&daemon, 0)) {
            if (waitProc(&daemon, 5000)) FAIL() << "the daemon ended, with status " << daemon.status;
            FAIL() << "the daemon is no longer found by its title";
        }
        EXPECT_EQ(platFindWindow(RTZ_MONITOR_TITLE), monitorWindow) << "the monitor window is lost";
        std::string status, list;
        EXPECT_EQ(runProc(binPath("rtzc"), {"status"}, &status), 0) << status;
        EXPECT_EQ(runProc(binPath("rtzc"), {"list"}, &list), 0) << list;
        EXPECT_NE(list.find("window=" + num(healthy.window) + " id=1.0.0.0@healthy/1.0"), std::string::npos) << list;
        EXPECT_NE(list.find("kind=7 context=0.0.0.0@slow/2.0"), std::string::npos) << list;
        std::vector<std::string> all = queued;
        all.push_back("after");
        int sent = send("after");
        EXPECT_EQ(sent, 0);
        if (sent == 0) {
            EXPECT_TRUE(waitFor([&] { return listenedTexts(healthy.out).size() >= all.size(); }))
                << "the pair's send was not delivered";
        }
        setFile(stall, false);
        waitFor([&] { return memberData(slow).size() >= all.size(); });
        platWinSleep(300);  // nothing more may come
        EXPECT_EQ(memberData(slow), all) << "the slow member lost or reordered what was queued for it";
        EXPECT_EQ(listenedTexts(healthy.out), all);
        EXPECT_EQ(runProc(binPath("rtzc"), {"close"}), 0);
        EXPECT_TRUE(waitProc(&daemon, 10000)) << "rtzc close did not end the daemon";
        EXPECT_EQ(daemon.status, 0);
    }

    std::string stall;
    RtzcListener healthy{{0, -1}, "", 0, ""};
    RtzMember slow;
    std::thread actor;  // runs the act
    std::vector<std::string> actArgs;
    int actStatus = -1;
    std::string actOut;
};

// One act of a peer on the daemon's windows: rtzhostile's arguments.
struct Act {
    const char *name;
    std::vector<std::string> args;
};

void PrintTo(const Act &a, std::ostream *os) { *os << a.name; }

class HostileAct : public HostilePeer, public ::testing::WithParamInterface<Act> {};

// WM_COPYDATA of 2 MiB or more: Wine's GetMessageA fails in the receiver
// (-1); a loop that takes -1 for its end would end the daemon.
const Act acts[] = {
#ifdef _WIN32
    {"CopyData2MiBToRtz", {"copydata", "RTZ", num(RTZ_REQ_SEND), num(2u << 20)}},
    {"CopyData16MiBToRtz", {"copydata", "RTZ", num(RTZ_REQ_SEND), num(16u << 20)}},
    {"CopyData2MiBToMonitor", {"copydata", RTZ_MONITOR_TITLE, num(RTZ_MON_LIST), num(2u << 20)}},
    {"CopyData16MiBToMonitor", {"copydata", RTZ_MONITOR_TITLE, num(RTZ_MON_LIST), num(16u << 20)}},
    {"SetTextOfRtz", {"settext", "RTZ", "taken over"}},
    {"SetTextOfMonitor", {"settext", RTZ_MONITOR_TITLE, "taken over"}},
#endif
    {"CloseToMonitor", {"post", RTZ_MONITOR_TITLE, num(PLAT_WM_CLOSE), "0", "0", "1"}},
};

TEST_P(HostileAct, TheDaemonStillServesAndLosesNothingQueued) {
    const std::vector<std::string> queued = {"q1", "q2", "q3"};
    queueForTheSlowMember(queued);
    if (HasFatalFailure()) return;
    startAct(GetParam().args);
    // The act reaches the daemon; a WM_COPYDATA that the window system
    // cannot hand over may wait for its answer until its own timeout, while
    // the daemon must serve on.
    platWinSleep(500);
    expectStillServes(queued);
    endAct();
    if (GetParam().args[0] == "settext") {
        EXPECT_EQ(platFindWindow("taken over"), 0u) << "a window was renamed";
    }
}

INSTANTIATE_TEST_SUITE_P(OnTheDaemonsWindows, HostileAct, ::testing::ValuesIn(acts),
                         [](const ::testing::TestParamInfo<Act> &info) { return std::string(info.param.name); });

// Awake notices posted by a third process for a member that is stopped and
// has deliveries queued. Taken for real, each would make the daemon send to
// the stopped member, wait out the send timeout and (Win32) lose the delivery
// it tried; the daemon must take only the window system's own notices.
TEST_F(HostilePeer, ForgedAwakeNoticesAreIgnored) {
    std::vector<std::string> queued;
    for (int i = 1; i <= 8; i++) queued.push_back("w" + num(i));
    queueForTheSlowMember(queued);
    if (HasFatalFailure()) return;
    startAct({"post", "RTZ", num(RTZ_WM_AWAKE), num(slow.window), "0", "5"});
    endAct();
    // Long enough for the daemon to act on all five, were it to.
    platWinSleep(5 * kSendTimeoutMs + 1000);
    expectStillServes(queued);
    std::vector<std::string> t = traceLines();
    std::vector<std::string> timedOut;
    for (const std::string &l : t)
        if (startsWith(l, "Send timed out   ") && l.substr(l.rfind("   ") + 3) == num(slow.window))
            timedOut.push_back(l);
    EXPECT_EQ(timedOut, (std::vector<std::string>{"Send timed out   w1   " + num(slow.window)}))
        << "the daemon sent to the stopped member before it answered again";
}

// ---------------------------------------------------------------------------
// A flood with fair service.

class HostileFlood : public DaemonTest {
  protected:
    void floodWithAPair(bool pairBound);
    void SetUp() override {
        RTZ_NEED_WINDOWS();
        // Every taken send must reach every listener: only a hang may reach
        // the send timeout (as in the load test). Tracing off: under Wine a
        // trace line costs more than a request.
        startDaemon("rtzf", 120000, false);
    }
    void TearDown() override {
        for (Proc &p : procs) killProc(&p);
        for (RtzcListener &l : listeners) killProc(&l.proc);
        DaemonTest::TearDown();
    }
    // Starts rtzhostile with args (its output file first after the mode) and
    // waits for its ready line.
    void startReady(const std::vector<std::string> &args) {
        procs.push_back(startProc(binPath("rtzhostile"), args));
        Proc &p = procs.back();
        ASSERT_TRUE(waitFor(
            [&] {
                std::vector<std::string> l = linesOf(args[1]);
                return (!l.empty() && l[0] == "ready") || waitProc(&p, 0);
            },
            60000));
        ASSERT_FALSE(waitProc(&p, 0)) << args[0] << " ended with status " << p.status;
    }
    std::vector<RtzcListener> listeners;
    std::vector<Proc> procs;
};

// What one flood sender wrote: its refused sends and its longest wait.
struct FloodResult {
    bool done = false;
    uint32_t start = 0, end = 0;  // ticks of its first send and after its last
    int sends = 0;
    std::set<int> refused;
    std::vector<int> odd;  // sends answered neither 0 nor -1
    uint32_t longest = 0;  // ms
    int longestAt = -1;    // the send that waited longest
    std::vector<uint32_t> waits;
};

FloodResult readFlood(const std::string &path) {
    FloodResult r;
    for (const std::string &l : linesOf(path)) {
        if (l == "done") r.done = true;
        if (startsWith(l, "start ")) r.start = static_cast<uint32_t>(strtoul(l.c_str() + 6, nullptr, 10));
        if (startsWith(l, "end ")) r.end = static_cast<uint32_t>(strtoul(l.c_str() + 4, nullptr, 10));
        if (l.size() < 2 || (l[0] != 't' && l[0] != 'r' && l[0] != 'o') || l[1] != ' ') continue;
        char *end = nullptr;
        int i = static_cast<int>(strtol(l.c_str() + 2, &end, 10));
        uint32_t ms = static_cast<uint32_t>(strtoul(end, nullptr, 10));
        r.sends++;
        if (l[0] == 'r') r.refused.insert(i);
        if (l[0] == 'o') r.odd.push_back(i);
        r.waits.push_back(ms);
        if (ms > r.longest || r.longestAt < 0) {
            r.longest = ms;
            r.longestAt = i;
        }
    }
    return r;
}

// 8 senders, 30,000 sends in all, to kind 7 with its listener; a pair
// (listener and sender of kind 9) joins a quarter into the flood. With pairBound,
// the pair's own delivery must come within kFairMs too.
void HostileFlood::floodWithAPair(bool pairBound) {
    const int senders = 8, perSender = 3750;
    for (size_t i = 0; i < kFloodListeners; i++) {
        listeners.push_back(
            startListener(dir, i, num(i + 1) + ".0.0.0@floodl/" + num(i + 1) + ".0", {"--kind", "7"}, 30000));
        ASSERT_NE(listeners.back().window, 0u);
    }
    const std::string go = dir + sep + "go", pairGo = dir + sep + "pairgo", pairOut = dir + sep + "pair.out";
    std::vector<std::string> outs;
    for (int s = 0; s < senders; s++) {
        outs.push_back(dir + sep + "flood" + num(s) + ".out");
        startReady({"flood", outs.back(), "7", num(perSender), "s" + num(s), num(s + 1), go});
        if (HasFatalFailure()) return;
    }
    startReady({"pair", pairOut, "9", pairGo});
    if (HasFatalFailure()) return;

    setFile(go, true);
    uint32_t t0 = platTickCount();
    // The pair joins once every sender has sent a quarter of its share: the
    // flood's pace differs tenfold between the builds.
    waitFor(
        [&] {
            for (const std::string &o : outs) {
                std::vector<std::string> l = linesOf(o);
                if (std::find(l.begin(), l.end(), "quarter") == l.end()) return false;
            }
            return true;
        },
        kFloodHangMs / 4);
    setFile(pairGo, true);
    // One deadline for all of them: it only catches a hang.
    for (Proc &p : procs) {
        uint32_t spent = platTickCount() - t0;
        ASSERT_TRUE(waitProc(&p, spent < kFloodHangMs ? kFloodHangMs - spent : 0))
            << "a flood sender or the pair did not end: the daemon hangs";
        EXPECT_EQ(p.status, 0);
    }

    // The results of every sender.
    std::vector<FloodResult> results;
    std::vector<uint32_t> waits;
    size_t taken = 0, refused = 0;
    int worst = 0;
    uint32_t floodEnd = t0;
    for (int s = 0; s < senders; s++) {
        results.push_back(readFlood(outs[static_cast<size_t>(s)]));
        const FloodResult &r = results.back();
        EXPECT_TRUE(r.done) << "sender " << s;
        EXPECT_EQ(r.sends, perSender) << "sender " << s;
        EXPECT_EQ(r.odd, std::vector<int>{}) << "sender " << s << ": sends answered neither 0 nor -1";
        taken += static_cast<size_t>(r.sends) - r.refused.size();
        refused += r.refused.size();
        waits.insert(waits.end(), r.waits.begin(), r.waits.end());
        if (r.longest > results[static_cast<size_t>(worst)].longest) worst = s;
        if (static_cast<int32_t>(r.end - floodEnd) > 0) floodEnd = r.end;
    }
    std::sort(waits.begin(), waits.end());
    auto share = [&](double q) { return waits.empty() ? 0u : waits[static_cast<size_t>(q * (waits.size() - 1))]; };
    size_t overFair = static_cast<size_t>(waits.end() - std::upper_bound(waits.begin(), waits.end(), kFairMs));
    printf(
        "flood: %d senders, %zu sends (%zu taken, %zu refused) in %u ms; waits: median %u ms, 99%% %u ms, "
        "longest %u ms (sender %d, send %d); %zu over %u ms\n",
        senders, waits.size(), taken, refused, static_cast<unsigned>(floodEnd - t0), share(0.5), share(0.99),
        results[static_cast<size_t>(worst)].longest, worst, results[static_cast<size_t>(worst)].longestAt, overFair,
        static_cast<unsigned>(kFairMs));
    std::vector<std::string> pair = linesOf(pairOut);
    std::string pairText;
    for (const std::string &l : pair) pairText += l + "; ";
    uint32_t pairStart = pair.size() > 1 && startsWith(pair[1], "start ")
                             ? static_cast<uint32_t>(strtoul(pair[1].c_str() + 6, nullptr, 10))
                             : 0;
    printf("pair: joined %d ms into the flood, %d ms before its end: %s\n", static_cast<int>(pairStart - t0),
           static_cast<int>(floodEnd - pairStart), pairText.c_str());
    ASSERT_GT(static_cast<int32_t>(floodEnd - pairStart), 0) << "the flood was over before the pair joined";

    EXPECT_LE(results[static_cast<size_t>(worst)].longest, kFairMs)
        << "sender " << worst << " waited that long for the answer to send "
        << results[static_cast<size_t>(worst)].longestAt;
    std::string served = pair.empty() ? "" : pair.back();
    ASSERT_TRUE(startsWith(served, "served ")) << pairText;
    if (pairBound) {
        EXPECT_LE(strtoul(served.c_str() + 7, nullptr, 10), kFairMs) << "the pair that joined mid-flood: " << pairText;
    }

    // Every taken send reaches every listener once, in order per sender; the
    // marker after the flood closes the count.
    ASSERT_EQ(send("end"), 0);
    std::vector<Listener> got(listeners.size());
    for (size_t i = 0; i < got.size(); i++) {
        got[i].out = listeners[i].out;
        for (int s = 0; s < senders; s++) got[i].refused["s" + num(s)] = results[static_cast<size_t>(s)].refused;
    }
    ASSERT_TRUE(waitFor(got, 120000, [&] { return allHave(got, "end"); })) << "the marker did not arrive";
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].fault, "") << "listener " << i;
        EXPECT_EQ(got[i].deliveries, static_cast<long>(taken) + 1) << "listener " << i;
        for (int s = 0; s < senders; s++)
            EXPECT_EQ(got[i].due("s" + num(s)), perSender) << "listener " << i << ": sender " << s << " incomplete";
    }
}

TEST_F(HostileFlood, EveryRequestIsAnsweredSoonAndEveryTakenSendDeliveredOnceInOrder) {
    if (HasFatalFailure()) return;
    floodWithAPair(false);
}

// The pair's requests are taken at once, and its delivery waits for what is
// queued ahead of it: bound by the hold on POSIX, and on Win32 by deliveries
// that keep the other senders waiting in their own sends.
TEST_F(HostileFlood, APairThatJoinsMidFloodIsServedWithinOneSecond) {
    if (HasFatalFailure()) return;
    floodWithAPair(true);
}

}  // namespace
