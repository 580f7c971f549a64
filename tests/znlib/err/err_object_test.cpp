// Error objects: severities, chains, references and the two composition styles.
#include "znlib/err/znerr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Builds error objects with znErrNew and znErrNewText, links them with znErrChain, and checks what
// the getters and znErrFormat give back. Ownership runs on reference counts: a new object starts
// with one, znErrChain takes over the reference of the object it appends, and freeing the head
// releases what hangs behind it. A test that needs an object beyond its chain first takes a second
// reference with znErrShare. The last tests cover the text helpers, where the number routines hand
// out one common buffer and the bounded copy must stay within its size.
TEST(ErrSeverity, TableAndLetters) {
    struct Row {
        int32_t code;
        const char *name;
        char letter;
    };
    // Codes outside 0 to 6 must read as Error with letter E, so 7 and -1 stand just past each end
    // of the range.
    const Row rows[] = {
        {0, "Error", 'E'},          {1, "Status", 'S'},   {2, "Note", 'I'},  {3, "Warning", 'W'}, {4, "Fatal", 'F'},
        {5, "Internal Error", 'Z'}, {6, "Disabled", 'D'}, {7, "Error", 'E'}, {-1, "Error", 'E'},
    };
    for (const Row &r : rows) {
        EXPECT_STREQ(znErrSeverityName(r.code), r.name) << r.code;
        EXPECT_EQ(znErrSeverityLetter(r.code), r.letter) << r.code;
    }
    struct LetterRow {
        int c;
        ErrorSeverity sev;
    };
    // Either case of a letter is accepted. Note answers to I, not N, so 'N' falls to Error like
    // the unknown letters, the blank and 0.
    const LetterRow letters[] = {
        {'d', znSevDisabled}, {'S', znSevStatus}, {'i', znSevNote},  {'I', znSevNote},
        {'w', znSevWarning},  {'E', znSevError},  {'f', znSevFatal}, {'Z', znSevInternal},
        {'N', znSevError},    {'x', znSevError},  {0, znSevError},   {' ', znSevError},
    };
    for (const LetterRow &r : letters) EXPECT_EQ(znErrSeverityFromLetter(r.c), r.sev) << r.c;
}

TEST(ErrObject, NewCopiesTextsAndNullsStayNull) {
    std::string routine = "in call to routine f()", text = "boom";
    ErrorObject *e = znErrNew(routine.c_str(), "znlib", 1021, znSevWarning, text.c_str());
    // The sources are overwritten while the object lives: the checks below pass only if it holds
    // copies of its own.
    routine[0] = 'X';
    text[0] = 'X';
    EXPECT_STREQ(znErrGetRoutine(e), "in call to routine f()");
    EXPECT_STREQ(znErrGetText(e), "boom");
    EXPECT_STREQ(znErrGetCatalog(e), "znlib");
    EXPECT_EQ(znErrGetNumber(e), 1021);
    EXPECT_EQ(znErrGetSeverity(e), znSevWarning);
    EXPECT_EQ(e->references, 1);
    EXPECT_EQ(e->next, nullptr);
    znErrFree(e);

    // Null texts must come back as null, not as empty strings. This constructor takes no number,
    // so the number reads 0.
    ErrorObject *t = znErrNewText(nullptr, znSevNote, nullptr);
    EXPECT_EQ(znErrGetCatalog(t), nullptr);
    EXPECT_EQ(znErrGetRoutine(t), nullptr);
    EXPECT_EQ(znErrGetText(t), nullptr);
    EXPECT_EQ(znErrGetNumber(t), 0);
    znErrFree(t);
}

TEST(ErrObject, ChainAppendsBehindTheLast) {
    ErrorObject *a = znErrNewText("a", znSevError, "1");
    ErrorObject *b = znErrNewText("b", znSevError, "2");
    ErrorObject *c = znErrNewText("c", znSevError, "3");
    // Either side may be null: the other one is returned unchanged, which lets a chain be built up
    // from a null head.
    EXPECT_EQ(znErrChain(a, nullptr), a);
    EXPECT_EQ(a->next, nullptr);
    EXPECT_EQ(znErrChain(nullptr, b), b);
    EXPECT_EQ(znErrChain(a, b), a);
    // c is handed to a, but a already leads to b, so c goes behind b and the chain becomes a, b,
    // c. The return value is still the head.
    EXPECT_EQ(znErrChain(a, c), a);
    ASSERT_EQ(a->next, b);
    EXPECT_EQ(b->next, c);
    EXPECT_EQ(c->next, nullptr);
    znErrFree(a);
}

