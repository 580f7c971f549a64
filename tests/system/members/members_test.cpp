// Slow, hung and vanished members with real processes, on both builds: a
// member that stops answering (inside its window procedure, or by no longer
// pumping its messages) stalls nobody else; what is meant for it reaches it
// in order once it answers; a flood while it is slow is delivered exactly
// once or refused visibly; a killed member is forgotten; the totals refuse
// visibly; the monitor window answers; of two daemons started at once one
// serves; a refused POSIX start says why.
#include "platform/platform.h"
#include "platform/platwin.h"
#include "tests/support/procs.h"
#include "rtz_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ;
#endif

namespace {

using Member = RtzMember;

const uint32_t hangMs = 30000;  // catches hangs only

std::string num(uint32_t v) { return std::to_string(v); }

class Members : public ::testing::Test {
  protected:
    void SetUp() override {
        RTZ_NEED_WINDOWS();
        setEnv("RTZ_SEND_TIMEOUT", "500");
        prepareDaemonTest("rtzm", &dir);
        if (HasFatalFailure()) return;
        stall = dir + sep + "stall";
    }
    void TearDown() override {
        std::remove(stall.c_str());
        for (Member &m : members) killProc(&m.proc);
        for (Proc &d : daemons) killProc(&d);
        setEnv("RTZ_SEND_TIMEOUT", nullptr);
        setEnv("RTZ_LOCAL_HOST", nullptr);
    }
    void startDaemon() {
        daemons.push_back(startProc(binPath("rtz"), {}));
        ASSERT_NE(daemons.back().handle, 0);
        ASSERT_TRUE(waitFor([&] { return platFindWindow("RTZ") != 0 || waitProc(&daemons.back(), 0); }, 60000));
        ASSERT_NE(platFindWindow("RTZ"), 0u) << "the daemon did not start";
    }
    // Starts "rtzmember listen" and waits for its ready line.
    Member &listen(const char *host, int w4, int kind, const char *how = nullptr) {
        std::string out = dir + sep + "member" + std::to_string(members.size()) + ".out";
        members.push_back(startMember(out, host, w4, kind, stall, how));
        return members.back();
    }
    std::vector<std::string> data(const Member &m) { return memberData(m); }
    int send(int kind, const std::string &text) {
        return runProc(binPath("rtzmember"), {"send", std::to_string(kind), text});
    }
    void setStall(bool on) {
        if (on) {
            FILE *f = fopen(stall.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            fclose(f);
        } else {
            std::remove(stall.c_str());
        }
    }
    std::string dir, stall;
    std::vector<Proc> daemons;
    std::deque<Member> members;
};

// A member that stops answering inside its window procedure: it has taken
// the delivery that timed out, so that one completes on both builds.
TEST_F(Members, AStoppedMemberStallsNobodyAndGetsEverythingInOrderOnceItAnswers) {
    startDaemon();
    Member &healthy = listen("healthy", 1, 7);
    Member &slow = listen("slow", 2, 7, "inside");  // walked first: its registration is the newer
    ASSERT_FALSE(HasFailure());
    setStall(true);
    EXPECT_EQ(send(7, "m1"), 0);
    ASSERT_TRUE(waitFor([&] { return data(slow).size() == 1; }));
    EXPECT_EQ(send(7, "m2"), 0);
    EXPECT_EQ(send(7, "m3"), 0);
    // Still stopped: the others are served, and a new tool joins.
    ASSERT_TRUE(waitFor([&] { return data(healthy).size() == 3; })) << "the healthy member was held";
    Member &late = listen("late", 3, 8);
    ASSERT_NE(late.window, 0u) << "a new tool could not join";
    EXPECT_EQ(send(8, "n1"), 0);
    ASSERT_TRUE(waitFor([&] { return data(late).size() == 1; }));
    EXPECT_EQ(data(slow), (std::vector<std::string>{"m1"}));
    EXPECT_EQ(data(healthy), (std::vector<std::string>{"m1", "m2", "m3"}));

    setStall(false);
    ASSERT_TRUE(waitFor([&] { return data(slow).size() == 3; }));
    platWinSleep(300);
    EXPECT_EQ(data(slow), (std::vector<std::string>{"m1", "m2", "m3"}));
    // Its INIT notice of the late tool came late too.
    EXPECT_TRUE(hasLine(linesOf(slow.out), "init " + num(late.window)));

    std::vector<std::string> t = traceLines();
    const std::string w = num(slow.window);
    EXPECT_TRUE(hasLine(t, "Send timed out   m1   " + w));
    EXPECT_TRUE(hasLine(t, "Queued for window   m2   " + w));
    EXPECT_TRUE(hasLine(t, "Queued for window   m3   " + w));
    EXPECT_TRUE(hasLine(t, "Queued for window   INIT notice   " + w));
    EXPECT_TRUE(hasLine(t, "Delivered late   m2   " + w));
    EXPECT_TRUE(hasLine(t, "Delivered late   m3   " + w));
    EXPECT_TRUE(hasLine(t, "Delivered late   INIT notice   " + w));
    EXPECT_FALSE(hasLine(t, "Forgot context of vanished window   0.0.0.0@slow/2.0   " + w)) << "slow is not gone";
}

// A member that stops pumping its messages has not taken the delivery that
// times out: on POSIX it waits in its stream and arrives; on Win32 it is
// withdrawn and that one delivery is missed. Everything after it arrives.
TEST_F(Members, AMemberThatStopsPumpingMissesAtMostTheDeliveryThatTimedOut) {
    startDaemon();
    Member &healthy = listen("healthy", 1, 7);
    Member &slow = listen("slow", 2, 7, "outside");
    ASSERT_FALSE(HasFailure());
    setStall(true);
    EXPECT_EQ(send(7, "m1"), 0);
    ASSERT_TRUE(waitFor([&] { return data(slow).size() == 1; }));
    platWinSleep(100);  // back in its main loop, not pumping
    EXPECT_EQ(send(7, "m2"), 0);
    EXPECT_EQ(send(7, "m3"), 0);
    ASSERT_TRUE(waitFor([&] { return data(healthy).size() == 3; })) << "the healthy member was held";
    setStall(false);
    ASSERT_TRUE(waitFor([&] { return data(slow).size() >= 2 && data(slow).back() == "m3"; }));
    platWinSleep(300);
#ifdef _WIN32
    EXPECT_EQ(data(slow), (std::vector<std::string>{"m1", "m3"}));
#else
    EXPECT_EQ(data(slow), (std::vector<std::string>{"m1", "m2", "m3"}));
#endif
    std::vector<std::string> t = traceLines();
    EXPECT_TRUE(hasLine(t, "Send timed out   m2   " + num(slow.window)));
    EXPECT_TRUE(hasLine(t, "Delivered late   m3   " + num(slow.window)));
}

TEST_F(Members, ASendTimeoutOfZeroWaitsAsBefore) {
    setEnv("RTZ_SEND_TIMEOUT", "0");
    startDaemon();
    Member &healthy = listen("healthy", 1, 7);
    Member &slow = listen("slow", 2, 7, "inside");
    ASSERT_FALSE(HasFailure());
    setStall(true);
    Proc sender = startProc(binPath("rtzmember"), {"send", "7", "m1"});
    ASSERT_TRUE(waitFor([&] { return data(slow).size() == 1; }));
    platWinSleep(1500);  // three times the timeout of the other tests
    EXPECT_FALSE(waitProc(&sender, 0)) << "the daemon did not wait for the stopped member";
    EXPECT_EQ(data(healthy).size(), 0u);
    setStall(false);
    ASSERT_TRUE(waitProc(&sender, hangMs));
    EXPECT_EQ(sender.status, 0);
    ASSERT_TRUE(waitFor([&] { return data(healthy).size() == 1; }));
    EXPECT_FALSE(hasLine(traceLines(), "Send timed out   m1   " + num(slow.window)));
}

// N sent, T taken, T delivered: each request of a flood while a member is
// stopped is delivered exactly once, or refused visibly.
TEST_F(Members, AFloodWhileAMemberIsSlowIsDeliveredOnceOrRefusedVisibly) {
    startDaemon();
    Member &healthy = listen("healthy", 1, 7);
    Member &slow = listen("slow", 2, 7, "inside");
    ASSERT_FALSE(HasFailure());
    setStall(true);
    EXPECT_EQ(send(7, "start"), 0);
    ASSERT_TRUE(waitFor([&] { return data(slow).size() == 1; }));
    const int n = 3000;
    std::string floodOut = dir + sep + "flood.out";
    Proc flood = startProc(binPath("rtzmember"), {"flood", floodOut, "7", std::to_string(n)});
    ASSERT_TRUE(waitProc(&flood, 120000));
    EXPECT_EQ(flood.status, 0);
    std::vector<std::string> lines = linesOf(floodOut);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "done");
    std::set<int> refused;
    for (const std::string &l : lines)
        if (l.rfind("refused ", 0) == 0) refused.insert(atoi(l.c_str() + 8));
    const size_t taken = n - refused.size();
    ASSERT_TRUE(waitFor([&] { return data(healthy).size() >= taken + 1; }, 120000))
        << data(healthy).size() << " delivered of " << taken << " taken";
    platWinSleep(500);
    std::vector<std::string> got = data(healthy);
    ASSERT_EQ(got.size(), taken + 1);
    std::set<int> seen;
    for (size_t i = 1; i < got.size(); i++) {
        int k = atoi(got[i].c_str() + 1);
        EXPECT_TRUE(seen.insert(k).second) << "delivered twice: " << k;
        EXPECT_EQ(refused.count(k), 0u) << "refused and delivered: " << k;
    }
    EXPECT_EQ(seen.size(), taken);
    printf("flood: %d sent, %zu taken, %zu refused, %zu delivered\n", n, taken, refused.size(), seen.size());
    std::vector<std::string> t = traceLines();
    size_t refusals = static_cast<size_t>(std::count_if(
        t.begin(), t.end(), [](const std::string &l) { return l.rfind("Request dropped: queue full", 0) == 0; }));
    EXPECT_EQ(refusals, refused.size());
    setStall(false);
}

// A member killed with kill -9 (TerminateProcess): after the next multicast
// its context and registration are gone; restarted with the same fixed id, it
// receives each message once.
TEST_F(Members, AKilledMemberIsForgottenAndItsRestartReceivesEachMessageOnce) {
    startDaemon();
    Member &healthy = listen("healthy", 1, 7);
    Member &fixed = listen("fixed", 42, 7);
    ASSERT_FALSE(HasFailure());
    const uint32_t old = fixed.window;
    killProc(&fixed.proc);
    EXPECT_EQ(send(7, "after"), 0);
    ASSERT_TRUE(waitFor([&] { return data(healthy).size() == 1; }));
    std::vector<std::string> t = traceLines();
    EXPECT_TRUE(hasLine(t, "Forgot context of vanished window   0.0.0.0@fixed/42.0   " + num(old)));
    EXPECT_TRUE(hasLine(t, "Forgot registration of vanished window   0.0.0.0@fixed/42.0   7"));

    Member &again = listen("fixed", 42, 7);
    EXPECT_EQ(send(7, "one"), 0);
    EXPECT_EQ(send(7, "two"), 0);
    ASSERT_TRUE(waitFor([&] { return data(healthy).size() == 3; }));
    platWinSleep(300);
    EXPECT_EQ(data(again), (std::vector<std::string>{"one", "two"}));
}

// The contexts' total: the one past it is refused visibly (result -1 to the
// sender); the daemon goes on serving.
TEST_F(Members, PastTheContextsTotalARequestIsRefused) {
    // The trace costs more than the requests under Wine; the refusal's line
    // is checked by the handler tests.
    std::remove(tracePath.c_str());
    startDaemon();
    std::string output;
    // A capacity test, not a timed one: the limit only catches a hang.
    EXPECT_EQ(runProc(binPath("rtzmember"), {"contexts", "65538", "many"}, &output, 300000), 0);
    EXPECT_EQ(output.substr(0, output.find_first_of("\r\n")), "taken 65536 refused 2");
    Member &m = listen("m", 1, 7);
    EXPECT_NE(m.window, 0u);
}

// One window holds RTZ_MAX_WINDOW_CONTEXTS contexts at most (1,024); the
// rest are refused visibly, and other windows still announce.
TEST_F(Members, PastAWindowsContextsARequestIsRefused) {
    startDaemon();
    std::string output;
    EXPECT_EQ(runProc(binPath("rtzmember"), {"contexts", "1030", "capped", "2000"}, &output, 120000), 0);
    EXPECT_EQ(output.substr(0, output.find_first_of("\r\n")), "taken 1024 refused 6");
    // Refused when served, or at once when it had to wait in the queue.
    size_t refusals = 0;
    for (const std::string &l : traceLines())
        if (l.rfind("Context refused: window total reached", 0) == 0 ||
            l.rfind("Request refused: window total reached", 0) == 0)
            refusals++;
    EXPECT_EQ(refusals, 6u);
    Member &m = listen("m", 1, 7);
    EXPECT_NE(m.window, 0u);
}

// The monitor window: LIST answers the lists in whole records; a monitor
// receives each multicast with its kind and sender, but not its own.
TEST_F(Members, TheMonitorWindowListsAndMonitors) {
    startDaemon();
    ASSERT_TRUE(waitFor([] { return platFindWindow("RTZ monitor") != 0; }));  // made just after "RTZ"
    Member &a = listen("hostA", 1, 7);
    ASSERT_FALSE(HasFailure());
    std::string listOut = dir + sep + "list.out";
    EXPECT_EQ(runProc(binPath("rtzmember"), {"list", listOut}), 0);
    // Answered while the asker still waits in its send; a registration's
    // copy always holds a sender pattern (all zero for "every sender").
    EXPECT_EQ(linesOf(listOut),
              (std::vector<std::string>{"C " + num(a.window) + " 0.0.0.0@hostA/1.0",
                                        "R 7 0.0.0.0@hostA/1.0 0.0.0.0@/0.0", "end 1 1", "result 0"}));
    Member mon;
    mon.out = dir + sep + "monitor.out";
    mon.proc = startProc(binPath("rtzmember"), {"monitor", mon.out});
    members.push_back(mon);
    ASSERT_TRUE(waitFor([&] { return linesOf(mon.out).size() >= 2; }));
    EXPECT_EQ(linesOf(mon.out)[0], "result 0");
    EXPECT_EQ(send(7, "seen"), 0);
    EXPECT_EQ(send(9, "nobody registered"), 0);
    ASSERT_TRUE(waitFor([&] { return linesOf(mon.out).size() >= 4; }));
    std::vector<std::string> got = linesOf(mon.out);
    EXPECT_EQ(got[2].rfind("mon 7 ", 0), 0u) << got[2];
    EXPECT_NE(got[2].find(" seen"), std::string::npos) << got[2];
    EXPECT_EQ(got[3].rfind("mon 9 ", 0), 0u) << got[3];
    EXPECT_EQ(data(a), (std::vector<std::string>{"seen"}));
    std::vector<std::string> t = traceLines();
    uint32_t mw = static_cast<uint32_t>(strtoul(got[1].c_str() + 6, nullptr, 10));
    EXPECT_TRUE(hasLine(t, "Monitor JOIN   From Window   " + num(mw)));
    EXPECT_TRUE(hasLine(t, "Sending to monitor   seen   " + num(mw)));
}

#ifdef _WIN32
// Win32 has no atomic title; the start-up mutex makes of daemons started at
// once exactly one serve, and the others end with 0, silently.
TEST_F(Members, OfDaemonsStartedAtOnceExactlyOneServes) {
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        std::vector<Proc> started;
        for (int i = 0; i < 4; i++) started.push_back(startProc(binPath("rtz"), {}));
        ASSERT_TRUE(waitFor(
            [&] {
                int ended = 0;
                for (Proc &p : started) ended += waitProc(&p, 0) ? 1 : 0;
                return ended >= 3;
            },
            60000));
        platWinSleep(500);
        int running = 0;
        for (Proc &p : started) {
            if (!waitProc(&p, 0))
                running++;
            else
                EXPECT_EQ(p.status, 0);
        }
        EXPECT_EQ(running, 1);
        EXPECT_NE(platFindWindow("RTZ"), 0u);
        for (Proc &p : started) killProc(&p);
        ASSERT_TRUE(waitFor([] { return platFindWindow("RTZ") == 0; }));
    }
}
#else
// Runs the daemon with standard error into a file; returns its status.
int runDaemonErr(const std::string &errPath) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = binPath("rtz");
    char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    Proc p{pid, -1};
    if (!waitProc(&p, hangMs)) {
        killProc(&p);
        return -1;
    }
    return p.status;
}

