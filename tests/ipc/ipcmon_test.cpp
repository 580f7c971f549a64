// The monitor window's formats from end to end: LIST parts, end blocks and
// monitor deliveries written by the encoders the daemon calls and read back
// by the client library's RtzListAddPart, RtzListEnd and RtzMonitorDecode,
// the bytes the encoders lay down, what they refuse, hostile input for the
// readers, and the text form of context ids on both sides.
#include "ipc/ipcmon.h"

#include "ipc/ipcwire.h"
#include "platform/platbytes.h"
#include "rtz/client/rtzsession.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Wire bytes held by value, so tests can slice, patch and compare parts and blocks with ordinary
// vector operations.
typedef std::vector<unsigned char> Bytes;

// Copies at most IpcHostNameMax bytes of host. The record starts out all zero, so the host field
// keeps at least one zero byte even for a 15 character name.
IpcContextId makeId(int32_t w0, int32_t w1, int32_t w2, int32_t w3, const char *host, int32_t w4, int32_t w5) {
    IpcContextId id = {};
    id.word0 = w0;
    id.word1 = w1;
    id.word2 = w2;
    id.word3 = w3;
    std::memcpy(id.hostName, host, std::strlen(host) < IpcHostNameMax ? std::strlen(host) : IpcHostNameMax);
    id.word4 = w4;
    id.word5 = w5;
    return id;
}

// Stores the id in its 40 byte wire form: four 32-bit words, 16 bytes of host name, two more
// words.
Bytes image(const IpcContextId *id) {
    Bytes b(IpcContextIdImageSize);
    IpcContextIdStore(id, b.data());
    return b;
}

// Compares wire images, not struct memory, so equality covers each word and the host name field as
// the encoders would write them.
bool sameId(const IpcContextId &a, const IpcContextId &b) { return image(&a) == image(&b); }

// Each field has its own small value except word0 and word5, so a swapped pair of neighbouring
// fields shows up.
const IpcContextId idA = makeId(1, 2, 3, 4, "hostA", 10, 1);
// Extreme words and a host name of the full 15 characters, for sign handling and the longest name.
const IpcContextId idMax = makeId(INT32_MIN, INT32_MAX, -1, 0, "abcdefghijklmno", INT32_MIN, INT32_MAX);
const IpcContextId idEmpty = makeId(0, 0, 0, 0, "", 0, 0);
// Serves as a sender pattern: mostly zero fields, a host name, and a negative last word.
const IpcContextId patternC = makeId(9, 0, 0, 0, "hostC", 0, -3);

// One record of a list, as the daemon has it.
struct Entry {
    // Chooses which of the other fields count: window for a context, kind and pattern for a
    // registration. The id is used by both.
    bool context;                 // a context (else a registration)
    uint32_t window;              // a context's window
    int32_t kind;                 // a registration's kind
    const IpcContextId *id;       // the context id
    const IpcContextId *pattern;  // a registration's sender pattern, or null
};

// Tests pick entries by position: 0 is a context whose window has four different bytes, 3 a
// registration with a pattern, 4 one without. Three contexts and three registrations are also what
// the end blocks of the round trip announce, so a change here must be carried into those tests.
const Entry kList[] = {
    {true, 0x01020304u, 0, &idA, nullptr}, {true, 0xFFFFFFFFu, 0, &idMax, nullptr},
    {true, 0, 0, &idEmpty, nullptr},       {false, 0, 7, &idA, &patternC},
    {false, 0, -9, &idMax, nullptr},       {false, 0, INT32_MAX, &idEmpty, &idMax},
};

// Encodes entries as the daemon does into a part of capacity bytes.
Bytes encodePart(const Entry *entries, size_t n, uint32_t capacity = RTZ_MON_PART_MAX) {
    // Allocates the full capacity first, because the wire buffer writes into memory it does not
    // grow. The size is cut back to the bytes used at the end.
    Bytes part(capacity);
    IpcWireBuffer buf;
    IpcWireBufferInit(&buf, part.data(), capacity);
    uint32_t used = 0;
    // Each encoder appends at used and moves it on, so the records lie back to back with nothing
    // between them. With n of 0 the part comes out empty.
    for (size_t i = 0; i < n; i++) {
        const Entry &e = entries[i];
        bool ok = e.context ? IpcMonEncodeContext(e.window, e.id, &buf, &used)
                            : IpcMonEncodeRegistration(e.kind, e.id, e.pattern, &buf, &used);
        // A failed entry is reported with its index but does not stop the loop; a test that needs
        // the whole part checks its size as well.
        EXPECT_TRUE(ok) << "entry " << i;
    }
    part.resize(used);
    return part;
}

// Unlike a part, an end block has one fixed size, so the used count must equal the buffer exactly.
Bytes encodeEnd(uint32_t contexts, uint32_t registrations) {
    Bytes end(RTZ_MON_END_SIZE);
    IpcWireBuffer buf;
    IpcWireBufferInit(&buf, end.data(), RTZ_MON_END_SIZE);
    uint32_t used = 0;
    EXPECT_TRUE(IpcMonEncodeEnd(contexts, registrations, &buf, &used));
    EXPECT_EQ(used, RTZ_MON_END_SIZE);
    return end;
}

