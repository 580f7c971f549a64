// The ground floor alone (znground, without the messages floor): the
// allocator's reports still end the program soundly with status 3, through the
// plain report hooks, and a table of hooks installed by hand is the one used.
#include "tests/support/mem.h"
#include "znlib/mem/znmem.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Tracking is chosen through the environment, so the tests call this before their first
// allocation.
void track() { memtest::setEnv("ZN_MEMDBG", "1"); }

// Writes the address as the allocator's report does: upper-case hex with no prefix or padding, so
// null becomes "0". The cast to unsigned long keeps only the low 32 bits where long is that
// narrow.
std::string hex(const void *p) {
    char text[32];
    std::snprintf(text, sizeof text, "%lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
    return text;
}

TEST(GroundAloneDeath, BadFreeIsShownAsAnInternalErrorAndEndsWithStatus3) {
    const std::string err = memtest::outputPath("ground_unallocated.err");
    // The child gives back an address in this array and the parent rebuilds the report text from
    // the same address, so both have to see the array at the same place.
    static char notTracked[16];
    struct Case {
        const char *what;  // which bad address
        void *bad;         // the address given back
        // The bad address lies 8 bytes into the array, so the 8 bytes in front of it, where a
        // tracked block has its guard, still belong to the array.
        bool realloc;      // given to znRealloc instead of znFree
    } cases[] = {{"null", nullptr, false}, {"untracked", notTracked + 8, false}, {"realloc", notTracked + 8, true}};
    for (const Case &c : cases) {
        // A sound allocation and free come first, so the bad address meets an allocator that is
        // already tracking. Reaching exit(0) would mean that the bad call returned, and the check
        // for status 3 would fail. The pattern is empty because stderr goes to the file.
        EXPECT_EXIT(
            {
                memtest::redirect(err);
                track();
                znFree(znMalloc(4, "t"));
                if (c.realloc)
                    znRealloc(c.bad, 10, "t");
                else
                    znFree(c.bad);
                std::exit(0);
            },
            ::testing::ExitedWithCode(3), "")
            << c.what;
        std::string text = "znMem: Internal Error: Attempt to free unallocated space - " + hex(c.bad);
        memtest::Shown want;
        memtest::expectShown(want, text + "\n", text);
        memtest::expectAbnormalEnd(want);
        // The next case redirects to the same file, so it has to be read before the loop goes on.
        EXPECT_TRUE(memtest::sameShown(memtest::readFile(err), want)) << c.what;
    }
}

TEST(GroundAloneDeath, GuardViolationReportIsTheSame) {
    const std::string err = memtest::outputPath("ground_violation.err");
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
    // The tab in the block appears as a dot in the dump. The dump has just the 11 bytes of the
    // block, so the 'Z' behind them shows only in the changed guard word.
    EXPECT_TRUE(memtest::sameShown(
        memtest::readFile(err),
        memtest::plainThenAbnormalEnd("\nError:  memory violation for type Victim, size=11:\n"
                                      "    First 2 longs: f5aa5f0 6c3b5283 should be f5aa5f0 6c3b5283\n"
                                      "     Last 2 longs: f5aa55a 6c3b5283 should be f5aa5f0 6c3b5283\n"
                                      "    Ascii dump of first 75 bytes:\n"
                                      "    hello.world")));
}

TEST(GroundAloneDeath, OutOfMemoryWritesTheReportAndEndsWithStatus3) {
    const std::string err = memtest::outputPath("ground_oom.err");
    const std::string out = memtest::outputPath("ground_oom.out");
    // Tracking makes platform requests of its own, so the failing one is set relative to the count
    // so far: the request right after the 40-byte block is done. The watched block has to exist
    // before that, or the report would have no serial to list.
    EXPECT_EXIT(
        {
            memtest::redirect(err, out);
            track();
            memtest::setEnv("ZN_MEMWATCH", "w");
            memtest::installRecorder();
            znMalloc(40, "w");
            memtest::recorder().failFrom = memtest::recorder().requests + 1;
            znMalloc(8, "w");
            std::exit(0);
        },
        ::testing::ExitedWithCode(3), "");
    // The request for 8 bytes never succeeds, so it leaves no watch line and is not in the usage
    // figures below.
    memtest::Shown want;
    memtest::expectShown(want, "znMemWATCH: malloc, 40 [1] bytes\n", "znMemWATCH: malloc, 40 [1] bytes\n");
    want.plain += "Out of memory.\n";
    memtest::expectAbnormalEnd(want);
    EXPECT_TRUE(memtest::sameShown(memtest::readFile(err), want));
    // The serial lines of the report go through the plain vformat hook.
    std::string report = memtest::readFile(out);
    // rfind with position 0 matches only at the start, so the usage line must open the report.
    EXPECT_EQ(report.rfind("Maximum memory usage=40, current memory usage=40\n", 0), 0u) << report;
    EXPECT_NE(report.find("\nznMemWATCH: unfreed\n[1]\n"), std::string::npos) << report;
}

// Hooks installed by hand: what they record, and which hook ran.
std::vector<std::string> &formatted() {
    // Filled in the child that runs the hooks; the parent's list stays empty, so the contents have
    // to be checked inside the child.
    static std::vector<std::string> lines;
    return lines;
}

// Records the format together with its result, such as "[%ld]=[1]", so a test can tell which call
// came through the hook. The return value is the full length, which can exceed size when the text
// was cut.
int recordingFormat(char *buffer, int size, const char *format, va_list args) {
    int n = std::vsnprintf(buffer, static_cast<size_t>(size), format, args);
    formatted().push_back(std::string(format) + "=" + buffer);
    return n;
}

// Returns on purpose, where the default report ends the program. The flush puts the line into the
// file before the process is ended.
void returningUnallocated(const void *block) {
    std::fprintf(stderr, "hook saw %s\n", hex(block).c_str());
    std::fflush(stderr);
}

// Each table fills one hook and leaves the other null. The watch line for the free below is still
// printed while the format entry is null.
constexpr ZnMemReportHooks kOnlyFormat = {nullptr, recordingFormat};
constexpr ZnMemReportHooks kOnlyUnallocated = {returningUnallocated, nullptr};

TEST(GroundAloneDeath, InstalledHooksReplaceTheDefaultsAndNullPutsThemBack) {
    const std::string err = memtest::outputPath("ground_hooks.err");
    static char notTracked[16];
    // Only the exit status and the file get back to the parent, so failed checks leave with 10, 11
    // or 12. The block is allocated before the hook goes in, which leaves the unfreed serial as
    // the single recorded line.
    EXPECT_EXIT(
        {
            memtest::redirect(err);
            track();
            memtest::setEnv("ZN_MEMWATCH", "w");
            void *w = znMalloc(3, "w");
            znMemSetReportHooks(&kOnlyFormat);
            memtest::statsLines().clear();
            znMemStats(memtest::collectLine);
            if (formatted() != std::vector<std::string>{"[%ld]=[1]"}) std::exit(10);
            znMemSetReportHooks(nullptr);
            znMemStats(memtest::collectLine);
            if (formatted().size() != 1) std::exit(11);  // the default formatted the second report
            if (memtest::statsLines().back() != "[1]") std::exit(12);
            znMemSetReportHooks(&kOnlyUnallocated);
            znFree(w);
            // A hook that returns does not let the program go on.
            znFree(notTracked + 8);
            std::exit(0);
        },
        ::testing::ExitedWithCode(3), "");
    memtest::Shown want;
    for (const char *line : {"znMemWATCH: malloc, 3 [1] bytes\n", "znMemWATCH: free, 3 [1] bytes\n"})
        memtest::expectShown(want, line, line);
    // The hook's line stands where the default report would be, and the abnormal end follows
    // although the hook returned.
    want.plain += "hook saw " + hex(notTracked + 8) + "\n";
    memtest::expectAbnormalEnd(want);
    EXPECT_TRUE(memtest::sameShown(memtest::readFile(err), want));
}

}  // namespace
