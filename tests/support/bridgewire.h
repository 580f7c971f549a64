// A bridge payload for rtzbridge's tests: our header (origin, run, sequence)
// and the encoded message after it, as a bridge publishes it.
// (Shared test helpers: tests/support/<what>.h, <what>.cpp where there is code.)
#pragma once

#include "ipc/ipcrec.h"
#include "ipc/ipcwire.h"
#include "tools/rtzbridge/bridgewire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

// The header and m encoded after it; spare: room beyond the bridge's largest
// inner message, for the tests of what is too long (0: exactly the bridge's).
inline std::vector<unsigned char> bridgePayload(const char *origin, uint64_t run, uint64_t seq, const IpcMessage *m,
                                                uint32_t spare = 0) {
    std::vector<unsigned char> out(BRIDGE_PAYLOAD_MAX + spare, 0);
    IpcWireBuffer buf;
    IpcWireBufferInit(&buf, out.data() + BRIDGE_HEADER_SIZE, BRIDGE_INNER_MAX + spare);
    uint32_t at = 0;
    EXPECT_NE(IpcEncodeMessage(m, &buf, &at), nullptr);
    BridgeHeader h = {};
    strncpy(h.origin, origin, IpcHostNameMax);
    h.runId = run;
    h.sequence = seq;
    h.innerLength = at;
    BridgeHeaderWrite(&h, out.data());
    out.resize(BRIDGE_HEADER_SIZE + at);
    return out;
}
