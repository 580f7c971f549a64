// The client library's logic against the fake window system: the records of
// the monitor window's lists and deliveries (bounds-safe on bad input), a
// request the daemon refuses, the registrations a session remembers, a list
// answered during or after the request, and what a serving session does when
// the daemon's window goes (end, or rejoin a new daemon).
#include "platform/platbytes.h"
#include "rtz/client/rtzsession.h"

#include "ipc/ipcwire.h"
#include "ipc/rtzproto.h"
#include "platform/fake/platfake.h"
#include "platform/platform.h"
#include "rtz/client/rtzclient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Drives the client session and its record decoders with hand-built byte blocks, and checks status
// codes, kept records and the requests that get through. The ListRecords and MonitorRecords tests
// call the decoders directly. The FakeSession tests install the fake window system with a scripted
// daemon and, where wanted, a scripted monitor window; their callbacks log each request and return
// the answer the test has set. A serving session is moved on by posted timer messages and the idle
// hook, so these must be in place before RtzSessionServe is called.
typedef std::vector<unsigned char> Bytes;

// Grows the block by four bytes and stores into those last four, low byte first: 0x01020304 is
// appended as 04 03 02 01.
void putWord(Bytes *b, uint32_t v) {
    b->resize(b->size() + 4);
    platStoreLe32(b->data() + b->size() - 4, v);
}

// Appends the image written by IpcContextIdStore, not the struct's own memory, so padding and host
// byte order stay out of the test data.
void putId(Bytes *b, const IpcContextId *id) {
    unsigned char image[IpcContextIdImageSize];
    IpcContextIdStore(id, image);
    b->insert(b->end(), image, image + sizeof image);
}

// Starts from a zeroed id, so fields not set here are 0. word5 is the negative of word4 (11 gives
// -11), which lets a comparison notice the two being swapped or the sign being lost.
IpcContextId makeId(int32_t w0, const char *host, int32_t w4) {
    IpcContextId id = {};
    id.word0 = w0;
    std::strncpy(id.hostName, host, IpcHostNameMax);
    id.word4 = w4;
    id.word5 = -w4;
    return id;
}

// Builds the tag 'C', the window as a four-byte word, then the id image.
Bytes contextRecord(uint32_t window, const IpcContextId &id) {
    Bytes b{'C'};
    putWord(&b, window);
    putId(&b, &id);
    return b;
}

// Builds the tag 'R', the kind, the context image, the presence byte and the pattern image. A null
// pattern still takes up a whole image, so the record's length is the same either way. The
// presence byte is a separate argument so that a test can write a value that contradicts the
// pattern or is out of range.
Bytes registrationRecord(int32_t kind, const IpcContextId &context, const IpcContextId *pattern,
                         unsigned char present) {
    Bytes b{'R'};
    putWord(&b, static_cast<uint32_t>(kind));
    putId(&b, &context);
    b.push_back(present);
    putId(&b, pattern);
    return b;
}

