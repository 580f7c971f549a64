// The directive scanner on its own: the pieces it hands over, what the
// accessors report, every malformed-format rule, and the order in which
// numbered arguments are collected.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "znlib/format/znformat.h"
#include "znlib/format/znprint.h"
#include "znlib/mem/znmem.h"

namespace {

// One piece as the handler saw it.
struct Seen {
    int kind;
    std::string text;
    std::string flags;  // "(null)" when null
    std::string conv;
    int argNo, width, precision, type;
};

// A std::string cannot be built from a null pointer, so null becomes "(null)". This also keeps an
// absent flags text apart from an empty one in the comparisons.
std::string orNull(const char *s) { return s ? s : "(null)"; }

// The context is the vector that scan() passes in. The texts are copied into strings, so the
// checks made after the scan do not lean on memory that belongs to the piece. Returning 1 keeps
// the scan going; a 0 would end it, as HandlerStopsTheScan shows.
int record(PrintPiece *piece, void *context) {
    auto *seen = static_cast<std::vector<Seen> *>(context);
    seen->push_back({znPrintPieceKind(piece), orNull(znPrintPieceText(piece)), orNull(znPrintPieceFlags(piece)),
                     orNull(znPrintPieceConv(piece)), znPrintPieceArgNo(piece), znPrintPieceWidth(piece),
                     znPrintPiecePrecision(piece), znPrintArgType(piece)});
    return 1;
}

std::vector<Seen> scan(const char *format) {
    std::vector<Seen> seen;
    znPrintScan(format, record, &seen);
    return seen;
}

// True when scanning format ends with a malformed piece.
bool malformed(const char *format) {
    // The last piece decides, because the pieces ahead of the fault are still handed over: "ab%qz"
    // gives the text "ab" first and the malformed piece after it. The empty() test comes first
    // since back() on an empty vector is undefined.
    std::vector<Seen> seen = scan(format);
    return !seen.empty() && seen.back().kind == PrintMalformed;
}

// "%%" is no piece of its own but joins the text around it: "x%%y%5.2f%%" gives "x%y", the
// directive, then "%". An empty format still yields one piece, with empty text, while no empty
// text appears between two adjacent directives.
TEST(PrintScan, TextPieces) {
    struct Case {
        const char *format;
        std::vector<std::pair<int, std::string>> pieces;  // kind, text
    } cases[] = {
        {"", {{PrintText, ""}}},
        {"%%", {{PrintText, "%"}}},
        {"a%db", {{PrintText, "a"}, {PrintDirective, "%d"}, {PrintText, "b"}}},
        {"%d%s", {{PrintDirective, "%d"}, {PrintDirective, "%s"}}},
        {"x%%y%5.2f%%", {{PrintText, "x%y"}, {PrintDirective, "%5.2f"}, {PrintText, "%"}}},
        {"plain text", {{PrintText, "plain text"}}},
    };
    for (const Case &c : cases) {
        std::vector<Seen> seen = scan(c.format);
        // A fatal check, because the loop below uses the index of seen on the expected pieces and
        // would run past their end if the scan gave more.
        ASSERT_EQ(seen.size(), c.pieces.size()) << c.format;
        for (size_t i = 0; i < seen.size(); i++) {
            EXPECT_EQ(seen[i].kind, c.pieces[i].first) << c.format << " piece " << i;
            EXPECT_EQ(seen[i].text, c.pieces[i].second) << c.format << " piece " << i;
        }
    }
}

// In these rows -1 means that the format does not give the number. "%-08.3lf" gives flags "-0",
// width 8, precision 3. A bare star leaves its field at -1 and sets a bit in the type, whereas a
// numbered star puts the argument's number in the field: in "%1$*2$.*3$f" width 2 and precision 3
// are argument numbers, and the type bits tell them from literal values. Precision 0 is reported
// as 1 for g and G but stays 0 for e.
TEST(PrintScan, DirectiveFields) {
    struct Case {
        const char *format;
        const char *flags, *conv;
        int argNo, width, precision, type;
    } cases[] = {
        {"%-08.3lf", "-0", "lf", -1, 8, 3, ArgDouble},
        {"%08d", "0", "d", -1, 8, -1, ArgInt},
        {"%12d", "(null)", "d", -1, 12, -1, ArgInt},
        {"%5.d", "(null)", "d", -1, 5, 0, ArgInt},
        {"%.0g", "(null)", "g", -1, -1, 1, ArgDouble},
        {"%.g", "(null)", "g", -1, -1, 1, ArgDouble},
        {"%.0G", "(null)", "G", -1, -1, 1, ArgDouble},
        {"%.0e", "(null)", "e", -1, -1, 0, ArgDouble},
        {"%*d", "(null)", "d", -1, -1, -1, ArgInt | PrintWidthArg},
        {"%.*s", "(null)", "s", -1, -1, -1, ArgString | PrintPrecisionArg},
        {"%1$*2$.*3$f", "(null)", "f", 1, 2, 3, ArgDouble | PrintWidthArg | PrintPrecisionArg},
        {"%hd", "(null)", "hd", -1, -1, -1, ArgShort},
        {"%lx", "(null)", "lx", -1, -1, -1, ArgLong},
        {"%LX", "(null)", "LX", -1, -1, -1, ArgInt64},
        {"%hn", "(null)", "hn", -1, -1, -1, ArgCountShort},
        {"%ln", "(null)", "ln", -1, -1, -1, ArgCountLong},
        {"%c", "(null)", "c", -1, -1, -1, ArgChar},
        {"%p", "(null)", "p", -1, -1, -1, ArgPointer},
        {"%99$s", "(null)", "s", 99, -1, -1, ArgString},
        {"%+ #x", "+ #", "x", -1, -1, -1, ArgInt},
    };
    for (const Case &c : cases) {
        std::vector<Seen> seen = scan(c.format);
        // Just the "%99$s" row has this argument number. Numbers 1 to 98 are not referenced there,
        // so a further piece may follow the directive and an exact count of one would be wrong.
        if (c.argNo == 99) {
            // every number up to 99 must be referenced: only the first piece is a directive
            ASSERT_GE(seen.size(), 1u);
        } else {
            ASSERT_EQ(seen.size(), 1u) << c.format;
        }
        const Seen &s = seen[0];
        EXPECT_EQ(s.kind, PrintDirective) << c.format;
        EXPECT_EQ(s.text, c.format) << c.format;
        EXPECT_EQ(s.flags, c.flags) << c.format;
        EXPECT_EQ(s.conv, c.conv) << c.format;
        EXPECT_EQ(s.argNo, c.argNo) << c.format;
        EXPECT_EQ(s.width, c.width) << c.format;
        EXPECT_EQ(s.precision, c.precision) << c.format;
        EXPECT_EQ(s.type, c.type) << c.format;
    }
}

// Text and malformed pieces must answer the accessors too: a null flags or conv text, -1 for the
// numbers and 0 for the type. A handler can thus query a piece before it looks at the kind.
TEST(PrintScan, AccessorsOfOtherPieces) {
    std::vector<Seen> seen = scan("ab");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].flags, "(null)");
    EXPECT_EQ(seen[0].conv, "(null)");
    EXPECT_EQ(seen[0].argNo, -1);
    EXPECT_EQ(seen[0].width, -1);
    EXPECT_EQ(seen[0].precision, -1);
    EXPECT_EQ(seen[0].type, 0);

    // A malformed piece reports the format from its '%' on as its text.
    seen = scan("ab%qz");
    // "ab" arrives as ordinary text before the fault is met. The malformed piece then runs to the
    // end of the format, so the "z" behind the bad conversion belongs to its text.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].kind, PrintMalformed);
    EXPECT_EQ(seen[1].text, "%qz");
    EXPECT_EQ(seen[1].type, 0);
}

