// The catalog compiler: definition-line grammar, unquoting, the binary layout
// in every prefix variant, the lister and the command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/zmbc/zmbc_core.h"

namespace {

// Drives the catalog compiler through its library calls and its command line. Most tests pass
// source text through Compile, which parses and writes it, and then read the bytes back with
// ZmbcDump to check the listing; others call the unquoter or parser directly. The command-line
// test runs ZmbcMain through RunZmbc on temporary files. Fixtures are found relative to the
// working directory unless RTZ_SOURCE_DIR is set, so without it the tests must run from the source
// root.
std::string SourceDir() {
    const char *d = getenv("RTZ_SOURCE_DIR");
    return d ? d : ".";
}

std::string ReadAll(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The stream closes on return, so the bytes are on file before a following RunZmbc call reads
// them.
void WriteAll(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

bool FileExists(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f) fclose(f);
    return f != nullptr;
}

// The running test's name keeps tests from sharing files, so this may be called only while a test
// runs. The name is the same on each run, so a file left by an earlier run can still be there.
std::string TempName(const char *stem) {
    return ::testing::TempDir() + "zmbc_" + stem + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// The release text comes from the argument and is put into the catalog between parsing and
// writing. With a null release the catalog is written just as it was parsed. Failures are
// non-fatal, so the caller may get back unusable bytes along with a reported error.
std::string Compile(const std::string &src, const ZmbcLayout &layout, const char *release = nullptr) {
    ZmbcCatalog cat;
    std::string error, bytes;
    EXPECT_TRUE(ZmbcParse("src.h", src, &cat, &error)) << error;
    if (release) {
        cat.hasRelease = true;
        cat.release = release;
    }
    EXPECT_TRUE(ZmbcWrite(cat, layout, &bytes, &error)) << error;
    return bytes;
}

const char kDemoSource[] =
    "#define DEMO_IDENTITY -1 /* \"demo\" */\n"
    "#define DEMO_VERSION -2 /* \"1.2.3\" */\n"
    "#define DEMO_NO_FILE 1001 /* \"[E]No file %s\" */\n"
    "#define DEMO_LOW 1002 /* \"[W]Low: %d\" */\n";

TEST(ZmbcCompile, DemoSourceGivesTheFixtureByteForByte) {
    std::string fixture = ReadAll(SourceDir() + "/tests/znlib/msg/fixtures/demo.zmb");
    // A fixture that was not found reads as empty and stops the test here, before the byte
    // comparison.
    ASSERT_EQ(fixture.size(), 128u);
    EXPECT_EQ(Compile(kDemoSource, ZmbcLayout(), "1.0"), fixture);
    // The fixture's own source file compiles to the same bytes.
    std::string src = ReadAll(SourceDir() + "/tests/znlib/msg/fixtures/demo.h");
    EXPECT_EQ(Compile(src, ZmbcLayout(), "1.0"), fixture);
}

TEST(ZmbcCompile, MessagesAreIndexedInAscendingOrder) {
    // The source gives 20 before 3, so source order would fail the test, and so would sorting the
    // numbers as text, where "20" comes before "3".
    std::string bytes = Compile("#define B 20 /* \"[E]b\" */\n#define A 3 /* \"[E]a\" */\n", ZmbcLayout());
    std::string listing, error;
    ASSERT_TRUE(ZmbcDump(bytes, &listing, &error)) << error;
    size_t a = listing.find("#define MSG_3 3 /* \"[E]a\" */");
    size_t b = listing.find("#define MSG_20 20 /* \"[E]b\" */");
    ASSERT_NE(a, std::string::npos);
    // A text that is not found yields npos, the largest size_t, so without this check a missing
    // message 20 would pass the order comparison.
    ASSERT_NE(b, std::string::npos);
    EXPECT_LT(a, b);
}

// The prefix byte and the first header long (the magic) of each layout.
TEST(ZmbcCompile, PrefixVariantsStoreNumbersInTheirSizesAndOrder) {
    // Rows that differ in one setting show its effect on the flag byte: most significant byte
    // first turns 0x84 into 0x85, an 8-byte long turns it into 0x86, and a 2-byte int turns it
    // into 0x80. The magic is the value 0x00010203 stored as one long, so an 8-byte long adds four
    // zero bytes, behind it when the least significant byte comes first and in front of it
    // otherwise.
    struct Case {
        bool msb;
        int longSize, intSize, shortSize;
        unsigned flags;
        std::vector<unsigned char> magic;
    } cases[] = {
        {false, 4, 4, 2, 0x84, {3, 2, 1, 0}},
        {true, 4, 4, 2, 0x85, {0, 1, 2, 3}},
        {false, 8, 4, 2, 0x86, {3, 2, 1, 0, 0, 0, 0, 0}},
        {true, 8, 4, 2, 0x87, {0, 0, 0, 0, 0, 1, 2, 3}},
        {false, 4, 2, 2, 0x80, {3, 2, 1, 0}},
        {false, 4, 16, 4, 0x9C, {3, 2, 1, 0}},
    };
    for (const Case &c : cases) {
        ZmbcLayout layout;
        layout.msbFirst = c.msb;
        layout.longSize = c.longSize;
        layout.intSize = c.intSize;
        layout.shortSize = c.shortSize;
        std::string bytes = Compile(kDemoSource, layout, "1.0");
        // Makes sure that the range taken for the magic below lies inside the string.
        ASSERT_GT(bytes.size(), 2 + c.magic.size());
        EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 1u);
        // Plain char may be signed, and 0x84 would then compare as a negative number without the
        // cast.
        EXPECT_EQ(static_cast<unsigned char>(bytes[1]), c.flags);
        EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 2, bytes.begin() + 2 + c.magic.size()), c.magic)
            << "flags " << c.flags;
        // Every variant lists the same catalog.
        std::string listing, error;
        ASSERT_TRUE(ZmbcDump(bytes, &listing, &error)) << error;
        EXPECT_NE(listing.find("#define MSG_1002 1002 /* \"[W]Low: %d\" */"), std::string::npos);
        EXPECT_NE(listing.find("/* release \"1.0\" */"), std::string::npos);
        // The lister has to take sizes and byte order from the file's prefix, since ZmbcDump is
        // given only the bytes; these values come out the same in each layout only if it does.
        EXPECT_NE(listing.find("h1=1 h2=2 h3=3"), std::string::npos);
    }
}

