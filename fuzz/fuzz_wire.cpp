// Fuzzes the decoders on arbitrary bytes: the message decoder, and the
// context id, dispatch id, text and scalar decoders on the same bytes, and
// the monitor window's list records and events.
// Whatever decodes must encode again, and the re-encoding must be a fixed
// point: decoding and encoding it once more gives the same bytes. A decoder
// that fails must leave the cursor where it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ipc/ipcmon.h"
#include "ipc/ipcrec.h"
#include "ipc/ipcwire.h"
#include "znlib/mem/znmem.h"

namespace {

// Encodes msg into a buffer of exactly its wire size; aborts when the
// encoder refuses a message that the decoder built.
std::vector<uint8_t> encodeExact(const IpcMessage *msg) {
    uint32_t size = 0;
    if (!IpcMessageWireSize(msg, &size)) abort();
    std::vector<uint8_t> bytes(size);
    IpcWireBuffer buf;
    IpcWireBufferInit(&buf, bytes.data(), size);
    uint32_t cursor = 0;
    if (IpcEncodeMessage(msg, &buf, &cursor) != &buf || cursor != size) abort();
    return bytes;
}

// Decodes a record with decode, re-encodes it into exactly size(record)
// bytes with encode, and checks that decoding and encoding that gives the
// same bytes again.
template <typename Record, typename Decode, typename Size, typename Encode, typename Free>
void roundTrip(const std::vector<uint8_t> &input, Decode decode, Size size, Encode encode, Free release) {
    uint32_t cursor = 0;
    Record *record = decode(input.data(), static_cast<uint32_t>(input.size()), &cursor);
    if (record == nullptr) {
        if (cursor != 0) abort();
        return;
    }
    if (cursor > input.size()) abort();
    std::vector<uint8_t> bytes[2];
    for (std::vector<uint8_t> &out : bytes) {
        out.assign(size(record), 0);
        IpcWireBuffer buf;
        IpcWireBufferInit(&buf, out.data(), static_cast<uint32_t>(out.size()));
        uint32_t at = 0;
        if (encode(record, &buf, &at) != &buf || at != out.size()) abort();
        release(record);
        at = 0;
        record = decode(out.data(), static_cast<uint32_t>(out.size()), &at);
        if (record == nullptr || at != out.size()) abort();
    }
    release(record);
    if (bytes[0] != bytes[1]) abort();
}

template <typename T>
void scalar(const std::vector<uint8_t> &input, bool (*decode)(const void *, uint32_t, uint32_t *, T *)) {
    uint32_t cursor = 0;
    T value;
    bool ok = decode(input.data(), static_cast<uint32_t>(input.size()), &cursor, &value);
    if (ok != (input.size() >= 4) || cursor != (ok ? 4u : 0u)) abort();
}

// The monitor window's formats: list records read until one fails, each
// step within the input; an event that decodes encodes to the same bytes.
void monitorFormats(const std::vector<uint8_t> &input) {
    const uint32_t n = static_cast<uint32_t>(input.size());
    uint32_t at = 0;
    IpcMonRecord record;
    while (IpcMonDecodeRecord(input.data(), n, &at, &record))
        if (at > n) abort();
    static IpcMonEvent event;
    if (!IpcMonDecodeEvent(input.data(), n, &event)) return;
    std::vector<uint8_t> out(RTZ_MON_EVENT_MAX);
    IpcWireBuffer buf;
    IpcWireBufferInit(&buf, out.data(), static_cast<uint32_t>(out.size()));
    uint32_t written = 0;
    if (!IpcMonEncodeEvent(&event, &buf, &written) || written != n) abort();
    // The name and the images are read up to their first zero: the rest of
    // their fields may differ, the words may not.
    if (std::memcmp(out.data(), input.data(), 24) != 0 ||
        std::memcmp(out.data() + 137, input.data() + 137, n - 137) != 0)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1u << 20) return 0;
    // An exact-size copy, so that any read past the input is caught.
    std::vector<uint8_t> input(data, data + size);
    uint32_t cursor = 0;
    roundTrip<IpcContextId>(input, IpcDecodeContextId, IpcContextIdWireSize, IpcEncodeContextId, IpcContextIdFree);
    roundTrip<IpcDispatchId>(input, IpcDecodeDispatchId, IpcDispatchIdWireSize, IpcEncodeDispatchId, IpcDispatchIdFree);
    roundTrip<char>(input, IpcDecodeString, IpcStringWireSize, IpcEncodeString, [](char *t) { znFree(t); });
    scalar(input, IpcDecodeInt);
    scalar(input, IpcDecodeUInt);
    scalar(input, IpcDecodeShort);
    scalar(input, IpcDecodeUShort);
    scalar(input, IpcDecodeChar);
    monitorFormats(input);

    // The decoder into a block: room for every record the input can hold
    // (each takes at most four times its wire bytes, and a few more), in a
    // block of exact size, so that a write past it is caught. It decodes
    // what the heap decoder does, to the same message.
    std::vector<unsigned char> block(4 * size + 4096);
    uint32_t inCursor = 0;
    bool tooSmall = false;
    IpcMessage *in = IpcDecodeMessageIn(input.data(), (uint32_t)size, &inCursor, block.data(), block.size(), &tooSmall);
    if (tooSmall) abort();

    IpcMessage *msg = IpcDecodeMessage(input.data(), (uint32_t)size, &cursor);
    if ((msg == nullptr) != (in == nullptr) || inCursor != cursor) abort();
    if (msg == nullptr) {
        if (cursor != 0) abort();
        return 0;
    }
    if (encodeExact(in) != encodeExact(msg)) abort();
    if (cursor > size) abort();
    std::vector<uint8_t> first = encodeExact(msg);
    IpcMessageFree(msg);

    uint32_t again = 0;
    IpcMessage *back = IpcDecodeMessage(first.data(), (uint32_t)first.size(), &again);
    if (back == nullptr || again != first.size()) abort();
    std::vector<uint8_t> second = encodeExact(back);
    IpcMessageFree(back);
    if (second != first) abort();
    return 0;
}