// The client's readers on a heap block of exactly the bytes' size, so that a
// read past the end is caught by the sanitizer build.
int addPart(RtzList *list, const Bytes &bytes) {
    // An empty input still gets one byte, so the reader is handed a real pointer together with a
    // length of 0. The copy is skipped then, since the data pointer of an empty vector may be
    // null.
    unsigned char *exact = new unsigned char[bytes.empty() ? 1 : bytes.size()];
    if (!bytes.empty()) std::memcpy(exact, bytes.data(), bytes.size());
    int status = RtzListAddPart(list, exact, static_cast<uint32_t>(bytes.size()));
    // The block is gone before the caller looks at the list. A list that kept pointers into the
    // part instead of copying the records would be read after free in the later checks.
    delete[] exact;
    return status;
}

int endList(RtzList *list, const Bytes &bytes) {
    unsigned char *exact = new unsigned char[bytes.empty() ? 1 : bytes.size()];
    if (!bytes.empty()) std::memcpy(exact, bytes.data(), bytes.size());
    int status = RtzListEnd(list, exact, static_cast<uint32_t>(bytes.size()));
    delete[] exact;
    return status;
}

// Works like addPart: the input is deleted before returning, so the message in m must own
// everything it points to. After a success the caller has to release it with IpcMessageFree.
bool decodeDelivery(const Bytes &bytes, int32_t *kind, uint32_t *sender, IpcMessage **m) {
    unsigned char *exact = new unsigned char[bytes.empty() ? 1 : bytes.size()];
    if (!bytes.empty()) std::memcpy(exact, bytes.data(), bytes.size());
    bool ok = RtzMonitorDecode(exact, static_cast<uint32_t>(bytes.size()), kind, sender, m);
    delete[] exact;
    return ok;
}

// Checks that list holds exactly the entries, in order.
void expectList(const RtzList &list, const Entry *entries, size_t n) {
    // Contexts and registrations land in two separate arrays, each in order of arrival, so each
    // has its own index. Entry 3 of kList, for instance, is registrations[0], while c already
    // stands at 3.
    uint32_t c = 0, r = 0;
    for (size_t i = 0; i < n; i++) {
        const Entry &e = entries[i];
        SCOPED_TRACE("entry " + std::to_string(i));
        if (e.context) {
            // Guards the index on the next line. A fatal failure leaves only this helper; the
            // calling test goes on.
            ASSERT_LT(c, list.contextCount);
            EXPECT_EQ(list.contexts[c].window, e.window);
            EXPECT_TRUE(sameId(list.contexts[c].id, *e.id));
            c++;
        } else {
            ASSERT_LT(r, list.registrationCount);
            const RtzListRegistration &g = list.registrations[r];
            EXPECT_EQ(g.kind, e.kind);
            EXPECT_TRUE(sameId(g.context, *e.id));
            EXPECT_EQ(g.hasSenderPattern, e.pattern != nullptr);
            // A registration without a pattern must read back with an all-zero pattern, not with
            // leftovers from the record before it.
            EXPECT_TRUE(sameId(g.senderPattern, e.pattern != nullptr ? *e.pattern : idEmpty));
            r++;
        }
    }
    // The loop would miss surplus records at the end of either array; these two checks catch them.
    EXPECT_EQ(list.contextCount, c);
    EXPECT_EQ(list.registrationCount, r);
}

TEST(MonitorFormats, AListRoundTripsExactly) {
    const size_t n = sizeof kList / sizeof kList[0];
    Bytes part = encodePart(kList, n);
    // Three context records of 45 bytes and three registrations of 86 bytes make 393 bytes.
    ASSERT_EQ(part.size(), 3 * RTZ_MON_CONTEXT_RECORD + 3 * RTZ_MON_DISPATCH_RECORD);
    RtzList list = {};
    ASSERT_EQ(addPart(&list, part), RTZ_OK);
    expectList(list, kList, n);
    // Records alone never finish a list. Only RtzListEnd sets ended, and it keeps the announced
    // counts beside the received ones.
    EXPECT_FALSE(list.ended);
    EXPECT_EQ(endList(&list, encodeEnd(3, 3)), RTZ_OK);
    EXPECT_TRUE(list.ended);
    EXPECT_EQ(list.endContexts, 3u);
    EXPECT_EQ(list.endRegistrations, 3u);
    RtzListFree(&list);

    // Split over parts anywhere between records, the list is the same.
    for (size_t split = 0; split <= n; split++) {
        // Splits 0 and 6 leave one of the two parts empty, so a part of no bytes has to be
        // accepted and add nothing.
        SCOPED_TRACE("split at " + std::to_string(split));
        RtzList two = {};
        ASSERT_EQ(addPart(&two, encodePart(kList, split)), RTZ_OK);
        ASSERT_EQ(addPart(&two, encodePart(kList + split, n - split)), RTZ_OK);
        expectList(two, kList, n);
        // The end block counts the whole list, not the last part, so it is 3 and 3 wherever the
        // split fell.
        EXPECT_EQ(endList(&two, encodeEnd(3, 3)), RTZ_OK);
        RtzListFree(&two);
    }
}