TEST(ErrObject, ChainNeverLoops) {
    ErrorObject *a = znErrNewText("a", znSevError, "1");
    ErrorObject *b = znErrNewText("b", znSevError, "2");
    znErrChain(a, b);
    EXPECT_EQ(znErrChain(a, b), a);  // b already in a's chain
    EXPECT_EQ(znErrChain(a, a), a);
    // Appending a here would close the ring b, a, b, and composing or freeing would never end. The
    // call returns b and leaves both links as they were.
    EXPECT_EQ(znErrChain(b, a), b);  // a leads to b
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_STREQ(znErrFormat(a, AlertBox), "a-E: 1\n+b-E: 2");
    znErrFree(a);
}

TEST(ErrObject, SharedTailSurvivesItsFirstOwner) {
    ErrorObject *tail = znErrNewText("t", znSevError, "tail");
    znErrShare(tail);  // two owners of tail
    // Chaining adds no reference: the count stays 2, one now held through head and one by the
    // test.
    ErrorObject *head = znErrChain(znErrNewText("h", znSevError, "head"), tail);
    EXPECT_EQ(tail->references, 2);
    znErrFree(head);  // head destroyed, tail keeps one reference
    EXPECT_EQ(tail->references, 1);
    EXPECT_STREQ(znErrGetText(tail), "tail");
    znErrFree(tail);
}

TEST(ErrObject, DiscardToReleasesOnlyTheFront) {
    ErrorObject *saved = znErrNewText("s", znSevError, "saved");
    znErrShare(saved);  // keep a reference to look at it afterwards
    // The chain is x, y, saved. Discarding up to saved frees x and y and moves the caller's
    // pointer to saved, whose two references belong to the chain and to this test.
    ErrorObject *chain =
        znErrChain(znErrChain(znErrNewText("x", znSevError, "1"), znErrNewText("y", znSevError, "2")), saved);
    znErrDiscardTo(&chain, saved);
    EXPECT_EQ(chain, saved);
    EXPECT_EQ(saved->references, 2);
    znErrDiscardTo(&chain, saved);  // chain begins with saved: nothing released
    EXPECT_EQ(chain, saved);
    EXPECT_EQ(saved->references, 2);
    // A null stop is never met, so the whole chain is released and the pointer set to null. saved
    // drops from 2 to 1 and survives on the test's own reference.
    znErrDiscardTo(&chain, nullptr);  // not in the chain: all of it goes
    EXPECT_EQ(chain, nullptr);
    EXPECT_EQ(saved->references, 1);
    znErrFree(saved);
}

TEST(ErrObject, SetTextFromItsOwnText) {
    ErrorObject *e = znErrNewText("c", znSevError, "keep me");
    // The new text is the very buffer being replaced, so it has to be copied before the old one is
    // released.
    znErrSetText(e, znErrGetText(e));
    EXPECT_STREQ(znErrGetText(e), "keep me");
    znErrSetText(e, nullptr);
    EXPECT_EQ(znErrGetText(e), nullptr);
    znErrSetSeverity(e, znSevFatal);
    EXPECT_EQ(znErrGetSeverity(e), znSevFatal);
    znErrFree(e);
}