// Numbered and plain arguments may not be mixed, and a star counts as an argument: "%1$*d" is as
// wrong as "%1$d %d". Numbers run from 1 to 99, so "%0$d" and "%100$d" fail. A literal width of
// 2000000 is refused while 1048575, in the good list, passes.
TEST(PrintScan, MalformedRules) {
    const char *bad[] =
        {
            "%1$d %d",   "%d %1$d",    "%1$*d", "%*1$d", "%d %.*1$f", "%1$.*f",    // mixing
            "%1$d %3$d",                                                           // gap
            "%#d",       "%#s",        "%#p",   "%#c",   "%#i",       "%#u",       // '#'
            "%.3c",      "%.3p",       "%.n",   "%.2hn", "%1$.*2$c",  "%1$.*2$p",  // precision
            "%100$d",    "%0$d",       "%lld",  "%Lf",   "%hs",       "%lc",      "%5%", "%",
            "abc%",      "%z",         "%hhd",  "%Lc",   "%-",        "%1$",      "%*",  "%.",
            "%2000000d", "%.2000000f", "%n",    "%Ln",   "%5n",  // the grammar knows only hn and ln
        };
    for (const char *f : bad) EXPECT_TRUE(malformed(f)) << f;

    // The counterparts that must pass: '#' with x, X, o, e, g and lf, numbers in any order, and a
    // number used twice with one type. "%1$*1$d" is allowed because the star and the d both read
    // argument 1 as an int.
    const char *good[] = {"%#x",  "%#.3e", "%.3s",      "%.2hd",     "%#o",     "%#X",       "%#g",
                          "%#lf", "%.*c",  "%1$d %1$d", "%2$d %1$d", "%1$*1$d", "%1048575d", "%-+ #0x"};
    for (const char *f : good) EXPECT_FALSE(malformed(f)) << f;
}

