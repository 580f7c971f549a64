// A tool's session with the daemon: requests encoded into the 2048-byte
// request form, the receiving window's procedure, and the text form of
// context ids.
#include "tools/rtzc/rtzsession.h"

#include "ipc/ipcwire.h"
#include "ipc/rtzproto.h"
#include "tools/rtzc/rtzclient.h"
#include "znlib/mem/znmem.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// The window procedure receives no session pointer, so it finds its session here. One pointer
// means one open session at a time: opening a second redirects deliveries to it.
RtzSession *current;  // the session whose window is open
// Shared by the whole process like current, and cleared only by RtzSessionOpen, so after a stop
// RtzSessionServe returns at once until a session is opened again.
bool stopping;        // RtzSessionStop was called

// Runs inside platDispatchMessage or a direct send, and turns window messages into the session's
// callbacks. Copy-data with another code or no data is dropped with 0.
intptr_t sessionProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    RtzSession *s = current;
    if (msg == PLAT_WM_COPYDATA) {
        const PlatCopyData *cd = reinterpret_cast<const PlatCopyData *>(lParam);
        if (s == nullptr || cd == nullptr || cd->code != RTZ_REQ_DATA || cd->data == nullptr) return 0;
        IpcMessage *m = IpcDecodeMessage(cd->data, cd->length, nullptr);
        if (m == nullptr) {
            s->undecodable++;
        } else if (s->onDelivery != nullptr) {
            // The message is freed as soon as the callback returns, so a callback must copy
            // whatever it wants to keep.
            s->onDelivery(m, s->context);
        }
        IpcMessageFree(m);
        return 0;
    }
    if (msg == RTZ_MSG_INIT && wParam == RTZ_INIT_WPARAM) {
        if (s != nullptr && s->onInit != nullptr) s->onInit(static_cast<uint32_t>(lParam), s->context);
        return 0;
    }
    // The posted quit makes platGetMessage return 0, which ends RtzSessionServe with RTZ_OK.
    if (msg == PLAT_WM_DESTROY) {
        platPostQuitMessage(0);
        return 0;
    }
    return platDefWindowProc(hwnd, msg, wParam, lParam);
}

// RTZ_OK here means delivered, not accepted: the daemon's answer carries no verdict. On failure
// the window system's error text goes to lastError.
int deliver(RtzSession *s, uint32_t code, const void *data, uint32_t length) {
    if (!RtzClientSendRaw(s->daemon, s->window, code, data, length)) {
        s->lastError = platWinError();
        return RTZ_ERR_NOT_DELIVERED;
    }
    return RTZ_OK;
}

// Encodes msg into the request form and sends it with code.
int sendMessage(RtzSession *s, uint32_t code, const IpcMessage *msg) {
    unsigned char bytes[RTZ_REQUEST_BUFFER];
    IpcWireBuffer buf;
    IpcWireBufferInit(&buf, bytes, sizeof bytes);
    uint32_t cursor = 0;
    // The encoder advances cursor from 0, so afterwards it is the length to send; the unused rest
    // of bytes stays behind.
    if (IpcEncodeMessage(msg, &buf, &cursor) == nullptr) return RTZ_ERR_TOO_LARGE;
    return deliver(s, code, bytes, cursor);
}

// The envelope of a request: a message from the session holding payload.
IpcMessage envelope(RtzSession *s, int32_t kind, int32_t type) {
    // The source points into the session rather than at a copy, so the result must not outlive s.
    // The caller fills the payload that matches type.
    IpcMessage m = {};
    m.kind = kind;
    m.source = &s->id;
    m.type = type;
    return m;
}

// Shared by register and unregister, which differ only in code. The kind travels in the dispatch
// id while the envelope's own kind stays 0; a null senderPattern is passed on as null.
int sendDispatch(RtzSession *s, uint32_t code, int32_t kind, const IpcContextId *senderPattern) {
    if (kind <= 0) return RTZ_ERR_ARGUMENT;
    IpcDispatchId d = {};
    d.kind = kind;
    d.context = &s->id;
    d.senderPattern = const_cast<IpcContextId *>(senderPattern);
    IpcMessage m = envelope(s, 0, IpcTypeDispatchId);
    m.payload.dispatchId = &d;
    return sendMessage(s, code, &m);
}