Bytes cat(std::vector<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Compares the stored images, because the bytes of two equal structs may still differ in padding.
bool sameId(const IpcContextId &a, const IpcContextId &b) {
    unsigned char x[IpcContextIdImageSize], y[IpcContextIdImageSize];
    IpcContextIdStore(&a, x);
    IpcContextIdStore(&b, y);
    return std::memcmp(x, y, sizeof x) == 0;
}

// Decodes bytes from a heap block of exactly their size, so that a read past
// the end is caught by the sanitizer build.
int addPart(RtzList *list, const Bytes &bytes) {
    // An empty part gets a one-byte block, so the decoder sees a real pointer with length 0; the
    // null pointer is tried separately.
    unsigned char *exact = new unsigned char[bytes.size() + (bytes.empty() ? 1 : 0)];
    if (!bytes.empty()) std::memcpy(exact, bytes.data(), bytes.size());
    int status = RtzListAddPart(list, exact, static_cast<uint32_t>(bytes.size()));
    // The block is gone before the caller looks at the list, so the records must have been copied
    // out of it.
    delete[] exact;
    return status;
}

// The pattern has just a host name; its numeric words are 0. It shares the name hostA with idA but
// is a different id, so mixing up context and pattern shows in the tests.
const IpcContextId idA = makeId(1, "hostA", 11), idB = makeId(2, "hostB", 22), patternA = makeId(0, "hostA", 0);

TEST(ListRecords, WholeRecordsInListOrder) {
    RtzList list = {};
    // The window 0x01020304 has four different bytes, so a wrong byte order shows, and the kind -9
    // shows whether the sign is kept. One registration has a pattern and one has none.
    Bytes part = cat({contextRecord(0x01020304u, idA), contextRecord(7, idB), registrationRecord(7, idB, &patternA, 1),
                      registrationRecord(-9, idA, nullptr, 0)});
    ASSERT_EQ(addPart(&list, part), RTZ_OK);
    ASSERT_EQ(list.contextCount, 2u);
    EXPECT_EQ(list.contexts[0].window, 0x01020304u);
    EXPECT_TRUE(sameId(list.contexts[0].id, idA));
    EXPECT_EQ(list.contexts[1].window, 7u);
    EXPECT_TRUE(sameId(list.contexts[1].id, idB));
    ASSERT_EQ(list.registrationCount, 2u);
    EXPECT_EQ(list.registrations[0].kind, 7);
    EXPECT_TRUE(sameId(list.registrations[0].context, idB));
    EXPECT_TRUE(list.registrations[0].hasSenderPattern);
    EXPECT_TRUE(sameId(list.registrations[0].senderPattern, patternA));
    EXPECT_EQ(list.registrations[1].kind, -9);
    EXPECT_FALSE(list.registrations[1].hasSenderPattern);

    // A second part adds to the first; the end block checks the totals.
    ASSERT_EQ(addPart(&list, contextRecord(8, idA)), RTZ_OK);
    Bytes end;
    // The totals cover both parts: two contexts plus one make 3, and the first part's two
    // registrations make 2.
    putWord(&end, 3);
    putWord(&end, 2);
    EXPECT_EQ(RtzListEnd(&list, end.data(), static_cast<uint32_t>(end.size())), RTZ_OK);
    EXPECT_TRUE(list.ended);
    RtzListFree(&list);
    EXPECT_EQ(list.contexts, nullptr);
    EXPECT_EQ(list.contextCount, 0u);
}

TEST(ListRecords, BadPartsAreRefusedAndKeepTheRecordsBefore) {
    const Bytes ctx = contextRecord(5, idA), reg = registrationRecord(7, idA, &patternA, 1);
    Bytes badPresence = registrationRecord(7, idA, nullptr, 2);
    // Each case says how many whole records ahead of the bad one stay in the list. In "an unknown
    // tag" a good context follows the 'X' as well, yet one context is kept, so decoding stops at
    // the first bad byte and does not look for the next record.
    struct Case {
        const char *what;
        Bytes part;
        uint32_t contextsKept, registrationsKept;
    } cases[] = {
        {"a context cut short", cat({ctx, Bytes(ctx.begin(), ctx.end() - 1)}), 1, 0},
        {"a lone tag", cat({ctx, Bytes{'C'}}), 1, 0},
        {"a registration cut short", cat({reg, Bytes(reg.begin(), reg.begin() + 46)}), 0, 1},
        {"a registration without its pattern", Bytes(reg.begin(), reg.end() - IpcContextIdImageSize), 0, 0},
        {"an unknown tag", cat({ctx, Bytes{'X'}, ctx}), 1, 0},
        {"a zero byte between records", cat({ctx, Bytes{0}}), 1, 0},
        {"a presence byte of 2", cat({reg, badPresence}), 0, 1},
    };
    for (const Case &c : cases) {
        RtzList list = {};
        EXPECT_EQ(addPart(&list, c.part), RTZ_ERR_BAD_ANSWER) << c.what;
        EXPECT_EQ(list.contextCount, c.contextsKept) << c.what;
        EXPECT_EQ(list.registrationCount, c.registrationsKept) << c.what;
        RtzListFree(&list);
    }
    RtzList list = {};
    EXPECT_EQ(addPart(&list, Bytes()), RTZ_OK) << "an empty part holds no records";
    EXPECT_EQ(RtzListAddPart(&list, nullptr, 0), RTZ_OK);
    // A null part is accepted with length 0 but refused with any claimed length, here 45.
    EXPECT_EQ(RtzListAddPart(&list, nullptr, 45), RTZ_ERR_BAD_ANSWER);
    // Adds whole, valid records until the part passes RTZ_LIST_PART_MAX, so its size is the one
    // thing wrong with it. The count of 0 afterwards shows that the size is checked before any
    // record is taken.
    Bytes tooLarge;
    while (tooLarge.size() <= RTZ_LIST_PART_MAX) tooLarge = cat({tooLarge, ctx});
    EXPECT_EQ(addPart(&list, tooLarge), RTZ_ERR_BAD_ANSWER) << "more than 60000 bytes";
    EXPECT_EQ(list.contextCount, 0u);
    RtzListFree(&list);
}

TEST(ListRecords, AFullPartGrowsTheList) {
    RtzList list = {};
    Bytes part;
    // Counts the records and numbers their windows from 1, so record i must hold window i + 1. A
    // record lost, repeated or damaged while the list grows breaks that.
    uint32_t n = 0;
    while (part.size() + RTZ_LIST_CONTEXT_SIZE <= RTZ_LIST_PART_MAX) part = cat({part, contextRecord(++n, idB)});
    ASSERT_EQ(addPart(&list, part), RTZ_OK);
    ASSERT_EQ(list.contextCount, n);
    // The division drops the remainder, which matches the loop: it stops when another whole record
    // would not fit.
    EXPECT_EQ(n, RTZ_LIST_PART_MAX / RTZ_LIST_CONTEXT_SIZE);
    for (uint32_t i = 0; i < n; i++) ASSERT_EQ(list.contexts[i].window, i + 1);
    RtzListFree(&list);
}

TEST(ListRecords, TheEndBlock) {
    // The end block is two words, low byte first: the number of contexts, then of registrations.
    // Each case starts from a list with one context and no registration, so 1, 0, 0, 0, 0, 0, 0, 0
    // agrees, while a 2 in the first byte claims a context that did not arrive.
    struct Case {
        const char *what;
        Bytes block;
        int status;
    } cases[] = {
        {"counts that agree", Bytes{1, 0, 0, 0, 0, 0, 0, 0}, RTZ_OK},
        {"a context missing", Bytes{2, 0, 0, 0, 0, 0, 0, 0}, RTZ_ERR_BAD_ANSWER},
        {"a registration too many", Bytes{1, 0, 0, 0, 1, 0, 0, 0}, RTZ_ERR_BAD_ANSWER},
        {"seven bytes", Bytes{1, 0, 0, 0, 0, 0, 0}, RTZ_ERR_BAD_ANSWER},
        {"nine bytes", Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0}, RTZ_ERR_BAD_ANSWER},
        {"a huge count", Bytes{0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0}, RTZ_ERR_BAD_ANSWER},
    };
    for (const Case &c : cases) {
        RtzList list = {};
        ASSERT_EQ(addPart(&list, contextRecord(3, idA)), RTZ_OK);
        // The block has exactly the case's size, so that with seven bytes a read of the eighth
        // falls outside the allocation.
        unsigned char *exact = new unsigned char[c.block.size()];
        std::memcpy(exact, c.block.data(), c.block.size());  // never empty
        EXPECT_EQ(RtzListEnd(&list, exact, static_cast<uint32_t>(c.block.size())), c.status) << c.what;
        delete[] exact;
        RtzListFree(&list);
    }
    RtzList list = {};
    // The length 8 is right for an end block, so the null pointer alone must cause the refusal.
    EXPECT_EQ(RtzListEnd(&list, nullptr, 8), RTZ_ERR_BAD_ANSWER);
}

// A monitor delivery: outer kind, sender window, then the encoded message.
Bytes monitorDelivery(int32_t outerKind, uint32_t sender, const IpcMessage *m) {
    Bytes b;
    putWord(&b, static_cast<uint32_t>(outerKind));
    putWord(&b, sender);
    unsigned char wire[RTZ_REQUEST_BUFFER];
    IpcWireBuffer buf;
    IpcWireBufferInit(&buf, wire, sizeof wire);
    uint32_t cursor = 0;
    // EXPECT is used because gtest's ASSERT macros need a function that returns void. The cursor
    // ends at the number of bytes written, and just those are appended, not the whole buffer.
    EXPECT_NE(IpcEncodeMessage(m, &buf, &cursor), nullptr);
    b.insert(b.end(), wire, wire + cursor);
    return b;
}

// The message borrows source and text, so both must outlive it. The casts serve the struct's
// non-const fields; the tests do nothing with the result but encode it.
IpcMessage textMessage(int32_t kind, const IpcContextId *source, const char *text) {
    IpcMessage m = {};
    m.kind = kind;
    m.source = const_cast<IpcContextId *>(source);
    m.type = IpcTypeString;
    m.payload.text = const_cast<char *>(text);
    return m;
}

bool decodeExact(const Bytes &b, int32_t *outer, uint32_t *sender, IpcMessage **m) {
    unsigned char *exact = new unsigned char[b.size() + 1];
    if (!b.empty()) std::memcpy(exact, b.data(), b.size());
    bool ok = RtzMonitorDecode(exact, static_cast<uint32_t>(b.size()), outer, sender, m);
    // Freed before the caller reads the message, so the decoded text and source must not point
    // into the input.
    delete[] exact;
    return ok;
}

TEST(MonitorRecords, DecodesTheHeaderAndTheMessage) {
    IpcMessage m = textMessage(7, &idA, "hello");
    // The outer kind -3 differs from the message's own kind 7, so mixing them up shows. The sender
    // has its top bit set to prove that it comes back as a full unsigned word.
    Bytes d = monitorDelivery(-3, 0x80000001u, &m);
    int32_t outer = 0;
    uint32_t sender = 0;
    IpcMessage *got = nullptr;
    ASSERT_TRUE(decodeExact(d, &outer, &sender, &got));
    EXPECT_EQ(outer, -3);
    EXPECT_EQ(sender, 0x80000001u);
    EXPECT_EQ(got->kind, 7);
    EXPECT_EQ(got->type, IpcTypeString);
    EXPECT_STREQ(got->payload.text, "hello");
    ASSERT_NE(got->source, nullptr);
    EXPECT_TRUE(sameId(*got->source, idA));
    IpcMessageFree(got);

    // Cut anywhere, or only a header, it does not decode; nothing is read
    // past the end (the sanitizer build checks).
    for (size_t n = 0; n < d.size(); n++) {
        // Starts as a non-null junk pointer, so the check below proves that a failed decode itself
        // sets the result to null.
        IpcMessage *cut = reinterpret_cast<IpcMessage *>(1);
        EXPECT_FALSE(decodeExact(Bytes(d.begin(), d.begin() + static_cast<long>(n)), &outer, &sender, &cut))
            << n << " bytes";
        EXPECT_EQ(cut, nullptr);
    }
    Bytes garbage(d.begin(), d.begin() + RTZ_MONITOR_HEADER);
    // Keeps a valid header and follows it with 40 bytes of 0xff, so the failure must come from the
    // message part.
    garbage.insert(garbage.end(), 40, 0xff);
    EXPECT_FALSE(decodeExact(garbage, &outer, &sender, &got));
    EXPECT_FALSE(RtzMonitorDecode(nullptr, 100, &outer, &sender, &got));
}

