// The tracking mode: guard layout, the violation report, frees of addresses
// that are not live blocks, watch lines, the usage report and the purge rounds.
#include "tests/support/mem.h"
#include "znlib/mem/znmem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using memtest::recorder;

// The same 8 bytes stand before and after a block and fill fresh and freed memory. The violation
// report prints them as two words, low byte first: f5aa5f0 and 6c3b5283.
const unsigned char kGuard[8] = {0xF0, 0xA5, 0x5A, 0x0F, 0x83, 0x52, 0x3B, 0x6C};

// The tests call this before their first allocation, so that every block they make is a tracked
// one.
void track() { memtest::setEnv("ZN_MEMDBG", "1"); }

// Compares bytes and not words, because the back guard follows the caller's last byte directly and
// can start at an odd address, as it does after 5 or 13 bytes.
bool guardAt(const unsigned char *at) { return std::memcmp(at, kGuard, 8) == 0; }

// The collected lines are one shared list, so it is emptied first; otherwise lines of an earlier
// report would stand in front. The result is a copy that a later report does not change.
std::vector<std::string> stats() {
    memtest::statsLines().clear();
    znMemStats(memtest::collectLine);
    return memtest::statsLines();
}

// The raw size is 8 bytes of front guard, the request rounded up to a multiple of 8, and 8 bytes
// of back guard: 5 gives 8 + 8 + 8 = 24 and 13 gives 8 + 16 + 8 = 32. The padding lies behind the
// back guard, so even the first byte past the request is covered.
TEST(ZnMemTrack, GuardsSitAroundTheCallersBytes) {
    track();
    memtest::installRecorder();
    struct Case {
        uint32_t size;  // request
        size_t raw;     // bytes the platform is asked for
        size_t wiped;   // raw bytes overwritten with the guard pattern on free
    } cases[] = {{0, 16, 16}, {5, 24, 16}, {8, 24, 24}, {13, 32, 24}};
    // 16 bytes is the smallest raw block, the one for size 0, so each case can supply both guard
    // words checked after the free.
    recorder().keepBytes = 16;
    // Without this first round the first case would also count the requests for the tables and the
    // tag entry, and its two sizes would not be the block and its record. The tag has to be the
    // one used in the loop.
    znFree(znMalloc(1, "guards"));  // makes the tables and the tag entry
    for (const Case &c : cases) {
        recorder().sizes.clear();
        recorder().freedBytes.clear();
        unsigned char *p = static_cast<unsigned char *>(znMalloc(c.size, "guards"));
        ASSERT_EQ(recorder().sizes.size(), 2u) << c.size;  // the block and its record
        EXPECT_EQ(recorder().sizes[0], c.raw) << c.size;
        EXPECT_TRUE(guardAt(p - 8)) << c.size;
        EXPECT_TRUE(guardAt(p + c.size)) << c.size;  // right after the bytes, not after the padding
        // A fresh block already reads as guard words. Overwriting it makes sure that a pattern
        // found after the free was put there by the free.
        std::memset(p, 'x', c.size);
        znFree(p);
        // The first 16 bytes of the raw block as they were handed back.
        ASSERT_EQ(recorder().freedBytes.size(), 2u) << c.size;  // the record, then the block
        const unsigned char *raw = reinterpret_cast<const unsigned char *>(recorder().freedBytes[1].data());
        EXPECT_TRUE(guardAt(raw)) << c.size;
        EXPECT_TRUE(guardAt(raw + 8)) << c.size;  // offset 8 < size + 9 for every size
    }
}

// Both requests are 16 bytes, two guard patterns long. Zeroing by znCalloc must cover the caller's
// bytes and stop short of the guards on either side.
TEST(ZnMemTrack, FreshBlocksReadAsGuardWordsAndCallocAsZeros) {
    track();
    unsigned char *m = static_cast<unsigned char *>(znMalloc(16, "fresh"));
    unsigned char *c = static_cast<unsigned char *>(znCalloc(4, 4, "fresh"));
    EXPECT_TRUE(guardAt(m));
    EXPECT_TRUE(guardAt(m + 8));
    for (int i = 0; i < 16; i++) EXPECT_EQ(c[i], 0) << i;
    EXPECT_TRUE(guardAt(c - 8));
    EXPECT_TRUE(guardAt(c + 16));
    znFree(m);
    znFree(c);
}

