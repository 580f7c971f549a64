// The wire encoding: exact bytes of the encoders, decoding back, and the
// bounds of both directions (capacity, truncation, nesting, corruption).
#include "ipc/ipcwire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/ipc.h"
#include "znlib/mem/znmem.h"

namespace {

// Copies the first n bytes, so the result outlives the buffer. n must not pass the buffer's
// capacity; callers hand in the cursor the encoder left, or a size they have already checked.
std::vector<uint8_t> bufferBytes(const IpcWireBuffer *buf, uint32_t n) {
    return std::vector<uint8_t>(buf->bytes, buf->bytes + n);
}

// The expected encoding of exampleMessage(), put together without the encoder. The sizes add up as
// 4 for the kind, 32 for the source, 32 for the zero destination, 8 for size and type, 8 for the
// text "hi" and 4 for the trailer: 88 bytes.
Bytes exampleBytes() {
    Bytes b;
    b.cell(5).context(1, 2, 3, 4, "ab", 6, 7).zeroContext().cells({0, 7}).text("hi").cell(0);
    return b;
}

// Encodes msg into a fresh buffer and returns exactly the bytes written.
std::vector<uint8_t> encode(const IpcMessage *msg) {
    // With no buffer passed in, the encoder allocates one of the default size, so this helper only
    // suits messages of up to 512 bytes. Larger ones need a buffer of their own, as in the depth
    // limit test.
    uint32_t cursor = 0;
    IpcWireBuffer *buf = IpcEncodeMessage(msg, nullptr, &cursor);
    // EXPECT and an explicit return, because the ASSERT macros return void and cannot be used in a
    // function with a result. A failed encoding gives an empty vector.
    EXPECT_NE(buf, nullptr);
    if (buf == nullptr) return {};
    std::vector<uint8_t> out = bufferBytes(buf, cursor);
    IpcWireBufferFree(buf);
    return out;
}

// A chain of depth messages, each of type 2 holding the next; the innermost
// is of type 11 with value depth. Kinds and trailers number the levels.
IpcMessage *nestedChain(int depth) {
    // The caller owns the whole chain through the returned top: the tests free only that one. A
    // depth of 1 skips the loop and gives a single integer message.
    IpcMessage *top = IpcMessageNew();
    IpcMessage *m = top;
    for (int level = 1; level < depth; level++) {
        m->kind = level;
        m->trailer = 1000 + level;
        m->type = IpcTypeMessage;
        m->payload.message = IpcMessageNew();
        m = m->payload.message;
    }
    m->kind = depth;
    m->trailer = 1000 + depth;
    m->type = IpcTypeInt;
    m->payload.intValue = depth;
    return top;
}

// The same chain as wire bytes, built cell by cell.
Bytes nestedChainBytes(int depth) {
    // Each level is 76 bytes before its payload and 4 of trailer, and the innermost adds a 4-byte
    // value, so a chain takes 80 * depth + 4 bytes: 164 for depth 2, 484 for depth 6.
    Bytes b;
    for (int level = 1; level < depth; level++) b.cell(level).zeroContext().zeroContext().cells({0, 2});
    b.cell(depth).zeroContext().zeroContext().cells({0, 11, static_cast<uint32_t>(depth)});
    // A trailer comes after the nested payload, so the trailers stand in reverse order of the
    // kinds. Depth 2 gives kinds 1, 2 and then trailers 1002, 1001.
    for (int level = depth; level >= 1; level--) b.cell(1000 + level);
    return b;
}

// Checks the encoder against bytes built by hand and against the separately computed wire size;
// the two must agree, since callers size buffers with the latter.
TEST(IpcWire, WorkedExampleEncodesTo88Bytes) {
    IpcMessage *m = exampleMessage();
    uint32_t cursor = 0;
    IpcWireBuffer *buf = IpcEncodeMessage(m, nullptr, &cursor);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(cursor, 88u);
    // A message encoded without a buffer gets the default capacity, not the 88 bytes it needs. A
    // string or scalar encoded on its own gets an exact fit instead, as later tests check.
    EXPECT_EQ(buf->capacity, (uint32_t)IpcDefaultBufferSize);
    EXPECT_EQ(bufferBytes(buf, 88), exampleBytes().vec());
    uint32_t size = 0;
    ASSERT_TRUE(IpcMessageWireSize(m, &size));
    EXPECT_EQ(size, 88u);
    IpcWireBufferFree(buf);
    IpcMessageFree(m);
}

TEST(IpcWire, WorkedExampleDecodesWithPresentZeroDestination) {
    Bytes b = exampleBytes();
    uint32_t cursor = 0;
    IpcMessage *m = IpcDecodeMessage(b.data(), b.size(), &cursor);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(cursor, 88u);
    EXPECT_EQ(m->kind, 5);
    ASSERT_NE(m->source, nullptr);
    EXPECT_EQ(IpcContextIdCompare(m->source, m->source), 127);
    EXPECT_EQ(m->source->word0, 1);
    EXPECT_EQ(m->source->word3, 4);
    EXPECT_STREQ(m->source->hostName, "ab");
    EXPECT_EQ(m->source->word4, 6);
    EXPECT_EQ(m->source->word5, 7);
    ASSERT_NE(m->destination, nullptr);
    // The destination must be there although all its fields are zero: the wire form has no mark
    // for an absent context id, so the decoder allocates one in either case. The comparison covers
    // the whole struct, including the unused part of the host name.
    IpcContextId zero = {};
    EXPECT_EQ(memcmp(m->destination, &zero, sizeof zero), 0);
    EXPECT_EQ(m->size, 0);
    EXPECT_EQ(m->type, IpcTypeString);
    EXPECT_STREQ(m->payload.text, "hi");
    EXPECT_EQ(m->trailer, 0);
    IpcMessageFree(m);
}

// The length cell counts the closing zero byte and the padding: length + 1 rounded up to a
// multiple of four. "abc" needs 4 bytes and stays at 4, while "abcd" needs 5 and goes to 8.
TEST(IpcWire, TextLengthsPadToTheNextMultipleOfFour) {
    struct Case {
        const char *text;
        uint32_t padded;
    } cases[] = {{"", 4}, {"a", 4}, {"ab", 4}, {"abc", 4}, {"abcd", 8}, {"abcdefg", 8}, {"abcdefgh", 12}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t cursor = 0;
        IpcWireBuffer *buf = IpcEncodeString(c.text, nullptr, &cursor);
        ASSERT_NE(buf, nullptr);
        EXPECT_EQ(cursor, 4 + c.padded);
        EXPECT_EQ(buf->capacity, 4 + c.padded);
        EXPECT_EQ(IpcStringWireSize(c.text), 4 + c.padded);
        Bytes want;
        want.text(c.text);
        EXPECT_EQ(bufferBytes(buf, cursor), want.vec());
        uint32_t readCursor = 0;
        char *back = IpcDecodeString(buf->bytes, cursor, &readCursor);
        ASSERT_NE(back, nullptr);
        EXPECT_STREQ(back, c.text);
        EXPECT_EQ(readCursor, cursor);
        // The decoded text is a block of its own, independent of the wire buffer, and has to be
        // given back with znFree.
        znFree(back);
        IpcWireBufferFree(buf);
    }
}

// Starts at the odd-looking cursor 2 to show that padding is relative to the text, not to the
// buffer address. The length goes to bytes 2 to 5, "ab" and its zero to 6 to 8, and byte 9 is
// skipped as padding, still holding 0xEE.
TEST(IpcWire, PaddingKeepsWhatTheBufferHeld) {
    uint8_t bytes[12];
    memset(bytes, 0xEE, sizeof bytes);
    IpcWireBuffer buf;
    IpcWireBufferInit(&buf, bytes, sizeof bytes);
    uint32_t cursor = 2;
    ASSERT_EQ(IpcEncodeString("ab", &buf, &cursor), &buf);
    EXPECT_EQ(cursor, 10u);
    const uint8_t want[12] = {0xEE, 0xEE, 4, 0, 0, 0, 'a', 'b', 0, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(memcmp(bytes, want, sizeof want), 0);
    IpcWireBufferFree(&buf);  // not owned: ignored
}

// A zero length means no text bytes follow, so only the 4 bytes of the cell are consumed and 'x'
// and 'y' stay unread. The result is still an allocated string that the caller frees.
TEST(IpcWire, ZeroLengthCellDecodesAsNullString) {
    const uint8_t data[8] = {0, 0, 0, 0, 'x', 'y', 0, 0};
    uint32_t cursor = 0;
    char *text = IpcDecodeString(data, sizeof data, &cursor);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Null string");
    EXPECT_EQ(cursor, 4u);
    znFree(text);
}

// The decoder must end the text itself: the four announced bytes hold no zero, and the next zero
// comes only after "XYZ". A copy that ran on to that zero would return "abcdXYZ".
TEST(IpcWire, TextWithoutZeroByteIsCutAtItsLength) {
    Bytes b;
    b.cell(4).raw("abcdXYZ").raw(std::string(1, '\0'));
    uint32_t cursor = 0;
    char *text = IpcDecodeString(b.data(), b.size(), &cursor);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abcd");
    EXPECT_EQ(cursor, 8u);
    znFree(text);
}

// Only 15 characters and the closing zero are kept, but the cursor must still move over all 20
// bytes on the wire. If it moved by the shortened length, word4 and word5 would be read out of the
// middle of the name.
TEST(IpcWire, LongHostNameIsCutToFifteenCharacters) {
    Bytes b;
    b.cells({1, 2, 3, 4}).cell(20).raw("abcdefghijklmnopqrst").cells({5, 6});
    uint32_t cursor = 0;
    IpcContextId *id = IpcDecodeContextId(b.data(), b.size(), &cursor);
    ASSERT_NE(id, nullptr);
    EXPECT_STREQ(id->hostName, "abcdefghijklmno");
    EXPECT_EQ(id->word4, 5);
    EXPECT_EQ(id->word5, 6);
    EXPECT_EQ(cursor, b.size());
    IpcContextIdFree(id);
}

// Values come back exactly as they stood in the cells, with no replacement of any of them:
// 0xFFFFFFFF reads as -1 in the signed words. The null cursor makes the decoder start at offset 0.
TEST(IpcWire, DecoderKeepsWordsAndTokenAsRead) {
    Bytes b;
    b.context(0xFFFFFFFF, 2, 3, 4, "zhnmDFLT", 5, 0xFFFFFFFF);
    IpcContextId *id = IpcDecodeContextId(b.data(), b.size(), nullptr);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->word0, -1);
    EXPECT_EQ(id->word5, -1);
    EXPECT_STREQ(id->hostName, "zhnmDFLT");
    IpcContextIdFree(id);
}

// Unlike text, raw data has neither a length cell nor padding; the message's size field is its
// byte count. Everything after it may therefore sit at an offset that is not a multiple of four,
// and cells must be read and written without relying on alignment.
TEST(IpcWire, RawPayloadIsUnpaddedAndTheTrailerFollowsIt) {
    IpcMessage *m = IpcMessageNew();
    m->type = IpcTypeRaw;
    m->size = 3;
    m->payload.raw = dupText("\x01\x02");  // three bytes: 01 02 00
    m->trailer = 0x44332211;
    std::vector<uint8_t> got = encode(m);
    Bytes want;
    // The string is built with an explicit length of 3, since the last payload byte is zero and a
    // plain literal would end there.
    want.cell(0).zeroContext().zeroContext().cells({3, 1}).raw(std::string("\x01\x02\x00", 3)).cell(0x44332211);
    EXPECT_EQ(got, want.vec());
    ASSERT_EQ(got.size(), 83u);  // the trailer starts at 79 = 76 + 3

    IpcMessage *back = IpcDecodeMessage(got.data(), static_cast<uint32_t>(got.size()), nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->size, 3);
    EXPECT_EQ(memcmp(back->payload.raw, "\x01\x02\x00", 3), 0);
    EXPECT_EQ(back->trailer, 0x44332211);
    IpcMessageFree(back);
    IpcMessageFree(m);
}

// For these type codes the message ends right after the type: 4 + 64 + 8 bytes and the trailer, 80
// in all. Unknown codes such as 1000 and -7 are not errors; they travel through both directions
// unchanged.
TEST(IpcWire, CodesWithoutPayloadPutTheTrailerAfterTheType) {
    for (int32_t type : {0, 3, 5, 15, 1000, -7}) {
        SCOPED_TRACE(type);
        IpcMessage *m = IpcMessageNew();
        m->type = type;
        m->size = 9;                  // carried, not a byte count here
        m->payload.intValue = 12345;  // not a payload of these codes: not written
        m->trailer = 77;
        std::vector<uint8_t> got = encode(m);
        Bytes want;
        want.cell(0).zeroContext().zeroContext().cells({9, static_cast<uint32_t>(type), 77});
        EXPECT_EQ(got, want.vec());
        IpcMessage *back = IpcDecodeMessage(got.data(), static_cast<uint32_t>(got.size()), nullptr);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->type, type);
        EXPECT_EQ(back->size, 9);
        // The value set before encoding never reached the wire, so the decoded payload has to be
        // zero and not 12345.
        EXPECT_EQ(back->payload.uintValue, 0u);
        EXPECT_EQ(back->trailer, 77);
        IpcMessageFree(back);
        IpcMessageFree(m);
    }
}

