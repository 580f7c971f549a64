// rtzc with real processes on both builds: every command's --help, usage
// errors that do nothing (the daemon serves on and its trace stays empty),
// wait, the no-limit counts, and listeners that notice the daemon going: they
// end, or rejoin a new daemon and receive from it.
#include "platform/platform.h"
#include "platform/platwin.h"
#include "tests/support/jsoncheck.h"
#include "tests/support/procs.h"
#include "rtz_config.h"
#include "rtz_version.h"
#include "rtz/client/rtzsession.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <regex>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

struct Ran {
    int status;       // exit status, -1 when it did not end in 30 s
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs rtzc with args to its end, with its standard output and error each
// through a file of its own in dir.
Ran runRtzc(const std::string &dir, const std::vector<std::string> &args) {
    Ran r{-1, "", ""};
    std::string outPath = dir + sep + "run.out", errPath = dir + sep + "run.err";
    // If the run did not succeed, the texts stay empty and the caller has to go by the status.
    if (!runProcTo(binPath("rtzc"), args, outPath, errPath, 30000, &r.status)) return r;
    readFile(outPath, &r.out);
    readFile(errPath, &r.err);
    // Windows writes text lines with CR LF; the lines are what counts.
    for (std::string *text : {&r.out, &r.err}) {
        std::string lf;
        for (char c : *text)
            if (c != '\r') lf.push_back(c);
        *text = lf;
    }
    return r;
}

// Gives {"send", "--kind", "7"} as "send --kind 7", to name the failing command line in a message.
std::string joined(const std::vector<std::string> &args) {
    std::string s;
    for (const std::string &a : args) s += (s.empty() ? "" : " ") + a;
    return s;
}

// Gives each test a directory and a running daemon. Only listeners started through listen are
// ended by TearDown; a process that a test starts directly with startProc is the test's own to
// end.
class Rtzc : public ::testing::Test {
  protected:
    void SetUp() override {
        RTZ_NEED_WINDOWS();
        prepareDaemonTest("rtzc", &dir);
        // An assertion that failed in prepareDaemonTest does not leave SetUp by itself, so it is
        // checked before a daemon is started.
        if (HasFatalFailure()) return;
        startDaemon();
    }
    void TearDown() override {
        for (RtzcListener &l : listeners) killProc(&l.proc);
        killProc(&daemon);
        // The variable belongs to the test process and is inherited by everything it starts. It is
        // cleared here as well because a failed ASSERT skips the clearing inside the test, and
        // later tests would then run under a foreign host name.
        setEnv("RTZ_LOCAL_HOST", nullptr);
    }
    // Separate from SetUp so that a test can start another daemon after ending the first. The same
    // Proc is filled again, so the old daemon must have ended before this is called.
    void startDaemon() { launchDaemon(&daemon); }
    Ran rtzc(const std::vector<std::string> &args) { return runRtzc(dir, args); }
    // Waits up to 30 s until the file has at least n lines; returns them.
    std::vector<std::string> awaitLines(const std::string &path, size_t n, Proc *proc = nullptr) {
        uint32_t t0 = platTickCount();
        std::vector<std::string> lines = linesOf(path);
        // The difference of two unsigned tick counts stays right when the counter wraps: from
        // 4294967290 to 10 it is 16. The loop also ends when proc has ended, since no more lines
        // can come from it then.
        while (lines.size() < n && platTickCount() - t0 < 30000 && (proc == nullptr || !waitProc(proc, 0))) {
            platWinSleep(5);
            lines = linesOf(path);
        }
        // Reads once more, because a process may have written its last lines after the previous
        // read and before it was seen to have ended.
        return linesOf(path);
    }
    // Starts a listener and waits until it has announced and registered.
    RtzcListener &listen(const std::string &id, std::vector<std::string> args) {
        // The number of listeners so far is passed along, so each one started in a test gets a
        // different number, from 0 up.
        listeners.push_back(startListener(dir, listeners.size(), id, args, 30000));
        return listeners.back();
    }
    std::string traceText() {
        std::string t;
        readFile(tracePath, &t);
        return t;
    }
    std::string dir;
    Proc daemon{0, -1};
    std::deque<RtzcListener> listeners;  // a deque: references to its entries stay valid
};

// The help test runs over this list, so a new command is covered only once its name is added here.
const char *const commandNames[] = {"listen",  "send",  "register", "unregister", "shutdown", "raw",  "list",
                                    "monitor", "chart", "status",   "find",       "wait",     "close"};

TEST_F(Rtzc, EveryCommandAnswersHelpWithItsOwnUsage) {
    for (const char *name : commandNames) {
        // The last form puts an option with a value before --help: the request for help must be
        // answered even when it is not the first argument.
        for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
                 {name, "--help"}, {name, "-h"}, {"help", name}, {name, "--kind", "7", "--help"}}) {
            Ran r = rtzc(args);
            EXPECT_EQ(r.status, 0) << joined(args);
            // rfind with position 0 can match only at the very start, so this is a test for a
            // prefix. The other tests in here use the same form.
            EXPECT_EQ(r.out.rfind(std::string("usage: rtzc ") + name, 0), 0u) << joined(args) << ":\n" << r.out;
            EXPECT_EQ(r.err, "") << joined(args);
        }
    }
    Ran v = rtzc({"-V"}), version = rtzc({"--version"});
    EXPECT_EQ(v.status, 0);
    // Both spellings are compared with each other first, then the text with the version the build
    // was configured with.
    EXPECT_EQ(v.out, version.out);
    EXPECT_EQ(v.out, "rtzc " RTZ_VERSION "\n");  // the project's one version
    // Nothing of it reached the daemon, which still serves.
    EXPECT_EQ(traceText(), "");
    EXPECT_EQ(rtzc({"status"}).status, 0);
}

