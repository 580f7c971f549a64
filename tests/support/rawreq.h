// Raw requests to the daemon, as a tool that brings its own code sends them
// (docs/joining.md, "With raw WM_COPYDATA"): the test programs that speak the
// protocol without the client library (rtzmember, rtzhostile) build their
// requests here. Each returns the request's WM_COPYDATA result.
// (Shared test helpers: tests/support/<what>.h, <what>.cpp where there is code.)
#pragma once

#include "ipc/ipcwire.h"
#include "ipc/rtzproto.h"
#include "platform/platbytes.h"
#include "platform/platwin.h"
#include "znlib/mem/znmem.h"

#include <cstdint>
#include <cstring>
#include <string>

// The wire image of m, which is freed.
inline std::string rawEncode(IpcMessage *m) {
    uint32_t size = 0;
    IpcMessageWireSize(m, &size);
    std::string bytes(size, '\0');
    IpcWireBuffer buf;
    IpcWireBufferInit(&buf, &bytes[0], size);
    IpcEncodeMessage(m, &buf, nullptr);
    IpcMessageFree(m);
    return bytes;
}

// INIT: self announces its window.
inline intptr_t rawInit(PlatHwnd daemon, PlatHwnd self) {
    unsigned char init[4];
    platStoreLe32(init, self);
    return platSendCopyData(daemon, self, RTZ_REQ_INIT, init, 4);
}

// CONTEXT: the context 0.0.0.0@host/w4.0, sent from self, so bound to the
// window that self's latest INIT announced.
inline intptr_t rawContext(PlatHwnd daemon, PlatHwnd self, const char *host, int32_t w4) {
    unsigned char context[RTZ_CONTEXT_PAYLOAD] = {};
    IpcContextId id = {};
    std::strncpy(id.hostName, host, IpcHostNameMax);
    id.word4 = w4;
    IpcContextIdStore(&id, context + RTZ_CONTEXT_ID_OFFSET);
    return platSendCopyData(daemon, self, RTZ_REQ_CONTEXT, context, sizeof context);
}

// REGISTER: kind for the context 0.0.0.0@host/w4.0, from every sender.
inline intptr_t rawRegister(PlatHwnd daemon, PlatHwnd self, const char *host, int32_t w4, int32_t kind) {
    IpcMessage *m = IpcMessageNew();
    m->type = IpcTypeDispatchId;
    IpcDispatchId *d = static_cast<IpcDispatchId *>(znCalloc(1, sizeof(IpcDispatchId), IpcTagDispatch));
    d->kind = kind;
    d->context = IpcContextIdNew(0, 0, 0, 0, host, w4, 0);
    m->payload.dispatchId = d;
    std::string p = rawEncode(m);
    return platSendCopyData(daemon, self, RTZ_REQ_REGISTER, p.data(), static_cast<uint32_t>(p.size()));
}

// MULTICAST SEND of text with kind, from the source 0.0.0.0@host/w4.0 to
// everybody.
inline intptr_t rawSendText(PlatHwnd daemon, PlatHwnd self, int32_t kind, const char *host, int32_t w4,
                            const std::string &text) {
    IpcMessage *inner = IpcMessageNew();
    inner->kind = kind;
    inner->source = IpcContextIdNew(0, 0, 0, 0, host, w4, 0);
    inner->destination = IpcContextIdNew(0, 0, 0, 0, "", 0, 0);
    inner->type = IpcTypeString;
    inner->payload.text = static_cast<char *>(znMalloc(static_cast<uint32_t>(text.size() + 1), IpcTagNetworkString));
    std::memcpy(inner->payload.text, text.c_str(), text.size() + 1);
    IpcMessage *outer = IpcMessageNew();
    outer->kind = kind;
    outer->type = IpcTypeMessage;
    outer->payload.message = inner;
    std::string p = rawEncode(outer);
    return platSendCopyData(daemon, self, RTZ_REQ_SEND, p.data(), static_cast<uint32_t>(p.size()));
}
