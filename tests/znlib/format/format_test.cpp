// The formatting entry points and the handler: rendering rules where ours
// differ from the C library's, truncation accounting, numbered arguments, the
// 64-bit converter, the static formatter's growth and its steady state, and
// the shared static text.
#include "znlib/err/znerr.h"
#include "znlib/format/znformat.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "znlib/format/znprint.h"

namespace {

// znVsnprintf into a large buffer, as a string.
std::string fmt(const char *format, ...) {
    // One static buffer serves all calls, so the text is copied into the returned string before
    // the next call overwrites it. A result other than 0 fails the expectation, which limits the
    // texts compared here to 8191 characters.
    static char buffer[8192];
    va_list args;
    va_start(args, format);
    int r = znVsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    EXPECT_EQ(r, 0) << format;
    return buffer;
}

// The C library's snprintf, as a string (the anchor of the rules we share).
std::string cfmt(const char *format, ...) {
    // A buffer separate from fmt's. The library's return value is dropped, so a text over 8191
    // characters would be cut without a failure here.
    static char buffer[8192];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Both texts are owned strings, so a row survives the later formatting calls that build the rest
// of the table. The third member labels a failure.
struct Row {
    std::string got, want;
    const char *what;
};

// The whole table is formatted before the first comparison, and a mismatch does not stop the loop,
// so one run reports all the differing rows.
void check(const std::vector<Row> &rows) {
    for (const Row &r : rows) EXPECT_EQ(r.got, r.want) << r.what;
}

TEST(Format, TextAndCharacterConversions) {
    const char *none = nullptr;
    // Several rows depart from the C library on purpose: there a negative star width means
    // left-justify and a negative star precision means none given, while here they become no width
    // and precision 0. A zero character counts as empty text, so "%3c" gives three blanks and no
    // embedded NUL.
    check({
        {fmt("%5s", "ab"), "   ab", "%5s"},
        {fmt("%-5s|", "ab"), "ab   |", "%-5s|"},
        {fmt("%.1s", "ab"), "a", "%.1s"},
        {fmt("%.0s|", "ab"), "|", "%.0s"},
        {fmt("%.5s", "ab"), "ab", "%.5s longer than the text"},
        {fmt("[%s]", none), "[]", "%s with null"},
        {fmt("[%3s]", none), "[   ]", "%3s with null"},
        {fmt("[%c]", 0), "[]", "%c with the zero character"},
        {fmt("[%3c]", 0), "[   ]", "%3c with the zero character"},
        {fmt("[%-3c]", 'x'), "[x  ]", "%-3c"},
        {fmt("[%.*s]", 2, "abc"), "[ab]", "%.*s"},
        {fmt("[%.*s]", -1, "abc"), "[]", "%.*s negative: precision 0"},
        {fmt("[%*s]", -4, "ab"), "[ab]", "%*s negative: no width"},
        {fmt("[%*s]", 4, "ab"), "[  ab]", "%*s"},
    });
}

TEST(Format, StarValuesAndPointers) {
    int anchor = 0;
    void *p = &anchor;
    // Where rounding or an address is involved, the wanted text comes from cfmt rather than a
    // literal. A null pointer gives a bare "0" because the '#' flag adds no prefix to zero.
    check({
        {fmt("%*d", -5, 7), "7", "%*d negative width counts as none"},
        {fmt("%*d", 3, 7), "  7", "%*d"},
        {fmt("%.*f", -1, 2.75), cfmt("%.f", 2.75), "%.*f negative precision rebuilds %.f"},
        {fmt("%.*d", -1, 0), "", "%.*d negative precision: precision 0"},
        {fmt("%p", p), cfmt("%#lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p))), "%p as %#lx"},
        {fmt("%08p", p), cfmt("%0#8lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p))), "%08p as %0#8lx"},
        {fmt("%-20p|", p), cfmt("%-#20lx|", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p))), "%-20p"},
        {fmt("%p", static_cast<void *>(nullptr)), "0", "%p of null"},
        {fmt("%.0g|%.g", 0.5, 2.5), cfmt("%.1g|%.1g", 0.5, 2.5), "%.0g reads as precision 1"},
    });
}

// A star precision on '%p' is kept: the pointer goes through '%#lx' with that
// precision (a negative value counts as 0), and a precision cancels the '0'
// flag. All ones is 0xffffffff on the 32-bit build, sixteen f on the 64-bit.
TEST(Format, PointerStarPrecision) {
    void *ones = reinterpret_cast<void *>(~static_cast<uintptr_t>(0));
    // The text is 10 characters or 18, so the width of 24 below leaves 14 or 6 blanks in front of
    // it.
    const std::string onesText = sizeof(void *) == 4 ? "0xffffffff" : "0xffffffffffffffff";
    // Two hex digits, so precision 6 adds four zeros after the prefix, precision 4 adds two and
    // precision 1 changes nothing.
    void *twelve = reinterpret_cast<void *>(static_cast<uintptr_t>(0x12));
    check({
        {fmt("%.*p", 6, twelve), "0x000012", "%.*p keeps the precision"},
        {fmt("[%.*p]", 0, static_cast<void *>(nullptr)), "[]", "%.*p of null with precision 0: no digits"},
        {fmt("%024.*p", 2, ones), std::string(24 - onesText.size(), ' ') + onesText, "a precision cancels 0"},
        {fmt("%19.*p", -1, static_cast<void *>(nullptr)), std::string(19, ' '), "%19.*p negative: precision 0"},
        {fmt("%-10.*p|", 4, twelve), "0x0012    |", "%-10.*p"},
        {fmt("%.*p", 1, twelve), "0x12", "%.*p shorter than the digits"},
        {fmt("%*.*p|", 8, 3, twelve), "   0x012|", "star width and precision"},
    });
    // The C library agrees wherever its '%#lx' applies (a precision cancels
    // '0' there too); both widths of unsigned long are covered by the build.
    check({
        {fmt("%.*p", 6, twelve), cfmt("%#.6lx", 0x12UL), "anchor %#.6lx"},
        {fmt("%024.*p", 2, ones), cfmt("%0#24.2lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(ones))),
         "anchor %0#24.2lx"},
        {fmt("%19.*p", -1, static_cast<void *>(nullptr)), cfmt("%#19.lx", 0UL), "anchor %#19.lx"},
    });
    char small[4];
    // Filled beforehand so that the check below proves the terminating NUL was really written into
    // the single byte.
    small[0] = '#';
    EXPECT_EQ(znSnprintf(small, 1, "%.*p", 0, static_cast<void *>(nullptr)), 0) << "an empty text fits a buffer of one";
    EXPECT_EQ(small[0], '\0');
}

TEST(Format, ShortAndLongIntegers) {
    // The low half of 0x12348000 is 0x8000, which reads as -32768 in 16 bits. In the last row
    // LONG_MAX is argument 1 and LONG_MIN argument 2, yet the text starts with LONG_MIN because
    // the directive for number 2 comes first.
    check({
        {fmt("%hd", 0x12348000), "-32768", "%hd keeps the low 16 bits, sign-extended"},
        {fmt("%hu", -1), "65535", "%hu"},
        {fmt("%hx", 0x1ffff), "ffff", "%hx"},
        {fmt("%ld", LONG_MIN), cfmt("%ld", LONG_MIN), "%ld of the most negative long"},
        {fmt("%lu", ULONG_MAX), cfmt("%lu", ULONG_MAX), "%lu"},
        {fmt("%d", INT_MIN), "-2147483648", "%d of the most negative int"},
        {fmt("%2$ld-%1$ld", LONG_MAX, LONG_MIN), cfmt("%ld-%ld", LONG_MIN, LONG_MAX), "numbered longs"},
    });
}

TEST(Format, SixtyFourBitConversions) {
    // The casts matter: a variadic call does not widen an int to the 64 bits that an 'L' directive
    // reads. Sign and prefix count towards the width: "%#010LX" of 255 is 0X, six zeros and FF,
    // ten characters. A plus flag has no effect on an unsigned conversion.
    check({
        {fmt("%Ld", INT64_MIN), "-9223372036854775808", "%Ld most negative"},
        {fmt("%Lx", static_cast<int64_t>(-1)), "ffffffffffffffff", "%Lx of -1"},
        {fmt("%#Lo", static_cast<int64_t>(8)), "010", "%#Lo"},
        {fmt("%#Lx", static_cast<int64_t>(0)), "0x0", "%#Lx of 0"},
        {fmt("[%.0Ld]", static_cast<int64_t>(0)), "[]", "%.0Ld of 0"},
        {fmt("%+Ld", static_cast<int64_t>(5)), "+5", "%+Ld"},
        {fmt("% Ld", static_cast<int64_t>(5)), " 5", "% Ld"},
        {fmt("%+Lu", static_cast<int64_t>(5)), "5", "%+Lu"},
        {fmt("%08Ld", static_cast<int64_t>(-42)), "-0000042", "%08Ld"},
        {fmt("%-6Ld|", static_cast<int64_t>(42)), "42    |", "%-6Ld"},
        {fmt("%#010LX", static_cast<int64_t>(255)), "0X000000FF", "%#010LX"},
        {fmt("%Lu", static_cast<int64_t>(-1)), "18446744073709551615", "%Lu of -1"},
        {fmt("%LX", static_cast<int64_t>(0xABCDEF)), "ABCDEF", "%LX"},
        {fmt("%Lo", INT64_MIN), "1000000000000000000000", "%Lo of the most negative value"},
        {fmt("%*Ld", 6, static_cast<int64_t>(42)), "    42", "%*Ld"},
        {fmt("%1$*2$Ld", static_cast<int64_t>(42), 6), "    42", "%1$*2$Ld"},
        {fmt("%1$Ld %1$Lx", static_cast<int64_t>(255)), "255 ff", "one box shared by two directives"},
        {fmt("%.300Ld", static_cast<int64_t>(5)), std::string(299, '0') + "5", "%.300Ld"},
        {fmt("%400Ld|", static_cast<int64_t>(-7)), std::string(398, ' ') + "-7|", "%400Ld"},
    });
    EXPECT_STREQ(znInt64ToText(255, 16), "ff");
    EXPECT_STREQ(znInt64ToText(0, 10), "0");
    // Without the unsigned flag a negative value keeps its minus sign in other bases too, unlike
    // "%Lo" above, which shows the full 64-bit pattern.
    EXPECT_STREQ(znInt64ToText(-8, 8), "-10");
    EXPECT_STREQ(znInt64Format(0, 10, 0, 0, 0), "");
    // Arguments are value, base, width, precision and flags. The zero flag still fills up to the
    // width although a precision is given: precision 3 alone would give -005, and width 5 makes it
    // -0005. The C library would pad with a blank there.
    EXPECT_STREQ(znInt64Format(-5, 10, 5, 3, ZnInt64Zero), "-0005");
    EXPECT_STREQ(znInt64Format(10, 16, 6, 1, ZnInt64Alternate | ZnInt64Upper | ZnInt64Left), "0XA   ");
    EXPECT_STREQ(znInt64Format(-1, 16, 0, 1, ZnInt64Plus), "-1");
    EXPECT_STREQ(znInt64Format(-1, 16, 0, 1, ZnInt64Unsigned | ZnInt64Plus), "ffffffffffffffff");
    EXPECT_STREQ(znInt64Format(7, 8, 4, 1, ZnInt64Alternate | ZnInt64Zero), "0007");
    // Here -1 stands for a width or precision that was not given, and null for no flags.
    EXPECT_STREQ(znInt64Directive(-3, -1, -1, nullptr, "Ld"), "-3");
    EXPECT_STREQ(znInt64Directive(3, 4, 2, "-+", "Li"), "+03 ");
    EXPECT_STREQ(znInt64Directive(3, 4, 2, " 0", "Ld"), " 003");  // sign, then zeros up to the width
}

TEST(Format, LargeFloatingTexts) {
    // 1e300 has 301 digits before the point, so this text is 301 + 1 + 500 = 802 characters long.
    // The next row pads ten characters to 700.
    EXPECT_EQ(fmt("%.500f", 1e300), cfmt("%.500f", 1e300));
    EXPECT_EQ(fmt("%-700.3e|", -1.5), cfmt("%-700.3e|", -1.5));
    EXPECT_EQ(fmt("%f", -1.7976931348623157e308), cfmt("%f", -1.7976931348623157e308));
}

TEST(Format, NumberedArguments) {
    // A variadic list can be read only from front to back, so in the "<%3$s%1$c%2$5.1f>" row the
    // int, the double and the pointer must be fetched in that order although the text uses the
    // third first. 2.25 lies exactly between 2.2 and 2.3 and goes to the even digit.
    check({
        {fmt("%2$s-%1$d", 7, "x"), "x-7", "%2$s-%1$d"},
        {fmt("%1$*2$.*3$f", 3.14159, 8, 2), "    3.14", "%1$*2$.*3$f"},
        {fmt("<%3$s%1$c%2$5.1f>", 'q', 2.25, "ab"), "<abq  2.2>", "three types"},
        {fmt("%1$d %1$d", 5), "5 5", "a number used twice"},
        {fmt("pre %1$s post", "mid"), "pre mid post", "text around one directive"},
    });
}

TEST(Format, CountConversionsStoreTheCharactersSoFar) {
    // Both start at -1, a count that cannot occur, so a conversion that stores nothing is noticed.
    short h = -1;
    long l = -1;
    EXPECT_EQ(fmt("abc%hn%5d|%ln", &h, 1, &l), "abc    1|");
    EXPECT_EQ(h, 3);
    // Three letters, five columns for the number and the bar make 9; the count conversions
    // themselves add no characters.
    EXPECT_EQ(l, 9);
    h = -1;
    EXPECT_EQ(fmt("%1$s%2$hn!", "four", &h), "four!");
    EXPECT_EQ(h, 4);
    // Counted even past the end of the buffer.
    char small[4];
    l = -1;
    EXPECT_EQ(znSnprintf(small, sizeof small, "abcdef%ln", &l), -1);
    EXPECT_EQ(l, 6);
    EXPECT_STREQ(small, "abc");
}

// Gives the tests znSprintf's needed-size output. Arguments pass through unchanged, so null
// pointers and sizes of zero or less reach the handler too.
int core(char *buffer, int size, int *needed, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int r = znSprintf(buffer, size, needed, format, args);
    va_end(args);
    return r;
}

TEST(Format, Truncation) {
    struct Case {
        int size;
        const char *format;
        const char *arg;
        // 0 when the text and its NUL fit, -1 when characters were cut.
        int result;
        const char *stored;
        // Size of the full text with its NUL, whether or not it was cut: "%1$s-%1$s" with "ab" is
        // five characters, so 6, even in a buffer of 3.
        int needed;
    } cases[] = {
        {6, "hello", nullptr, 0, "hello", 6},  {6, "hello!", nullptr, -1, "hello", 7},
        {6, "%-5s", "ab", 0, "ab   ", 6},      {6, "%5s", "abcdef", -1, "abcde", 7},
        {6, "abcd%.1s", "xyz", 0, "abcdx", 6}, {1, "abc", nullptr, -1, "", 4},
        {3, "%1$s-%1$s", "ab", -1, "ab", 6},   {7, "<%1$s>", "abcd", 0, "<abcd>", 7},
        {6, "<%1$s>", "abcd", -1, "<abcd", 7}, {4, "ab%%cd", nullptr, -1, "ab%", 6},
    };
    for (const Case &c : cases) {
        char buffer[16];
        // The filler makes a write at buffer[size] visible. Sizes in the table go up to 7, well
        // inside the 16 bytes.
        memset(buffer, '#', sizeof buffer);
        // A value no case expects, so a size that was not stored shows up as a mismatch.
        int needed = -7;
        // The argument is passed even when the format has no directive for it; surplus variadic
        // arguments are ignored.
        int result = core(buffer, c.size, &needed, c.format, c.arg);
        EXPECT_EQ(result, c.result) << c.format << " in " << c.size;
        EXPECT_STREQ(buffer, c.stored) << c.format << " in " << c.size;
        EXPECT_EQ(needed, c.needed) << c.format << " in " << c.size;
        EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer: " << c.format;
    }
}

TEST(Format, UnusableArguments) {
    char buffer[8] = "keep";
    // Refused calls must leave both this value and the buffer as they were, which is checked after
    // all four of them.
    int needed = 99;
    EXPECT_EQ(core(buffer, 0, &needed, "abc"), -1);
    EXPECT_EQ(core(buffer, -3, &needed, "abc"), -1);
    EXPECT_EQ(core(nullptr, 8, &needed, "abc"), -1);
    EXPECT_EQ(core(buffer, 8, &needed, nullptr), -1);
    EXPECT_EQ(needed, 99);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_EQ(core(buffer, 8, &needed, "abc"), 0);
    EXPECT_EQ(needed, 4);
    // A caller that does not want the needed size may pass null for it.
    EXPECT_EQ(core(buffer, 8, nullptr, "xy"), 0);
    EXPECT_STREQ(buffer, "xy");
    EXPECT_EQ(znStaticSprintf(nullptr), nullptr);
}

TEST(Format, SharedStaticText) {
    EXPECT_STREQ(znRoutineContext("znSprintf"), "in call to routine znSprintf()");
    EXPECT_EQ(znRoutineContext(""), nullptr);
    EXPECT_EQ(znRoutineContext(nullptr), nullptr);
    EXPECT_EQ(znStaticString(nullptr), nullptr);
    EXPECT_EQ(znStaticString(""), nullptr);
    // Longer than the shared text can hold: 511 characters are kept, which with the NUL makes 512
    // bytes.
    std::string long600(600, 'z');
    char *s = znStaticString(long600.c_str());
    // Fatal on null, because the next line builds a string from the pointer.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s), std::string(511, 'z'));
    // Both share one text: the second call overwrites the first.
    char *a = znStaticString("first");
    char *b = znRoutineContext("second");
    EXPECT_EQ(a, b);
    EXPECT_STREQ(a, "in call to routine second()");
    // A percent sign in the text is taken literally.
    EXPECT_STREQ(znStaticString("100%d"), "100%d");
}

TEST(PrintAppend, CountsEverythingAndStoresWhatFits) {
    char buffer[8];
    // The filler at buffer[6] shows that nothing is written beyond the NUL at buffer[5].
    memset(buffer, '#', sizeof buffer);
    int32_t length = 0;
    // capacity 5: five characters and the NUL in buffer[0..5]
    char *out = znPrintAppend(buffer, "abc", 5, &length, 0);
    EXPECT_EQ(out, buffer + 3);
    EXPECT_EQ(length, 3);
    EXPECT_STREQ(buffer, "abc");
    // The start of the buffer is passed again, not the returned pointer, because the running
    // length says where to continue. Four more characters bring it to 7, but only "de" still fits,
    // so the returned end stops at offset 5.
    out = znPrintAppend(buffer, "defg", 5, &length, 0);
    EXPECT_EQ(out, buffer + 5);
    EXPECT_EQ(length, 7);
    EXPECT_STREQ(buffer, "abcde");
    EXPECT_EQ(buffer[6], '#');
    out = znPrintAppend(buffer, "xyz", 5, &length, 1);  // truncated: counted only
    EXPECT_EQ(length, 10);
    EXPECT_STREQ(buffer, "abcde");
    // Setting the length back moves the write position. A null text adds nothing but still ends
    // the string there, which cuts "abcde" to "ab".
    length = 2;
    out = znPrintAppend(buffer, nullptr, 5, &length, 0);
    EXPECT_EQ(out, buffer + 2);
    EXPECT_EQ(length, 2);
    EXPECT_STREQ(buffer, "ab");
}

// Counts the platform allocator's traffic while installed.
struct AllocCounter {
    // The hooks are plain functions without an object, so their state lives in statics reached
    // through accessors.
    static std::vector<size_t> &sizes() {
        static std::vector<size_t> s;
        return s;
    }
    static int &calls() {
        static int c;
        return c;
    }
    // The allocator functions in place before installation; the hooks pass each request on to
    // them.
    static PlatAllocHooks &saved() {
        static PlatAllocHooks h;
        return h;
    }
    static void *mallocHook(size_t n) {
        calls()++;
        sizes().push_back(n);
        return saved().malloc(n);
    }
    static void *callocHook(size_t c, size_t n) {
        calls()++;
        // Recorded as the total in bytes, so the entry compares directly with a malloc size.
        sizes().push_back(c * n);
        return saved().calloc(c, n);
    }
    static void *reallocHook(void *p, size_t n) {
        calls()++;
        // The new total size of the block, not the amount it grew by.
        sizes().push_back(n);
        return saved().realloc(p, n);
    }
    // The old hooks must be saved before they are replaced. Counters must not be nested: a second
    // one would save these hooks as the originals, and they would then call themselves without
    // end.
    AllocCounter() {
        saved() = platAlloc;
        calls() = 0;
        sizes().clear();
        platAlloc.malloc = mallocHook;
        platAlloc.calloc = callocHook;
        platAlloc.realloc = reallocHook;
    }
    ~AllocCounter() { platAlloc = saved(); }
};

// The allocation counts below are those of the plain allocator: the mode is
// fixed at the first allocation of the process, which comes after this.
void usePlainAllocator() {
#ifdef _WIN32
    // On Windows an empty value removes the variable from the environment.
    _putenv_s("ZN_MEMDBG", "");
    _putenv_s("ZN_PURIFY", "");
#else
    unsetenv("ZN_MEMDBG");
    unsetenv("ZN_PURIFY");
#endif
}

TEST(StaticFormat, GrowsToTwiceTheNeededSize) {
    usePlainAllocator();
    std::string small = znStaticSprintf("%s", "warm up");  // both buffers now 512 bytes
    std::string text(600, 'w');
    std::vector<size_t> sizes;
    char *result;
    {
        // The inner block limits counting to the one call, and the destructor restores the
        // allocator before the expectations run.
        AllocCounter counter;
        result = znStaticSprintf("%s", text.c_str());
        sizes = AllocCounter::sizes();
    }
    EXPECT_EQ(std::string(result), text);
    // The work buffer (needed size 601, twice that) and then the result buffer.
    EXPECT_EQ(sizes, (std::vector<size_t>{1202, 1202}));
}

TEST(StaticFormat, SteadyStateAllocatesNothing) {
    usePlainAllocator();
    std::string text(3000, 'q');
    znStaticSprintf("%s %Ld %f", text.c_str(), static_cast<int64_t>(1), 1.0);  // grow everything once
    // Taken after the growth above, since growing may move the buffer; the address is compared
    // again at the end.
    char *first = znStaticSprintf("%d", 1);
    int calls;
    {
        AllocCounter counter;
        // Plain, numbered, 64-bit, floating and padded directives take turns, and their texts stay
        // far below the 3000 characters already provided for.
        for (int i = 0; i < 200; i++) {
            znStaticSprintf("%s %d", "abc", i);
            znStaticSprintf("%2$s %1$Ld %3$.3f", static_cast<int64_t>(i), "x", 2.5);
            znStaticSprintf("%-20s|%08.3f|%#x", "name", 3.14, i);
        }
        calls = AllocCounter::calls();
    }
    EXPECT_EQ(calls, 0);
    char *second = znStaticSprintf("%s", "again");
    EXPECT_EQ(first, second);  // one result buffer, overwritten
    EXPECT_STREQ(second, "again");
}

TEST(StaticFormat, EachAttemptReadsTheArgumentsAfresh) {
    // Long enough to outgrow a first buffer of 512 bytes. The values after the long text show
    // whether a retry restarted the argument list: continuing a partly read one would not yield 22
    // and 33.
    std::string big(2000, 'b');
    char *r = znStaticSprintf("%d:%s:%d:%Ld", 11, big.c_str(), 22, static_cast<int64_t>(33));
    EXPECT_EQ(std::string(r), "11:" + big + ":22:33");
    // Longer again, to force another growth, this time with numbered arguments, whose values are
    // collected in a different order from the text.
    std::string bigger(9000, 'c');
    r = znStaticSprintf("%2$s|%1$d", 44, bigger.c_str());
    EXPECT_EQ(std::string(r), bigger + "|44");
}

}  // namespace
