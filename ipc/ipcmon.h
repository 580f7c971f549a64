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
// The end block is the number of contexts and of registrations (u32 LE each).
// A monitor delivery is the outer kind (i32 LE) and the sending window (u32
// LE), then the inner message's encoding, exactly its length.
constexpr unsigned char RTZ_MON_TAG_CONTEXT = 'C';
constexpr unsigned char RTZ_MON_TAG_REGISTRATION = 'R';
constexpr uint32_t RTZ_MON_CONTEXT_RECORD = 1 + 4 + IpcContextIdImageSize;                               // 45
constexpr uint32_t RTZ_MON_DISPATCH_RECORD = 1 + 4 + IpcContextIdImageSize + 1 + IpcContextIdImageSize;  // 86
constexpr uint32_t RTZ_MON_PART_MAX = 60000;  // bytes of one LIST_PART at most
constexpr uint32_t RTZ_MON_END_SIZE = 8;      // the end block, exactly
constexpr uint32_t RTZ_MON_DATA_HEADER = 8;   // kind and sender before the inner message
// The largest monitor delivery: the header and an inner message that filled
// the request buffer.
constexpr uint32_t RTZ_MON_DATA_MAX = RTZ_MON_DATA_HEADER + RTZ_REQUEST_BUFFER;

// One record of a LIST part, decoded.
struct IpcMonRecord {
    unsigned char tag;           // RTZ_MON_TAG_CONTEXT or RTZ_MON_TAG_REGISTRATION
    uint32_t window;             // a context's window (0 for a registration)
    int32_t kind;                // a registration's kind (0 for a context)
    IpcContextId context;        // the context's id, or the registering context
    bool hasSenderPattern;       // a registration's presence byte was 1
    IpcContextId senderPattern;  // a registration's pattern image as it lies (all zero for a context)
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
