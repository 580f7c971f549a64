// Wire encoding and decoding of IPC records. Every encoder first measures
// what it will write and refuses an encoding that does not fit, so a write
// never passes the buffer's capacity; every decoder checks each cell and
// length against the bytes it was given and frees what it built when they
// run out. Cells are written and read byte by byte, little-endian.
#include "ipc/ipcwire.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "platform/platbytes.h"
#include "znlib/mem/znmem.h"

const char *const IpcTagNetworkBuffer = "Ipc Network buffer";
const char *const IpcTagNetworkString = "Ipc Network String";

namespace {

constexpr uint32_t kCellSize = 4;
// Bytes of a message without payload and without its two context ids:
// kind, size, type and trailer.
constexpr uint32_t kMessageFixedSize = 4 * kCellSize;
// Bytes of a context id without its host name text: six words.
constexpr uint32_t kContextFixedSize = 6 * kCellSize;
// The text a length cell of 0 decodes to.
constexpr char kNullStringText[] = "Null string";

// ---- measuring ------------------------------------------------------------

// Characters of a host name, read within its 15 characters (a field filled
// by hand may lack its zero byte).
uint32_t hostNameLength(const IpcContextId *id) {
    uint32_t n = 0;
    while (n < IpcHostNameMax && id->hostName[n] != '\0') n++;
    return n;
}

// Padded length L of an n-character text: the smallest multiple of 4 above n.
uint64_t paddedLength(uint64_t n) { return (n / kCellSize + 1) * kCellSize; }

uint64_t contextSize(const IpcContextId *id) {
    return kContextFixedSize + kCellSize + paddedLength(id == nullptr ? 0 : hostNameLength(id));
}

uint64_t dispatchSize(const IpcDispatchId *id) {
    if (id == nullptr) return kCellSize + 2 * contextSize(nullptr);
    return kCellSize + contextSize(id->context) + contextSize(id->senderPattern);
}

uint64_t textSize(const char *text) { return kCellSize + paddedLength(text == nullptr ? 0 : strlen(text)); }

// Bytes of the payload of one message (a nested message not included), or
// false when it cannot be encoded.
bool payloadSize(const IpcMessage *msg, uint64_t *size) {
    switch (msg->type) {
    case IpcTypeRaw:
        if (msg->size < 0 || (msg->size > 0 && msg->payload.raw == nullptr)) return false;
        *size = static_cast<uint64_t>(msg->size);
        return true;
    case IpcTypeMessage:
        *size = 0;  // measured as the next level
        return true;
    case IpcTypeContextId:
        *size = contextSize(msg->payload.contextId);
        return true;
    case IpcTypeDispatchId:
        *size = dispatchSize(msg->payload.dispatchId);
        return true;
    case IpcTypeString:
        *size = textSize(msg->payload.text);
        return true;
    case IpcTypeChar:
    case IpcTypeShort:
    case IpcTypeUShort:
    case IpcTypeInt:
    case IpcTypeUInt:
    case IpcTypeLong:
    case IpcTypeULong:
        *size = kCellSize;
        return true;
    default:
        *size = 0;  // 0, 3, 5 and codes above 14 carry nothing
        return true;
    }
}

// ---- writing ----------------------------------------------------------------

// Writers take the next byte to write in a buffer whose room has already
// been checked, and return the byte after what they wrote. (A plain pointer
// kept in a local lets the compiler hold it in a register across the byte
// stores.)

uint8_t *putCell(uint8_t *p, uint32_t v) {
    platStoreLe32(p, v);
    return p + kCellSize;
}

// Writes the padded length, n characters and the zero byte, and skips the
// padding after it.
uint8_t *putText(uint8_t *p, const char *chars, uint32_t n) {
    uint32_t padded = static_cast<uint32_t>(paddedLength(n));
    p = putCell(p, padded);
    if (n > 0) memcpy(p, chars, n);
    p[n] = 0;
    return p + padded;
}

uint8_t *putContext(uint8_t *p, const IpcContextId *id) {
    static constexpr IpcContextId empty = {};
    if (id == nullptr) id = &empty;
    p = putCell(p, static_cast<uint32_t>(id->word0));
    p = putCell(p, static_cast<uint32_t>(id->word1));
    p = putCell(p, static_cast<uint32_t>(id->word2));
    p = putCell(p, static_cast<uint32_t>(id->word3));
    p = putText(p, id->hostName, hostNameLength(id));
    p = putCell(p, static_cast<uint32_t>(id->word4));
    return putCell(p, static_cast<uint32_t>(id->word5));
}

uint8_t *putDispatch(uint8_t *p, const IpcDispatchId *id) {
    p = putCell(p, id == nullptr ? 0 : static_cast<uint32_t>(id->kind));
    p = putContext(p, id == nullptr ? nullptr : id->context);
    return putContext(p, id == nullptr ? nullptr : id->senderPattern);
}

// Writes everything of one message up to its trailer, nested message excluded.
uint8_t *putMessageHead(uint8_t *p, const IpcMessage *msg) {
    static constexpr IpcMessage empty = {};
    if (msg == nullptr) msg = &empty;
    p = putCell(p, static_cast<uint32_t>(msg->kind));
    p = putContext(p, msg->source);
    p = putContext(p, msg->destination);
    p = putCell(p, static_cast<uint32_t>(msg->size));
    p = putCell(p, static_cast<uint32_t>(msg->type));
    switch (msg->type) {
    case IpcTypeRaw:
        if (msg->size > 0) memcpy(p, msg->payload.raw, static_cast<size_t>(msg->size));
        return p + msg->size;
    case IpcTypeContextId:
        return putContext(p, msg->payload.contextId);
    case IpcTypeDispatchId:
        return putDispatch(p, msg->payload.dispatchId);
    case IpcTypeString: {
        const char *text = msg->payload.text == nullptr ? "" : msg->payload.text;
        return putText(p, text, static_cast<uint32_t>(strlen(text)));
    }
    case IpcTypeChar:
        return putCell(p, static_cast<uint32_t>(static_cast<int32_t>(msg->payload.charValue)));
    case IpcTypeShort:
        return putCell(p, static_cast<uint32_t>(static_cast<int32_t>(msg->payload.shortValue)));
    case IpcTypeUShort:
        return putCell(p, static_cast<uint32_t>(msg->payload.ushortValue));
    case IpcTypeInt:
    case IpcTypeLong:
        return putCell(p, static_cast<uint32_t>(msg->payload.intValue));
    case IpcTypeUInt:
    case IpcTypeULong:
        return putCell(p, msg->payload.uintValue);
    default:
        return p;  // nested messages follow as the next level; others carry nothing
    }
}

// The buffer to encode into and the room check common to every encoder.
// Returns the writer's buffer, or null (after freeing a buffer it made) when
// need bytes do not fit at the cursor.
IpcWireBuffer *prepare(IpcWireBuffer *buf, uint32_t defaultCapacity, uint32_t cursor, uint64_t need) {
    IpcWireBuffer *target = buf != nullptr ? buf : IpcWireBufferNew(defaultCapacity);
    if (cursor > target->capacity || need > target->capacity - cursor) {
        if (buf == nullptr) IpcWireBufferFree(target);
        return nullptr;
    }
    return target;
}

// ---- reading ----------------------------------------------------------------

// A read position within the bytes a decoder was given.
// Where a decoder takes its records from when not from the heap: a block
// of the caller's, taken from the front.
struct Scratch {
    unsigned char *next;  // first free byte
    size_t left;          // free bytes from there
    bool full;            // a record did not fit
};

struct Reader {
    const uint8_t *bytes;  // data start
    uint32_t length;       // bytes that may be read
    uint32_t pos;          // next byte to read; never above length
    Scratch *scratch;      // the records' block, or null for the heap
};

// size bytes for a record of r (zeroed when zero): from its scratch block,
// or the heap with tag. Null only when the scratch block is full.
void *newBlock(Reader *r, size_t size, const char *tag, bool zero) {
    if (r->scratch == nullptr)
        return zero ? znCalloc(1, static_cast<uint32_t>(size), tag) : znMalloc(static_cast<uint32_t>(size), tag);
    Scratch *s = r->scratch;
    size_t room = (size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    if (room > s->left) {
        s->full = true;
        return nullptr;
    }
    void *p = s->next;
    s->next += room;
    s->left -= room;
    if (zero) memset(p, 0, size);
    return p;
}

// Frees what a failed decode of r made: heap records only (a scratch block
// is dropped whole by its owner).
void dropContext(Reader *r, IpcContextId *id) {
    if (r->scratch == nullptr) znFree(id);
}
void dropDispatch(Reader *r, IpcDispatchId *id) {
    if (r->scratch == nullptr) IpcDispatchIdFree(id);
}

bool getCell(Reader *r, uint32_t *v) {
    if (r->length - r->pos < kCellSize) return false;
    *v = platLoadLe32(r->bytes + r->pos);
    r->pos += kCellSize;
    return true;
}

bool getWord(Reader *r, int32_t *v) {
    uint32_t u;
    if (!getCell(r, &u)) return false;
    *v = static_cast<int32_t>(u);
    return true;
}

// Reads a text: its characters start at *chars and number *n (up to the zero
// byte, or the whole padded length when none lies within it). A length of 0
// yields the null-string text.
bool getText(Reader *r, const char **chars, uint32_t *n) {
    uint32_t padded;
    if (!getCell(r, &padded)) return false;
    if (padded == 0) {
        *chars = kNullStringText;
        *n = sizeof kNullStringText - 1;
        return true;
    }
    if (padded > r->length - r->pos) return false;
    const uint8_t *start = r->bytes + r->pos;
    const void *zero = memchr(start, 0, padded);
    *chars = reinterpret_cast<const char *>(start);
    *n = zero != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t *>(zero) - start) : padded;
    r->pos += padded;
    return true;
}

// Decodes a context id into a new record, or returns null. Works on a local
// copy of the reader (which the compiler keeps in registers across the
// stores into the record) and hands the position back on success.
IpcContextId *getContext(Reader *reader) {
    Reader r = *reader;
    IpcContextId *id = static_cast<IpcContextId *>(newBlock(&r, sizeof(IpcContextId), IpcTagContext, true));
    if (id == nullptr) return nullptr;
    const char *chars;
    uint32_t n;
    bool ok = getWord(&r, &id->word0) && getWord(&r, &id->word1) && getWord(&r, &id->word2) &&
              getWord(&r, &id->word3) && getText(&r, &chars, &n);
    if (ok) {
        if (n > IpcHostNameMax) n = IpcHostNameMax;
        memcpy(id->hostName, chars, n);
        ok = getWord(&r, &id->word4) && getWord(&r, &id->word5);
    }
    if (!ok) {
        dropContext(&r, id);
        return nullptr;
    }
    *reader = r;
    return id;
}

IpcDispatchId *getDispatch(Reader *r) {
    IpcDispatchId *id = static_cast<IpcDispatchId *>(newBlock(r, sizeof(IpcDispatchId), IpcTagDispatch, true));
    if (id == nullptr) return nullptr;
    bool ok = getWord(r, &id->kind) && (id->context = getContext(r)) != nullptr &&
              (id->senderPattern = getContext(r)) != nullptr;
    if (!ok) {
        dropDispatch(r, id);
        return nullptr;
    }
    return id;
}

char *getString(Reader *r) {
    const char *chars;
    uint32_t n;
    if (!getText(r, &chars, &n)) return nullptr;
    char *text = static_cast<char *>(newBlock(r, n + 1, IpcTagNetworkString, false));
    if (text == nullptr) return nullptr;
    memcpy(text, chars, n);
    text[n] = '\0';
    return text;
}

// Reads everything of one message up to its trailer into msg (a record from
// IpcMessageNew). For a nested message the payload is left for the next
// level. Returns false when the bytes run out; what was stored in msg is then
// freed with it by the caller.
bool getMessageHead(Reader *r, IpcMessage *msg) {
    if (!getWord(r, &msg->kind)) return false;
    if ((msg->source = getContext(r)) == nullptr) return false;
    if ((msg->destination = getContext(r)) == nullptr) return false;
    if (!getWord(r, &msg->size) || !getWord(r, &msg->type)) return false;
    uint32_t cell;
    switch (msg->type) {
    case IpcTypeRaw: {
        uint32_t size = static_cast<uint32_t>(msg->size);
        if (msg->size < 0 || size > r->length - r->pos) return false;
        msg->payload.raw = newBlock(r, size, IpcTagNetworkBuffer, true);
        if (msg->payload.raw == nullptr) return false;
        if (size > 0) memcpy(msg->payload.raw, r->bytes + r->pos, size);
        r->pos += size;
        return true;
    }
    case IpcTypeContextId:
        return (msg->payload.contextId = getContext(r)) != nullptr;
    case IpcTypeDispatchId:
        return (msg->payload.dispatchId = getDispatch(r)) != nullptr;
    case IpcTypeString:
        return (msg->payload.text = getString(r)) != nullptr;
    case IpcTypeChar:
        if (!getCell(r, &cell)) return false;
        msg->payload.charValue = static_cast<int8_t>(static_cast<uint8_t>(cell));
        return true;
    case IpcTypeShort:
        if (!getCell(r, &cell)) return false;
        msg->payload.shortValue = static_cast<int16_t>(static_cast<uint16_t>(cell));
        return true;
    case IpcTypeUShort:
        if (!getCell(r, &cell)) return false;
        msg->payload.ushortValue = static_cast<uint16_t>(cell);
        return true;
    case IpcTypeInt:
    case IpcTypeUInt:
    case IpcTypeLong:
    case IpcTypeULong:
        if (!getCell(r, &cell)) return false;
        msg->payload.uintValue = cell;
        return true;
    default:
        return true;  // nested messages are the next level; others carry nothing
    }
}

// Starts a reader at the caller's cursor; false when the cursor lies past
// the data.
bool startReader(Reader *r, const void *data, uint32_t length, const uint32_t *cursor) {
    r->bytes = static_cast<const uint8_t *>(data);
    r->length = data == nullptr ? 0 : length;
    r->pos = cursor == nullptr ? 0 : *cursor;
    r->scratch = nullptr;
    return r->pos <= r->length;
}

void finishReader(const Reader *r, uint32_t *cursor) {
    if (cursor != nullptr) *cursor = r->pos;
}

// Decodes one record with get at the caller's cursor, and moves the cursor
// past it; null (cursor untouched) when it cannot be decoded.
template <typename Record>
Record *decodeOne(const void *data, uint32_t length, uint32_t *cursor, Record *(*get)(Reader *)) {
    Reader r;
    if (!startReader(&r, data, length, cursor)) return nullptr;
    Record *record = get(&r);
    if (record != nullptr) finishReader(&r, cursor);
    return record;
}

// Ends an encoding whose last byte lies before end: the cursor moves there.
IpcWireBuffer *finishEncode(IpcWireBuffer *target, const uint8_t *end, uint32_t *cursor) {
    if (cursor != nullptr) *cursor = static_cast<uint32_t>(end - target->bytes);
    return target;
}

}  // namespace

