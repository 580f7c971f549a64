// The plain mode: what reaches the platform allocator, the out-of-memory
// handler with its purge rounds, and requests that cannot be represented.
#include "tests/support/mem.h"
#include "znlib/mem/znmem.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using memtest::recorder;

// Each zero factor is raised to one by itself, before multiplying: 0 x 5 asks for 5 bytes, 3 x 0
// for 3 and 0 x 0 for 1. A caller therefore gets a real block even for an empty request.
TEST(ZnMemPlain, RequestsReachThePlatformWithZeroRaisedToOne) {
    memtest::installRecorder();
    struct Case {
        uint32_t count, size;  // znCalloc arguments (count 0: znMalloc of size)
        bool calloc;           // which entry point
        size_t expected;       // bytes the platform is asked for
    } cases[] = {
        {0, 0, false, 1}, {0, 7, false, 7}, {0, 5, true, 5}, {3, 0, true, 3}, {0, 0, true, 1}, {4, 6, true, 24},
    };
    for (const Case &c : cases) {
        // Cleared for each case, so the single size expected below belongs to this call.
        recorder().sizes.clear();
        unsigned char *p =
            static_cast<unsigned char *>(c.calloc ? znCalloc(c.count, c.size, "t") : znMalloc(c.size, "t"));
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(recorder().sizes.size(), 1u);
        EXPECT_EQ(recorder().sizes[0], c.expected) << c.count << " x " << c.size;
        if (c.calloc) {
            // Checks the raised size, so the one byte behind a 0 x 0 request has to be zero as
            // well.
            for (size_t i = 0; i < c.expected; i++) EXPECT_EQ(p[i], 0) << i;
        }
        znFree(p);
    }
}

TEST(ZnMemPlain, ReallocKeepsContentsAndNullActsAsMalloc) {
    char *p = static_cast<char *>(znRealloc(nullptr, 4, "t"));
    std::memcpy(p, "abc", 4);
    p = static_cast<char *>(znRealloc(p, 4000, "u"));
    EXPECT_STREQ(p, "abc");
    // Shrinking to 2 bytes cuts off the terminator, so the contents are compared by length and not
    // as a string.
    p = static_cast<char *>(znRealloc(p, 2, "u"));
    EXPECT_EQ(std::memcmp(p, "ab", 2), 0);
    znFree(p);
}

TEST(ZnMemPlain, FreeOfNullIsIgnoredAndStatsSayNothing) {
    // Installed before the free, so that a null passed on to the platform would show up in the
    // freed list.
    memtest::installRecorder();
    znFree(nullptr);
    EXPECT_TRUE(recorder().freed.empty());
    znMemStats(memtest::collectLine);
    EXPECT_TRUE(memtest::statsLines().empty());
}

TEST(ZnMemPlain, MemdbgWithPurifyStaysPlain) {
    memtest::setEnv("ZN_MEMDBG", "1");
    memtest::setEnv("ZN_PURIFY", "1");
    memtest::installRecorder();
    void *p = znMalloc(5, "t");
    // One request means no separate record for the block; the tracking mode makes two, and would
    // raise these 5 bytes to 24.
    ASSERT_EQ(recorder().sizes.size(), 1u);  // NOLINT(clang-analyzer-unix.Malloc): a failed test may leak
    EXPECT_EQ(recorder().sizes[0], 5u);      // no guards around the block
    znFree(p);
    znFree(nullptr);  // would be an internal error when tracking
    znMemStats(memtest::collectLine);
    EXPECT_TRUE(memtest::statsLines().empty());
}

int purgeRounds = 0;
void countingPurge() { purgeRounds++; }

TEST(ZnMemPlain, OneFailedRequestIsRetriedAfterOnePurgeRound) {
    // Registered before the recorder starts counting, so memory the registry may need does not
    // shift the request numbers below.
    znMemPurgeAdd(countingPurge);
    memtest::installRecorder();
    // Both ends of the range are 2, so exactly one request fails and the retry gets through.
    recorder().failFrom = recorder().failTo = 2;
    void *a = znMalloc(10, "t");
    EXPECT_EQ(purgeRounds, 0);
    void *b = znMalloc(10, "t");  // request 2 fails, request 3 succeeds
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(purgeRounds, 1);
    // Counted before the realloc, which makes a request of its own: one for a, the failed one for
    // b, and its retry.
    EXPECT_EQ(recorder().requests, 3);
    void *c = znRealloc(b, 20, "t");
    EXPECT_EQ(purgeRounds, 1);
    znFree(a);
    znFree(c);
}

// Leaves one line per purge round in the redirected stderr. It writes a fixed text and asks the
// allocator for nothing, as it runs while memory is short.
void purgeWritesLine() { std::fputs("purge\n", stderr); }

// The handler sees attempts 0, 1 and 2: two purge rounds, then the end.
TEST(ZnMemPlainDeath, LastingFailureEndsAfterTwoPurgeRounds) {
    const std::string err = memtest::outputPath("mem_plain_oom.err");
    struct Case {
        const char *what;  // which entry point fails
        int entry;         // 0 malloc, 1 calloc, 2 realloc
    } cases[] = {{"malloc", 0}, {"calloc", 1}, {"realloc", 2}};
    for (const Case &c : cases) {
        // The purge function and the block for realloc are set up while memory can still be had;
        // from the recorder's first request on, every one fails. A call that came back would give
        // itself away by the "returned" line and by status 0.
        EXPECT_EXIT(
            {
                memtest::redirect(err);
                znMemPurgeAdd(purgeWritesLine);
                void *p = znMalloc(8, "t");
                memtest::installRecorder();
                recorder().failFrom = 1;
                if (c.entry == 0) znMalloc(8, "t");
                if (c.entry == 1) znCalloc(2, 8, "t");
                if (c.entry == 2) znRealloc(p, 80, "t");
                std::fputs("returned\n", stderr);
                std::exit(0);
            },
            ::testing::ExitedWithCode(3), "")
            << c.what;
        EXPECT_TRUE(
            memtest::sameShown(memtest::readFile(err), memtest::plainThenAbnormalEnd("purge\npurge\nOut of memory.\n")))
            << c.what;
    }
}

// In 32 bits 65536 x 65536 wraps to 0 and 3 x 0x60000000 wraps to 0x20000000, sizes the platform
// might well grant for a block far too small. The two plain sizes do not fit a signed 32-bit
// number. All four must end as out of memory.
TEST(ZnMemPlainDeath, UnrepresentableRequestsAreMemoryThatCannotBeHad) {
    const std::string err = memtest::outputPath("mem_plain_big.err");
    struct Case {
        uint32_t count, size;  // znCalloc arguments; count 0 means znMalloc(size)
    } cases[] = {{65536, 65536}, {3, 0x60000000}, {0, 0x80000000u}, {0, 0xFFFFFFFFu}};
    for (const Case &c : cases) {
        EXPECT_EXIT(
            {
                memtest::redirect(err);
                memtest::installRecorder();
                if (c.count == 0)
                    znMalloc(c.size, "t");
                else
                    znCalloc(c.count, c.size, "t");
                std::exit(recorder().requests == 0 ? 0 : 1);
            },
            ::testing::ExitedWithCode(3), "")
            << c.count << " x " << c.size;
        // No purge function is registered here, so no purge lines come before the message.
        EXPECT_TRUE(memtest::sameShown(memtest::readFile(err), memtest::plainThenAbnormalEnd("Out of memory.\n")));
    }
}

}  // namespace
