// Generated differential tests of the matcher. Over expressions of the syntax
// that the engines define alike (no '{', a backslash only before a
// metacharacter, no empty branch or group, no repeat of an operand that can be
// empty, no operator after an operator, at most nine groups) and short texts:
// - POSIX regexec (extended, leftmost-longest) finds a match exactly when we
//   do, at the same start;
// - std::regex (ECMAScript, leftmost-first like ours) finds the same whole
//   match, and the same span for every group that is not inside a loop.
#include <gtest/gtest.h>

#include "tests/support/basic.h"

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "znlib/regexp/znregexp.h"

#ifndef _WIN32
#include <regex.h>
#endif

namespace {

// Expression generator. Tracks which groups lie inside a '*' or '+' loop.
struct ExprGen {
    TestRng &rng;
    int groups = 0;            // groups opened so far
    std::vector<bool> looped;  // per group number (1..9): inside a loop

    explicit ExprGen(TestRng &r) : rng(r), looped(10, false) {}

    std::string set() {
        std::string s = "[";
        if (rng.below(3) == 0) s += '^';
        int items = 1 + rng.below(3);
        for (int i = 0; i < items; i++) {
            if (rng.below(3) == 0) {
                char lo = static_cast<char>('a' + rng.below(3));
                char hi = static_cast<char>(lo + rng.below(3));
                s += lo;
                s += '-';
                s += hi;
            } else {
                s += "abcd.*"[rng.below(6)];
            }
        }
        return s + "]";
    }

    std::string atom(int depth, bool *width) {
        *width = true;
        int kind = rng.below(20);
        if (kind < 9) return std::string(1, "abcd"[rng.below(4)]);
        if (kind < 11) return ".";
        if (kind < 14) return set();
        if (kind < 15) return std::string("\\") + ".*+?()|[]^$\\"[rng.below(12)];
        if (kind < 18 && groups < 9 && depth < 3) {
            groups++;
            std::string inner = alternation(depth + 1, width);
            return "(" + inner + ")";
        }
        if (kind == 18) {
            *width = false;
            return "^";
        }
        if (kind == 19) {
            *width = false;
            return "$";
        }
        return "a";
    }

    std::string piece(int depth, bool *width) {
        int firstGroup = groups + 1;
        std::string a = atom(depth, width);
        bool anchor = a == "^" || a == "$";
        int op = rng.below(8);
        if (op == 0 && !anchor) {
            *width = false;
            return a + "?";
        }
        if (*width && op == 1) {
            for (int g = firstGroup; g <= groups; g++) looped[g] = true;
            *width = false;
            return a + "*";
        }
        if (*width && op == 2) {
            for (int g = firstGroup; g <= groups; g++) looped[g] = true;
            return a + "+";
        }
        return a;
    }

    std::string branch(int depth, bool *width) {
        *width = false;
        std::string s;
        int pieces = 1 + rng.below(3);
        for (int i = 0; i < pieces; i++) {
            bool w = false;
            s += piece(depth, &w);
            *width = *width || w;
        }
        return s;
    }

    std::string alternation(int depth, bool *width) {
        std::string s = branch(depth, width);
        int more = rng.below(4) == 0 ? 1 + rng.below(2) : 0;
        for (int i = 0; i < more; i++) {
            bool w = false;
            s += "|" + branch(depth, &w);
            *width = *width && w;
        }
        return s;
    }
};

std::string text(TestRng &rng) {
    std::string t;
    int length = rng.below(11);
    for (int i = 0; i < length; i++) {
        if (rng.below(8) == 0)
            t += ".*+?()|[]^$\\"[rng.below(12)];
        else
            t += "abcd"[rng.below(4)];
    }
    return t;
}

TEST(RegExecDifferential, AgreesWithPosixAndEcmaScript) {
    TestRng rng{0x9E3779B97F4A7C15ull};
    int compared = 0;
    int matches = 0;
    for (int e = 0; e < 4000; e++) {
        ExprGen gen(rng);
        bool width = false;
        std::string expr = gen.alternation(0, &width);
        znRegexpT *ours = znRegComp(expr.c_str());
        std::regex ecma(expr, std::regex::ECMAScript);
#ifndef _WIN32
        regex_t posix;
        ASSERT_EQ(regcomp(&posix, expr.c_str(), REG_EXTENDED), 0) << expr;
#endif
        for (int t = 0; t < 10; t++) {
            std::string s = text(rng);
            const char *m[ZnRxMatchSize];
            int found = znRegExec(ours, m, s.c_str());
            std::cmatch em;
            bool ecmaFound = std::regex_search(s.c_str(), em, ecma);
            ASSERT_EQ(found == 1, ecmaFound) << "/" << expr << "/ on '" << s << "'";
#ifndef _WIN32
            regmatch_t pm[1];
            int rc = regexec(&posix, s.c_str(), 1, pm, 0);
            ASSERT_EQ(rc == 0, found == 1) << "/" << expr << "/ on '" << s << "'";
            if (found) {
                ASSERT_EQ(pm[0].rm_so, m[0] - s.c_str()) << "/" << expr << "/ on '" << s << "'";
            }
#endif
            compared++;
            if (!found) continue;
            matches++;
            ASSERT_EQ(m[0] - s.c_str(), em.position(0)) << "/" << expr << "/ on '" << s << "'";
            ASSERT_EQ(m[10] - m[0], em.length(0)) << "/" << expr << "/ on '" << s << "'";
            for (int g = 1; g <= gen.groups; g++) {
                if (gen.looped[g]) continue;
                bool oursSet = m[g] != nullptr && m[g + 10] != nullptr;
                ASSERT_EQ(oursSet, em[g].matched) << "group " << g << " /" << expr << "/ on '" << s << "'";
                if (!oursSet) continue;
                ASSERT_EQ(m[g] - s.c_str(), em.position(g)) << "group " << g << " /" << expr << "/ on '" << s << "'";
                ASSERT_EQ(m[g + 10] - m[g], em.length(g)) << "group " << g << " /" << expr << "/ on '" << s << "'";
            }
        }
#ifndef _WIN32
        regfree(&posix);
#endif
        znRegFree(ours);
    }
    // The generator must produce both outcomes in quantity, or the comparison
    // says little.
    EXPECT_GT(matches, compared / 10);
    EXPECT_LT(matches, compared - compared / 10);
}

}  // namespace
