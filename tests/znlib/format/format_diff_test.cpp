// Generated differential tests of the formatting engine against the C
// library's snprintf: over generated flags, widths, precisions, conversions
// and values of the directive language (sequential and numbered), the text,
// the needed size and the stored, possibly cut, text agree. Numbered formats
// are compared with the sequential format that reads the same arguments in
// the order of the directives. Left out, each with a table of its own in
// format_test.cpp: '%c' of the zero character, '%s' of null, '%p', 'L', and
// negative star values.
#include <gtest/gtest.h>

#include "tests/support/basic.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "znlib/format/znformat.h"

namespace {

enum Kind { KInt, KLong, KDouble, KString };

struct Arg {
    Kind kind;
    int i;
    long l;
    double d;
    const char *s;
};

const int kMaxArgs = 4;
const int kBuffer = 4096;

// Our engine and the C library, each over one argument list.
struct Outcome {
    std::string text;  // the text, stored in a large buffer
    int length;        // characters of the whole text
    std::string cut;   // what a buffer of cutSize bytes holds
};

Outcome oursV(int cutSize, const char *format, ...) {
    Outcome o;
    static char big[kBuffer], small[kBuffer];
    va_list a, b;
    va_start(a, format);
    va_copy(b, a);
    int needed = 0;
    EXPECT_EQ(znSprintf(big, kBuffer, &needed, format, a), 0) << format;
    o.text = big;
    o.length = needed - 1;
    memset(small, '#', sizeof small);
    znSprintf(small, cutSize, nullptr, format, b);
    EXPECT_EQ(small[cutSize], '#') << "wrote past the buffer: " << format;
    o.cut = small;
    va_end(b);
    va_end(a);
    return o;
}

Outcome theirsV(int cutSize, const char *format, ...) {
    Outcome o;
    static char big[kBuffer], small[kBuffer];
    va_list a, b;
    va_start(a, format);
    va_copy(b, a);
    o.length = vsnprintf(big, kBuffer, format, a);
    o.text = big;
    vsnprintf(small, static_cast<size_t>(cutSize), format, b);
    o.cut = small;
    va_end(b);
    va_end(a);
    return o;
}

// Calls f(cutSize, format, values...) with the arguments of a, in order.
template <bool Ours, class... T>
Outcome call(int cutSize, const char *format, const std::vector<Arg> &a, size_t i, T... v) {
    if constexpr (sizeof...(T) < kMaxArgs) {
        if (i < a.size()) {
            switch (a[i].kind) {
            case KInt:
                return call<Ours>(cutSize, format, a, i + 1, v..., a[i].i);
            case KLong:
                return call<Ours>(cutSize, format, a, i + 1, v..., a[i].l);
            case KDouble:
                return call<Ours>(cutSize, format, a, i + 1, v..., a[i].d);
            case KString:
                return call<Ours>(cutSize, format, a, i + 1, v..., a[i].s);
            }
        }
    }
    return Ours ? oursV(cutSize, format, v...) : theirsV(cutSize, format, v...);
}

// One generated directive.
struct Directive {
    std::string flags, conv;
    int width;      // -1 none, -2 star
    int precision;  // -1 none, -2 star, -3 lone '.'
    int starWidth, starPrecision;
    Arg value;
};

const char *const kConversions[] = {"d",  "i",  "o",  "u",  "x",  "X",  "hd", "hi", "ho", "hu",
                                    "hx", "hX", "ld", "li", "lo", "lu", "lx", "lX", "e",  "E",
                                    "f",  "g",  "G",  "le", "lE", "lf", "lg", "lG", "c",  "s"};
const char *const kStrings[] = {"", "a", "abc", "hello world", "%d%s", "longer text of some forty characters.."};

Arg value(TestRng &rng, const std::string &conv) {
    static const int ints[] = {0, 1, -1, 7, -42, 255, 1000000, INT_MAX, INT_MIN, 0x8000, -0x8001, 65535};
    static const long longs[] = {0, 1, -1, LONG_MAX, LONG_MIN, 123456789L, -987654321L};
    static const double doubles[] = {0.0,      -0.0,       1.0,   -1.5,    0.1,  2.5,     3.14159265358979,
                                     1e-5,     123456.789, 1e300, -1e-300, 1e21, DBL_MAX, DBL_MIN,
                                     HUGE_VAL, -HUGE_VAL,  0.5,   9.9999};
    Arg a{KInt, 0, 0, 0.0, nullptr};
    char last = conv.back();
    if (last == 's') {
        a.kind = KString;
        a.s = kStrings[rng.below(6)];
    } else if (strchr("eEfgG", last)) {
        a.kind = KDouble;
        a.d = rng.below(4) == 0 ? static_cast<double>(static_cast<int>(rng.next())) / 1000.0 : doubles[rng.below(18)];
    } else if (last == 'c') {
        a.i = "az%# 0~"[rng.below(7)];
    } else if (conv[0] == 'l') {
        a.kind = KLong;
        a.l = rng.below(3) == 0 ? static_cast<long>(rng.next()) - static_cast<long>(rng.next()) : longs[rng.below(7)];
    } else {
        a.i = rng.below(3) == 0 ? static_cast<int>(rng.next()) : ints[rng.below(12)];
    }
    return a;
}

Directive directive(TestRng &rng) {
    Directive d;
    d.conv = kConversions[rng.below(30)];
    char last = d.conv.back();
    bool text = last == 's' || last == 'c';
    bool alternateOk = strchr("oxXeEfgG", last) != nullptr;
    int nflags = rng.below(4);
    for (int f = 0; f < nflags; f++) {
        char c = "-+ #0"[rng.below(5)];
        if (c == '#' && !alternateOk) continue;
        if (c == '0' && text) continue;
#ifdef _WIN32
        // The MinGW run-time gives unsigned conversions a sign with '+' or ' ',
        // which the C standard (and we) do not.
        if ((c == '+' || c == ' ') && strchr("ouxX", last)) continue;
        // It also prints nothing for '%#.o' of 0, where the standard asks for "0".
        if (c == '#' && last == 'o') continue;
#endif
        d.flags += c;
    }
    int w = rng.below(6);
    d.width = w < 3 ? -1 : w < 5 ? 1 + rng.below(25) : -2;
    d.starWidth = rng.below(26);
    int p = last == 'c' ? 0 : rng.below(8);
    d.precision = p < 4 ? -1 : p == 4 ? -3 : p < 7 ? rng.below(18) : -2;
    d.starPrecision = rng.below(18);
    d.value = value(rng, d.conv);
    return d;
}

// The directive's text: sequential, or numbered with the given numbers.
std::string render(const Directive &d, int argNo, int widthNo, int precisionNo) {
    std::string s = "%";
    if (argNo > 0) s += std::to_string(argNo) + "$";
    s += d.flags;
    if (d.width >= 0) s += std::to_string(d.width);
    if (d.width == -2) s += widthNo > 0 ? "*" + std::to_string(widthNo) + "$" : "*";
    if (d.precision == -3) s += ".";
    if (d.precision >= 0) s += "." + std::to_string(d.precision);
    if (d.precision == -2) s += precisionNo > 0 ? ".*" + std::to_string(precisionNo) + "$" : ".*";
    return s + d.conv;
}

std::string literal(TestRng &rng) {
    std::string s;
    int n = rng.below(4);
    for (int i = 0; i < n; i++) s += rng.below(6) == 0 ? std::string("%%") : std::string(1, "ab :-="[rng.below(6)]);
    return s;
}

Arg intArg(int v) { return Arg{KInt, v, 0, 0.0, nullptr}; }

TEST(FormatDifferential, AgreesWithTheCLibrary) {
    TestRng rng{0xD1B54A32D192ED03ull};
    int numberedCases = 0;
    for (int c = 0; c < 20000; c++) {
        // Directives until the argument budget is spent.
        std::vector<Directive> ds;
        int used = 0;
        int count = 1 + rng.below(3);
        for (int k = 0; k < count; k++) {
            Directive d = directive(rng);
            int need = 1 + (d.width == -2) + (d.precision == -2);
            if (used + need > kMaxArgs) break;
            used += need;
            ds.push_back(d);
        }
        // The C library's format and arguments, in the order of the directives.
        std::string lead = literal(rng);
        std::vector<std::string> gaps;
        std::string cFormat = lead;
        std::vector<Arg> cArgs;
        for (const Directive &d : ds) {
            gaps.push_back(literal(rng));
            cFormat += render(d, 0, 0, 0) + gaps.back();
            if (d.width == -2) cArgs.push_back(intArg(d.starWidth));
            if (d.precision == -2) cArgs.push_back(intArg(d.starPrecision));
            cArgs.push_back(d.value);
        }
        // Ours: the same format, or with every argument numbered in a shuffled
        // order and the arguments passed in number order.
        std::string oursFormat = cFormat;
        std::vector<Arg> oursArgs = cArgs;
        if (rng.below(2) == 0) {
            numberedCases++;
            std::vector<int> number(cArgs.size());
            for (size_t i = 0; i < number.size(); i++) number[i] = static_cast<int>(i) + 1;
            for (size_t i = number.size(); i > 1; i--) std::swap(number[i - 1], number[rng.below(static_cast<int>(i))]);
            for (size_t i = 0; i < cArgs.size(); i++) oursArgs[number[i] - 1] = cArgs[i];
            oursFormat = lead;
            size_t slot = 0;
            for (size_t k = 0; k < ds.size(); k++) {
                int w = ds[k].width == -2 ? number[slot++] : 0;
                int p = ds[k].precision == -2 ? number[slot++] : 0;
                int v = number[slot++];
                oursFormat += render(ds[k], v, w, p) + gaps[k];
            }
        }
        Outcome theirs = call<false>(1, cFormat.c_str(), cArgs, 0);
        int cutSize = 1 + rng.below(theirs.length + 2);
        theirs = call<false>(cutSize, cFormat.c_str(), cArgs, 0);
        Outcome ours = call<true>(cutSize, oursFormat.c_str(), oursArgs, 0);
        ASSERT_EQ(ours.text, theirs.text) << oursFormat << " vs " << cFormat;
        ASSERT_EQ(ours.length, theirs.length) << oursFormat;
        ASSERT_EQ(ours.cut, theirs.cut) << oursFormat << " cut to " << cutSize;
    }
    EXPECT_GT(numberedCases, 5000);
}

}  // namespace
