// The regular-expression compiler and matcher: syntax errors and their texts,
// program layout and optimisation fields, matching semantics (leftmost-first
// alternation, greedy repeats, last repetition of a group), group copies and
// the matcher's own errors.
#include "znlib/regexp/znregexp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "znlib/err/znerr.h"

namespace {

// What a raise inside a trap of class 2 left behind.
struct Raised {
    // The defaults describe a body that finished without a raise, so callers can compare the
    // fields without checking raised first.
    bool raised = false;
    int32_t errClass = 0;
    std::string catalog;
    std::string text;
    ErrorSeverity severity = znSevError;
};

// Runs body under a trap for znErrClassResource and returns what the handler saw. The handler
// copies the details into r, so the caller can examine them after the trap has ended.
template <class Body>
Raised trapRaise(Body body) {
    Raised r;
    znErrTry(znErrClassResource, body, [&](int32_t errClass, ErrorObject *err) {
        r.raised = true;
        r.errClass = errClass;
        // A null catalog or text becomes "", because a std::string must not be built from a null
        // pointer.
        r.catalog = znErrGetCatalog(err) ? znErrGetCatalog(err) : "";
        r.text = znErrGetText(err) ? znErrGetText(err) : "";
        r.severity = znErrGetSeverity(err);
        // Absorbing ends the raise here, so control comes back from znErrTry and r reaches the
        // caller.
        return znErrAbsorb;
    });
    return r;
}

// The text of the error that compiling expr raises, or "" when it compiles.
std::string compileError(const char *expr) {
    // The compiled result is freed at once, since just the error text matters. When znRegComp
    // raises, znRegFree is not reached.
    Raised r = trapRaise([&] { znRegFree(znRegComp(expr)); });
    return r.raised ? r.text : std::string();
}

// A compiled expression that frees itself.
struct Compiled {
    znRegexpT *re;
    explicit Compiled(const char *expr) : re(znRegComp(expr)) {}
    ~Compiled() { znRegFree(re); }
};

// Result of one search: -1 positions when there is no match or group.
struct Found {
    bool matched;
    int start, end;      // whole match
    int g1start, g1end;  // group 1
};

Found search(const char *expr, const char *text) {
    Compiled c(expr);
    // Entry g holds the start of group g and entry g + 10 its end, with group 0 as the whole
    // match. Ends are exclusive: "b+" on "abbbc" gives 1 and 4.
    const char *m[ZnRxMatchSize];
    Found f{false, -1, -1, -1, -1};
    f.matched = znRegExec(c.re, m, text) == 1;
    // Without a match the function leaves before it reads m, so the four positions stay at -1.
    if (!f.matched) return f;
    f.start = static_cast<int>(m[0] - text);
    f.end = static_cast<int>(m[10] - text);
    // A group that took no part has null pointers and keeps -1, as in "a(b)?c" on "ac".
    if (m[1] != nullptr) f.g1start = static_cast<int>(m[1] - text);
    if (m[11] != nullptr) f.g1end = static_cast<int>(m[11] - text);
    return f;
}

// A * or + is refused when its operand can match nothing, since such a loop could repeat without
// advancing. That covers "(a|)*", where one alternative is empty, and "^*", where the anchor takes
// no character. Nine groups are the limit, so the tenth is refused whether the groups are nested
// or side by side.
TEST(RegComp, SyntaxErrors) {
    struct Case {
        const char *expr;
        const char *message;
    } cases[] = {
        {"a**", "nested *?+"},
        {"a+?", "nested *?+"},
        {"(ab)*+", "nested *?+"},
        {"*a", "?+* follows nothing"},
        {"a|+b", "?+* follows nothing"},
        {"(*)", "?+* follows nothing"},
        {"(a*)*", "*+ operand could be empty"},
        {"()+", "*+ operand could be empty"},
        {"(a|)*", "*+ operand could be empty"},
        {"^*", "*+ operand could be empty"},
        {"(b?)+", "*+ operand could be empty"},
        {"[b-a]", "invalid [] range"},
        {"[abc", "unmatched []"},
        {"[", "unmatched []"},
        {"[^", "unmatched []"},
        {"\\", "trailing \\"},
        {"ab\\", "trailing \\"},
        {"(a", "unmatched ()"},
        {"a)", "unmatched ()"},
        {"((a)", "unmatched ()"},
        {")", "unmatched ()"},
        {"(((((((((())))))))))", "too many ()"},
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "too many ()"},
    };
    for (const Case &c : cases) EXPECT_EQ(compileError(c.expr), c.message) << c.expr;
}

