// rtzc monitor and list with real processes on both builds: the events of a
// tool that joins, registers, is sent to and leaves, each with its wall-clock
// time; the --from and --to filters; list with each context's process and its
// --kind and --id filters; and (native, with headless Chromium) the chart of
// a recorded session of three tools, every delivery drawn.
#include "platform/platform.h"
#include "platform/platwin.h"
#include "tests/support/procs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <regex>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

#ifdef _WIN32
// The process name the tests expect rtzc to report for its own processes. It goes both into
// regular expressions and into plain text searches, so it has to stay usable as either.
const char *const processName = "rtzc.exe";
#else
const char *const processName = "rtzc";
#endif

// The process id of a child.
unsigned pidOf(const Proc &p) {
#ifdef _WIN32
    // The handle here is a Windows process handle, so the system has to be asked for the id. In
    // the other branch the same field already holds the id.
    return static_cast<unsigned>(GetProcessId(reinterpret_cast<HANDLE>(p.handle)));
#else
    return static_cast<unsigned>(p.handle);
#endif
}

struct Ran {
    int status;       // exit status, -1 when it did not end in 30 s
    std::string out;  // standard output, without CRs
    std::string err;  // standard error
};

// Each test gets its own directory and its own daemon. Listeners and monitors started through the
// helpers are kept in the fixture, so TearDown ends them even when a failed assertion leaves the
// test early.
class RtzcMonitor : public ::testing::Test {
  protected:
    void SetUp() override {
        RTZ_NEED_WINDOWS();
        prepareDaemonTest("rtzcmon", &dir);
        // A fatal failure inside a helper returns from that helper only. Without this check a
        // daemon would be launched in a place that was not prepared.
        if (HasFatalFailure()) return;
        launchDaemon(&daemon);
    }
    void TearDown() override {
        // Clients go before the daemon, so none of them sees it vanish and starts to react. Tests
        // also stop some of these processes themselves, so killProc is called here on processes
        // that have already ended.
        for (RtzcListener &l : listeners) killProc(&l.proc);
        for (Proc &p : procs) killProc(&p);
        killProc(&daemon);
    }
    // Runs one rtzc to its end and collects what it printed. Every call writes to the same two
    // files, so calls must follow one another and never overlap.
    Ran rtzc(const std::vector<std::string> &args) {
        Ran r{-1, "", ""};
        std::string outPath = dir + sep + "run.out", errPath = dir + sep + "run.err";
        // When the run fails or exceeds 30 s, both texts stay empty, and a caller sees this in the
        // status.
        if (!runProcTo(binPath("rtzc"), args, outPath, errPath, 30000, &r.status)) return r;
        readFile(outPath, &r.out);
        readFile(errPath, &r.err);
        std::string lf;
        for (char c : r.out)
            if (c != '\r') lf.push_back(c);
        r.out = lf;
        return r;
    }
    // The list's size is read before the new entry is added, so the first listener gets number 0,
    // the second 1, and so on. A failed start is not reported through the return value, so tests
    // check HasFailure before they use the window or the process.
    RtzcListener &listen(const std::string &id, std::vector<std::string> args) {
        listeners.push_back(startListener(dir, listeners.size(), id, args, 30000));
        return listeners.back();
    }
    // Starts "rtzc monitor --out FILE args..." and waits for its first line.
    Proc &monitor(const std::string &file, std::vector<std::string> args) {
        // The fixed arguments go in front of the caller's: {"--events"} becomes monitor --out FILE
        // --events.
        args.insert(args.begin(), {"monitor", "--out", file});
        procs.push_back(startProc(binPath("rtzc"), args));
        // EXPECT is used because an ASSERT cannot leave a function that returns a value. Waiting
        // for the first line matters: a test may act only once the monitor is in place, or the
        // monitor would miss what follows.
        EXPECT_EQ(awaitLines(file, 1, &procs.back()).size(), 1u) << "the monitor did not start";
        return procs.back();
    }
    // Waits up to 30 s until the file has a line that matches; returns its lines.
    std::vector<std::string> awaitMatch(const std::string &path, const std::regex &re) {
        std::vector<std::string> lines;
        // The pattern is tried on each line by itself, so ^ and $ mean the ends of a line. On a
        // timeout the lines read last are still returned, and the caller's own checks then fail
        // with them at hand.
        waitFor([&] {
            lines = linesOf(path);
            for (const std::string &l : lines)
                if (std::regex_search(l, re)) return true;
            return false;
        });
        return lines;
    }
    std::vector<std::string> awaitLines(const std::string &path, size_t n, Proc *proc) {
        std::vector<std::string> lines;
        waitFor([&] {
            lines = linesOf(path);
            // The end of the process also stops the wait, so a monitor that fails at once does not
            // cost the whole time limit. With a null proc only the number of lines counts.
            return lines.size() >= n || (proc != nullptr && waitProc(proc, 0));
        });
        return lines;
    }
    std::string dir;
    // Stands for no process until launchDaemon fills it in. TearDown passes it to killProc even
    // when SetUp returned before the launch.
    Proc daemon{0, -1};
    // Deques, because listen and monitor hand out references to entries, and adding at the end of
    // a deque leaves those references valid. A vector could move its entries when it grows.
    std::deque<RtzcListener> listeners;
    std::deque<Proc> procs;
};