// The first format names 1 to 32 and then 40, which leaves 33 to 39 open; the second names all of
// 1 to 40. A check that kept one bit per number in a 32-bit word would miss such a gap.
TEST(PrintScan, GapAfterThirtyTwo) {
    std::string f;
    for (int n = 1; n <= 32; n++) f += "%" + std::to_string(n) + "$d";
    std::string full = f;
    for (int n = 33; n <= 40; n++) full += "%" + std::to_string(n) + "$d";
    f += "%40$d";
    EXPECT_TRUE(malformed(f.c_str()));
    EXPECT_FALSE(malformed(full.c_str()));
}

// A number used by a star closes a gap just as a converted one does. "%3$*1$.*2$f" covers 1, 2 and
// 3, whereas "%1$*3$f" leaves 2 without a type, so the argument list could not be stepped over it.
TEST(PrintScan, WidthOrPrecisionNumbersCountAsReferenced) {
    EXPECT_FALSE(malformed("%1$*2$.*3$f"));
    EXPECT_FALSE(malformed("%3$*1$.*2$f"));
    EXPECT_TRUE(malformed("%1$*3$f"));
}

TEST(PrintScan, HandlerStopsTheScan) {
    int calls = 0;
    auto stopAtSecond = [](PrintPiece *, void *context) -> int {
        int *n = static_cast<int *>(context);
        // The first call makes the count 1 and returns 7, which goes on; the second makes it 2 and
        // returns 0, which stops. The format has five pieces, so a count of 2 proves that the rest
        // were not delivered.
        return ++*n < 2 ? 7 : 0;
    };
    EXPECT_EQ(znPrintScan("a%db%dc", stopAtSecond, &calls), 0);
    EXPECT_EQ(calls, 2);

    int count = 0;
    auto countAll = [](PrintPiece *, void *context) -> int {
        ++*static_cast<int *>(context);
        return 5;
    };
    // A scan that runs to its end passes the handler's value back, here 5 after three pieces. A
    // null format or a null handler gives 0, the same result as a stopped scan.
    EXPECT_EQ(znPrintScan("a%db", countAll, &count), 5);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(znPrintScan(nullptr, countAll, &count), 0);
    EXPECT_EQ(znPrintScan("a", nullptr, &count), 0);
}

TEST(PrintScan, WorkBufferHoldsLongFormats) {
    // Longer than any buffer kept on the stack: the scan uses a block of its own.
    std::string f(5000, 'x');
    f += "%-+07.3lf";
    f += std::string(3000, 'y');
    std::vector<Seen> seen = scan(f.c_str());
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].text, std::string(5000, 'x'));
    // The leading 0 of "07" is taken as a flag and the 7 as the width, so the flags read "-+0" in
    // the order written.
    EXPECT_EQ(seen[1].flags, "-+0");
    EXPECT_EQ(seen[1].width, 7);
    EXPECT_EQ(seen[2].text, std::string(3000, 'y'));
}

TEST(PrintScan, RepeatedScansOfOneAddressFollowItsText) {
    // The same buffer scanned again after its text changed in place, to a
    // different directive, to a malformed one, and to one of another length.
    char format[32] = "a%db";
    const char *texts[] = {"a%db", "a%-5sb", "a%db", "a%qb", "a%db", "%1$s%2$d", "a%db"};
    std::vector<std::string> copies;  // each alive at an address of its own
    // Without the reserve a growing vector could move its strings, and a short string may keep its
    // characters inside the object. Addresses would then change or be used again, and the fresh
    // scan would no longer be one of an unseen address.
    copies.reserve(sizeof texts / sizeof texts[0]);
    for (const char *t : texts) {
        strcpy(format, t);
        std::vector<Seen> again = scan(format);
        copies.emplace_back(t);
        std::vector<Seen> fresh = scan(copies.back().c_str());  // never scanned before
        ASSERT_EQ(again.size(), fresh.size()) << t;
        for (size_t i = 0; i < again.size(); i++) {
            EXPECT_EQ(again[i].kind, fresh[i].kind) << t;
            EXPECT_EQ(again[i].text, fresh[i].text) << t;
            EXPECT_EQ(again[i].flags, fresh[i].flags) << t;
            EXPECT_EQ(again[i].conv, fresh[i].conv) << t;
            EXPECT_EQ(again[i].argNo, fresh[i].argNo) << t;
            EXPECT_EQ(again[i].width, fresh[i].width) << t;
            EXPECT_EQ(again[i].precision, fresh[i].precision) << t;
            EXPECT_EQ(again[i].type, fresh[i].type) << t;
        }
    }
    // The loop ends with "a%db" in the buffer, straight after "%1$s%2$d". Two more scans of the
    // unchanged text must give its three pieces and not those of the text before it.
    EXPECT_EQ(scan(format).size(), 3u);
    EXPECT_EQ(scan(format)[1].conv, "d");
}

