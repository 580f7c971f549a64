// IPC records: the context id that names a client, the dispatch id that
// registers interest in a kind of message, the handler a registration may
// carry, and the message with its typed payload. Records live in zero-filled
// blocks from znCalloc under their memory tags and own what they point to.
// Constructors that refuse their arguments post an IPC error (ipcerr.h) and
// return null; nothing here raises.
#pragma once

#include <cstddef>
#include <cstdint>

// Longest host name a context id holds; the field keeps its zero byte too.
constexpr int IpcHostNameMax = 15;

// The identity of a client. Fields in the order of the comparison bits and of
// the wire encoding (bit 1 for word0 up to bit 64 for word5).
struct IpcContextId {
    int32_t word0;                      // bit 1
    int32_t word1;                      // bit 2
    int32_t word2;                      // bit 4
    int32_t word3;                      // bit 8
    char hostName[IpcHostNameMax + 1];  // bit 16: at most 15 characters and a zero byte
    int32_t word4;                      // bit 32
    int32_t word5;                      // bit 64
};

// A handler carried by a registration; copied and freed, never called.
struct IpcHandler {
    int32_t routine;   // not 0
    int32_t argument;  // passed along unchanged
};

// A registration of interest in one kind of message.
struct IpcDispatchId {
    IpcDispatchId *next;          // link of the daemon's dispatch list; null in a new record
    IpcDispatchId *prev;          // link of the daemon's dispatch list; null in a new record
    IpcDispatchId *kindNext;      // link of the daemon's index by kind; null in a new record
    IpcDispatchId *kindPrev;      // link of the daemon's index by kind; null in a new record
    int32_t kind;                 // the message kind registered for; above 0
    IpcContextId *context;        // the registering client (owned); never null
    IpcContextId *senderPattern;  // pattern a message's source must match (owned), or null
    IpcHandler *handler;          // owned, or null; never encoded
};

// Payload codes of a message. The type field is a plain 32-bit value: codes
// above IpcTypeULong are carried but have no payload.
enum IpcDataType : int32_t {
    IpcTypeVoid = 0,        // no data
    IpcTypeRaw = 1,         // size bytes (owned block)
    IpcTypeMessage = 2,     // a nested message (owned)
    IpcTypeChannel = 3,     // code only
    IpcTypeContextId = 4,   // an owned context id
    IpcTypeEndPoint = 5,    // code only
    IpcTypeDispatchId = 6,  // an owned dispatch id
    IpcTypeString = 7,      // an owned text
    IpcTypeChar = 8,        // signed 8-bit value
    IpcTypeShort = 9,       // signed 16-bit value
    IpcTypeUShort = 10,     // unsigned 16-bit value
    IpcTypeInt = 11,        // signed 32-bit value
    IpcTypeUInt = 12,       // unsigned 32-bit value
    IpcTypeLong = 13,       // signed 32-bit value
    IpcTypeULong = 14       // unsigned 32-bit value
};

struct IpcMessage;

// The payload of a message; the member in use is selected by the type.
union IpcPayload {
    void *raw;                  // IpcTypeRaw: size bytes
    IpcMessage *message;        // IpcTypeMessage
    IpcContextId *contextId;    // IpcTypeContextId
    IpcDispatchId *dispatchId;  // IpcTypeDispatchId
    char *text;                 // IpcTypeString
    int8_t charValue;           // IpcTypeChar
    int16_t shortValue;         // IpcTypeShort
    uint16_t ushortValue;       // IpcTypeUShort
    int32_t intValue;           // IpcTypeInt, IpcTypeLong
    uint32_t uintValue;         // IpcTypeUInt, IpcTypeULong
};

// One message from a source context to a destination pattern.
struct IpcMessage {
    int32_t kind;               // the message kind, matched against registrations
    IpcContextId *source;       // the sender (owned), or null
    IpcContextId *destination;  // pattern a receiver's context must match (owned), or null
    int32_t size;               // byte count of raw data; carried unchanged for other types
    int32_t type;               // an IpcDataType code, or any other value (no payload)
    IpcPayload payload;         // see IpcDataType; all zero when there is none
    int32_t trailer;            // carried unchanged
};

// Memory tags of the records.
extern const char *const IpcTagContext;   // "Ipc Context"
extern const char *const IpcTagDispatch;  // "Ipc Dispatch"
extern const char *const IpcTagHandler;   // "Ipc Handler"
extern const char *const IpcTagMessage;   // "Ipc Message"

// The display name of a payload code ("Void; no data", ..., "Unsigned long"),
// or null for a code outside 0..14.
const char *IpcDataTypeName(int32_t type);

