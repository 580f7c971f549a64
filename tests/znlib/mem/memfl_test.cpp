// The small-block free lists: size classes, last-in first-out reuse, chunk
// carving and the hand-back of rests, the switches and the chunk size.
#include "tests/support/mem.h"
#include "znlib/exit/znonexit.h"
#include "znlib/mem/znmem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

using memtest::recorder;

char *flAlloc(uint32_t size) { return static_cast<char *>(znMemFlAlloc(size, "t")); }

size_t countRequests(size_t bytes) {
    const std::vector<size_t> &s = recorder().sizes;
    return static_cast<size_t>(std::count(s.begin(), s.end(), bytes));
}

// Consecutive carves from one chunk lie one class apart.
TEST(ZnMemFl, RequestsTakeTheirClassSize) {
    struct Case {
        uint32_t size;   // request
        ptrdiff_t step;  // class size
    } cases[] = {{0, 8}, {1, 8}, {7, 8}, {8, 8}, {9, 16}, {100, 104}, {153, 160}, {160, 160}};
    for (const Case &c : cases) {
        char *a = flAlloc(c.size);
        char *b = flAlloc(0);
        EXPECT_EQ(b - a, c.step) << c.size;
    }
}

TEST(ZnMemFl, LargerRequestsGoToZnMallocWithTheClassSize) {
    memtest::installRecorder();
    flAlloc(1);  // the heads and the first chunk
    recorder().sizes.clear();
    void *p = flAlloc(161);
    ASSERT_EQ(recorder().sizes.size(), 1u);
    EXPECT_EQ(recorder().sizes[0], 168u);
    recorder().freed.clear();
    znMemFlFree(p, 161);
    ASSERT_EQ(recorder().freed.size(), 1u);
    EXPECT_EQ(recorder().freed[0], p);
}

TEST(ZnMemFl, LastReturnedIsFirstReused) {
    char *a = flAlloc(24), *b = flAlloc(20), *c = flAlloc(17);
    znMemFlFree(a, 24);
    znMemFlFree(b, 20);
    EXPECT_NE(flAlloc(16), b);  // another class
    EXPECT_EQ(flAlloc(24), b);
    EXPECT_EQ(flAlloc(23), a);
    EXPECT_NE(flAlloc(24), c);
    znMemFlFree(nullptr, 24);  // ignored: the list stays whole
    char *d = flAlloc(24);
    EXPECT_NE(d, nullptr);
    znMemFlFree(d, 24);
    EXPECT_EQ(flAlloc(24), d);
}

TEST(ZnMemFl, A32000ByteChunkHolds200BlocksOf160) {
    memtest::installRecorder();
    std::vector<char *> blocks;
    for (int i = 0; i < 200; i++) blocks.push_back(flAlloc(160));
    EXPECT_EQ(countRequests(32000), 1u);
    for (int i = 1; i < 200; i++) ASSERT_EQ(blocks[i] - blocks[i - 1], 160) << i;
    flAlloc(160);
    EXPECT_EQ(countRequests(32000), 2u);
}

TEST(ZnMemFl, ARestTooSmallForTheRequestJoinsItsOwnClass) {
    memtest::installRecorder();
    char *last = nullptr;
    for (int i = 0; i < 199; i++) flAlloc(160);
    last = flAlloc(136);  // 24 bytes of the chunk remain
    EXPECT_EQ(countRequests(32000), 1u);
    char *fresh = flAlloc(32);
    EXPECT_EQ(countRequests(32000), 2u);
    EXPECT_NE(fresh, last + 136);
    EXPECT_EQ(flAlloc(24), last + 136);  // the rest, from the 24-byte list
    EXPECT_EQ(flAlloc(32), fresh + 32);  // carving goes on in the new chunk
}

TEST(ZnMemFl, BlocksReturnedBeforeTheFirstAllocationGoToZnFree) {
    memtest::installRecorder();
    void *p = znMalloc(40, "t");
    znMemFlFree(p, 40);
    ASSERT_EQ(recorder().freed.size(), 1u);
    EXPECT_EQ(recorder().freed[0], p);
}