// The lines without "time=ISO " at their start; fails for a line without it.
std::vector<std::string> untimed(const std::vector<std::string> &lines) {
    static const std::regex time("^time=\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}Z ");
    std::vector<std::string> out;
    for (const std::string &l : lines) {
        std::smatch m;
        EXPECT_TRUE(std::regex_search(l, m, time)) << "no time at the start of: " << l;
        // "time=T event=INIT" becomes "event=INIT", where T is the whole timestamp. A line without
        // a time is kept unchanged, so the result has as many lines as the input and later index
        // checks still line up.
        out.push_back(m.empty() ? l : l.substr(m.length(0)));
    }
    return out;
}

// All three monitors are up before the listener starts, as its INIT is the first event expected.
// Two of them ask for events, as text and as JSON, and the third does not, which lets the trace
// show whom the daemon told.
TEST_F(RtzcMonitor, EventsShowAToolJoiningRegisteringSentToAndLeavingWithTheTime) {
    std::string plain = dir + sep + "events.out", json = dir + sep + "events.json";
    monitor(plain, {"--events", "--time"});
    monitor(json, {"--events", "--time", "--json"});
    // A monitor that does not ask for events, as every tool before them.
    std::string old = dir + sep + "old.out";
    monitor(old, {});
    RtzcListener &a = listen("1.1.1.1@hostA/11.1", {"--kind", "7"});
    ASSERT_FALSE(HasFailure());
    Ran sent = rtzc({"send", "--kind", "7", "--text", "hi", "--id", "5.5.5.5@hostS/55.5"});
    ASSERT_EQ(sent.status, 0) << sent.err;
    const std::string w = std::to_string(a.window), pid = std::to_string(pidOf(a.proc));  // while it runs
    ASSERT_TRUE(stopListener(&a, 30000));
    // SHUTDOWN is the last event of the session, so once it is in the file the lines before it are
    // there too. The time is still at the front at this point and is taken off only afterwards.
    std::vector<std::string> lines = untimed(awaitMatch(plain, std::regex("^time=\\S+ event=SHUTDOWN")));
    const std::string proc = " pid=" + pid + " name=\"" + processName + "\"";
    // The lines in the order the daemon served the requests, each as a pattern.
    const std::vector<std::string> expected = {
        "^monitoring window=\\d+$",
        "^event=INIT sender=" + w + " window=" + w + proc + "$",
        "^event=CONTEXT sender=" + w + " window=" + w + proc + " context=1\\.1\\.1\\.1@hostA/11\\.1$",
        "^event=REGISTER sender=" + w +
            " window=0 kind=7 context=1\\.1\\.1\\.1@hostA/11\\.1 from=0\\.0\\.0\\.0@/0\\.0$",
        "^kind=7 from=5\\.5\\.5\\.5@hostS/55\\.5 to=0\\.0\\.0\\.0@/0\\.0 window=\\d+ type=7 text=\"hi\"$",
        "^event=DELIVERED sender=\\d+ window=0 kind=7 pid=\\d+ name=\"" + std::string(processName) +
            "\" context=5\\.5\\.5\\.5@hostS/55\\.5 receivers=" + w + "$",
        "^event=SHUTDOWN sender=" + w + " window=0 context=1\\.1\\.1\\.1@hostA/11\\.1$",
    };
    // The text after the assertion is evaluated only when it fails, so the lambda joins the lines
    // just for the failure message. The equal sizes are also what makes expected[i] below valid.
    ASSERT_EQ(lines.size(), expected.size()) << [&] {
        std::string s;
        for (const std::string &l : lines) s += l + "\n";
        return s;
    }();
    for (size_t i = 0; i < lines.size(); i++)
        EXPECT_TRUE(std::regex_search(lines[i], std::regex(expected[i]))) << lines[i];

    // The same as JSON lines, the time their first field.
    std::vector<std::string> j = awaitMatch(json, std::regex("\"event\":\"SHUTDOWN\""));
    // The size must be asserted before the fixed indexes 2 and 5 are used below. They are the
    // CONTEXT and DELIVERED lines, at the same places as in the text output.
    ASSERT_EQ(j.size(), expected.size());
    const std::regex head("^\\{\"time\":\"\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}Z\",");
    for (const std::string &l : j) {
        EXPECT_TRUE(std::regex_search(l, head)) << l;
        EXPECT_EQ(l.back(), '}') << l;
    }
    // The JSON line carries a result member that the text line for the same event does not show.
    EXPECT_NE(j[2].find("\"event\":\"CONTEXT\",\"sender\":" + w + ",\"window\":" + w +
                        ",\"result\":\"taken\",\"pid\":" + pid + ",\"name\":\"" + processName +
                        "\",\"context\":\"1.1.1.1@hostA/11.1\""),
              std::string::npos)
        << j[2];
    EXPECT_NE(j[5].find("\"receivers\":[" + w + "],\"receiverTotal\":1}"), std::string::npos) << j[5];

    // The daemon sent events to the two that asked, and none to the other,
    // which got its multicast as before.
    auto windowOf = [](const std::string &first) {
        // Takes the number at the end of a monitor's first line, in either format. For
        // "window=4711" the last character that is neither a digit nor a brace is at 6 and the
        // last digit at 10, so four characters from 7 on are taken. The brace in the set lets the
        // JSON form, which ends in "4711}", give the same result.
        size_t at = first.find_last_not_of("0123456789}");
        return first.substr(at + 1, first.find_last_of("0123456789") - at);
    };
    std::vector<std::string> oldLines = awaitLines(old, 2, nullptr);
    ASSERT_EQ(oldLines.size(), 2u) << "the multicast alone";
    const std::string oldWindow = windowOf(oldLines[0]);
    const std::set<std::string> asked = {windowOf(linesOf(plain)[0]), windowOf(j[0])};
    std::set<std::string> toldTo;
    size_t toOld = 0;
    for (const std::string &t : traceLines()) {
        // The window number follows the last run of three spaces in the trace line. A set is
        // enough for the events, as only who was told matters, while the plain multicast to the
        // third monitor is counted and must occur once.
        if (t.rfind("Sending event to monitor   ", 0) == 0) toldTo.insert(t.substr(t.rfind("   ") + 3));
        if (t.rfind("Sending to monitor   ", 0) == 0 && t.substr(t.rfind("   ") + 3) == oldWindow) toOld++;
    }
    EXPECT_EQ(toldTo, asked);
    EXPECT_EQ(toOld, 1u);
}