TEST(ZmbcCompile, NegativeNumbersAreSignExtendedInWideLongs) {
    ZmbcLayout layout;
    layout.longSize = 8;
    layout.msbFirst = true;
    // No identity and no release: h6 and h7 are 0; a message numbered 0.
    std::string bytes = Compile("#define Z 0 /* \"[E]zero\" */\n", layout);
    std::string listing, error;
    ASSERT_TRUE(ZmbcDump(bytes, &listing, &error)) << error;
    EXPECT_NE(listing.find("h6=0 h7=0"), std::string::npos);
    // Without a release the listing leaves out the release comment altogether and does not print
    // an empty one.
    EXPECT_EQ(listing.find("release"), std::string::npos);
    EXPECT_NE(listing.find("#define MSG_0 0 /* \"[E]zero\" */"), std::string::npos);
}

// The sources are C++ literals, so the compiler removes one level of backslashes first: the second
// case reaches ZmbcUnquote as "\101\102" in quotes, and octal 101 and 102 are 65 and 66, the
// letters A and B. An unknown escape such as \q yields the character itself. A text must close
// with the quote that opened it, so a double quote inside single quotes is ordinary, and a bare
// newline or the end of input before the closing quote is a failure.
TEST(ZmbcUnquote, EscapesFollowTheCatalogRules) {
    struct Case {
        const char *src;
        bool ok;
        std::string text;
    } cases[] = {
        {"\"plain\" tail", true, "plain"},
        {"\"\\101\\102\"", true, "AB"},
        {"\"\\400\"", true, std::string(" 0")},  // 040 then '0': 0400 passes 255
        {"\"\\0777\"", true,
         std::string("\077"
                     "7")},  // three digits at most
        {"\"\\b\\f\\n\\r\\t\\v\"", true, "\b\f\n\r\t\v"},
        {"\"\\q\\\\\\\"\\'\"", true, "q\\\"'"},
        {"\"a\\\nb\"", true, "ab"},  // backslash-newline continues the text
        {"'single \" inside'", true, "single \" inside"},
        {"\"open", false, ""},
        {"\"open\nnext\"", false, ""},
        {"\"ends in a backslash\\", false, ""},
    };
    for (const Case &c : cases) {
        std::string text;
        size_t end = 0;
        int lines = 0;
        bool ok = ZmbcUnquote(c.src, 0, &text, &end, &lines);
        EXPECT_EQ(ok, c.ok) << c.src;
        // The text is compared only on success; after a failure its content is left open.
        if (ok) {
            EXPECT_EQ(text, c.text) << c.src;
        }
    }
}