TEST(RegComp, ErrorsAreClassTwoTextErrorsOfTheFacility) {
    // The result is not kept or freed, because this call is expected to raise before it yields
    // one.
    Raised r = trapRaise([] { znRegComp("a**"); });
    ASSERT_TRUE(r.raised);
    EXPECT_EQ(r.errClass, znErrClassResource);
    EXPECT_EQ(r.catalog, "znRegexp");
    EXPECT_EQ(r.severity, znSevError);

    Raised n = trapRaise([] { znRegComp(nullptr); });
    EXPECT_EQ(n.text, "NULL argument");
}

// Several of these sit next to a form that SyntaxErrors expects to fail. "(a*)?" compiles although
// "(a*)*" does not, because ? does not loop. A ] placed first in a set is a member, and so is a
// hyphen at either end. "a^b" compiles even though Semantics shows it cannot match "ab".
TEST(RegComp, AcceptedEdgeForms) {
    const char *ok[] = {"",
                        "(a*)?",
                        "()",
                        "a|",
                        "|a",
                        "[]a]",
                        "[a-]",
                        "[-a]",
                        "[a-a]",
                        "\\*",
                        "\\n",
                        "a^b",
                        "a$b",
                        "{1,2}",
                        "[^]]",
                        "(((((((((a)))))))))",
                        "(a)(b)(c)(d)(e)(f)(g)(h)(i)",
                        "[a-c-e]",
                        "x?y"};
    for (const char *e : ok) EXPECT_EQ(compileError(e), "") << e;
}

TEST(RegComp, EmptyExpressionProgram) {
    Compiled c("");
    // After the magic byte, a node is an opcode and a two-byte offset, high byte first, from the
    // node's own start to the next node. RxBranch at index 1 plus 6 and RxEmpty at index 4 plus 3
    // both lead to RxEnd at index 7, whose offset 0 means that nothing follows.
    const unsigned char expected[] = {ZnRxMagic, RxBranch, 0, 6, RxEmpty, 0, 3, RxEnd, 0, 0};
    EXPECT_EQ(memcmp(c.re->program, expected, sizeof expected), 0);
}

// The star applies to "c" alone, so the run must be split into the literal "ab" and a separate
// starred literal "c". Keeping "abc" as one node would repeat the whole run.
TEST(RegComp, LiteralRunGivesUpItsLastCharacterToAnOperator) {
    Compiled c("abc*");
    const unsigned char *p = c.re->program;
    ASSERT_EQ(p[1], RxBranch);
    // Skips the magic byte and the three-byte header of the branch.
    const unsigned char *lit = p + 4;
    ASSERT_EQ(lit[0], RxLiteral);
    EXPECT_STREQ(reinterpret_cast<const char *>(lit + 3), "ab");
    // Follows the offset in the literal's header to reach the node after it.
    const unsigned char *star = lit + ((lit[1] << 8) | lit[2]);
    ASSERT_EQ(star[0], RxStar);
    // The operand sits directly behind the star's three-byte header, and its text behind a second
    // header, hence star + 6.
    EXPECT_EQ(star[3], RxLiteral);
    EXPECT_STREQ(reinterpret_cast<const char *>(star + 6), "c");
}

// A zero firstChar means that no single starting character is known, as for "x|y". A required
// literal is expected here just for expressions that open with a repeated or optional character.
// In "a*bcd.*de" the longer "bcd" is preferred to the later "de".
TEST(RegComp, OptimisationFields) {
    struct Case {
        const char *expr;
        char firstChar;
        int anchored;
        const char *must;  // null: no required literal
    } cases[] = {
        {"abc", 'a', 0, nullptr},   {"^abc", 0, 1, nullptr}, {".*hello", 0, 0, "hello"}, {"x|y", 0, 0, nullptr},
        {"a*bc.*de", 0, 0, "de"},  // equal lengths: the later literal wins
        {"a*bcd.*de", 0, 0, "bcd"}, {"(ab)", 0, 0, nullptr}, {"a?b", 0, 0, "b"},         {"abc*", 'a', 0, nullptr},
    };
    for (const Case &c : cases) {
        Compiled re(c.expr);
        EXPECT_EQ(re.re->firstChar, c.firstChar) << c.expr;
        EXPECT_EQ(re.re->anchored, c.anchored) << c.expr;
        if (c.must == nullptr) {
            EXPECT_EQ(re.re->mustText, nullptr) << c.expr;
            EXPECT_EQ(re.re->mustLength, 0) << c.expr;
        } else {
            ASSERT_NE(re.re->mustText, nullptr) << c.expr;
            EXPECT_STREQ(re.re->mustText, c.must) << c.expr;
            // The length leaves out the terminator, so "hello" gives 5.
            EXPECT_EQ(re.re->mustLength, (int)strlen(c.must)) << c.expr;
            // mustText lies inside the program
            EXPECT_GT(reinterpret_cast<unsigned char *>(re.re->mustText), re.re->program);
        }
    }
}

