// Raising to traps with class masks, passing on, absorbing, and the end of
// the process when nobody catches.
#include "znlib/err/znerr.h"
#include "znlib/err/znerrdisp.h"
#include "znlib/exit/znprocend.h"

#include <gtest/gtest.h>

#include "boxes.h"

#include <string>

namespace {

// What a death test expects on standard error: the text when the process has
// a console; without one (Wine gives none) the texts go to message boxes.
const char *onConsole(const char *pattern) { return znHasConsole() ? pattern : ""; }

// Raises a class-2 error under an inner trap of mask 1: the inner trap is
// dropped, the outer one (mask -1 or 2) gets control, and the head moves back
// out past both.
TEST(ErrRaise, PassesOverNonMatchingInnerTrap) {
    for (int32_t outerMask : {(znErrMaskAll), (znErrClassResource)}) {
        ErrorTrap *before = znErrTrapHead();
        bool innerBodyEnded = false, innerHandled = false;
        bool completed = znErrTry(
            outerMask,
            [&] {
                znErrTry(
                    znErrClassMisuse,
                    [&] {
                        znErrRaiseText(znErrClassResource, "t", znSevError, "deep");
                        innerBodyEnded = true;
                    },
                    [&](int32_t, ErrorObject *) {
                        innerHandled = true;
                        return znErrAbsorb;
                    });
            },
            [&](int32_t raisedClass, ErrorObject *pending) {
                EXPECT_EQ(raisedClass, znErrClassResource);
                EXPECT_STREQ(znErrGetText(pending), "deep");
                EXPECT_EQ(znErrTrapHead(), before);  // both traps are gone
                return znErrAbsorb;
            });
        EXPECT_FALSE(completed);
        EXPECT_FALSE(innerBodyEnded);
        EXPECT_FALSE(innerHandled);
        EXPECT_EQ(znErrTrapHead(), before);
        EXPECT_EQ(znErrPending(), nullptr);
        EXPECT_EQ(znErrRaisedClass(), 0);
    }
}

TEST(ErrRaise, NormalEndRestoresHead) {
    ErrorTrap *before = znErrTrapHead();
    ErrorTrap *inside = nullptr;
    EXPECT_TRUE(znErrTry(
        znErrMaskAll, [&] { inside = znErrTrapHead(); }, [](int32_t, ErrorObject *) { return znErrAbsorb; }));
    EXPECT_NE(inside, nullptr);
    EXPECT_NE(inside, before);
    EXPECT_EQ(znErrTrapHead(), before);
}

// A handler that passes on hands the same chain to the outer trap; the outer
// handler absorbs it, which releases everything raised since it was set.
TEST(ErrRaise, PassOnReachesOuterTrapWithTheSameChain) {
    ErrorObject *seenInner = nullptr, *seenOuter = nullptr;
    int innerCleanups = 0;
    znErrTry(
        znErrClassResource,
        [&] {
            znErrTry(
                znErrMaskAll, [] { znErrRaiseText(znErrClassResource, "c", znSevError, "x"); },
                [&](int32_t, ErrorObject *pending) {
                    seenInner = pending;
                    innerCleanups++;
                    return znErrPassOn;
                });
        },
        [&](int32_t raisedClass, ErrorObject *pending) {
            EXPECT_EQ(raisedClass, znErrClassResource);
            seenOuter = pending;
            return znErrAbsorb;
        });
    EXPECT_EQ(innerCleanups, 1);
    EXPECT_NE(seenInner, nullptr);
    EXPECT_EQ(seenInner, seenOuter);
    EXPECT_EQ(seenOuter->next, nullptr);  // re-raising the pending error did not chain it to itself
    EXPECT_EQ(znErrPending(), nullptr);
}

// A trap set while an error is pending absorbs only what was raised under it.
TEST(ErrRaise, AbsorbRestoresThePendingErrorOfTheTrap) {
    ErrorObject *older = nullptr;
    znErrTry(
        znErrMaskAll,
        [&] {
            znErrTry(
                znErrMaskAll, [] { znErrRaiseText(znErrClassResource, "c", znSevError, "older"); },
                [&](int32_t, ErrorObject *pending) {
                    older = pending;
                    // Still in the handler (older pending): guard a new region.
                    bool done = znErrTry(
                        znErrMaskAll, [] { znErrRaiseText(znErrClassMisuse, "c", znSevError, "newer"); },
                        [&](int32_t raisedClass, ErrorObject *now) {
                            EXPECT_EQ(raisedClass, znErrClassMisuse);
                            EXPECT_STREQ(znErrGetText(now), "newer");
                            EXPECT_EQ(now->next, older);  // newest leads the chain
                            return znErrAbsorb;
                        });
                    EXPECT_FALSE(done);
                    EXPECT_EQ(znErrPending(), older);
                    EXPECT_EQ(older->next, nullptr);
                    EXPECT_EQ(znErrRaisedClass(), 0);
                    return znErrPassOn;
                });
        },
        [&](int32_t raisedClass, ErrorObject *pending) {
            EXPECT_EQ(raisedClass, znErrClassResource);  // passed on with the class it caught
            EXPECT_EQ(pending, older);
            return znErrAbsorb;
        });
    EXPECT_EQ(znErrPending(), nullptr);
}

// A chain that already holds the pending error, or is part of it, is raised
// without looping back on itself.
TEST(ErrRaise, RaisingAChainThatHoldsThePendingErrorDoesNotLoop) {
    ZnErrTrapScope outer(znErrMaskAll);
    ErrorObject *first = nullptr;
    for (int round = 0; round < 2; round++) {
        ZnErrTrapScope trap(znErrMaskAll);
        try {
            if (round == 0) znErrRaiseText(znErrClassResource, "a", znSevError, "first");
            // The pending error is chained behind the new one by hand.
            znErrRaise(znErrClassResource, znErrChain(znErrNewText("b", znSevError, "second"), first));
        } catch (const ZnErrUnwind &u) {
            ASSERT_TRUE(trap.Owns(u));
        }
        if (round == 0) first = znErrPending();
    }
    EXPECT_STREQ(znErrFormat(znErrPending(), AlertBox), "b-E: second\n+a-E: first");
    // Raising the tail of the pending chain keeps the whole chain.
    ErrorObject *whole = znErrPending();
    {
        ZnErrTrapScope trap(znErrMaskAll);
        try {
            znErrRaise(znErrClassResource, first);
        } catch (const ZnErrUnwind &u) {
            ASSERT_TRUE(trap.Owns(u));
        }
    }
    EXPECT_EQ(znErrPending(), whole);
    EXPECT_STREQ(znErrFormat(znErrPending(), AlertBox), "b-E: second\n+a-E: first");
    outer.Absorb();
    EXPECT_EQ(znErrPending(), nullptr);
}

// Unwinding runs the destructors of the frames it leaves.
TEST(ErrRaise, UnwindRunsDestructorsOfSkippedFrames) {
    struct Guard {
        int *count;
        ~Guard() { ++*count; }
    };
    int released = 0;
    znErrTry(
        znErrMaskAll,
        [&] {
            Guard g{&released};
            znErrTry(
                znErrClassMisuse,
                [&] {
                    Guard h{&released};
                    znErrRaiseText(znErrClassResource, "c", znSevError, "x");
                },
                [](int32_t, ErrorObject *) { return znErrAbsorb; });
        },
        [&](int32_t, ErrorObject *) {
            EXPECT_EQ(released, 2);
            return znErrAbsorb;
        });
    EXPECT_EQ(released, 2);
}

// The scope object used directly, as a guarded function would.
TEST(ErrRaise, ScopeObjectProtocol) {
    ErrorTrap *before = znErrTrapHead();
    bool caught = false;
    {
        ZnErrTrapScope trap(znErrMaskAll);
        try {
            znErrRaiseText(znErrClassMisuse, "c", znSevError, "x");
        } catch (const ZnErrUnwind &u) {
            ASSERT_TRUE(trap.Owns(u));
            caught = true;
        }
        EXPECT_EQ(znErrTrapHead(), before);
        trap.Absorb();
    }
    EXPECT_TRUE(caught);
    EXPECT_EQ(znErrTrapHead(), before);
    EXPECT_EQ(znErrPending(), nullptr);
}

TEST(ErrRaiseDeath, UnmatchedRaiseShowsAndExitsWith3) {
    ERRFIX_SKIP_IF_SHOWING_BLOCKS();
    EXPECT_EXIT(
        {
            znErrTry(
                znErrClassMisuse, [] { znErrRaiseText(znErrClassResource, "znTest", znSevWarning, "nobody catches"); },
                [](int32_t, ErrorObject *) { return znErrAbsorb; });
        },
        ::testing::ExitedWithCode(3), onConsole("^znTest-W: nobody catches\nAbnormal program termination\n$"));
}

TEST(ErrRaiseDeath, UnmatchedRaiseCarriesOlderPendingErrors) {
    ERRFIX_SKIP_IF_SHOWING_BLOCKS();
    EXPECT_EXIT(
        {
            znErrTry(
                znErrMaskAll, [] { znErrRaiseText(znErrClassResource, "a", znSevError, "first"); },
                [](int32_t, ErrorObject *) {
                    znErrRaiseText(znErrClassResource, "b", znSevError, "second");
                    return znErrAbsorb;
                });
        },
        ::testing::ExitedWithCode(3), onConsole("^b-E: second\n\\+a-E: first\nAbnormal program termination\n$"));
}

TEST(ErrRaiseDeath, UnmatchedFatalEndsInsideTheDispatch) {
    ERRFIX_SKIP_IF_SHOWING_BLOCKS();
    EXPECT_EXIT(
        znErrRaiseText(znErrClassResource, "znMem", znSevFatal, "gone"), ::testing::ExitedWithCode(3),
        onConsole(
            "^\n\\*\\*\\* Fatal error encountered \\*\\*\\*\nznMem: Fatal: gone\nAbnormal program termination\n$"));
}

}  // namespace