// --- sessions against the fake window system ---

struct FakeDaemon {
    intptr_t answer = RTZ_RESULT_TAKEN;  // what each request gets back
    std::vector<uint32_t> codes;         // the requests that reached it
    std::vector<uintptr_t> senders;      // their word parameters
    uint32_t appWindow = 0;              // the latest INIT's announced window
};

intptr_t fakeDaemon(const PlatFakeCall *call, void *context) {
    FakeDaemon *d = static_cast<FakeDaemon *>(context);
    if (call->kind == PLAT_FAKE_COPYDATA) {
        d->codes.push_back(call->code);
        d->senders.push_back(call->wParam);
        if (call->code == RTZ_REQ_INIT && call->length >= 4) d->appWindow = platLoadLe32(call->data);
    }
    return d->answer;
}

// The monitor window: answers LIST with the parts and the end block it holds,
// during the request or (late) from the idle hook.
struct FakeMonitor {
    PlatHwnd self = 0;               // its handle
    intptr_t answer = 0;             // the result of each request
    bool late = false;               // answer from the idle hook, after the request returned
    PlatHwnd pendingTo = 0;          // whom a late answer goes to
    std::vector<Bytes> parts;        // the parts to send
    Bytes end;                       // the end block
    PlatHwnd impostor = 0;           // a window that also sends a part first
    std::vector<uint32_t> codes;     // requests that reached it
    std::vector<uintptr_t> senders;  // their word parameters
};

void sendAnswer(FakeMonitor *m, PlatHwnd to) {
    // The impostor's record is valid in itself and differs from the real ones by its sending
    // window. If the session took it, the list would hold one context more than the end block
    // claims.
    if (m->impostor != 0) {
        Bytes fake = contextRecord(666, idB);
        platSendCopyData(to, m->impostor, RTZ_MON_LIST_PART, fake.data(), static_cast<uint32_t>(fake.size()));
    }
    for (const Bytes &p : m->parts)
        platSendCopyData(to, m->self, RTZ_MON_LIST_PART, p.data(), static_cast<uint32_t>(p.size()));
    // Comes after all the parts, because the end block's totals are checked against what has
    // arrived by then.
    platSendCopyData(to, m->self, RTZ_MON_LIST_END, m->end.data(), static_cast<uint32_t>(m->end.size()));
}

intptr_t fakeMonitor(const PlatFakeCall *call, void *context) {
    FakeMonitor *m = static_cast<FakeMonitor *>(context);
    if (call->kind != PLAT_FAKE_COPYDATA) return 0;
    m->codes.push_back(call->code);
    m->senders.push_back(call->wParam);
    // A refused LIST sends no parts at all, so the session has just the request's result to go by.
    // Without late, the answer goes out inside this callback, so the session must accept parts
    // while its own request has not yet returned.
    if (call->code == RTZ_MON_LIST && m->answer == RTZ_RESULT_TAKEN) {
        if (m->late)
            m->pendingTo = static_cast<PlatHwnd>(call->wParam);
        else
            sendAnswer(m, static_cast<PlatHwnd>(call->wParam));
    }
    return m->answer;
}

void lateAnswer(void *context) {
    FakeMonitor *m = static_cast<FakeMonitor *>(context);
    if (m->pendingTo == 0) return;
    PlatHwnd to = m->pendingTo;
    // Cleared before sending, so that the hook, which may be called many times, answers each
    // request once.
    m->pendingTo = 0;
    sendAnswer(m, to);
}

class FakeSession : public ::testing::Test {
  protected:
    // The fake must be in place before any window is made, and the daemon's window and its script
    // before the session opens. A failed open stops the test body from running.
    void SetUp() override {
        platFakeInstall();
        daemonWindow = platFakeForeignWindow("RTZ");
        platFakeSetClient(daemonWindow, fakeDaemon, &daemon);
        session = RtzSession{};
        ASSERT_EQ(RtzSessionOpen(&session, &idA), RTZ_OK);
    }
    void TearDown() override {
        RtzSessionClose(&session);
        // The hook's context can be a local of the test body, such as a Restart, which no longer
        // exists here.
        platFakeSetIdle(nullptr, nullptr);
        platFakeRemove();
    }
    // Not part of SetUp, so that a test can also see a session with no monitor window.
    void addMonitor() {
        monitor.self = platFakeForeignWindow(RTZ_MONITOR_TITLE);
        platFakeSetClient(monitor.self, fakeMonitor, &monitor);
    }
    FakeDaemon daemon;
    FakeMonitor monitor;
    PlatHwnd daemonWindow = 0;
    RtzSession session;
};

TEST_F(FakeSession, ARefusedRequestIsReportedAndNotRemembered) {
    daemon.answer = RTZ_RESULT_REFUSED;
    EXPECT_EQ(RtzSessionRegister(&session, 7, nullptr), RTZ_ERR_REFUSED);
    EXPECT_EQ(session.registrationCount, 0u);
    EXPECT_EQ(RtzSessionSendText(&session, 7, nullptr, "x"), RTZ_ERR_REFUSED);
    EXPECT_EQ(RtzSessionAnnounce(&session), RTZ_ERR_REFUSED);
    EXPECT_FALSE(session.announced);
    EXPECT_EQ(RtzSessionShutdown(&session), RTZ_ERR_REFUSED);
    daemon.answer = RTZ_RESULT_TAKEN;
    EXPECT_EQ(RtzSessionRegister(&session, 7, nullptr), RTZ_OK);
    EXPECT_EQ(session.registrationCount, 1u);
    // Any other answer than the refusal counts as taken, as it always did.
    daemon.answer = 1;
    EXPECT_EQ(RtzSessionSendText(&session, 7, nullptr, "x"), RTZ_OK);

    std::string refused = RtzStatusText(RTZ_ERR_REFUSED);
    EXPECT_NE(refused.find("refused"), std::string::npos) << refused;
    // Relies on the status values running without gaps from RTZ_OK to RTZ_ERR_BAD_ANSWER; a status
    // added after that one needs a new upper bound here.
    for (int s = RTZ_OK; s <= RTZ_ERR_BAD_ANSWER; s++)
        EXPECT_STRNE(RtzStatusText(s), "unknown status") << "status " << s << " has no text";
}

// The daemon binds a CONTEXT to the INIT of the same sending window: the
// session sends both from its own window, and announces that window.
TEST_F(FakeSession, InitAndContextComeFromTheSessionsOwnWindow) {
    ASSERT_EQ(RtzSessionAnnounce(&session), RTZ_OK);
    ASSERT_EQ(daemon.codes, (std::vector<uint32_t>{RTZ_REQ_INIT, RTZ_REQ_CONTEXT}));
    EXPECT_EQ(daemon.senders, (std::vector<uintptr_t>{session.window, session.window}));
    EXPECT_EQ(daemon.appWindow, session.window);
}

