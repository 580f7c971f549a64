// Multicast routing end to end, with real processes on both builds: the
// daemon, rtzc listeners (announced one at a time) and rtzc senders. Each
// listener's lines and the daemon's trace are checked line by line.
#include "platform/platform.h"
#include "platform/platwin.h"
#include "tests/support/procs.h"
#include "rtz_config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <deque>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

std::string readAll(const std::string &path) {
    std::string out;
    readFile(path, &out);
    return out;
}

// The trace lines without "RTZ:  " and " at time N".
std::vector<std::string> traceLines() {
    std::vector<std::string> out;
    std::string all = readAll(tracePath);
    size_t start = 0;
    for (size_t nl; (nl = all.find("\r\n", start)) != std::string::npos; start = nl + 2) {
        std::string line = all.substr(start, nl - start);
        EXPECT_EQ(line.rfind("RTZ:  ", 0), 0u) << line;
        out.push_back(line.substr(6, line.rfind(" at time ") - 6));
    }
    EXPECT_EQ(start, all.size()) << "a trace line without CR LF";
    return out;
}

// Matches text against a pattern in which '*' stands for any characters.
bool globMatch(const char *p, const char *t) {
    if (*p == '\0') return *t == '\0';
    if (*p == '*') return globMatch(p + 1, t) || (*t != '\0' && globMatch(p, t + 1));
    return *p == *t && globMatch(p + 1, t + 1);
}

// Compares the trace with patterns, line by line, and reports the first
// difference with its neighbourhood.
void expectTrace(const std::vector<std::string> &want) {
    std::vector<std::string> got = traceLines();
    size_t n = got.size() < want.size() ? got.size() : want.size();
    for (size_t i = 0; i < n; i++) {
        if (!globMatch(want[i].c_str(), got[i].c_str())) {
            std::string context;
            for (size_t k = i > 3 ? i - 3 : 0; k < i + 4 && k < got.size(); k++)
                context += (k == i ? "> " : "  ") + got[k] + "\n";
            ADD_FAILURE() << "trace line " << i << ": want \"" << want[i] << "\"\n" << context;
            return;
        }
    }
    EXPECT_EQ(got.size(), want.size()) << (got.size() > n ? "extra: " + got[n] : "missing: " + want[n]);
}

std::string num(uint32_t v) { return std::to_string(v); }

// The trace of a client's INIT (window w) after the contexts of windows
// notified (most recent first) and its CONTEXT, first or not.
void expectAnnounce(std::vector<std::string> *t, uint32_t w, const std::vector<uint32_t> &notified) {
    t->push_back("Got WM_COPYDATA   From Window   " + num(w));
    t->push_back("COPYDATA is an INIT   *   0");
    t->push_back("HandleInit()   AppWindow is   " + num(w));
    for (size_t i = 0; i < notified.size(); i++) {
        t->push_back("Sending INIT   to window   " + num(notified[i]));
        t->push_back("HandleInit(): Counter = " + std::to_string(i) + ", Context = *       0");
        t->push_back("HandleInit()   AppWindow is   " + num(w));
        t->push_back("Returned from INIT   Aye   " + num(w));
    }
    t->push_back("Got WM_COPYDATA   From Window   " + num(w));
    t->push_back("COPYDATA is a CONTEXT      0");
    t->push_back("In HandleContext()   hWndClient is   " + num(w));
    t->push_back(notified.empty() ? "HandleContext(): New Context = *, TheContextList = 0       0"
                                  : "HandleContext(): New Context = *, TheContextList = *       0");
    t->push_back(notified.empty() ? "TheContextList did not exist. Creating   hWndClient is   " + num(w)
                                  : "TheConextList existed. Adding   hWndClient is   " + num(w));
}

void expectRequest(std::vector<std::string> *t, const std::string &from, const char *what) {
    t->push_back("Got WM_COPYDATA   From Window   " + from);
    t->push_back(std::string("COPYDATA is ") + what);
}

// A MULTICAST SEND from an unknown window with text field f and kind k,
// delivered to the windows given.
void expectSend(std::vector<std::string> *t, const std::string &from, const std::string &f, int k,
                const std::vector<uint32_t> &to) {
    expectRequest(t, from, "a MULTICAST SEND   *   0");
    t->push_back("HandleSend   " + f + "   " + std::to_string(k));
    for (uint32_t w : to) {
        t->push_back("Sending Data   " + f + "   " + std::to_string(k));
        t->push_back("   to window   " + f + "   " + num(w));
        t->push_back("Send successful, I think   " + f + "   0");
    }
    t->push_back("Leaving HandleSend()   " + f + "   " + std::to_string(k));
}

