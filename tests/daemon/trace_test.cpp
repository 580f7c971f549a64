// The trace writer: the exact line, the field cut, unsigned numbers, append
// only, and tracing off for good after a failed open.
#include "daemon/rtz.h"
#include "daemon/rtztrace.h"

#include "platform/platform.h"
#include "files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Runs RtzTrace against a file in a fresh temporary directory and checks the bytes that end up
// there. The tests that expect output create the file first, because the writer appends to an
// existing file and switches itself off when the open fails. That switch is
// RtzState.traceDisabled, which outlives a single call, so later calls write nothing until it is
// cleared. The closing tick differs from run to run, so checks either split it off with splitTick
// or compare only the text before it.
class Trace : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = makeTempDir();
        ASSERT_FALSE(dir.empty());
        path = joinPath(dir, "rtz.out");
        // Only the name is set here. The file does not exist yet, and a test that wants output has
        // to create it.
        RtzTraceSetPath(path.c_str());
    }
    std::string dir, path;
};

// Splits "RTZ:  ... at time N\r\n" into the part before N and N; fails the
// test when the line does not end that way.
void splitTick(const std::string &line, std::string *head, uint32_t *tick) {
    // Searched from the end, so the same words inside the text or field would not be taken for the
    // tick.
    size_t at = line.rfind(" at time ");
    // A failed ASSERT leaves only this helper; head and tick then keep the values the caller gave
    // them.
    ASSERT_NE(at, std::string::npos) << line;
    ASSERT_GE(line.size(), 2u);
    ASSERT_EQ(line.substr(line.size() - 2), "\r\n") << line;
    // 9 is the length of " at time " and 2 that of the line end, so only the number remains.
    std::string digits = line.substr(at + 9, line.size() - 2 - at - 9);
    ASSERT_FALSE(digits.empty());
    // Checked before std::stoul, which would also accept leading blanks or a sign.
    for (char c : digits) ASSERT_TRUE(c >= '0' && c <= '9') << line;
    *head = line.substr(0, at);
    *tick = static_cast<uint32_t>(std::stoul(digits));
}

// Splits after each CR LF and keeps it in the piece. An unterminated rest becomes a piece of its
// own: "a\r\nb" gives "a\r\n" and "b", so a broken line end changes the count.
std::vector<std::string> lines(const std::string &content) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = content.find("\r\n", start)) != std::string::npos; start = nl + 2)
        out.push_back(content.substr(start, nl + 2 - start));
    if (start != content.size()) out.push_back(content.substr(start));
    return out;
}

TEST_F(Trace, LineFormat) {
    const std::string f50(50, 'f'), f51 = f50 + "X";
    // A null field prints as (null), while an empty one leaves its separators, six blanks in a
    // row. The 50 and 51 character fields expect the same head, which fixes the cut at 50.
    struct Case {
        const char *text;
        const char *field;
        uint32_t number;
        std::string head;  // the line before " at time "
    } cases[] = {
        {"Got WM_COPYDATA", "From Window", 1234, "RTZ:  Got WM_COPYDATA   From Window   1234"},
        {"HandleSend", nullptr, 7, "RTZ:  HandleSend   (null)   7"},
        {"HandleInit()", "", 0, "RTZ:  HandleInit()      0"},
        {"t", f50.c_str(), 1, "RTZ:  t   " + f50 + "   1"},
        {"t", f51.c_str(), 1, "RTZ:  t   " + f50 + "   1"},
        {"all bits", "Aye", 0xFFFFFFFFu, "RTZ:  all bits   Aye   4294967295"},
        {"", "x", 2147483648u, "RTZ:     x   2147483648"},
    };
    uint32_t before = platTickCount();
    writeFile(path, "");
    for (const Case &c : cases) RtzTrace(c.text, c.field, c.number);
    uint32_t after = platTickCount();
    std::vector<std::string> got = lines(readFile(path));
    ASSERT_EQ(got.size(), sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < got.size(); i++) {
        std::string head;
        uint32_t tick = 0;
        splitTick(got[i], &head, &tick);
        EXPECT_EQ(head, cases[i].head) << i;
        // Unsigned differences stay right when the tick counter wraps: before 0xFFFFFFF0, tick
        // 0x10 and after 0x20 give 0x20 <= 0x30.
        EXPECT_LE(static_cast<uint32_t>(tick - before), static_cast<uint32_t>(after - before)) << i;
    }
}