TEST(MonitorFormats, TheRecordsLieAsDocumented) {
    Bytes c = encodePart(&kList[0], 1);
    // The window 0x01020304 goes out in little-endian order, low byte first, right after the
    // record letter.
    Bytes expected = {'C', 0x04, 0x03, 0x02, 0x01};
    Bytes idImage = image(&idA);
    expected.insert(expected.end(), idImage.begin(), idImage.end());
    EXPECT_EQ(c, expected);
    // One letter, four bytes of window and 40 bytes of id make 45.
    ASSERT_EQ(c.size(), 45u);

    Bytes r = encodePart(&kList[3], 1);  // kind 7, idA, pattern C
    // One letter, four bytes of kind, 40 bytes of id, one presence byte and 40 bytes of pattern
    // make 86.
    ASSERT_EQ(r.size(), 86u);
    EXPECT_EQ(r[0], 'R');
    EXPECT_EQ(platLoadLe32(r.data() + 1), 7u);
    EXPECT_EQ(Bytes(r.begin() + 5, r.begin() + 45), idImage);
    // Offset 45 follows from 1 + 4 + 40. The hostile list test patches the same offset, so both
    // must move together if the layout changes.
    EXPECT_EQ(r[45], 1);
    EXPECT_EQ(Bytes(r.begin() + 46, r.end()), image(&patternC));

    Bytes none = encodePart(&kList[4], 1);  // no pattern: presence 0, zeros
    // A negative kind travels as its 32-bit two's complement pattern and comes back by the cast.
    EXPECT_EQ(static_cast<int32_t>(platLoadLe32(none.data() + 1)), -9);
    EXPECT_EQ(none[45], 0);
    // The pattern's 40 bytes are present even when the presence byte is 0, which keeps each
    // registration the same length and lets a reader step over it without looking inside.
    EXPECT_EQ(Bytes(none.begin() + 46, none.end()), Bytes(IpcContextIdImageSize, 0));

    // No letter here: the block is just two little-endian counts, contexts first and registrations
    // second.
    EXPECT_EQ(encodeEnd(0x01020304u, 5), (Bytes{4, 3, 2, 1, 5, 0, 0, 0}));
}

TEST(MonitorFormats, EncodersRefuseWhatDoesNotFitAndWriteNothing) {
    struct Case {
        const char *what;
        uint32_t need;  // bytes the record takes
        // The lambdas capture nothing, so they convert to plain function pointers; the ids they
        // use are namespace constants.
        bool (*encode)(IpcWireBuffer *, uint32_t *);
    } cases[] = {
        {"a context", RTZ_MON_CONTEXT_RECORD,
         [](IpcWireBuffer *b, uint32_t *c) { return IpcMonEncodeContext(5, &idA, b, c); }},
        {"a registration", RTZ_MON_DISPATCH_RECORD,
         [](IpcWireBuffer *b, uint32_t *c) { return IpcMonEncodeRegistration(5, &idA, &patternC, b, c); }},
        {"an end block", RTZ_MON_END_SIZE, [](IpcWireBuffer *b, uint32_t *c) { return IpcMonEncodeEnd(1, 2, b, c); }},
        {"a delivery", RTZ_MON_DATA_HEADER + 3,
         [](IpcWireBuffer *b, uint32_t *c) { return IpcMonEncodeDelivery(1, 2, "abc", 3, b, c); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A start of 10 shows that room is measured from the cursor and not from the beginning of
        // the buffer.
        for (uint32_t start : {0u, 10u}) {
            // The 0xEE fill makes any stray write visible, including one made before the encoder
            // found out that the record does not fit.
            Bytes bytes(start + c.need, 0xEE);
            IpcWireBuffer buf;
            // One byte short, then a cursor past the capacity.
            IpcWireBufferInit(&buf, bytes.data(), start + c.need - 1);
            // For a context at start 10 the capacity is 54 where 55 bytes are needed. The cursor
            // must stay at 10, so that the caller can send what it has and retry in a fresh
            // buffer.
            uint32_t cursor = start;
            EXPECT_FALSE(c.encode(&buf, &cursor));
            EXPECT_EQ(cursor, start);
            // The cursor now stands one past the capacity. An unsigned capacity minus cursor would
            // wrap to a huge amount of room here, so the encoder has to refuse without trusting
            // that difference.
            cursor = start + c.need;
            EXPECT_FALSE(c.encode(&buf, &cursor));
            // Checked once after both refusals, since neither may have touched a byte.
            EXPECT_EQ(bytes, Bytes(start + c.need, 0xEE));
            // Exactly room enough.
            IpcWireBufferInit(&buf, bytes.data(), start + c.need);
            cursor = start;
            EXPECT_TRUE(c.encode(&buf, &cursor));
            EXPECT_EQ(cursor, start + c.need);
            // A successful write begins at the cursor and leaves the bytes before it alone.
            EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + start), Bytes(start, 0xEE));
        }
    }
    IpcWireBuffer buf;
    unsigned char bytes[RTZ_MON_DATA_MAX];
    IpcWireBufferInit(&buf, bytes, sizeof bytes);
    uint32_t cursor = 0;
    EXPECT_FALSE(IpcMonEncodeDelivery(1, 2, nullptr, 4, &buf, &cursor)) << "inner bytes missing";
    // In 32 bits the header size plus UINT32_MAX wraps to the header size minus one, which would
    // seem to fit easily.
    EXPECT_FALSE(IpcMonEncodeDelivery(1, 2, bytes, UINT32_MAX, &buf, &cursor)) << "a length that overflows";
    EXPECT_EQ(cursor, 0u);
}

