// Errors built from catalog messages: the severity bracket, the problem
// chains for malformed texts, raising with the catalog text, and the raise of
// a malformed format.
#include <gtest/gtest.h>

#include "catalogs.h"
#include "znlib/msg/znerrbuild.h"
#include "znlib/format/znformat.h"
#include "znlib/msg/znmsg.h"

namespace {

// Each test gets its own scratch directory for the catalogs it writes, while the library's texts
// stay reachable through the build's folder.
class ErrBuild : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = ScratchDir();
        // The scratch directory comes first, so a znlib.zmb written there is found before the
        // built one. A test that writes none gets the library's real texts.
        SetQdir(dir, BuiltCatalogDir());
    }
    std::string dir;
};

// Messages 1 to 5 are well formed and 11 to 15 each break the bracket in one way. Message 2 has
// blanks and a tab before its letter. In message 5 the two ']' ahead of the D do not end the
// bracket, so the text starts after the third.
const char kTexts[] =
    "#define W 1 /* \"[w]low on %s\" */\n"
    "#define N 2 /* \"[ \\t i]noted %d\" */\n"
    "#define Q 3 /* \"[q]unknown letter\" */\n"
    "#define F 4 /* \"[F]fatal\" */\n"
    "#define D 5 /* \"[]]D]disabled\" */\n"
    "#define NB 11 /* \"no bracket\" */\n"
    "#define NC 12 /* \"[E no closing\" */\n"
    "#define OB 13 /* \"[\" */\n"
    "#define EB 14 /* \"[]\" */\n"
    "#define NT 15 /* \"[W]\" */\n";

TEST_F(ErrBuild, SeverityBracketIsSplitOff) {
    WriteCatalog(dir, "t", kTexts);
    // These texts define neither an identity (-1) nor a version (-2), so the open asks for no
    // check; one that named an identity would raise.
    MessageCatalog *cat = znMsgFileOpen("t", nullptr, nullptr, nullptr, nullptr);
    struct Case {
        int32_t number;
        ErrorSeverity severity;
        const char *text;
    } cases[] = {
        {1, znSevWarning, "low on disk"}, {2, znSevNote, "noted 7"},      {3, znSevError, "unknown letter"},
        {4, znSevFatal, "fatal"},         {5, znSevDisabled, "disabled"},
    };
    for (const Case &c : cases) {
        // Message 1 has a %s and needs a text; an int in its place would be read as a pointer. The
        // others can share the 7: message 2 prints it, and 3 to 5 have no directive that would
        // read it.
        ErrorObject *err = c.number == 1 ? znErrBuild("in call to routine x()", cat, 1, "disk")
                                         : znErrBuild(nullptr, cat, c.number, 7);
        EXPECT_EQ(err->next, nullptr) << c.number;
        EXPECT_EQ(znErrGetSeverity(err), c.severity) << c.number;
        EXPECT_STREQ(znErrGetText(err), c.text);
        EXPECT_STREQ(znErrGetCatalog(err), "t");
        EXPECT_EQ(znErrGetNumber(err), c.number);
        znErrFree(err);
    }
    ErrorObject *err = znErrBuild("in call to routine x()", cat, 1, "disk");
    // The alert form shortens the severity to its letter, the log form spells it out. Neither
    // shows the bracket of the stored text.
    EXPECT_STREQ(znErrFormat(err, AlertBox), "t-W-1: in call to routine x(): low on disk");
    EXPECT_STREQ(znErrFormat(err, LogFile), "t: Warning 1: in call to routine x(): low on disk");
    znErrFree(err);
}

// A malformed text gives a chain: the library's problem report, then the
// built error holding the whole text.
TEST_F(ErrBuild, MalformedTextsAreLedByTheirProblem) {
    WriteCatalog(dir, "t", kTexts);
    MessageCatalog *cat = znMsgFileOpen("t", nullptr, nullptr, nullptr, nullptr);
    // A ']' straight after the '[' does not close it, so "[]" counts as unclosed like "[" and
    // gives 1104. Message 15 is closed but has nothing after it: it gives 1107 and still takes its
    // W, while the others fall back to an error.
    struct Case {
        int32_t number, problem;
        ErrorSeverity severity;  // of the built error
        const char *text;
    } cases[] = {
        {11, 1101, znSevError, "no bracket"}, {12, 1104, znSevError, "[E no closing"}, {13, 1104, znSevError, "["},
        {14, 1104, znSevError, "[]"},         {15, 1107, znSevWarning, "[W]"},
    };
    for (const Case &c : cases) {
        ErrorObject *err = znErrBuild(nullptr, cat, c.number);
        ASSERT_NE(err->next, nullptr) << c.number;
        EXPECT_EQ(err->next->next, nullptr);
        EXPECT_STREQ(znErrGetCatalog(err), "znlib");
        EXPECT_EQ(znErrGetNumber(err), c.problem);
        // The built-in report starts with 'P' ("Problem building"), so an 'M' proves that the lead
        // came from the catalog.
        EXPECT_EQ(znErrGetText(err)[0], 'M') << "the lead carries the library's own text";
        EXPECT_STREQ(err->next->catalog, "t");
        EXPECT_EQ(err->next->number, c.number);
        EXPECT_EQ(err->next->severity, c.severity);
        EXPECT_STREQ(err->next->text, c.text);
        znErrFree(err);
    }
}