// Every scalar takes one 4-byte cell. Signed types are sign-extended, so the short -32768 becomes
// 0xFFFF8000, while the unsigned short 65535 is filled with zeros to 0x0000FFFF. Decoding takes
// the low part of the cell again.
TEST(IpcWire, ScalarPayloadsWidenAndNarrow) {
    struct Case {
        int32_t type;
        IpcPayload value;
        uint32_t cell;
    };
    Case cases[] = {
        {IpcTypeChar, {}, 0xFFFFFFFF},  {IpcTypeShort, {}, 0xFFFF8000}, {IpcTypeUShort, {}, 0x0000FFFF},
        {IpcTypeInt, {}, 0x80000000},   {IpcTypeUInt, {}, 0xFFFFFFFE},  {IpcTypeLong, {}, 0x7FFFFFFF},
        {IpcTypeULong, {}, 0xDEADBEEF},
    };
    // The values are assigned here and not in the table, because each case goes through the
    // payload member that belongs to its type.
    cases[0].value.charValue = -1;
    cases[1].value.shortValue = -32768;
    cases[2].value.ushortValue = 65535;
    cases[3].value.intValue = INT32_MIN;
    cases[4].value.uintValue = 0xFFFFFFFE;
    cases[5].value.intValue = INT32_MAX;
    cases[6].value.uintValue = 0xDEADBEEF;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        IpcMessage *m = IpcMessageNew();
        m->type = c.type;
        m->payload = c.value;
        std::vector<uint8_t> got = encode(m);
        Bytes want;
        want.cell(0).zeroContext().zeroContext().cells({0, static_cast<uint32_t>(c.type), c.cell, 0});
        EXPECT_EQ(got, want.vec());
        IpcMessage *back = IpcDecodeMessage(got.data(), static_cast<uint32_t>(got.size()), nullptr);
        ASSERT_NE(back, nullptr);
        // The narrow types are compared through their own member, as only that many bits are
        // meaningful for them; the 32-bit types can all be compared as one unsigned cell.
        switch (c.type) {
        case IpcTypeChar:
            EXPECT_EQ(back->payload.charValue, c.value.charValue);
            break;
        case IpcTypeShort:
            EXPECT_EQ(back->payload.shortValue, c.value.shortValue);
            break;
        case IpcTypeUShort:
            EXPECT_EQ(back->payload.ushortValue, c.value.ushortValue);
            break;
        default:
            EXPECT_EQ(back->payload.uintValue, c.value.uintValue);
            break;
        }
        IpcMessageFree(back);
        IpcMessageFree(m);
    }
}

