// The six request handlers over TheContextList and TheDispatchList, and the
// totals of the two lists.
#include "daemon/rtzhandlers.h"

#include "daemon/rtzindex.h"
#include "daemon/rtzlist.h"
#include "daemon/rtzmembers.h"
#include "daemon/rtzmonitor.h"
#include "daemon/rtztrace.h"
#include "daemon/rtzwindows.h"
#include "ipc/ipcwire.h"
#include "ipc/rtzproto.h"
#include "platform/platbytes.h"
#include "znlib/format/znformat.h"
#include "znlib/mem/znmem.h"

#include <cstring>
#include <ctime>

namespace {

constexpr char kTagContext[] = "Ipc Message";  // a ClientContext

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
// beyond the buffer. (fill puts it there; false when absent or too long.)
bool fill(const unsigned char *data, uint32_t length, unsigned char *buffer) {
    if (data == nullptr || length > RTZ_REQUEST_BUFFER) return false;
    std::memset(buffer, 0, RTZ_REQUEST_BUFFER);
    std::memcpy(buffer, data, length);
    return true;
}

IpcMessage *receive(const unsigned char *data, uint32_t length, unsigned char *buffer) {
    return fill(data, length, buffer) ? IpcDecodeMessage(buffer, RTZ_REQUEST_BUFFER, nullptr) : nullptr;
}

// Bytes of HandleSend's block for the records of a decoded message. A
// record takes at most about twice the wire bytes it was decoded from (a
// nesting level of 72 bytes makes a message and two context ids), so every
// message that fits the request buffer fits here, on either build.
constexpr size_t kSendScratch = 2 * RTZ_REQUEST_BUFFER + 1024;

// Like receive, with the records in scratch (size bytes); when they do not
// fit, on the heap, and *onHeap is set (the caller frees the message then).
IpcMessage *receiveIn(const unsigned char *data, uint32_t length, unsigned char *buffer, unsigned char *scratch,
                      size_t size, bool *onHeap) {
    *onHeap = false;
    if (!fill(data, length, buffer)) return nullptr;
    bool full = false;
    IpcMessage *msg = IpcDecodeMessageIn(buffer, RTZ_REQUEST_BUFFER, nullptr, scratch, size, &full);
    if (msg != nullptr || !full) return msg;
    *onHeap = true;
    return IpcDecodeMessage(buffer, RTZ_REQUEST_BUFFER, nullptr);
}

// The outer message's dispatch id, or null when its payload is not one.
const IpcDispatchId *dispatchPayload(const IpcMessage *msg) {
    return msg != nullptr && msg->type == IpcTypeDispatchId ? msg->payload.dispatchId : nullptr;
}

uint32_t contextTotal;                    // live contexts
uint32_t dispatchTotal;                   // live registrations
uint32_t maxContexts = RTZ_MAX_CONTEXTS;  // the totals in force
uint32_t maxRegistrations = RTZ_MAX_REGISTRATIONS;
uint32_t clientProcess;  // the process of hWndClient at its INIT (0: not known)

// Takes entry e out of its list at head, frees it with release and counts
// it off total.
template <typename Entry>
void unlinkEntry(Entry *&head, Entry *e, void (*release)(Entry *), uint32_t &total) {
    RtzListUnlink(head, e);
    release(e);
    total--;
}

void freeContext(ClientContext *c) { znFree(c); }

// Every removal goes through these two: the list, the index and the counts.
void unlinkDispatch(IpcDispatchId *r) {
    RtzIndexRemoveRegistration(r);
    unlinkEntry(RtzState.TheDispatchList, r, IpcDispatchIdFree, dispatchTotal);
}
void unlinkContext(ClientContext *c) {
    RtzIndexRemoveContext(c);
    RtzWindowsContextRemoved(c->window);
    unlinkEntry(RtzState.TheContextList, c, freeContext, contextTotal);
}

// The text field of HandleSend's lines: the text of a string, none for no
// data, and the payload type's name for the other types (none for a code
// outside the table).
const char *sendField(const IpcMessage *m) {
    if (m->type == IpcTypeString) return m->payload.text;
    if (m->type == IpcTypeVoid) return nullptr;
    return IpcDataTypeName(m->type);
}

// The first context (in list order) whose id is identical to the
// registration's context.
const ClientContext *contextOf(const IpcDispatchId *r) { return RtzIndexContextOf(r->context); }

// The five conditions under which registration r receives inner message m.
bool accepts(const IpcDispatchId *r, const IpcMessage *m) {
    return r->kind == m->kind && IpcContextIdCompare(r->senderPattern, m->source) != -1 &&
           IpcContextIdCompare(m->destination, r->context) != -1 && IpcContextIdCompare(m->source, r->context) != 127;
}

// The event being told to the monitors: large (its receivers), so one
// record, filled by startEvent and sent by RtzMonitorEvent.
IpcMonEvent event;

// Starts an event; false (nothing to fill) when no monitor takes events.
bool startEvent(uint32_t what, uint32_t sender, PlatHwnd window, int32_t kind, int32_t result,
                const IpcContextId *context) {
    if (!RtzMonitorWantsEvents()) return false;
    event = IpcMonEvent{};
    event.what = what;
    event.sender = sender;
    event.window = window;
    event.kind = kind;
    event.result = result;
    if (context != nullptr) event.context = *context;
    return true;
}

void setOwner(const PlatProcessInfo *owner) {
    event.pid = owner->pid;
    std::memcpy(event.name, owner->name, sizeof owner->name);
    event.name[sizeof event.name - 1] = '\0';
}

// Tells the monitors of a registration's request (REGISTER, UNREGISTER) or
// of one forgotten.
void tellRegistration(uint32_t what, uint32_t sender, const IpcDispatchId *r, int32_t result) {
    if (r == nullptr || !startEvent(what, sender, 0, r->kind, result, r->context)) return;
    if (r->senderPattern != nullptr) {
        event.hasSenderPattern = true;
        event.senderPattern = *r->senderPattern;
    }
    RtzMonitorEvent(&event);
}

}  // namespace