// When the library's own texts about malformed texts are malformed, the lead
// is the built-in report.
TEST_F(ErrBuild, MalformedLibraryProblemTextGetsTheBuiltInLead) {
    // This catalog takes the place of the built znlib.zmb and must pass the checks made when the
    // library opens its own catalog, hence the identity, version and release. Its text 1101 lacks
    // a bracket too.
    WriteCatalog(dir, "znlib",
                 "#define I -1 /* \"znlib\" */\n#define V -2 /* \"5.0.0\" */\n"
                 "#define P 1101 /* \"no bracket either\" */\n",
                 "5.0");
    WriteCatalog(dir, "t", kTexts);
    MessageCatalog *cat = znMsgFileOpen("t", nullptr, nullptr, nullptr, nullptr);
    // Text 11 has no bracket, which calls for znlib 1101; that text has none either, and looking
    // up 1101 for it would go round in a circle. The built-in report ends this, so the chain has
    // three errors.
    ErrorObject *err = znErrBuild(nullptr, cat, 11);
    // problem report of problem 1101 of znlib, then znlib 1101, then t 11
    ASSERT_NE(err->next, nullptr);
    ASSERT_NE(err->next->next, nullptr);
    EXPECT_STREQ(err->catalog, "znlib");
    // Number 0 marks a report that is not the text of any numbered message.
    EXPECT_EQ(err->number, 0);
    EXPECT_STREQ(err->routine, "in call to routine znErrBuildVa()");
    EXPECT_STREQ(err->text,
                 "Problem building internal Error Handling message.  Perhaps someone should not have alterned the "
                 "znlib message file.");
    EXPECT_EQ(err->next->number, 1101);
    EXPECT_STREQ(err->next->text, "no bracket either");
    EXPECT_EQ(err->next->next->number, 11);
    znErrFree(err);
}

TEST_F(ErrBuild, RaiseMsgRaisesTheBuiltErrorWithItsClass) {
    WriteCatalog(dir, "t", kTexts);
    MessageCatalog *cat = znMsgFileOpen("t", nullptr, nullptr, nullptr, nullptr);
    Caught caught;
    // The routine text lives in the shared static text that building the
    // message may reuse: the error keeps its own copy.
    CatchRaise([&] { znErrRaiseMsg(2, znRoutineContext("caller"), cat, 1, "tape"); }, &caught);
    // The class is the 2 passed to znErrRaiseMsg, which is separate from the W severity in the
    // message text.
    EXPECT_EQ(caught.errClass, 2);
    EXPECT_EQ(caught.Routine(), "in call to routine caller()");
    EXPECT_EQ(caught.Text(), "low on tape");
    EXPECT_EQ(caught.err->next, nullptr);
}

// Every numbered error the library raises takes its text from znlib.zmb.
TEST_F(ErrBuild, LibraryNumbersComposeWithTheirArguments) {
    // No znlib.zmb is written to the scratch directory here, so this is the built catalog.
    MessageCatalog *lib = znMsgLibCatalog();
    ErrorObject *e1 = znErrBuild(znRoutineContext("znDufsBRead"), lib, 1320, "/x/y.zmb", 8, 4);
    EXPECT_STREQ(znErrFormat(e1, AlertBox),
                 "znlib-E-1320: in call to routine znDufsBRead(): Binary file `/x/y.zmb': a stored value of 8 "
                 "bytes does not fit in 4 bytes.");
    // Without a routine text the formatted line goes straight from the number to the message.
    ErrorObject *e2 = znErrBuild(nullptr, lib, 1002, "cat", "zmb");
    EXPECT_STREQ(znErrFormat(e2, LogFile),
                 "znlib: Error 1002: Cannot make a file name of catalog `cat' and extension `zmb'.");
    znErrFree(e1);
    znErrFree(e2);
}