// Cells are little-endian, so the low byte is 0xFF and the low half 0x80FF. The narrow decoders
// drop the upper bits without treating them as an error: the char is -1, the short -32513 and the
// unsigned short 33023.
TEST(IpcWire, ScalarDecodersNarrowTheCell) {
    const uint8_t cell[4] = {0xFF, 0x80, 0x34, 0x12};  // 0x123480FF
    int8_t c = 0;
    int16_t s = 0;
    uint16_t us = 0;
    int32_t i = 0;
    uint32_t u = 0;
    ASSERT_TRUE(IpcDecodeChar(cell, 4, nullptr, &c));
    ASSERT_TRUE(IpcDecodeShort(cell, 4, nullptr, &s));
    ASSERT_TRUE(IpcDecodeUShort(cell, 4, nullptr, &us));
    ASSERT_TRUE(IpcDecodeInt(cell, 4, nullptr, &i));
    ASSERT_TRUE(IpcDecodeUInt(cell, 4, nullptr, &u));
    EXPECT_EQ(c, -1);
    EXPECT_EQ(s, (int16_t)0x80FF);
    EXPECT_EQ(us, 0x80FF);
    EXPECT_EQ(i, 0x123480FF);
    EXPECT_EQ(u, 0x123480FFu);
    // From offset 1 only three of the four bytes remain, which is not enough for a cell. The
    // decoder reports failure and leaves the cursor where it was.
    uint32_t cursor = 1;
    EXPECT_FALSE(IpcDecodeInt(cell, 4, &cursor, &i));
    EXPECT_EQ(cursor, 1u);
}

