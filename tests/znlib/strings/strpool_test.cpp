// Pooled strings: the size byte, the shared empty string, reuse by exact
// size, the rests of a StrBlock, the switches; and the string buffer.
#include "tests/support/mem.h"
#include "znlib/mem/znmem.h"
#include "znlib/strings/znstr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using memtest::recorder;

// The smallest pooled block holds the free-list link: 8 bytes on a 64-bit host.
const int kSmallest = sizeof(void *) > 4 ? 8 : 4;

int sizeByte(const char *text) { return static_cast<unsigned char>(text[-1]); }

TEST(ZnStrPool, SizeByteNamesTheStorage) {
    struct Case {
        int32_t size;  // request
        int block;     // size byte
    } cases[] = {{2, kSmallest}, {3, kSmallest}, {4, kSmallest == 8 ? 8 : 5}, {8, 9}, {10, 11}, {61, 62}, {62, 63},
                 {63, 0},        {5000, 0}};
    for (const Case &c : cases) {
        char *s = znStrAlloc(c.size);
        EXPECT_EQ(sizeByte(s), c.block) << c.size;
        std::memset(s, 'x', static_cast<size_t>(c.size - 1));  // every byte is writable
        s[c.size - 1] = '\0';
        znStrFree(s);
    }
}

TEST(ZnStrPool, SmallSizesShareTheEmptyString) {
    char *e = znStrAlloc(0);
    for (int32_t size : {1, -5, INT32_MIN}) EXPECT_EQ(znStrAlloc(size), e);
    EXPECT_STREQ(e, "");
    EXPECT_EQ(sizeByte(e), 1);
    znStrFree(e);
    znStrFree(e);
    EXPECT_EQ(znStrDup(""), e);
    EXPECT_STREQ(e, "");
    EXPECT_EQ(znStrDup(nullptr), nullptr);
    znStrFree(nullptr);
}

TEST(ZnStrPool, LargeStringsAreTrackedAllocationsOfTheirOwn) {
    memtest::setEnv("ZN_MEMDBG", "1");
    char *s = znStrAlloc(63);
    memtest::statsLines().clear();
    znMemStats(memtest::collectLine);
    std::vector<std::string> &lines = memtest::statsLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "       znStringLarge:     64 ( 1%) *"), lines.end());
    znStrFree(s);
    memtest::statsLines().clear();
    znMemStats(memtest::collectLine);
    for (const std::string &l : memtest::statsLines()) EXPECT_EQ(l.find("znStringLarge"), std::string::npos) << l;
}

TEST(ZnStrPool, AFreedBlockIsReusedOnlyForItsExactSize) {
    char *s = znStrAlloc(10);
    znStrFree(s);
    char *nine = znStrAlloc(9), *eleven = znStrAlloc(11);
    EXPECT_NE(nine, s);
    EXPECT_NE(eleven, s);
    EXPECT_EQ(znStrAlloc(10), s);
    EXPECT_EQ(sizeByte(s), 11);
}

// Carves the first StrBlock down to `rest` bytes; returns the address where
// the rest starts.
char *carveDownTo(int rest) {
    char *first = znStrAlloc(62) - 1;  // start of the data area
    int used = 63;
    while (4080 - used - 63 >= rest + kSmallest) {
        znStrAlloc(62);
        used += 63;
    }
    int last = 4080 - used - rest;  // one block that leaves exactly rest
    znStrAlloc(last - 1);
    return first + 4080 - rest;
}

TEST(ZnStrPool, ARestThatCanHoldABlockJoinsTheListOfItsSize) {
    char *rest = carveDownTo(10);
    char *other = znStrAlloc(19);  // block of 20: a new StrBlock
    EXPECT_NE(other - 1, rest);
    EXPECT_EQ(znStrAlloc(9) - 1, rest);  // block of 10 from its list
    EXPECT_EQ(znStrAlloc(19), other + 20);
}

TEST(ZnStrPool, ARestTooSmallForALinkIsAbandoned) {
    char *rest = carveDownTo(3);
    znStrAlloc(19);
    for (int32_t size = 2; size <= 62; size++) EXPECT_NE(znStrAlloc(size) - 1, rest) << size;
}

class ZnStrPoolOff : public ::testing::TestWithParam<const char *> {};

TEST_P(ZnStrPoolOff, EveryStringIsAPlainAllocation) {
    memtest::setEnv(GetParam(), "1");
    znStrFree(znStrAlloc(5));  // the order records made at the first use
    memtest::installRecorder();
    for (int32_t size : {0, 1, 2, 62, 63}) {
        recorder().sizes.clear();
        recorder().freed.clear();
        char *s = znStrAlloc(size);
        ASSERT_EQ(recorder().sizes.size(), 1u) << size;
        EXPECT_EQ(recorder().sizes[0], static_cast<size_t>(size == 0 ? 1 : size)) << size;
        znStrFree(s);
        ASSERT_EQ(recorder().freed.size(), 1u) << size;
        EXPECT_EQ(recorder().freed[0], s) << size;
    }
}

INSTANTIATE_TEST_SUITE_P(Switches, ZnStrPoolOff, ::testing::Values("ZN_STRDISABLE", "ZN_PURIFY"));

TEST(ZnStrBuf, GrowsToTwiceTheNeededLength) {
    static const std::string hundred(100, 'q');
    struct Case {
        int32_t capacity;                   // at creation
        std::vector<const char *> appends;  // texts appended
        int32_t finalCapacity;              // capacity afterwards
    } cases[] = {
        {4, {"abcdef"}, 12},   {4, {"ab", "cd"}, 4}, {4, {"ab", "cd", "e"}, 10},
        {0, {"", nullptr}, 0}, {0, {"x"}, 2},        {3, {hundred.c_str()}, 200},
    };
    for (const Case &c : cases) {
        znStrBuf *b = znStrBufNew(c.capacity);
        EXPECT_STREQ(znStrBufText(b), "");
        std::string expected;
        for (const char *a : c.appends) {
            znStrBufAppend(b, a);
            if (a) expected += a;
        }
        EXPECT_EQ(znStrBufText(b), expected);
        EXPECT_EQ(b->length, static_cast<int32_t>(expected.size()));
        EXPECT_EQ(b->capacity, c.finalCapacity) << expected;
        znStrBufClear(b);
        EXPECT_STREQ(znStrBufText(b), "");
        EXPECT_EQ(b->length, 0);
        EXPECT_EQ(b->capacity, c.finalCapacity);
        znStrBufAppend(b, "z");
        EXPECT_STREQ(znStrBufText(b), "z");
        znStrBufFree(b);
    }
}

}  // namespace
