// The monitor window's formats, written by the daemon and read by the client
// library and the bridge: the records of a LIST part, the end block, and the
// header of a monitor delivery. The codes that carry them (RTZ_MON_*) and the
// window's title are request codes and stay in ipc/rtzproto.h. Encoders check
// the room before they write; decoders read only the bytes they are given.
#pragma once

#include "ipc/ipcrec.h"
#include "ipc/ipcwire.h"
#include "ipc/rtzproto.h"

#include <cstdint>

// A LIST part holds whole records, at most RTZ_MON_PART_MAX bytes:
//   context       'C', window (u32 LE), context id image
//   registration  'R', kind (i32 LE), context id image, 1 or 0 (a sender
//                 pattern is present), sender pattern image (zeros when absent)
//   process       'P', window (u32 LE), process id (u32 LE), age in seconds
//                 (u32 LE), process name (RTZ_MON_NAME_SIZE bytes, zero
//                 padded); only when the LIST asked for RTZ_MON_LIST_PROCESSES,
//                 right after the context record of the same window
// The end block is the number of contexts and of registrations (u32 LE each);
// process records are not counted.
// A monitor delivery is the outer kind (i32 LE) and the sending window (u32
// LE), then the inner message's encoding, exactly its length.
constexpr unsigned char RTZ_MON_TAG_CONTEXT = 'C';
constexpr unsigned char RTZ_MON_TAG_REGISTRATION = 'R';
constexpr unsigned char RTZ_MON_TAG_PROCESS = 'P';
constexpr uint32_t RTZ_MON_NAME_SIZE = 32;  // bytes of a process name on the wire, zero padded
constexpr uint32_t RTZ_MON_CONTEXT_RECORD = 1 + 4 + IpcContextIdImageSize;                               // 45
constexpr uint32_t RTZ_MON_DISPATCH_RECORD = 1 + 4 + IpcContextIdImageSize + 1 + IpcContextIdImageSize;  // 86
constexpr uint32_t RTZ_MON_PROCESS_RECORD = 1 + 4 + 4 + 4 + RTZ_MON_NAME_SIZE;                           // 45
constexpr uint32_t RTZ_MON_PART_MAX = 60000;  // bytes of one LIST_PART at most
constexpr uint32_t RTZ_MON_END_SIZE = 8;      // the end block, exactly
constexpr uint32_t RTZ_MON_DATA_HEADER = 8;   // kind and sender before the inner message
// The largest monitor delivery: the header and an inner message that filled
// the request buffer.
constexpr uint32_t RTZ_MON_DATA_MAX = RTZ_MON_DATA_HEADER + RTZ_REQUEST_BUFFER;

// One record of a LIST part, decoded.
struct IpcMonRecord {
    unsigned char tag;                 // RTZ_MON_TAG_CONTEXT, _REGISTRATION or _PROCESS
    uint32_t window;                   // a context's or a process record's window (0 for a registration)
    int32_t kind;                      // a registration's kind (0 for the others)
    IpcContextId context;              // the context's id, or the registering context
    bool hasSenderPattern;             // a registration's presence byte was 1
    IpcContextId senderPattern;        // a registration's pattern image as it lies (all zero for a context)
    uint32_t pid;                      // a process record's process id (0: not known)
    uint32_t age;                      // a process record's age of the context, in seconds
    char name[RTZ_MON_NAME_SIZE + 1];  // a process record's name, zero-terminated ("" when not known)
};

// What a monitor event tells of (RTZ_MON_EVENT). The request codes' events
// follow a request the daemon served; FORGOT follows a window found gone;
// DELIVERED follows a multicast, after its RTZ_MON_DATA copy.
enum IpcMonEventWhat : uint32_t {
    RTZ_MON_EV_INIT = 1,        // INIT: window is the announced window
    RTZ_MON_EV_CONTEXT = 2,     // CONTEXT: window and context, with the window's process
    RTZ_MON_EV_REGISTER = 3,    // REGISTER: kind, context and sender pattern
    RTZ_MON_EV_UNREGISTER = 4,  // UNREGISTER: the same
    RTZ_MON_EV_SHUTDOWN = 5,    // SHUTDOWN: context is the id it named
    RTZ_MON_EV_FORGOT = 6,      // a vanished window's context (kind 0) or registration (kind set) was dropped
    RTZ_MON_EV_DELIVERED = 7,   // a multicast of kind from sender went to the receivers listed
};
constexpr uint32_t RTZ_MON_EV_LAST = RTZ_MON_EV_DELIVERED;  // the highest code known here
constexpr uint32_t RTZ_MON_EVENT_RECEIVERS_MAX = 1024;      // receivers listed in one DELIVERED at most
// An event: what (u32), sender, window (u32 each), kind, result (i32 each),
// process id (u32), process name (RTZ_MON_NAME_SIZE bytes), context image,
// presence byte and sender pattern image, the number of receivers in all
// (u32), the number listed (u32), then that many windows (u32 each). All
// little endian. A reader skips an event whose what it does not know.
constexpr uint32_t RTZ_MON_EVENT_HEADER = 4 * 6 + RTZ_MON_NAME_SIZE + 2 * IpcContextIdImageSize + 1 + 8;  // 145
constexpr uint32_t RTZ_MON_EVENT_MAX = RTZ_MON_EVENT_HEADER + 4 * RTZ_MON_EVENT_RECEIVERS_MAX;