// Five cells fill the 20 bytes exactly, each call carrying on at the cursor the previous one left.
// The sixth finds no room, returns null and does not move the cursor.
TEST(IpcWire, ScalarEncodersWriteOneCell) {
    uint8_t bytes[20] = {};
    IpcWireBuffer buf;
    IpcWireBufferInit(&buf, bytes, sizeof bytes);
    uint32_t cursor = 0;
    ASSERT_NE(IpcEncodeChar(-1, &buf, &cursor), nullptr);
    ASSERT_NE(IpcEncodeUShort(65535, &buf, &cursor), nullptr);
    ASSERT_NE(IpcEncodeShort(-2, &buf, &cursor), nullptr);
    ASSERT_NE(IpcEncodeInt(-3, &buf, &cursor), nullptr);
    ASSERT_NE(IpcEncodeUInt(0x01020304, &buf, &cursor), nullptr);
    EXPECT_EQ(cursor, 20u);
    Bytes want;
    want.cells({0xFFFFFFFF, 0x0000FFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0x01020304});
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 20), want.vec());
    EXPECT_EQ(IpcEncodeInt(1, &buf, &cursor), nullptr);  // full
    EXPECT_EQ(cursor, 20u);

    IpcWireBuffer *own = IpcEncodeUShort(65535, nullptr, nullptr);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->capacity, 4u);
    EXPECT_EQ(bufferBytes(own, 4), (std::vector<uint8_t>{0xFF, 0xFF, 0, 0}));
    IpcWireBufferFree(own);
}

// Encoding a null context id is valid and keeps its fixed place in the message. After decoding,
// absent and all-zero can no longer be told apart: the null source comes back as a zeroed context
// id.
TEST(IpcWire, AbsentSourceIsThirtyTwoZeroBytesAndDecodesPresent) {
    IpcContextId *none = nullptr;
    uint32_t cursor = 0;
    IpcWireBuffer *buf = IpcEncodeContextId(none, nullptr, &cursor);
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(cursor, 32u);
    Bytes want;
    want.zeroContext();
    EXPECT_EQ(bufferBytes(buf, 32), want.vec());
    IpcWireBufferFree(buf);

    IpcMessage *m = IpcMessageNew();
    m->destination = IpcContextIdNew(9, 0, 0, 0, "h", 0, 0);
    std::vector<uint8_t> got = encode(m);
    // The 16 bytes are the kind, size, type and trailer cells; a new message has a type without
    // payload. The host name "h" still fits the smallest text field, so both context ids take 32
    // bytes.
    EXPECT_EQ(got.size(), 16u + 32u + 32u);
    IpcMessage *back = IpcDecodeMessage(got.data(), static_cast<uint32_t>(got.size()), nullptr);
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->source, nullptr);
    IpcContextId zero = {};
    EXPECT_EQ(memcmp(back->source, &zero, sizeof zero), 0);
    EXPECT_EQ(back->destination->word0, 9);
    IpcMessageFree(back);
    IpcMessageFree(m);
}

// A null message is encoded like an empty one, not refused: 4 + 32 + 32 + 12 = 80 bytes.
TEST(IpcWire, AbsentMessageIsAllZero) {
    Bytes want;
    want.cell(0).zeroContext().zeroContext().cells({0, 0, 0});
    EXPECT_EQ(encode(nullptr), want.vec());
    EXPECT_EQ(want.size(), 80u);
}