int32_t HandleInit(uint32_t sender, uint32_t appWindow) {
    RtzTrace("HandleInit()", "AppWindow is", appWindow);
    int counter = 0;
    for (ClientContext *c = RtzState.TheContextList; c != nullptr; c = c->next, counter++) {
        RtzTrace("Sending INIT", "to window", c->window);
        char text[96];
        znSnprintf(text, sizeof text, "HandleInit(): Counter = %d, Context = " RTZ_ADDR, counter, addressNumber(c));
        RtzTrace(text, " ", 0);
        RtzTrace("HandleInit()", "AppWindow is", appWindow);
        // A timed-out, queued or dropped notice writes its own line instead.
        RtzSendItem item{c->window, true, appWindow, 0, 0, nullptr, 0, "INIT notice", c->process};
        RtzSendOutcome sent = RtzMemberSend(&item);
        if (sent == RtzSendOutcome::Sent || sent == RtzSendOutcome::Vanished)
            RtzTrace("Returned from INIT", "Aye", appWindow);
    }
    RtzState.hWndClient = appWindow;
    clientProcess = platWindowProcess(appWindow);
    RtzWindowsInitFrom(sender, appWindow, clientProcess, maxContexts);
    if (startEvent(RTZ_MON_EV_INIT, sender, appWindow, 0, RTZ_RESULT_TAKEN, nullptr)) {
        PlatProcessInfo owner;
        platWindowProcessInfo(appWindow, &owner);
        setOwner(&owner);
        RtzMonitorEvent(&event);
    }
    return RTZ_RESULT_TAKEN;
}

PlatHwnd RtzContextWindow(PlatHwnd sender, uint32_t *process) {
    PlatHwnd window = 0;
    if (RtzWindowsInitOf(sender, &window, process)) return window;
    *process = clientProcess;
    return RtzState.hWndClient;
}

