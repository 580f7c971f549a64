// The monitor window's formats: LIST records, the end block and the monitor
// delivery, each written after its room is checked and read through a
// reader that never passes the end of its bytes.
#include "ipc/ipcmon.h"

#include "platform/platbytes.h"

#include <cstring>

namespace {

// The bytes a decoder may read, and how far it has come.
struct Reader {
    const unsigned char *data;  // the bytes
    uint32_t length;            // how many there are
    uint32_t at;                // the next one to read
};

// The bytes left from the reader's position (0 once it is at the end or past it).
uint32_t left(const Reader *r) { return r->at < r->length ? r->length - r->at : 0; }

// Takes one byte and steps past it. A failed read leaves both *v and the position alone, and so do
// the failed reads in getWord, getImage and getName.
bool getByte(Reader *r, unsigned char *v) {
    if (left(r) < 1) return false;
    *v = r->data[r->at++];
    return true;
}

bool getWord(Reader *r, uint32_t *v) {
    // Compares the room left instead of at + 4 with length, because that sum could wrap when a
    // caller's cursor is close to UINT32_MAX.
    if (left(r) < 4) return false;
    *v = platLoadLe32(r->data + r->at);
    r->at += 4;
    return true;
}

bool getImage(Reader *r, IpcContextId *id) {
    if (left(r) < IpcContextIdImageSize) return false;
    // The load's own result can be ignored: it refuses a length below the image size, and exactly
    // that size is passed.
    IpcContextIdLoad(id, r->data + r->at, IpcContextIdImageSize);
    r->at += IpcContextIdImageSize;
    return true;
}

// Reads a name of RTZ_MON_NAME_SIZE bytes into out (size RTZ_MON_NAME_SIZE + 1),
// up to its first zero.
bool getName(Reader *r, char *out) {
    if (left(r) < RTZ_MON_NAME_SIZE) return false;
    uint32_t n = 0;
    while (n < RTZ_MON_NAME_SIZE && r->data[r->at + n] != 0) n++;
    // out needs room for one byte more than the wire field, since a name that fills all 32 bytes
    // carries no zero of its own.
    std::memcpy(out, r->data + r->at, n);
    out[n] = '\0';
    // Steps over the whole field, however short the name: "abc" copies 3 bytes but moves the
    // position by 32, to where the next field begins.
    r->at += RTZ_MON_NAME_SIZE;
    return true;
}

// Writes name zero padded into RTZ_MON_NAME_SIZE bytes at p.
void putName(unsigned char *p, const char *name) {
    // Clearing the field first supplies the padding and keeps stale buffer bytes off the wire. A
    // name of 32 characters or more fills the field with no zero at its end, which getName allows
    // for.
    std::memset(p, 0, RTZ_MON_NAME_SIZE);
    if (name != nullptr) std::memcpy(p, name, strnlen(name, RTZ_MON_NAME_SIZE));
}

// Where n bytes may be written at buf->bytes + *cursor, or null when they do
// not fit.
unsigned char *room(IpcWireBuffer *buf, const uint32_t *cursor, uint32_t n) {
    if (buf == nullptr || buf->bytes == nullptr || cursor == nullptr) return nullptr;
    // The cursor is tested first so that the subtraction cannot wrap. With capacity 100 and cursor
    // 60, 40 bytes are left: a record of 45 is refused, one of exactly 40 would fit.
    if (*cursor > buf->capacity || n > buf->capacity - *cursor) return nullptr;
    return buf->bytes + *cursor;
}

}  // namespace

bool IpcMonEncodeContext(uint32_t window, const IpcContextId *id, IpcWireBuffer *buf, uint32_t *cursor) {
    // One check covers the whole record, so the stores below need none of their own and a refused
    // record is never half written.
    unsigned char *p = room(buf, cursor, RTZ_MON_CONTEXT_RECORD);
    if (p == nullptr) return false;
    p[0] = RTZ_MON_TAG_CONTEXT;
    platStoreLe32(p + 1, window);
    IpcContextIdStore(id, p + 5);
    *cursor += RTZ_MON_CONTEXT_RECORD;
    return true;
}

bool IpcMonEncodeRegistration(int32_t kind, const IpcContextId *context, const IpcContextId *senderPattern,
                              IpcWireBuffer *buf, uint32_t *cursor) {
    unsigned char *p = room(buf, cursor, RTZ_MON_DISPATCH_RECORD);
    if (p == nullptr) return false;
    p[0] = RTZ_MON_TAG_REGISTRATION;
    platStoreLe32(p + 1, static_cast<uint32_t>(kind));
    IpcContextIdStore(context, p + 5);
    // The presence byte sits at offset 45, between the two 40-byte images, and the pattern image
    // runs from 46 to 85. It is stored even without a pattern, as zeros, which keeps the record at
    // a fixed 86 bytes.
    p[5 + IpcContextIdImageSize] = senderPattern != nullptr ? 1 : 0;
    IpcContextIdStore(senderPattern, p + 6 + IpcContextIdImageSize);
    *cursor += RTZ_MON_DISPATCH_RECORD;
    return true;
}