// The wire form is the kind and two context ids, 4 + 32 + 32 = 68 bytes here. The handler and the
// list link only have meaning inside the process, so they are left out and decode as null; the
// null sender pattern decodes as a zeroed one.
TEST(IpcWire, DispatchIdCarriesKindAndTwoContextsButNoHandler) {
    IpcDispatchId *d = IpcDispatchIdNew(42, IpcContextIdNew(1, 0, 0, 0, "me", 0, 2), nullptr, IpcHandlerNew(5, 6));
    ASSERT_NE(d, nullptr);
    uint32_t cursor = 0;
    IpcWireBuffer *buf = IpcEncodeDispatchId(d, nullptr, &cursor);
    ASSERT_NE(buf, nullptr);
    Bytes want;
    want.cell(42).context(1, 0, 0, 0, "me", 0, 2).zeroContext();
    EXPECT_EQ(bufferBytes(buf, cursor), want.vec());
    EXPECT_EQ(IpcDispatchIdWireSize(d), want.size());

    // A second cursor, because the first one now serves as the length of the encoded data.
    uint32_t readCursor = 0;
    IpcDispatchId *back = IpcDecodeDispatchId(buf->bytes, cursor, &readCursor);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(readCursor, cursor);
    EXPECT_EQ(back->kind, 42);
    EXPECT_EQ(IpcContextIdCompare(d->context, back->context), 127);
    ASSERT_NE(back->senderPattern, nullptr);
    EXPECT_EQ(back->senderPattern->word0, 0);
    EXPECT_EQ(back->handler, nullptr);
    EXPECT_EQ(back->next, nullptr);
    IpcDispatchIdFree(back);
    IpcWireBufferFree(buf);
    // Freeing the dispatch id also takes care of the context id and handler created inline above;
    // nothing else here holds them.
    IpcDispatchIdFree(d);

    // An absent dispatch id: kind 0 and two zero context ids; decoding does
    // not validate the kind.
    IpcWireBuffer *zero = IpcEncodeDispatchId(nullptr, nullptr, &(cursor = 0));
    ASSERT_NE(zero, nullptr);
    Bytes zeroWant;
    zeroWant.cell(0).zeroContext().zeroContext();
    EXPECT_EQ(bufferBytes(zero, cursor), zeroWant.vec());
    IpcDispatchId *zeroBack = IpcDecodeDispatchId(zero->bytes, cursor, nullptr);
    ASSERT_NE(zeroBack, nullptr);
    EXPECT_EQ(zeroBack->kind, 0);
    IpcDispatchIdFree(zeroBack);
    IpcWireBufferFree(zero);
}

TEST(IpcWire, NestedMessagesToTheDepthLimit) {
    for (int depth : {2, 3, static_cast<int>(IpcMaxNesting)}) {
        SCOPED_TRACE(depth);
        IpcMessage *m = nestedChain(depth);
        Bytes want = nestedChainBytes(depth);
        uint32_t size = 0;
        ASSERT_TRUE(IpcMessageWireSize(m, &size));
        ASSERT_EQ(size, want.size());
        // The buffer is made to the measured size and not left to the encoder: from depth 7 on a
        // chain takes 80 * 7 + 4 = 564 bytes, more than the 512 of a default buffer. An exact fit
        // also proves the measured size is sufficient.
        IpcWireBuffer *buf = IpcWireBufferNew(size);
        uint32_t cursor = 0;
        ASSERT_EQ(IpcEncodeMessage(m, buf, &cursor), buf);
        EXPECT_EQ(bufferBytes(buf, cursor), want.vec());

        IpcMessage *back = IpcDecodeMessage(want.data(), want.size(), nullptr);
        ASSERT_NE(back, nullptr);
        // Walks the chain down without taking ownership; freeing back releases all levels.
        const IpcMessage *level = back;
        for (int i = 1; i < depth; i++) {
            ASSERT_EQ(level->type, IpcTypeMessage);
            EXPECT_EQ(level->kind, i);
            EXPECT_EQ(level->trailer, 1000 + i);
            level = level->payload.message;
        }
        EXPECT_EQ(level->kind, depth);
        EXPECT_EQ(level->payload.intValue, depth);
        EXPECT_EQ(level->trailer, 1000 + depth);
        IpcMessageFree(back);
        IpcWireBufferFree(buf);
        IpcMessageFree(m);
    }
}

// One level past the limit must fail in all three places: measuring, encoding and decoding. The
// decoder has already built outer levels when it meets the limit, so the block count shows that
// they are released again.
TEST(IpcWire, NestingBeyondTheLimitFails) {
    LiveBlocks blocks;
    long before = blocks.live();
    IpcMessage *m = nestedChain(IpcMaxNesting + 1);
    uint32_t size = 0;
    EXPECT_FALSE(IpcMessageWireSize(m, &size));
    uint32_t cursor = 0;
    EXPECT_EQ(IpcEncodeMessage(m, nullptr, &cursor), nullptr);
    EXPECT_EQ(cursor, 0u);
    IpcMessageFree(m);

    Bytes deep = nestedChainBytes(IpcMaxNesting + 1);
    EXPECT_EQ(IpcDecodeMessage(deep.data(), deep.size(), &cursor), nullptr);
    EXPECT_EQ(cursor, 0u);
    EXPECT_EQ(blocks.live(), before);
}