// Lowest byte first whatever the host's order: 0x12345678 becomes 78 56 34 12.
void storeWord(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// One word of the text form: decimal (maybe negative) or 0x hexadecimal, as
// a 32-bit value; end is where it stopped.
bool parseWord(const char *text, const char **end, int32_t *out) {
    // strtoll would skip a leading space and accept a plus sign, so both are refused before it
    // runs.
    if (*text == '\0' || *text == ' ' || *text == '+') return false;
    char *stop = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &stop, 0);
    // The range covers signed and unsigned spellings of 32 bits: -1 and 0xFFFFFFFF both store -1,
    // while 4294967296 is refused.
    if (stop == text || errno != 0 || v < -2147483648LL || v > 0xFFFFFFFFLL) return false;
    *out = static_cast<int32_t>(static_cast<uint32_t>(v));
    *end = stop;
    return true;
}

}  // namespace

const char *RtzStatusText(int status) {
    switch (status) {
    case RTZ_OK:
        return "done";
    case RTZ_ERR_NO_DAEMON:
        return "no daemon is running (no window titled \"RTZ\")";
    case RTZ_ERR_NOT_DELIVERED:
        return "the request could not be delivered";
    case RTZ_ERR_WINDOW:
        return "this client's window could not be made";
    case RTZ_ERR_TOO_LARGE:
        return "the request does not fit in 2048 bytes";
    case RTZ_ERR_ARGUMENT:
        return "invalid argument";
    default:
        return "unknown status";
    }
}

// Callbacks and context must be set before this call, since they alone survive the reset. A null
// id selects the default one.
int RtzSessionOpen(RtzSession *s, const IpcContextId *id) {
    RtzDeliveryFn onDelivery = s->onDelivery;
    RtzInitNoticeFn onInit = s->onInit;
    void *context = s->context;
    *s = RtzSession{};
    s->onDelivery = onDelivery;
    s->onInit = onInit;
    s->context = context;
    if (id != nullptr)
        s->id = *id;
    else
        RtzContextIdDefault(&s->id);
    s->daemon = RtzClientFindDaemon();
    if (s->daemon == 0) return RTZ_ERR_NO_DAEMON;
    // Set before the window exists, so that a message arriving during its creation already finds
    // the session.
    current = s;
    stopping = false;
    s->window = RtzClientCreateWindow(sessionProc);
    if (s->window == 0) {
        s->lastError = platWinError();
        current = nullptr;
        return RTZ_ERR_WINDOW;
    }
    return RTZ_OK;
}

// Needs an open session. The window handle goes first and the context record second; if the first
// is not delivered, the second is not sent.
int RtzSessionAnnounce(RtzSession *s) {
    unsigned char init[4];
    storeWord(init, s->window);
    int status = deliver(s, RTZ_REQ_INIT, init, sizeof init);
    if (status != RTZ_OK) return status;
    // The record as it lies in memory on the 32-bit build: links and two
    // words (zero), the window word (the daemon takes its own), the id.
    unsigned char context[RTZ_CONTEXT_PAYLOAD] = {};
    // Bytes 0 to 15 stay zero, the window fills 16 to 19 and the id starts at 20.
    storeWord(context + 16, s->window);
    IpcContextIdStore(&s->id, context + 20);
    return deliver(s, RTZ_REQ_CONTEXT, context, sizeof context);
}

int RtzSessionRegister(RtzSession *s, int32_t kind, const IpcContextId *senderPattern) {
    return sendDispatch(s, RTZ_REQ_REGISTER, kind, senderPattern);
}

int RtzSessionUnregister(RtzSession *s, int32_t kind, const IpcContextId *senderPattern) {
    return sendDispatch(s, RTZ_REQ_UNREGISTER, kind, senderPattern);
}

int RtzSessionSend(RtzSession *s, const IpcMessage *inner) {
    if (inner == nullptr) return RTZ_ERR_ARGUMENT;
    // A shallow copy lets the source be filled in without changing the caller's message; payload
    // pointers are still the caller's and are only needed until the send returns.
    IpcMessage m = *inner;
    if (m.source == nullptr) m.source = &s->id;
    IpcMessage outer = envelope(s, m.kind, IpcTypeMessage);
    outer.payload.message = &m;
    return sendMessage(s, RTZ_REQ_SEND, &outer);
}

int RtzSessionSendText(RtzSession *s, int32_t kind, const IpcContextId *destination, const char *text) {
    IpcMessage m = {};
    m.kind = kind;
    m.destination = const_cast<IpcContextId *>(destination);
    m.type = IpcTypeString;
    // Null text is sent as an empty string.
    m.payload.text = const_cast<char *>(text != nullptr ? text : "");
    return RtzSessionSend(s, &m);
}

int RtzSessionSendInt(RtzSession *s, int32_t kind, const IpcContextId *destination, int32_t value) {
    IpcMessage m = {};
    m.kind = kind;
    m.destination = const_cast<IpcContextId *>(destination);
    m.type = IpcTypeInt;
    m.payload.intValue = value;
    return RtzSessionSend(s, &m);
}

