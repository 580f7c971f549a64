// The fake window system: recorded sends and posts, and a scripted client that
// sends a request back while it is being served (the re-entry the daemon must
// survive).
#include "platform/fake/platfake.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> seen;  // what the test window received, in order
int depth, deepest;             // nesting of the test window's procedure

intptr_t ownProc(PlatHwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg != PLAT_WM_COPYDATA) return 0;
    const PlatCopyData *cd = reinterpret_cast<const PlatCopyData *>(lParam);
    depth++;
    if (depth > deepest) deepest = depth;
    seen.push_back(std::to_string(cd->code) + ":" + std::string(static_cast<const char *>(cd->data), cd->length));
    // Deliver to the client the way the daemon does: a post, then a send.
    if (cd->code == 1827) {
        platPostMessage(200, PLAT_WM_NULL, 0, 0);
        platSendCopyData(200, 0, 1833, "hello", 5);
    }
    depth--;
    return static_cast<intptr_t>(wParam);
}

// The client answers a delivery by sending a request of its own back.
intptr_t client(const PlatFakeCall *call, void *context) {
    PlatHwnd own = *static_cast<PlatHwnd *>(context);
    if (call->kind == PLAT_FAKE_COPYDATA && call->code == 1833) platSendCopyData(own, 200, 1824, "back", 4);
    return 55;
}

TEST(Fake, RecordsAndScriptsClients) {
    platFakeInstall();
    PlatWindowClass cls{"own", ownProc, 0, nullptr};
    ASSERT_TRUE(platRegisterClass(&cls));
    PlatHwnd own = platCreateWindow("own", "OWN", PLAT_WS_OVERLAPPEDWINDOW);
    ASSERT_NE(own, 0u);
    EXPECT_EQ(platFindWindow("OWN"), own);
    platFakeSetClient(200, client, &own);

    int status = -1;
    EXPECT_EQ(platSendCopyData(own, 9, 1827, "multi", 5, &status), 9);
    EXPECT_EQ(status, PLAT_SEND_DONE);
    EXPECT_EQ(seen, (std::vector<std::string>{"1827:multi", "1824:back"}));
    EXPECT_EQ(deepest, 2);  // the client's request arrived inside the first

    ASSERT_EQ(platFakeCallCount(), 2u);
    const PlatFakeCall *post = platFakeCall(0), *send = platFakeCall(1);
    EXPECT_EQ(post->kind, PLAT_FAKE_POST);
    EXPECT_EQ(post->hwnd, 200u);
    EXPECT_EQ(post->message, PLAT_WM_NULL);
    EXPECT_EQ(send->kind, PLAT_FAKE_COPYDATA);
    EXPECT_EQ(send->code, 1833u);
    ASSERT_TRUE(send->hasData);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(send->data), send->length), "hello");
    // A window the fake does not know gets nothing: GONE.
    EXPECT_EQ(platSendCopyData(4321, own, 1, "x", 1, &status), 0);
    EXPECT_EQ(status, PLAT_SEND_GONE);
}

TEST(Fake, LoopEndsOnQuitAndNeverHangs) {
    platFakeInstall();
    PlatWindowClass cls{"own", ownProc, 0, nullptr};
    ASSERT_TRUE(platRegisterClass(&cls));
    PlatHwnd own = platCreateWindow("own", nullptr, 0);
    ASSERT_TRUE(platPostMessage(own, PLAT_WM_USER, 1, 2));
    platPostQuitMessage(0);
    PlatMsg m;
    ASSERT_EQ(platGetMessage(&m), 1);  // posted messages come before the quit
    EXPECT_EQ(m.message, PLAT_WM_USER);
    EXPECT_EQ(m.lParam, 2);
    EXPECT_EQ(platGetMessage(&m), 0);
    EXPECT_EQ(platGetMessage(&m), 0);  // nothing more will come: the end, as on a quit
}

// platNextMessage: a window system's error is not the end of a loop; the
// first is reported once, and the messages after it still come.
TEST(Fake, AnErrorOfTheWindowSystemIsReportedOnceAndTheLoopGoesOn) {
    platFakeInstall();
    PlatWindowClass cls{"own", ownProc, 0, nullptr};
    ASSERT_TRUE(platRegisterClass(&cls));
    PlatHwnd own = platCreateWindow("own", nullptr, 0);
    ASSERT_TRUE(platPostMessage(own, PLAT_WM_USER, 1, 2));
    ASSERT_TRUE(platPostMessage(own, PLAT_WM_USER, 3, 4));
    static int reports;
    reports = 0;
    platFakeFailGetMessage(3);
    PlatMsg m;
    PlatLoopErrors errors{};
    auto report = [](const char *) { reports++; };
    ASSERT_TRUE(platNextMessage(&m, &errors, report));
    EXPECT_EQ(m.lParam, 2);
    EXPECT_EQ(errors.total, 3u);
    EXPECT_EQ(errors.inARow, 0u);
    platFakeFailGetMessage(2);
    ASSERT_TRUE(platNextMessage(&m, &errors, report));
    EXPECT_EQ(m.lParam, 4);
    EXPECT_EQ(errors.total, 5u);
    EXPECT_EQ(reports, 1);                               // the first error only
    EXPECT_FALSE(platNextMessage(&m, &errors, report));  // the end: nothing more comes
}

}  // namespace