TEST(ZnMemTrack, ReallocMovesContentsAndRetagsTheBlock) {
    track();
    char *p = static_cast<char *>(znMalloc(6, "before"));
    std::memcpy(p, "hello", 6);
    p = static_cast<char *>(znRealloc(p, 3000, "after"));
    // The 6 bytes copied in include the terminator, so the string compare is good after the move.
    EXPECT_STREQ(p, "hello");
    EXPECT_TRUE(guardAt(reinterpret_cast<unsigned char *>(p) + 3000));
    std::vector<std::string> lines = stats();
    // Two lines are the usage line and one tag: a tag with no live bytes left, here "before", gets
    // no line.
    ASSERT_EQ(lines.size(), 2u);
    // The maximum is 3000 and not 3006, so the old and the new size are never counted as live
    // together.
    EXPECT_EQ(lines[0], "Maximum memory usage=3000, current memory usage=3000");
    // The tag is set right in 20 columns and the size in 6 after a space, so 32 characters end
    // inside "(100%)" and leave out the bar.
    EXPECT_EQ(lines[1].substr(0, 32), "               after:   3000 (10");
    znFree(p);
    EXPECT_TRUE(stats().size() == 1u);  // maximum stays, nothing live
    EXPECT_EQ(stats()[0], "Maximum memory usage=3000, current memory usage=0");
}

// The total of live bytes picks the scale. With 50 bytes live, alpha's 30 bytes give 30 stars
// although they are 60 percent. With 201 live, alpha's 150 give 74 stars, beta's 50 give 24, and
// gamma's single byte rounds down to 0 percent and no star.
TEST(ZnMemTrack, ReportBarsCountBytesUpTo100AndPercentAbove) {
    track();
    struct Case {
        std::vector<std::pair<const char *, uint32_t>> blocks;  // live blocks
        std::vector<std::string> expected;                      // report, first line first
    } cases[] = {
        {{{"alpha", 30}, {"beta", 20}},
         {"Maximum memory usage=50, current memory usage=50",
          "               alpha:     30 (60%) " + std::string(30, '*'),
          "                beta:     20 (40%) " + std::string(20, '*')}},
        {{{"alpha", 100}},
         {"Maximum memory usage=100, current memory usage=100",
          "               alpha:    100 (100%) " + std::string(100, '*')}},
        {{{"alpha", 150}, {"beta", 50}, {"gamma", 1}},
         {"Maximum memory usage=201, current memory usage=201",
          "               alpha:    150 (74%) " + std::string(74, '*'),
          "                beta:     50 (24%) " + std::string(24, '*'), "               gamma:      1 ( 0%) "}},
    };
    // Freeing the blocks brings the current usage back to 0, but the maximum stays for the life of
    // the process. The cases therefore have to come with rising totals (50, 100, 201), or a later
    // one would show the maximum of an earlier one.
    for (const Case &c : cases) {
        std::vector<void *> live;
        for (const auto &b : c.blocks) live.push_back(znMalloc(b.second, b.first));
        std::vector<std::string> lines = stats();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], c.expected[0]);
        // Tags come in the order of their chains; compare them as a set.
        std::vector<std::string> got(lines.begin() + 1, lines.end()), want(c.expected.begin() + 1, c.expected.end());
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
        for (void *p : live) znFree(p);
    }
}

TEST(ZnMemTrack, NullTagCountsAsUnknown) {
    track();
    void *p = znMalloc(7, nullptr);
    std::vector<std::string> lines = stats();
    ASSERT_EQ(lines.size(), 2u);
    // Seven stars for 7 bytes, as the total is not above 100, even though the share is 100
    // percent.
    EXPECT_EQ(lines[1], "           (unknown):      7 (100%) *******");
    znFree(p);
}

// A block gets the next serial when it comes under the watched tag, by allocation or by realloc,
// and serial 0 when it leaves. A realloc line is printed if either the old or the new tag is
// watched, and gives size and serial on both sides.
TEST(ZnMemTrack, WatchLinesAndUnfreedSerials) {
    track();
    memtest::setEnv("ZN_MEMWATCH", "watched");
    testing::internal::CaptureStderr();
    void *a = znMalloc(5, "watched");                       // serial 1
    void *b = znCalloc(2, 3, "watched");                    // serial 2
    void *c = znMalloc(9, "other");                         // not watched
    a = znRealloc(a, 10, "other");                          // watched -> other: new serial 0
    c = znRealloc(c, 12, "watched");                        // other -> watched: serial 3
    void *d = znRealloc(znMalloc(1, "other"), 2, "other");  // no line
    znFree(b);
    // The report goes to the collecting function and not to stderr, so the captured text holds the
    // watch lines alone.
    std::vector<std::string> lines = stats();
    std::string out = testing::internal::GetCapturedStderr();
    const char *expected[] = {"znMemWATCH: malloc, 5 [1] bytes\n", "znMemWATCH: calloc, 6 [2] bytes\n",
                              "znMemWATCH: realloc, 5 [1] to 10 [0] bytes\n",
                              "znMemWATCH: realloc, 9 [0] to 12 [3] bytes\n", "znMemWATCH: free, 6 [2] bytes\n"};
    memtest::Shown want;
    for (const char *line : expected) memtest::expectShown(want, line, line);
    EXPECT_TRUE(memtest::sameShown(out, want));
    // Keeps size() - 2 from wrapping round on a short report.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "znMemWATCH: unfreed");
    // Of the three serials, 1 was given up when its block changed to "other" and 2 was freed, so 3
    // is the only one left to list.
    EXPECT_EQ(lines.back(), "[3]");
    znFree(a);
    znFree(c);
    znFree(d);
}