TEST_F(Trace, OverlongTextIsCutAt217Characters) {
    writeFile(path, "");
    std::string text(300, 't');
    RtzTrace(text.c_str(), "field", 1);
    std::string got = readFile(path);
    // 6 characters of prefix, 211 of text and 2 of line end. The cut takes the field, number and
    // tick with it but keeps the CR LF.
    ASSERT_EQ(got.size(), 219u);
    EXPECT_EQ(got.substr(0, 6 + 211), "RTZ:  " + std::string(211, 't'));
    EXPECT_EQ(got.substr(217), "\r\n");
}

TEST_F(Trace, AppendsAndKeepsContent) {
    writeFile(path, "earlier content\n");
    RtzTrace("one", "a", 1);
    RtzTrace("two", "b", 2);
    std::string got = readFile(path);
    ASSERT_EQ(got.rfind("earlier content\n", 0), 0u) << got;
    // 16 is the length of the earlier content, its newline included.
    std::vector<std::string> rest = lines(got.substr(16));
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].rfind("RTZ:  one   a   1 at time ", 0), 0u);
    EXPECT_EQ(rest[1].rfind("RTZ:  two   b   2 at time ", 0), 0u);
}

TEST_F(Trace, MissingFileTurnsTracingOffForGood) {
    RtzTrace("lost", "x", 1);
    EXPECT_TRUE(RtzState.traceDisabled);
    // The file could be opened now, yet the second call must leave it empty because the first
    // failure is remembered.
    writeFile(path, "");
    RtzTrace("also lost", "x", 2);
    EXPECT_EQ(readFile(path), "");
}

#ifndef _WIN32
// Names under which the daemon must not write: each makes the open fail, so
// tracing goes off and the thing behind the name is untouched.
TEST_F(Trace, UnsafeFilesAreNotUsed) {
    struct Case {
        const char *what;
        void (*plant)(const std::string &path, const std::string &dir);
    } cases[] = {
        {"symbolic link to a file",
         [](const std::string &p, const std::string &d) {
             writeFile(d + "/target", "target\n");
             ASSERT_EQ(symlink((d + "/target").c_str(), p.c_str()), 0);
         }},
        {"dangling symbolic link",
         [](const std::string &p, const std::string &d) {
             ASSERT_EQ(symlink((d + "/nothing").c_str(), p.c_str()), 0);
         }},
        {"fifo", [](const std::string &p, const std::string &) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"directory", [](const std::string &p, const std::string &) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string d = makeTempDir(), p = d + "/rtz.out";
        c.plant(p, d);
        // The case before left the flag set; without clearing it this case would pass with no open
        // being tried.
        RtzState.traceDisabled = false;
        RtzTraceSetPath(p.c_str());
        RtzTrace("secret payload", "x", 1);
        EXPECT_TRUE(RtzState.traceDisabled);
        EXPECT_EQ(readFile(d + "/target").find("secret"), std::string::npos);
        // Writing through the dangling link would have created this file.
        EXPECT_EQ(readFile(d + "/nothing"), "<missing>");
    }
}

TEST_F(Trace, FileOfAnotherUserIsNotUsed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
    writeFile(path, "theirs\n");
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    // Root passes the ordinary permission check, so the refusal has to come from the writer
    // looking at the owner.
    RtzTrace("secret payload", "x", 1);
    EXPECT_TRUE(RtzState.traceDisabled);
    EXPECT_EQ(readFile(path), "theirs\n");
}
#endif

}  // namespace