// The whole message must fit before the first byte is written, so a refusal leaves both buffer and
// cursor as they were. The message needs 88 bytes: from cursor 4 a capacity of 92 is just enough
// and 91 is one short.
TEST(IpcWire, EncoderRefusesWhatDoesNotFitAndWritesNothing) {
    IpcMessage *m = exampleMessage();
    struct Case {
        uint32_t capacity;
        uint32_t cursor;
        bool fits;
    } cases[] = {{88, 0, true}, {87, 0, false}, {92, 4, true}, {91, 4, false}, {10, 11, false}, {0, 0, false}};
    // In the 10/11 case the cursor is already past the end. An unsigned 10 - 11 wraps to
    // 4294967295, so room computed by plain subtraction would look plentiful.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.capacity << "/" << c.cursor);
        std::vector<uint8_t> bytes(c.capacity + 8, 0xAA);  // 8 guard bytes past the capacity
        IpcWireBuffer buf;
        IpcWireBufferInit(&buf, bytes.data(), c.capacity);
        uint32_t cursor = c.cursor;
        IpcWireBuffer *got = IpcEncodeMessage(m, &buf, &cursor);
        if (c.fits) {
            EXPECT_EQ(got, &buf);
            EXPECT_EQ(cursor, c.cursor + 88);
        } else {
            EXPECT_EQ(got, nullptr);
            EXPECT_EQ(cursor, c.cursor);
            EXPECT_EQ(bytes, std::vector<uint8_t>(c.capacity + 8, 0xAA));
        }
        for (uint32_t i = c.capacity; i < c.capacity + 8; i++) EXPECT_EQ(bytes[i], 0xAA);
    }
    IpcMessageFree(m);
}

TEST(IpcWire, DefaultBufferHolds512Bytes) {
    LiveBlocks blocks;
    long before = blocks.live();
    IpcMessage *m = IpcMessageNew();
    m->type = IpcTypeRaw;
    // The block is larger than either size used below, so the increase to 433 still describes
    // bytes that exist; the refusal is due to the buffer's capacity alone.
    m->payload.raw = znCalloc(1, 512, "test raw");
    m->size = 512 - 80;  // 76 bytes before the payload, 4 of trailer
    IpcWireBuffer *buf = IpcEncodeMessage(m, nullptr, nullptr);
    ASSERT_NE(buf, nullptr);
    IpcWireBufferFree(buf);
    // 433 bytes of payload make a message of 513, one more than the default buffer holds.
    m->size++;
    EXPECT_EQ(IpcEncodeMessage(m, nullptr, nullptr), nullptr);
    IpcMessageFree(m);
    EXPECT_EQ(blocks.live(), before);  // the refused buffer was given back
}

// The size field is signed and doubles as the byte count, so a negative value must be refused
// before it is used as a length. A missing block is an error only if there are bytes to copy: size
// 0 with a null pointer encodes.
TEST(IpcWire, RawPayloadThatCannotBeEncodedIsRefused) {
    IpcMessage *m = IpcMessageNew();
    m->type = IpcTypeRaw;
    m->size = -1;
    EXPECT_EQ(IpcEncodeMessage(m, nullptr, nullptr), nullptr);
    m->size = 4;  // no block
    EXPECT_EQ(IpcEncodeMessage(m, nullptr, nullptr), nullptr);
    m->size = 0;  // nothing to copy
    IpcWireBuffer *buf = IpcEncodeMessage(m, nullptr, nullptr);
    EXPECT_NE(buf, nullptr);
    IpcWireBufferFree(buf);
    IpcMessageFree(m);
}

// The cursor alone links consecutive messages; there is no separator or total length between them.
// Here the first takes 88 bytes and the second 164, so end is 252 of the 400 available.
TEST(IpcWire, MessagesFollowOneAnotherAtTheCursor) {
    IpcMessage *a = exampleMessage();
    IpcMessage *b = nestedChain(2);
    IpcWireBuffer *buf = IpcWireBufferNew(400);
    uint32_t cursor = 0;
    ASSERT_NE(IpcEncodeMessage(a, buf, &cursor), nullptr);
    ASSERT_NE(IpcEncodeMessage(b, buf, &cursor), nullptr);
    uint32_t end = cursor;
    cursor = 0;
    IpcMessage *a2 = IpcDecodeMessage(buf->bytes, end, &cursor);
    ASSERT_NE(a2, nullptr);
    EXPECT_EQ(cursor, 88u);
    IpcMessage *b2 = IpcDecodeMessage(buf->bytes, end, &cursor);
    ASSERT_NE(b2, nullptr);
    EXPECT_EQ(cursor, end);
    EXPECT_EQ(b2->payload.message->payload.intValue, 2);
    EXPECT_EQ(IpcDecodeMessage(buf->bytes, end, &cursor), nullptr);  // nothing left
    EXPECT_EQ(cursor, end);
    // A cursor beyond the data must fail like one exactly at its end, without the remaining length
    // wrapping round.
    uint32_t past = end + 1;
    EXPECT_EQ(IpcDecodeMessage(buf->bytes, end, &past), nullptr);
    IpcMessageFree(a2);
    IpcMessageFree(b2);
    IpcWireBufferFree(buf);
    IpcMessageFree(a);
    IpcMessageFree(b);
}