TEST_F(RtzcMonitor, FromAndToKeepTheMulticastsTheyMatch) {
    std::string from = dir + sep + "from.out", to = dir + sep + "to.out";
    monitor(from, {"--from", "5.0.0.0@/0.0"});
    monitor(to, {"--to", "0.0.0.0@hostT/0.0", "--kind", "7"});
    struct Send {
        const char *id;    // the sender's id
        const char *dest;  // --to, or null
        const char *kind;  // the kind
        const char *text;  // the text
    };
    // The last entry passes both filters, so its arrival in a file shows that all earlier sends
    // have been dealt with. Without such an end marker, a missing line could not be told from a
    // late one.
    const Send sends[] = {
        {"5.1.1.1@hostS/51.1", nullptr, "7", "five-any"},
        {"6.1.1.1@hostS/61.1", nullptr, "7", "six-any"},
        {"6.1.1.1@hostS/61.1", "0.0.0.0@hostT/0.0", "7", "six-to-T"},
        {"5.1.1.1@hostS/51.1", "0.0.0.0@hostT/0.0", "8", "five-to-T-kind8"},
        {"6.1.1.1@hostS/61.1", "0.0.0.0@hostU/0.0", "7", "six-to-U"},
        {"5.2.2.2@hostS/52.2", "0.0.0.0@hostT/0.0", "7", "last"},
    };
    for (const Send &s : sends) {
        std::vector<std::string> args = {"send", "--kind", s.kind, "--text", s.text, "--id", s.id};
        if (s.dest != nullptr) args.insert(args.end(), {"--to", s.dest});
        // Each send runs to its end before the next begins, which fixes the order of the lines in
        // the monitors' files.
        ASSERT_EQ(rtzc(args).status, 0) << s.text;
    }
    auto texts = [&](const std::string &file) {
        std::vector<std::string> out;
        for (const std::string &l : awaitMatch(file, std::regex("text=\"last\""))) {
            size_t at = l.find("text=\"");
            // text=" is six characters long, and the seventh one subtracted is the closing quote.
            // For text="last" at offset 0 the size is 11, which leaves 11 - 7 = 4 characters. This
            // needs the text to be the last field of the line.
            if (at != std::string::npos) out.push_back(l.substr(at + 6, l.size() - at - 7));
        }
        return out;
    };
    EXPECT_EQ(texts(from), (std::vector<std::string>{"five-any", "five-to-T-kind8", "last"}));
    // five-any has no destination, five-to-T-kind8 fails on the kind and six-to-U on the host, so
    // two texts remain.
    EXPECT_EQ(texts(to), (std::vector<std::string>{"six-to-T", "last"}));
}

