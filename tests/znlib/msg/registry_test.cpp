// The catalog registry: opening along QDIR with identity and version checks,
// open counts, lookups and their failures on damaged files, the text cache
// and the shared message buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "catalogs.h"
#include "znlib/msg/znerrbuild.h"
#include "znlib/err/znerrdisp.h"
#include "znlib/msg/znmsg.h"

namespace {

// Deliver routine that keeps the text and its length with the zero byte.
struct Delivered {
    std::string text;
    int calls = 0;
};
int32_t Keep(void *context, const char *text) {
    Delivered *d = static_cast<Delivered *>(context);
    d->text = text;
    ++d->calls;
    return 0;
}

// When the lookup raises, control goes to the enclosing trap and nothing is returned, so callers
// that expect an error wrap this in CatchRaise.
std::string TextOf(MessageCatalog *cat, int32_t number) {
    Delivered d;
    znMsgText(cat, number, Keep, &d);
    return d.text;
}

class Registry : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = ScratchDir();
        // The scratch directory is searched first; zipc and the library's own texts come from the
        // build's folder behind it.
        SetQdir(dir, BuiltCatalogDir());
    }
    std::string dir;
};

// Messages -1 and -2 are the identity and version that the opening checks read. The stored texts
// take 14 and 11 bytes with their zero bytes, which the header sum in
// EveryPrefixVariantReadsTheSame relies on.
const char kDemo[] =
    "#define I -1 /* \"demo\" */\n#define V -2 /* \"1.2.3\" */\n"
    "#define A 1001 /* \"[E]No file %s\" */\n#define B 1002 /* \"[W]Low: %d\" */\n";

TEST_F(Registry, DemoCatalogOpensWithItsChecksAndDeliversItsText) {
    // Replaces the search path of SetUp, so demo comes from the fixtures folder and not from a
    // catalog compiled by the test.
    SetQdir(FixtureDir(), BuiltCatalogDir());
    MessageCatalog *cat = znMsgFileOpen("demo", "demo", "1.0", "1.0.0", nullptr);
    ASSERT_NE(cat, nullptr);
    EXPECT_STREQ(znMsgGetFilename(cat), "demo");
    std::string text = TextOf(cat, 1002);
    EXPECT_EQ(text, "[W]Low: %d");
    EXPECT_EQ(text.size() + 1, 11u);  // the 11 stored bytes
    EXPECT_EQ(TextOf(cat, 1001), "[E]No file %s");
}

// Every prefix variant the writer can make reads as the same catalog.
TEST_F(Registry, EveryPrefixVariantReadsTheSame) {
    struct Case {
        bool msb;
        int longSize, shortSize;
    } cases[] = {{false, 4, 2}, {true, 4, 2}, {false, 8, 2}, {true, 8, 4}, {false, 4, 4}};
    int i = 0;
    for (const Case &c : cases) {
        ZmbcLayout layout;
        layout.msbFirst = c.msb;
        layout.longSize = c.longSize;
        layout.shortSize = c.shortSize;
        std::string name = "variant" + std::to_string(i++);
        WriteCatalog(dir, name, kDemo, "1.0", layout);
        // Both bounds are 1.2.3, so each part of the version must be read back exactly, whatever
        // the byte order and sizes.
        MessageCatalog *cat = znMsgFileOpen(name.c_str(), "demo", "1.0", "1.2.3", "1.2.3");
        EXPECT_EQ(TextOf(cat, 1002), "[W]Low: %d") << name;
        // header[4] is the offset of the index, counted from behind the two-byte prefix. Ahead of
        // it lie 15 longs, two shorts and the texts "demo" (5), "1.0" (4), A (14) and B (11), each
        // with its zero byte. With 4-byte longs and 2-byte shorts that is 60 + 4 + 34 = 98.
        EXPECT_EQ(cat->file->header[4], c.longSize * 15 + 2 * c.shortSize + 5 + 4 + 14 + 11) << name;
        znMsgFileClose(cat);
    }
}

