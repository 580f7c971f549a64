// INIT and CONTEXT: the INIT notices, the binding of a context to the window
// of the latest INIT, the list and the exact trace lines.
#include "tests/support/handlers.h"

namespace {

// The two contexts differ in every field, so a comparison that succeeds against one of them cannot
// have matched the other.
const Ctx ctxA = {1, 2, 3, 4, "hostA", 10, 1};
const Ctx ctxB = {5, 6, 7, 8, "hostB", 20, 2};

TEST_F(Handlers, InitWithNoContextsOnlyTracesAndSetsTheClient) {
    HandleInit(0, 0xAAAA);
    EXPECT_EQ(traced(), std::vector<std::string>{line("HandleInit()", "AppWindow is", 0xAAAA)});
    EXPECT_EQ(RtzState.hWndClient, 0xAAAAu);
    // A notice goes out per listed context, so with an empty list the fake window system must
    // record no call.
    EXPECT_EQ(platFakeCallCount(), 0u);
}

TEST_F(Handlers, ContextBindsToTheLatestInit) {
    HandleInit(0, 0xA1);
    HandleInit(0, 0xB1);
    // The same junk value fills both links, the window word and the two `words`. The checks below
    // separate what the handler sets itself (window, prev, next) from what it keeps out of the
    // payload (`words`).
    Bytes p = contextPayload(ctxA, 0x5A5A5A5Au);  // junk in the links and window word
    HandleContext(0, p.data(), static_cast<uint32_t>(p.size()));
    ASSERT_EQ(contextCount(), 1u);
    const ClientContext *c = RtzState.TheContextList;
    EXPECT_EQ(c->window, 0xB1u);
    EXPECT_EQ(c->prev, nullptr);
    EXPECT_EQ(c->next, nullptr);
    EXPECT_EQ(c->words[0], 0x5A5A5A5Au);
    EXPECT_EQ(c->words[1], 0x5A5A5A5Au);
    IpcContextId want = ctxValue(ctxA);
    // 127 is the comparison's result for identical ids; a pair that does not match gives -1.
    EXPECT_EQ(IpcContextIdCompare(&want, &c->contextId), 127);
}

TEST_F(Handlers, ContextTraceLinesFirstAndLater) {
    HandleInit(0, 0xA1);
    Bytes a = contextPayload(ctxA);
    HandleContext(0, a.data(), static_cast<uint32_t>(a.size()));
    // The expected lines contain the address of the new entry, so they can only be built once the
    // handler has run.
    const ClientContext *first = RtzState.TheContextList;
    std::vector<std::string> want = {
        line("HandleInit()", "AppWindow is", 0xA1),
        line("In HandleContext()", "hWndClient is", 0xA1),
        line("HandleContext(): New Context = " + hexAddress(first) + ", TheContextList = 0", " ", 0),
        line("TheContextList did not exist. Creating", "hWndClient is", 0xA1),
    };
    EXPECT_EQ(traced(), want);

    clearTrace();
    // All-ones junk in the links this time: with an entry already listed, the new one must still
    // be joined to it by real pointers.
    Bytes b = contextPayload(ctxB, 0xFFFFFFFFu);
    HandleContext(0, b.data(), static_cast<uint32_t>(b.size()));
    const ClientContext *second = RtzState.TheContextList;
    // The traced TheContextList is the head before the insertion: it shows the first entry
    // although the list already starts with the second when this is checked.
    want = {
        line("In HandleContext()", "hWndClient is", 0xA1),
        line("HandleContext(): New Context = " + hexAddress(second) + ", TheContextList = " + hexAddress(first), " ",
             0),
        line("TheConextList existed. Adding", "hWndClient is", 0xA1),
    };
    EXPECT_EQ(traced(), want);
    ASSERT_EQ(contextCount(), 2u);
    EXPECT_EQ(second->next, first);
    EXPECT_EQ(first->prev, second);
    EXPECT_TRUE(listsWellLinked());
}

TEST_F(Handlers, InitNotifiesEveryContextInListOrder) {
    struct Seen {
        std::vector<std::string> linesAtNotice;  // trace lines when each notice arrived
    } seen;
    HandleInit(0, 0xA1);
    Bytes a = contextPayload(ctxA);
    HandleContext(0, a.data(), static_cast<uint32_t>(a.size()));
    HandleInit(0, 0xB1);
    Bytes b = contextPayload(ctxB);
    HandleContext(0, b.data(), static_cast<uint32_t>(b.size()));
    HandleContext(0, b.data(), static_cast<uint32_t>(b.size()));  // a window with two contexts
    // The repeated CONTEXT is not merged with its equal, and new entries go to the head, so the
    // list reads 0xB1, 0xB1, 0xA1.
    const ClientContext *c0 = RtzState.TheContextList, *c1 = c0->next, *c2 = c1->next;
    // The INIT of 0xB1 already notified the context on 0xA1; without this clearing the count below
    // would be 4 instead of 3.
    platFakeClearCalls();
    clearTrace();
    // The notice must be sent after the line before it and waited for.
    auto script = [](const PlatFakeCall *, void *ctx) -> intptr_t {
        static_cast<Seen *>(ctx)->linesAtNotice.push_back("notice");
        return 0;
    };
    platFakeSetClient(0xA1, script, &seen);
    platFakeSetClient(0xB1, script, &seen);
    HandleInit(0, 0xC1);

    ASSERT_EQ(platFakeCallCount(), 3u);
    // Notices go per context and not per window, so 0xB1 is told twice.
    const PlatHwnd order[] = {0xB1, 0xB1, 0xA1};
    for (size_t i = 0; i < 3; i++) {
        const PlatFakeCall *call = platFakeCall(i);
        EXPECT_EQ(call->kind, PLAT_FAKE_SEND);
        EXPECT_EQ(call->hwnd, order[i]);
        EXPECT_EQ(call->message, 1824u);
        EXPECT_EQ(call->wParam, 5700u);
        // The message goes to the window a context is bound to, while lParam carries the window of
        // the new INIT.
        EXPECT_EQ(call->lParam, 0xC1);
    }
    // One opening line and four per context make 13 lines. Only "Sending INIT" names the receiver;
    // the counter starts at 0 and follows list order.
    std::vector<std::string> want = {line("HandleInit()", "AppWindow is", 0xC1)};
    const ClientContext *cs[] = {c0, c1, c2};
    for (int i = 0; i < 3; i++) {
        want.push_back(line("Sending INIT", "to window", order[i]));
        want.push_back(
            line("HandleInit(): Counter = " + std::to_string(i) + ", Context = " + hexAddress(cs[i]), " ", 0));
        want.push_back(line("HandleInit()", "AppWindow is", 0xC1));
        want.push_back(line("Returned from INIT", "Aye", 0xC1));
    }
    EXPECT_EQ(traced(), want);
    EXPECT_EQ(seen.linesAtNotice.size(), 3u);
    EXPECT_EQ(RtzState.hWndClient, 0xC1u);
}

// A CONTEXT that cannot be taken writes its first line and adds nothing;
// under ASan a read past the payload's own block is an error.
TEST_F(Handlers, ShortOrMissingContextAddsNothing) {
    HandleInit(0, 0xA1);
    clearTrace();
    Bytes full = contextPayload(ctxA);
    for (uint32_t n = 0; n < RTZ_CONTEXT_PAYLOAD; n++) {
        unsigned char *block = new unsigned char[n == 0 ? 1 : n];
        std::memcpy(block, full.data(), n);
        HandleContext(0, block, n);
        delete[] block;
    }
    // A full length with a null pointer must be refused too, so the length check alone is not
    // enough.
    HandleContext(0, nullptr, RTZ_CONTEXT_PAYLOAD);
    std::vector<std::string> got = traced();
    // One line for each length from 0 to 59 and one for the null payload, 61 in all.
    EXPECT_EQ(got,
              std::vector<std::string>(RTZ_CONTEXT_PAYLOAD + 1, line("In HandleContext()", "hWndClient is", 0xA1)));
    EXPECT_EQ(RtzState.TheContextList, nullptr);

    // A longer payload is taken by its first 60 bytes.
    full.resize(100, 0xEE);
    HandleContext(0, full.data(), static_cast<uint32_t>(full.size()));
    ASSERT_EQ(contextCount(), 1u);
    // The 0xEE bytes appended after the payload must neither cause a refusal nor reach the stored
    // id.
    IpcContextId want = ctxValue(ctxA);
    EXPECT_EQ(IpcContextIdCompare(&want, &RtzState.TheContextList->contextId), 127);
}

}  // namespace