// Each case must end with status 2, a line on standard error that contains the given part, and
// nothing on standard output. The daemon is looked at once, after all cases, so a single one that
// got through would show there.
TEST_F(Rtzc, UsageErrorsExitTwoAndDoNothing) {
    // Numbers are tried just past their limits: 2147483648 is one above the highest kind, and
    // 4294967296 one above what 32 bits hold. --int accepts both signed and unsigned values, hence
    // its range from -2147483648 to 4294967295. A second --text is reported as a conflict within
    // the group of contents, while a second --kind is reported as a repeated option.
    struct Case {
        std::vector<std::string> args;
        const char *says;  // part of the error line
    } cases[] = {
        {{"close", "extra"}, "takes no arguments: extra"},
        {{"close", "--now"}, "unknown option: --now"},
        {{"find", "extra"}, "takes no arguments"},
        {{"status", "--json"}, "unknown option: --json"},
        {{"shutdown", "extra"}, "takes no arguments"},
        {{"wait", "100", "extra"}, "unexpected argument: extra"},
        {{"wait", "soon"}, "MS must be a number"},
        {{"register", "--kind", "7"}, "register needs --id: without it"},
        {{"unregister", "--kind", "7"}, "unregister needs --id"},
        {{"shutdown"}, "shutdown needs --id"},
        {{"send", "--kind", "2147483648", "--text", "a"}, "(it must be 1..2147483647): 2147483648"},
        {{"send", "--kind", "7", "--int", "4294967296"}, "(it must be -2147483648..4294967295)"},
        {{"listen", "--kind", "7", "--count", "4294967296"}, "0..4294967295"},
        {{"send", "--kind", "7", "--text-file", "no-such-file"}, "cannot read the --text-file no-such-file"},
        {{"send", "--kind", "7", "--text", "a", "--int", "1"},
         "only one of --text, --text-file, --int, --hex, --hex-file, --nested may be given"},
        {{"send", "--kind", "7", "--text", "a", "--text", "b"},
         "only one of --text, --text-file, --int, --hex, --hex-file, --nested"},
        {{"send", "--kind", "7", "--kind", "8", "--text", "a"}, "may be given only once: --kind"},
        {{"send", "--kind", "7", "--text"}, "option needs a value: --text"},
        {{"send", "--kind", "7", "--text", "a", "extra"}, "takes no arguments"},
        {{"send", "--kind", "7", "--text", "a", "--repeat", "-1"}, "--repeat needs a number"},
        {{"send", "--kind", "7", "--text", "a", "--from", "any"}, "unknown option: --from"},
        {{"raw", "1827", "-t", "a", "-x", "00"}, "only one of --text, --hex, -n may be given"},
        {{"raw", "1827", "-n", "-t", "a"}, "only one of --text, --hex, -n"},
        {{"raw", "1827", "1828"}, "unexpected argument: 1828"},
        {{"raw", "1827", "--code", "1828"}, "only one of C and --code"},
        {{"raw", "-t", "a"}, "raw needs a code"},
        {{"listen", "--kind", "7", "--count", "many"}, "--count needs a number"},
        {{"listen", "--kind", "7", "--json=yes"}, "option takes no value: --json=yes"},
        {{"listen", "--kind", "7", "extra"}, "takes no arguments"},
        {{"register", "--kind", "7", "--to", "any"}, "unknown option: --to"},
        {{"list", "extra"}, "takes no arguments"},
        {{"monitor", "--kind", "0"}, "--kind needs a number above 0"},
        {{"help", "frobnicate"}, "unknown command: frobnicate"},
        {{"--version", "extra"}, "unexpected argument: extra"},
        {{"frobnicate"}, "unknown command: frobnicate"},
    };
    for (const Case &c : cases) {
        Ran r = rtzc(c.args);
        EXPECT_EQ(r.status, 2) << joined(c.args);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << joined(c.args) << " said:\n" << r.err;
        // The error must not appear on standard output, where a script would take it for a result.
        EXPECT_EQ(r.out, "") << joined(c.args);
    }
    // The daemon was not closed, nothing was sent, and nothing waits.
    Ran s = rtzc({"status"});
    // Status 0 means that a daemon is still serving, so neither of the two bad close commands
    // closed it.
    EXPECT_EQ(s.status, 0) << s.out;
    // The status command has run by now, so this also requires that asking for the status leaves
    // no trace.
    EXPECT_EQ(traceText(), "");
}