TEST_F(RtzcMonitor, ListShowsEachToolsProcessAndFiltersByKindAndId) {
    RtzcListener &a = listen("1.1.1.1@hostA/11.1", {"--kind", "7"});
    RtzcListener &b = listen("2.2.2.2@hostB/22.2", {"--kind", "8", "--kind", "9"});
    ASSERT_FALSE(HasFailure());
    // Builds the anchored pattern of one context line. The id must come with its dots escaped, and
    // the age is left open because it depends on how long the test has run.
    auto contextLine = [&](const RtzcListener &l, const char *id) {
        return "^  window=" + std::to_string(l.window) + " id=" + std::string(id) +
               " pid=" + std::to_string(pidOf(l.proc)) + " name=\"" + processName + "\" age=\\d+s$";
    };
    struct Case {
        std::vector<std::string> args;      // list's arguments
        std::vector<std::string> patterns;  // its lines
    };
    // The newest entry is listed first, so b comes before a and kind 9 before 8 before 7. With
    // --kind, a context is shown if it has a registration of one of the kinds given, but only
    // those registrations are listed: for 8, b appears without its 9. A filter that matches
    // nothing still gives both counts, as 0, and status 0.
    const Case cases[] = {
        {{"list"},
         {"^contexts 2$", contextLine(b, "2\\.2\\.2\\.2@hostB/22\\.2"), contextLine(a, "1\\.1\\.1\\.1@hostA/11\\.1"),
          "^registrations 3$", "^  kind=9 ", "^  kind=8 ", "^  kind=7 "}},
        {{"list", "--kind", "8"},
         {"^contexts 1$", contextLine(b, "2\\.2\\.2\\.2@hostB/22\\.2"), "^registrations 1$", "^  kind=8 "}},
        {{"list", "--kind", "7", "--kind", "9"},
         {"^contexts 2$", contextLine(b, "2\\.2\\.2\\.2@hostB/22\\.2"), contextLine(a, "1\\.1\\.1\\.1@hostA/11\\.1"),
          "^registrations 2$", "^  kind=9 ", "^  kind=7 "}},
        {{"list", "--id", "1.0.0.0@/0.0"},
         {"^contexts 1$", contextLine(a, "1\\.1\\.1\\.1@hostA/11\\.1"), "^registrations 1$", "^  kind=7 "}},
        {{"list", "--id", "0.0.0.0@hostZ/0.0"}, {"^contexts 0$", "^registrations 0$"}},
    };
    for (const Case &c : cases) {
        Ran r = rtzc(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines;
        for (size_t at = 0; at < r.out.size();) {
            size_t end = r.out.find('\n', at);
            // A last line without a newline works too: end is then npos, the length passed to
            // substr is cut at the end of the text, and the loop stops.
            lines.push_back(r.out.substr(at, end - at));
            at = end == std::string::npos ? r.out.size() : end + 1;
        }
        ASSERT_EQ(lines.size(), c.patterns.size()) << r.out;
        for (size_t i = 0; i < lines.size(); i++)
            EXPECT_TRUE(std::regex_search(lines[i], std::regex(c.patterns[i]))) << c.args.back() << ": " << lines[i];
    }
    Ran j = rtzc({"list", "--json", "--kind", "7"});
    EXPECT_NE(j.out.find("{\"window\":" + std::to_string(a.window) + ",\"id\":\"1.1.1.1@hostA/11.1\",\"pid\":" +
                         std::to_string(pidOf(a.proc)) + ",\"name\":\"" + processName + "\",\"age\":"),
              std::string::npos)
        << j.out;
    EXPECT_EQ(rtzc({"list", "--kind", "0"}).status, 2);
}

#ifndef _WIN32
// The DOM's delivery arrows: each element of class "arrow", as from>to:text.
std::multiset<std::string> arrowsOf(const std::string &dom, uint64_t *counted) {
    // A multiset, so two equal arrows are both kept. An arrow from 12 to 34 of kind 7 with the
    // text tick.0 becomes "12>34:7:tick.0". The pattern relies on the order of the attributes as
    // the page writes them.
    std::multiset<std::string> out;
    static const std::regex arrow(
        "<g class=\"arrow\" data-from=\"(\\d+)\" data-to=\"(\\d+)\" data-kind=\"(\\d+)\" data-count=\"(\\d+)\" "
        "data-text=\"([^\"]*)\"");
    *counted = 0;
    for (std::sregex_iterator it(dom.begin(), dom.end(), arrow), end; it != end; ++it) {
        // One arrow may stand for several deliveries, so data-count is summed separately from the
        // number of arrows.
        out.insert((*it)[1].str() + ">" + (*it)[2].str() + ":" + (*it)[3].str() + ":" + (*it)[5].str());
        *counted += std::stoull((*it)[4].str());
    }
    return out;
}

TEST_F(RtzcMonitor, AChartOfARecordedSessionOfThreeToolsDrawsEveryDelivery) {
    const char *chromium = RTZ_CHROMIUM;
    if (chromium[0] == '\0') GTEST_SKIP() << "no chromium (scripts/packages.txt; scripts/setup.sh installs it)";
    std::string record = dir + sep + "session.rec", shown = dir + sep + "monitor.out";
    Proc &m = monitor(shown, {"--record", record});
    // Three tools: A hears 7 and echoes it as 8, B hears 8, C sends three 7s.
    RtzcListener &a = listen("1.1.1.1@hostA/11.1", {"--kind", "7", "--echo", "8"});
    RtzcListener &b = listen("2.2.2.2@hostB/22.2", {"--kind", "8"});
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(rtzc({"send", "--kind", "7", "--text", "tick", "--repeat", "3", "--id", "3.3.3.3@hostC/33.3"}).status, 0);
    // One ready line and three echoes. The listeners may be stopped only after this, or the record
    // could lack deliveries.
    ASSERT_EQ(awaitLines(b.out, 4, &b.proc).size(), 4u) << "B has its three echoes";
    ASSERT_TRUE(stopListener(&a, 30000));
    ASSERT_TRUE(stopListener(&b, 30000));
    // B is stopped last, so its SHUTDOWN closes the session in the record. Killing the monitor
    // before that line is written could cut the record short.
    awaitMatch(record, std::regex("^E\t\\d+\tSHUTDOWN\t" + std::to_string(b.window)));
    killProc(&m);

    // What the record says was delivered, from its DELIVERED events.
    std::multiset<std::string> delivered;
    for (const std::string &l : linesOf(record)) {
        std::smatch f;
        if (!std::regex_match(l, f, std::regex("E\t\\d+\tDELIVERED\t(\\d+)\t0\t(\\d+)\t.*\t([0-9,]*)\t\\d+"))) continue;
        // Splits the receiver list at its commas: "12,34" gives "12" and then "34", each as a
        // delivery of its own. An empty list adds nothing.
        for (size_t at = 0; at < f[3].str().size();) {
            size_t comma = f[3].str().find(',', at);
            std::string to = f[3].str().substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            delivered.insert(f[1].str() + ">" + to + ":" + f[2].str());
            at = comma == std::string::npos ? f[3].str().size() : comma + 1;
        }
    }
    ASSERT_EQ(delivered.size(), 6u) << "three to A, three echoes to B";

    struct Source {
        const char *what;               // the chart's input
        std::vector<std::string> args;  // rtzc chart's arguments
    };
    // The same session is charted from the monitor's record and from the daemon's trace, and both
    // pages must show the same deliveries.
    const Source sources[] = {{"record", {"chart", record}}, {"trace", {"chart", "--trace", tracePath}}};
    for (const Source &s : sources) {
        std::string page = dir + sep + s.what + ".html", png = dir + sep + s.what + ".png";
        std::vector<std::string> args = s.args;
        args.insert(args.end(), {"-o", page});
        Ran made = rtzc(args);
        ASSERT_EQ(made.status, 0) << made.err;
        std::string dom = dir + sep + s.what + ".dom";
        const std::vector<std::string> flags = {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                                "--user-data-dir=" + dir + sep + "chromium"};
        std::vector<std::string> dump = flags, shot = flags;
        dump.insert(dump.end(), {"--dump-dom", "file://" + page});
        shot.insert(shot.end(), {"--screenshot=" + png, "--window-size=1200,900", "file://" + page});
        int status = -1;
        ASSERT_TRUE(runProcTo(chromium, dump, dom, dir + sep + "chromium.err", 120000, &status)) << s.what;
        ASSERT_EQ(status, 0) << s.what;
        ASSERT_TRUE(runProcTo(chromium, shot, dir + sep + "shot.out", dir + sep + "chromium.err", 120000, &status));
        std::string image;
        ASSERT_TRUE(readFile(png, &image)) << "no screenshot of the " << s.what;
        EXPECT_GT(image.size(), 1000u);
        // A PNG file has the letters PNG at offsets 1 to 3 of its signature.
        EXPECT_EQ(image.substr(1, 3), "PNG");

        std::string text;
        ASSERT_TRUE(readFile(dom, &text));
        uint64_t counted = 0;
        std::multiset<std::string> drawn = arrowsOf(text, &counted);
        EXPECT_EQ(counted, delivered.size()) << s.what;
        // Every delivery, by sender, receiver and kind, and each text.
        std::multiset<std::string> drawnKeys;
        std::multiset<std::string> texts;
        for (const std::string &d : drawn) {
            // Cuts at the last colon: "12>34:7:tick.0" gives the key "12>34:7", which has the form
            // used in delivered, and the text "tick.0". This holds as long as no text contains a
            // colon.
            drawnKeys.insert(d.substr(0, d.rfind(':')));
            texts.insert(d.substr(d.rfind(':') + 1));
        }
        EXPECT_EQ(drawnKeys, delivered) << s.what;
        // Each text is drawn twice, once from C to A and once as A's echo to B.
        EXPECT_EQ(texts, (std::multiset<std::string>{"tick.0", "tick.0", "tick.1", "tick.1", "tick.2", "tick.2"}))
            << s.what;
        EXPECT_EQ(text.find("id=\"thinning\""), std::string::npos) << "a short session is not grouped";
        EXPECT_NE(text.find("class=\"join\""), std::string::npos) << s.what;
        EXPECT_NE(text.find("class=\"leave\""), std::string::npos) << s.what;
    }

    // A record of 10,000 deliveries among the three: grouped, said so, and
    // every one counted in the page Chromium loaded.
    std::string big = dir + sep + "big.rec", page = dir + sep + "big.html", dom = dir + sep + "big.dom";
    FILE *f = fopen(big.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fprintf(f, "rtz-record 1\n");
    const unsigned windows[3] = {a.window, b.window, 7777};
    // Each round writes a multicast and its DELIVERED event with the same time, passing round the
    // three windows. For i = 4 the sender is windows[1], the receiver windows[2], the time 1004
    // and the text m4.
    for (unsigned i = 0; i < 10000; i++)
        fprintf(f,
                "D\t%u\t7\t%u\t0.0.0.0@h/1.0\t0.0.0.0@/0.0\t7\tm%u\nE\t%u\tDELIVERED\t%u\t0\t7\t0\t0\t\t0.0.0.0@h/"
                "1.0\t%u\t1\n",
                1000 + i, windows[i % 3], i, 1000 + i, windows[i % 3], windows[(i + 1) % 3]);
    fclose(f);
    Ran made = rtzc({"chart", big, "-o", page});
    ASSERT_EQ(made.status, 0) << made.err;
    std::vector<std::string> dump = {
        "--headless", "--no-sandbox",  "--disable-gpu", "--no-first-run", "--user-data-dir=" + dir + sep + "chromium",
        "--dump-dom", "file://" + page};
    int status = -1;
    ASSERT_TRUE(runProcTo(chromium, dump, dom, dir + sep + "chromium.err", 120000, &status));
    std::string text;
    ASSERT_TRUE(readFile(dom, &text));
    uint64_t counted = 0;
    std::multiset<std::string> drawn = arrowsOf(text, &counted);
    EXPECT_EQ(counted, 10000u);
    // With 10,000 deliveries on at most 1,500 arrows, many arrows must stand for several, so only
    // the sum of their counts can show that none was dropped.
    EXPECT_LE(drawn.size(), 1500u);
    EXPECT_NE(text.find("id=\"thinning\""), std::string::npos);
}
#endif

}  // namespace