TEST(MonitorFormats, HostileListsAreRefusedAndKeepTheRecordsBefore) {
    // One good record of each type, used as the raw material for the damaged parts below.
    const Bytes ctx = encodePart(&kList[0], 1), reg = encodePart(&kList[3], 1);
    auto cat = [](std::vector<Bytes> parts) {
        Bytes out;
        for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    Bytes unknownLetter = reg;
    unknownLetter[0] = 'X';
    Bytes lowerCase = ctx;
    lowerCase[0] = 'c';
    Bytes presence2 = reg;
    // Byte 45 is the presence byte, and only 0 and 1 are valid. Anything else is refused, not read
    // as true.
    presence2[45] = 2;
    struct Case {
        std::string what;
        Bytes part;
        // How many records ahead of the damage must still be in the list after the refusal.
        uint32_t contextsKept, registrationsKept;
    };
    // A good record of known type comes before each damaged one, so the counts show that the
    // reader worked through the part in order and stopped at the bad record.
    std::vector<Case> cases = {
        {"an unknown record letter", cat({ctx, unknownLetter}), 1, 0},
        {"a lower-case letter", cat({reg, lowerCase}), 0, 1},
        {"a presence byte of 2", cat({ctx, reg, presence2}), 1, 1},
        {"a zero byte after a record", cat({reg, Bytes{0}}), 0, 1},
    };
    // A part cut anywhere inside its second record.
    for (uint32_t cut = 1; cut < RTZ_MON_CONTEXT_RECORD; cut++)
        cases.push_back({"a context cut after " + std::to_string(cut) + " bytes",
                         cat({reg, Bytes(ctx.begin(), ctx.begin() + cut)}), 0, 1});
    // Starts at 1 because a cut of 0 leaves a complete, valid part. The cuts run from the letter
    // alone to 85 of 86 bytes, and the good record in front is of the other type, so a half-read
    // registration cannot hide in the counts.
    for (uint32_t cut = 1; cut < RTZ_MON_DISPATCH_RECORD; cut++)
        cases.push_back({"a registration cut after " + std::to_string(cut) + " bytes",
                         cat({ctx, Bytes(reg.begin(), reg.begin() + cut)}), 1, 0});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RtzList list = {};
        // The reader is not all or nothing: an error leaves the earlier records in the list, so
        // the caller still has to free it.
        EXPECT_EQ(addPart(&list, c.part), RTZ_ERR_BAD_ANSWER);
        EXPECT_EQ(list.contextCount, c.contextsKept);
        EXPECT_EQ(list.registrationCount, c.registrationsKept);
        if (c.contextsKept == 1) {
            EXPECT_TRUE(sameId(list.contexts[0].id, idA));
        }
        if (c.registrationsKept == 1) {
            EXPECT_TRUE(sameId(list.registrations[0].senderPattern, patternC));
        }
        RtzListFree(&list);
    }
    // A part longer than any the daemon sends.
    Bytes big;
    while (big.size() <= RTZ_MON_PART_MAX) big = cat({big, ctx});
    // Each record in big is well formed, so only the total length can cause the refusal. Nothing
    // is kept this time, which means the length is checked before the first record is read.
    RtzList list = {};
    EXPECT_EQ(addPart(&list, big), RTZ_ERR_BAD_ANSWER);
    EXPECT_EQ(list.contextCount, 0u);
    RtzListFree(&list);
}

