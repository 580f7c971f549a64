// rtzc's chart: a record file and a daemon trace read into lifelines and
// steps, texts that survive the record's escapes, the grouping of a long
// chart that keeps every delivery counted, and a page that carries no markup
// or bytes from the traffic unescaped.
#include "tools/rtzc/rtzcchart.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// A file of the working folder (the build's tests/), named after the test.
std::string tempPath(const char *name) {
    // The running test's name goes into the path, so two tests that both ask for "record" get
    // different files in the same folder. current_test_info() is null outside a running test, so
    // this may be called only from a test body or from a helper that a test calls.
    return std::string("rtzc-chart-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + name;
}

std::string writeFile(const char *name, const std::string &text) {
    std::string path = tempPath(name);
    // Binary mode keeps the bytes as given. Text mode on Windows would turn each \n into \r\n, and
    // the readers would see input the test did not write.
    FILE *f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    return path;
}

// A step as text: kind, from-window, to-window, message kind, label, count.
std::string describe(const RtzcChart &c, const RtzcChartStep &s) {
    // Indexed by the numeric value of RtzcStepKind, so the order must follow that enum. A new kind
    // needs its word here as well, or the index runs past the array.
    static const char *const kinds[] = {"join", "leave", "mark", "arrow", "stub"};
    // from and to are indexes into c.lines, not window numbers. They are looked up here so that
    // the expected texts can name windows: from 3, to 1 prints as "33>11" in the record test.
    return std::string(kinds[static_cast<int>(s.kind)]) + " " + std::to_string(c.lines[s.from].window) + ">" +
           std::to_string(c.lines[s.to].window) + " " + std::to_string(s.kindNo) + " " + s.text + " x" +
           std::to_string(s.count);
}

std::vector<std::string> describeAll(const RtzcChart &c) {
    std::vector<std::string> out;
    for (const RtzcChartStep &s : c.steps) out.push_back(describe(c, s));
    return out;
}

// Covers the record reader with one line of each sort: a listed client, events, data, and an
// unknown letter that must be skipped without ending the read.
TEST(Chart, ARecordBecomesLifelinesJoinsArrowsAndLeaves) {
    // Fields are separated by tabs. A D line holds the text and the DELIVERED event after it holds
    // the receivers, so a send needs both: "11,22" turns the one text sent at 1004 into two
    // arrows. An empty receiver list gives a stub, and the last D line, which no event follows,
    // gives an arrow to the daemon's line. The doubled backslash puts a backslash and a t into the
    // file, which the reader must turn back into a tab.
    const std::string record = std::string(RTZC_RECORD_MAGIC) +
                               "\n"
                               "C\t1000\t11\t101\tlistenA\t0.0.0.0@h/101.0\n"
                               "E\t1001\tINIT\t22\t22\t0\t0\t202\tlistenB\t0.0.0.0@/0.0\t\t0\n"
                               "E\t1002\tCONTEXT\t22\t22\t0\t0\t202\tlistenB\t0.0.0.0@h/202.0\t\t0\n"
                               "E\t1003\tREGISTER\t22\t0\t7\t0\t0\t\t0.0.0.0@h/202.0\t\t0\n"
                               "X\t1003\ta line of a kind not known is skipped\n"
                               "D\t1004\t7\t33\t0.0.0.0@h/303.0\t0.0.0.0@/0.0\t7\thello\\tthere\n"
                               "E\t1004\tDELIVERED\t33\t0\t7\t0\t303\tsender\t0.0.0.0@h/303.0\t11,22\t2\n"
                               "D\t1005\t9\t33\t0.0.0.0@h/303.0\t0.0.0.0@/0.0\t7\tnobody\n"
                               "E\t1005\tDELIVERED\t33\t0\t9\t0\t303\tsender\t0.0.0.0@h/303.0\t\t0\n"
                               "E\t1006\tSHUTDOWN\t22\t0\t0\t0\t0\t\t0.0.0.0@h/202.0\t\t0\n"
                               "E\t1007\tFORGOT\t0\t11\t0\t0\t101\tlistenA\t0.0.0.0@h/101.0\t\t0\n"
                               "D\t1008\t5\t33\t0.0.0.0@h/303.0\t0.0.0.0@/0.0\t7\tnever told\n";
    std::string path = writeFile("record", record), error;
    RtzcChart chart;
    ASSERT_TRUE(RtzcChartFromRecord(path.c_str(), &chart, &error)) << error;
    // Fatal on a mismatch, because the checks below index up to lines[3].
    ASSERT_EQ(chart.lines.size(), 4u);  // the daemon, A, B, the sender
    EXPECT_EQ(chart.lines[1].name, "listenA");
    EXPECT_EQ(chart.lines[1].pid, 101u);
    // B's INIT event still carried an empty context. The later CONTEXT event must replace it on
    // the same lifeline and not open a second one.
    EXPECT_EQ(chart.lines[2].context, "0.0.0.0@h/202.0");
    // The sender never joined. Its lifeline comes from the traffic alone, with the name taken from
    // the DELIVERED event, since the D line has only the context.
    EXPECT_EQ(chart.lines[3].name, "sender");
    EXPECT_EQ(chart.lines[3].context, "0.0.0.0@h/303.0");
    EXPECT_EQ(describeAll(chart), (std::vector<std::string>{
                                      "join 11>11 0 listed 0.0.0.0@h/101.0 x1",
                                      "mark 22>22 0 INIT x1",
                                      "join 22>22 0 CONTEXT 0.0.0.0@h/202.0 x1",
                                      "mark 22>22 7 REGISTER 7 x1",
                                      "arrow 33>11 7 hello\tthere x1",
                                      "arrow 33>22 7 hello\tthere x1",
                                      "stub 33>33 9 nobody x1",
                                      "leave 22>22 0 SHUTDOWN x1",
                                      "leave 11>11 0 forgotten x1",
                                      "arrow 33>0 5 never told (receivers not known) x1",
                                  }));
    EXPECT_EQ(chart.deliveries, 3u);
    remove(path.c_str());

    // This is a line of daemon trace, which the record reader must refuse and not read as an empty
    // chart.
    std::string bad = writeFile("bad", "RTZ:  Got WM_COPYDATA   From Window   1 at time 5\n");
    EXPECT_FALSE(RtzcChartFromRecord(bad.c_str(), &chart, &error));
    EXPECT_NE(error.find("not a record file"), std::string::npos);
    remove(bad.c_str());
    // Nothing was written under this name. The different message keeps an unreadable file apart
    // from one of the wrong sort.
    EXPECT_FALSE(RtzcChartFromRecord(tempPath("missing").c_str(), &chart, &error));
    EXPECT_NE(error.find("cannot read"), std::string::npos);
}

TEST(Chart, TheRecordWriterEscapesSoThatTextsComeBackWhole) {
    std::string path = tempPath("written");
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    RtzcRecordStart(f);
    IpcContextId from = {};
    from.word4 = 303;
    // Each text attacks the line format in its own way: the field separator, line ends, a literal
    // backslash before a t that must not come back as a tab, control bytes, and a lone \xff that
    // is not valid UTF-8 but must still return unchanged.
    const std::string texts[] = {"tab\there", "line\nbreak\r", "back\\slash \\t", "ctl\x01\x7f", "caf\xc3\xa9 \xff"};
    IpcMonEvent e = {};
    e.what = RTZ_MON_EV_DELIVERED;
    e.sender = 33;
    e.kind = 7;
    // One receiver for each event means one arrow for each text, so step i can be compared with
    // texts[i].
    e.receiverTotal = e.receiverCount = 1;
    e.receivers[0] = 11;
    for (const std::string &t : texts) {
        IpcMessage m = {};
        m.kind = 7;
        m.source = &from;
        m.type = IpcTypeString;
        m.payload.text = const_cast<char *>(t.c_str());
        // The data line goes before its event, the order in which the reader pairs them.
        RtzcRecordData(f, 2000, 7, 33, &m);
        RtzcRecordEvent(f, 2000, &e);
    }
    fclose(f);
    std::string error;
    RtzcChart chart;
    ASSERT_TRUE(RtzcChartFromRecord(path.c_str(), &chart, &error)) << error;
    ASSERT_EQ(chart.steps.size(), std::size(texts));
    for (size_t i = 0; i < std::size(texts); i++) EXPECT_EQ(chart.steps[i].text, texts[i]);
    remove(path.c_str());
}

// A trace spreads one message over several lines: the first gives the window, the next the
// request, and later ones the details. A "to window" line makes the arrow, and a HandleSend that
// is left without one makes a stub, as with "lost".
TEST(Chart, ATraceBecomesTheSameKindOfChart) {
    // "hi   there" contains the same three spaces that separate the fields, so the reader must not
    // cut the text at the first gap; the label has to come back with its spaces.
    const char *trace =
        "RTZ:  Got WM_COPYDATA   From Window   11 at time 100\n"
        "RTZ:  COPYDATA is an INIT   x   0 at time 100\n"
        "RTZ:  HandleInit()   AppWindow is   11 at time 100\n"
        "RTZ:  Got WM_COPYDATA   From Window   11 at time 101\n"
        "RTZ:  COPYDATA is a CONTEXT   (null)   0 at time 101\n"
        "RTZ:  In HandleContext()   hWndClient is   11 at time 101\n"
        "RTZ:  HandleContext(): New Context = 1234, TheContextList = 0      0 at time 101\n"
        "RTZ:  TheContextList did not exist. Creating   hWndClient is   11 at time 101\n"
        "RTZ:  Got WM_COPYDATA   From Window   11 at time 102\n"
        "RTZ:  COPYDATA is a REGISTER   ^G   0 at time 102\n"
        "RTZ:  Got WM_COPYDATA   From Window   33 at time 150\n"
        "RTZ:  COPYDATA is a MULTICAST SEND   ^G   0 at time 150\n"
        "RTZ:  HandleSend   hi   there   7 at time 150\n"
        "RTZ:  Sending Data   hi   there   7 at time 150\n"
        "RTZ:     to window   hi   there   11 at time 151\n"
        "RTZ:  Send successful, I think   hi   there   0 at time 151\n"
        "RTZ:  Leaving HandleSend()   hi   there   7 at time 151\n"
        "RTZ:  Got WM_COPYDATA   From Window   33 at time 160\n"
        "RTZ:  COPYDATA is a MULTICAST SEND   ^I   0 at time 160\n"
        "RTZ:  HandleSend   lost   9 at time 160\n"
        "RTZ:  Leaving HandleSend()   lost   9 at time 160\n"
        "not a trace line\n"
        "RTZ:  Got WM_COPYDATA   From Window   11 at time 170\n"
        "RTZ:  COPYDATA is a SHUTDOWN   x   0 at time 170\n"
        "RTZ:  In HandleShutdown()   Aye   0 at time 170\n"
        "RTZ:  Forgot context of vanished window   0.0.0.0@h/5.0   44 at time 180\n";
    std::string path = writeFile("trace", trace), error;
    RtzcChart chart;
    ASSERT_TRUE(RtzcChartFromTrace(path.c_str(), &chart, &error)) << error;
    EXPECT_FALSE(chart.wallClock);
    EXPECT_EQ(describeAll(chart), (std::vector<std::string>{
                                      "mark 11>11 0 INIT x1",
                                      "join 11>11 0 CONTEXT x1",
                                      "mark 11>11 0 REGISTER x1",
                                      "arrow 33>11 7 hi   there x1",
                                      "stub 33>33 9 lost x1",
                                      "leave 11>11 0 SHUTDOWN x1",
                                      "leave 44>44 0 forgotten x1",
                                  }));
    // Window 44 is first seen in the line that forgets it, so its lifeline is added last, with the
    // context from that line.
    EXPECT_EQ(chart.lines.back().context, "0.0.0.0@h/5.0");
    remove(path.c_str());
}

TEST(Chart, TenThousandDeliveriesAreGroupedAndStillAllCounted) {
    RtzcChart chart;
    chart.lines = {{0, "rtz", 0, ""}, {11, "a", 1, ""}, {22, "b", 2, ""}, {33, "c", 3, ""}};
    chart.wallClock = true;
    chart.source = "many";
    chart.deliveries = 0;
    for (uint32_t i = 0; i < 10000; i++) {
        size_t from = 1 + i % 3, to = 1 + (i + 1) % 3;
        chart.steps.push_back(RtzcChartStep{1000 + i, 1000 + i, RtzcStepKind::Arrow, from, to,
                                            static_cast<int32_t>(7 + i % 2), "t" + std::to_string(i), 1});
        chart.deliveries++;
    }
    chart.steps.push_back(RtzcChartStep{20000, 20000, RtzcStepKind::Leave, 1, 1, 0, "SHUTDOWN", 1});
    // Works on the chart in place and returns the group size, where 1 means untouched. The page
    // needs that number to tell the reader about the grouping.
    size_t run = RtzcChartThin(&chart, RTZC_CHART_ROWS_MAX);
    EXPECT_GT(run, 1u);
    EXPECT_LE(chart.steps.size(), RTZC_CHART_ROWS_MAX);
    uint64_t arrows = 0;
    bool leaveKept = false;
    for (const RtzcChartStep &s : chart.steps) {
        // A grouped row stands for several deliveries, so the counts are summed, not the rows.
        if (s.kind == RtzcStepKind::Arrow) arrows += s.count;
        leaveKept = leaveKept || s.kind == RtzcStepKind::Leave;
    }
    EXPECT_EQ(arrows, 10000u);
    EXPECT_TRUE(leaveKept);
    std::string page = RtzcChartHtml(chart, run);
    EXPECT_NE(page.find("id=\"thinning\""), std::string::npos);
    EXPECT_NE(page.find("10000 deliveries"), std::string::npos);

    // A short chart is not grouped and says nothing of it.
    RtzcChart small = chart;
    // The copy comes from the grouped chart, so its rows may have counts above one. Only the
    // number of rows decides whether grouping is needed.
    small.steps.resize(3);
    EXPECT_EQ(RtzcChartThin(&small, RTZC_CHART_ROWS_MAX), 1u);
    EXPECT_EQ(RtzcChartHtml(small, 1).find("thinning"), std::string::npos);
}

TEST(Chart, ThePageEscapesTheTrafficAndFetchesNothing) {
    RtzcChart chart;
    chart.lines = {{0, "rtz", 0, ""}, {11, "<b>tool</b>", 1, "0.0.0.0@h/1.0"}};
    chart.wallClock = false;
    chart.source = "x&y";
    chart.deliveries = 1;
    // Mixes markup, quotes, two bytes that are never valid UTF-8, a valid two-byte letter and a
    // control byte.
    const std::string text = "<script src=\"http://example.invalid/x.js\"></script> & \"q\" \xff\xfe caf\xc3\xa9 \x01";
    chart.steps.push_back(RtzcChartStep{5, 5, RtzcStepKind::Arrow, 1, 0, 7, text, 1});
    std::string page = RtzcChartHtml(chart, 1);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    // The raw quote matters here: the word src stays in the page as visible text, but with its
    // quote escaped it cannot form an attribute.
    EXPECT_EQ(page.find("src=\""), std::string::npos);
    EXPECT_EQ(page.find("<link"), std::string::npos);
    EXPECT_NE(page.find("&lt;script"), std::string::npos);
    EXPECT_NE(page.find("&amp; &quot;q&quot;"), std::string::npos);
    // Each bad byte becomes its own U+FFFD, as does the control byte, while the valid letter
    // between them is kept.
    EXPECT_NE(page.find("\xEF\xBF\xBD\xEF\xBF\xBD caf\xc3\xa9 \xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(page.find('\xff'), std::string::npos);
    // The only URL is the SVG namespace.
    size_t http = page.find("http");
    // Fatal, because compare() throws when given npos as its position.
    ASSERT_NE(http, std::string::npos);
    EXPECT_EQ(page.compare(http, 26, "http://www.w3.org/2000/svg"), 0);
    // The next "http" after the namespace must be the one inside the escaped message text, so no
    // other address stands between them.
    EXPECT_EQ(page.find("http", http + 1), page.find("http://example.invalid"));
}

}  // namespace