void purgeLine() { std::fputs("purge\n", stderr); }

// Fails every platform request from the first on, once a tracked block of 40
// bytes is live; the process must end after two purge rounds with the report.
TEST(ZnMemTrackDeath, LastingFailurePrintsTheReportThenOutOfMemory) {
    const std::string err = memtest::outputPath("mem_track_oom.err");
    const std::string out = memtest::outputPath("mem_track_oom.out");
    // The purge function and the 40-byte block need memory themselves, so they come before the
    // recorder that fails every request. The messages go to one file and the usage report to the
    // other.
    EXPECT_EXIT(
        {
            memtest::redirect(err, out);
            track();
            znMemPurgeAdd(purgeLine);
            znMalloc(40, "kept");
            memtest::installRecorder();
            recorder().failFrom = 1;
            znMalloc(8, "t");
            std::exit(0);
        },
        ::testing::ExitedWithCode(3), "");
    EXPECT_TRUE(
        memtest::sameShown(memtest::readFile(err), memtest::plainThenAbnormalEnd("purge\npurge\nOut of memory.\n")));
    // The report also lists what the purge registry holds; the block is there.
    std::string report = memtest::readFile(out);
    // The exact figure is left open, since the purge registry's own memory counts in the total.
    EXPECT_EQ(report.rfind("Maximum memory usage=", 0), 0u) << report;
    // The leading line break ties the match to the start of a line, and the text stops before the
    // percentage, which depends on the registry's share.
    EXPECT_NE(report.find("\n                kept:     40 ("), std::string::npos) << report;
}

// The same with a watched block live: the report's unfreed listing goes
// through the formatter, whose first use needs memory that is not there. The
// program must still end with "Out of memory." (not recurse).
TEST(ZnMemTrackDeath, ReportThatRunsOutOfMemoryItselfStillEnds) {
    const std::string err = memtest::outputPath("mem_track_oom_watch.err");
    const std::string out = memtest::outputPath("mem_track_oom_watch.out");
    // No purge function is registered, so there are no purge lines and the 40 bytes are the whole
    // usage.
    EXPECT_EXIT(
        {
            memtest::redirect(err, out);
            track();
            memtest::setEnv("ZN_MEMWATCH", "kept");
            znMalloc(40, "kept");
            memtest::installRecorder();
            recorder().failFrom = 1;
            znMalloc(8, "t");
            std::exit(0);
        },
        ::testing::ExitedWithCode(3), "");
    memtest::Shown want;
    memtest::expectShown(want, "znMemWATCH: malloc, 40 [1] bytes\n", "znMemWATCH: malloc, 40 [1] bytes\n");
    // The message has to appear once, although the report itself meets a second failure on its
    // way.
    want.plain += "Out of memory.\n";
    memtest::expectAbnormalEnd(want);
    EXPECT_TRUE(memtest::sameShown(memtest::readFile(err), want));
    std::string report = memtest::readFile(out);
    EXPECT_EQ(report.rfind("Maximum memory usage=40, current memory usage=40\n", 0), 0u) << report;
    // Only the heading is asked for, as the serials after it need the formatter that may get no
    // memory.
    EXPECT_NE(report.find("znMemWATCH: unfreed\n"), std::string::npos) << report;
}