TEST_F(Registry, OpenCountsCloseAndCloseAll) {
    MessageCatalog *a = znMsgFileOpen("zipc", nullptr, nullptr, nullptr, nullptr);
    MessageCatalog *b = znMsgFileOpen("zipc", "zipc", "1.0", nullptr, nullptr);
    // The second open, although it asks for checks, returns the catalog already loaded and only
    // raises its count.
    ASSERT_EQ(a, b);
    EXPECT_EQ(a->openCount, 2);
    znMsgFileClose(a);
    EXPECT_STREQ(znMsgGetFilename(a), "zipc");  // still open
    znMsgFileClose(a);
    Caught caught;
    CatchRaise([&] { znMsgGetFilename(a); }, &caught);
    EXPECT_EQ(caught.Number(), 1020);
    EXPECT_EQ(caught.errClass, 1);
    EXPECT_EQ(caught.Routine(), "in call to routine znMsgGetFilename()");
    znMsgFileClose(a);  // not open: ignored

    WriteCatalog(dir, "other", kDemo);
    MessageCatalog *c = znMsgFileOpen("zipc", nullptr, nullptr, nullptr, nullptr);
    MessageCatalog *d = znMsgFileOpen("other", nullptr, nullptr, nullptr, nullptr);
    // Opened twice on purpose: closing all must end a catalog whatever its open count.
    znMsgFileOpen("other", nullptr, nullptr, nullptr, nullptr);
    znMsgFileCloseAll();
    for (MessageCatalog *m : {c, d}) {
        Caught closed;
        CatchRaise([&] { TextOf(m, 1001); }, &closed);
        EXPECT_EQ(closed.Number(), 1020);
    }
}

TEST_F(Registry, VersionChecksCompareEachPart) {
    // Each part is compared on its own, so a higher major does not make up for a lower minor:
    // 5.0.7 fails the minimum 4.1.0 because 0 is below 1. A bound such as "5.0" is no version to
    // znMsgParseVersion, which gives -1 for each part.
    struct Case {
        const char *identity, *version, *release;    // of the file (null: none)
        const char *wantId, *wantRel, *minV, *maxV;  // given to the open
        bool passes;
    } cases[] = {
        {"x", "5.0.7", nullptr, nullptr, nullptr, "4.1.0", nullptr, false},  // minor 0 below 1
        {"x", "5.1.0", nullptr, nullptr, nullptr, "5.0.0", nullptr, true},
        {"x", "5.0.0", nullptr, nullptr, nullptr, "5.0.0", "5.0.0", true},
        {"x", "5.0.1", nullptr, nullptr, nullptr, nullptr, "5.0.0", false},
        {"x", "4.9.9", nullptr, nullptr, nullptr, nullptr, "5.0.0", false},  // 9 above 0
        {"x", "5.0.0", nullptr, nullptr, nullptr, "5.0", nullptr, true},     // no version: no bound
        {"x", "3.0.0", nullptr, nullptr, nullptr, "5.0", nullptr, true},     // its major becomes the file's
        {"x", "6.0.0", nullptr, nullptr, nullptr, nullptr, "#define V -2 /* \"6.1.0\" */", true},
        {"x", "1.0.0", nullptr, "x", nullptr, nullptr, nullptr, true},
        {"x", "1.0.0", nullptr, "y", nullptr, nullptr, nullptr, false},
        {"x", "1.0.0", nullptr, "xx", nullptr, nullptr, nullptr, false},
        {nullptr, "1.0.0", nullptr, "x", nullptr, nullptr, nullptr, false},  // h6 = 0
        {"x", "1.0.0", "1.0", nullptr, "1.0", nullptr, nullptr, true},
        {"x", "1.0.0", "1.1", nullptr, "1.0", nullptr, nullptr, false},
        {"x", "1.0.0", nullptr, nullptr, "1.0", nullptr, nullptr, false},  // h7 = 0
    };
    int i = 0;
    for (const Case &c : cases) {
        std::string name = "ver" + std::to_string(i++);
        std::string src = std::string("#define V -2 /* \"") + c.version + "\" */\n#define A 1 /* \"[E]a\" */\n";
        // Without this line the catalog has no identity at all, which must fail a wanted identity
        // just as a different one does.
        if (c.identity) src += std::string("#define I -1 /* \"") + c.identity + "\" */\n";
        std::string path = WriteCatalog(dir, name, src, c.release);
        Caught caught;
        MessageCatalog *cat = nullptr;
        CatchRaise([&] { cat = znMsgFileOpen(name.c_str(), c.wantId, c.wantRel, c.minV, c.maxV); }, &caught);
        EXPECT_EQ(!caught.raised, c.passes) << name;
        if (caught.raised) {
            EXPECT_EQ(caught.Number(), 1007) << name;
            EXPECT_EQ(caught.errClass, 2);
            EXPECT_NE(caught.Text().find(name + ".zmb"), std::string::npos) << caught.Text();
            // A failed open leaves nothing behind: the next open loads afresh.
            cat = znMsgFileOpen(name.c_str(), nullptr, nullptr, nullptr, nullptr);
            // A count of 2 would mean that the refused open had been counted.
            EXPECT_EQ(cat->openCount, 1);
        }
        // Closes the catalog of the checked open, or the one just opened without checks when that
        // was refused.
        znMsgFileClose(cat);
    }
}