// The stopped scan saw one of five pieces. If that partial list were kept for the address, the
// next scan would replay "x" alone. The static array keeps the address equal for every scan in
// this test.
TEST(PrintScan, AStoppedScanIsNotRemembered) {
    static const char format[] = "x%5dy%sz";
    int calls = 0;
    auto stopFirst = [](PrintPiece *, void *context) -> int {
        ++*static_cast<int *>(context);
        return 0;
    };
    EXPECT_EQ(znPrintScan(format, stopFirst, &calls), 0);
    EXPECT_EQ(calls, 1);
    // Round 0 follows the stopped scan; round 1 follows a complete one, whose pieces may be
    // replayed. Both must give "x", "%5d", "y", "%s" and "z".
    for (int round = 0; round < 2; round++) {
        std::vector<Seen> seen = scan(format);
        ASSERT_EQ(seen.size(), 5u) << round;
        EXPECT_EQ(seen[1].width, 5);
        EXPECT_EQ(seen[3].conv, "s");
        EXPECT_EQ(seen[4].text, "z");
    }
}

TEST(PrintScan, ManyPiecesAndMalformedFormatsAreScannedEachTime) {
    std::string many;
    for (int i = 0; i < 40; i++) many += "<%d>";
    for (int round = 0; round < 2; round++) {
        // Forty directives, with "<" before the first, ">" after the last and 39 joined texts "><"
        // between them, make 81 pieces.
        EXPECT_EQ(scan(many.c_str()).size(), 81u) << round;
        EXPECT_TRUE(malformed("%d %1$d")) << round;
        EXPECT_TRUE(malformed("%1$d %3$d")) << round;
    }
}

// A handler that formats texts of its own while the scan is under way, at
// many addresses, then records the piece.
int recordAfterNestedFormats(PrintPiece *piece, void *context) {
    // Static because 64 KB is a lot for the stack of a handler that runs once per piece.
    static char formats[64 * 1024];
    char out[64];
    // The step of 97 spreads the formats over several hundred addresses. The 16 bytes kept free at
    // the end hold the longer format, 12 characters and its terminator. As 97 is odd, offsets
    // alternate between even and odd, and so between the numbered and the plain format.
    for (size_t offset = 0; offset + 16 < sizeof formats; offset += 97) {
        if (offset % 2) {
            strcpy(formats + offset, "[%s|%d]");
            znSnprintf(out, sizeof out, formats + offset, "y", 1);
        } else {
            strcpy(formats + offset, "%3$s%1$d%2$c");
            znSnprintf(out, sizeof out, formats + offset, 1, 'x', "y");
        }
    }
    // Recorded after the nested calls on purpose: had they overwritten the outer scan's data, the
    // accessors would now report the wrong text or fields.
    return record(piece, context);
}

TEST(PrintScan, HandlersMayFormatWhileAScanIsUnderWay) {
    static const char format[] = "a%-4db%.2sc%%";
    for (int round = 0; round < 3; round++) {  // scanned, then remembered
        std::vector<Seen> seen;
        znPrintScan(format, recordAfterNestedFormats, &seen);
        ASSERT_EQ(seen.size(), 5u) << round;
        EXPECT_EQ(seen[0].text, "a");
        EXPECT_EQ(seen[1].flags, "-");
        EXPECT_EQ(seen[1].width, 4);
        EXPECT_EQ(seen[2].text, "b");
        EXPECT_EQ(seen[3].conv, "s");
        EXPECT_EQ(seen[3].precision, 2);
        EXPECT_EQ(seen[4].text, "c%");
    }
}