TEST(RegComp, ProgramSizeLimit) {
    // One literal of n characters: magic, branch, literal header, n + 1, end.
    const size_t overhead = 1 + 3 + 3 + 1 + 3;
    std::string fits(ZnRxProgramLimit - 1 - overhead, 'q');
    std::string over(ZnRxProgramLimit - overhead, 'q');
    EXPECT_EQ(compileError(fits.c_str()), "");
    EXPECT_EQ(compileError(over.c_str()), "regexp too big");

    // Offsets across nearly the whole program still link: the second
    // alternative lies some 32750 bytes after the first.
    std::string wide(ZnRxProgramLimit - 1 - 19, 'q');
    wide += "|z";
    Compiled c(wide.c_str());
    const char *m[ZnRxMatchSize];
    // The text has no q, so a match proves that the link to the second alternative was followed.
    EXPECT_EQ(znRegExec(c.re, m, "xxz"), 1);
    // Start minus end is -1 for a match of one character, the z.
    EXPECT_EQ(m[0] - m[10], -1);
}

// Inside a set, operators and the backslash are ordinary characters: "[.*]" holds a dot and a
// star, and "[\\]" is a complete set with the backslash as its member. After ^, a leading ] is
// still a member, so "[^]a]" excludes both ] and a.
TEST(RegComp, SetMembers) {
    struct Case {
        const char *expr;
        const char *in;   // each character must match
        const char *out;  // none may match
    } cases[] = {
        {"[]a]", "]a", "b-["}, {"[a-]", "a-", "b]"},       {"[-a]", "-a", "b"},
        {"[a-a]", "a", "b`"},  {"[a-c]", "abc", "d`-"},    {"[^a-c]", "d-]", "abc"},
        {"[^]a]", "b[", "]a"}, {"[a-c-e]", "abcde", "f-"},  // the second range starts after c
        {"[.*]", ".*", "a"},   {"[\\]", "\\", "a"},
    };
    for (const Case &c : cases) {
        Compiled re(c.expr);
        const char *m[ZnRxMatchSize];
        for (const char *p = c.in; *p; p++) {
            // With a text of one character, the result depends on that character alone.
            char text[2] = {*p, 0};
            EXPECT_EQ(znRegExec(re.re, m, text), 1) << c.expr << " " << text;
        }
        for (const char *p = c.out; *p; p++) {
            char text[2] = {*p, 0};
            EXPECT_EQ(znRegExec(re.re, m, text), 0) << c.expr << " " << text;
        }
        // This matters most for the negated sets, which must not take the terminator as a
        // character outside their list.
        EXPECT_EQ(znRegExec(re.re, m, ""), 0) << c.expr;  // end of text is in no set
    }
}

// Bytes from 0x80 up are negative where char is signed, yet they must still work as range ends and
// members. The three high bytes lie at offsets 2 to 4, so the match ends at 5.
TEST(RegComp, HighByteRange) {
    Compiled re("[\x80-\xff]+");
    const char *m[ZnRxMatchSize];
    // The literal is split because a c right after \xff would be read as one more hex digit.
    const char text[] =
        "ab\x80\xc3\xff"
        "c";
    ASSERT_EQ(znRegExec(re.re, m, text), 1);
    EXPECT_EQ(m[0] - text, 2);
    EXPECT_EQ(m[10] - text, 5);
}