// One message of every payload kind, nested, for the truncation sweep.
IpcMessage *richMessage() {
    // The host names "client", "abcdefg", "abcd" and the empty one have different padding needs,
    // and both the source and the destination are set at some level, so that truncation points
    // fall into many different fields.
    IpcMessage *inner = IpcMessageNew();
    inner->kind = 3;
    inner->type = IpcTypeDispatchId;
    inner->payload.dispatchId = IpcDispatchIdNew(8, IpcContextIdNew(1, 2, 0, 0, "client", 3, 4),
                                                 IpcContextIdNew(0, 0, 0, 0, "", 3, 0), nullptr);
    inner->trailer = 5;
    IpcMessage *middle = IpcMessageNew();
    middle->type = IpcTypeMessage;
    middle->payload.message = inner;
    middle->source = IpcContextIdNew(0, 0, 7, 0, "abcdefg", 0, 0);
    IpcMessage *top = IpcMessageNew();
    top->kind = 1;
    top->type = IpcTypeMessage;
    top->payload.message = middle;
    top->destination = IpcContextIdNew(0, 0, 0, 0, "abcd", 0, 0);
    top->trailer = 9;
    return top;
}

// Cuts each encoding at every possible length, from empty input to one missing byte. Each prefix
// must fail with the cursor still at 0, and whatever had been decoded up to the cut must be freed.
TEST(IpcWire, EveryTruncationFailsWithoutLeaking) {
    LiveBlocks blocks;
    IpcMessage *samples[4] = {exampleMessage(), richMessage(), IpcMessageNew(), IpcMessageNew()};
    samples[2]->type = IpcTypeRaw;
    samples[2]->size = 5;
    samples[2]->payload.raw = dupText("abcd");
    samples[3]->type = IpcTypeContextId;
    samples[3]->payload.contextId = IpcContextIdNew(1, 1, 1, 1, "zz", 1, 1);
    for (IpcMessage *m : samples) {
        std::vector<uint8_t> full = encode(m);
        // Taken after encoding and per sample, as the samples themselves are live blocks and are
        // freed one by one at the end of each round.
        long before = blocks.live();
        for (size_t n = 0; n < full.size(); n++) {
            // An exact-size copy, so that a read past the prefix is caught by
            // the sanitizer, not hidden by the rest of the encoding.
            std::vector<uint8_t> prefix(full.begin(), full.begin() + n);
            uint32_t cursor = 0;
            EXPECT_EQ(IpcDecodeMessage(prefix.data(), (uint32_t)n, &cursor), nullptr) << n;
            EXPECT_EQ(cursor, 0u);
        }
        EXPECT_EQ(blocks.live(), before);
        IpcMessage *back = IpcDecodeMessage(full.data(), static_cast<uint32_t>(full.size()), nullptr);
        ASSERT_NE(back, nullptr);
        // Encoding the decoded message again and comparing bytes checks all nested fields at once,
        // without walking the structure.
        EXPECT_EQ(encode(back), full);
        IpcMessageFree(back);
        IpcMessageFree(m);
    }
}

// The decoder into a block of the caller's: the same message as the heap's,
// nothing allocated; a block too small says so, whatever its size; a
// truncation fails as on the heap, and not for want of room.
TEST(IpcWire, DecodingIntoABlockAllocatesNothingAndSaysWhenItIsTooSmall) {
    // The chain of depth 6 is the deepest one encode() can handle: 484 bytes, where depth 7 would
    // exceed the default buffer.
    IpcMessage *samples[5] = {exampleMessage(), richMessage(), IpcMessageNew(), IpcMessageNew(), nestedChain(6)};
    samples[2]->type = IpcTypeRaw;
    samples[2]->size = 5;
    samples[2]->payload.raw = dupText("abcd");
    samples[3]->type = IpcTypeString;
    samples[3]->payload.text = dupText("a text of some length");
    LiveBlocks blocks;
    for (int i = 0; i < 5; i++) {
        IpcMessage *m = samples[i];
        SCOPED_TRACE(i);
        std::vector<uint8_t> full = encode(m);
        const uint32_t n = static_cast<uint32_t>(full.size());
        // One byte more than the decoder is told about, so that 8192 bytes remain after the start
        // is moved by one.
        std::vector<unsigned char> block(8192 + 1);
        long before = blocks.live();
        uint32_t cursor = 0;
        // The flag starts with the opposite of the expected value, here and in the loops below
        // where failure is expected, so the decoder has to set it and cannot pass by leaving it
        // alone.
        bool tooSmall = true;
        // At an odd address: the decoder aligns its records itself.
        IpcMessage *back = IpcDecodeMessageIn(full.data(), n, &cursor, block.data() + 1, 8192, &tooSmall);
        // The decoded message lives in block, so it must not be passed to IpcMessageFree and is
        // valid only as long as the vector is.
        ASSERT_NE(back, nullptr);
        EXPECT_FALSE(tooSmall);
        EXPECT_EQ(cursor, n);
        EXPECT_EQ(blocks.live(), before) << "the decoder allocated";
        EXPECT_EQ(encode(back), full);
        // Every smaller block fails and says so, with the cursor where it was;
        // one that fits exactly is found.
        size_t fits = 0;
        // Ends at the first size that decodes. Every size tried before it, starting with an empty
        // block, has to be refused for lack of room.
        for (size_t size = 0; size <= 8192 && fits == 0; size++) {
            std::vector<unsigned char> exact(size);  // exact size: a write past it is caught
            cursor = 0;
            tooSmall = false;
            IpcMessage *got = IpcDecodeMessageIn(full.data(), n, &cursor, exact.data(), size, &tooSmall);
            if (got != nullptr) {
                fits = size;
                EXPECT_EQ(cursor, n);
                EXPECT_FALSE(tooSmall);
                EXPECT_EQ(encode(got), full);
            } else {
                EXPECT_TRUE(tooSmall) << size;
                EXPECT_EQ(cursor, 0u);
            }
        }
        EXPECT_GT(fits, 0u);
        // The block now has ample room, so the only reason to fail is the missing input. The flag
        // must be false, or a caller would retry with ever larger blocks for data that can never
        // decode.
        for (uint32_t k = 0; k < n; k++) {
            std::vector<uint8_t> prefix(full.begin(), full.begin() + k);
            cursor = 0;
            tooSmall = true;
            EXPECT_EQ(IpcDecodeMessageIn(prefix.data(), k, &cursor, block.data(), block.size(), &tooSmall), nullptr);
            EXPECT_FALSE(tooSmall) << k;
            EXPECT_EQ(cursor, 0u);
        }
        EXPECT_EQ(blocks.live(), before);
        IpcMessageFree(m);
    }
}