TEST_F(FakeSession, RegistrationsAreRememberedUntilWithdrawn) {
    const IpcContextId other = makeId(0, "hostB", 0);
    struct Step {
        bool add;
        int32_t kind;
        const IpcContextId *pattern;
    } steps[] = {
        {true, 7, nullptr},  {true, 8, &patternA}, {true, 7, &patternA},
        {true, 9, nullptr},  {false, 7, nullptr},  // only the one without a pattern
        {false, 8, &other},                        // another pattern: nothing
        {false, 9, nullptr},
    };
    // Each step must return RTZ_OK, including the withdrawal of kind 8 with a pattern that was not
    // registered: that is no error, it just removes nothing.
    for (const Step &s : steps)
        ASSERT_EQ(
            s.add ? RtzSessionRegister(&session, s.kind, s.pattern) : RtzSessionUnregister(&session, s.kind, s.pattern),
            RTZ_OK);
    // Four registrations were added: 7, 8 with patternA, 7 with patternA, and 9. Withdrawing the
    // plain 7 and the 9 leaves the middle two, in the order they were made.
    ASSERT_EQ(session.registrationCount, 2u);
    EXPECT_EQ(session.registrations[0].kind, 8);
    EXPECT_TRUE(session.registrations[0].hasSenderPattern);
    EXPECT_TRUE(sameId(session.registrations[0].senderPattern, patternA));
    EXPECT_EQ(session.registrations[1].kind, 7);
    EXPECT_TRUE(session.registrations[1].hasSenderPattern);
    // Kind 0 is turned down as a bad argument and leaves the remembered registrations as they
    // were.
    EXPECT_EQ(RtzSessionRegister(&session, 0, nullptr), RTZ_ERR_ARGUMENT);
    EXPECT_EQ(session.registrationCount, 2u);
}

TEST_F(FakeSession, AListAnsweredDuringTheRequest) {
    addMonitor();
    monitor.parts = {cat({contextRecord(41, idA), contextRecord(42, idB)}), registrationRecord(7, idA, nullptr, 0)};
    // Two contexts from the first part and one registration from the second.
    monitor.end = Bytes{2, 0, 0, 0, 1, 0, 0, 0};
    RtzList list = {};
    ASSERT_EQ(RtzSessionList(&session, &list, 1000), RTZ_OK);
    EXPECT_EQ(list.contextCount, 2u);
    EXPECT_EQ(list.registrationCount, 1u);
    EXPECT_EQ(list.contexts[1].window, 42u);
    ASSERT_EQ(monitor.codes, std::vector<uint32_t>{RTZ_MON_LIST});
    EXPECT_EQ(monitor.senders[0], session.window) << "the word parameter is the asking window";
    RtzListFree(&list);
    EXPECT_TRUE(daemon.codes.empty()) << "the window \"RTZ\" hears nothing of it";
}

TEST_F(FakeSession, AListAnsweredAfterTheRequestReturned) {
    addMonitor();
    monitor.late = true;
    monitor.impostor = platFakeForeignWindow("someone else");
    monitor.parts = {registrationRecord(9, idB, &patternA, 1)};
    // Claims no contexts and one registration, so the impostor's context would make the totals
    // disagree and the list fail.
    monitor.end = Bytes{0, 0, 0, 0, 1, 0, 0, 0};
    platFakeSetIdle(lateAnswer, &monitor);
    RtzList list = {};
    ASSERT_EQ(RtzSessionList(&session, &list, 1000), RTZ_OK) << "the impostor's part is not taken";
    EXPECT_EQ(list.contextCount, 0u);
    ASSERT_EQ(list.registrationCount, 1u);
    EXPECT_EQ(list.registrations[0].kind, 9);
    RtzListFree(&list);
}

TEST_F(FakeSession, ListFailures) {
    RtzList list = {};
    // No window with the monitor's title exists yet, so the failure comes before any request is
    // sent.
    EXPECT_EQ(RtzSessionList(&session, &list, 1000), RTZ_ERR_NO_MONITOR);
    addMonitor();
    monitor.parts = {contextRecord(41, idA)};
    monitor.end = Bytes{2, 0, 0, 0, 0, 0, 0, 0};  // one context lost on the way
    EXPECT_EQ(RtzSessionList(&session, &list, 1000), RTZ_ERR_BAD_ANSWER);
    RtzListFree(&list);
    // One byte with an unknown tag, so the part itself is bad whatever the end block says.
    monitor.parts = {Bytes{'Q'}};
    EXPECT_EQ(RtzSessionList(&session, &list, 1000), RTZ_ERR_BAD_ANSWER);
    RtzListFree(&list);
    monitor.answer = RTZ_RESULT_REFUSED;
    EXPECT_EQ(RtzSessionList(&session, &list, 1000), RTZ_ERR_REFUSED);
    RtzListFree(&list);
}

// Holds its own copy of the text, so it can be checked after the callback has returned and the
// message is gone.
struct Seen {
    int32_t outer;
    uint32_t sender;
    std::string text;
};

void onMonitor(int32_t outerKind, uint32_t sender, const IpcMessage *m, void *context) {
    // payload.text is read just when the type says the payload is a string; "?" marks anything
    // else. The context is the pointer the test put in session.context.
    static_cast<std::vector<Seen> *>(context)->push_back(
        Seen{outerKind, sender, m->type == IpcTypeString ? m->payload.text : "?"});
}

TEST_F(FakeSession, MonitorDeliveriesAreTakenFromTheMonitorWindowOnly) {
    std::vector<Seen> seen;
    session.onMonitor = onMonitor;
    session.context = &seen;
    addMonitor();
    ASSERT_EQ(RtzSessionMonitorJoin(&session), RTZ_OK);
    EXPECT_EQ(monitor.codes, std::vector<uint32_t>{RTZ_MON_JOIN});
    EXPECT_EQ(monitor.senders[0], session.window);

    IpcMessage m = textMessage(7, &idB, "passing");
    Bytes d = monitorDelivery(7, 1234, &m);
    PlatHwnd stranger = platFakeForeignWindow("stranger");
    // Three deliveries follow: a whole one from the monitor, the same bytes from a stranger, and
    // the first ten bytes from the monitor. The first alone reaches the callback.
    platSendCopyData(session.window, monitor.self, RTZ_MON_DATA, d.data(), static_cast<uint32_t>(d.size()));
    platSendCopyData(session.window, stranger, RTZ_MON_DATA, d.data(), static_cast<uint32_t>(d.size()));
    Bytes bad(d.begin(), d.begin() + 10);
    platSendCopyData(session.window, monitor.self, RTZ_MON_DATA, bad.data(), static_cast<uint32_t>(bad.size()));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].outer, 7);
    EXPECT_EQ(seen[0].sender, 1234u);
    EXPECT_EQ(seen[0].text, "passing");
    // The cut delivery is counted here; the stranger's is not, since it is dropped for its sender
    // and not for its content.
    EXPECT_EQ(session.undecodable, 1u);

    ASSERT_EQ(RtzSessionMonitorLeave(&session), RTZ_OK);
    EXPECT_EQ(monitor.codes, (std::vector<uint32_t>{RTZ_MON_JOIN, RTZ_MON_LEAVE}));
    platSendCopyData(session.window, monitor.self, RTZ_MON_DATA, d.data(), static_cast<uint32_t>(d.size()));
    EXPECT_EQ(seen.size(), 1u) << "nothing is taken after leaving";

    monitor.answer = RTZ_RESULT_REFUSED;  // the daemon has its fill of monitors
    EXPECT_EQ(RtzSessionMonitorJoin(&session), RTZ_ERR_REFUSED);
    // A refused join leaves no monitor window set in the session.
    EXPECT_EQ(session.monitor, 0u);
}

