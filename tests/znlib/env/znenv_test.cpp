// znGetEnv: unset, empty, the longest value that fits and values that do not.
#include "znlib/znenv.h"

#include "tests/support/basic.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Checks what znGetEnv returns for unset, empty, fitting and overlong values, setting each
// variable just before reading it.
TEST(ZnGetEnv, UnsetIsNull) {
#ifdef _WIN32
    // On Windows, setting a variable to an empty value removes it, which is also why the empty
    // case below is left out there.
    _putenv_s("ZN_TEST_UNSET", "");
#else
    unsetenv("ZN_TEST_UNSET");
#endif
    EXPECT_EQ(znGetEnv("ZN_TEST_UNSET"), nullptr);
}

TEST(ZnGetEnv, EmptyIsNull) {
#ifndef _WIN32
    setEnv("ZN_TEST_EMPTY", "");
    EXPECT_EQ(znGetEnv("ZN_TEST_EMPTY"), nullptr);
#endif
}

TEST(ZnGetEnv, ValueLengths) {
    struct Case {
        size_t length;    // characters in the value
        size_t expected;  // characters znGetEnv yields
    } cases[] = {{1, 1}, {100, 100}, {511, 511}, {512, 0}, {2000, 0}};
    for (const Case &c : cases) {
        std::string value(c.length, 'v');
        setEnv("ZN_TEST_LONG", value);
        const char *got = znGetEnv("ZN_TEST_LONG");
        ASSERT_NE(got, nullptr) << c.length;
        EXPECT_EQ(std::string(got), std::string(c.expected, 'v')) << c.length;
    }
}

TEST(ZnGetEnv, SharedBufferIsOverwritten) {
    setEnv("ZN_TEST_A", "first");
    setEnv("ZN_TEST_B", "second");
    const char *a = znGetEnv("ZN_TEST_A");
    const char *b = znGetEnv("ZN_TEST_B");
    // Both calls return the same address, so a caller must copy the first value before asking for
    // another.
    EXPECT_EQ(a, b);
    EXPECT_STREQ(a, "second");
}

}  // namespace