// A refused start ends with 0 and says why in one line on standard error.
TEST_F(Members, ARefusedStartSaysWhyOnStandardError) {
    std::string err = dir + "/err";
    std::string text;
    setEnv("QDIR", "");
    EXPECT_EQ(runDaemonErr(err), 0);
    readFile(err, &text);
    EXPECT_EQ(text, "rtz: not started: QDIR is unset or empty\n");
    setEnv("QDIR", RTZ_CATALOG_DIR);
    startDaemon();
    EXPECT_EQ(runDaemonErr(err), 0);
    readFile(err, &text);
    EXPECT_EQ(text, "rtz: not started: another daemon serves: window " + num(platFindWindow("RTZ")) + "\n");
    EXPECT_EQ(traceLines().size(), 0u);
}

// A local host name that cannot be one ends the start with its reason.
TEST_F(Members, ABadLocalHostNameIsRefusedAtStart) {
    std::string err = dir + "/err";
    struct Case {
        std::string value;
        const char *line;
    } cases[] = {
        {"sixteen-chars-xy", "rtz: not started: RTZ_LOCAL_HOST \"sixteen-chars-xy\": longer than 15 characters\n"},
        {"zhnmDFLT", "rtz: not started: RTZ_LOCAL_HOST \"zhnmDFLT\": is the token zhnmDFLT\n"},
        {"a-very-long-name-of-a-host-of-the-lab",
         "rtz: not started: RTZ_LOCAL_HOST \"a-very-long-name-of-a-ho...\": longer than 15 characters\n"},
        {std::string(600, 'h'),
         "rtz: not started: RTZ_LOCAL_HOST (512 characters or more): longer than 15 characters\n"},
    };
    for (const Case &c : cases) {
        std::string text;
        setEnv("RTZ_LOCAL_HOST", c.value);
        EXPECT_EQ(runDaemonErr(err), 0) << c.value.substr(0, 40);
        readFile(err, &text);
        EXPECT_EQ(text, c.line);
    }
    setEnv("RTZ_LOCAL_HOST", nullptr);
    EXPECT_EQ(platFindWindow("RTZ"), 0u);
    EXPECT_EQ(traceLines().size(), 0u);
}