// The daemon check, driven by hand: the fake keeps no time, so the test posts
// the check timer's message and replaces the daemon from the idle hook.
struct Restart {
    RtzSession *session;    // the serving session
    FakeDaemon *second;     // the new daemon's script
    PlatHwnd secondWindow;  // the new daemon's window, once made
    int idleCalls;          // how often the loop found nothing to do
    int rejoins;            // onRejoin calls
    PlatHwnd rejoinedTo;    // the daemon onRejoin named
};

void restartDaemon(void *context) {
    Restart *r = static_cast<Restart *>(context);
    // Acts on the first two idle calls and does nothing after that, so a session that has not
    // stopped by then is left with an empty queue.
    if (++r->idleCalls == 1) {
        // Still no daemon: the next check finds none and waits on.
        platPostMessage(r->session->window, PLAT_WM_TIMER, RTZ_TIMER_DAEMON_CHECK, 0);
    } else if (r->idleCalls == 2) {
        // The new window and its script are ready before the check is posted, so that check finds
        // a daemon that can answer.
        r->secondWindow = platFakeForeignWindow("RTZ");
        platFakeSetClient(r->secondWindow, fakeDaemon, r->second);
        platPostMessage(r->session->window, PLAT_WM_TIMER, RTZ_TIMER_DAEMON_CHECK, 0);
    }
}

void onRejoin(PlatHwnd daemon, void *context) {
    Restart *r = static_cast<Restart *>(context);
    r->rejoins++;
    r->rejoinedTo = daemon;
    // Ends the serving loop with RTZ_OK; without it the test would run on into an empty queue.
    RtzSessionStop(r->session);
}

TEST_F(FakeSession, ServingEndsWhenTheDaemonHasGone) {
    ASSERT_EQ(RtzSessionAnnounce(&session), RTZ_OK);
    // A check while the daemon serves changes nothing.
    platPostMessage(session.window, PLAT_WM_TIMER, RTZ_TIMER_DAEMON_CHECK, 0);
    platPostMessage(session.window, PLAT_WM_TIMER, RTZ_TIMER_DAEMON_CHECK, 0);
    // Ends the first serve once the checks have found the daemon still there.
    platPostQuitMessage(0);
    EXPECT_EQ(RtzSessionServe(&session), RTZ_OK);

    platDestroyWindow(daemonWindow);
    platPostMessage(session.window, PLAT_WM_TIMER, RTZ_TIMER_DAEMON_CHECK, 0);
    // session.rejoin has not been set, so a lost daemon ends the serve instead of starting a wait.
    EXPECT_EQ(RtzSessionServe(&session), RTZ_ERR_DAEMON_GONE);

    // Another window titled "RTZ" is another daemon: this one has gone too.
    session.daemon = platFakeForeignWindow("not RTZ");
    // The window in session.daemon still exists, but the title now leads to this one. The check
    // must therefore compare the window found with the one remembered, not just ask whether the
    // old one is alive.
    platFakeForeignWindow("RTZ");
    platPostMessage(session.window, PLAT_WM_TIMER, RTZ_TIMER_DAEMON_CHECK, 0);
    EXPECT_EQ(RtzSessionServe(&session), RTZ_ERR_DAEMON_GONE);
}

TEST_F(FakeSession, ARejoinAnnouncesAndRegistersAgainWithTheNewDaemon) {
    ASSERT_EQ(RtzSessionAnnounce(&session), RTZ_OK);
    ASSERT_EQ(RtzSessionRegister(&session, 7, nullptr), RTZ_OK);
    ASSERT_EQ(RtzSessionRegister(&session, 8, &patternA), RTZ_OK);
    ASSERT_EQ(RtzSessionRegister(&session, 9, nullptr), RTZ_OK);
    // Kind 9 is withdrawn while the old daemon still runs, so it must not be registered again with
    // the new one.
    ASSERT_EQ(RtzSessionUnregister(&session, 9, nullptr), RTZ_OK);
    FakeDaemon second;
    Restart r = {&session, &second, 0, 0, 0, 0};
    session.rejoin = true;
    session.onRejoin = onRejoin;
    session.context = &r;
    // Drops the calls made so far, so the scan below does not count the registrations sent to the
    // old daemon.
    platFakeClearCalls();
    platDestroyWindow(daemonWindow);
    // This check finds the daemon gone and the session starts to wait. The first idle call then
    // posts a check that finds no daemon, and the second makes one and posts the check that
    // rejoins, hence two idle calls.
    platPostMessage(session.window, PLAT_WM_TIMER, RTZ_TIMER_DAEMON_CHECK, 0);
    platFakeSetIdle(restartDaemon, &r);
    EXPECT_EQ(RtzSessionServe(&session), RTZ_OK);
    EXPECT_EQ(r.rejoins, 1);
    EXPECT_EQ(r.idleCalls, 2) << "the first check after the restart rejoins";
    EXPECT_NE(r.secondWindow, 0u);
    EXPECT_EQ(r.rejoinedTo, r.secondWindow);
    EXPECT_EQ(session.daemon, r.secondWindow);
    // The order matters: the two requests of the announcement come first, then one registration
    // for each one remembered.
    EXPECT_EQ(second.codes, (std::vector<uint32_t>{RTZ_REQ_INIT, RTZ_REQ_CONTEXT, RTZ_REQ_REGISTER, RTZ_REQ_REGISTER}));
    // The registrations are those remembered, with their patterns.
    std::vector<int32_t> kinds;
    std::vector<std::string> patterns;
    for (size_t i = 0; i < platFakeCallCount(); i++) {
        const PlatFakeCall *c = platFakeCall(i);
        if (c->kind != PLAT_FAKE_COPYDATA || c->code != RTZ_REQ_REGISTER) continue;
        // Decodes the bytes that were really sent, so the test covers the encoded registration and
        // not just the session's own record of it.
        IpcMessage *m = IpcDecodeMessage(c->data, c->length, nullptr);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->type, IpcTypeDispatchId);
        kinds.push_back(m->payload.dispatchId->kind);
        const IpcContextId *p = m->payload.dispatchId->senderPattern;
        // A registration without a pattern is noted as an empty host name.
        patterns.push_back(p != nullptr ? p->hostName : "");
        IpcMessageFree(m);
    }
    EXPECT_EQ(kinds, (std::vector<int32_t>{7, 8}));
    EXPECT_EQ(patterns, (std::vector<std::string>{"", "hostA"}));
    // Two requests for the announcement, three registrations and one withdrawal make six, all sent
    // before the daemon's window was destroyed.
    EXPECT_EQ(daemon.codes.size(), 6u) << "nothing more went to the old daemon";
}

