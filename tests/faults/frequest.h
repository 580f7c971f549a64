// One request to the daemon, as a client's WM_COPYDATA reaches it: through
// HandleCopyData. Where the dispatch table's slot for the code holds no
// handler yet (the dispatcher then only traces), the handler is called
// afterwards as the dispatcher calls it, so that the scenarios run the same
// handlers either way.
#pragma once

#include "daemon/rtz.h"
#include "daemon/rtzhandlers.h"

#include <cstdint>
#include <vector>

inline void faultRequest(uint32_t sender, uint32_t code, const std::vector<unsigned char> &payload) {
    const unsigned char *data = payload.empty() ? nullptr : payload.data();
    uint32_t length = static_cast<uint32_t>(payload.size());
    PlatCopyData request{code, length, data};
    HandleCopyData(sender, &request);
    const RtzRequestType *type = RtzRequestTypes;
    while (type->code != 0 && type->code != code) type++;
    if (type->code == 0 || type->onWindow != nullptr || type->onPayload != nullptr) return;
    switch (code) {
    case RTZ_REQ_INIT:
        if (length >= 4)
            HandleInit(static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                       static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24);
        break;
    case RTZ_REQ_CONTEXT: HandleContext(data, length); break;
    case RTZ_REQ_REGISTER: HandleRegister(data, length); break;
    case RTZ_REQ_UNREGISTER: HandleUnregister(data, length); break;
    case RTZ_REQ_SEND: HandleSend(data, length); break;
    case RTZ_REQ_SHUTDOWN: HandleShutdown(data, length); break;
    default: break;
    }
}