// ---- buffers ------------------------------------------------------------------

IpcWireBuffer *IpcWireBufferNew(uint32_t capacity) {
    // One block: the record, then its bytes. A capacity too large to add to
    // the record's size is handed to the allocator as the largest request,
    // which it cannot meet.
    uint32_t total = capacity <= UINT32_MAX - sizeof(IpcWireBuffer)
                         ? static_cast<uint32_t>(sizeof(IpcWireBuffer)) + capacity
                         : UINT32_MAX;
    IpcWireBuffer *buf = static_cast<IpcWireBuffer *>(znCalloc(1, total, IpcTagNetworkBuffer));
    buf->bytes = reinterpret_cast<uint8_t *>(buf + 1);
    buf->capacity = capacity;
    buf->owned = true;
    return buf;
}

IpcWireBuffer *IpcWireBufferInit(IpcWireBuffer *buf, void *bytes, uint32_t capacity) {
    buf->bytes = static_cast<uint8_t *>(bytes);
    buf->capacity = bytes == nullptr ? 0 : capacity;
    buf->owned = false;
    return buf;
}

void IpcWireBufferFree(IpcWireBuffer *buf) {
    if (buf != nullptr && buf->owned) znFree(buf);
}

// ---- sizes ----------------------------------------------------------------------

