// The wire encoding of IPC records: 4-byte little-endian cells, texts as a
// length cell and zero-padded bytes, raw data unpadded, nested records one
// after the other. Encoders write into an IpcWireBuffer that knows its
// capacity; decoders read only the bytes they are given. The layout is
// described for client authors in docs/wire.md.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ipc/ipcrec.h"

// Deepest nesting of messages that is encoded or decoded: a message and the
// messages nested in it form a chain of at most this many messages. Deeper
// nesting fails like a truncation.
constexpr int IpcMaxNesting = 32;

// Capacity of the buffer an encoder makes for a message, a context id or a
// dispatch id when it is given none.
constexpr uint32_t IpcDefaultBufferSize = 512;

// Memory tags of the wire layer.
extern const char *const IpcTagNetworkBuffer;  // "Ipc Network buffer": buffers and raw payloads
extern const char *const IpcTagNetworkString;  // "Ipc Network String": decoded texts

// A byte buffer for encoded records.
struct IpcWireBuffer {
    uint8_t *bytes;     // the encoded bytes
    uint32_t capacity;  // bytes that may be written at bytes
    bool owned;         // true when made by IpcWireBufferNew (freed with it)
};

// Returns a new buffer of capacity zero bytes, tagged "Ipc Network buffer"
// (one block holds the record and its bytes); never null.
IpcWireBuffer *IpcWireBufferNew(uint32_t capacity);
// Fills buf so that encoders write into the caller's bytes (capacity bytes at
// bytes); the caller keeps owning both. Returns buf.
IpcWireBuffer *IpcWireBufferInit(IpcWireBuffer *buf, void *bytes, uint32_t capacity);
// Frees a buffer made by IpcWireBufferNew or by an encoder; a buffer filled by
// IpcWireBufferInit and null are ignored.
void IpcWireBufferFree(IpcWireBuffer *buf);

// Byte counts of the encodings, or false when the record cannot be encoded
// (nesting deeper than IpcMaxNesting, a raw payload with a negative size or
// without its block, a total beyond 32 bits). Absent records count as their
// all-zero forms.
bool IpcMessageWireSize(const IpcMessage *msg, uint32_t *size);
uint32_t IpcContextIdWireSize(const IpcContextId *id);
uint32_t IpcDispatchIdWireSize(const IpcDispatchId *id);
uint32_t IpcStringWireSize(const char *text);

// Encoders. Each writes at buf->bytes + *cursor and advances *cursor by the
// bytes written. A null cursor is a private one that starts at 0. A null buf
// makes a new zero-filled buffer (IpcDefaultBufferSize bytes; for a text its
// own size, for a scalar 4 bytes) that belongs to the caller.
// Each returns the buffer, or null when the encoding does not fit between the
// cursor and the capacity or cannot be encoded (see IpcMessageWireSize): then
// nothing has been written, the cursor is unchanged and a buffer made by the
// encoder has been freed again.
// Texts: bytes after the zero byte, up to the padded length, keep what the
// buffer held. A null message, context id, dispatch id or text is written as
// its all-zero / empty form.
IpcWireBuffer *IpcEncodeMessage(const IpcMessage *msg, IpcWireBuffer *buf, uint32_t *cursor);
IpcWireBuffer *IpcEncodeContextId(const IpcContextId *id, IpcWireBuffer *buf, uint32_t *cursor);
IpcWireBuffer *IpcEncodeDispatchId(const IpcDispatchId *id, IpcWireBuffer *buf, uint32_t *cursor);
IpcWireBuffer *IpcEncodeString(const char *text, IpcWireBuffer *buf, uint32_t *cursor);
// One cell each: the 32-bit value, or the smaller value sign- or zero-extended.
IpcWireBuffer *IpcEncodeInt(int32_t value, IpcWireBuffer *buf, uint32_t *cursor);
IpcWireBuffer *IpcEncodeUInt(uint32_t value, IpcWireBuffer *buf, uint32_t *cursor);
IpcWireBuffer *IpcEncodeShort(int16_t value, IpcWireBuffer *buf, uint32_t *cursor);
IpcWireBuffer *IpcEncodeUShort(uint16_t value, IpcWireBuffer *buf, uint32_t *cursor);
IpcWireBuffer *IpcEncodeChar(int8_t value, IpcWireBuffer *buf, uint32_t *cursor);

// Decoders. Each reads at data + *cursor, never at or past data + length, and
// advances *cursor by the bytes read. A null cursor is a private one that
// starts at 0. When the bytes run out (a cell, a text or raw data past the
// end, nesting deeper than IpcMaxNesting) the result is null (false for
// scalars), the cursor is unchanged and nothing that was decoded survives.
//
// A message owns everything decoded into it. A context id is always present,
// its words and host name taken as they are (no -1 or "zhnmDFLT" rewriting);
// a host name longer than 15 characters is cut to 15. A dispatch id has two
// context ids, no handler, and its kind as read.
IpcMessage *IpcDecodeMessage(const void *data, uint32_t length, uint32_t *cursor);
// Decodes like IpcDecodeMessage, but takes every record of the message from
// scratch (size bytes, any alignment) instead of the heap: nothing is
// allocated, and nothing is freed. The message lives as long as scratch
// and is never given to IpcMessageFree. Null also when it does not fit in
// scratch; *full then says so (and the heap decoder may take it).
IpcMessage *IpcDecodeMessageIn(const void *data, uint32_t length, uint32_t *cursor, void *scratch, size_t size,
                               bool *full);
IpcContextId *IpcDecodeContextId(const void *data, uint32_t length, uint32_t *cursor);
IpcDispatchId *IpcDecodeDispatchId(const void *data, uint32_t length, uint32_t *cursor);
// A text of padded length L (tagged "Ipc Network String"): the bytes up to its
// zero byte, or all L bytes when no zero byte lies within them (the copy is
// terminated). L = 0 gives the text "Null string" and advances by the length
// cell only.
char *IpcDecodeString(const void *data, uint32_t length, uint32_t *cursor);
// One cell each, narrowed: the low byte as a signed character, the low 16
// bits as a signed or unsigned short, or the whole cell.
bool IpcDecodeInt(const void *data, uint32_t length, uint32_t *cursor, int32_t *value);
bool IpcDecodeUInt(const void *data, uint32_t length, uint32_t *cursor, uint32_t *value);
bool IpcDecodeShort(const void *data, uint32_t length, uint32_t *cursor, int16_t *value);
bool IpcDecodeUShort(const void *data, uint32_t length, uint32_t *cursor, uint16_t *value);
bool IpcDecodeChar(const void *data, uint32_t length, uint32_t *cursor, int8_t *value);