int32_t HandleContext(uint32_t sender, const unsigned char *data, uint32_t length) {
    // The window of the sender's own INIT: tools that announce at the same
    // moment never cross. The trace's "hWndClient is" shows it.
    uint32_t process = 0;
    PlatHwnd window = RtzContextWindow(sender, &process);
    RtzTrace("In HandleContext()", "hWndClient is", window);
    if (data == nullptr || length < RTZ_CONTEXT_PAYLOAD) return RTZ_RESULT_TAKEN;
    const char *refusal = nullptr;
    if (contextTotal >= maxContexts) {
        refusal = "Context refused: total reached";
    } else if (!RtzState.servingQueued && RtzWindowsContexts(window) >= RTZ_MAX_WINDOW_CONTEXTS) {
        // A CONTEXT taken into the queue counted towards its window there.
        refusal = "Context refused: window total reached";
    }
    if (refusal != nullptr) {
        RtzTrace(refusal, "hWndClient is", window);
        IpcContextId id;
        IpcContextIdLoad(&id, data + RTZ_CONTEXT_ID_OFFSET, RTZ_CONTEXT_PAYLOAD - RTZ_CONTEXT_ID_OFFSET);
        if (startEvent(RTZ_MON_EV_CONTEXT, sender, window, 0, RTZ_RESULT_REFUSED, &id)) RtzMonitorEvent(&event);
        return RTZ_RESULT_REFUSED;
    }

    ClientContext *c = static_cast<ClientContext *>(znMalloc(sizeof(ClientContext), kTagContext));
    char text[96];
    znSnprintf(text, sizeof text, "HandleContext(): New Context = " RTZ_ADDR ", TheContextList = " RTZ_ADDR,
               addressNumber(c), addressNumber(RtzState.TheContextList));
    RtzTrace(text, " ", 0);

    // The payload is the record as it lies in memory on the 32-bit build:
    // links 0-7, two words 8-15, window 16-19, context id 20-59.
    c->prev = nullptr;
    c->next = nullptr;
    c->words[0] = platLoadLe32(data + RTZ_CONTEXT_WORDS_OFFSET);
    c->words[1] = platLoadLe32(data + RTZ_CONTEXT_WORDS_OFFSET + 4);
    c->window = window;
    IpcContextIdLoad(&c->contextId, data + RTZ_CONTEXT_ID_OFFSET, RTZ_CONTEXT_PAYLOAD - RTZ_CONTEXT_ID_OFFSET);
    c->process = process;
    platWindowProcessInfo(window, &c->owner);
    c->created = static_cast<int64_t>(std::time(nullptr));

    if (RtzState.TheContextList != nullptr) {
        RtzTrace("TheConextList existed. Adding", "hWndClient is", window);
        c->next = RtzState.TheContextList;
        RtzState.TheContextList->prev = c;
    } else {
        RtzTrace("TheContextList did not exist. Creating", "hWndClient is", window);
    }
    RtzState.TheContextList = c;
    RtzIndexAddContext(c);
    RtzWindowsContextAdded(window);
    contextTotal++;
    if (startEvent(RTZ_MON_EV_CONTEXT, sender, window, 0, RTZ_RESULT_TAKEN, &c->contextId)) {
        setOwner(&c->owner);
        RtzMonitorEvent(&event);
    }
    return RTZ_RESULT_TAKEN;
}