class Routing : public ::testing::Test {
  protected:
    void SetUp() override {
        RTZ_NEED_WINDOWS();
        prepareDaemonTest("rtzr", &dir);
        if (HasFatalFailure()) return;
        launchDaemon(&daemon);
    }
    void TearDown() override {
        for (RtzcListener &l : listeners) killProc(&l.proc);
        killProc(&daemon);
    }
    int rtzc(std::vector<std::string> args) { return runProc(binPath("rtzc"), args); }
    // Starts a listener and waits until it has announced and registered.
    RtzcListener &listen(const std::string &id, std::vector<std::string> args) {
        listeners.push_back(startListener(dir, listeners.size(), id, args, 60000));
        return listeners.back();
    }
    // The listener's lines after its ready line.
    std::vector<std::string> received(const RtzcListener &l) {
        std::vector<std::string> lines = linesOf(l.out);
        if (!lines.empty()) lines.erase(lines.begin());
        return lines;
    }
    void closeDaemon() {
        EXPECT_EQ(rtzc({"close"}), 0);
        EXPECT_TRUE(waitProc(&daemon, 30000));
        EXPECT_EQ(daemon.status, 0);
    }
    std::string dir;
    Proc daemon{0, -1};
    std::deque<RtzcListener> listeners;  // a deque: references to its entries stay valid
};

const std::string idA = "1.1.1.1@hostA/11.1", idB = "2.2.2.2@hostB/22.2", idC = "3.3.3.3@hostC/33.3",
                  idE = "5.5.5.5@hostE/55.5";
const std::string any = "0.0.0.0@/0.0";

TEST_F(Routing, PatternsSelfExclusionDuplicatesUnregisterAndShutdown) {
    RtzcListener &a = listen(idA, {"--kind", "7", "--kind", "9"});
    RtzcListener &b = listen(idB, {"--kind", "7", "--kind", "7"});  // two registrations
    RtzcListener &c = listen(idC, {"--kind", "8", "--from", "0.0.0.0@hostA/0.0"});
    ASSERT_FALSE(HasFailure());
    const uint32_t wa = a.window, wb = b.window, wc = c.window;

    struct Step {
        std::vector<std::string> args;  // of rtzc
    } steps[] = {
        {{"send", "--kind", "7", "--text", "hello", "--id", idA}},  // A's own id: not to A
        {{"send", "--kind", "8", "--int", "42", "--id", "9.9.9.9@hostA/99.9"}},
        {{"send", "--kind", "8", "--int", "43", "--id", "9.9.9.9@hostZ/99.9"}},  // C refuses hostZ
        {{"send", "--kind", "7", "--text", "toB", "--to", "0.0.0.0@hostB/0.0", "--id", idE}},
        {{"unregister", "--kind", "7", "--id", idB}},  // both of B's
        {{"send", "--kind", "7", "--text", "after", "--id", idE}},
        {{"send", "--kind", "9", "--nested", "5:deep", "--id", idE}},
        {{"send", "--kind", "9", "--hex", "00ff10", "--id", idE}},
        {{"shutdown", "--id", idA}},
        {{"send", "--kind", "7", "--text", "gone", "--id", idE}},
        {{"send", "--kind", "9", "--text", "gone", "--id", idE}},
    };
    for (const Step &s : steps) EXPECT_EQ(rtzc(s.args), 0) << s.args[0] << " " << s.args[2];
    EXPECT_EQ(rtzc({"status"}), 0);

    EXPECT_EQ(received(a), (std::vector<std::string>{
                               "init window=" + num(wb),
                               "init window=" + num(wc),
                               "kind=7 from=" + idE + " to=" + any + " type=7 text=\"after\"",
                               "kind=9 from=" + idE + " to=" + any + " type=2 nested={kind=5 type=7 text=\"deep\"}",
                               "kind=9 from=" + idE + " to=" + any + " type=1 hex=00ff10",
                           }));
    EXPECT_EQ(received(b), (std::vector<std::string>{
                               "init window=" + num(wc),
                               "kind=7 from=" + idA + " to=" + any + " type=7 text=\"hello\"",
                               "kind=7 from=" + idA + " to=" + any + " type=7 text=\"hello\"",
                               "kind=7 from=" + idE + " to=0.0.0.0@hostB/0.0 type=7 text=\"toB\"",
                               "kind=7 from=" + idE + " to=0.0.0.0@hostB/0.0 type=7 text=\"toB\"",
                           }));
    EXPECT_EQ(received(c), (std::vector<std::string>{
                               "kind=8 from=9.9.9.9@hostA/99.9 to=" + any + " type=11 int=42",
                           }));

    for (RtzcListener &l : listeners) killProc(&l.proc);
    closeDaemon();

    std::vector<std::string> t;
    expectAnnounce(&t, wa, {});
    expectRequest(&t, num(wa), "a REGISTER      0");
    expectRequest(&t, num(wa), "a REGISTER      0");
    expectAnnounce(&t, wb, {wa});
    expectRequest(&t, num(wb), "a REGISTER      0");
    expectRequest(&t, num(wb), "a REGISTER      0");
    expectAnnounce(&t, wc, {wb, wa});
    expectRequest(&t, num(wc), "a REGISTER      0");
    expectSend(&t, "*", "hello", 7, {wb, wb});
    expectSend(&t, "*", "Interger", 8, {wc});
    expectSend(&t, "*", "Interger", 8, {});
    expectSend(&t, "*", "toB", 7, {wb, wb});
    expectRequest(&t, "*", "an UNREGISTER      0");
    expectSend(&t, "*", "after", 7, {wa});
    expectSend(&t, "*", "Ipc message Id", 9, {wa});
    expectSend(&t, "*", "Raw data!", 9, {wa});
    expectRequest(&t, "*", "a SHUTDOWN      0");
    t.push_back("In HandleShutdown()   Aye   0");
    expectSend(&t, "*", "gone", 7, {});
    expectSend(&t, "*", "gone", 9, {});
    expectTrace(t);
}