// One event, decoded (or to be encoded).
struct IpcMonEvent {
    uint32_t what;                                    // an IpcMonEventWhat
    uint32_t sender;                                  // the request's sending window (0 for FORGOT)
    uint32_t window;                                  // the client window it concerns (0: none)
    int32_t kind;                                     // REGISTER, UNREGISTER, FORGOT, DELIVERED: the kind
    int32_t result;                                   // RTZ_RESULT_TAKEN or RTZ_RESULT_REFUSED
    uint32_t pid;                                     // the window's process (0: not known)
    char name[RTZ_MON_NAME_SIZE + 1];                 // its name, zero-terminated ("" when not known)
    IpcContextId context;                             // the context concerned (all zero: none)
    bool hasSenderPattern;                            // a registration's pattern is present
    IpcContextId senderPattern;                       // and its image (all zero when absent)
    uint32_t receiverTotal;                           // DELIVERED: the receivers in all
    uint32_t receiverCount;                           // the ones listed in receivers (at most the maximum)
    uint32_t receivers[RTZ_MON_EVENT_RECEIVERS_MAX];  // their windows, in the order they were sent to
};

// Encoders. Each writes at buf->bytes + *cursor and advances *cursor by the
// bytes written; false, with nothing written and the cursor unchanged, when
// the bytes do not fit between the cursor and buf->capacity (or, for a
// delivery, inner is null with a length above 0). A null id or pattern is
// written as the all-zero image.
//
// A context record: the client's window and its context id.
bool IpcMonEncodeContext(uint32_t window, const IpcContextId *id, IpcWireBuffer *buf, uint32_t *cursor);
// A registration record: kind, context, and the sender pattern (null: none,
// the presence byte 0 and a zero image).
bool IpcMonEncodeRegistration(int32_t kind, const IpcContextId *context, const IpcContextId *senderPattern,
                              IpcWireBuffer *buf, uint32_t *cursor);
// The end block: the counts of the records sent.
bool IpcMonEncodeEnd(uint32_t contexts, uint32_t registrations, IpcWireBuffer *buf, uint32_t *cursor);
// A monitor delivery: the header, then the length bytes at inner as they are.
bool IpcMonEncodeDelivery(int32_t kind, uint32_t sender, const void *inner, uint32_t length, IpcWireBuffer *buf,
                          uint32_t *cursor);

// A process record: window, process id, age and name (null or "": unknown;
// cut to RTZ_MON_NAME_SIZE bytes).
bool IpcMonEncodeProcess(uint32_t window, uint32_t pid, uint32_t age, const char *name, IpcWireBuffer *buf,
                         uint32_t *cursor);
// An event: its header and its listed receivers (receiverCount of them, at
// most RTZ_MON_EVENT_RECEIVERS_MAX; false for more).
bool IpcMonEncodeEvent(const IpcMonEvent *event, IpcWireBuffer *buf, uint32_t *cursor);

// Decoders. Each reads only the length bytes at data.
//
// Reads the record at data + *cursor into *record and advances *cursor past
// it. False, with *record and the cursor as they were, when no whole record
// lies there: the cursor at or past the end, an unknown tag, a record cut
// short, a presence byte other than 0 or 1.
bool IpcMonDecodeRecord(const void *data, uint32_t length, uint32_t *cursor, IpcMonRecord *record);
// Reads an end block: true with both counts set when it is exactly
// RTZ_MON_END_SIZE bytes; false, with the counts as they were, otherwise.
bool IpcMonDecodeEnd(const void *data, uint32_t length, uint32_t *contexts, uint32_t *registrations);
// Reads a monitor delivery: its header and the inner message that follows
// it, decoded within the rest. Returns the message (the caller frees it with
// IpcMessageFree) with *kind and *sender set; null, with both as they were,
// when data is null, it is not longer than its header, or the message does
// not decode.
IpcMessage *IpcMonDecodeDelivery(const void *data, uint32_t length, int32_t *kind, uint32_t *sender);
// Reads an event into *event. False, with *event as it was, when the bytes
// are shorter than the header, the presence byte is not 0 or 1, more
// receivers are listed than the maximum or than the total, or the length is
// not exactly the header and the listed receivers. An unknown what decodes
// (the caller skips it).
bool IpcMonDecodeEvent(const void *data, uint32_t length, IpcMonEvent *event);
// The name of an event's what ("INIT", "CONTEXT", ... "DELIVERED"), or null
// for one not known here.
const char *IpcMonEventName(uint32_t what);