TEST(ZmbcParse, OnlyDefinitionLinesAreRead) {
    // Only TABS, CONT and AFTER qualify. The others fail on one point each: a define that is not
    // at the line start, no number or no comment, a negative number other than -1 and -2, a letter
    // directly after the digits, no blank before the comment, or a comment without a quoted text.
    // Tabs count as blanks, words after the closing quote are ignored, and a line may end in CR
    // LF.
    const char src[] =
        "/* a comment with #define X 5 /* \"no\" */ inside */\n"
        "#ifndef GUARD\n"
        "#define GUARD\n"
        "#define PLAIN 7\n"
        "  #define INDENTED 8 /* \"[E]not at the line start\" */\n"
        "#define MINUS3 -3 /* \"[E]not a message number\" */\n"
        "#define NODIGITS 12a /* \"[E]x\" */\n"
        "#define NOBLANK 12/* \"[E]x\" */\n"
        "#define NOQUOTE 13 /* text */\n"
        "#\t define\tTABS\t14\t/*\t\"[E]tabs\" anything after */\n"
        "#define CONT 15 /* \"[E]one \\\n"
        "two\" */\n"
        "#define AFTER 16 /* \"[E]after\" */\r\n"
        "\n"
        "#endif\n";
    ZmbcCatalog cat;
    std::string error;
    ASSERT_TRUE(ZmbcParse("src.h", src, &cat, &error)) << error;
    ASSERT_EQ(cat.messages.size(), 3u);
    EXPECT_EQ(cat.messages[0].number, 14);
    EXPECT_EQ(cat.messages[0].text, "[E]tabs");
    EXPECT_EQ(cat.messages[1].number, 15);
    EXPECT_EQ(cat.messages[1].text, "[E]one two");
    EXPECT_EQ(cat.messages[2].number, 16);
    EXPECT_EQ(cat.messages[2].line, 13);  // line counting survives the continuation
    EXPECT_FALSE(cat.hasIdentity);
    EXPECT_FALSE(cat.hasVersion);
}

TEST(ZmbcParse, FaultsNameTheFileAndLine) {
    // 2147483648 is one above the largest accepted number. The twenty nines do not fit in 64 bits
    // either, yet the error must still show the digits as written. "123456.0.0" has three parts
    // and is refused all the same, so the shape alone is not enough for a version.
    struct Case {
        const char *src;
        const char *error;
    } cases[] = {
        {"\n#define A 1 /* \"[E]open */\n", "src.h:2: message text is not properly quoted"},
        {"#define A 1 /* \"[E]a\" */\n#define B 1 /* \"[E]b\" */\n", "src.h:2: number 1 given twice (first on line 1)"},
        {"#define I -1 /* \"x\" */\n#define J -1 /* \"y\" */\n", "src.h:2: number -1 given twice"},
        {"#define A 2147483648 /* \"[E]a\" */\n", "src.h:1: message number 2147483648 is out of range"},
        {"#define A 99999999999999999999 /* \"[E]a\" */\n",
         "src.h:1: message number 99999999999999999999 is out of range"},
        {"#define V -2 /* \"5.0\" */\n", "src.h:1: version text \"5.0\" is not MAJOR.MINOR.PATCH"},
        {"#define V -2 /* \"123456.0.0\" */\n", "src.h:1: version text"},
        {"#define A 3 /* \"[E]a\\0b\" */\n", "src.h:1: message text holds a zero byte"},
    };
    for (const Case &c : cases) {
        ZmbcCatalog cat;
        std::string error;
        EXPECT_FALSE(ZmbcParse("src.h", c.src, &cat, &error)) << c.src;
        // Only the start of the error has to match, which lets a case leave out the tail of a long
        // message.
        EXPECT_EQ(error.compare(0, strlen(c.error), c.error), 0) << error;
    }
}