TEST_F(FakeSession, ARejoinThatIsRefusedWaitsForTheNextCheck) {
    ASSERT_EQ(RtzSessionRegister(&session, 7, nullptr), RTZ_OK);
    FakeDaemon second;
    second.answer = RTZ_RESULT_REFUSED;
    Restart r = {&session, &second, 0, 0, 0, 0};
    session.rejoin = true;
    session.onRejoin = onRejoin;
    session.context = &r;
    platDestroyWindow(daemonWindow);
    platPostMessage(session.window, PLAT_WM_TIMER, RTZ_TIMER_DAEMON_CHECK, 0);
    platFakeSetIdle(restartDaemon, &r);
    // The fake's loop then runs dry: the serve ends as on the quit message,
    // still waiting for a daemon that takes the rejoin.
    EXPECT_EQ(RtzSessionServe(&session), RTZ_OK);
    EXPECT_EQ(r.rejoins, 0);
    EXPECT_EQ(second.codes, std::vector<uint32_t>{RTZ_REQ_REGISTER}) << "not announced: only the registration";
}

// --- composing: several sessions, the tool's own messages and timers ---

struct Tool {
    RtzSession *session = nullptr;          // the session it serves with
    std::vector<uint32_t> messages;         // what reached its fallback procedure (message numbers)
    std::vector<uintptr_t> words;           // their word parameters
    std::vector<uint32_t> copyCodes;        // the copy data among them (codes)
    std::vector<std::string> deliveries;    // the texts of its deliveries
    int timerCalls = 0;                     // onTimer calls
    std::vector<std::vector<int>> notices;  // onNotice: notice, status, daemon given (0 or 1 when not 0)
};

intptr_t toolProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    RtzSession *s = RtzSessionForWindow(hwnd);
    if (s == nullptr) return -1;
    Tool *t = static_cast<Tool *>(s->context);
    t->messages.push_back(msg);
    t->words.push_back(wParam);
    if (msg == PLAT_WM_COPYDATA) t->copyCodes.push_back(reinterpret_cast<const PlatCopyData *>(lParam)->code);
    return 77;
}

void toolDelivery(const IpcMessage *m, void *context) {
    static_cast<Tool *>(context)->deliveries.push_back(m->type == IpcTypeString ? m->payload.text : "?");
}

void toolTimer(void *context) {
    Tool *t = static_cast<Tool *>(context);
    if (++t->timerCalls == 2) RtzSessionStop(t->session);
}

void toolNotice(int notice, PlatHwnd daemon, int status, void *context) {
    static_cast<Tool *>(context)->notices.push_back({notice, status, daemon != 0 ? 1 : 0});
}

Bytes deliveryOf(const char *text) {
    IpcMessage m = textMessage(7, &idB, text);
    unsigned char wire[RTZ_REQUEST_BUFFER];
    IpcWireBuffer buf;
    IpcWireBufferInit(&buf, wire, sizeof wire);
    uint32_t cursor = 0;
    EXPECT_NE(IpcEncodeMessage(&m, &buf, &cursor), nullptr);
    return Bytes(wire, wire + cursor);
}

// Two sessions of one process: each window reaches its own session, the
// requests go from each one's own window, and closing one leaves the other.
TEST_F(FakeSession, TwoSessionsOfOneProcessKeepApart) {
    Tool first, second;
    session.onDelivery = toolDelivery;
    session.context = &first;
    RtzSession other{};
    other.onDelivery = toolDelivery;
    other.context = &second;
    ASSERT_EQ(RtzSessionOpen(&other, &idB), RTZ_OK);
    ASSERT_NE(other.window, session.window);
    EXPECT_EQ(RtzSessionForWindow(session.window), &session);
    EXPECT_EQ(RtzSessionForWindow(other.window), &other);
    EXPECT_EQ(RtzSessionForWindow(0), nullptr);

    Bytes a = deliveryOf("to the first"), b = deliveryOf("to the second");
    platSendCopyData(session.window, daemonWindow, RTZ_REQ_DATA, a.data(), static_cast<uint32_t>(a.size()));
    platSendCopyData(other.window, daemonWindow, RTZ_REQ_DATA, b.data(), static_cast<uint32_t>(b.size()));
    EXPECT_EQ(first.deliveries, std::vector<std::string>{"to the first"});
    EXPECT_EQ(second.deliveries, std::vector<std::string>{"to the second"});

    ASSERT_EQ(RtzSessionAnnounce(&other), RTZ_OK);
    ASSERT_EQ(RtzSessionAnnounce(&session), RTZ_OK);
    EXPECT_EQ(daemon.senders, (std::vector<uintptr_t>{other.window, other.window, session.window, session.window}));

    // A stop of one ends its own serve only.
    RtzSessionStop(&other);
    EXPECT_FALSE(session.stopping);

    PlatHwnd closed = other.window;
    RtzSessionClose(&other);
    EXPECT_EQ(RtzSessionForWindow(closed), nullptr);
    EXPECT_EQ(RtzSessionForWindow(session.window), &session);
    platSendCopyData(session.window, daemonWindow, RTZ_REQ_DATA, a.data(), static_cast<uint32_t>(a.size()));
    EXPECT_EQ(first.deliveries.size(), 2u);
    EXPECT_EQ(second.deliveries.size(), 1u);
}

// The platform allocator, counting its requests.
PlatAllocHooks countedReal;
int countedRequests;
void *countedMalloc(size_t n) { return ++countedRequests, countedReal.malloc(n); }
void *countedCalloc(size_t c, size_t n) { return ++countedRequests, countedReal.calloc(c, n); }
void *countedRealloc(void *b, size_t n) { return ++countedRequests, countedReal.realloc(b, n); }

// The innermost text of a delivery and its depth, as "depth:text".
void deepDelivery(const IpcMessage *m, void *context) {
    int depth = 1;
    for (; m->type == IpcTypeMessage && m->payload.message != nullptr; depth++) m = m->payload.message;
    static_cast<Tool *>(context)->deliveries.push_back(std::to_string(depth) + ":" +
                                                       (m->type == IpcTypeString ? m->payload.text : "?"));
}