TEST(MonitorFormats, EndBlocksOfTheWrongLengthOrCount) {
    // Matches the one context and one registration that each case below puts into its list first.
    Bytes good = encodeEnd(1, 1);
    struct Case {
        const char *what;
        Bytes block;
        int status;
        // Tells the two kinds of failure apart. A block of the wrong length is not read at all and
        // leaves ended false; a block of eight bytes with wrong counts is recorded and then
        // refused.
        bool ended;
    } cases[] = {
        {"the counts received", good, RTZ_OK, true},
        {"no bytes", Bytes(), RTZ_ERR_BAD_ANSWER, false},
        {"seven bytes", Bytes(good.begin(), good.end() - 1), RTZ_ERR_BAD_ANSWER, false},
        {"nine bytes",
         [&] {
             Bytes b = good;
             b.push_back(0);
             return b;
         }(),
         RTZ_ERR_BAD_ANSWER, false},
        {"sixteen bytes",
         [&] {
             // The first eight bytes are a correct end block, so a reader that ignored what
             // follows would accept this one.
             Bytes b = good;
             b.insert(b.end(), good.begin(), good.end());
             return b;
         }(),
         RTZ_ERR_BAD_ANSWER, false},
        {"a context lost", encodeEnd(2, 1), RTZ_ERR_BAD_ANSWER, true},
        {"a registration lost", encodeEnd(1, 2), RTZ_ERR_BAD_ANSWER, true},
        {"fewer than received", encodeEnd(0, 1), RTZ_ERR_BAD_ANSWER, true},
    };
    // Encoded afresh for each case, because RtzListEnd changes the list it is given.
    const Entry one[] = {kList[0], kList[3]};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RtzList list = {};
        ASSERT_EQ(addPart(&list, encodePart(one, 2)), RTZ_OK);
        EXPECT_EQ(endList(&list, c.block), c.status);
        EXPECT_EQ(list.ended, c.ended);
        if (c.ended) {
            // The stored counts are those of the block, even when they disagree with the list. For
            // the lost context, endContexts is 2 while the list holds 1.
            EXPECT_EQ(list.endContexts, platLoadLe32(c.block.data()));
            EXPECT_EQ(list.endRegistrations, platLoadLe32(c.block.data() + 4));
        }
        RtzListFree(&list);
    }
}

Bytes encodeMessage(const IpcMessage *m) {
    unsigned char wire[RTZ_REQUEST_BUFFER] = {};  // texts keep the buffer's bytes in their padding
    IpcWireBuffer buf;
    IpcWireBufferInit(&buf, wire, sizeof wire);
    uint32_t cursor = 0;
    // The encoder answers null when it fails; on success the cursor holds the length of the
    // message.
    EXPECT_NE(IpcEncodeMessage(m, &buf, &cursor), nullptr);
    return Bytes(wire, wire + cursor);
}

// A delivery as the daemon writes it: into a buffer of the largest size.
Bytes encodeDelivery(int32_t kind, uint32_t sender, const Bytes &inner) {
    Bytes out(RTZ_MON_DATA_MAX);
    IpcWireBuffer buf;
    IpcWireBufferInit(&buf, out.data(), RTZ_MON_DATA_MAX);
    uint32_t used = 0;
    // The inner message is passed as finished bytes. The delivery only puts kind and sender in
    // front of them.
    EXPECT_TRUE(IpcMonEncodeDelivery(kind, sender, inner.data(), static_cast<uint32_t>(inner.size()), &buf, &used));
    out.resize(used);
    return out;
}

TEST(MonitorFormats, DeliveriesRoundTripAndShortOnesAreRefused) {
    // These messages live on the stack and borrow the constant ids and a string literal, which is
    // why the casts are needed. They must never reach IpcMessageFree; only decoded messages do.
    IpcMessage text = {};
    text.kind = 7;
    text.source = const_cast<IpcContextId *>(&idA);
    text.destination = const_cast<IpcContextId *>(&patternC);
    text.type = IpcTypeString;
    text.payload.text = const_cast<char *>("hello");
    IpcMessage number = {};
    number.kind = -4;
    number.type = IpcTypeInt;
    number.payload.intValue = INT32_MIN;
    // The outer kind is independent of the inner one: the third case sends kind 0 around a message
    // of kind 7, so neither side may derive one from the other.
    struct Case {
        int32_t kind;
        uint32_t sender;
        const IpcMessage *inner;
    } cases[] = {{7, 0xC1, &text}, {INT32_MIN, 0xFFFFFFFFu, &number}, {0, 0, &text}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        Bytes inner = encodeMessage(c.inner);
        Bytes d = encodeDelivery(c.kind, c.sender, inner);
        ASSERT_EQ(d.size(), RTZ_MON_DATA_HEADER + inner.size());
        EXPECT_EQ(static_cast<int32_t>(platLoadLe32(d.data())), c.kind);
        EXPECT_EQ(platLoadLe32(d.data() + 4), c.sender);
        EXPECT_EQ(Bytes(d.begin() + RTZ_MON_DATA_HEADER, d.end()), inner);

        // 99 is used by none of the cases, so an output that was not written cannot pass by
        // chance.
        int32_t kind = 99;
        uint32_t sender = 99;
        IpcMessage *m = nullptr;
        ASSERT_TRUE(decodeDelivery(d, &kind, &sender, &m));
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(sender, c.sender);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->kind, c.inner->kind);
        EXPECT_EQ(m->type, c.inner->type);
        // Encoding the decoded message again and comparing bytes covers the ids, the type and the
        // payload without a field by field walk of the tree.
        EXPECT_EQ(encodeMessage(m), inner);
        IpcMessageFree(m);

        // Shorter than its header, only its header, or cut inside the
        // message: refused, the outputs as they were.
        for (size_t n = 0; n < d.size(); n++) {
            SCOPED_TRACE(std::to_string(n) + " bytes");
            int32_t k = 99;
            uint32_t s = 99;
            // The message pointer is the one output that does change on a refusal. It starts as a
            // non-null value that must not be dereferenced and has to come back null, so a caller
            // may hand it to IpcMessageFree whatever the result.
            IpcMessage *cut = reinterpret_cast<IpcMessage *>(1);
            EXPECT_FALSE(decodeDelivery(Bytes(d.begin(), d.begin() + static_cast<long>(n)), &k, &s, &cut));
            EXPECT_EQ(cut, nullptr);
            EXPECT_EQ(k, 99);
            EXPECT_EQ(s, 99u);
        }
    }
    // An inner message that filled the request buffer still fits; one byte
    // more does not.
    Bytes full(RTZ_REQUEST_BUFFER, 0);
    // The largest delivery is the header plus a completely filled request buffer, so
    // RTZ_MON_DATA_MAX must grow whenever RTZ_REQUEST_BUFFER does.
    EXPECT_EQ(encodeDelivery(1, 2, full).size(), RTZ_MON_DATA_MAX);
    Bytes out(RTZ_MON_DATA_MAX + 1);
    IpcWireBuffer buf;
    IpcWireBufferInit(&buf, out.data(), RTZ_MON_DATA_MAX);
    uint32_t used = 0;
    // The inner bytes are taken from out itself, which is long enough to be read to this length.
    EXPECT_FALSE(IpcMonEncodeDelivery(1, 2, out.data(), RTZ_REQUEST_BUFFER + 1, &buf, &used));
    int32_t k = 0;
    uint32_t s = 0;
    IpcMessage *m = nullptr;
    // A null input with a non-zero length is refused before anything is read.
    EXPECT_FALSE(RtzMonitorDecode(nullptr, 100, &k, &s, &m));
}