// Every text of our catalogs builds a single well-formed error with the
// arguments its raiser passes (s: a text, d: an int).
TEST_F(ErrBuild, EveryCatalogTextBuildsWithItsArguments) {
    // Each letter of args stands for one argument, so its length is also the number of arguments
    // expected in the finished text.
    struct Case {
        const char *catalog;
        int32_t number;
        const char *args;
    } cases[] = {
        {"znlib", 1001, "s"},  {"znlib", 1002, "ss"}, {"znlib", 1003, "s"},   {"znlib", 1004, "s"},
        {"znlib", 1005, "s"},  {"znlib", 1006, "s"},  {"znlib", 1007, "s"},   {"znlib", 1020, ""},
        {"znlib", 1021, "ds"}, {"znlib", 1022, "ds"}, {"znlib", 1023, "ds"},  {"znlib", 1101, ""},
        {"znlib", 1104, ""},   {"znlib", 1106, ""},   {"znlib", 1107, ""},    {"znlib", 1300, "ds"},
        {"znlib", 1301, ""},   {"znlib", 1302, "s"},  {"znlib", 1303, "sd"},  {"znlib", 1306, "ss"},
        {"znlib", 1310, ""},   {"znlib", 1311, ""},   {"znlib", 1320, "sdd"}, {"znlib", 1600, "s"},
        {"zipc", 1037, ""},    {"zipc", 1038, ""},    {"zipc", 1070, ""},     {"zipc", 1073, ""},
    };
    for (const Case &c : cases) {
        // The catalog name is passed as the wanted identity too, so each built catalog must carry
        // its own name.
        MessageCatalog *cat = znMsgFileOpen(c.catalog, c.catalog, nullptr, nullptr, nullptr);
        ErrorObject *err = nullptr;
        const std::string a = c.args;
        // Variable arguments have to be written out in the source, so each pattern needs its own
        // call. A pattern without a branch leaves err null and stops at the assertion below.
        if (a == "")
            err = znErrBuild(nullptr, cat, c.number);
        else if (a == "s")
            err = znErrBuild(nullptr, cat, c.number, "ARG");
        else if (a == "ss")
            err = znErrBuild(nullptr, cat, c.number, "ARG", "ARG");
        else if (a == "ds")
            err = znErrBuild(nullptr, cat, c.number, 4321, "ARG");
        else if (a == "sd")
            err = znErrBuild(nullptr, cat, c.number, "ARG", 4321);
        else if (a == "sdd")
            err = znErrBuild(nullptr, cat, c.number, "ARG", 4321, 4321);
        ASSERT_NE(err, nullptr) << c.number;
        EXPECT_EQ(err->next, nullptr) << c.number << ": malformed text";
        EXPECT_EQ(znErrGetNumber(err), c.number);
        EXPECT_STREQ(znErrGetCatalog(err), c.catalog);
        EXPECT_EQ(znErrGetSeverity(err), znSevError) << c.number;
        std::string text = znErrGetText(err);
        EXPECT_EQ(text.find('%'), std::string::npos) << text;
        size_t args = 0;
        // Stops at each 'A' or '4' and counts it only when a whole marker starts there. Neither
        // marker holds a second 'A' or '4', so none counts twice: 1320 with "ARG", 4321 and 4321
        // gives 3.
        for (size_t at = 0; (at = text.find_first_of("A4", at)) != std::string::npos; ++at) {
            if (text.compare(at, 3, "ARG") == 0 || text.compare(at, 4, "4321") == 0) ++args;
        }
        EXPECT_EQ(args, a.size()) << text;
        znErrFree(err);
        znMsgFileClose(cat);
    }
}

TEST_F(ErrBuild, MalformedFormatRaises1600WithTheWholeFormat) {
    Caught caught;
    char buf[32];
    // The ten characters of the format would fit the buffer easily, so only the unknown directive
    // can cause the raise.
    CatchRaise([&] { znSnprintf(buf, sizeof buf, "abc %y def"); }, &caught);
    ASSERT_TRUE(caught.raised);
    EXPECT_EQ(caught.Number(), 1600);
    EXPECT_EQ(caught.errClass, 2);
    EXPECT_EQ(caught.Catalog(), "znlib");
    EXPECT_EQ(caught.Routine(), "in call to routine znSprintf()");
    EXPECT_EQ(caught.Text(), "Malformed format directive in `abc %y def'.");
}

}  // namespace
