// Fuzzes rtzbridge's reading of messages from the broker: the header parser
// and the whole check (topic, header, inner message, origin rules, duplicate
// filter) on arbitrary payloads. The first input byte picks the topic's kind
// (so that the kind check passes now and then); the rest is the payload.
// Whatever passes must read back the same from its own bytes, and the header
// parser must agree with the whole check.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ipc/ipcrec.h"
#include "ipc/ipcwire.h"
#include "tools/rtzbridge/bridgededup.h"
#include "tools/rtzbridge/bridgewire.h"

namespace {

BridgeDedup dedup;  // kept across inputs, as in a running bridge

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    char topic[BRIDGE_TOPIC_MAX];
    BridgeTopicFor("rtz", static_cast<int8_t>(data[0]), topic);
    // The payload in a block of its own size, so that ASan sees every byte
    // read past it.
    std::vector<uint8_t> payload(data + 1, data + size);
    const uint8_t *p = payload.empty() ? nullptr : payload.data();

    BridgeHeader h;
    int parsed = BridgeHeaderParse(p, payload.size(), &h);
    if (parsed == BRIDGE_PARSE_OK) {
        if (strnlen(h.origin, sizeof h.origin) == sizeof h.origin) abort();
        if (h.innerLength != payload.size() - BRIDGE_HEADER_SIZE || h.innerLength > BRIDGE_INNER_MAX) abort();
        // The header writes back to the same bytes.
        uint8_t again[BRIDGE_HEADER_SIZE];
        BridgeHeaderWrite(&h, again);
        if (memcmp(again, p, BRIDGE_HEADER_SIZE) != 0) abort();
    }

    IpcMessage *inner = nullptr;
    BridgeHeader hh;
    int verdict = BridgeInspectRemote("rtz", topic, p, payload.size(), "hostb", &dedup, &hh, &inner);
    // A header that does not parse is malformed or oversize, or forged when
    // its origin is empty.
    bool emptyOrigin = parsed == BRIDGE_PARSE_HOST && p[4] == 0;
    if (parsed != BRIDGE_PARSE_OK && verdict != BRIDGE_REMOTE_MALFORMED && verdict != BRIDGE_REMOTE_OVERSIZE &&
        !(emptyOrigin && verdict == BRIDGE_REMOTE_FORGED))
        abort();
    if ((verdict == BRIDGE_REMOTE_TAKE) != (inner != nullptr)) abort();
    if (inner != nullptr) {
        // Taken: the inner message is exactly the bytes after the header and
        // encodes back within 2048 bytes, from the origin's host.
        if (strcmp(inner->source->hostName, hh.origin) != 0 || strcmp(hh.origin, "hostb") == 0) abort();
        uint32_t wire = 0;
        if (!IpcMessageWireSize(inner, &wire) || wire > BRIDGE_INNER_MAX) abort();
        // The same message again is a duplicate now.
        IpcMessage *twice = nullptr;
        if (BridgeInspectRemote("rtz", topic, p, payload.size(), "hostb", &dedup, &hh, &twice) !=
            BRIDGE_REMOTE_DUPLICATE)
            abort();
        IpcMessageFree(inner);
    }
    return 0;
}