void emptyFile(const std::string &path) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f != nullptr) fclose(f);
}

// The daemon with its standard error into errPath, its window there.
void spawnDaemonTo(const std::string &errPath, std::vector<Proc> *daemons) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = binPath("rtz");
    char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    daemons->push_back(Proc{pid, -1});
    ASSERT_TRUE(waitFor([] { return platFindWindow("RTZ") != 0; }));
}

// A send timeout that is not a decimal number keeps the default, with one
// line on standard error; the daemon serves.
TEST_F(Members, ASendTimeoutThatIsNotANumberIsSaidOnce) {
    setEnv("RTZ_SEND_TIMEOUT", "soon");
    std::string err = dir + "/err";
    ASSERT_NO_FATAL_FAILURE(spawnDaemonTo(err, &daemons));
    std::string text;
    readFile(err, &text);
    EXPECT_EQ(text,
              "rtz: RTZ_SEND_TIMEOUT \"soon\" is not a decimal number of milliseconds; the default 5000 ms applies\n");
}

// When the trace file cannot be opened, tracing goes off with one line on
// standard error that names the file and why; the daemon serves on.
TEST_F(Members, TracingThatGoesOffIsSaidOnceWithTheFileAndWhy) {
    struct Case {
        const char *how;
        void (*spoil)();
        const char *why;
    } cases[] = {
        {"moved away", [] { ASSERT_EQ(rename(tracePath.c_str(), (tracePath + ".1").c_str()), 0); },
         "No such file or directory"},
        {"a folder in its place",
         [] {
             unlink(tracePath.c_str());
             ASSERT_EQ(mkdir(tracePath.c_str(), 0700), 0);
         },
         "Is a directory"},
        {"a symbolic link",
         [] {
             unlink(tracePath.c_str());
             ASSERT_EQ(symlink((tracePath + ".1").c_str(), tracePath.c_str()), 0);
         },
         "a symbolic link"},
    };
    for (const Case &c : cases) {
        unlink(tracePath.c_str());
        rmdir(tracePath.c_str());
        unlink((tracePath + ".1").c_str());
        emptyFile(tracePath);
        c.spoil();
        std::string err = dir + "/err";
        spawnDaemonTo(err, &daemons);
        for (int i = 0; i < 2; i++)
            EXPECT_EQ(runProc(binPath("rtzc"), {"send", "--kind", "7", "--int", "1"}), 0) << c.how;
        std::string said;
        EXPECT_EQ(runProc(binPath("rtzc"), {"status"}, &said), 0) << c.how;
        std::string text;
        readFile(err, &text);
        EXPECT_EQ(text, "rtz: tracing is off: cannot open the trace file " + tracePath + ": " + c.why + "\n") << c.how;
        EXPECT_EQ(runProc(binPath("rtzc"), {"close"}), 0);
        ASSERT_TRUE(waitProc(&daemons.back(), 30000));
    }
    unlink(tracePath.c_str());
    rmdir(tracePath.c_str());
    unlink((tracePath + ".1").c_str());
    emptyFile(tracePath);
}

// A QDIR that leads to no catalog is warned of; the daemon serves.
TEST_F(Members, AQdirWithoutTheCatalogsIsWarnedOfAndTheDaemonServes) {
    setEnv("QDIR", (dir + ";/nonexistent").c_str());
    std::string err = dir + "/err";
    spawnDaemonTo(err, &daemons);
    EXPECT_EQ(runProc(binPath("rtzc"), {"send", "--kind", "7", "--int", "1"}), 0);
    std::string text;
    readFile(err, &text);
    EXPECT_EQ(text, "rtz: warning: QDIR=" + dir +
                        ";/nonexistent names no folder that holds the catalogs (znlib.zmb not found)\n");
}
#endif

}  // namespace
