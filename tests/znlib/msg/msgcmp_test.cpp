// Version texts and the unquoting of definition-line texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "znlib/msg/znmsgcmp.h"

namespace {

TEST(MsgParseVersion, BareQuotedAndDefinitionLineForms) {
    struct Case {
        const char *text;
        int32_t major, minor, patch;
    } cases[] = {
        {"5.0.0", 5, 0, 0},
        {"\"5.0.0\"", 5, 0, 0},
        {"#define ZNLIB_VERSION -2 /* \"5.0.0\" */", 5, 0, 0},
        {"#\tdefine\tV\t-1\t/*\t\"12.34.56\" trailing", 12, 34, 56},
        {"#define V 7 /* \"1.2.3\" */", 1, 2, 3},
        {"#define V -3 /* \"5.0.0\" */", -1, -1, -1},  // not a definition line: the whole line is no version
        {"5.0", -1, -1, -1},
        {" 5.0.0", -1, -1, -1},
        {"5.0.0 ", -1, -1, -1},
        {"5..0", -1, -1, -1},
        {"", -1, -1, -1},
        {"1234567.89.0", 12345, 89, 0},  // a part counts by its first five digits
        {"\"5.\\0610.1\"", 5, 10, 1},    // the quoted text is unquoted first (\061 is '1')
    };
    for (const Case &c : cases) {
        int32_t a = 99, b = 99, d = 99;
        znMsgParseVersion(c.text, &a, &b, &d);
        EXPECT_EQ(a, c.major) << c.text;
        EXPECT_EQ(b, c.minor) << c.text;
        EXPECT_EQ(d, c.patch) << c.text;
    }
}

TEST(StrUnquote, EscapesDelimitersAndResults) {
    struct Case {
        const char *src;
        int32_t size;
        int open, close;
        const char *text;  // destination afterwards
        int rest;          // offset of the result in src; -1 for null
    } cases[] = {
        {"\"\\101\"x", 64, 0, 0, "A", 6},
        {"\"\\400\"", 64, 0, 0, " 0", 6},  // \40 then '0': one more digit would pass 255
        {"\"\\1234\"", 64, 0, 0, "S4", 7},
        {"'a\\'b'c", 64, 0, 0, "a'b", 6},
        {"\"\\b\\f\\n\\r\\t\\v\\q\\\\\"", 64, 0, 0, "\b\f\n\r\t\vq\\", 18},
        {"\"a\\\nb\"", 64, 0, 0, "ab", 6},           // backslash-newline gives nothing
        {"plain text", 64, 0, 0, "plain text", 10},  // no delimiter: to the end
        {"\"open", 64, 0, 0, "open", -1},            // the closing quote never comes
        {"\"ends\\", 64, 0, 0, "ends", -1},
        {"key = |v\\|al| more", 64, '|', 0, "v|al", 13},  // advanced past the opening character
        {"no opener", 64, '|', 0, "", -1},
        {"abc|def", 64, 0, '|', "abc", 4},
        {"\"abcdef\"", 4, 0, 0, "abc", 4},    // three characters fit; the result is where it stopped
        {"\"a\\\n\\\nb\"", 3, 0, 0, "a", 4},  // a continuation uses the allowance too
        {"\"x\"", 1, 0, 0, "", 1},
    };
    for (const Case &c : cases) {
        char dest[64];
        memset(dest, '#', sizeof dest);
        const char *r = znStrUnquote(c.src, dest, c.size, c.open, c.close);
        EXPECT_STREQ(dest, c.text) << c.src;
        EXPECT_EQ(r ? static_cast<int>(r - c.src) : -1, c.rest) << c.src;
        if (c.size < 64) {
            EXPECT_EQ(dest[c.size], '#') << "wrote past the destination: " << c.src;
        }
    }
}

TEST(StrUnquote, UnusableArgumentsGiveNullAndWriteNothing) {
    char dest[4] = "xy";
    EXPECT_EQ(znStrUnquote(nullptr, dest, 4, 0, 0), nullptr);
    EXPECT_EQ(znStrUnquote("\"a\"", nullptr, 4, 0, 0), nullptr);
    EXPECT_EQ(znStrUnquote("\"a\"", dest, 0, 0, 0), nullptr);
    EXPECT_EQ(znStrUnquote("\"a\"", dest, -3, 0, 0), nullptr);
    EXPECT_STREQ(dest, "xy");
}

}  // namespace
