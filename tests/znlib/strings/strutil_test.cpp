// Text operations: null rules, trimming, search, tokenising, concatenation.
#include "znlib/strings/znstr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Null equals null but differs from the empty string, and a prefix is not equal to the longer text
// in either argument order.
TEST(ZnStrUtil, Equal) {
    struct Case {
        const char *a, *b;
        int expected;
    } cases[] = {{nullptr, nullptr, 1}, {nullptr, "", 0}, {"", nullptr, 0}, {"", "", 1},
                 {"ab", "ab", 1},       {"ab", "abc", 0}, {"abc", "ab", 0}};
    for (const Case &c : cases) EXPECT_EQ(znStrEqual(c.a, c.b), c.expected);
    const char *same = "x";
    EXPECT_EQ(znStrEqual(same, same), 1);
}

TEST(ZnStrUtil, ToUpperAndTrimInPlace) {
    struct Case {
        const char *in;
        const char *upper;    // znStrToUpper
        const char *trimmed;  // znStrTrim
    } cases[] = {
        {"", "", ""},
        {"   ", "   ", ""},
        {" a \n", " A \n", "a"},
        {"a1-z{", "A1-Z{", "a1-z{"},
        {"\t x y \t", "\t X Y \t", "x y"},
        {"x", "X", "x"},
        {" ", " ", ""},
    };
    for (const Case &c : cases) {
        // Both functions change their argument, so each gets its own writable copy.
        std::string u = c.in, t = c.in;
        EXPECT_EQ(znStrToUpper(&u[0]), &u[0]);
        EXPECT_STREQ(u.c_str(), c.upper);
        char *r = znStrTrim(&t[0]);
        EXPECT_STREQ(r, c.trimmed) << '"' << c.in << '"';
        // The result points into the caller's buffer, past the leading blanks, so it must not be
        // freed separately. For a text of blanks it may be the terminator, hence <= in the upper
        // bound.
        EXPECT_TRUE(r >= t.c_str() && r <= t.c_str() + t.size());
        // This variant takes the constant text itself and returns a new string, which the caller
        // releases with znStrFree.
        char *d = znStrTrimDup(c.in);
        EXPECT_STREQ(d, c.trimmed);
        znStrFree(d);
    }
    EXPECT_EQ(znStrToUpper(nullptr), nullptr);
    EXPECT_EQ(znStrTrim(nullptr), nullptr);
    EXPECT_EQ(znStrTrimDup(nullptr), nullptr);
    EXPECT_EQ(znStrSkipSpace(nullptr), nullptr);
    const char *blanks = " \t\n";
    EXPECT_EQ(znStrSkipSpace(blanks), blanks + 3);
}

TEST(ZnStrUtil, Search) {
    const char *abc = "abcb";
    EXPECT_EQ(znStrFindChar(abc, 'b'), abc + 1);
    // Looking for 0 finds the terminator, whereas znStrInSet below does not count it as a member.
    EXPECT_EQ(znStrFindChar(abc, 0), abc + 4);
    EXPECT_EQ(znStrFindChar(abc, 'z'), nullptr);
    EXPECT_EQ(znStrFindChar(nullptr, 'a'), nullptr);
    const char *hi = "x\xe9y";
    // The character is passed as the positive value 0xe9, while the stored char may be negative,
    // so the two must be compared as bytes.
    EXPECT_EQ(znStrFindChar(hi, 0xe9), hi + 1);
    // The position in the text decides, not the order of the set: z is absent, and c is found at
    // offset 2.
    EXPECT_EQ(znStrFindAny(abc, "zc"), abc + 2);
    EXPECT_EQ(znStrFindAny(abc, "xyz"), nullptr);
    EXPECT_EQ(znStrFindAny("", "a"), nullptr);
    EXPECT_EQ(znStrFindAny(abc, ""), nullptr);
    EXPECT_EQ(znStrFindAny(nullptr, "a"), nullptr);
    EXPECT_EQ(znStrFindAny(abc, nullptr), nullptr);
    EXPECT_EQ(znStrInSet('b', "abc"), 1);
    EXPECT_EQ(znStrInSet('d', "abc"), 0);
    EXPECT_EQ(znStrInSet(0, "abc"), 0);
    EXPECT_EQ(znStrInSet('a', nullptr), 0);
}

// Feeds the returned position back in until it is null. The last call must also empty buf, which
// the final check confirms.
std::vector<std::string> tokens(const char *text, int32_t size, const char *seps) {
    std::vector<std::string> out;
    char buf[64] = "junk";
    for (const char *p = text; (p = znStrToken(p, buf, size, seps)) != nullptr;) out.push_back(buf);
    EXPECT_STREQ(buf, "");
    return out;
}

// Runs of separators count as one, so no empty tokens appear between them. Size 3 leaves room for
// two characters: "abcd" is stored as "ab", the rest is dropped, and "e" comes next.
TEST(ZnStrUtil, Token) {
    using V = std::vector<std::string>;
    struct Case {
        const char *text, *seps;
        int32_t size;
        V expected;
    } cases[] = {
        {";;a;;bb;", ";", 64, V{"a", "bb"}},
        {"a b,c", " ,", 64, V{"a", "b", "c"}},
        {"abcd;e", ";", 3, V{"ab", "e"}},
        {"abcd", ";", 1, V{""}},
        {"", ";", 64, V{}},
        {";;;", ";", 64, V{}},
        {"no separators", "", 64, V{"no separators"}},
    };
    for (const Case &c : cases) EXPECT_EQ(tokens(c.text, c.size, c.seps), c.expected) << c.text;
    char buf[8] = "junk";
    const char *text = "abcd;x";
    EXPECT_EQ(znStrToken(text, buf, 3, ";"), text + 4);  // after the whole token
    // A null text also has to clear buf, which still holds "ab" from the call before.
    EXPECT_EQ(znStrToken(nullptr, buf, 8, ";"), nullptr);
    EXPECT_STREQ(buf, "");
}

TEST(ZnStrUtil, Concatenation) {
    char *s = znStrCat("ab", "cd");
    EXPECT_STREQ(s, "abcd");
    znStrFree(s);
    s = znStrCat("", "");
    EXPECT_STREQ(s, "");
    znStrFree(s);
    // The inner result is the first argument of the outer call, so the function must accept its
    // own last result as input. Null counts as empty.
    EXPECT_STREQ(znStrCatStatic(znStrCatStatic(nullptr, "ab"), "cd"), "abcd");
    EXPECT_STREQ(znStrCatStatic(nullptr, nullptr), "");
    const char *t = znStrCatStatic("x", nullptr);
    for (int i = 0; i < 300; i++) t = znStrCatStatic(t, "y");  // past the first capacity
    EXPECT_EQ(std::string(t), "x" + std::string(300, 'y'));
    // The text has 301 characters, so the two tails have 11 and 2, which makes 13.
    EXPECT_EQ(std::string(znStrCatStatic(t + 290, t + 299)), std::string(13, 'y'));  // both from the last result
}

}  // namespace