bool IpcMessageWireSize(const IpcMessage *msg, uint32_t *size) {
    uint64_t total = 0;
    for (int level = 0;; level++) {
        if (level >= IpcMaxNesting) return false;
        total += kMessageFixedSize;
        if (msg == nullptr) {
            total += 2 * contextSize(nullptr);
            break;
        }
        uint64_t payload;
        if (!payloadSize(msg, &payload)) return false;
        total += contextSize(msg->source) + contextSize(msg->destination) + payload;
        if (total > UINT32_MAX) return false;
        if (msg->type != IpcTypeMessage) break;
        msg = msg->payload.message;
    }
    if (total > UINT32_MAX) return false;
    *size = static_cast<uint32_t>(total);
    return true;
}

uint32_t IpcContextIdWireSize(const IpcContextId *id) { return static_cast<uint32_t>(contextSize(id)); }

uint32_t IpcDispatchIdWireSize(const IpcDispatchId *id) { return static_cast<uint32_t>(dispatchSize(id)); }

uint32_t IpcStringWireSize(const char *text) {
    uint64_t size = textSize(text);
    return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

// ---- encoders ---------------------------------------------------------------------

IpcWireBuffer *IpcEncodeMessage(const IpcMessage *msg, IpcWireBuffer *buf, uint32_t *cursor) {
    uint32_t need;
    uint32_t start = cursor == nullptr ? 0 : *cursor;
    if (!IpcMessageWireSize(msg, &need)) return nullptr;
    IpcWireBuffer *target = prepare(buf, IpcDefaultBufferSize, start, need);
    if (target == nullptr) return nullptr;
    // Heads from the outermost message inward, then the trailers from the
    // innermost outward; the size check above bounded the levels.
    const IpcMessage *levels[IpcMaxNesting];
    int count = 0;
    uint8_t *p = target->bytes + start;
    for (const IpcMessage *m = msg;;) {
        levels[count++] = m;
        p = putMessageHead(p, m);
        if (m == nullptr || m->type != IpcTypeMessage) break;
        m = m->payload.message;
    }
    while (count > 0) {
        const IpcMessage *m = levels[--count];
        p = putCell(p, m == nullptr ? 0 : static_cast<uint32_t>(m->trailer));
    }
    return finishEncode(target, p, cursor);
}

IpcWireBuffer *IpcEncodeContextId(const IpcContextId *id, IpcWireBuffer *buf, uint32_t *cursor) {
    uint32_t start = cursor == nullptr ? 0 : *cursor;
    IpcWireBuffer *target = prepare(buf, IpcDefaultBufferSize, start, contextSize(id));
    if (target == nullptr) return nullptr;
    return finishEncode(target, putContext(target->bytes + start, id), cursor);
}

IpcWireBuffer *IpcEncodeDispatchId(const IpcDispatchId *id, IpcWireBuffer *buf, uint32_t *cursor) {
    uint32_t start = cursor == nullptr ? 0 : *cursor;
    IpcWireBuffer *target = prepare(buf, IpcDefaultBufferSize, start, dispatchSize(id));
    if (target == nullptr) return nullptr;
    return finishEncode(target, putDispatch(target->bytes + start, id), cursor);
}

IpcWireBuffer *IpcEncodeString(const char *text, IpcWireBuffer *buf, uint32_t *cursor) {
    if (text == nullptr) text = "";
    uint32_t start = cursor == nullptr ? 0 : *cursor;
    uint64_t need = textSize(text);
    if (need > UINT32_MAX) return nullptr;
    IpcWireBuffer *target = prepare(buf, static_cast<uint32_t>(need), start, need);
    if (target == nullptr) return nullptr;
    return finishEncode(target, putText(target->bytes + start, text, static_cast<uint32_t>(strlen(text))), cursor);
}

IpcWireBuffer *IpcEncodeUInt(uint32_t value, IpcWireBuffer *buf, uint32_t *cursor) {
    uint32_t start = cursor == nullptr ? 0 : *cursor;
    IpcWireBuffer *target = prepare(buf, kCellSize, start, kCellSize);
    if (target == nullptr) return nullptr;
    return finishEncode(target, putCell(target->bytes + start, value), cursor);
}

IpcWireBuffer *IpcEncodeInt(int32_t value, IpcWireBuffer *buf, uint32_t *cursor) {
    return IpcEncodeUInt(static_cast<uint32_t>(value), buf, cursor);
}

IpcWireBuffer *IpcEncodeShort(int16_t value, IpcWireBuffer *buf, uint32_t *cursor) {
    return IpcEncodeUInt(static_cast<uint32_t>(static_cast<int32_t>(value)), buf, cursor);
}

IpcWireBuffer *IpcEncodeUShort(uint16_t value, IpcWireBuffer *buf, uint32_t *cursor) {
    return IpcEncodeUInt(static_cast<uint32_t>(value), buf, cursor);
}

IpcWireBuffer *IpcEncodeChar(int8_t value, IpcWireBuffer *buf, uint32_t *cursor) {
    return IpcEncodeUInt(static_cast<uint32_t>(static_cast<int32_t>(value)), buf, cursor);
}

// ---- decoders -----------------------------------------------------------------------

namespace {

// The message at r's position, its records from r's scratch block or the heap.
IpcMessage *decodeMessage(Reader &r, uint32_t *cursor) {
    // Heads from the outermost message inward, each nested message linked
    // into its parent at once so that freeing the outermost frees all; then
    // the trailers from the innermost outward.
    IpcMessage *levels[IpcMaxNesting];
    int count = 0;
    IpcMessage *top = static_cast<IpcMessage *>(newBlock(&r, sizeof(IpcMessage), IpcTagMessage, true));
    if (top == nullptr) return nullptr;
    IpcMessage *m = top;
    bool ok = true;
    for (;;) {
        levels[count++] = m;
        if (!getMessageHead(&r, m)) {
            ok = false;
            break;
        }
        if (m->type != IpcTypeMessage) break;
        if (count == IpcMaxNesting) {
            ok = false;
            break;
        }
        m->payload.message = static_cast<IpcMessage *>(newBlock(&r, sizeof(IpcMessage), IpcTagMessage, true));
        if (m->payload.message == nullptr) {
            ok = false;
            break;
        }
        m = m->payload.message;
    }
    while (ok && count > 0) ok = getWord(&r, &levels[--count]->trailer);
    if (!ok) {
        if (r.scratch == nullptr) IpcMessageFree(top);
        return nullptr;
    }
    finishReader(&r, cursor);
    return top;
}

}  // namespace

IpcMessage *IpcDecodeMessage(const void *data, uint32_t length, uint32_t *cursor) {
    Reader r;
    if (!startReader(&r, data, length, cursor)) return nullptr;
    return decodeMessage(r, cursor);
}

IpcMessage *IpcDecodeMessageIn(const void *data, uint32_t length, uint32_t *cursor, void *scratch, size_t size,
                               bool *full) {
    *full = false;
    Reader r;
    if (!startReader(&r, data, length, cursor)) return nullptr;
    // The block's start aligned for any record.
    uintptr_t at = reinterpret_cast<uintptr_t>(scratch);
    size_t skip = (alignof(std::max_align_t) - at % alignof(std::max_align_t)) % alignof(std::max_align_t);
    Scratch s{static_cast<unsigned char *>(scratch) + skip, size > skip ? size - skip : 0, false};
    r.scratch = &s;
    IpcMessage *msg = decodeMessage(r, cursor);
    *full = msg == nullptr && s.full;
    return msg;
}

IpcContextId *IpcDecodeContextId(const void *data, uint32_t length, uint32_t *cursor) {
    return decodeOne(data, length, cursor, getContext);
}

IpcDispatchId *IpcDecodeDispatchId(const void *data, uint32_t length, uint32_t *cursor) {
    return decodeOne(data, length, cursor, getDispatch);
}

char *IpcDecodeString(const void *data, uint32_t length, uint32_t *cursor) {
    return decodeOne(data, length, cursor, getString);
}

namespace {

// Decodes one cell into a value of a narrower or signed type: its low bytes,
// taken as that type (a cell of 0xFFFFFFFF is -1 for every signed type).
template <typename Value>
bool decodeNarrow(const void *data, uint32_t length, uint32_t *cursor, Value *value) {
    uint32_t cell;
    if (!IpcDecodeUInt(data, length, cursor, &cell)) return false;
    *value = static_cast<Value>(static_cast<std::make_unsigned_t<Value>>(cell));
    return true;
}

}  // namespace

bool IpcDecodeUInt(const void *data, uint32_t length, uint32_t *cursor, uint32_t *value) {
    Reader r;
    uint32_t cell;
    if (!startReader(&r, data, length, cursor) || !getCell(&r, &cell)) return false;
    *value = cell;
    finishReader(&r, cursor);
    return true;
}

bool IpcDecodeInt(const void *data, uint32_t length, uint32_t *cursor, int32_t *value) {
    return decodeNarrow(data, length, cursor, value);
}

bool IpcDecodeShort(const void *data, uint32_t length, uint32_t *cursor, int16_t *value) {
    return decodeNarrow(data, length, cursor, value);
}

bool IpcDecodeUShort(const void *data, uint32_t length, uint32_t *cursor, uint16_t *value) {
    return decodeNarrow(data, length, cursor, value);
}

bool IpcDecodeChar(const void *data, uint32_t length, uint32_t *cursor, int8_t *value) {
    return decodeNarrow(data, length, cursor, value);
}