bool IpcMonEncodeProcess(uint32_t window, uint32_t pid, uint32_t age, const char *name, IpcWireBuffer *buf,
                         uint32_t *cursor) {
    unsigned char *p = room(buf, cursor, RTZ_MON_PROCESS_RECORD);
    if (p == nullptr) return false;
    p[0] = RTZ_MON_TAG_PROCESS;
    platStoreLe32(p + 1, window);
    platStoreLe32(p + 5, pid);
    platStoreLe32(p + 9, age);
    // The name starts after the tag and three words, 1 + 4 + 4 + 4 = 13, and its 32 bytes end the
    // record at 45.
    putName(p + 13, name);
    *cursor += RTZ_MON_PROCESS_RECORD;
    return true;
}

bool IpcMonEncodeEvent(const IpcMonEvent *e, IpcWireBuffer *buf, uint32_t *cursor) {
    // The count must be bounded before it is used: it sizes the room asked for below and limits
    // the reads from receivers. At most 1024 also keeps 4 * receiverCount far from overflow.
    if (e == nullptr || e->receiverCount > RTZ_MON_EVENT_RECEIVERS_MAX || e->receiverCount > e->receiverTotal)
        return false;
    unsigned char *p = room(buf, cursor, RTZ_MON_EVENT_HEADER + 4 * e->receiverCount);
    if (p == nullptr) return false;
    unsigned char *q = p;
    // The order of these six words is the wire order, and IpcMonDecodeEvent picks them out by the
    // same indexes; a change here has to be made there too.
    const uint32_t words[] = {
        e->what, e->sender, e->window, static_cast<uint32_t>(e->kind), static_cast<uint32_t>(e->result), e->pid};
    for (uint32_t w : words) {
        platStoreLe32(q, w);
        q += 4;
    }
    putName(q, e->name);
    q += RTZ_MON_NAME_SIZE;
    IpcContextIdStore(&e->context, q);
    q += IpcContextIdImageSize;
    *q++ = e->hasSenderPattern ? 1 : 0;
    // Goes by the flag and not by the field's content, so a pattern left over in the struct while
    // hasSenderPattern is false is written as zeros.
    IpcContextIdStore(e->hasSenderPattern ? &e->senderPattern : nullptr, q);
    q += IpcContextIdImageSize;
    platStoreLe32(q, e->receiverTotal);
    platStoreLe32(q + 4, e->receiverCount);
    q += 8;
    // q has passed the 145 header bytes here. With 3 receivers it ends at 157, and that distance
    // from p is what the cursor advances by.
    for (uint32_t i = 0; i < e->receiverCount; i++, q += 4) platStoreLe32(q, e->receivers[i]);
    *cursor += static_cast<uint32_t>(q - p);
    return true;
}

bool IpcMonEncodeEnd(uint32_t contexts, uint32_t registrations, IpcWireBuffer *buf, uint32_t *cursor) {
    unsigned char *p = room(buf, cursor, RTZ_MON_END_SIZE);
    if (p == nullptr) return false;
    platStoreLe32(p, contexts);
    platStoreLe32(p + 4, registrations);
    *cursor += RTZ_MON_END_SIZE;
    return true;
}

bool IpcMonEncodeDelivery(int32_t kind, uint32_t sender, const void *inner, uint32_t length, IpcWireBuffer *buf,
                          uint32_t *cursor) {
    if (inner == nullptr && length > 0) return false;
    // Keeps the sum below from wrapping: a length of 0xFFFFFFFC plus 8 would come out as 4, pass
    // the room check and let the copy run far past the buffer.
    if (length > UINT32_MAX - RTZ_MON_DATA_HEADER) return false;
    unsigned char *p = room(buf, cursor, RTZ_MON_DATA_HEADER + length);
    if (p == nullptr) return false;
    platStoreLe32(p, static_cast<uint32_t>(kind));
    platStoreLe32(p + 4, sender);
    // An empty inner message may come with a null pointer, which memcpy must not be given even for
    // zero bytes.
    if (length > 0) std::memcpy(p + RTZ_MON_DATA_HEADER, inner, length);
    *cursor += RTZ_MON_DATA_HEADER + length;
    return true;
}