// In "(a|ab)c" on "abc" the first alternative takes a, c then fails against b, and the matcher
// goes back to ab, so group 1 is 0 to 2. Without the c, "(a|ab)" stops at the shorter a.
// "(ab|a)(bc)?" ends at 2, because ab succeeds first and the optional group may be empty. In
// "^a|b" the anchor binds to its own alternative, so b is found at 1.
TEST(RegExec, Semantics) {
    struct Case {
        const char *expr;
        const char *text;
        Found want;
    } cases[] = {
        {"", "abc", {true, 0, 0, -1, -1}},
        {"a*", "bbb", {true, 0, 0, -1, -1}},
        {"b+", "abbbc", {true, 1, 4, -1, -1}},
        {"b+c", "abbbc", {true, 1, 5, -1, -1}},
        {"(a|ab)c", "abc", {true, 0, 3, 0, 2}},
        {"(a|ab)", "abc", {true, 0, 1, 0, 1}},
        {"(ab)*", "ababab", {true, 0, 6, 4, 6}},
        {"(a|b)+c", "abbac", {true, 0, 5, 3, 4}},
        {"^b", "ab", {false, -1, -1, -1, -1}},
        {"b$", "abb", {true, 2, 3, -1, -1}},
        {"x*", "", {true, 0, 0, -1, -1}},
        {"x", "", {false, -1, -1, -1, -1}},
        {"a^b", "ab", {false, -1, -1, -1, -1}},
        {"^a|b", "cb", {true, 1, 2, -1, -1}},
        {"a$|b", "ab", {true, 1, 2, -1, -1}},
        {"$", "abc", {true, 3, 3, -1, -1}},
        {"a.c", "xabcx", {true, 1, 4, -1, -1}},
        {"a.c", "ac", {false, -1, -1, -1, -1}},
        {".*c", "abcbc", {true, 0, 5, -1, -1}},
        {"a*ab", "aaab", {true, 0, 4, -1, -1}},
        {"[ab]*b", "aabab", {true, 0, 5, -1, -1}},
        {"(a*)b", "xaab", {true, 1, 4, 1, 3}},
        {"a(b)?c", "ac", {true, 0, 2, -1, -1}},
        {"a(b)?c", "abc", {true, 0, 3, 1, 2}},
        {"(ab|a)(bc)?", "abc", {true, 0, 2, 0, 2}},
        {"(a|ab)(c|bcd)", "abcd", {true, 0, 4, 0, 1}},
        {"(x+x+)+y", "xxxxxxxxxx", {false, -1, -1, -1, -1}},
        {"\\.\\*", "a.*", {true, 1, 3, -1, -1}},
        {"hello", "say hello there", {true, 4, 9, -1, -1}},
        {"lo+p", "lolooop", {true, 2, 7, -1, -1}},
        {"(ab)+", "xababy", {true, 1, 5, 3, 5}},
        {"{a}", "x{a}", {true, 1, 4, -1, -1}},
    };
    for (const Case &c : cases) {
        Found f = search(c.expr, c.text);
        EXPECT_EQ(f.matched, c.want.matched) << c.expr << " / " << c.text;
        EXPECT_EQ(f.start, c.want.start) << c.expr << " / " << c.text;
        EXPECT_EQ(f.end, c.want.end) << c.expr << " / " << c.text;
        EXPECT_EQ(f.g1start, c.want.g1start) << c.expr << " / " << c.text;
        EXPECT_EQ(f.g1end, c.want.g1end) << c.expr << " / " << c.text;
    }
}

TEST(RegExec, NineGroups) {
    Compiled c("(a)(b)(c)(d)(e)(f)(g)(h)(i)");
    const char *m[ZnRxMatchSize];
    const char *text = "xabcdefghiy";
    ASSERT_EQ(znRegExec(c.re, m, text), 1);
    // The leading x shifts the letters by one, so group g starts at offset g.
    for (int g = 1; g <= 9; g++) {
        EXPECT_EQ(m[g] - text, g) << g;
        EXPECT_EQ(m[g + 10] - text, g + 1) << g;
    }
}

TEST(RegExec, GroupThatTakesNoPartIsNull) {
    Compiled c("(a)|(b)");
    const char *m[ZnRxMatchSize];
    ASSERT_EQ(znRegExec(c.re, m, "b"), 1);
    EXPECT_EQ(m[1], nullptr);
    EXPECT_EQ(m[11], nullptr);
    EXPECT_NE(m[2], nullptr);
    // Groups that the expression does not contain must be null as well. Since m starts
    // uninitialised, the matcher has to write these entries itself.
    for (int g = 3; g < 10; g++) EXPECT_EQ(m[g], nullptr) << g;
}