TEST(MonitorFormats, ContextIdTextIsTheSameOnBothSides) {
    IpcContextId unterminated = idMax;
    // All 16 bytes of the field are now non-zero. The formatters must stop after 15, so the text
    // expected below is the same as for idMax.
    unterminated.hostName[IpcHostNameMax] = 'Z';  // no zero byte in the field
    struct Case {
        const IpcContextId *id;
        size_t size;
        const char *text;
    } cases[] = {
        {&idA, 96, "1.2.3.4@hostA/10.1"},
        {&idEmpty, 96, "0.0.0.0@/0.0"},
        {&idMax, IpcContextIdTextMax, "-2147483648.2147483647.-1.0@abcdefghijklmno/-2147483648.2147483647"},
        {&unterminated, IpcContextIdTextMax, "-2147483648.2147483647.-1.0@abcdefghijklmno/-2147483648.2147483647"},
        {&idA, 8, "1.2.3.4"},
        {&idA, 1, ""},
        {nullptr, 96, "0.0.0.0@/0.0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Each size in the table must stay below 100, because the byte just past it is inspected
        // too.
        char daemon[100], client[100];
        std::memset(daemon, 'x', sizeof daemon);
        std::memset(client, 'x', sizeof client);
        IpcContextIdFormat(c.id, daemon, c.size);
        EXPECT_STREQ(daemon, c.text);
        EXPECT_EQ(daemon[c.size], 'x') << "written past its size";
        // The null id is tried on the daemon's formatter only.
        if (c.id == nullptr) continue;
        RtzContextIdFormat(c.id, client, c.size);
        EXPECT_STREQ(client, c.text);
        EXPECT_EQ(client[c.size], 'x');
    }
    // The longest text fits IpcContextIdTextMax bytes exactly.
    IpcContextId longest = makeId(INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, "abcdefghijklmno", INT32_MIN, INT32_MIN);
    char text[IpcContextIdTextMax];
    IpcContextIdFormat(&longest, text, sizeof text);
    EXPECT_STREQ(text, "-2147483648.-2147483648.-2147483648.-2147483648@abcdefghijklmno/-2147483648.-2147483648");
    EXPECT_EQ(std::strlen(text) + 1, IpcContextIdTextMax);
    char none[1] = {'x'};
    // With a size of 0 there is no room even for the terminator, so nothing may be written.
    IpcContextIdFormat(&idA, none, 0);
    EXPECT_EQ(none[0], 'x');
}

}  // namespace