int32_t HandleRegister(uint32_t sender, const unsigned char *data, uint32_t length) {
    unsigned char buffer[RTZ_REQUEST_BUFFER];
    IpcMessage *msg = receive(data, length, buffer);
    const IpcDispatchId *id = dispatchPayload(msg);
    int32_t result = RTZ_RESULT_TAKEN;
    if (id != nullptr && dispatchTotal >= maxRegistrations) {
        RtzTrace("Registration refused: total reached", "Aye", static_cast<uint32_t>(id->kind));
        result = RTZ_RESULT_REFUSED;
        tellRegistration(RTZ_MON_EV_REGISTER, sender, id, result);
        id = nullptr;
    }
    IpcDispatchId *copy = id != nullptr ? IpcDispatchIdCopy(id) : nullptr;
    if (copy != nullptr) {
        copy->next = RtzState.TheDispatchList;
        if (RtzState.TheDispatchList != nullptr) RtzState.TheDispatchList->prev = copy;
        RtzState.TheDispatchList = copy;
        RtzIndexAddRegistration(copy);
        dispatchTotal++;
        tellRegistration(RTZ_MON_EV_REGISTER, sender, copy, result);
    }
    IpcMessageFree(msg);
    return result;
}

int32_t HandleUnregister(uint32_t sender, const unsigned char *data, uint32_t length) {
    unsigned char buffer[RTZ_REQUEST_BUFFER];
    IpcMessage *msg = receive(data, length, buffer);
    const IpcDispatchId *id = dispatchPayload(msg);
    IpcDispatchId *key = id != nullptr ? IpcDispatchIdCopy(id) : nullptr;
    if (key != nullptr) {
        for (IpcDispatchId *r = RtzIndexRegistrations(key->kind), *next; r != nullptr; r = next) {
            next = r->kindNext;
            if (IpcContextIdCompare(r->context, key->context) == 127 &&
                IpcContextIdCompare(r->senderPattern, key->senderPattern) == 127 && r->kind == key->kind)
                unlinkDispatch(r);
        }
    }
    tellRegistration(RTZ_MON_EV_UNREGISTER, sender, key, RTZ_RESULT_TAKEN);
    IpcDispatchIdFree(key);
    IpcMessageFree(msg);
    return RTZ_RESULT_TAKEN;
}

int32_t HandleSend(uint32_t sender, const unsigned char *data, uint32_t length) {
    unsigned char buffer[RTZ_REQUEST_BUFFER];
    // The message's records on the stack: a delivery allocates nothing. (One
    // that did not fit would be decoded on the heap.)
    unsigned char scratch[kSendScratch];
    bool onHeap = false;
    IpcMessage *msg = receiveIn(data, length, buffer, scratch, sizeof scratch, &onHeap);
    const IpcMessage *m = msg != nullptr && msg->type == IpcTypeMessage ? msg->payload.message : nullptr;
    if (m != nullptr) {
        const char *field = sendField(m);
        RtzTrace("HandleSend", field, static_cast<uint32_t>(msg->kind));

        // The inner message goes to the start of the same buffer; the bytes
        // after it keep what the request left there. One that does not fit
        // is delivered to nobody.
        IpcWireBuffer wire;
        IpcWireBufferInit(&wire, buffer, RTZ_REQUEST_BUFFER);
        uint32_t encodedLength = 0;
        bool encoded = IpcEncodeMessage(m, &wire, &encodedLength) != nullptr;

        // Only the registrations of m's kind can accept it; their chain keeps
        // the list's order.
        const bool told =
            encoded && startEvent(RTZ_MON_EV_DELIVERED, sender, 0, msg->kind, RTZ_RESULT_TAKEN, m->source);
        if (told) {
            PlatProcessInfo owner;  // the sender's process: who sent it, for the monitors
            platWindowProcessInfo(sender, &owner);
            setOwner(&owner);
        }
        for (const IpcDispatchId *r = encoded ? RtzIndexRegistrations(m->kind) : nullptr; r != nullptr;
             r = r->kindNext) {
            if (!accepts(r, m)) continue;
            const ClientContext *c = contextOf(r);
            if (c == nullptr) continue;
            if (told && event.receiverCount < RTZ_MON_EVENT_RECEIVERS_MAX)
                event.receivers[event.receiverCount++] = c->window;
            if (told) event.receiverTotal++;
            RtzTrace("Sending Data", field, static_cast<uint32_t>(msg->kind));
            RtzTrace("   to window", field, c->window);
            // A timed-out, queued or dropped delivery writes its own line
            // instead; a failed one (the window may be gone) is as ever.
            RtzSendItem item{c->window, false, 0, 0, RTZ_REQ_DATA, buffer, RTZ_REQUEST_BUFFER, field, c->process};
            RtzSendOutcome sent = RtzMemberSend(&item);
            if (sent == RtzSendOutcome::Sent || sent == RtzSendOutcome::Vanished)
                RtzTrace("Send successful, I think", field, 0);
        }
        if (encoded) RtzMonitorDeliver(msg->kind, sender, buffer, encodedLength, field);
        if (told) RtzMonitorEvent(&event);
        RtzTrace("Leaving HandleSend()", field, static_cast<uint32_t>(msg->kind));
    }
    if (onHeap) IpcMessageFree(msg);
    return RTZ_RESULT_TAKEN;
}