// The host name that replaces the token "zhnmDFLT": the switch
// RTZ_LOCAL_HOST when it is set and good (IpcHostNameFault), else the build
// setting RTZ_LOCAL_HOST cut to 15 characters. Read once per process; the
// text is valid for the process.
const char *IpcLocalHostName();
// Null when the switch RTZ_LOCAL_HOST is unset, empty or good; else the line
// that says why it is refused ("RTZ_LOCAL_HOST \"...\": longer
// than 15 characters"), valid for the process. The daemon, the client
// library and the bridge refuse to start with it; IpcLocalHostName then
// gives the build's value.
const char *IpcLocalHostFault();
// Null when name can be a local host name: 1 to IpcHostNameMax characters,
// none of them '/', a space or a control character, and not the token
// "zhnmDFLT"; else what is wrong with it ("longer than 15 characters").
const char *IpcHostNameFault(const char *name);

// Bytes of a context id as it lies in memory on the 32-bit build: the four
// words at 0, 4, 8 and 12, the host name field at 16 to 31, word4 at 32 and
// word5 at 36, words little-endian. Payloads that embed the record (the
// CONTEXT request) use this image; it is read and written byte by byte.
constexpr int IpcContextIdImageSize = 40;
// Fills *id from the image at bytes (length bytes available) as it is, with
// no -1 or "zhnmDFLT" rewriting; the host name is taken up to its zero byte,
// at most 15 characters. Returns false, leaving *id as it was, when length is
// below IpcContextIdImageSize.
bool IpcContextIdLoad(IpcContextId *id, const void *bytes, uint32_t length);
// Writes the image of id (null: all zero) into IpcContextIdImageSize bytes.
void IpcContextIdStore(const IpcContextId *id, void *bytes);

// The text form of a context id, "w0.w1.w2.w3@host/w4.w5": the words in
// signed decimal, the host name up to its zero byte (at most 15 characters).
// IpcContextIdTextMax bytes hold the longest text and its zero byte.
constexpr size_t IpcContextIdTextMax = 6 * 11 + 6 + IpcHostNameMax + 1;
// Writes the text form of id (null: the all-zero id) into out, size bytes;
// when smaller than the text it holds the first size - 1 characters and a
// zero byte. A size of 0 writes nothing.
void IpcContextIdFormat(const IpcContextId *id, char *out, size_t size);

// Returns a new context id; never null. A word given as -1 is stored as 0. A
// null name leaves the host name empty; exactly "zhnmDFLT" stores the local
// host name; any other name is copied, cut to 15 characters.
IpcContextId *IpcContextIdNew(int32_t word0, int32_t word1, int32_t word2, int32_t word3, const char *hostName,
                              int32_t word4, int32_t word5);
// Returns a new context id built by IpcContextIdNew from src's fields (so -1
// words become 0 and "zhnmDFLT" the local host name), or null for null.
IpcContextId *IpcContextIdCopy(const IpcContextId *src);
// Frees a context id; null is ignored.
void IpcContextIdFree(IpcContextId *id);
// Compares a candidate with a pattern: 0 for a null pattern, -1 for a null
// candidate or a mismatch, else the bits of the fields that are equal (127:
// all of them). A pattern field that is 0 (empty host name) matches anything
// without setting its bit; the candidate's zeros are not wildcards.
int32_t IpcContextIdCompare(const IpcContextId *pattern, const IpcContextId *candidate);

// Returns a new handler, or null after posting 1073 when routine is 0.
IpcHandler *IpcHandlerNew(int32_t routine, int32_t argument);
// IpcHandlerNew of src's two words; null for null.
IpcHandler *IpcHandlerCopy(const IpcHandler *src);
// Frees a handler; null is ignored.
void IpcHandlerFree(IpcHandler *handler);

// Returns a new dispatch id that owns context, senderPattern and handler (the
// last two may be null), with empty links. When kind is not above 0 or context
// is null, posts 1037 and returns null; the three records then stay the
// caller's.
IpcDispatchId *IpcDispatchIdNew(int32_t kind, IpcContextId *context, IpcContextId *senderPattern, IpcHandler *handler);
// Returns a deep copy with empty links, or null for null. A source handler
// whose routine is 0 posts 1073 and the copy has none. When the copy is
// refused (kind not above 0, no context) 1037 and then 1038 are posted, the
// partial copies are freed and the result is null.
IpcDispatchId *IpcDispatchIdCopy(const IpcDispatchId *src);
// Frees a dispatch id with its context, sender pattern and handler; null is
// ignored. The links are not followed.
void IpcDispatchIdFree(IpcDispatchId *id);

// Returns a new message with every field 0 or null (type IpcTypeVoid).
IpcMessage *IpcMessageNew();
// Frees a message and everything it owns: source, destination and, by type,
// the raw block, nested message, context id, dispatch id or text (an absent
// one is skipped). Nested messages are freed without recursion. Null is
// ignored.
void IpcMessageFree(IpcMessage *msg);
