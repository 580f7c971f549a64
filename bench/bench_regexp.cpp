// The regular-expression matcher against POSIX regexec (extended syntax) and
// std::regex (ECMAScript) on the library's own patterns: the format directive,
// the catalog version text and the catalog definition line, each over a few
// realistic texts, matching and not. Every engine reports the groups. Prints
// the ratio of ours to each anchor.
#include <benchmark/benchmark.h>

#include "bench/benchratio.h"
#include <regex.h>

#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "znlib/regexp/znregexp.h"

namespace {

// The three engines compile the same expression string, so it has to stay within the syntax that
// POSIX extended and ECMAScript share.
struct Pattern {
    const char *name;
    const char *expression;
    std::vector<const char *> texts;
};

// The position in this array is the benchmark argument: DenseRange(0, 2) and the loop in main both
// count on exactly three entries, and a fourth would go unmeasured until both are raised.
const Pattern kPatterns[] = {
    {"directive",
     "^%(([1-9][0-9]?)\\$)?([-+ #0]*)?([0-9]*|\\*|\\*[1-9][0-9]?\\$)?(\\.([0-9]*|\\*|\\*[1-9][0-9]?\\$))?"
     "([hlL]?[diouxX]|[hl]n|l?[eEfgG]|[csp])",
     {"%d", "%s()", "%-08.3lf bytes", "%2$s: message %1$d", "%1$*2$.*3$f", "%c-%d: ", "%5.1f%%)", "%Lx", "%lld", "%q"}},
    {"version", "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$", {"5.0.12", "1.0.0", "12.345.6789", "1.2", "v1.2.3", "1.2.3b"}},
    {"definition",
     "^#[ \t]*define[ \t]+[_a-zA-Z][_a-zA-Z0-9]*[ \t]+(-([12])|([0-9]+))[ \t]+/\\*[ \t]*\"",
     {"#define ZNFMT_MALFORMED 1600 /* \"[E]Malformed format directive in `%s'.\" */",
      "#\tdefine ZNMSG_OPEN_FAILED -1 /*\t\"[F]Can't open message file %s!\" */",
      "#define ZNLIB_VERSION 5 /* \"5.0.1\" */", "/* Formatting. */", "#include <stdio.h>",
      "#define ZNFMT_OTHER 1601 no comment here", "#define ZNFMT_BAD -3 /* \"x\" */"}},
};

// One iteration runs the whole text list, so the reported time covers ten matches for "directive"
// but six for "version"; only times with the same argument compare. Compiling and freeing stay
// outside the timed loop.
void BM_zn(benchmark::State &state) {
    const Pattern &p = kPatterns[state.range(0)];
    znRegexpT *re = znRegComp(p.expression);
    const char *m[ZnRxMatchSize];
    for (auto _ : state)
        for (const char *t : p.texts) benchmark::DoNotOptimize(znRegExec(re, m, t));
    znRegFree(re);
}

void BM_regexec(benchmark::State &state) {
    const Pattern &p = kPatterns[state.range(0)];
    regex_t re;
    if (regcomp(&re, p.expression, REG_EXTENDED) != 0) {
        // Returns without regfree, since a failed regcomp leaves nothing in re to free.
        state.SkipWithError("regcomp failed");
        return;
    }
    // Slot 0 takes the whole match and the rest the groups; "directive" has the most groups,
    // seven, so eight of the ten slots are enough.
    regmatch_t m[10];
    for (auto _ : state)
        for (const char *t : p.texts) benchmark::DoNotOptimize(regexec(&re, t, 10, m, 0));
    regfree(&re);
}

void BM_stdregex(benchmark::State &state) {
    const Pattern &p = kPatterns[state.range(0)];
    std::regex re(p.expression, std::regex::ECMAScript);
    std::cmatch m;
    // A search rather than regex_match, which would demand that the whole text match: "%s()" has
    // to succeed on its "%s" alone, as it does in the other engines.
    for (auto _ : state)
        for (const char *t : p.texts) benchmark::DoNotOptimize(std::regex_search(t, m, re));
}

BENCHMARK(BM_zn)->DenseRange(0, 2);
BENCHMARK(BM_regexec)->DenseRange(0, 2);
BENCHMARK(BM_stdregex)->DenseRange(0, 2);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchRunAll(reporter);
    for (int i = 0; i < 3; i++) {
        std::string arg = "/" + std::to_string(i);
        auto zn = reporter.times.find("BM_zn" + arg);
        // A command-line filter can leave a case out, so a missing time skips the row instead of
        // dividing by nothing.
        if (zn == reporter.times.end()) continue;
        for (const char *anchor : {"BM_regexec", "BM_stdregex"}) {
            auto a = reporter.times.find(anchor + arg);
            if (a == reporter.times.end() || a->second <= 0) continue;
            // Adding 3 to anchor drops the "BM_" prefix. A result under 1 means znRegExec took
            // less time: 400 ns against 1000 ns prints 0.400.
            std::printf("ratio znRegExec / %-12s on %-10s = %.3f   (goal < 1.0)\n", anchor + 3, kPatterns[i].name,
                        zn->second / a->second);
        }
    }
    return 0;
}
