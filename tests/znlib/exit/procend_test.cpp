// How the process ends and how texts reach the user: the line feed rule of
// znShowText, znLogMessage, the once-only pre-exit routine and the exits.
#include "tests/support/mem.h"
#include "znlib/exit/znprocend.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Without a console the texts go to message boxes: the test helpers record
// them on standard error.
TEST(ZnProcEnd, ShowTextEndsWithExactlyOneLineFeed) {
    struct Case {
        const char *text, *shown;
    } cases[] = {{"abc", "abc\n"}, {"abc\n", "abc\n"}, {"", "\n"}, {"a\nb", "a\nb\n"}, {"\n\n", "\n\n"}};
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        znShowText(c.text);
        memtest::Shown want;
        memtest::expectShown(want, c.shown, c.text);
        EXPECT_TRUE(memtest::sameShown(testing::internal::GetCapturedStderr(), want)) << '"' << c.text << '"';
    }
}

TEST(ZnProcEnd, LogMessageFormatsOntoStandardError) {
    const std::string line = "znMemWATCH: malloc, 5 [7] bytes\n";
    testing::internal::CaptureStderr();
    znLogMessage("znMemWATCH: %s, %d [%ld] bytes\n", "malloc", 5, 7L);
    znLogMessage("%s", std::string(9000, 'x').c_str());  // a message box takes 8095 characters
    memtest::Shown want;
    memtest::expectShown(want, line, line);
    memtest::expectShown(want, std::string(9000, 'x'), std::string(8095, 'x'));
    EXPECT_TRUE(memtest::sameShown(testing::internal::GetCapturedStderr(), want));
}

int preExitCalls = 0;
int countingPreExit() { return ++preExitCalls; }

TEST(ZnProcEnd, PreExitRunsItsRoutineOnce) {
    EXPECT_NE(znSetPreExit(countingPreExit), nullptr);  // the default
    znPreExit();
    znPreExit();
    EXPECT_EQ(preExitCalls, 1);
    EXPECT_EQ(znSetPreExit(nullptr), countingPreExit);
}

int announcePreExit() {
    std::fputs("pre-exit\n", stderr);
    std::fflush(stderr);  // an end without a console flushes nothing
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
    EXPECT_TRUE(memtest::sameShown(memtest::readFile(err), memtest::plainThenAbnormalEnd("pre-exit\n")));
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
    EXPECT_TRUE(memtest::sameShown(memtest::readFile(err), memtest::plainThenAbnormalEnd("pre-exit\n")));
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
    EXPECT_TRUE(memtest::sameShown(memtest::readFile(err), memtest::plainThenAbnormalEnd("")));
    // A console exit runs the C library's exit; the other one ends at once.
    if (znHasConsole()) {
        EXPECT_EQ(memtest::readFile(out), "buffered");
    }
}

}  // namespace