// A delivery's message is decoded into a block on the stack: the session
// allocates nothing for it, however deep, as long as it fits a request
// buffer. A longer one (another sender's copy data) is decoded on the heap
// and reaches the tool alike.
TEST_F(FakeSession, ADeliveryAllocatesNothingAndALongerOneReachesTheToolAlike) {
    Tool tool;
    session.onDelivery = deepDelivery;
    session.context = &tool;
    // A delivery of depth levels, the innermost a text (of pad bytes more
    // than "deep"), encoded; empty when it does not fit size bytes.
    auto build = [](int depth, size_t pad, size_t size) {
        std::string text = "deep" + std::string(pad, '+');
        std::vector<IpcMessage> levels(static_cast<size_t>(depth));
        levels.back() = textMessage(7, &idB, text.c_str());
        for (int i = depth - 2; i >= 0; i--) {
            levels[static_cast<size_t>(i)] = textMessage(7, &idB, "");
            levels[static_cast<size_t>(i)].type = IpcTypeMessage;
            levels[static_cast<size_t>(i)].payload.message = &levels[static_cast<size_t>(i) + 1];
        }
        Bytes wire(size, 0);
        IpcWireBuffer buf;
        IpcWireBufferInit(&buf, wire.data(), static_cast<uint32_t>(size));
        return IpcEncodeMessage(&levels[0], &buf, nullptr) != nullptr ? wire : Bytes();
    };
    int deepest = 1;  // as deep as a delivery holds
    while (deepest < IpcMaxNesting && !build(deepest + 1, 0, RTZ_REQUEST_BUFFER).empty()) deepest++;
    const struct {
        int depth;
        size_t pad;      // bytes of text beyond "deep"
        size_t size;     // bytes of the copy data
        bool allocates;  // decoded on the heap
    } cases[] = {{1, 0, RTZ_REQUEST_BUFFER, false},
                 {5, 0, RTZ_REQUEST_BUFFER, false},
                 {deepest, 0, RTZ_REQUEST_BUFFER, false},
                 {1, 12000, 16384, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.depth << " deep, " << c.size << " bytes");
        Bytes wire = build(c.depth, c.pad, c.size);
        ASSERT_FALSE(wire.empty());
        countedReal = platAlloc;
        countedRequests = 0;
        platAlloc = PlatAllocHooks{countedMalloc, countedCalloc, countedRealloc, countedReal.free};
        platSendCopyData(session.window, daemonWindow, RTZ_REQ_DATA, wire.data(), static_cast<uint32_t>(wire.size()));
        platAlloc = countedReal;
        if (c.allocates)
            EXPECT_GT(countedRequests, 0);  // the heap's decoder
        else
            EXPECT_EQ(countedRequests, 0);
        ASSERT_FALSE(tool.deliveries.empty());
        EXPECT_EQ(tool.deliveries.back(), std::to_string(c.depth) + ":deep" + std::string(c.pad, '+'));
    }
    EXPECT_EQ(tool.deliveries.size(), 4u);
    EXPECT_EQ(session.undecodable, 0u);
}

// A window of the tool's own, made beside a session, keeps its procedure,
// and the session's window its own.
intptr_t plainProc(PlatHwnd, uint32_t msg, uintptr_t, intptr_t) { return msg == PLAT_WM_USER ? 31 : 0; }

TEST_F(FakeSession, AWindowBesideASessionKeepsItsOwnProcedure) {
    Tool tool;
    session.onDelivery = toolDelivery;
    session.context = &tool;
    PlatHwnd plain = RtzClientCreateWindow(plainProc);
    ASSERT_NE(plain, 0u);
    PlatHwnd none = RtzClientCreateWindow(nullptr);
    ASSERT_NE(none, 0u);
    EXPECT_EQ(platSendMessage(plain, PLAT_WM_USER, 0, 0), 31);
    EXPECT_EQ(platSendMessage(none, PLAT_WM_USER, 0, 0), 0);
    Bytes a = deliveryOf("still mine");
    platSendCopyData(session.window, daemonWindow, RTZ_REQ_DATA, a.data(), static_cast<uint32_t>(a.size()));
    EXPECT_EQ(tool.deliveries, std::vector<std::string>{"still mine"});
    platDestroyWindow(plain);
    platDestroyWindow(none);
    platSendCopyData(session.window, daemonWindow, RTZ_REQ_DATA, a.data(), static_cast<uint32_t>(a.size()));
    EXPECT_EQ(tool.deliveries.size(), 2u);
}

// The session takes its own messages and hands the rest to the tool's
// fallback procedure, with its result; without one, it drops copy data and
// timers as it always did.
TEST_F(FakeSession, TheFallbackProcedureGetsWhatTheSessionDoesNotTake) {
    Tool tool;
    tool.session = &session;
    session.context = &tool;
    session.onDelivery = toolDelivery;
    session.fallbackProc = toolProc;
    addMonitor();
    ASSERT_EQ(RtzSessionMonitorJoin(&session), RTZ_OK);
    IpcMessage inner = textMessage(7, &idB, "passing");
    Bytes d = monitorDelivery(7, 1234, &inner), m = deliveryOf("mine");
    PlatHwnd stranger = platFakeForeignWindow("stranger");
    struct Case {
        const char *what;
        uint32_t msg;
        uintptr_t wParam;
        uint32_t code;      // copy data: its code (0: not copy data)
        const Bytes *data;  // copy data: its payload
        PlatHwnd from;      // copy data: the sender
        bool tool;          // the fallback procedure gets it
    } cases[] = {
        {"a delivery", PLAT_WM_COPYDATA, 0, RTZ_REQ_DATA, &m, daemonWindow, false},
        {"another code", PLAT_WM_COPYDATA, 0, 1234, &m, daemonWindow, true},
        {"the joined monitor's delivery, onMonitor null", PLAT_WM_COPYDATA, 0, RTZ_MON_DATA, &d, 0, true},
        {"a monitor delivery from a stranger", PLAT_WM_COPYDATA, 0, RTZ_MON_DATA, &d, stranger, true},
        {"an INIT notice", RTZ_MSG_INIT, RTZ_INIT_WPARAM, 0, nullptr, 0, false},
        {"the INIT message with another word", RTZ_MSG_INIT, 5, 0, nullptr, 0, true},
        {"the daemon check", PLAT_WM_TIMER, RTZ_TIMER_DAEMON_CHECK, 0, nullptr, 0, false},
        {"a list's deadline", PLAT_WM_TIMER, RTZ_TIMER_LIST_DEADLINE, 0, nullptr, 0, false},
        {"the tool's timer", PLAT_WM_TIMER, RTZ_TIMER_TOOL, 0, nullptr, 0, false},
        {"a timer of the tool's own", PLAT_WM_TIMER, 40, 0, nullptr, 0, true},
        {"a message of the tool's own", 0x0400 + 9, 3, 0, nullptr, 0, true},
    };
    for (const Case &c : cases) {
        tool.messages.clear();
        tool.words.clear();
        tool.copyCodes.clear();
        intptr_t r;
        if (c.code != 0) {
            PlatHwnd from = c.from != 0 ? c.from : monitor.self;
            r = platSendCopyData(session.window, from, c.code, c.data->data(), static_cast<uint32_t>(c.data->size()));
        } else {
            r = platSendMessage(session.window, c.msg, c.wParam, 0);
        }
        if (c.tool) {
            EXPECT_EQ(r, 77) << c.what;
            EXPECT_EQ(tool.messages, std::vector<uint32_t>{c.msg}) << c.what;
            EXPECT_EQ(tool.words,
                      std::vector<uintptr_t>{c.code != 0 ? (c.from != 0 ? c.from : monitor.self) : c.wParam})
                << c.what;
            if (c.code != 0) {
                EXPECT_EQ(tool.copyCodes, std::vector<uint32_t>{c.code}) << c.what;
            }
        } else {
            EXPECT_EQ(r, 0) << c.what;
            EXPECT_TRUE(tool.messages.empty()) << c.what;
        }
    }
    EXPECT_EQ(tool.deliveries, std::vector<std::string>{"mine"});
    EXPECT_EQ(session.undecodable, 0u);

    // Without a fallback procedure: copy data and timers are dropped, as they
    // always were, and the joined monitor's deliveries decoded.
    session.fallbackProc = nullptr;
    tool.messages.clear();
    EXPECT_EQ(platSendCopyData(session.window, daemonWindow, 1234, m.data(), static_cast<uint32_t>(m.size())), 0);
    EXPECT_EQ(platSendMessage(session.window, PLAT_WM_TIMER, 40, 0), 0);
    Bytes bad(d.begin(), d.begin() + 10);
    platSendCopyData(session.window, monitor.self, RTZ_MON_DATA, d.data(), static_cast<uint32_t>(d.size()));
    platSendCopyData(session.window, monitor.self, RTZ_MON_DATA, bad.data(), static_cast<uint32_t>(bad.size()));
    EXPECT_EQ(session.undecodable, 1u);
    EXPECT_TRUE(tool.messages.empty());
}