TEST_F(Registry, FailedCheckOnReopeningKeepsTheCatalogAsItWas) {
    WriteCatalog(dir, "kept", kDemo, "1.0");
    MessageCatalog *cat = znMsgFileOpen("kept", "demo", nullptr, nullptr, nullptr);
    Caught caught;
    // The catalog is already loaded when this check fails. The failure must neither raise the
    // count nor close the catalog for its first user.
    CatchRaise([&] { znMsgFileOpen("kept", "other", nullptr, nullptr, nullptr); }, &caught);
    EXPECT_EQ(caught.Number(), 1007);
    EXPECT_EQ(cat->openCount, 1);
    EXPECT_EQ(TextOf(cat, 1001), "[E]No file %s");
}

std::vector<ErrorObject *> reported;
// Keeps the pointer and makes no copy; the test that reads the report also frees it.
void CaptureReport(ErrorObject *err) { reported.push_back(err); }

TEST_F(Registry, NoVersionSwitchTurnsAFailureIntoOneWarning) {
    // Has to be set before the open, whose checks it turns into a warning.
    SetEnv("ZN_MSGNOVERSION", "1");
    std::string path = WriteCatalog(dir, "old", kDemo, "1.0");
    znErrSetDispatcher(CaptureReport);
    // Identity, release and minimum version are all wrong here (the file has demo, 1.0 and 1.2.3),
    // yet just one warning may come out.
    MessageCatalog *cat = znMsgFileOpen("old", "wrong", "wrong", "9.9.9", nullptr);
    znErrSetDispatcher(nullptr);
    ASSERT_NE(cat, nullptr);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(znErrGetSeverity(reported[0]), znSevWarning);
    EXPECT_STREQ(znErrGetCatalog(reported[0]), "znlib");
    EXPECT_STREQ(znErrGetText(reported[0]), "Message file failed versioning check.");
    // The warning text itself names no file; the path is carried in the routine text.
    EXPECT_NE(std::string(znErrGetRoutine(reported[0])).find("old.zmb"), std::string::npos);
    znErrFree(reported[0]);
}

TEST_F(Registry, MissingMessageRaisesWithNumberAndPath) {
    WriteCatalog(dir, "few", kDemo);
    MessageCatalog *cat = znMsgFileOpen("few", nullptr, nullptr, nullptr, nullptr);
    // The path is taken from the open catalog, so the comparison holds for the exact form in which
    // the search built it.
    std::string path = cat->file->path;
    Caught caught;
    CatchRaise([&] { TextOf(cat, 77); }, &caught);
    EXPECT_EQ(caught.Number(), 1021);
    EXPECT_EQ(caught.errClass, 2);
    std::string body = "in call to routine znMsgText(): Message #77 is not in message catalog `" + path + "'.";
    EXPECT_EQ(std::string(znErrFormat(caught.err, AlertBox)), "znlib-E-1021: " + body);
    EXPECT_EQ(std::string(znErrFormat(caught.err, LogFile)), "znlib: Error 1021: " + body);
}

TEST_F(Registry, FileDebugSwitchDeliversTheExplanationInstead) {
    SetEnv("ZN_MSGFILEDBG", "1");
    WriteCatalog(dir, "few", kDemo);
    MessageCatalog *cat = znMsgFileOpen("few", nullptr, nullptr, nullptr, nullptr);
    // No trap is needed: the explanation arrives through the deliver routine like an ordinary
    // text, and nothing is raised.
    EXPECT_EQ(TextOf(cat, 77),
              "ZNLIB Error 1021: Can't find message #77 in message file " + std::string(cat->file->path) + "!\n");
}

