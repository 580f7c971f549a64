// The clean-up registry: the memory-debugging switch, equal pairs, removal,
// order numbers, the run of every clean-up, and the leak check it makes
// possible.
#include "tests/support/mem.h"
#include "znlib/err/znerr.h"
#include "znlib/exit/znonexit.h"
#include "znlib/format/znformat.h"
#include "znlib/mem/znmem.h"
#include "znlib/strings/znhash.h"
#include "znlib/strings/znstr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using memtest::recorder;

// Records routine and argument pairs with znOnExit, runs them with znOnExitRunAll and reads the
// outcome from this list, to which the sample clean-ups append through record(). The registry
// settles its memory-debugging switch at first use, so a test that wants recording sets the
// environment variable before any registry call. The tests also expect this list to be empty at
// their start, so each needs a process of its own. The last test turns to memory: it uses several
// modules, runs the clean-ups and looks at what is still allocated.
std::vector<std::string> ran;  // "routine:argument" of every clean-up run

// A non-null argument is read as a C string, so pairs using these routines must pass one; null is
// noted as "-".
void record(const char *name, void *argument) {
    ran.push_back(std::string(name) + ":" + (argument ? static_cast<const char *>(argument) : "-"));
}
void first(void *a) { record("first", a); }
void second(void *a) { record("second", a); }
void third(void *a) { record("third", a); }

char argA[] = "a", argB[] = "b";

TEST(ZnOnExit, WithoutMemoryDebuggingNothingIsRecorded) {
    memtest::installRecorder();
    znOnExit(first, argA);
    // Removing a pair that was never recorded must do nothing.
    znOnExitRemove(first, argA);
    memtest::setEnv("ZN_MEMDBG", "1");  // too late: the switch is fixed
    znOnExit(second, argB);
    // With the switch off the calls above must not even have asked for memory.
    EXPECT_EQ(recorder().requests, 0);
    znOnExitRunAll();
    EXPECT_TRUE(ran.empty());
    // Orders are recorded whatever the switches.
    EXPECT_EQ(znOnExitSetOrder(first, 7), 0);
    // Setting an order returns the one it replaces, or 0 for a routine that had none: here 0, 7, 9
    // in turn.
    EXPECT_EQ(znOnExitSetOrder(first, 9), 7);
    EXPECT_EQ(znOnExitSetOrder(first, 1), 9);
    EXPECT_EQ(znOnExitSetOrder(second, 3), 0);
}

class ZnOnExitDebug : public ::testing::TestWithParam<const char *> {
  protected:
    // Runs before the test body, hence before the first registry call fixes the switch.
    void SetUp() override { memtest::setEnv(GetParam(), "1"); }
};

TEST_P(ZnOnExitDebug, EqualPairsAreRecordedOnce) {
    znOnExit(first, argA);
    znOnExit(first, argA);
    znOnExit(first, argB);
    znOnExit(second, nullptr);
    znOnExitRemove(third, argA);   // never recorded
    znOnExitRemove(second, argA);  // other argument
    znOnExitRunAll();
    // These routines have no order numbers, so their sequence is left open; a multiset ignores it
    // yet would still show a pair that ran twice.
    std::multiset<std::string> got(ran.begin(), ran.end());
    EXPECT_EQ(got, (std::multiset<std::string>{"first:a", "first:b", "second:-"}));
    ran.clear();
    znOnExitRunAll();  // each pair is forgotten as it runs
    EXPECT_TRUE(ran.empty());
}

TEST_P(ZnOnExitDebug, RemovedPairsDoNotRun) {
    znOnExit(first, argA);
    znOnExit(first, argB);
    // Removal needs routine and argument to match, so the pair with argB stays.
    znOnExitRemove(first, argA);
    znOnExitRunAll();
    EXPECT_EQ(ran, (std::vector<std::string>{"first:b"}));
}

TEST_P(ZnOnExitDebug, HigherOrdersRunFirst) {
    znOnExitSetOrder(third, 90);
    znOnExitSetOrder(first, 85);
    znOnExitSetOrder(second, -4);
    znOnExit(second, argA);
    znOnExit(first, argA);
    // Its 0 lies between 85 and -4. Freeing null does nothing and adds no entry, so five pairs
    // leave four lines.
    znOnExit(std::free, nullptr);  // no order: reads as 0
    znOnExit(third, argB);
    znOnExit(first, argB);
    znOnExitRunAll();
    ASSERT_EQ(ran.size(), 4u);
    EXPECT_EQ(ran[0], "third:b");
    // Both pairs of first share order 85, so only their places, 1 and 2, are checked and not which
    // comes before the other.
    EXPECT_EQ(std::set<std::string>(ran.begin() + 1, ran.begin() + 3), (std::set<std::string>{"first:a", "first:b"}));
    EXPECT_EQ(ran[3], "second:a");
}