TEST(IpcWire, LengthsPastTheDataFail) {
    struct Case {
        const char *what;
        Bytes bytes;
    };
    Bytes huge, raw, negative, text;
    // A length chosen to overflow: after the 4-byte cell, 4 + 0xFFFFFFFC is 0 in 32 bits, so a
    // check of the end offset in that width would accept it. The length has to be compared with
    // the bytes that remain.
    huge.cell(0xFFFFFFFC).raw("abcd");
    // Nine bytes follow the type, so the six announced do exist; the decoder then has only three
    // left for the 4-byte trailer and must fail there.
    raw.cell(0).zeroContext().zeroContext().cells({6, IpcTypeRaw}).raw("abcde").cell(0);  // 6 announced, 5 +
                                                                                          // 4 follow
    negative.cell(0).zeroContext().zeroContext().cells({0xFFFFFFFF, IpcTypeRaw}).cell(0);
    // The length cell announces 8 bytes, but only the 4 of "abc" and its zero follow.
    text.cell(0).zeroContext().zeroContext().cells({0, IpcTypeString}).cell(8).raw("abc").raw(std::string(1, '\0'));
    EXPECT_EQ(IpcDecodeString(huge.data(), huge.size(), nullptr), nullptr);
    Case cases[] = {{"raw past the end", raw}, {"negative raw size", negative}, {"text past the end", text}};
    LiveBlocks blocks;
    long before = blocks.live();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t cursor = 0;
        EXPECT_EQ(IpcDecodeMessage(c.bytes.data(), c.bytes.size(), &cursor), nullptr);
        EXPECT_EQ(cursor, 0u);
    }
    EXPECT_EQ(blocks.live(), before);
    // Raw data running exactly to the trailer decodes.
    Bytes exact;
    // The counterpart to the first case: with size 5 instead of 6, payload and trailer use up the
    // same nine bytes exactly.
    exact.cell(0).zeroContext().zeroContext().cells({5, IpcTypeRaw}).raw("abcde").cell(0);
    IpcMessage *m = IpcDecodeMessage(exact.data(), exact.size(), nullptr);
    ASSERT_NE(m, nullptr);
    IpcMessageFree(m);
}

TEST(IpcWire, RandomCorruptionStaysInsideTheInput) {
    // A fixed seed makes each run produce the same inputs, so a failing round can be repeated.
    std::mt19937 rng(20261221);
    IpcMessage *m = richMessage();
    std::vector<uint8_t> full = encode(m);
    IpcMessageFree(m);
    LiveBlocks blocks;
    long before = blocks.live();
    int decoded = 0;
    for (int round = 0; round < 3000; round++) {
        std::vector<uint8_t> bytes = full;
        int flips = 1 + static_cast<int>(rng() % 4);
        // Corrupts one to four bytes anywhere in the message, including lengths, types and sizes.
        // A byte may be hit twice or get the value it already had, so some rounds leave the
        // content unchanged.
        for (int i = 0; i < flips; i++) bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
        // The new length runs from 0 up to and including the full size, so truncation is combined
        // with corruption and some rounds keep all bytes.
        bytes.resize(rng() % (bytes.size() + 1));
        uint32_t cursor = 0;
        IpcMessage *back = IpcDecodeMessage(bytes.data(), static_cast<uint32_t>(bytes.size()), &cursor);
        if (back != nullptr) {
            decoded++;
            // Success does not require all input to be used: a changed type or length can make the
            // message end early. The cursor may only never pass the end.
            EXPECT_LE(cursor, bytes.size());
            IpcMessageFree(back);
        } else {
            EXPECT_EQ(cursor, 0u);
        }
    }
    EXPECT_GT(decoded, 0);  // some corruptions only change values
    // Over all rounds, successful or not, the number of live blocks must return to its start,
    // which covers messages abandoned halfway through decoding.
    EXPECT_EQ(blocks.live(), before);
}

}  // namespace