TEST_F(Registry, MisuseRaisesClassOne) {
    Caught noName;
    CatchRaise([&] { znMsgFileOpen(nullptr, nullptr, nullptr, nullptr, nullptr); }, &noName);
    EXPECT_EQ(noName.Number(), 1001);
    EXPECT_EQ(noName.errClass, 1);
    EXPECT_NE(noName.Text().find(".zmb"), std::string::npos) << noName.Text();

    MessageCatalog forged;
    // An object that was never opened must be refused with the same 1020 as a closed catalog.
    memset(&forged, 0, sizeof forged);
    Caught notOpen;
    CatchRaise([&] { TextOf(&forged, 1); }, &notOpen);
    EXPECT_EQ(notOpen.Number(), 1020);
    EXPECT_EQ(notOpen.errClass, 1);
    EXPECT_EQ(notOpen.Routine(), "in call to routine znMsgText()");
}

// Little-endian 32-bit value at a file offset of a catalog.
int32_t At(const std::string &bytes, size_t off) {
    uint32_t v = 0;
    // Goes from the highest byte down, so 10 00 00 00 gives 16. The cast to unsigned char keeps a
    // byte such as 0xFF from filling the upper bits with ones.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[off + i]);
    return static_cast<int32_t>(v);
}
// The counterpart of At: overwrites four bytes in place, so the file keeps its length. A value of
// -5 is stored as FB FF FF FF.
void Put(std::string *bytes, size_t off, int32_t value) {
    for (int i = 0; i < 4; ++i) (*bytes)[off + i] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF);
}

TEST_F(Registry, DamagedFilesGiveTheirNumberedErrors) {
    const std::string good =
        ReadBytes(WriteCatalog(dir, "good", "#define A 1 /* \"[E]one\" */\n#define B 2 /* \"[E]two\" */\n"));
    // Offsets in a catalog count from behind the two-byte prefix, so 2 is added to get a position
    // in the file. Field 4 of the header lies at 4 * 4 = 16. This relies on the default layout
    // writing 4-byte little-endian longs.
    const size_t index = static_cast<size_t>(At(good, 2 + 16)) + 2;  // file offset of the count
    const size_t entry = index + 4;                                  // first entry: number, offset, length
    struct Case {
        const char *what;
        std::string bytes;
        int32_t openError;    // 0: opens
        int32_t lookupError;  // of message 1 (0: delivers "[E]one")
    };
    // Damages a copy, so that each case differs from the good file in one value only.
    auto patched = [&](size_t off, int32_t v) {
        std::string b = good;
        Put(&b, off, v);
        return b;
    };
    std::string unterminated = good;
    // "[E]one" has six characters, so this hits its zero byte. The lookup must still deliver
    // "[E]one", without the X.
    unterminated[static_cast<size_t>(At(good, entry + 4)) + 2 + 6] = 'X';
    // 1004 is a file shorter than its prefix, 1005 a header or count out of range, and 1006 an
    // index that the file is too short for: 150000 is an allowed count, but its entries are not
    // there. Text offsets and lengths are not checked until a lookup, so those files open.
    std::vector<Case> cases = {
        {"header cut", good.substr(0, 30), 1005, 0},
        {"prefix only", good.substr(0, 1), 1004, 0},
        {"bad magic", patched(2, 0x00010204), 1005, 0},
        {"index beyond the end", patched(2 + 16, 100000), 1005, 0},
        {"count above 200000", patched(index, 200001), 1005, 0},
        {"negative count", patched(index, -1), 1005, 0},
        {"count past the file", patched(index, 150000), 1006, 0},
        {"count one too many", patched(index, 3), 1006, 0},
        {"index cut", good.substr(0, good.size() - 4), 1006, 0},
        {"text beyond the end", patched(entry + 4, 5000), 0, 1022},
        {"negative text offset", patched(entry + 4, -5), 0, 1022},
        {"text too long", patched(entry + 8, 5000), 0, 1023},
        {"negative length", patched(entry + 8, -1), 0, 1023},
        {"no zero at the end", unterminated, 0, 0},
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = "bad" + std::to_string(i++);
        WriteBytes(dir + name + ".zmb", c.bytes);
        Caught caught;
        MessageCatalog *cat = nullptr;
        CatchRaise([&] { cat = znMsgFileOpen(name.c_str(), nullptr, nullptr, nullptr, nullptr); }, &caught);
        if (c.openError) {
            EXPECT_EQ(caught.Number(), c.openError);
            EXPECT_EQ(caught.errClass, 2);
            EXPECT_EQ(caught.Routine(), "in call to routine znMsgFileOpen()");
            EXPECT_NE(caught.Text().find(name + ".zmb"), std::string::npos) << caught.Text();
            continue;
        }
        ASSERT_FALSE(caught.raised) << caught.Text();
        Caught lookup;
        std::string text;
        CatchRaise([&] { text = TextOf(cat, 1); }, &lookup);
        if (c.lookupError) {
            EXPECT_EQ(lookup.Number(), c.lookupError);
            EXPECT_EQ(lookup.errClass, 2);
            // The blank after the number makes sure it is 1 and not the start of a longer one.
            EXPECT_NE(lookup.Text().find("#1 "), std::string::npos) << lookup.Text();
            EXPECT_EQ(znMsgCacheCapacity(cat, 1), -1) << "a failed lookup left a cache entry";
        } else {
            EXPECT_EQ(text, "[E]one");
        }
        EXPECT_EQ(TextOf(cat, 2), "[E]two");  // the rest of the catalog still reads
        znMsgFileClose(cat);
    }
    Caught absent;
    CatchRaise([&] { znMsgFileOpen("absent", nullptr, nullptr, nullptr, nullptr); }, &absent);
    EXPECT_EQ(absent.Number(), 1003);
    EXPECT_NE(absent.Text().find("absent.zmb"), std::string::npos) << absent.Text();
}

