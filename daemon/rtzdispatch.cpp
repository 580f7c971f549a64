// The dispatcher: the table of request codes, the tracing of every
// WM_COPYDATA request before it is handed to its handler, and the rest of a
// request's life around it: what a queued request holds while it waits, and
// the windows found gone after it.
#include "daemon/rtzdispatch.h"

#include "daemon/rtz.h"
#include "daemon/rtzhandlers.h"
#include "daemon/rtzmembers.h"
#include "daemon/rtzmonitor.h"
#include "daemon/rtzqueue.h"
#include "daemon/rtztrace.h"
#include "daemon/rtzwindows.h"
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
        if (data != nullptr && request->length >= 4) return type->onWindow(sender, platLoadLe32(data));
    } else if (type->onPayload != nullptr) {
        return type->onPayload(sender, data, request->length);
    }
    return RTZ_RESULT_TAKEN;
}

// A queued CONTEXT or REGISTER is counted towards its total while it waits,
// so that one taken now cannot be refused when it is served; a queued
// CONTEXT counts towards the window it would be bound to now (should an INIT
// queued before it move it elsewhere, it is still served there).
uint32_t queuedContexts, queuedRegistrations;

int32_t admit(uint32_t sender, const PlatCopyData *request, RtzQueueHold *hold) {
    uint32_t *reservation = request->code == RTZ_REQ_CONTEXT    ? &queuedContexts
                            : request->code == RTZ_REQ_REGISTER ? &queuedRegistrations
                                                                : nullptr;
    if (reservation != nullptr && RtzTotalReached(request->code, *reservation)) {
        RtzTrace("Request refused: total reached", "From Window", sender);
        return RTZ_RESULT_REFUSED;
    }
    PlatHwnd window = 0;
    if (request->code == RTZ_REQ_CONTEXT && request->data != nullptr && request->length >= RTZ_CONTEXT_PAYLOAD) {
        uint32_t process = 0;
        window = RtzContextWindow(sender, &process);
        if (RtzWindowsContexts(window) >= RTZ_MAX_WINDOW_CONTEXTS) {
            RtzTrace("Request refused: window total reached", "From Window", sender);
            return RTZ_RESULT_REFUSED;
        }
        RtzWindowsReserve(window, true);
    }
    if (reservation != nullptr) (*reservation)++;
    hold->total = reservation != nullptr ? request->code : 0;
    hold->window = window;
    return RTZ_RESULT_TAKEN;
}

void release(const RtzQueueHold *hold) {
    if (hold->total != 0) (hold->total == RTZ_REQ_CONTEXT ? queuedContexts : queuedRegistrations)--;
    if (hold->window != 0) RtzWindowsReserve(hold->window, false);
}

// After every request: the windows found gone meanwhile are forgotten.
// Forgetting sends nothing, so no more are found while they are.
void afterRequest() {
    while (PlatHwnd window = RtzMembersTakeVanished()) RtzWindowGone(window);
}

const RtzQueueHooks kHooks = {admit, release, afterRequest};
bool started;  // the hooks are set

}  // namespace

void RtzDispatchStart() {
    if (started) return;
    RtzQueueSetHooks(&kHooks);
    started = true;
}

void RtzWindowGone(PlatHwnd window) {
    RtzForgetWindow(window);
    RtzMonitorForget(window);
    RtzMemberForget(window);
}

// A request that arrives while another is being served (its handler waits in
// a send and the window system hands us the next sent request) waits in the
// queue of RtzSerialize, with a copy of its payload, and is traced and
// handled when the one before it has finished.
int32_t HandleCopyData(uint32_t sender, const PlatCopyData *request) {
    RtzDispatchStart();
    return RtzSerialize(sender, request, dispatchRequest);
}
