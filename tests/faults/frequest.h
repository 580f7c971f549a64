// One request to the daemon, as a client's WM_COPYDATA reaches it: through
// HandleCopyData, which traces it and hands it to its handler.
#pragma once

#include "daemon/rtz.h"

#include <cstdint>
#include <vector>

inline void faultRequest(uint32_t sender, uint32_t code, const std::vector<unsigned char> &payload) {
    PlatCopyData request{code, static_cast<uint32_t>(payload.size()), payload.empty() ? nullptr : payload.data()};
    HandleCopyData(sender, &request);
}
