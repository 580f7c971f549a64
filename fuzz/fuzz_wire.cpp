// Fuzzes the message decoder on arbitrary bytes. Whatever decodes must
// encode again, and the re-encoding must be a fixed point: decoding and
// encoding it once more gives the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ipc/ipcwire.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1u << 20) return 0;
    // An exact-size copy, so that any read past the input is caught.
    std::vector<uint8_t> input(data, data + size);
    uint32_t cursor = 0;
    IpcMessage *msg = IpcDecodeMessage(input.data(), (uint32_t)size, &cursor);
    if (msg == nullptr) {
        if (cursor != 0) abort();
        return 0;
    }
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