int RtzSessionSendBytes(RtzSession *s, int32_t kind, const IpcContextId *destination, const void *bytes,
                        uint32_t size) {
    // Checked before size is narrowed to int32_t. A size that passes can still end in
    // RTZ_ERR_TOO_LARGE, because both messages around the bytes share the same buffer.
    if (size > RTZ_REQUEST_BUFFER || (bytes == nullptr && size > 0))
        return size > RTZ_REQUEST_BUFFER ? RTZ_ERR_TOO_LARGE : RTZ_ERR_ARGUMENT;
    static const unsigned char none = 0;
    IpcMessage m = {};
    m.kind = kind;
    m.destination = const_cast<IpcContextId *>(destination);
    m.type = IpcTypeRaw;
    m.size = static_cast<int32_t>(size);
    // An empty payload still gets a non-null pointer, to a static byte that outlives the call.
    m.payload.raw = const_cast<void *>(bytes != nullptr ? bytes : &none);
    return RtzSessionSend(s, &m);
}

// The bytes go out exactly as given, with no envelope, encoding or length check.
int RtzSessionSendRequest(RtzSession *s, uint32_t code, const void *data, uint32_t length) {
    return deliver(s, code, data, length);
}

// Only sends the request; the session's window stays open until RtzSessionClose.
int RtzSessionShutdown(RtzSession *s) {
    IpcMessage m = envelope(s, 0, IpcTypeContextId);
    m.payload.contextId = &s->id;
    return sendMessage(s, RTZ_REQ_SHUTDOWN, &m);
}

int RtzSessionServe(RtzSession *s) {
    PlatMsg msg;
    int got = 1;
    // The flag is tested before each wait, so a stop made inside a callback takes effect once that
    // dispatch returns. With got starting at 1, an earlier stop counts as success.
    while (!stopping && (got = platGetMessage(&msg)) > 0) {
        platTranslateMessage(&msg);
        platDispatchMessage(&msg);
    }
    if (got < 0) {
        s->lastError = platWinError();
        return RTZ_ERR_NOT_DELIVERED;
    }
    return RTZ_OK;
}

void RtzSessionStop(RtzSession *s) {
    stopping = true;
    // Wakes a loop that waits for a posted message.
    if (s->window != 0) platPostMessage(s->window, PLAT_WM_NULL, 0, 0);
}

void RtzSessionClose(RtzSession *s) {
    // Destroyed while current is still set, so the procedure can run for the last messages.
    // Zeroing the handle makes a second close harmless.
    if (s->window != 0) platDestroyWindow(s->window);
    s->window = 0;
    if (current == s) current = nullptr;
}

void RtzContextIdDefault(IpcContextId *id) {
    *id = IpcContextId{};
    // strncpy adds no terminator when the name fills IpcHostNameMax, so the end of the string then
    // comes from the struct cleared above.
    std::strncpy(id->hostName, IpcLocalHostName(), IpcHostNameMax);
#ifdef _WIN32
    id->word4 = static_cast<int32_t>(GetCurrentProcessId());
#else
    id->word4 = static_cast<int32_t>(getpid());
#endif
}

bool RtzContextIdParse(const char *text, IpcContextId *id) {
    if (text == nullptr) return false;
    IpcContextId out = {};
    if (std::strcmp(text, "any") == 0) {
        *id = out;
        return true;
    }
    int32_t *words[] = {&out.word0, &out.word1, &out.word2, &out.word3};
    const char *p = text;
    for (int i = 0; i < 4; i++) {
        if (!parseWord(p, &p, words[i])) return false;
        if (*p++ != (i < 3 ? '.' : '@')) return false;
    }
    size_t n = 0;
    while (p[n] != '\0' && p[n] != '/') n++;
    // A name that is too long or lacks its slash is refused, but an empty one is accepted.
    if (n > IpcHostNameMax || p[n] != '/') return false;
    std::memcpy(out.hostName, p, n);
    p += n + 1;
    if (!parseWord(p, &p, &out.word4) || *p++ != '.') return false;
    if (!parseWord(p, &p, &out.word5) || *p != '\0') return false;
    *id = out;
    return true;
}

void RtzContextIdFormat(const IpcContextId *id, char *out, size_t size) {
    if (size == 0) return;
    // Words print as signed, so 0xFFFFFFFF appears as -1, which the parser reads back to the same
    // bits. Output longer than size is cut and still terminated.
    std::snprintf(out, size, "%ld.%ld.%ld.%ld@%.15s/%ld.%ld", static_cast<long>(id->word0),
                  static_cast<long>(id->word1), static_cast<long>(id->word2), static_cast<long>(id->word3),
                  id->hostName, static_cast<long>(id->word4), static_cast<long>(id->word5));
}