bool IpcMonDecodeRecord(const void *data, uint32_t length, uint32_t *cursor, IpcMonRecord *record) {
    if (data == nullptr || cursor == nullptr) return false;
    Reader r{static_cast<const unsigned char *>(data), length, *cursor};
    // Fields are gathered in a zeroed local, so those the tag doesn't use read as 0 or empty, and
    // a refusal halfway leaves the caller's record untouched.
    IpcMonRecord out = {};
    uint32_t word = 0;
    if (!getByte(&r, &out.tag)) return false;
    if (out.tag == RTZ_MON_TAG_CONTEXT) {
        // The tag byte is already consumed, hence the - 1. Once the rest is known to be there, the
        // reads that follow cannot fail and their results are not tested.
        if (left(&r) < RTZ_MON_CONTEXT_RECORD - 1) return false;
        getWord(&r, &out.window);
        getImage(&r, &out.context);
    } else if (out.tag == RTZ_MON_TAG_REGISTRATION) {
        unsigned char present = 0;
        if (left(&r) < RTZ_MON_DISPATCH_RECORD - 1) return false;
        getWord(&r, &word);
        out.kind = static_cast<int32_t>(word);
        getImage(&r, &out.context);
        getByte(&r, &present);
        if (present > 1) return false;
        out.hasSenderPattern = present == 1;
        // Read whether or not a pattern is present, because the image takes up its 40 bytes either
        // way and the cursor must land on the next record.
        getImage(&r, &out.senderPattern);
    } else if (out.tag == RTZ_MON_TAG_PROCESS) {
        if (left(&r) < RTZ_MON_PROCESS_RECORD - 1) return false;
        getWord(&r, &out.window);
        getWord(&r, &out.pid);
        getWord(&r, &out.age);
        getName(&r, out.name);
    } else {
        return false;
    }
    *record = out;
    *cursor = r.at;
    return true;
}

bool IpcMonDecodeEnd(const void *data, uint32_t length, uint32_t *contexts, uint32_t *registrations) {
    if (data == nullptr || length != RTZ_MON_END_SIZE) return false;
    Reader r{static_cast<const unsigned char *>(data), length, 0};
    uint32_t c = 0, g = 0;
    if (!getWord(&r, &c) || !getWord(&r, &g)) return false;
    *contexts = c;
    *registrations = g;
    return true;
}

IpcMessage *IpcMonDecodeDelivery(const void *data, uint32_t length, int32_t *kind, uint32_t *sender) {
    // Requires at least one byte after the header, so a delivery with an empty inner message,
    // which the encoder can write, is refused here.
    if (data == nullptr || length <= RTZ_MON_DATA_HEADER) return nullptr;
    Reader r{static_cast<const unsigned char *>(data), length, 0};
    uint32_t k = 0, s = 0;
    if (!getWord(&r, &k) || !getWord(&r, &s)) return nullptr;
    uint32_t cursor = 0;
    // The inner decoder gets its own cursor from 0 and sees just the bytes after the header. The
    // outputs are set after it succeeds.
    IpcMessage *m = IpcDecodeMessage(r.data + r.at, left(&r), &cursor);
    if (m == nullptr) return nullptr;
    *kind = static_cast<int32_t>(k);
    *sender = s;
    return m;
}

// Works in two passes: the first steps through the header to check the presence byte, the counts
// and the length, the second goes back and fills *event. That avoids a second, more than 4 KB
// large event as a temporary.
bool IpcMonDecodeEvent(const void *data, uint32_t length, IpcMonEvent *event) {
    if (data == nullptr || event == nullptr || length < RTZ_MON_EVENT_HEADER) return false;
    Reader r{static_cast<const unsigned char *>(data), length, 0};
    // Large (the receivers): built in place only once the bytes are known good.
    uint32_t words[6];
    for (uint32_t &w : words) getWord(&r, &w);
    uint32_t nameAt = r.at;
    // Skips the name and context image, from offset 24 to the presence byte at 96; nameAt
    // remembers where the second pass resumes.
    r.at += RTZ_MON_NAME_SIZE + IpcContextIdImageSize;
    unsigned char present = 0;
    getByte(&r, &present);
    r.at += IpcContextIdImageSize;
    uint32_t total = 0, count = 0;
    getWord(&r, &total);
    getWord(&r, &count);
    // Bounding count first keeps 4 * count from wrapping and the receivers within their array. The
    // last test is an equality, so trailing bytes are refused as well: count 2 needs a length of
    // exactly 153.
    if (present > 1 || count > RTZ_MON_EVENT_RECEIVERS_MAX || count > total || left(&r) != 4 * count) return false;
    event->what = words[0];
    event->sender = words[1];
    event->window = words[2];
    event->kind = static_cast<int32_t>(words[3]);
    event->result = static_cast<int32_t>(words[4]);
    event->pid = words[5];
    r.at = nameAt;
    getName(&r, event->name);
    getImage(&r, &event->context);
    getByte(&r, &present);
    event->hasSenderPattern = present == 1;
    getImage(&r, &event->senderPattern);
    // Steps over the total and the count, which the first pass has already read.
    r.at += 8;
    event->receiverTotal = total;
    event->receiverCount = count;
    // Entries from count on keep whatever the caller's struct held, so receivers is to be read up
    // to receiverCount.
    for (uint32_t i = 0; i < count; i++) getWord(&r, &event->receivers[i]);
    return true;
}

const char *IpcMonEventName(uint32_t what) {
    // Indexed by the event code, with a null for the unused code 0. A new code needs its name here
    // in the same position when RTZ_MON_EV_LAST is raised, or the lookup below would read past the
    // table.
    static const char *const names[] = {nullptr,      "INIT",     "CONTEXT", "REGISTER",
                                        "UNREGISTER", "SHUTDOWN", "FORGOT",  "DELIVERED"};
    return what <= RTZ_MON_EV_LAST ? names[what] : nullptr;
}