TEST_F(Rtzc, WaitAnswersWithItsStatusOnly) {
    Ran r = rtzc({"wait", "1000"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(rtzc({"close"}).status, 0);
    // The daemon must really have ended before the next wait, or that one could still find it and
    // answer 0.
    ASSERT_TRUE(waitProc(&daemon, 30000));
    r = rtzc({"wait", "50"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("no daemon after 50 ms"), std::string::npos) << r.err;
}

// Both listeners register the same kind and are sent the same three texts. The one with --count 2
// ends by itself, while the one with --count 0 has to outlive everything sent in this test.
TEST_F(Rtzc, ZeroMeansNoLimitForCountAndRepeat) {
    RtzcListener &all = listen("1.1.1.1@hostA/11.1", {"--kind", "7", "--count", "0"});
    RtzcListener &two = listen("2.2.2.2@hostB/22.2", {"--kind", "7", "--count", "2"});
    ASSERT_FALSE(HasFailure());
    Ran r = rtzc({"send", "--kind", "7", "--text", "t", "--repeat", "3", "--id", "9.9.9.9@s/99.0"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(waitProc(&two.proc, 30000)) << "--count 2 ends after two";
    EXPECT_EQ(two.proc.status, 0);
    // Two lines come before the first text here, so t.0 is expected at index 2, t.1 at 3 and t.2
    // at 4.
    std::vector<std::string> got = awaitLines(all.out, 5);
    ASSERT_GE(got.size(), 5u);
    EXPECT_NE(got[2].find("text=\"t.0\""), std::string::npos) << got[2];
    EXPECT_NE(got[4].find("text=\"t.2\""), std::string::npos) << got[4];

    // --repeat 0 sends on until stopped.
    Proc sender = startProc(binPath("rtzc"), {"send", "--kind", "7", "--int", "5", "--repeat", "0"});
    // Asks for 50 lines more than the five already seen. Passing the sender ends the wait early if
    // it stops on its own, and the two checks below then tell which of the two happened.
    got = awaitLines(all.out, 5 + 50, &sender);
    EXPECT_GE(got.size(), 55u) << "the sender stopped early";
    // A wait of 0 ms only asks whether the process has ended. It must still be running here, as
    // --repeat 0 sets no end.
    EXPECT_FALSE(waitProc(&sender, 0)) << "the sender ended by itself";
    killProc(&sender);
    EXPECT_FALSE(waitProc(&all.proc, 0)) << "--count 0 ended the listener";
}

TEST_F(Rtzc, AListenerEndsWhenTheDaemonHasGone) {
    RtzcListener &l = listen("1.1.1.1@hostA/11.1", {"--kind", "7"});
    ASSERT_FALSE(HasFailure());
    // The daemon is killed rather than closed, so the listener has to find out by itself that it
    // is gone.
    killProc(&daemon);
    ASSERT_TRUE(waitProc(&l.proc, 30000)) << "the listener did not notice";
    EXPECT_EQ(l.proc.status, 1);
}

TEST_F(Rtzc, ARejoiningListenerReceivesFromTheNextDaemon) {
    const std::string id = "1.1.1.1@hostA/11.1";
    // Two kinds and a sender pattern are registered, so the test can tell whether the whole set
    // comes back with the new daemon and not just the first kind.
    RtzcListener &l = listen(id, {"--kind", "7", "--kind", "8", "--from", "0.0.0.0@hostS/0.0", "--rejoin"});
    ASSERT_FALSE(HasFailure());
    killProc(&daemon);
    platWinSleep(2 * RTZ_DAEMON_CHECK_MS);  // the listener finds no daemon at least once
    EXPECT_FALSE(waitProc(&l.proc, 0)) << "the listener ended instead of waiting";
    startDaemon();
    std::vector<std::string> lines = awaitLines(l.out, 2, &l.proc);
    ASSERT_EQ(lines.size(), 2u) << "no rejoined line";
    // The window is the one read when the listener first started, so it must have kept the same
    // window through the change. The daemon's window is looked up now, since the new daemon has
    // one of its own.
    EXPECT_EQ(lines[1], "rejoined " + id + " window=" + std::to_string(l.window) +
                            " daemon=" + std::to_string(platFindWindow("RTZ")));
    EXPECT_EQ(rtzc({"send", "--kind", "8", "--text", "again", "--id", "5.5.5.5@hostS/55.5"}).status, 0);
    // This text has the right kind but comes from hostT. It would be delivered if the kind had
    // been registered again without its sender pattern.
    EXPECT_EQ(rtzc({"send", "--kind", "8", "--text", "not from S", "--id", "5.5.5.5@hostT/55.5"}).status, 0);
    lines = awaitLines(l.out, 3, &l.proc);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], "kind=8 from=5.5.5.5@hostS/55.5 to=0.0.0.0@/0.0 type=7 text=\"again\"");
    EXPECT_EQ(rtzc({"status"}).status, 0);
    // Ready, rejoined and the one text from hostS make three lines. A fourth would be the text
    // from hostT.
    EXPECT_EQ(linesOf(l.out).size(), 3u) << "the sender pattern was registered again";
}

// The local host name is read at start from RTZ_LOCAL_HOST: the daemon puts
// it for "zhnmDFLT" in what it keeps, and rtzc's default id carries it; a
// name that cannot be one is refused with a line and status 2, before the
// daemon is asked.
TEST_F(Rtzc, TheLocalHostNameIsTheOneOfTheEnvironment) {
    // The daemon from SetUp was started without the variable and reads the name only at its start,
    // so it has to be replaced by one that sees it.
    killProc(&daemon);
    setEnv("RTZ_LOCAL_HOST", "hostq");
    startDaemon();
    // This listener only brings an id with the placeholder host into the daemon, so that list can
    // show what the daemon kept for it.
    listen("2.2.2.2@zhnmDFLT/22.2", {"--kind", "8"});
    RtzcListener &l = listen("1.1.1.1@hostA/11.1", {"--kind", "7"});
    ASSERT_FALSE(HasFailure());
    Ran list = rtzc({"list"});
    EXPECT_NE(list.out.find("kind=8 context=2.2.2.2@hostq/22.2 "), std::string::npos) << list.out;
    // No --id is given, so the sender's id is the default one, which is where the host name has to
    // appear.
    EXPECT_EQ(rtzc({"send", "--kind", "7", "--text", "default"}).status, 0);
    struct Case {
        const char *value;
        // The first value has 16 characters, one more than allowed. The second is short enough but
        // holds the character that separates host and process in an id.
        const char *says;
    } refused[] = {
        {"sixteen-chars-xy",
         "rtzc: the local host name is refused: RTZ_LOCAL_HOST \"sixteen-chars-xy\": longer "
         "than 15 characters\n"},
        {"a/b",
         "rtzc: the local host name is refused: RTZ_LOCAL_HOST \"a/b\": holds a '/', a space or a control "
         "character\n"},
    };
    for (const Case &c : refused) {
        setEnv("RTZ_LOCAL_HOST", c.value);
        // Only this rtzc sees the bad value, as the daemon keeps the name it read at its start.
        // The refused texts must not arrive, which the exact number of lines below confirms.
        Ran r = rtzc({"send", "--kind", "7", "--text", "refused"});
        EXPECT_EQ(r.status, 2) << c.value;
        EXPECT_EQ(r.err, c.says);
    }
    // With the variable gone, rtzc falls back to the name set in the build.
    setEnv("RTZ_LOCAL_HOST", nullptr);
    EXPECT_EQ(rtzc({"send", "--kind", "7", "--text", "build"}).status, 0);
    std::vector<std::string> lines = awaitLines(l.out, 3);
    // The ready line, "default" and "build". The two refused sends would have made it five.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].rfind("kind=7 from=0.0.0.0@hostq/", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("text=\"default\""), std::string::npos) << lines[1];
    // The name from the build may be longer than an id can hold, so only its first 15 characters
    // are expected.
    EXPECT_EQ(lines[2].rfind("kind=7 from=0.0.0.0@" + std::string(RTZ_LOCAL_HOST).substr(0, 15) + "/", 0), 0u)
        << lines[2];
}

TEST_F(Rtzc, ListShowsContextsAndRegistrations) {
    Ran empty = rtzc({"list"});
    EXPECT_EQ(empty.status, 0) << empty.err;
    // With nothing registered, both counts are still printed, which keeps the form of the output
    // the same for a script.
    EXPECT_EQ(empty.out, "contexts 0\nregistrations 0\n");
    RtzcListener &a = listen("1.1.1.1@hostA/11.1", {"--kind", "7"});
    RtzcListener &b = listen("2.2.2.2@hostB/22.2", {"--kind", "8", "--from", "0.0.0.0@hostA/0.0"});
    ASSERT_FALSE(HasFailure());
    // Each context's process (its id, name and age) is checked in
    // rtzc_monitor_test.cpp; here the rest of each line.
    Ran r = rtzc({"list"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The process fields change from run to run. Once they are cut out, the rest can be compared
    // as one exact text, including the order, which puts b before a although a registered first.
    r.out = std::regex_replace(r.out, std::regex(" pid=\\d+ name=\"[^\"]*\" age=\\d+s"), "");
    EXPECT_EQ(r.out,
              "contexts 2\n"
              "  window=" +
                  std::to_string(b.window) +
                  " id=2.2.2.2@hostB/22.2\n"
                  "  window=" +
                  std::to_string(a.window) +
                  " id=1.1.1.1@hostA/11.1\n"
                  "registrations 2\n"
                  "  kind=8 context=2.2.2.2@hostB/22.2 from=0.0.0.0@hostA/0.0\n"
                  "  kind=7 context=1.1.1.1@hostA/11.1 from=0.0.0.0@/0.0\n");
    Ran j = rtzc({"list", "--json"});
    EXPECT_EQ(j.status, 0) << j.err;
    // The same cut for the JSON form. The leading comma belongs to the pattern, so that what
    // remains is still well-formed.
    j.out = std::regex_replace(j.out, std::regex(",\"pid\":\\d+,\"name\":\"[^\"]*\",\"age\":\\d+"), "");
    EXPECT_EQ(j.out, "{\"contexts\":[{\"window\":" + std::to_string(b.window) +
                         ",\"id\":\"2.2.2.2@hostB/22.2\"},{\"window\":" + std::to_string(a.window) +
                         ",\"id\":\"1.1.1.1@hostA/11.1\"}],\"registrations\":[{\"kind\":8,\"context\":\"2.2.2.2@hostB/"
                         "22.2\",\"from\":\"0.0.0.0@hostA/0.0\"},{\"kind\":7,\"context\":\"1.1.1.1@hostA/"
                         "11.1\",\"from\":\"0.0.0.0@/0.0\"}]}\n");
}

TEST_F(Rtzc, MonitorPrintsWhatPassesBesideTheListeners) {
    RtzcListener &a = listen("1.1.1.1@hostA/11.1", {"--kind", "7"});
    ASSERT_FALSE(HasFailure());
    std::string all = dir + sep + "monitor-all.out", seven = dir + sep + "monitor-7.out";
    // The first monitor takes everything and ends after two multicasts, its opening line not
    // counted. The second has a kind filter and no limit, so it is still there for the interrupt
    // further down.
    Proc m1 = startProc(binPath("rtzc"), {"monitor", "--out", all, "--count", "2"});
    Proc m2 = startProc(binPath("rtzc"), {"monitor", "--kind", "7", "--json", "--out", seven});
    // Both first lines are awaited before anything is sent. A monitor that came up late would miss
    // the kind 9 and never reach its count.
    std::vector<std::string> l1 = awaitLines(all, 1, &m1), l2 = awaitLines(seven, 1, &m2);
    ASSERT_EQ(l1.size(), 1u);
    ASSERT_EQ(l2.size(), 1u);
    EXPECT_EQ(l1[0].rfind("monitoring window=", 0), 0u) << l1[0];
    EXPECT_EQ(l2[0].rfind("{\"monitoring\":", 0), 0u) << l2[0];

    EXPECT_EQ(rtzc({"send", "--kind", "9", "--int", "42", "--id", "5.5.5.5@hostS/55.5"}).status, 0);
    EXPECT_EQ(rtzc({"send", "--kind", "7", "--text", "hi", "--id", "5.5.5.5@hostS/55.5"}).status, 0);
    ASSERT_TRUE(waitProc(&m1, 30000)) << "--count 2 ends the monitor";
    EXPECT_EQ(m1.status, 0);
    l1 = linesOf(all);
    ASSERT_EQ(l1.size(), 3u);
    // Ends just before the window number, which the test does not know. Each line is therefore
    // checked from both ends, its head with this text and its tail by length.
    const std::string head = "from=5.5.5.5@hostS/55.5 to=0.0.0.0@/0.0 window=";
    EXPECT_EQ(l1[1].rfind("kind=9 " + head, 0), 0u) << l1[1];
    // The tail " type=11 int=42" is 15 characters long, and the one for the text below is 17. A
    // change to either has to change its number too.
    EXPECT_EQ(l1[1].substr(l1[1].size() - 15), " type=11 int=42") << l1[1];
    EXPECT_EQ(l1[2].rfind("kind=7 " + head, 0), 0u) << l1[2];
    EXPECT_EQ(l1[2].substr(l1[2].size() - 17), " type=7 text=\"hi\"") << l1[2];

    l2 = awaitLines(seven, 2, &m2);
    ASSERT_EQ(l2.size(), 2u) << "the kind 9 is left out, the kind 7 printed";
    EXPECT_EQ(
        l2[1].rfind("{\"kind\":7,\"from\":\"5.5.5.5@hostS/55.5\",\"to\":\"0.0.0.0@/0.0\",\"outer\":7,\"window\":", 0),
        0u)
        << l2[1];
    // The JSON line is checked in the same way, with the unknown window between its head and this
    // tail.
    const std::string tail = ",\"type\":7,\"text\":\"hi\"}";
    EXPECT_EQ(l2[1].substr(l2[1].size() - tail.size()), tail) << l2[1];
    // The listener got its delivery as before.
    std::vector<std::string> la = awaitLines(a.out, 2, &a.proc);
    ASSERT_EQ(la.size(), 2u);
    EXPECT_EQ(la[1], "kind=7 from=5.5.5.5@hostS/55.5 to=0.0.0.0@/0.0 type=7 text=\"hi\"");
#ifndef _WIN32
    // Interrupted, a monitor leaves and ends with 0.
    interruptProc(&m2);
    ASSERT_TRUE(waitProc(&m2, 10000));
    EXPECT_EQ(m2.status, 0);
#endif
    killProc(&m2);
    // A monitor sees the daemon go, as a listener does.
    Proc m3 = startProc(binPath("rtzc"), {"monitor", "--out", dir + sep + "monitor-3.out"});
    ASSERT_EQ(awaitLines(dir + sep + "monitor-3.out", 1, &m3).size(), 1u);
    killProc(&daemon);
    ASSERT_TRUE(waitProc(&m3, 30000)) << "the monitor did not notice the daemon going";
    // A daemon that went away is a failure, status 1, unlike the interrupt above, which gives 0.
    EXPECT_EQ(m3.status, 1);
}

// --- files to send, the size limit, valid JSON, where a missing daemon was
// looked for, and waiting for a first daemon ---

std::string writeBytes(const std::string &path, const std::string &bytes) {
    // Binary mode, so that line ends and zero bytes reach the file exactly as given, on Windows
    // too. The tests count bytes and offsets, which a translated newline would shift. The path is
    // returned so that a call can stand directly as an argument.
    FILE *f = fopen(path.c_str(), "wb");
    if (f != nullptr) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    return path;
}

#ifndef _WIN32
std::string hexOf(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string h;
    // The bytes are taken as unsigned. A plain char may be negative for 0xe9, and the shifted
    // value would then be a negative index. As unsigned, 0xe9 gives "e" and "9".
    for (unsigned char c : bytes) {
        h.push_back(digits[c >> 4]);
        h.push_back(digits[c & 15]);
    }
    return h;
}
#endif

// Every line of text read strictly as JSON; the lines' outer members.
std::vector<std::map<std::string, std::string>> strictLines(const std::string &text, const std::string &what) {
    std::vector<std::map<std::string, std::string>> all;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline is read like the others. An empty line is not skipped but
        // handed to the reader.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start), why;
        jsoncheck::Reader r(line);
        EXPECT_TRUE(r.read(&why)) << what << ": " << why << "\n" << line;
        // A line that fails to read is still added, so the indexes of the result stay those of the
        // lines. Callers assert the number of lines before they use an index.
        all.push_back(r.members);
        start = end + 1;
    }
    return all;
}

TEST_F(Rtzc, SendTakesFilesAndSaysByHowMuchATextIsTooLong) {
    // The limit is taken from the help text, so the test follows it when it changes and also ties
    // the help to what send really accepts.
    Ran help = rtzc({"send", "--help"});
    const std::string mark = "a text may hold at most ";
    size_t at = help.out.find(mark);
    ASSERT_NE(at, std::string::npos) << help.out;
    // strtoul stops at the first character that is not a digit, so the rest of the help text does
    // no harm. It gives 0 if no number follows, which the next check catches.
    size_t most = std::strtoul(help.out.c_str() + at + mark.size(), nullptr, 10);
    ASSERT_GT(most, 1000u) << help.out;
    RtzcListener &l = listen("1.1.1.1@hostA/11.1", {"--kind", "7"});
    ASSERT_FALSE(HasFailure());

    // The longest text that fits goes; one byte more is a usage error.
    std::string fits = writeBytes(dir + sep + "fits.txt", std::string(most, 'x'));
    Ran r = rtzc({"send", "--kind", "7", "--text-file", fits});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string over = writeBytes(dir + sep + "over.txt", std::string(most + 1, 'x'));
    r = rtzc({"send", "--kind", "7", "--text-file", over});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the text is " + std::to_string(most + 1) + " bytes, 1 more than fit"), std::string::npos)
        << r.err;
    r = rtzc({"send", "--kind", "7", "--text", std::string(most + 10, 'y')});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("10 more than fit"), std::string::npos) << r.err;

    // Pairs of hex digits from standard input, white space between pairs.
    std::string hex = writeBytes(dir + sep + "bytes.hex", "00 ff\r\n e9\t41\n");
    std::string out = dir + sep + "send.out", err = dir + sep + "send.err";
    // The file is given to the process as its standard input, which the rtzc helper has no way to
    // do.
    Proc p = startProcTo(binPath("rtzc"), {"send", "--kind", "7", "--hex-file", "-"}, out, err, hex);
    ASSERT_TRUE(waitProc(&p, 30000));
    EXPECT_EQ(p.status, 0);

    struct Bad {
        const char *option;
        std::string bytes;
        const char *says;
    } bad[] = {
        {"--text-file", std::string("a\0b", 3), "holds a zero byte (at offset 1)"},
        {"--hex-file", "00 f", "offset 4 does not fit"},
        {"--hex-file", "0g", "offset 1 does not fit"},
    };
    for (const Bad &b : bad) {
        std::string f = writeBytes(dir + sep + "bad.in", b.bytes);
        r = rtzc({"send", "--kind", "7", b.option, f});
        EXPECT_EQ(r.status, 2) << b.option << " " << b.says;
        EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
    }

    std::vector<std::string> lines = awaitLines(l.out, 3, &l.proc);
    // The ready line, the longest text and the hex bytes, in the order sent. Any refused input
    // that was sent after all would add a line or take one of these places.
    ASSERT_EQ(lines.size(), 3u) << "the too long and the bad ones must not be sent";
    EXPECT_NE(lines[1].find("text=\"" + std::string(most, 'x') + "\""), std::string::npos);
    EXPECT_NE(lines[2].find("00ffe941"), std::string::npos) << lines[2];
}

// Each --json output (listen, monitor, list) reads as strict JSON whatever
// bytes the texts and ids hold: text of the ANSI code page on Windows,
// anything at all on POSIX, where a byte that is not UTF-8 becomes U+FFFD
// with the exact bytes in a hex member.
TEST_F(Rtzc, EveryJsonLineIsStrictJson) {
    const std::string id = "1.1.1.1@h\xe9st/11.1";
    std::string mon = dir + sep + "monitor.json", lis = dir + sep + "listen.json";
    // Both end by themselves after the four sends below, so their files are complete when they are
    // read. Their first lines are awaited before the first send, or one of them could miss it and
    // never reach its count.
    Proc m = startProc(binPath("rtzc"), {"monitor", "--json", "--count", "4", "--out", mon});
    Proc l = startProc(binPath("rtzc"), {"listen", "--kind", "7", "--json", "--count", "4", "--id", id, "--out", lis});
    ASSERT_EQ(awaitLines(mon, 1, &m).size(), 1u);
    ASSERT_EQ(awaitLines(lis, 1, &l).size(), 1u);
    // Holds what can break a JSON string: bytes that are not valid UTF-8, quotes, a backslash and
    // control characters.
    const std::string odd = "caf\xe9 \xff \"q\" \\ \x01\t";
    std::string file = writeBytes(dir + sep + "odd.txt", odd);
    EXPECT_EQ(rtzc({"send", "--kind", "7", "--text-file", file}).status, 0);
    EXPECT_EQ(rtzc({"send", "--kind", "7", "--text", "\xfc ok"}).status, 0);
    EXPECT_EQ(rtzc({"send", "--kind", "7", "--nested", "8:n\xe9st"}).status, 0);
    // The list is taken before the last send on purpose. The listener ends at its fourth delivery,
    // and its registration, checked below, would then no longer be there.
    Ran list = rtzc({"list", "--json"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(rtzc({"send", "--kind", "7", "--hex", "00ff"}).status, 0);
    ASSERT_TRUE(waitProc(&m, 30000));
    ASSERT_TRUE(waitProc(&l, 30000));

    std::string monText, lisText;
    readFile(mon, &monText);
    readFile(lis, &lisText);
    auto monLines = strictLines(monText, "monitor --json");
    auto lisLines = strictLines(lisText, "listen --json");
    strictLines(list.out, "list --json");
    // The opening line and four deliveries, so the first send is at index 1 and the last at index
    // 4. These sizes must hold before the lines are indexed.
    ASSERT_EQ(monLines.size(), 5u) << monText;
    ASSERT_EQ(lisLines.size(), 5u) << lisText;
    EXPECT_NE(list.out.find("\"kind\":7"), std::string::npos) << list.out;
#ifdef _WIN32
    // The bytes are text of the ANSI code page; Wine's is Windows-1252 unless
    // a locale says otherwise.
    if (GetACP() == 1252) {
        EXPECT_EQ(lisLines[1]["text"], "caf\xc3\xa9 \xc3\xbf \"q\" \\ \x01\t");
        // When every byte can be converted, the text says it all and no hex member is expected.
        EXPECT_EQ(lisLines[1].count("hex"), 0u);
        EXPECT_EQ(lisLines[2]["text"], "\xc3\xbc ok");
        EXPECT_EQ(lisLines[0]["ready"], "1.1.1.1@h\xc3\xa9st/11.1");
    }
#else
    // U+FFFD in UTF-8. Each byte that cannot be decoded becomes one of them, so the text alone no
    // longer tells which byte it was.
    const std::string fffd = "\xef\xbf\xbd";
    EXPECT_EQ(lisLines[1]["text"], "caf" + fffd + " " + fffd + " \"q\" \\ \x01\t");
    EXPECT_EQ(lisLines[1]["hex"], hexOf(odd));
    EXPECT_EQ(monLines[1]["hex"], hexOf(odd));
    EXPECT_EQ(lisLines[2]["text"], fffd + " ok");
    // The bytes of "\xfc ok" in hex: fc, then 20 for the space, 6f and 6b.
    EXPECT_EQ(lisLines[2]["hex"], "fc206f6b");
    EXPECT_EQ(lisLines[0]["ready"], "1.1.1.1@h" + fffd + "st/11.1");
    // The id in the opening line follows the same rule as the texts, under a member name of its
    // own.
    EXPECT_EQ(lisLines[0]["readyHex"], hexOf(id));
    // The reference: Python's json, on strictly decoded UTF-8.
    if (access("/usr/bin/python3", X_OK) == 0) {
        for (const std::string &path : {mon, lis, writeBytes(dir + sep + "list.json", list.out)}) {
            int status =
                runProc("/usr/bin/python3", {"-c",
                                             "import json,sys\n"
                                             "for line in open(sys.argv[1], encoding='utf-8', errors='strict'):\n"
                                             "    json.loads(line)\n",
                                             path});
            EXPECT_EQ(status, 0) << path;
        }
    }
#endif
    // Checked on both builds: data sent with --hex appears as hex whatever the code page.
    EXPECT_EQ(lisLines[4]["hex"], "00ff");
}

#ifdef _WIN32
// The text of the place: the desktop on Windows.
const char kPlace[] = "on the desktop ";
#else
// The runtime directory on POSIX, which the tests set.
const char kPlace[] = "in the runtime directory ";
#endif

TEST_F(Rtzc, StatusVerboseAndEveryNoDaemonMessageSayWhere) {
    Ran v = rtzc({"status", "--verbose"});
    EXPECT_EQ(v.status, 0) << v.err;
    // The window is looked up while the daemon is running and before rtzc is asked to close it, as
    // the output of status must name this very window.
    PlatHwnd d = platFindWindow("RTZ");
#ifdef _WIN32
    uint32_t pid = GetProcessId(reinterpret_cast<HANDLE>(daemon.handle));
    std::string looking = std::string("looking: ") + kPlace;
#else
    uint32_t pid = static_cast<uint32_t>(daemon.handle);
    // Here the whole line is known, since the runtime directory lies in the test's own directory.
    // On Windows only its beginning is compared.
    std::string looking = std::string("looking: ") + kPlace + dir + "/run (RTZ_RUNTIME_DIR)\n";
#endif
    EXPECT_EQ(v.out.rfind(looking, 0), 0u) << v.out;
    EXPECT_NE(v.out.find("daemon window: " + std::to_string(d) + " (process " + std::to_string(pid) + ")\n"),
              std::string::npos)
        << v.out;
    EXPECT_NE(v.out.find("monitor window: " + std::to_string(platFindWindow("RTZ monitor")) + "\n"), std::string::npos)
        << v.out;
    EXPECT_NE(v.out.find("trace file: " + tracePath + "\n"), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("tracing: on"), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("a daemon is serving (window " + std::to_string(d) + ")"), std::string::npos) << v.out;

    EXPECT_EQ(rtzc({"close"}).status, 0);
    // The daemon must have ended before the cases run, or the first of them could still reach it
    // and return 0.
    ASSERT_TRUE(waitProc(&daemon, 30000));
    // The missing daemon is the answer that status was asked for, so it goes to standard output.
    // For the other commands it is an error and goes to standard error.
    struct Case {
        std::vector<std::string> args;
        bool onOut;  // the line is on standard output
    } cases[] = {
        {{"status"}, true}, {{"wait", "50"}, false},
        {{"find"}, false},  {{"send", "--kind", "7", "--int", "1"}, false},
        {{"list"}, false},  {{"raw", "1827", "-n"}, false},
    };
    for (const Case &c : cases) {
        Ran r = rtzc(c.args);
        EXPECT_EQ(r.status, 1) << joined(c.args);
        const std::string &said = c.onOut ? r.out : r.err;
        EXPECT_NE(said.find(kPlace), std::string::npos) << joined(c.args) << " said:\n" << said;
#ifdef _WIN32
        // On Windows these two also explain themselves. The hints are expected on standard error
        // even for status, whose answer itself is on standard output.
        if (c.args[0] == "status" || c.args[0] == "wait") {
            EXPECT_NE(r.err.find("likely causes"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("QDIR"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("start lock"), std::string::npos) << r.err;
        }
#else
        EXPECT_NE(said.find(dir + "/run"), std::string::npos) << said;
#endif
    }
}

// listen --rejoin and monitor --rejoin with no daemon yet wait for the first,
// saying so once, and then serve as they would have.
TEST_F(Rtzc, RejoinWaitsForAFirstDaemonAndSaysSoOnce) {
    // SetUp has already started a daemon, so it is closed and waited for to get a state in which
    // there is none.
    EXPECT_EQ(rtzc({"close"}).status, 0);
    ASSERT_TRUE(waitProc(&daemon, 30000));
    std::string lOut = dir + sep + "l.out", lErr = dir + sep + "l.err", mOut = dir + sep + "m.out",
                mErr = dir + sep + "m.err";
    // The two streams go to separate files: the waiting message belongs on standard error, so that
    // the first line of standard output is still the ready line.
    Proc l =
        startProcTo(binPath("rtzc"),
                    {"listen", "--kind", "7", "--rejoin", "--count", "1", "--id", "1.1.1.1@hostA/11.1"}, lOut, lErr);
    Proc m = startProcTo(binPath("rtzc"), {"monitor", "--rejoin", "--count", "1"}, mOut, mErr);
    // True when the message is there and a search from just past it finds no second one. It is
    // false both before the message appears and after a repeat.
    auto saidOnce = [](const std::string &path) {
        std::string t;
        readFile(path, &t);
        size_t at = t.find("waiting for the daemon");
        return at != std::string::npos && t.find("waiting for the daemon", at + 1) == std::string::npos;
    };
    EXPECT_TRUE(waitFor([&] { return saidOnce(lErr) && saidOnce(mErr); }));
    // Gives both processes time for further looks at the missing daemon. If each look printed the
    // message, the check at the end would find it more than once.
    platWinSleep(2 * RTZ_DAEMON_CHECK_MS);
    EXPECT_FALSE(waitProc(&l, 0)) << "the listener ended instead of waiting";
    EXPECT_FALSE(waitProc(&m, 0)) << "the monitor ended instead of waiting";
    startDaemon();
    // The first line of each shows that it has joined the new daemon. Only then may the text be
    // sent, as each needs exactly one delivery to end.
    ASSERT_EQ(awaitLines(lOut, 1, &l).size(), 1u);
    ASSERT_EQ(awaitLines(mOut, 1, &m).size(), 1u);
    EXPECT_EQ(linesOf(lOut)[0].rfind("ready 1.1.1.1@hostA/11.1 window=", 0), 0u) << linesOf(lOut)[0];
    EXPECT_EQ(linesOf(mOut)[0].rfind("monitoring window=", 0), 0u) << linesOf(mOut)[0];
    EXPECT_EQ(rtzc({"send", "--kind", "7", "--text", "first"}).status, 0);
    ASSERT_TRUE(waitProc(&l, 30000));
    ASSERT_TRUE(waitProc(&m, 30000));
    EXPECT_EQ(l.status, 0);
    EXPECT_EQ(m.status, 0);
    // The last line is looked at, as the process ends right after printing the delivery that
    // fulfils its count.
    EXPECT_NE(linesOf(lOut).back().find("text=\"first\""), std::string::npos);
    EXPECT_NE(linesOf(mOut).back().find("text=\"first\""), std::string::npos);
    std::string err;
    readFile(lErr, &err);
    EXPECT_NE(err.find(kPlace), std::string::npos) << err;
    // Checked again once both have ended, so a repeat during the wait or while joining is caught
    // too.
    EXPECT_TRUE(saidOnce(lErr) && saidOnce(mErr));
}

}  // namespace