void registersAnother(void *) {
    record("registers", nullptr);
    znOnExit(third, argA);
}

// The run has to go on until the registry is empty; walking a list fixed at the start would miss
// third.
TEST_P(ZnOnExitDebug, APairRecordedDuringTheRunRunsToo) {
    znOnExit(registersAnother, nullptr);
    znOnExitRunAll();
    EXPECT_EQ(ran, (std::vector<std::string>{"registers:-", "third:a"}));
}

TEST_P(ZnOnExitDebug, ManyPairsGrowTheTable) {
    // Static storage is zeroed, so each element is a distinct address that record() can also read
    // as an empty string.
    static char args[2000];
    for (char &a : args) znOnExit(first, &a);
    for (int i = 0; i < 2000; i += 2) znOnExitRemove(first, &args[i]);
    size_t count = 0;
    znOnExitSetOrder(second, 1);
    znOnExit(second, argA);
    znOnExitRunAll();
    count = ran.size();
    // Of 2000 pairs the 1000 with even index are removed; the other 1000 and the one for second
    // make 1001. Order 1 puts second ahead of the unordered rest.
    EXPECT_EQ(count, 1001u);
    EXPECT_EQ(ran[0], "second:a");
}

// Each parameterised test runs once per variable, showing that either one alone turns recording
// on.
INSTANTIATE_TEST_SUITE_P(Switches, ZnOnExitDebug, ::testing::Values("ZN_MEMDBG", "ZN_PURIFY"));

// What stays live once every clean-up has run: the registry's own tables and
// the string pool's blocks, which live for the whole process by design.
const std::set<std::string> kKept = {"Hash Table",       "Hash Slots", "Hash Dynamic Info", "Hash Entry",
                                     "znOnExitSetOrder", "StrBlock",   "znStrFreeLst"};

// The hash table passes keys as untyped pointers, so these three adapt the string routines to its
// callbacks.
uint32_t hashText(const void *k) { return znHashString(static_cast<const char *>(k)); }
int equalText(const void *a, const void *b) {
    return znStrEqual(static_cast<const char *>(a), static_cast<const char *>(b));
}
void *copyText(const void *k) { return znStrDup(static_cast<const char *>(k)); }

TEST(ZnOnExitLeaks, AfterTheCleanUpsOnlyNamedTagsAreLive) {
    memtest::setEnv("ZN_MEMDBG", "1");
    // Use the modules the way the library does.
    HashTable *t = znHashCreate(3, hashText, equalText, copyText, znStrFree);
    znHashSetGrowth(t, 1.0, 2.0);
    const char *words[] = {"one", "two", "three", "four", "five", "six", "seven"};
    for (const char *w : words) znHashInsert(t, w, 1);
    for (const char *w : words) znHashRemove(t, w);
    const char *text = znStrCatStatic(nullptr, "abc");
    text = znStrCatStatic(text, "def");
    znStrBuf *b = znStrBufNew(2);
    znStrBufAppend(b, "a longer text than two");
    znStrBufFree(b);
    znStrFree(znStrTrimDup("  trimmed  "));
    znMemFlFree(znMemFlAlloc(24, "record"), 24);
    znMemPurgeAdd([] {});
    char small[8];
    // The arguments are picked by position: %2$s takes "ab" and %1$d takes 12, whatever their
    // order in the call.
    znSnprintf(small, sizeof small, "%2$s-%1$d", 12, "ab");
    EXPECT_STREQ(small, "ab-12");
    EXPECT_STREQ(znStaticSprintf("%s %Ld", "n", static_cast<int64_t>(1) << 40), "n 1099511627776");
    ErrorObject *e =
        znErrChain(znErrNewText("znTest", znSevWarning, "first"), znErrNewText("znTest", znSevNote, "second"));
    EXPECT_NE(znErrFormat(e, LogFile), nullptr);
    znErrFree(e);
    void *kept = znMalloc(10, "kept for the module");
    // Registering znFree with the block lets the run release it; otherwise its tag would still be
    // live and fail the check below.
    znOnExit(znFree, kept);

    znOnExitRunAll();
    memtest::statsLines().clear();
    znMemStats(memtest::collectLine);
    const std::vector<std::string> &lines = memtest::statsLines();
    ASSERT_FALSE(lines.empty());
    // Starts at 1 because the first line is not checked as a tag. For the others the tag is the
    // text before the first colon, without leading blanks.
    for (size_t i = 1; i < lines.size(); i++) {
        std::string tag = lines[i].substr(0, lines[i].find(':'));
        tag.erase(0, tag.find_first_not_of(' '));
        EXPECT_EQ(kKept.count(tag), 1u) << lines[i];
    }
}

}  // namespace
