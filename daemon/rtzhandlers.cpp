// The six request handlers over TheContextList and TheDispatchList, and the
// gate that queues a request arriving while another is being served.
#include "daemon/rtzhandlers.h"

#include "ipc/ipcwire.h"
#include "znlib/format/znformat.h"
#include "znlib/mem/znmem.h"

#include <cstring>

namespace {

const char tagRequest[] = "Rtz Request";  // a queued request with its payload copy
const char tagContext[] = "Ipc Message";  // a ClientContext

// Word parameter of the INIT notice (RTZ_INIT_WPARAM) and dwData of a
// delivery (RTZ_REQ_DATA), from rtz.h.

uint32_t loadWord(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// An address as the number of a "%X" (32-bit host) or "%LX" (64-bit host)
// directive, so that it is written whole in upper-case hexadecimal.
#if UINTPTR_MAX > 0xFFFFFFFFu
typedef unsigned long long AddressNumber;
#define RTZ_ADDR "%LX"
#else
typedef uint32_t AddressNumber;
#define RTZ_ADDR "%X"
#endif

AddressNumber addressNumber(const void *p) { return static_cast<AddressNumber>(reinterpret_cast<uintptr_t>(p)); }

// The payload in the 2048-byte request buffer, decoded. Null (and nothing
// decoded) when the payload is absent, longer than the buffer or undecodable.
// The bytes after the payload are zero; the decoder may read them, never
// beyond the buffer.
IpcMessage *receive(const unsigned char *data, uint32_t length, unsigned char *buffer) {
    if (data == nullptr || length > RTZ_REQUEST_BUFFER) return nullptr;
    std::memset(buffer, 0, RTZ_REQUEST_BUFFER);
    std::memcpy(buffer, data, length);
    return IpcDecodeMessage(buffer, RTZ_REQUEST_BUFFER, nullptr);
}

// The outer message's dispatch id, or null when its payload is not one.
const IpcDispatchId *dispatchPayload(const IpcMessage *msg) {
    return msg != nullptr && msg->type == IpcTypeDispatchId ? msg->payload.dispatchId : nullptr;
}

void unlinkDispatch(IpcDispatchId *r) {
    if (r->next != nullptr) r->next->prev = r->prev;
    if (r->prev != nullptr) r->prev->next = r->next;
    if (RtzState.TheDispatchList == r) RtzState.TheDispatchList = r->next;
    IpcDispatchIdFree(r);
}

void unlinkContext(ClientContext *c) {
    if (c->next != nullptr) c->next->prev = c->prev;
    if (c->prev != nullptr) c->prev->next = c->next;
    if (RtzState.TheContextList == c) RtzState.TheContextList = c->next;
    znFree(c);
}

// The text field of HandleSend's lines: the text of a string, none for no
// data, and the payload type's name for the other types (none for a code
// outside the table).
const char *sendField(const IpcMessage *m) {
    if (m->type == IpcTypeString) return m->payload.text;
    if (m->type == IpcTypeVoid) return nullptr;
    return IpcDataTypeName(m->type);
}

// The first context whose id is identical to the registration's context.
const ClientContext *contextOf(const IpcDispatchId *r) {
    for (const ClientContext *c = RtzState.TheContextList; c != nullptr; c = c->next)
        if (IpcContextIdCompare(&c->contextId, r->context) == 127) return c;
    return nullptr;
}

// The five conditions under which registration r receives inner message m.
bool accepts(const IpcDispatchId *r, const IpcMessage *m) {
    return r->kind == m->kind && IpcContextIdCompare(r->senderPattern, m->source) != -1 &&
           IpcContextIdCompare(m->destination, r->context) != -1 && IpcContextIdCompare(m->source, r->context) != 127;
}

// A request waiting for the one being served to end; its payload follows the
// record in the same block.
struct QueuedRequest {
    QueuedRequest *next;  // the next to arrive, or null
    uint32_t sender;      // word parameter of the request
    uint32_t code;        // dwData
    uint32_t length;      // cbData
    bool hasData;         // lpData was not null
};

bool serving;              // a request is being served
QueuedRequest *queueHead;  // the oldest waiting request
QueuedRequest *queueTail;  // the newest waiting request
uint32_t queueCount;       // requests waiting
uint32_t queueBytes;       // payload bytes waiting

// Queues a copy of the request; false when the queue is full.
bool enqueue(uint32_t sender, const PlatCopyData *request) {
    uint32_t length = request->data != nullptr ? request->length : 0;
    if (length > RTZ_QUEUE_MAX_BYTES - queueBytes) return false;
    QueuedRequest *q = static_cast<QueuedRequest *>(znMalloc(sizeof(QueuedRequest) + length, tagRequest));
    q->next = nullptr;
    q->sender = sender;
    q->code = request->code;
    q->length = request->length;
    q->hasData = request->data != nullptr;
    if (length > 0) std::memcpy(q + 1, request->data, length);
    if (queueTail != nullptr)
        queueTail->next = q;
    else
        queueHead = q;
    queueTail = q;
    queueCount++;
    queueBytes += length;
    return true;
}

}  // namespace

void HandleInit(uint32_t appWindow) {
    RtzTrace("HandleInit()", "AppWindow is", appWindow);
    int counter = 0;
    for (ClientContext *c = RtzState.TheContextList; c != nullptr; c = c->next, counter++) {
        RtzTrace("Sending INIT", "to window", c->window);
        char text[96];
        znSnprintf(text, sizeof text, "HandleInit(): Counter = %d, Context = " RTZ_ADDR, counter, addressNumber(c));
        RtzTrace(text, " ", 0);
        RtzTrace("HandleInit()", "AppWindow is", appWindow);
        platSendMessage(c->window, RTZ_MSG_INIT, RTZ_INIT_WPARAM, static_cast<intptr_t>(appWindow));
        RtzTrace("Returned from INIT", "Aye", appWindow);
    }
    RtzState.hWndClient = appWindow;
}

void HandleContext(const unsigned char *data, uint32_t length) {
    RtzTrace("In HandleContext()", "hWndClient is", RtzState.hWndClient);
    if (data == nullptr || length < RTZ_CONTEXT_PAYLOAD) return;

    ClientContext *c = static_cast<ClientContext *>(znMalloc(sizeof(ClientContext), tagContext));
    char text[96];
    znSnprintf(text, sizeof text, "HandleContext(): New Context = " RTZ_ADDR ", TheContextList = " RTZ_ADDR,
               addressNumber(c), addressNumber(RtzState.TheContextList));
    RtzTrace(text, " ", 0);

    // The payload is the record as it lies in memory on the 32-bit build:
    // links 0-7, two words 8-15, window 16-19, context id 20-59.
    c->prev = nullptr;
    c->next = nullptr;
    c->words[0] = loadWord(data + 8);
    c->words[1] = loadWord(data + 12);
    c->window = RtzState.hWndClient;
    IpcContextIdLoad(&c->contextId, data + 20, RTZ_CONTEXT_PAYLOAD - 20);

    if (RtzState.TheContextList != nullptr) {
        RtzTrace("TheConextList existed. Adding", "hWndClient is", RtzState.hWndClient);
        c->next = RtzState.TheContextList;
        RtzState.TheContextList->prev = c;
    } else {
        RtzTrace("TheContextList did not exist. Creating", "hWndClient is", RtzState.hWndClient);
    }
    RtzState.TheContextList = c;
}

void HandleRegister(const unsigned char *data, uint32_t length) {
    unsigned char buffer[RTZ_REQUEST_BUFFER];
    IpcMessage *msg = receive(data, length, buffer);
    const IpcDispatchId *id = dispatchPayload(msg);
    IpcDispatchId *copy = id != nullptr ? IpcDispatchIdCopy(id) : nullptr;
    if (copy != nullptr) {
        copy->next = RtzState.TheDispatchList;
        if (RtzState.TheDispatchList != nullptr) RtzState.TheDispatchList->prev = copy;
        RtzState.TheDispatchList = copy;
    }
    IpcMessageFree(msg);
}

void HandleUnregister(const unsigned char *data, uint32_t length) {
    unsigned char buffer[RTZ_REQUEST_BUFFER];
    IpcMessage *msg = receive(data, length, buffer);
    const IpcDispatchId *id = dispatchPayload(msg);
    IpcDispatchId *key = id != nullptr ? IpcDispatchIdCopy(id) : nullptr;
    if (key != nullptr) {
        for (IpcDispatchId *r = RtzState.TheDispatchList, *next; r != nullptr; r = next) {
            next = r->next;
            if (IpcContextIdCompare(r->context, key->context) == 127 &&
                IpcContextIdCompare(r->senderPattern, key->senderPattern) == 127 && r->kind == key->kind)
                unlinkDispatch(r);
        }
    }
    IpcDispatchIdFree(key);
    IpcMessageFree(msg);
}

void HandleSend(const unsigned char *data, uint32_t length) {
    unsigned char buffer[RTZ_REQUEST_BUFFER];
    IpcMessage *msg = receive(data, length, buffer);
    const IpcMessage *m = msg != nullptr && msg->type == IpcTypeMessage ? msg->payload.message : nullptr;
    if (m != nullptr) {
        const char *field = sendField(m);
        RtzTrace("HandleSend", field, static_cast<uint32_t>(msg->kind));

        // The inner message goes to the start of the same buffer; the bytes
        // after it keep what the request left there. One that does not fit
        // is delivered to nobody.
        IpcWireBuffer wire;
        IpcWireBufferInit(&wire, buffer, RTZ_REQUEST_BUFFER);
        bool encoded = IpcEncodeMessage(m, &wire, nullptr) != nullptr;

        for (const IpcDispatchId *r = RtzState.TheDispatchList; encoded && r != nullptr; r = r->next) {
            if (!accepts(r, m)) continue;
            const ClientContext *c = contextOf(r);
            if (c == nullptr) continue;
            RtzTrace("Sending Data", field, static_cast<uint32_t>(msg->kind));
            RtzTrace("   to window", field, c->window);
            int status;  // ignored: the delivery is not checked
            platDeliverCopyData(c->window, 0, RTZ_REQ_DATA, buffer, RTZ_REQUEST_BUFFER, 0, &status);
            RtzTrace("Send successful, I think", field, 0);
        }
        RtzTrace("Leaving HandleSend()", field, static_cast<uint32_t>(msg->kind));
    }
    IpcMessageFree(msg);
}

void HandleShutdown(const unsigned char *data, uint32_t length) {
    RtzTrace("In HandleShutdown()", "Aye", 0);
    unsigned char buffer[RTZ_REQUEST_BUFFER];
    IpcMessage *msg = receive(data, length, buffer);
    const IpcContextId *w = msg != nullptr && msg->type == IpcTypeContextId ? msg->payload.contextId : nullptr;
    if (w != nullptr) {
        for (IpcDispatchId *r = RtzState.TheDispatchList, *next; r != nullptr; r = next) {
            next = r->next;
            if (std::strncmp(r->context->hostName, w->hostName, sizeof w->hostName) == 0 &&
                r->context->word4 == w->word4)
                unlinkDispatch(r);
        }
        for (ClientContext *c = RtzState.TheContextList, *next; c != nullptr; c = next) {
            next = c->next;
            if (IpcContextIdCompare(&c->contextId, w) == 127) unlinkContext(c);
        }
    }
    IpcMessageFree(msg);
}

void RtzHandlersReset() {
    while (RtzState.TheDispatchList != nullptr) unlinkDispatch(RtzState.TheDispatchList);
    while (RtzState.TheContextList != nullptr) unlinkContext(RtzState.TheContextList);
    RtzState.hWndClient = 0;
}

void RtzSerialize(uint32_t sender, const PlatCopyData *request, RtzServeFn serve) {
    if (serving) {
        if (!enqueue(sender, request)) RtzTrace("Request dropped: queue full", "From Window", sender);
        return;
    }
    serving = true;
    serve(sender, request);
    while (queueHead != nullptr) {
        QueuedRequest *q = queueHead;
        queueHead = q->next;
        if (queueHead == nullptr) queueTail = nullptr;
        queueCount--;
        uint32_t copied = q->hasData ? q->length : 0;
        queueBytes -= copied;
        PlatCopyData again{q->code, q->length, q->hasData ? static_cast<const void *>(q + 1) : nullptr};
        serve(q->sender, &again);
        znFree(q);
    }
    serving = false;
}

uint32_t RtzQueuedCount() { return queueCount; }