TEST(ZnMemFl, AfterReleaseChunkBlocksNeverReachThePlatformFree) {
    memtest::installRecorder();
    char *inChunk = flAlloc(40);
    znMemFlRelease(nullptr);
    recorder().freed.clear();
    znMemFlFree(inChunk, 40);
    EXPECT_TRUE(recorder().freed.empty());
    void *later = flAlloc(40);  // the lists are off: a block of its own
    znMemFlFree(later, 40);
    ASSERT_EQ(recorder().freed.size(), 1u);
    EXPECT_EQ(recorder().freed[0], later);
}

// Switches that turn the lists off: every request is a znMalloc of the class.
class ZnMemFlOff : public ::testing::TestWithParam<const char *> {};

TEST_P(ZnMemFlOff, EveryRequestIsAnAllocationOfItsOwn) {
    memtest::setEnv(GetParam(), "1");
    memtest::installRecorder();
    void *a = flAlloc(5);
    void *b = flAlloc(5);
    EXPECT_EQ(countRequests(32000), 0u);
    recorder().freed.clear();
    znMemFlFree(a, 5);
    znMemFlFree(b, 5);
    // Each block goes back to the platform (under ZN_MEMDBG from 8 bytes
    // before it, where its front guard starts).
    size_t back = 0;
    for (void *f : recorder().freed)
        for (void *p : {a, b})
            if (f == p || f == static_cast<char *>(p) - 8) back++;
    EXPECT_EQ(back, 2u);
}

INSTANTIATE_TEST_SUITE_P(Switches, ZnMemFlOff, ::testing::Values("ZN_MEMDBG", "ZN_PURIFY", "ZN_MEMFLDISABLE"));

TEST(ZnMemFl, UnderMemdbgEverySmallBlockIsTrackedWithItsClassSize) {
    memtest::setEnv("ZN_MEMDBG", "1");
    void *p = znMemFlAlloc(5, "small record");
    memtest::statsLines().clear();
    znMemStats(memtest::collectLine);
    std::vector<std::string> &lines = memtest::statsLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "        small record:      8 (100%) ********"), lines.end());
    znMemFlFree(p, 5);
}

// ZN_BLOCKSIZE and the chunk size it gives.
struct BlockSizeCase {
    const char *value;  // ZN_BLOCKSIZE
    size_t chunk;       // bytes of each chunk
};

void PrintTo(const BlockSizeCase &c, std::ostream *os) { *os << '"' << c.value << '"'; }

class ZnMemFlBlockSize : public ::testing::TestWithParam<BlockSizeCase> {};

TEST_P(ZnMemFlBlockSize, ChunkSize) {
    memtest::setEnv("ZN_BLOCKSIZE", GetParam().value);
    memtest::installRecorder();
    flAlloc(160);
    EXPECT_EQ(countRequests(GetParam().chunk), 1u) << GetParam().value;
    // A chunk holds chunk / 160 blocks of 160; one more starts the next.
    size_t blocks = GetParam().chunk / 160;
    for (size_t i = 1; i < blocks; i++) flAlloc(160);
    EXPECT_EQ(countRequests(GetParam().chunk), 1u) << GetParam().value;
    flAlloc(160);
    EXPECT_EQ(countRequests(GetParam().chunk), 2u) << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(Values, ZnMemFlBlockSize,
                         ::testing::Values(BlockSizeCase{"64000", 64000}, BlockSizeCase{"  +64000 bytes", 64000},
                                           BlockSizeCase{"abc", 32000}, BlockSizeCase{"1001", 1000},
                                           BlockSizeCase{"160", 160}, BlockSizeCase{"159", 32000},
                                           BlockSizeCase{"-64000", 32000}, BlockSizeCase{"99999999999", 32000}));

}  // namespace