// The tool's timer runs inside RtzSessionServe: the fake keeps no time, so
// the test posts the timer's messages; onTimer stops the serve at the second.
TEST_F(FakeSession, TheToolsTimerIsCalledWhileTheSessionServes) {
    Tool tool;
    tool.session = &session;
    session.context = &tool;
    session.timerMs = 100;
    session.onTimer = toolTimer;
    for (int i = 0; i < 3; i++) platPostMessage(session.window, PLAT_WM_TIMER, RTZ_TIMER_TOOL, 0);
    EXPECT_EQ(RtzSessionServe(&session), RTZ_OK);
    EXPECT_EQ(tool.timerCalls, 2) << "stopped by the second";
    // Without onTimer, the timer's message does nothing.
    session.onTimer = nullptr;
    platPostMessage(session.window, PLAT_WM_TIMER, RTZ_TIMER_TOOL, 0);
    EXPECT_EQ(RtzSessionServe(&session), RTZ_OK);
    EXPECT_EQ(tool.timerCalls, 2);
}

// A following session: open without a daemon, join the one that comes
// (announce, registrations, monitor window), wait again when it goes, and
// tell each step to onNotice. The test drives the check by hand, as above.
struct Follow {
    RtzSession *session;
    PlatHwnd firstWindow;
    FakeDaemon *second;
    FakeMonitor *monitor;
    PlatHwnd secondWindow = 0;
    int step = 0;
};

void followSteps(void *context) {
    Follow *f = static_cast<Follow *>(context);
    switch (++f->step) {
    case 1:  // the daemon goes
        platDestroyWindow(f->firstWindow);
        break;
    case 2:  // another comes, without a monitor window
        f->secondWindow = platFakeForeignWindow("RTZ");
        platFakeSetClient(f->secondWindow, fakeDaemon, f->second);
        break;
    case 3:  // its monitor window comes, and refuses first
        f->monitor->self = platFakeForeignWindow(RTZ_MONITOR_TITLE);
        platFakeSetClient(f->monitor->self, fakeMonitor, f->monitor);
        f->monitor->answer = RTZ_RESULT_REFUSED;
        break;
    case 4:  // then takes the session
        f->monitor->answer = RTZ_RESULT_TAKEN;
        break;
    case 5:  // everything in place: nothing to tell
        break;
    case 6:  // the daemon goes, and none comes
        platDestroyWindow(f->secondWindow);
        break;
    default:
        return;  // the loop runs dry: the serve ends
    }
    platPostMessage(f->session->window, PLAT_WM_TIMER, RTZ_TIMER_DAEMON_CHECK, 0);
}

typedef std::vector<std::vector<int>> Notices;

TEST(FollowSession, OpensWithoutADaemon) {
    platFakeInstall();
    Tool tool;
    RtzSession s{};
    s.follow = true;
    s.onNotice = toolNotice;
    s.context = &tool;
    ASSERT_EQ(RtzSessionOpen(&s, &idA), RTZ_OK) << "no daemon is no failure";
    EXPECT_NE(s.window, 0u);
    EXPECT_EQ(s.daemon, 0u);
    EXPECT_EQ(tool.notices, (Notices{{RTZ_NOTICE_NO_DAEMON, RTZ_ERR_NO_DAEMON, 0}}));
    EXPECT_EQ(RtzSessionRegister(&s, 7, nullptr), RTZ_ERR_NOT_DELIVERED);
    EXPECT_EQ(s.registrationCount, 0u);
    RtzSessionClose(&s);
    platFakeRemove();
}

TEST(FollowSession, JoinsEachDaemonThatComesAndKeepsItsMonitorJoined) {
    platFakeInstall();
    FakeDaemon first, second;
    FakeMonitor monitor;
    PlatHwnd firstWindow = platFakeForeignWindow("RTZ");
    platFakeSetClient(firstWindow, fakeDaemon, &first);
    Tool tool;
    RtzSession s{};
    s.follow = true;
    s.keepMonitor = true;
    s.onNotice = toolNotice;
    s.context = &tool;
    ASSERT_EQ(RtzSessionOpen(&s, &idA), RTZ_OK);
    EXPECT_EQ(s.daemon, firstWindow);
    EXPECT_EQ(tool.notices, (Notices{{RTZ_NOTICE_JOIN, RTZ_OK, 1}, {RTZ_NOTICE_MONITOR, RTZ_ERR_NO_MONITOR, 1}}));
    EXPECT_EQ(first.codes, (std::vector<uint32_t>{RTZ_REQ_INIT, RTZ_REQ_CONTEXT})) << "announced by the open";
    ASSERT_EQ(RtzSessionRegister(&s, 7, nullptr), RTZ_OK);
    tool.notices.clear();

    Follow f{&s, firstWindow, &second, &monitor};
    platFakeSetIdle(followSteps, &f);
    platPostMessage(s.window, PLAT_WM_TIMER, RTZ_TIMER_DAEMON_CHECK, 0);  // 0: still no monitor window
    EXPECT_EQ(RtzSessionServe(&s), RTZ_OK) << "a following session never ends with RTZ_ERR_DAEMON_GONE";
    EXPECT_EQ(f.step, 7);
    EXPECT_EQ(tool.notices, (Notices{
                                {RTZ_NOTICE_MONITOR, RTZ_ERR_NO_MONITOR, 1},  // 0: told at each check
                                {RTZ_NOTICE_GONE, RTZ_ERR_DAEMON_GONE, 0},    // 1
                                {RTZ_NOTICE_JOIN, RTZ_OK, 1},                 // 2
                                {RTZ_NOTICE_MONITOR, RTZ_ERR_NO_MONITOR, 1},  //
                                {RTZ_NOTICE_MONITOR, RTZ_ERR_REFUSED, 1},     // 3
                                {RTZ_NOTICE_MONITOR, RTZ_OK, 1},              // 4
                                                                              // 5: nothing
                                {RTZ_NOTICE_GONE, RTZ_ERR_DAEMON_GONE, 0},    // 6
                            }));
    EXPECT_EQ(second.codes, (std::vector<uint32_t>{RTZ_REQ_INIT, RTZ_REQ_CONTEXT, RTZ_REQ_REGISTER}))
        << "announced and registered again";
    EXPECT_EQ(monitor.codes, (std::vector<uint32_t>{RTZ_MON_JOIN, RTZ_MON_JOIN}));
    EXPECT_EQ(s.daemon, 0u);
    EXPECT_EQ(s.monitor, 0u);
    RtzSessionClose(&s);
    platFakeSetIdle(nullptr, nullptr);
    platFakeRemove();
}

// The first error of the window system in a serve is told, and the loop
// goes on.
TEST_F(FakeSession, ALoopErrorIsToldOnceAndTheServeGoesOn) {
    Tool tool;
    session.context = &tool;
    session.onNotice = toolNotice;
    platFakeFailGetMessage(3);
    EXPECT_EQ(RtzSessionServe(&session), RTZ_OK);
    EXPECT_EQ(tool.notices, (std::vector<std::vector<int>>{{RTZ_NOTICE_LOOP_ERROR, RTZ_ERR_WINDOW, 1}}));
    ASSERT_NE(session.lastError, nullptr);
}

}  // namespace