TEST(ZmbcParse, LeadingZerosAndTheLargestNumberAreAccepted) {
    ZmbcCatalog cat;
    std::string error;
    // The limit applies to the value, not to the digit count: 0000000000042 has 13 digits, more
    // than 2147483647 has, and is accepted. It is read as decimal 42; read as octal it would be
    // 34.
    ASSERT_TRUE(
        ZmbcParse("s", "#define A 0000000000042 /* \"[E]a\" */\n#define B 2147483647 /* \"[E]b\" */\n", &cat, &error))
        << error;
    ASSERT_EQ(cat.messages.size(), 2u);
    EXPECT_EQ(cat.messages[0].number, 42);
    EXPECT_EQ(cat.messages[1].number, 2147483647);
}

TEST(ZmbcDump, ListingCompilesBackToTheSameBytes) {
    // The text holds what the lister has to escape again: a quote, a backslash, a tab, the byte
    // 255 and a comment end. The source writes that last one as *\/ so that the comment stays
    // open, and unquoting turns it into a plain comment end.
    const char src[] =
        "#define I -1 /* \"id\" */\n"
        "#define V -2 /* \"7.8.9\" */\n"
        "#define A 5 /* \"[E]quote \\\" backslash \\\\ tab \\t high \\377 end *\\/ x\" */\n";
    ZmbcLayout layout;
    layout.msbFirst = true;
    std::string bytes = Compile(src, layout, "r2");
    std::string listing, error;
    ASSERT_TRUE(ZmbcDump(bytes, &listing, &error)) << error;
    EXPECT_EQ(listing.find("*/ x"), std::string::npos) << "the listing would end its comment early";
    // The release is passed again because Compile takes it from its argument. Equal bytes show
    // that the listing lost nothing that the compiler stores.
    EXPECT_EQ(Compile(listing, layout, "r2"), bytes) << listing;
}