// Makes messages 1 to n. Numbering starts at 1, so the default longOne of 0 picks none; the chosen
// one gets 203 characters.
std::string ManyMessages(int n, int longOne = 0) {
    std::string src;
    for (int i = 1; i <= n; ++i) {
        std::string text = "[E]message " + std::to_string(i);
        if (i == longOne) text = "[E]" + std::string(200, 'x');
        src += "#define M" + std::to_string(i) + " " + std::to_string(i) + " /* \"" + text + "\" */\n";
    }
    return src;
}

TEST_F(Registry, CacheReplacesTheLeastRecentlyUsedEntry) {
    WriteCatalog(dir, "many", ManyMessages(100));
    MessageCatalog *cat = znMsgFileOpen("many", nullptr, nullptr, nullptr, nullptr);
    // Eighty texts fill the cache, so the next new one has to replace an entry.
    for (int i = 1; i <= 80; ++i) ASSERT_EQ(TextOf(cat, i), "[E]message " + std::to_string(i));
    EXPECT_EQ(TextOf(cat, 1), "[E]message 1");  // 1 becomes the most recent; 2 is now the oldest
    EXPECT_EQ(TextOf(cat, 81), "[E]message 81");
    // A capacity of -1 means that the message has no entry. The 80 expected below is the size of
    // an entry in bytes and has nothing to do with the number of entries.
    EXPECT_EQ(znMsgCacheCapacity(cat, 2), -1);
    EXPECT_EQ(znMsgCacheCapacity(cat, 1), 80);
    EXPECT_EQ(znMsgCacheCapacity(cat, 3), 80);
    EXPECT_EQ(znMsgCacheCapacity(cat, 81), 80);
    // The replaced text is read again from the file.
    EXPECT_EQ(TextOf(cat, 2), "[E]message 2");
    znMsgFileClose(cat);
    EXPECT_EQ(znMsgCacheCapacity(cat, 1), -1) << "closing keeps cache entries of the catalog";
}

