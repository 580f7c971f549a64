// The dispatcher: the table of request codes, and the tracing of every
// WM_COPYDATA request before it is handed to its handler.
#include "daemon/rtzdispatch.h"

#include "daemon/rtz.h"
#include "daemon/rtzhandlers.h"
#include "daemon/rtzqueue.h"
#include "daemon/rtztrace.h"
#include "platform/platbytes.h"

#include <cstddef>

// The requests the daemon knows, by dwData. A handler slot left null traces
// the request and does nothing more. 1833 (DATA) is the daemon's own delivery
// code and is not listed: a received 1833 is unknown.
const RtzRequestType RtzRequestTypes[] = {
    {RTZ_REQ_INIT, "COPYDATA is an INIT", HandleInit, nullptr},
    {RTZ_REQ_REGISTER, "COPYDATA is a REGISTER", nullptr, HandleRegister},
    {RTZ_REQ_UNREGISTER, "COPYDATA is an UNREGISTER", nullptr, HandleUnregister},
    {RTZ_REQ_SEND, "COPYDATA is a MULTICAST SEND", nullptr, HandleSend},
    {RTZ_REQ_SHUTDOWN, "COPYDATA is a SHUTDOWN", nullptr, HandleShutdown},
    {RTZ_REQ_CONTEXT, "COPYDATA is a CONTEXT", nullptr, HandleContext},
    {0, nullptr, nullptr, nullptr},
};

namespace {

// One request: traced, then handed to its handler; returns its result.
int32_t dispatchRequest(uint32_t sender, const PlatCopyData *request) {
    RtzState.hWndSender = sender;
    RtzTrace("Got WM_COPYDATA", "From Window", sender);

    // The payload text: the leading bytes up to the first zero byte, never
    // more than length. The trace shows RtzTraceFieldMax characters at most,
    // so no more are kept.
    const unsigned char *data = static_cast<const unsigned char *>(request->data);
    char text[RtzTraceFieldMax + 1];
    const char *payloadText = nullptr;
    if (data != nullptr) {
        size_t n = 0;
        while (n < request->length && n < sizeof text - 1 && data[n] != 0) {
            text[n] = static_cast<char>(data[n]);
            n++;
        }
        text[n] = '\0';
        payloadText = text;
    }

    const RtzRequestType *type = RtzRequestTypes;
    while (type->code != 0 && type->code != request->code) type++;
    if (type->code == 0) {
        RtzTrace("COPYDATA is **UNKNOWN**", payloadText, 0);
        return RTZ_RESULT_TAKEN;
    }
    RtzTrace(type->trace, data != nullptr ? payloadText : "Aye", 0);
    if (type->onWindow != nullptr) {
        // INIT: the announcing window is the payload's first 4 bytes, little
        // endian. A payload too short to hold them announces nothing.
        if (data != nullptr && request->length >= 4) return type->onWindow(platLoadLe32(data));
    } else if (type->onPayload != nullptr) {
        return type->onPayload(data, request->length);
    }
    return RTZ_RESULT_TAKEN;
}

}  // namespace

// A request that arrives while another is being served (its handler waits in
// a send and the window system hands us the next sent request) waits in the
// queue of RtzSerialize, with a copy of its payload, and is traced and
// handled when the one before it has finished.
int32_t HandleCopyData(uint32_t sender, const PlatCopyData *request) {
    return RtzSerialize(sender, request, dispatchRequest);
}
