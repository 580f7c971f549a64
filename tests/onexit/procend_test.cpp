// How the process ends and how texts reach the user: the line feed rule of
// znShowText, znLogMessage, the once-only pre-exit routine and the exits.
#include "tests/mem/memtest.h"
#include "znlib/err/znprocend.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Without a console every text goes to a message box; these cases need one.
#define NEED_CONSOLE()                                              \
    if (!znHasConsole()) GTEST_SKIP() << "no console in this run"

TEST(ZnProcEnd, ShowTextEndsWithExactlyOneLineFeed) {
    NEED_CONSOLE();
    struct Case {
        const char *text, *shown;
    } cases[] = {{"abc", "abc\n"}, {"abc\n", "abc\n"}, {"", "\n"}, {"a\nb", "a\nb\n"}, {"\n\n", "\n\n"}};
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        znShowText(c.text);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.shown) << '"' << c.text << '"';
    }
}

TEST(ZnProcEnd, LogMessageFormatsOntoStandardError) {
    NEED_CONSOLE();
    testing::internal::CaptureStderr();
    znLogMessage("znMemWATCH: %s, %d [%ld] bytes\n", "malloc", 5, 7L);
    znLogMessage("%s", std::string(9000, 'x').c_str()); // nothing cut on a console
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "znMemWATCH: malloc, 5 [7] bytes\n" + std::string(9000, 'x'));
}

int preExitCalls = 0;
int countingPreExit() { return ++preExitCalls; }

TEST(ZnProcEnd, PreExitRunsItsRoutineOnce) {
    EXPECT_NE(znSetPreExit(countingPreExit), nullptr); // the default
    znPreExit();
    znPreExit();
    EXPECT_EQ(preExitCalls, 1);
    EXPECT_EQ(znSetPreExit(nullptr), countingPreExit);
}

int announcePreExit() {
    std::fputs("pre-exit\n", stderr);
    std::fflush(stderr); // an end without a console flushes nothing
    return 1;
}

TEST(ZnProcEndDeath, ExitFatalRunsPreExitThenEndsWithStatus3) {
    const std::string err = memtest::outputPath("procend_fatal.err");
    EXPECT_EXIT(
        {
            memtest::redirect(err);
            znSetPreExit(announcePreExit);
            znExitFatal();
        },
        ::testing::ExitedWithCode(3), "");
    EXPECT_EQ(memtest::readFile(err), "pre-exit\n" + memtest::abnormalTail());
}

TEST(ZnProcEndDeath, PreExitAlreadyRunIsNotRunAgain) {
    const std::string err = memtest::outputPath("procend_once.err");
    EXPECT_EXIT(
        {
            memtest::redirect(err);
            znSetPreExit(announcePreExit);
            znPreExit();
            znExitFatal();
        },
        ::testing::ExitedWithCode(3), "");
    EXPECT_EQ(memtest::readFile(err), "pre-exit\n" + memtest::abnormalTail());
}

TEST(ZnProcEndDeath, AbnormalExitKeepsTheStatusAndFlushesStreams) {
    const std::string err = memtest::outputPath("procend_abnormal.err");
    const std::string out = memtest::outputPath("procend_abnormal.out");
    EXPECT_EXIT(
        {
            memtest::redirect(err, out);
            std::fputs("buffered", stdout);
            znAbnormalExit(7);
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_EQ(memtest::readFile(err), memtest::abnormalTail());
    // A console exit runs the C library's exit; the other one ends at once.
    if (znHasConsole()) {
        EXPECT_EQ(memtest::readFile(out), "buffered");
    }
}

} // namespace