namespace {

// An event with every field set, and n receivers.
IpcMonEvent fullEvent(uint32_t n) {
    // Takes n up to RTZ_MON_EVENT_RECEIVERS_MAX, since the loop below fills the receiver array
    // without a check.
    IpcMonEvent e = {};
    e.what = RTZ_MON_EV_DELIVERED;
    e.sender = 0xA0B0C0D0u;
    e.window = 7;
    e.kind = -5;
    e.result = RTZ_RESULT_REFUSED;
    e.pid = 4321;
    std::strcpy(e.name, "a-tool");
    e.context = idMax;
    e.hasSenderPattern = true;
    e.senderPattern = patternC;
    // The total may exceed the receivers listed, and here it always does by three, so a reader
    // that mixed up the two counts would fail.
    e.receiverTotal = n + 3;
    e.receiverCount = n;
    for (uint32_t i = 0; i < n; i++) e.receivers[i] = 0x100 + i;
    return e;
}

Bytes encodeEvent(const IpcMonEvent &e) {
    Bytes b(RTZ_MON_EVENT_MAX);
    IpcWireBuffer buf;
    IpcWireBufferInit(&buf, b.data(), static_cast<uint32_t>(b.size()));
    uint32_t at = 0;
    EXPECT_TRUE(IpcMonEncodeEvent(&e, &buf, &at));
    b.resize(at);
    return b;
}

TEST(MonitorFormats, EventsRoundTripAndLieAsDocumented) {
    for (uint32_t n : {0u, 1u, RTZ_MON_EVENT_RECEIVERS_MAX}) {
        IpcMonEvent e = fullEvent(n);
        Bytes b = encodeEvent(e);
        // The header has a fixed size and each listed receiver adds four bytes. The total does not
        // affect the length.
        ASSERT_EQ(b.size(), RTZ_MON_EVENT_HEADER + 4 * n);
        EXPECT_EQ(platLoadLe32(b.data()), RTZ_MON_EV_DELIVERED);
        EXPECT_EQ(platLoadLe32(b.data() + 4), 0xA0B0C0D0u);
        EXPECT_EQ(platLoadLe32(b.data() + 20), 4321u);
        // Reading up to the first zero works because the name is shorter than its field, which
        // runs from offset 24 to the context id at 56.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.data() + 24)), "a-tool");
        EXPECT_EQ(Bytes(b.begin() + 56, b.begin() + 96), image(&idMax));
        // The context id fills offsets 56 to 95, the presence byte is at 96, and the pattern takes
        // 97 to 136, which puts the total at 137.
        EXPECT_EQ(b[96], 1);
        EXPECT_EQ(platLoadLe32(b.data() + 137), n + 3);
        static IpcMonEvent back;
        // The static record outlives each round, so it is cleared first. Otherwise a field the
        // decoder failed to write could pass with the value of the previous round.
        back = IpcMonEvent{};
        ASSERT_TRUE(IpcMonDecodeEvent(b.data(), static_cast<uint32_t>(b.size()), &back));
        EXPECT_EQ(back.kind, -5);
        EXPECT_EQ(back.result, RTZ_RESULT_REFUSED);
        EXPECT_STREQ(back.name, "a-tool");
        EXPECT_TRUE(sameId(back.context, idMax));
        EXPECT_TRUE(back.hasSenderPattern);
        EXPECT_TRUE(sameId(back.senderPattern, patternC));
        EXPECT_EQ(back.receiverTotal, n + 3);
        // Fatal, so that the loop below reads only entries that were decoded.
        ASSERT_EQ(back.receiverCount, n);
        for (uint32_t i = 0; i < n; i++) EXPECT_EQ(back.receivers[i], 0x100 + i);
    }
    // A name that fills its field is read back whole, without a zero on the wire.
    IpcMonEvent e = fullEvent(0);
    std::memset(e.name, 'x', RTZ_MON_NAME_SIZE);
    // This terminator lies one past the part of the name that is sent; the decoder has to supply
    // its own.
    e.name[RTZ_MON_NAME_SIZE] = '\0';
    Bytes b = encodeEvent(e);
    static IpcMonEvent back;
    ASSERT_TRUE(IpcMonDecodeEvent(b.data(), static_cast<uint32_t>(b.size()), &back));
    EXPECT_EQ(std::string(back.name), std::string(RTZ_MON_NAME_SIZE, 'x'));
    // Too many receivers, or more listed than in all, are not written.
    IpcMonEvent over = fullEvent(2);
    // Two receivers are listed but the total says one, which contradicts itself.
    over.receiverTotal = 1;
    unsigned char room[RTZ_MON_EVENT_MAX];
    IpcWireBuffer buf;
    IpcWireBufferInit(&buf, room, sizeof room);
    uint32_t at = 0;
    EXPECT_FALSE(IpcMonEncodeEvent(&over, &buf, &at));
    over.receiverCount = RTZ_MON_EVENT_RECEIVERS_MAX + 1;
    // The total is raised along with the count, so only the limit on listed receivers is left to
    // refuse the event.
    over.receiverTotal = over.receiverCount;
    EXPECT_FALSE(IpcMonEncodeEvent(&over, &buf, &at));
    // e lists no receivers and therefore needs exactly the header, so this buffer is one byte
    // short.
    IpcWireBufferInit(&buf, room, RTZ_MON_EVENT_HEADER - 1);
    EXPECT_FALSE(IpcMonEncodeEvent(&e, &buf, &at));
    EXPECT_EQ(at, 0u);
}

TEST(MonitorFormats, HostileEventsAreRefusedAndLeaveTheRecordAsItWas) {
    // Two receivers listed and a total of 5; the patched bytes below work against these numbers.
    const Bytes good = encodeEvent(fullEvent(2));
    struct Case {
        const char *what;
        size_t cut;                        // bytes kept (0: all)
        size_t at;                         // a byte to change (0: none)
        unsigned char value;               // its new value
        std::vector<unsigned char> extra;  // bytes added at the end
    };
    // Byte 137 is the low byte of the total, so writing 1 there turns 5 into 1, fewer than the two
    // listed. Writing 0x40 to byte 142 sets the second byte of the listed count, which then reads
    // 2 + 0x4000 = 16386.
    const Case cases[] = {
        {"shorter than the header", RTZ_MON_EVENT_HEADER - 1, 0, 0, {}},
        {"a receiver cut short", good.size() - 1, 0, 0, {}},
        {"a byte past the receivers", 0, 0, 0, {0}},
        {"a presence byte of 2", 0, 96, 2, {}},
        {"more listed than in all", 0, 137, 1, {}},
        {"more listed than the maximum", 0, 142, 0x40, {}},
    };
    for (const Case &c : cases) {
        Bytes b = good;
        if (c.cut != 0) b.resize(c.cut);
        if (c.at != 0) b[c.at] = c.value;
        b.insert(b.end(), c.extra.begin(), c.extra.end());
        static IpcMonEvent e;
        e = IpcMonEvent{};
        // No case carries this value, so finding it afterwards shows that a refused event did not
        // overwrite the record.
        e.what = 99;
        EXPECT_FALSE(IpcMonDecodeEvent(b.data(), static_cast<uint32_t>(b.size()), &e)) << c.what;
        EXPECT_EQ(e.what, 99u) << c.what;
    }
    static IpcMonEvent e;
    EXPECT_FALSE(IpcMonDecodeEvent(nullptr, 200, &e));
    // An unknown what decodes; its name is null, for the reader to skip it.
    Bytes b = good;
    // Changes only the low byte of what. The decoder checks the shape of an event and not its
    // number, so newer event numbers do not break an older reader.
    b[0] = 200;
    EXPECT_TRUE(IpcMonDecodeEvent(b.data(), static_cast<uint32_t>(b.size()), &e));
    EXPECT_EQ(IpcMonEventName(e.what), nullptr);
    EXPECT_STREQ(IpcMonEventName(RTZ_MON_EV_FORGOT), "FORGOT");
}

TEST(MonitorFormats, ProcessRecordsJoinTheirContextAndOthersAreSkipped) {
    // Has room for one process record more than is written; at, not the array size, gives the
    // length of the part.
    unsigned char part[4 * RTZ_MON_PROCESS_RECORD + 2 * RTZ_MON_CONTEXT_RECORD];
    IpcWireBuffer buf;
    IpcWireBufferInit(&buf, part, sizeof part);
    uint32_t at = 0;
    const std::string longName(40, 'n');
    ASSERT_TRUE(IpcMonEncodeProcess(5, 1, 2, "orphan", &buf, &at));  // no context before it
    ASSERT_TRUE(IpcMonEncodeContext(5, &idA, &buf, &at));
    ASSERT_TRUE(IpcMonEncodeProcess(5, 1234, 60, longName.c_str(), &buf, &at));
    ASSERT_TRUE(IpcMonEncodeContext(6, &idMax, &buf, &at));
    // The latest context has window 6 by now. A process record is matched against that one only,
    // so window 5 no longer finds its context and the record is dropped without an error.
    ASSERT_TRUE(IpcMonEncodeProcess(5, 99, 1, "other window", &buf, &at));  // not the latest context's
    // The orphan and the first context come before this record. Within it the window follows the
    // letter, the pid is at offset 5 and the age at 9.
    EXPECT_EQ(part[RTZ_MON_PROCESS_RECORD + RTZ_MON_CONTEXT_RECORD], 'P');
    EXPECT_EQ(platLoadLe32(part + RTZ_MON_PROCESS_RECORD + RTZ_MON_CONTEXT_RECORD + 5), 1234u);
    EXPECT_EQ(platLoadLe32(part + RTZ_MON_PROCESS_RECORD + RTZ_MON_CONTEXT_RECORD + 9), 60u);
    RtzList list = {};
    ASSERT_EQ(RtzListAddPart(&list, part, at), RTZ_OK);
    ASSERT_EQ(list.contextCount, 2u);
    EXPECT_TRUE(list.contexts[0].hasProcess);
    // Still 1234: the later record for window 5 with pid 99 did not overwrite it.
    EXPECT_EQ(list.contexts[0].pid, 1234u);
    EXPECT_EQ(list.contexts[0].age, 60u);
    // The 40 letters are cut to the name field when encoded, and the reader adds the terminator.
    EXPECT_EQ(std::string(list.contexts[0].name), longName.substr(0, RTZ_MON_NAME_SIZE));
    EXPECT_FALSE(list.contexts[1].hasProcess);
    EXPECT_EQ(list.registrationCount, 0u);
    RtzListFree(&list);
    // A process record cut short is refused like any other.
    list = RtzList{};
    // Starts behind the orphan and ends one byte before the end of the first joined process
    // record. The context in front of it is complete and stays in the list.
    EXPECT_EQ(RtzListAddPart(&list, part + RTZ_MON_PROCESS_RECORD, RTZ_MON_CONTEXT_RECORD + RTZ_MON_PROCESS_RECORD - 1),
              RTZ_ERR_BAD_ANSWER);
    EXPECT_EQ(list.contextCount, 1u);
    RtzListFree(&list);
}

}  // namespace