TEST(ZnMemTrackDeath, OneByteWrittenPastTheEnd) {
    const std::string err = memtest::outputPath("mem_track_violation.err");
    EXPECT_EXIT(
        {
            memtest::redirect(err);
            track();
            char *p = static_cast<char *>(znMalloc(11, "Victim"));
            std::memcpy(p, "hello\tworld", 11);
            p[11] = 'Z';
            znFree(p);
            std::exit(0);
        },
        ::testing::ExitedWithCode(3), "");
    // The write hits the first byte of the back guard, which is the low byte of its first word: f0
    // becomes 5a, the code of 'Z', and f5aa5f0 is shown as f5aa55a. The front words are printed
    // too, though they are whole.
    EXPECT_TRUE(memtest::sameShown(
        memtest::readFile(err),
        memtest::plainThenAbnormalEnd("\nError:  memory violation for type Victim, size=11:\n"
                                      "    First 2 longs: f5aa5f0 6c3b5283 should be f5aa5f0 6c3b5283\n"
                                      "     Last 2 longs: f5aa55a 6c3b5283 should be f5aa5f0 6c3b5283\n"
                                      "    Ascii dump of first 75 bytes:\n"
                                      "    hello.world")));
}

TEST(ZnMemTrackDeath, DamagedFrontGuardAndLongDump) {
    const std::string err = memtest::outputPath("mem_track_front.err");
    // The damage is found by znRealloc, which checks the old block before it moves anything. Index
    // -8 is the first byte of the front guard, so the low byte of the first word turns from f0 to
    // 00 and prints as f5aa500.
    EXPECT_EXIT(
        {
            memtest::redirect(err);
            track();
            unsigned char *p = static_cast<unsigned char *>(znMalloc(100, "Front"));
            std::memset(p, 'a', 100);
            p[-8] = 0;
            znRealloc(p, 10, "Front");
            std::exit(0);
        },
        ::testing::ExitedWithCode(3), "");
    // The back guard is whole, so its words match on both sides. The block has 100 bytes and the
    // dump stops after 75.
    EXPECT_TRUE(memtest::sameShown(
        memtest::readFile(err),
        memtest::plainThenAbnormalEnd("\nError:  memory violation for type Front, size=100:\n"
                                      "    First 2 longs: f5aa500 6c3b5283 should be f5aa5f0 6c3b5283\n"
                                      "     Last 2 longs: f5aa5f0 6c3b5283 should be f5aa5f0 6c3b5283\n"
                                      "    Ascii dump of first 75 bytes:\n"
                                      "    " +
                                      std::string(75, 'a'))));
}

TEST(ZnMemTrackDeath, FreeOfAnAddressThatIsNotALiveBlock) {
    const std::string err = memtest::outputPath("mem_track_unallocated.err");
    const std::string logDir = memtest::outputPath("");
    static char notTracked[16];
    struct Case {
        const char *what;  // which bad address
        int kind;          // 0 null, 1 never allocated, 2 freed twice, 3 realloc of untracked
    } cases[] = {{"null", 0}, {"untracked", 1}, {"twice", 2}, {"realloc", 3}};
    for (const Case &c : cases) {
        char expected[80];
        // Not used for the block freed twice, whose address only the child knows.
        void *bad = c.kind == 0 ? nullptr : notTracked + 8;
        EXPECT_EXIT(
            {
                memtest::redirect(err);
                memtest::setEnv("ZN_LOGDIR", logDir.c_str());
                track();
                void *p = znMalloc(4, "t");
                if (c.kind == 0) znFree(nullptr);
                if (c.kind == 1) znFree(notTracked + 8);
                if (c.kind == 2) {
                    // The parent cannot work out where the child's block lies, so the child leaves
                    // the address in a file. It is written and closed before the frees, because
                    // the second one ends the process.
                    FILE *f = std::fopen((err + ".addr").c_str(), "wb");
                    std::fprintf(f, "%lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
                    std::fclose(f);
                    znFree(p);
                    znFree(p);
                }
                if (c.kind == 3) znRealloc(notTracked + 8, 10, "t");
                std::exit(0);
            },
            ::testing::ExitedWithCode(3), "")
            << c.what;
        std::string address;
        if (c.kind == 2) {
            address = memtest::readFile(err + ".addr");
        } else {
            // The same format as the child uses for its file and the allocator for its report, so
            // null comes out as "0".
            std::snprintf(expected, sizeof expected, "%lX",
                          static_cast<unsigned long>(reinterpret_cast<uintptr_t>(bad)));
            address = expected;
        }
        std::string text = memtest::readFile(err);
        // One text serves all four cases: a realloc of an untracked address is also reported as an
        // attempt to free.
        std::string report =
            "\n*** Fatal error encountered ***\nznMem: Internal Error: Attempt to free unallocated space - " + address +
            "\n";
        memtest::Shown want;
        memtest::expectShown(want, report, report);
        memtest::expectAbnormalEnd(want);
        EXPECT_TRUE(memtest::sameShown(text, want)) << c.what;
    }
}

}  // namespace