// One object per row, composed in each of the four contexts.
TEST(ErrFormat, SingleObjectsInBothStyles) {
    struct Row {
        const char *routine, *catalog;
        int32_t number;
        ErrorSeverity sev;
        const char *text, *terseText, *verboseText;
    };
    // A number of 0 is left out, while -5 is written and gives "I--5". An empty routine counts as
    // none, a null text or catalog leaves its place empty, and severity 9 reads as Error. The
    // catalog USER_FORMATTED yields the bare text, dropping routine, number and severity in both
    // styles.
    const Row rows[] = {
        {nullptr, "zipc", 1037, znSevError, "T", "zipc-E-1037: T", "zipc: Error 1037: T"},
        {nullptr, "znMem", 0, znSevInternal, "bad", "znMem-Z: bad", "znMem: Internal Error: bad"},
        {"in call to routine f()", "znlib", 1021, znSevWarning, "gone", "znlib-W-1021: in call to routine f(): gone",
         "znlib: Warning 1021: in call to routine f(): gone"},
        {"", "znlib", -5, znSevNote, "n", "znlib-I--5: n", "znlib: Note -5: n"},
        {nullptr, "c", 2, znSevStatus, nullptr, "c-S-2: ", "c: Status 2: "},
        {nullptr, nullptr, 0, static_cast<ErrorSeverity>(9), "odd", "-E: odd", ": Error: odd"},
        {"in call to routine g()", "USER_FORMATTED", 77, znSevFatal, "as is", "as is", "as is"},
    };
    for (const Row &r : rows) {
        ErrorObject *e = znErrNew(r.routine, r.catalog, r.number, r.sev, r.text);
        // AlertBox and StatusLine take the terse style, Stderr and LogFile the verbose one.
        EXPECT_STREQ(znErrFormat(e, AlertBox), r.terseText);
        EXPECT_STREQ(znErrFormat(e, StatusLine), r.terseText);
        EXPECT_STREQ(znErrFormat(e, Stderr), r.verboseText);
        EXPECT_STREQ(znErrFormat(e, LogFile), r.verboseText);
        znErrFree(e);
    }
    EXPECT_STREQ(znErrFormat(nullptr, AlertBox), "");
}

TEST(ErrFormat, ChainsJoinWithPlusLines) {
    ErrorObject *e = znErrChain(znErrNew("in call to routine a()", "znlib", 1003, znSevError, "no file"),
                                znErrNewText("USER_FORMATTED", znSevError, "plain words"));
    // Every object after the first starts a new line with '+' and is composed by its own catalog's
    // rule, so plain and prefixed entries can mix in one chain.
    znErrChain(e, znErrNewText("znRegexp", znSevWarning, "third"));
    EXPECT_STREQ(znErrFormat(e, AlertBox),
                 "znlib-E-1003: in call to routine a(): no file\n+plain words\n+znRegexp-W: third");
    EXPECT_STREQ(znErrFormat(e, LogFile),
                 "znlib: Error 1003: in call to routine a(): no file\n+plain words\n+znRegexp: Warning: third");
    znErrFree(e);
}

TEST(ErrFormat, LongChainsGrowTheBuffer) {
    std::string big(3000, 'q');
    // Five texts of 3000 characters and four two-character joints make 15008 characters, all of
    // which must come through uncut.
    ErrorObject *e = nullptr;
    std::string expect;
    for (int i = 0; i < 5; i++) {
        e = znErrChain(e, znErrNewText("USER_FORMATTED", znSevError, big.c_str()));
        expect += (i ? "\n+" : "") + big;
    }
    EXPECT_EQ(std::string(znErrFormat(e, AlertBox)), expect);
    znErrFree(e);
}

TEST(ErrText, NumbersShareOneBuffer) {
    // The smallest 32-bit value is written as a difference because 2147483648 does not fit an int.
    // It also has no positive counterpart, so simply negating it would overflow.
    const char *a = znIntText(-2147483647 - 1);
    EXPECT_STREQ(a, "-2147483648");
    const char *b = znLongText(42L);
    // Both routines return the same address, so the second call has overwritten the first result
    // and a now reads "42". Copy a text before asking for the next one.
    EXPECT_EQ(a, b);
    EXPECT_STREQ(a, "42");
    EXPECT_STREQ(znIntText(0), "0");
    EXPECT_STREQ(znLongText(-7L), "-7");
}

TEST(ErrText, CopyNBoundsAndTerminates) {
    char buf[6];
    std::memset(buf, 'z', sizeof buf);
    // The size counts the terminator: 4 leaves room for "abc" and the zero byte in buf[3], so
    // buf[4] keeps its 'z'.
    EXPECT_EQ(znStrCopyN(buf, "abcdefgh", 4), buf);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(buf[4], 'z');  // nothing written past size
    EXPECT_STREQ(znStrCopyN(buf, nullptr, sizeof buf), "");
    EXPECT_STREQ(znStrCopyN(buf, "ab", sizeof buf), "ab");
    buf[0] = 'k';
    // With size 0 there is no room even for the terminator, so the buffer must stay untouched.
    znStrCopyN(buf, "x", 0);
    EXPECT_EQ(buf[0], 'k');
}

}  // namespace
