// A malformed format raises error 1600 of the "znlib" catalog through the
// entry points, with class 2 and the routine context of znSprintf, and the
// call does not complete; the static buffers' exit handlers follow growth.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <string>
#ifdef _WIN32
#include <direct.h>
#else
#include <unistd.h>
#endif

#include "znlib/err/znerr.h"
#include "znlib/exit/znonexit.h"
#include "znlib/format/znformat.h"
#include "znlib/mem/znmem.h"
#include "tests/support/basic.h"

namespace {

// Points QDIR at the catalogs of this build: RTZ_BINARY_DIR when the
// environment has it, else the build tree seen from the tests' folder, where
// the test runner starts us.
void useBuiltCatalogs() {
    const char *b = getenv("RTZ_BINARY_DIR");
    if (b != nullptr) {
        setEnv("QDIR", std::string(b) + "/catalogs/");
        return;
    }
    char cwd[1024];
#ifdef _WIN32
    ASSERT_NE(_getcwd(cwd, sizeof cwd), nullptr);
    setEnv("QDIR", std::string(cwd) + "\\..\\catalogs\\");
#else
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    setEnv("QDIR", std::string(cwd) + "/../catalogs/");
#endif
}

struct Raised {
    bool raised = false;
    int32_t errClass = 0;
    int32_t number = 0;
    std::string catalog, routine, text;
};

template <class Body>
Raised trap(Body body) {
    Raised r;
    znErrTry(znErrClassResource, body, [&](int32_t errClass, ErrorObject *err) {
        r.raised = true;
        r.errClass = errClass;
        r.number = znErrGetNumber(err);
        r.catalog = znErrGetCatalog(err) ? znErrGetCatalog(err) : "";
        r.routine = znErrGetRoutine(err) ? znErrGetRoutine(err) : "";
        r.text = znErrGetText(err) ? znErrGetText(err) : "";
        return znErrAbsorb;
    });
    return r;
}

TEST(FormatMalformed, RaisesCatalogError1600) {
    useBuiltCatalogs();
    const char *formats[] = {"%1$d %d", "%d %1$d", "%1$d %3$d", "%#s", "%.3c", "%lld", "50%", "%1$d %1$s"};
    for (const char *f : formats) {
        char buffer[64] = "untouched";
        bool completed = false;
        Raised r = trap([&] {
            znSnprintf(buffer, sizeof buffer, f, 1, 2, 3);
            completed = true;
        });
        EXPECT_TRUE(r.raised) << f;
        EXPECT_FALSE(completed) << f;
        EXPECT_EQ(r.errClass, znErrClassResource) << f;
        EXPECT_EQ(r.number, 1600) << f;
        EXPECT_EQ(r.catalog, "znlib") << f;
        EXPECT_EQ(r.routine, "in call to routine znSprintf()") << f;
        EXPECT_EQ(r.text, std::string("Malformed format directive in `") + f + "'.") << f;
    }
}

TEST(FormatMalformed, StaticFormatterAndHugeStarWidth) {
    useBuiltCatalogs();
    Raised r = trap([] { znStaticSprintf("%1$s %2$Ld %4$d", "x", static_cast<int64_t>(1), 3, 4); });
    EXPECT_EQ(r.number, 1600);
    // After a raise the formatter works as before.
    EXPECT_STREQ(znStaticSprintf("%s-%d", "ok", 1), "ok-1");
    // A star width beyond any sensible field is refused instead of allocated.
    char buffer[16];
    r = trap([&] { znSnprintf(buffer, sizeof buffer, "%*d", 2000000000, 1); });
    EXPECT_EQ(r.number, 1600);
}

// Where the error is shown: standard error natively; a process under Wine
// may have no console, and then the text goes to a message box.
#ifdef _WIN32
const char kShownText[] = "";
#else
const char kShownText[] = "1600";
#endif

TEST(FormatMalformed, UntrappedEndsTheProcessWithStatus3) {
    EXPECT_EXIT(
        {
            useBuiltCatalogs();
            char buffer[16];
            znSnprintf(buffer, sizeof buffer, "%q");
        },
        ::testing::ExitedWithCode(3), kShownText);
}

TEST(StaticGrow, OneExitHandlerPerArea) {
    // With memory debugging on, the clean-ups are recorded and the tracker ends
    // the process on a free of an address that is not a live block: a handler
    // left behind for an old area would make the run below fail.
    setEnv("ZN_MEMDBG", "1");
    char *area = nullptr;
    int32_t size = 0;
    znStaticGrow(&area, &size, 16);
    memcpy(area, "kept", 5);
    znStaticGrow(&area, &size, 8);  // never shrinks
    EXPECT_EQ(size, 16);
    znStaticGrow(&area, &size, 4000);
    znStaticGrow(&area, &size, 90000);
    EXPECT_EQ(size, 90000);
    EXPECT_STREQ(area, "kept");
    znOnExitRemove(znFree, area);  // the one current handler: the area stays ours
    znOnExitRunAll();
    area[89999] = 'x';  // still a live block
    znFree(area);
}

}  // namespace