TEST(ZmbcDump, DamagedFilesAreRefused) {
    std::string good = Compile(kDemoSource, ZmbcLayout(), "1.0");
    // The second and third cases each spoil one of the two prefix bytes and keep the rest intact.
    // The cuts at 40, 100 and 120 of the 128 bytes each fall in a later section, and the error
    // must name the section that is cut short.
    struct Case {
        std::string bytes;
        const char *error;
    } cases[] = {
        {"", "file shorter"},
        {std::string("\x02\x84", 2) + good.substr(2), "not a binary data file"},
        {std::string("\x01\x04", 2) + good.substr(2), "not a binary data file"},
        {good.substr(0, 40), "header short"},
        {good.substr(0, 100), "index count"},
        {good.substr(0, 120), "index entry 1"},
    };
    for (const Case &c : cases) {
        std::string listing, error;
        EXPECT_FALSE(ZmbcDump(c.bytes, &listing, &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // A text that runs past the end of the file.
    std::string bad = good;
    // The length becomes at least 127, and a text that long cannot fit behind the prefix and
    // header of a 128-byte file.
    bad[112] = 0x7F;  // length of message 1001 (file offset 112)
    std::string listing, error;
    EXPECT_FALSE(ZmbcDump(bad, &listing, &error));
    EXPECT_NE(error.find("message 1001 lies outside the file"), std::string::npos) << error;
}

int RunZmbc(std::vector<std::string> args, std::string *outText = nullptr, std::string *errText = nullptr) {
    std::vector<char *> argv;
    // The program name goes in before the pointers are taken, because inserting into the vector
    // moves its strings and would leave earlier pointers dangling. The pointers stay valid as long
    // as args lives, which covers the call.
    args.insert(args.begin(), "zmbc");
    for (std::string &a : args) argv.push_back(&a[0]);
    FILE *out = tmpfile(), *err = tmpfile();
    int rc = ZmbcMain(static_cast<int>(argv.size()), argv.data(), out, err);
    auto slurp = [](FILE *f) {
        std::string s;
        // A stream that was just written must be repositioned before it can be read; this also
        // goes back to the first byte.
        rewind(f);
        // An int keeps EOF distinct from a byte of value 0xFF.
        int c;
        while ((c = fgetc(f)) != EOF) s.push_back(static_cast<char>(c));
        fclose(f);
        return s;
    };
    std::string o = slurp(out), e = slurp(err);
    // The texts are replaced, not appended, so a string used for several runs holds only the
    // latest output.
    if (outText) *outText = o;
    if (errText) *errText = e;
    return rc;
}

TEST(ZmbcMain, CompilesDumpsAndRefuses) {
    std::string src = TempName("src") + ".h", out = TempName("out") + ".zmb";
    WriteAll(src, kDemoSource);
    // An output left by an earlier run could otherwise satisfy the comparison with the fixture.
    remove(out.c_str());
    ASSERT_EQ(RunZmbc({"--release", "1.0", "-o", out, src}), 0);
    EXPECT_EQ(ReadAll(out), ReadAll(SourceDir() + "/tests/znlib/msg/fixtures/demo.zmb"));

    std::string listing;
    EXPECT_EQ(RunZmbc({"--dump", out}, &listing), 0);
    EXPECT_NE(listing.find("#define CATALOG_IDENTITY -1 /* \"demo\" */"), std::string::npos);

    // Without -o the output goes beside the source with the extension .zmb.
    std::string beside = TempName("src") + ".zmb";
    remove(beside.c_str());
    ASSERT_EQ(RunZmbc({"--long-size", "8", src}), 0);
    std::string bytes = ReadAll(beside);
    ASSERT_GE(bytes.size(), 2u);
    // 0x86 is the flag byte for an 8-byte long with the other sizes at 4 and 2 and the least
    // significant byte first, so the option changed only the long.
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x86);

    // A faulty source: the message, status 1, and no output file.
    WriteAll(src, "#define A 1 /* \"[E]a\" */\n#define B 1 /* \"[E]b\" */\n");
    // The first run created this file, so it has to go before its absence can show that the failed
    // run wrote nothing.
    remove(out.c_str());
    std::string err;
    EXPECT_EQ(RunZmbc({"-o", out, src}, nullptr, &err), 1);
    EXPECT_EQ(err, src + ":2: number 1 given twice (first on line 1)\n");
    EXPECT_FALSE(FileExists(out));

    // The source is still the faulty one, which would give status 1; status 2 shows that a bad
    // option is refused before the source is compiled.
    EXPECT_EQ(RunZmbc({"--int-size", "3", src}, nullptr, &err), 2);
    EXPECT_NE(err.find("bad option or value: --int-size"), std::string::npos);
    EXPECT_EQ(RunZmbc({"--dump", TempName("missing")}, nullptr, &err), 1);
    std::string help;
    EXPECT_EQ(RunZmbc({"--help"}, &help), 0);
    EXPECT_NE(help.find("usage: zmbc"), std::string::npos);
    EXPECT_EQ(RunZmbc({"--version"}, &help), 0);
    // Only the program name and the blank are compared, so a new version number does not break the
    // test.
    EXPECT_EQ(help.compare(0, 5, "zmbc "), 0);
}

}  // namespace
