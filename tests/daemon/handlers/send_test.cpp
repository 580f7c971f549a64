// REGISTER, UNREGISTER, MULTICAST SEND and SHUTDOWN on the fake window
// system: who receives a message, what is delivered, what is traced, and what
// the removals take away.
#include "tests/support/handlers.h"

namespace {

// Calls the request handlers directly with encoded payloads and checks what they leave behind: the
// calls the fake window system recorded, the trace lines, and the context and registration lists
// in RtzState. A typical test announces contexts for windows, registers contexts for a message
// kind, clears what that setup recorded, then sends. A delivery needs both halves, because the
// registration says what is wanted and the announced context says which window gets it. The lists
// outlive a single call, so a test that loops over cases either resets them or counts on from the
// row before.
const Ctx zero = {0, 0, 0, 0, "", 0, 0};
const Ctx ctxA = {1, 2, 3, 4, "hostA", 10, 1};
const Ctx ctxB = {5, 6, 7, 8, "hostB", 20, 2};
const Ctx ctxC = {9, 9, 9, 9, "hostC", 30, 3};  // announced, never registered
const Ctx ctxD = {4, 4, 4, 4, "hostD", 40, 4};  // registered, never announced
const PlatHwnd winA = 0xA1, winB = 0xB1, winC = 0xC1;

// The context payload is built from c alone, so the window reaches the handlers through
// HandleInit, which has to run first.
void announce(PlatHwnd window, const Ctx &c) {
    HandleInit(0, window);
    Bytes p = contextPayload(c);
    HandleContext(0, p.data(), static_cast<uint32_t>(p.size()));
}

// A null senderPattern registers without a sender filter. The payload lives only for the call, so
// the list must hold copies of its own.
void doRegister(int32_t kind, const Ctx &c, const Ctx *senderPattern = nullptr) {
    Bytes p = dispatchPayload(kind, c, senderPattern);
    HandleRegister(0, p.data(), static_cast<uint32_t>(p.size()));
}

// Builds the same payload as doRegister, so equal arguments name the registration to be removed.
void doUnregister(int32_t kind, const Ctx &c, const Ctx *senderPattern = nullptr) {
    Bytes p = dispatchPayload(kind, c, senderPattern);
    HandleUnregister(0, p.data(), static_cast<uint32_t>(p.size()));
}

// The inner kind selects the registrations, while outerKind belongs to the wrapping message and
// shows up in the trace. sendPayload takes the two in the opposite order, outer first.
void doSend(int32_t kind, const Ctx &source, const Ctx &destination, const char *text = "hello",
            int32_t outerKind = 99) {
    Bytes p = sendPayload(outerKind, kind, source, destination, text);
    HandleSend(0, p.data(), static_cast<uint32_t>(p.size()));
}

void doShutdown(const Ctx &c) {
    Bytes p = shutdownPayload(c);
    HandleShutdown(0, p.data(), static_cast<uint32_t>(p.size()));
}

// The windows that received a delivery, in order.
std::vector<PlatHwnd> deliveries() {
    std::vector<PlatHwnd> out;
    // A delivery also records a posted WM_NULL, so counting every call would count it twice.
    // Repeats of a window are kept, which is how a double delivery shows.
    for (size_t i = 0; i < platFakeCallCount(); i++)
        if (platFakeCall(i)->kind == PLAT_FAKE_COPYDATA) out.push_back(platFakeCall(i)->hwnd);
    return out;
}

// One registration to make. The pattern is used only when hasPattern is set, which keeps "no
// pattern" apart from "a pattern of zeros".
struct Reg {
    int32_t kind;
    Ctx context;
    bool hasPattern;
    Ctx pattern;
};

TEST_F(Handlers, WhoReceivesAMessage) {
    // Zero words in a pattern match anything. Against this one ctxA passes, since its word4 is 10
    // and its word0 of 1 meets a 0; ctxC fails with 30 against 10.
    const Ctx word4Only = {0, 0, 0, 0, "", 10, 0};  // senders with word4 10 (ctxA)
    const Ctx otherHost = {0, 0, 0, 0, "hostX", 0, 0};
    // Used as a destination, this is compared with the registered context: ctxB fits by its host
    // name although its word4 is 20, and ctxA does not.
    const Ctx toB = {0, 0, 0, 0, "hostB", 0, 0};
    struct Case {
        const char *what;
        std::vector<Reg> regs;  // registered in this order (so the list is reversed)
        int32_t kind;
        Ctx source, destination;
        std::vector<PlatHwnd> want;
    } cases[] = {
        {"all-zero destination reaches all but the sender",
         {{7, ctxA, false, zero}, {7, ctxB, false, zero}},
         7,
         ctxA,
         zero,
         {winB}},
        {"a sender never receives its own message, even when addressed", {{7, ctxA, false, zero}}, 7, ctxA, ctxA, {}},
        {"another kind is not delivered", {{7, ctxB, false, zero}}, 8, ctxA, zero, {}},
        {"list order: most recent registration first",
         {{7, ctxA, false, zero}, {7, ctxB, false, zero}},
         7,
         ctxC,
         zero,
         {winB, winA}},
        {"all-zero sender pattern accepts every sender", {{7, ctxB, true, zero}}, 7, ctxC, zero, {winB}},
        {"word4-only pattern accepts that word4", {{7, ctxB, true, word4Only}}, 7, ctxA, zero, {winB}},
        {"word4-only pattern refuses another word4", {{7, ctxB, true, word4Only}}, 7, ctxC, zero, {}},
        {"a sender pattern of another host refuses", {{7, ctxB, true, otherHost}}, 7, ctxA, zero, {}},
        {"a destination pattern selects", {{7, ctxA, false, zero}, {7, ctxB, false, zero}}, 7, ctxC, toB, {winB}},
        {"two registrations deliver twice",
         {{7, ctxB, false, zero}, {7, ctxB, false, zero}},
         7,
         ctxA,
         zero,
         {winB, winB}},
        {"a registration without an announced context gets nothing", {{7, ctxD, false, zero}}, 7, ctxA, zero, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without the reset, registrations of earlier rows would receive this row's message and
        // spoil the count at the end.
        RtzHandlersReset();
        announce(winA, ctxA);
        announce(winB, ctxB);
        announce(winC, ctxC);
        for (const Reg &r : c.regs) doRegister(r.kind, r.context, r.hasPattern ? &r.pattern : nullptr);
        // Drops whatever the setup recorded, so that the list compared below comes from the send
        // alone.
        platFakeClearCalls();
        doSend(c.kind, c.source, c.destination);
        EXPECT_EQ(deliveries(), c.want);
        // Sending uses up no registration, and registering the same context twice keeps two
        // entries rather than merging them.
        EXPECT_EQ(dispatchCount(), c.regs.size());
    }
}

// WM_NULL is posted first, then the 2048-byte buffer that starts with the
// inner message is sent with dwData 1833 and word parameter 0; the same
// bytes go to every receiver.
TEST_F(Handlers, WhatADeliveryCarries) {
    announce(winA, ctxA);
    announce(winB, ctxB);
    doRegister(7, ctxA);
    doRegister(7, ctxB);
    platFakeClearCalls();
    // The source is ctxC, which has no registration here, so neither receiver is left out as the
    // sender.
    doSend(7, ctxC, zero, "payload text");
    // Two receivers with one post and one send each make four calls; the loop below walks them in
    // pairs.
    ASSERT_EQ(platFakeCallCount(), 4u);
    const PlatFakeCall *first = nullptr;
    for (size_t i = 0; i < 4; i += 2) {
        const PlatFakeCall *post = platFakeCall(i), *send = platFakeCall(i + 1);
        EXPECT_EQ(post->kind, PLAT_FAKE_POST);
        EXPECT_EQ(post->message, PLAT_WM_NULL);
        EXPECT_EQ(post->wParam, 0u);
        EXPECT_EQ(post->lParam, 0);
        EXPECT_EQ(send->kind, PLAT_FAKE_COPYDATA);
        EXPECT_EQ(send->hwnd, post->hwnd);
        EXPECT_EQ(send->wParam, 0u);
        EXPECT_EQ(send->code, 1833u);
        EXPECT_EQ(send->length, 2048u);
        ASSERT_TRUE(send->hasData);
        if (first == nullptr) {
            first = send;
        } else {
            EXPECT_EQ(std::memcmp(first->data, send->data, 2048), 0);
        }
    }
    // The decoder sets cursor to the end of the inner message, which is needed below to tell it
    // from what follows in the buffer.
    uint32_t cursor = 0;
    IpcMessage *got = IpcDecodeMessage(first->data, 2048, &cursor);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->kind, 7);
    ASSERT_EQ(got->type, IpcTypeString);
    EXPECT_STREQ(got->payload.text, "payload text");
    IpcContextId src = ctxValue(ctxC);
    EXPECT_EQ(IpcContextIdCompare(&src, got->source), 127);
    IpcMessageFree(got);
    // After the inner message: what the request left there (the rest of the
    // outer encoding), then zeros.
    Bytes request = sendPayload(99, 7, ctxC, zero, "payload text");
    for (uint32_t i = static_cast<uint32_t>(request.size()); i < 2048; i++) ASSERT_EQ(first->data[i], 0) << i;
    // The inner message is shorter than the request that wrapped it, so bytes of the request
    // remain between cursor and request.size(). Only the part from request.size() on is required
    // to be zero.
    EXPECT_LT(cursor, request.size());
}

// The platform allocator, counting its requests.
PlatAllocHooks countedReal;
// Raised by the three wrappers below before they forward to countedReal. That copy must be filled
// before the wrappers are installed, or they would have nothing real to call.
int countedRequests;
void *countedMalloc(size_t n) { return ++countedRequests, countedReal.malloc(n); }
void *countedCalloc(size_t c, size_t n) { return ++countedRequests, countedReal.calloc(c, n); }
void *countedRealloc(void *b, size_t n) { return ++countedRequests, countedReal.realloc(b, n); }

// A multicast's message is decoded into a block on the handler's stack, so
// that a delivery allocates nothing, the deepest a request holds included.
TEST_F(Handlers, ADeliveryAllocatesNothingHoweverDeepItsMessage) {
    announce(winA, ctxA);
    announce(winB, ctxB);
    doRegister(7, ctxB);
    // The SEND's message: an inner message of depth levels, the innermost a text.
    auto build = [](int depth) {
        IpcMessage *inner = IpcMessageNew();
        IpcMessage *m = inner;
        // Each turn makes the current message a wrapper and steps into a new one. Depth 1 skips
        // the loop and leaves just the text; depth 3 gives two wrappers around it.
        for (int level = 1; level < depth; level++) {
            m->type = IpcTypeMessage;
            m->payload.message = IpcMessageNew();
            m = m->payload.message;
        }
        m->type = IpcTypeString;
        // Six bytes hold the five characters of "deep!" and the terminator.
        m->payload.text = static_cast<char *>(znMalloc(6, IpcTagNetworkString));
        std::memcpy(m->payload.text, "deep!", 6);
        // Only the top inner message is addressed, because routing looks at that one and not at
        // the levels nested in it.
        inner->kind = 7;
        inner->source = newCtx(ctxA);
        inner->destination = newCtx(zero);
        IpcMessage *outer = IpcMessageNew();
        outer->kind = 99;
        outer->type = IpcTypeMessage;
        outer->payload.message = inner;
        return outer;
    };
    // Grows while one more level still fits the request buffer. The nesting test comes first and
    // stops at IpcMaxNesting - 1, which leaves one level for the outer message.
    int deepest = 1;  // as deep as a request holds
    while (deepest + 1 < IpcMaxNesting && encodeAndFree(build(deepest + 1)).size() <= RTZ_REQUEST_BUFFER) deepest++;
    const struct {
        const char *what;
        int depth;  // levels of the inner message (1: a text)
    } cases[] = {{"a text", 1}, {"nested five deep", 5}, {"as deep as a request holds", deepest}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        IpcMessage *outer = build(c.depth);
        IpcMessage *inner = outer->payload.message;
        Bytes want;
        {
            // Encodes the inner message on its own into a block of exactly its wire size, as the
            // expected start of the delivery. This happens before encodeAndFree consumes outer,
            // which owns inner.
            uint32_t size = 0;
            ASSERT_TRUE(IpcMessageWireSize(inner, &size));
            want.assign(size, 0);
            IpcWireBuffer buf;
            IpcWireBufferInit(&buf, want.data(), size);
            ASSERT_NE(IpcEncodeMessage(inner, &buf, nullptr), nullptr);
        }
        Bytes p = encodeAndFree(outer);
        ASSERT_LE(p.size(), 2048u);
        platFakeClearCalls();
        // The real hooks are saved, replaced for the one HandleSend call and put back before any
        // check, because a failing ASSERT returns at once and would leave the wrappers installed.
        // Releases go straight to the real free and are not counted.
        countedReal = platAlloc;
        countedRequests = 0;
        platAlloc = PlatAllocHooks{countedMalloc, countedCalloc, countedRealloc, countedReal.free};
        HandleSend(0, p.data(), static_cast<uint32_t>(p.size()));
        platAlloc = countedReal;
        EXPECT_EQ(countedRequests, 0);
        ASSERT_EQ(deliveries(), std::vector<PlatHwnd>{winB});
        // Call 0 is the posted WM_NULL, so the delivery is call 1.
        const PlatFakeCall *send = platFakeCall(1);
        ASSERT_TRUE(send->hasData);
        // Compares the inner message only, since the rest of the buffer may hold leftovers of the
        // request.
        EXPECT_EQ(std::memcmp(send->data, want.data(), want.size()), 0);
    }
}

TEST_F(Handlers, SendTraceLines) {
    announce(winB, ctxB);
    doRegister(7, ctxB);
    clearTrace();
    doSend(7, ctxA, zero, "hello", 99);
    std::vector<std::string> want = {
        line("HandleSend", "hello", 99),           line("Sending Data", "hello", 99),
        line("   to window", "hello", winB),       line("Send successful, I think", "hello", 0),
        line("Leaving HandleSend()", "hello", 99),
    };
    EXPECT_EQ(traced(), want);

    // The text field for the other payload types.
    struct Case {
        // Payload type of the inner message and the text the trace shows for it; null means no
        // text, as for a void payload and for the unknown type 99.
        int32_t type;
        const char *field;
    } cases[] = {{IpcTypeVoid, nullptr},
                 {IpcTypeInt, "Interger"},
                 {IpcTypeUInt, "Unsigned integer"},
                 {IpcTypeRaw, "Raw data!"},
                 {99, nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        clearTrace();
        IpcMessage *inner = IpcMessageNew();
        inner->kind = 8;  // nobody is registered for it
        inner->type = c.type;
        // A raw payload needs a block of its own with a matching size; the other types here carry
        // nothing that must be allocated.
        if (c.type == IpcTypeRaw) {
            inner->size = 3;
            inner->payload.raw = znMalloc(3, IpcTagNetworkBuffer);
            std::memcpy(inner->payload.raw, "abc", 3);
        }
        IpcMessage *outer = IpcMessageNew();
        outer->kind = 5;
        outer->type = IpcTypeMessage;
        outer->payload.message = inner;
        Bytes p = encodeAndFree(outer);
        HandleSend(0, p.data(), static_cast<uint32_t>(p.size()));
        // With no receiver only the opening and closing lines are written, both with the outer
        // kind 5 and not the inner 8.
        EXPECT_EQ(traced(),
                  (std::vector<std::string>{line("HandleSend", c.field, 5), line("Leaving HandleSend()", c.field, 5)}));
    }
}

// A registration whose context belongs to several contexts reaches only the
// most recently announced one.
TEST_F(Handlers, OnlyTheLatestOfIdenticalContextsReceives) {
    // Both windows announce ctxB, winA included. The sender below is ctxA, so the rule that a
    // sender gets no copy of its own message cannot be what leaves winA out.
    announce(winA, ctxB);
    announce(winC, ctxB);
    doRegister(7, ctxB);
    platFakeClearCalls();
    doSend(7, ctxA, zero);
    EXPECT_EQ(deliveries(), std::vector<PlatHwnd>{winC});
}

// Payloads that are not a message holding a message write no line and
// deliver nothing.
TEST_F(Handlers, SendOfAnotherPayloadTypeDoesNothing) {
    // This registration would accept the message sent below, so silence can only come from the
    // payload being refused.
    announce(winB, ctxB);
    doRegister(7, ctxB);
    clearTrace();
    platFakeClearCalls();
    Bytes wrong = dispatchPayload(7, ctxA, nullptr);
    HandleSend(0, wrong.data(), static_cast<uint32_t>(wrong.size()));
    // A valid message sits at the front, followed by zeros, so the length is the one thing wrong:
    // 2049 bytes are refused, while 2048 are still accepted.
    Bytes big(2049, 0);
    Bytes good = sendPayload(99, 7, ctxA, zero, "x");
    std::memcpy(big.data(), good.data(), good.size());
    HandleSend(0, big.data(), static_cast<uint32_t>(big.size()));  // too long for the buffer
    HandleSend(0, nullptr, 0);
    EXPECT_TRUE(traced().empty());
    EXPECT_EQ(platFakeCallCount(), 0u);
    // The same bytes cut to 2048 are served.
    HandleSend(0, big.data(), 2048);
    EXPECT_EQ(deliveries(), std::vector<PlatHwnd>{winB});
}

TEST_F(Handlers, RegisterKeepsNormalisedCopiesAndRefusesBadOnes) {
    // The -1 words and the host "zhnmDFLT" stand for defaults: registering turns word0, word2 and
    // word4 into 0 and the host into the local host name.
    const Ctx defaults = {-1, 2, -1, 4, "zhnmDFLT", -1, 6};
    doRegister(7, defaults);
    ASSERT_EQ(dispatchCount(), 1u);
    // Points into the list's own entry, so it must not be used after the UNREGISTER below removes
    // that entry.
    const IpcContextId *got = RtzState.TheDispatchList->context;
    EXPECT_EQ(got->word0, 0);
    EXPECT_EQ(got->word2, 0);
    EXPECT_EQ(got->word4, 0);
    EXPECT_STREQ(got->hostName, IpcLocalHostName());
    doRegister(0, ctxA);   // kind not above 0: refused
    doRegister(-3, ctxA);  // refused
    Bytes notDispatch = shutdownPayload(ctxA);
    HandleRegister(0, notDispatch.data(), static_cast<uint32_t>(notDispatch.size()));
    HandleRegister(0, nullptr, 0);
    EXPECT_EQ(dispatchCount(), 1u);
    // UNREGISTER with the same defaults finds the normalised copy.
    doUnregister(7, defaults);
    EXPECT_EQ(dispatchCount(), 0u);
    EXPECT_TRUE(traced().empty());  // neither writes a line of its own
}

TEST_F(Handlers, UnregisterRemovesOnlyExactMatches) {
    // Either pattern would accept ctxA as a sender, yet they differ in word4, 0 against 10.
    // Removal must therefore compare patterns for equality and not by what they match.
    const Ctx patternP = {0, 0, 0, 0, "hostA", 0, 0};
    const Ctx patternQ = {0, 0, 0, 0, "hostA", 10, 0};
    doRegister(7, ctxB, &patternP);
    doRegister(8, ctxB, &patternP);
    doRegister(7, ctxB);
    struct Case {
        const char *what;
        int32_t kind;
        Ctx context;
        const Ctx *pattern;
        // Entries left after this row. The rows share one list and run in order, so the three
        // registrations go 3, 3, 3, 2, 1, 1.
        size_t left;
    } cases[] = {
        {"only the sender pattern differs", 7, ctxB, &patternQ, 3},
        {"only the kind differs", 9, ctxB, &patternP, 3},
        {"only the context differs", 7, ctxA, &patternP, 3},
        {"exact match", 7, ctxB, &patternP, 2},
        {"exact match, no sender pattern", 7, ctxB, nullptr, 1},
        {"again: nothing left to match", 7, ctxB, nullptr, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        doUnregister(c.kind, c.context, c.pattern);
        EXPECT_EQ(dispatchCount(), c.left);
        EXPECT_TRUE(listsWellLinked());
    }
    EXPECT_EQ(RtzState.TheDispatchList->kind, 8);
}

TEST_F(Handlers, ShutdownRemovesByHostAndWord4AndContextsByIdentity) {
    // Registrations go by host and word4 alone, so this one is removed with ctxA's although every
    // other word differs.
    const Ctx sameHostWord4 = {70, 71, 72, 73, "hostA", 10, 74};  // only host and word4 as ctxA
    const Ctx otherWord4 = {1, 2, 3, 4, "hostA", 11, 1};
    const Ctx otherHost = {1, 2, 3, 4, "hostZ", 10, 1};
    const Ctx nearlyA = {1, 2, 3, 4, "hostA", 10, 2};  // differs from ctxA in word5
    announce(winA, ctxA);
    announce(winB, nearlyA);
    announce(winC, ctxA);
    doRegister(7, ctxA);
    doRegister(8, sameHostWord4);
    doRegister(7, otherWord4);
    doRegister(7, otherHost);
    doRegister(9, ctxA);
    clearTrace();
    // Of five registrations, kinds 7 and 9 of ctxA and the one for sameHostWord4 go. Both windows
    // announced as ctxA lose their contexts, while nearlyA stays because its word5 is 2 and not 1.
    doShutdown(ctxA);
    EXPECT_EQ(traced(), std::vector<std::string>{line("In HandleShutdown()", "Aye", 0)});
    std::vector<int32_t> word4s;
    std::vector<std::string> hosts;
    for (const IpcDispatchId *r = RtzState.TheDispatchList; r != nullptr; r = r->next) {
        word4s.push_back(r->context->word4);
        hosts.push_back(r->context->hostName);
    }
    // Newest first: otherHost was registered after otherWord4, so its word4 of 10 comes before 11.
    // It survives by its host, the other by its word4.
    EXPECT_EQ(word4s, (std::vector<int32_t>{10, 11}));
    EXPECT_EQ(hosts, (std::vector<std::string>{"hostZ", "hostA"}));
    ASSERT_EQ(contextCount(), 1u);
    EXPECT_EQ(RtzState.TheContextList->window, winB);
    EXPECT_TRUE(listsWellLinked());

    // A payload that is not a context id writes the first line only.
    clearTrace();
    Bytes wrong = dispatchPayload(7, otherHost, nullptr);
    HandleShutdown(0, wrong.data(), static_cast<uint32_t>(wrong.size()));
    HandleShutdown(0, nullptr, 0);
    // Two calls leave two lines, and the registrations are the same two as before.
    EXPECT_EQ(traced(), std::vector<std::string>(2, line("In HandleShutdown()", "Aye", 0)));
    EXPECT_EQ(dispatchCount(), 2u);
}

// Removal at the head, in the middle and at the end keeps both directions.
TEST_F(Handlers, RemovalKeepsTheListsLinked) {
    const Ctx ids[] = {
        {1, 1, 1, 1, "h1", 1, 1}, {2, 2, 2, 2, "h2", 2, 2}, {3, 3, 3, 3, "h3", 3, 3}, {4, 4, 4, 4, "h4", 4, 4}};
    // Registrations are listed newest first, as h4, h3, h2, h1. The first order removes from the
    // tail and the second from the head. The third takes h2 from the middle, then h4 at the head,
    // then h1 at the tail, and h3 as the sole entry.
    const int orders[][4] = {{0, 1, 2, 3}, {3, 2, 1, 0}, {1, 3, 0, 2}, {2, 0, 3, 1}};
    for (const auto &order : orders) {
        RtzHandlersReset();
        for (int i = 0; i < 4; i++) {
            announce(static_cast<PlatHwnd>(0x10 + i), ids[i]);
            doRegister(7, ids[i]);
        }
        for (int k = 0; k < 4; k++) {
            // The ids differ in host and word4, so each shutdown removes exactly one context and
            // one registration: 3 - k remain, down to two empty lists.
            doShutdown(ids[order[k]]);
            ASSERT_TRUE(listsWellLinked());
            EXPECT_EQ(contextCount(), static_cast<size_t>(3 - k));
            EXPECT_EQ(dispatchCount(), static_cast<size_t>(3 - k));
        }
    }
}

}  // namespace