// The result is 1 when the whole group was stored, -1 when it was cut and 0 when there was nothing
// to copy. Group 2 has ten characters and needs size 11 for the terminator; size 10 stores nine
// and gives -1.
TEST(RegSubCopy, Sizes) {
    Compiled c("x(a*)y(0123456789)");
    const char *m[ZnRxMatchSize];
    const char *text = "xy0123456789";
    ASSERT_EQ(znRegExec(c.re, m, text), 1);
    struct Case {
        int group, size, result;
        const char *stored;
    } cases[] = {
        {1, 10, 0, ""},                                                                        // empty group
        {2, 6, -1, "01234"},                                                                   // cut to size - 1
        {2, 11, 1, "0123456789"},                                                              // exactly fits
        {2, 10, -1, "012345678"}, {2, 1, -1, ""}, {0, 50, 1, "xy0123456789"}, {3, 10, 0, ""},  // took no part
        {10, 10, 0, ""},                                                                       // not a group
        {-1, 10, 0, ""},
    };
    for (const Case &k : cases) {
        // Larger than the biggest size in the table, 50, so the byte just past the permitted area
        // can be checked.
        char dest[100];
        memset(dest, '#', sizeof dest);
        EXPECT_EQ(znRegSubCopy(m, k.group, dest, k.size), k.result) << k.group << "/" << k.size;
        EXPECT_STREQ(dest, k.stored) << k.group << "/" << k.size;
        EXPECT_EQ(dest[k.size], '#') << "wrote past the size " << k.group << "/" << k.size;
    }
}

TEST(RegExec, MatcherErrors) {
    Compiled c("abc");
    const char *m[ZnRxMatchSize];
    EXPECT_EQ(trapRaise([&] { znRegExec(c.re, m, nullptr); }).text, "NULL parameter");
    EXPECT_EQ(trapRaise([&] { znRegExec(nullptr, m, "abc"); }).text, "NULL parameter");

    // Hand-made programs, in a block shaped like a compiled expression.
    struct Case {
        // The bytes follow the layout in EmptyExpressionProgram. The first program has a wrong
        // magic byte, and the next two put 15 and 20 where an opcode belongs. The fourth has a
        // literal with offset 0, so nothing leads on to an RxEnd. In the last, RxStar is given
        // RxEmpty, which takes no character.
        std::vector<unsigned char> program;
        const char *message;
    } cases[] = {
        {{0x9B, RxBranch, 0, 3, RxEnd, 0, 0}, "corrupted program"},
        {{ZnRxMagic, RxBranch, 0, 3, 15, 0, 3, RxEnd, 0, 0}, "memory corruption"},
        {{ZnRxMagic, RxBranch, 0, 3, 20, 0, 3, RxEnd, 0, 0}, "memory corruption"},  // group 0
        {{ZnRxMagic, RxBranch, 0, 0, RxLiteral, 0, 0, 'a', 0}, "corrupted pointers"},
        {{ZnRxMagic, RxBranch, 0, 3, RxStar, 0, 6, RxEmpty, 0, 0, RxEnd, 0, 0}, "internal foulup"},
    };
    for (const Case &k : cases) {
        // The zero fill leaves firstChar, anchored and the required literal unset, so those fields
        // put no condition on the search.
        std::vector<unsigned char> block(sizeof(znRegexpT) + k.program.size(), 0);
        znRegexpT *re = reinterpret_cast<znRegexpT *>(block.data());
        memcpy(re->program, k.program.data(), k.program.size());
        EXPECT_EQ(trapRaise([&] { znRegExec(re, m, "abc"); }).text, k.message) << k.message;
    }
}

TEST(RegExec, LongLoopsRaiseInsteadOfOverflowingTheStack) {
    Compiled c("(ab)*c");
    const char *m[ZnRxMatchSize];
    std::string fine;
    for (int i = 0; i < 1000; i++) fine += "ab";
    fine += "c";
    ASSERT_EQ(znRegExec(c.re, m, fine.c_str()), 1);
    // Group 1 spans just the last "ab", while the whole match covers 1000 pairs and the c.
    EXPECT_EQ(m[11] - m[1], 2);
    EXPECT_EQ(m[10] - m[0], 2001);

    // With 200000 repeats of a group, the matcher must report its depth as an ordinary error that
    // the trap can catch.
    std::string tooLong;
    for (int i = 0; i < 200000; i++) tooLong += "ab";
    tooLong += "c";
    Raised r = trapRaise([&] { znRegExec(c.re, m, tooLong.c_str()); });
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.text, "regexp recursion too deep");

    // A single-character repeat does not recurse per character.
    Compiled s("a*b");
    // This run has more repeats than the group loop that raised above, yet it must match.
    std::string run(300000, 'a');
    run += "b";
    EXPECT_EQ(znRegExec(s.re, m, run.c_str()), 1);
}

}  // namespace