TEST_F(Registry, LongTextGrowsItsEntryToExactlyItsLength) {
    WriteCatalog(dir, "long", ManyMessages(3, 2));
    MessageCatalog *cat = znMsgFileOpen("long", nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(TextOf(cat, 2), "[E]" + std::string(200, 'x'));
    // 203 characters and the zero byte, more than the 80 bytes an entry starts with.
    EXPECT_EQ(znMsgCacheCapacity(cat, 2), 204);
    EXPECT_EQ(TextOf(cat, 1), "[E]message 1");
    EXPECT_EQ(znMsgCacheCapacity(cat, 1), 80);
}

TEST_F(Registry, SharedBufferGrowsInStepsOf256) {
    WriteCatalog(dir, "fmt", "#define S 1 /* \"[E]%s\" */\n#define D 2 /* \"[W]%d and %s\" */\n");
    MessageCatalog *cat = znMsgFileOpen("fmt", nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(Generate(cat, 2, 42, "x"), "[W]42 and x");
    EXPECT_EQ(znMsgStaticBufferSize(), 256);
    std::string big(600, 'b');
    // The result lies in the shared buffer, which the next call writes again, so it is copied
    // before the comparison.
    EXPECT_EQ(std::string(Generate(cat, 1, big.c_str())), "[E]" + big);
    EXPECT_EQ(znMsgStaticBufferSize(), 768);  // 603 characters and a zero byte
    std::string edge(252, 'e');               // 255 characters fit 256 bytes
    EXPECT_EQ(std::string(Generate(cat, 1, edge.c_str())), "[E]" + edge);
    // The buffer does not shrink for a shorter text, so the size left by the 600 characters stays.
    EXPECT_EQ(znMsgStaticBufferSize(), 768);
}

// One case per process: the registry keeps the library catalog it opened.
struct LibCase {
    // Also becomes the last part of the test's name, so it must be unique and made of letters and
    // digits.
    const char *what;
    const char *source;  // of a znlib.zmb in the first QDIR directory; null: none there
    const char *release;
    bool withBuilt;  // the build's catalogs on QDIR too
    const char *text;
};
// Found by GoogleTest when it prints a parameter; without it a failure would show the raw bytes of
// the struct.
void PrintTo(const LibCase &c, std::ostream *os) { *os << c.what; }
class LibCatalog : public ::testing::TestWithParam<LibCase> {};

TEST_P(LibCatalog, FailuresUseTheBuiltInFatalTexts) {
    const LibCase &c = GetParam();
    std::string d = ScratchDir();
    if (c.source) WriteCatalog(d, "znlib", c.source, c.release);
    // Two cases have a good znlib.zmb in the second directory. They must fail all the same: the
    // search settles on the first file found and does not go on when that one is refused.
    SetQdir(d, c.withBuilt ? BuiltCatalogDir() : "");
    Caught caught;
    CatchRaise([] { znMsgLibCatalog(); }, &caught);
    ASSERT_TRUE(caught.raised);
    EXPECT_EQ(caught.errClass, 2);
    EXPECT_EQ(caught.Catalog(), "znlib");
    EXPECT_EQ(znErrGetSeverity(caught.err), znSevFatal);
    EXPECT_EQ(caught.Text(), c.text);
}

// Each refused file is wrong in one point only: wrongRelease has an accepted version with release
// 4.0, tooOld the accepted release 5.0 with version 4.9.0.
INSTANTIATE_TEST_SUITE_P(
    Cases, LibCatalog,
    ::testing::Values(LibCase{"missing", nullptr, nullptr, false,
                              "ZNLIB Error 1003: Can't open message file znlib.zmb!\n"},
                      LibCase{"wrongRelease", "#define I -1 /* \"znlib\" */\n#define V -2 /* \"5.0.0\" */\n", "4.0",
                              true, "Trying to use wrong version of message file znlib.zmb!\n"},
                      LibCase{"tooOld", "#define I -1 /* \"znlib\" */\n#define V -2 /* \"4.9.0\" */\n", "5.0", true,
                              "Trying to use wrong version of message file znlib.zmb!\n"}),
    [](const ::testing::TestParamInfo<LibCase> &info) { return std::string(info.param.what); });

TEST_F(Registry, MissingLibraryMessageIsAFatalText) {
    Caught caught;
    // A number missing from another catalog is reported with znlib's text 1021. Here znlib itself
    // lacks the number, so the built-in fatal text is raised in its place.
    CatchRaise([] { znErrBuild(nullptr, znMsgLibCatalog(), 4242); }, &caught);
    EXPECT_EQ(caught.errClass, 2);
    EXPECT_EQ(znErrGetSeverity(caught.err), znSevFatal);
    EXPECT_EQ(caught.Text(), "ZNLIB Error 1021: Can't find message #4242 in message file znlib.zmb!\n");
}

}  // namespace