// A listener killed while registered costs nothing but its delivery, and is
// forgotten once the platform says its window is gone; a
// listener that sends while it receives a delivery (the daemon waits for it)
// has its request served after the one the daemon is in.
TEST_F(Routing, KilledListenerAndASendDuringADelivery) {
    RtzcListener &a = listen(idA, {"--kind", "7", "--echo", "9"});
    RtzcListener &b = listen(idB, {"--kind", "9"});
    RtzcListener &c = listen(idC, {"--kind", "7"});
    ASSERT_FALSE(HasFailure());
    const uint32_t wa = a.window, wb = b.window, wc = c.window;
    killProc(&c.proc);

    EXPECT_EQ(rtzc({"send", "--kind", "7", "--text", "ping", "--id", idE}), 0);
    EXPECT_EQ(rtzc({"status"}), 0);
    EXPECT_EQ(received(a), (std::vector<std::string>{
                               "init window=" + num(wb),
                               "init window=" + num(wc),
                               "kind=7 from=" + idE + " to=" + any + " type=7 text=\"ping\"",
                           }));
    EXPECT_EQ(received(b), (std::vector<std::string>{
                               "init window=" + num(wc),
                               "kind=9 from=" + idA + " to=" + any + " type=7 text=\"ping\"",
                           }));

#ifndef _WIN32
    // Interrupted, a listener withdraws with SHUTDOWN and ends with 0.
    interruptProc(&a.proc);
    ASSERT_TRUE(waitProc(&a.proc, 10000));
    EXPECT_EQ(a.proc.status, 0);
#endif
    killProc(&b.proc);
    closeDaemon();

    std::vector<std::string> t;
    expectAnnounce(&t, wa, {});
    expectRequest(&t, num(wa), "a REGISTER      0");
    expectAnnounce(&t, wb, {wa});
    expectRequest(&t, num(wb), "a REGISTER      0");
    expectAnnounce(&t, wc, {wb, wa});
    expectRequest(&t, num(wc), "a REGISTER      0");
    expectSend(&t, "*", "ping", 7, {wc, wa});  // C is gone; its delivery fails at once
    // and, the request served, C is forgotten with its registration.
    t.push_back("Forgot context of vanished window   " + idC + "   " + num(wc));
    t.push_back("Forgot registration of vanished window   " + idC + "   7");
    expectSend(&t, num(wa), "ping", 9, {wb});  // A's echo, queued until then
#ifndef _WIN32
    expectRequest(&t, num(wa), "a SHUTDOWN      0");
    t.push_back("In HandleShutdown()   Aye   0");
#endif
    expectTrace(t);
}

TEST_F(Routing, StatusAndUsage) {
    EXPECT_EQ(rtzc({"status"}), 0);
    EXPECT_EQ(rtzc({"--help"}), 0);
    EXPECT_EQ(rtzc({"--version"}), 0);
    struct Case {
        std::vector<std::string> args;
    } bad[] = {
        {{"send", "--text", "no kind"}},
        {{"send", "--kind", "0", "--text", "x"}},
        {{"send", "--kind", "7"}},
        {{"send", "--kind", "7", "--text", "x", "--int", "1"}},
        {{"send", "--kind", "7", "--hex", "abc"}},
        {{"listen"}},
        {{"listen", "--kind", "7", "--id", "1.2.3@h/4.5"}},
        {{"send", "--kind", "7", "--text", "x", "--to", "1.2.3.4@a-host-name-too-long/5.6"}},
        {{"frobnicate"}},
    };
    for (const Case &c : bad) EXPECT_EQ(rtzc(c.args), 2) << c.args[0];
    closeDaemon();
    EXPECT_EQ(rtzc({"status"}), 1);
    EXPECT_EQ(rtzc({"send", "--kind", "7", "--text", "x"}), 1);
    EXPECT_EQ(rtzc({"listen", "--kind", "7"}), 1);
    EXPECT_TRUE(traceLines().empty());  // usage errors send nothing
}

}  // namespace