// Runs one collecting pass over format with the given arguments and returns
// the state (the caller checks the table).
struct Collector {
    PrintState state;
    // Static, so that it can be passed as a plain callback. The context is the PrintState itself,
    // which znPrintCollect needs, so the progress record has to live elsewhere, in order(). Text
    // pieces and unnumbered directives are not collected, but each piece still adds an entry.
    static int handler(PrintPiece *piece, void *context) {
        PrintState *st = static_cast<PrintState *>(context);
        if (znPrintPieceKind(piece) == PrintDirective && znPrintPieceArgNo(piece) != -1) znPrintCollect(st, piece);
        order().push_back(st->collected);
        return 1;
    }
    // One vector shared by all Collectors, since the static handler has no object to reach. run()
    // clears it before each scan.
    static std::vector<int> &order() {
        static std::vector<int> o;
        return o;
    }
    void run(const char *format, ...) {
        // Must come before the va_copy, which fills state.args; clearing afterwards would wipe the
        // argument list.
        memset(&state, 0, sizeof state);
        va_list args;
        va_start(args, format);
        // va_list may be an array type, which cannot be assigned, so the copy goes through va_copy
        // and needs a va_end of its own besides the one for args.
        va_copy(state.args, args);
        order().clear();
        znPrintScan(format, handler, &state);
        va_end(state.args);
        va_end(args);
    }
};

TEST(PrintCollect, ArgumentsAreReadInNumberOrder) {
    Collector c;
    const char *text = "x";
    c.run("%2$s %1$d", 7, text);
    // After the first directive nothing could be read (number 1 not typed yet);
    // after the second both were read, 1 first.
    ASSERT_EQ(Collector::order().size(), 3u);
    EXPECT_EQ(Collector::order()[0], 0);
    // The entries are 0 after "%2$s", one for the blank, and 2 after "%1$d". Reading the string
    // first would take the wrong argument, because a va_list gives its values strictly in the
    // order passed.
    EXPECT_EQ(Collector::order()[2], 2);
    EXPECT_TRUE(c.state.numbered);
    EXPECT_EQ(c.state.highest, 2);
    EXPECT_EQ(c.state.argType[0], ArgInt);
    EXPECT_EQ(c.state.argType[1], ArgString);
    EXPECT_EQ(c.state.argInt[0], 7);
    EXPECT_EQ(c.state.argPtr[1], text);
}

// The stars give arguments 2 and 3 their type, int, although no conversion names them. Once all
// three types are known, 2.5, 9 and 4 can be read in turn.
TEST(PrintCollect, StarNumbersAreInts) {
    Collector c;
    c.run("%1$*2$.*3$f", 2.5, 9, 4);
    EXPECT_EQ(c.state.collected, 3);
    EXPECT_EQ(c.state.argType[0], ArgDouble);
    EXPECT_EQ(c.state.argType[1], ArgInt);
    EXPECT_EQ(c.state.argType[2], ArgInt);
    EXPECT_EQ(c.state.argDouble[0], 2.5);
    EXPECT_EQ(c.state.argInt[1], 9);
    EXPECT_EQ(c.state.argInt[2], 4);
}

TEST(PrintCollect, ValuesByType) {
    Collector c;
    int target = 0;
    long big = 0x7fffffffL;
    c.run("%1$hd%2$ld%3$c%4$p%5$ln%6$Ld", 0x12345678 | 0x8000, big, 'q', static_cast<void *>(&target), &target,
          static_cast<int64_t>(-5));
    EXPECT_EQ(c.state.collected, 6);
    // 0x12345678 | 0x8000 is 0x1234D678. Its low half 0xD678 is 54904, which as a signed 16-bit
    // value is -10632.
    EXPECT_EQ(c.state.argInt[0], (long)(int16_t)0xD678);  // low 16 bits, sign-extended
    EXPECT_EQ(c.state.argInt[1], big);
    EXPECT_EQ(c.state.argInt[2], 'q');
    EXPECT_EQ(c.state.argPtr[3], static_cast<void *>(&target));
    EXPECT_EQ(c.state.argPtr[4], static_cast<void *>(&target));
    EXPECT_EQ(c.state.argType[4], ArgCountLong);
    int64_t boxed = 0;
    // A 64-bit value is not held in argInt, as long has 32 bits on some platforms. It sits in an
    // 8-byte block behind argPtr, which the test has to free itself, giving the same size.
    memcpy(&boxed, c.state.argPtr[5], 8);
    EXPECT_EQ(boxed, -5);
    znMemFlFree(c.state.argPtr[5], 8);
}

}  // namespace