int32_t HandleShutdown(uint32_t sender, const unsigned char *data, uint32_t length) {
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
        while (ClientContext *c = RtzIndexContextOf(w)) unlinkContext(c);
        if (startEvent(RTZ_MON_EV_SHUTDOWN, sender, 0, 0, RTZ_RESULT_TAKEN, w)) RtzMonitorEvent(&event);
    }
    IpcMessageFree(msg);
    return RTZ_RESULT_TAKEN;
}

void RtzForgetWindow(PlatHwnd window) {
    RtzWindowsForget(window);
    bool exists = platWindowExists(window);
    uint32_t process = exists ? platWindowProcess(window) : 0;
    for (ClientContext *c = RtzState.TheContextList, *next; c != nullptr; c = next) {
        next = c->next;
        if (c->window != window || (exists && (c->process == 0 || c->process == process))) continue;
        IpcContextId removed = c->contextId;
        char text[80];
        IpcContextIdFormat(&removed, text, sizeof text);
        RtzTrace("Forgot context of vanished window", text, window);
        if (startEvent(RTZ_MON_EV_FORGOT, 0, window, 0, RTZ_RESULT_TAKEN, &removed)) {
            setOwner(&c->owner);
            RtzMonitorEvent(&event);
        }
        unlinkContext(c);
        // Its registrations, unless a remaining context owns them too. next
        // stays valid: only registrations are removed here.
        for (IpcDispatchId *r = RtzState.TheDispatchList, *rnext; r != nullptr; r = rnext) {
            rnext = r->next;
            if (IpcContextIdCompare(&removed, r->context) != 127 || contextOf(r) != nullptr) continue;
            IpcContextIdFormat(r->context, text, sizeof text);
            RtzTrace("Forgot registration of vanished window", text, static_cast<uint32_t>(r->kind));
            tellRegistration(RTZ_MON_EV_FORGOT, 0, r, RTZ_RESULT_TAKEN);
            unlinkDispatch(r);
        }
    }
}

uint32_t RtzContextTotal() { return contextTotal; }
uint32_t RtzRegistrationTotal() { return dispatchTotal; }

void RtzSetTotals(uint32_t contexts, uint32_t registrations) {
    maxContexts = contexts;
    maxRegistrations = registrations;
}

bool RtzTotalReached(uint32_t code, uint32_t waiting) {
    if (code == RTZ_REQ_CONTEXT) return contextTotal + waiting >= maxContexts;
    if (code == RTZ_REQ_REGISTER) return dispatchTotal + waiting >= maxRegistrations;
    return false;
}

void RtzHandlersReset() {
    while (RtzState.TheDispatchList != nullptr) unlinkDispatch(RtzState.TheDispatchList);
    while (RtzState.TheContextList != nullptr) unlinkContext(RtzState.TheContextList);
    RtzState.hWndClient = 0;
    clientProcess = 0;
    RtzIndexReset();
    RtzWindowsReset();
    RtzMembersReset();
    RtzMonitorReset();
}
