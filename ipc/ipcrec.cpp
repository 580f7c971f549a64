// IPC records: constructors, copies with their normalisation, frees that
// release whole trees, and the pattern comparison of context ids.
#include "ipc/ipcrec.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "ipc/ipcerr.h"
#include "platform/platbytes.h"
#include "rtz_config.h"
#include "znlib/format/znformat.h"
#include "znlib/mem/znmem.h"
#include "znlib/znconfig.h"

// Builds, copies, compares and releases the heap records that the wire coder fills and reads. Each
// record is one zero-filled block, and freeing the outermost one releases everything below it.
// Copies go back through the constructors, so they are normalised and checked like new records,
// while the image load and store move fields unchanged. A refused argument posts an error and
// yields null with ownership still at the caller, which the dispatch copy relies on to clean up.
const char *const IpcTagContext = "Ipc Context";
const char *const IpcTagDispatch = "Ipc Dispatch";
const char *const IpcTagHandler = "Ipc Handler";
const char *const IpcTagMessage = "Ipc Message";

namespace {

// Display names of the payload codes, indexed by code.
constexpr const char *kTypeNames[] = {
    "Void; no data",    "Raw data!",       "Ipc message Id",   "Ipc channel Id", "Ipc context Id",
    "Ipc end point Id", "Ipc dispatch Id", "String",           "Character",      "Short",
    "Unsigned short",   "Interger",        "Unsigned integer", "Long",           "Unsigned long",
};

// The token a client sends for "this machine".
constexpr char kDefaultHostToken[] = "zhnmDFLT";

// Copies at most IpcHostNameMax characters of src into the field and
// terminates it.
void copyHostName(char *field, const char *src) {
    // The bound is tested before src[n], so no more than 15 characters are read. A 20-character
    // name keeps its first 15, with the zero byte at index 15.
    size_t n = 0;
    while (n < IpcHostNameMax && src[n] != '\0') n++;
    memcpy(field, src, n);
    field[n] = '\0';
}

// The image's words are signed.
int32_t loadWord(const uint8_t *p) { return static_cast<int32_t>(platLoadLe32(p)); }
void storeWord(uint8_t *p, int32_t w) { platStoreLe32(p, static_cast<uint32_t>(w)); }

// Offsets of the fields in the memory image.
constexpr uint32_t kHostOffset = 16;
// The host field takes 16 bytes from offset 16, so the next word starts at 32.
constexpr uint32_t kWord4Offset = 32;
constexpr uint32_t kWord5Offset = 36;

// A word argument of -1 means "not given" and is stored as 0.
int32_t normalWord(int32_t w) { return w == -1 ? 0 : w; }

}  // namespace

const char *IpcDataTypeName(int32_t type) {
    // The table has 15 entries: code 14 gives "Unsigned long", 15 gives null. The test for
    // negatives keeps them from indexing before the table.
    if (type < 0 || type >= static_cast<int32_t>(sizeof kTypeNames / sizeof kTypeNames[0])) return nullptr;
    return kTypeNames[type];
}

namespace {

// The local host name and the refusal of the switch, settled once.
struct LocalHost {
    char name[IpcHostNameMax + 1];  // the name in use
    char fault[128];                // why the switch is refused; empty when it is not
};

const LocalHost &localHost() {
    static const LocalHost settled = [] {
        LocalHost h = {};
        copyHostName(h.name, RTZ_LOCAL_HOST);
        if (!znConfigIsSet(znCfgLocalHost)) return h;
        const char *value = znConfigText(znCfgLocalHost);
        // A value of 512 characters or more reads as set with the empty text.
        const char *name = znConfigName(znCfgLocalHost);
        if (value[0] == '\0')
            snprintf(h.fault, sizeof h.fault, "%s (512 characters or more): longer than 15 characters", name);
        else if (const char *why = IpcHostNameFault(value))
            snprintf(h.fault, sizeof h.fault, "%s \"%.24s%s\": %s", name, value, strlen(value) > 24 ? "..." : "", why);
        else
            copyHostName(h.name, value);
        return h;
    }();
    return settled;
}

}  // namespace

const char *IpcLocalHostName() { return localHost().name; }

const char *IpcLocalHostFault() {
    const LocalHost &h = localHost();
    return h.fault[0] != '\0' ? h.fault : nullptr;
}

const char *IpcHostNameFault(const char *name) {
    if (name == nullptr || name[0] == '\0') return "empty";
    size_t n = strlen(name);
    if (n > static_cast<size_t>(IpcHostNameMax)) return "longer than 15 characters";
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '/' || c <= ' ' || c == 0x7f) return "holds a '/', a space or a control character";
    }
    if (strcmp(name, kDefaultHostToken) == 0) return "is the token zhnmDFLT";
    return nullptr;
}

bool IpcContextIdLoad(IpcContextId *id, const void *bytes, uint32_t length) {
    // Checked before any read: the last word starts at 36 and ends at byte 40.
    if (length < IpcContextIdImageSize) return false;
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    // The zero fill also supplies the host name's terminator, since at most 15 of its 16 bytes are
    // copied below.
    IpcContextId loaded = {};
    loaded.word0 = loadWord(p);
    loaded.word1 = loadWord(p + 4);
    loaded.word2 = loadWord(p + 8);
    loaded.word3 = loadWord(p + 12);
    size_t n = 0;
    while (n < IpcHostNameMax && p[kHostOffset + n] != 0) n++;
    memcpy(loaded.hostName, p + kHostOffset, n);
    loaded.word4 = loadWord(p + kWord4Offset);
    loaded.word5 = loadWord(p + kWord5Offset);
    *id = loaded;
    return true;
}

void IpcContextIdStore(const IpcContextId *id, void *bytes) {
    static constexpr IpcContextId empty = {};
    // Null takes the same path as a real record, so all 40 bytes are written either way.
    if (id == nullptr) id = &empty;
    uint8_t *p = static_cast<uint8_t *>(bytes);
    storeWord(p, id->word0);
    storeWord(p + 4, id->word1);
    storeWord(p + 8, id->word2);
    storeWord(p + 12, id->word3);
    // The whole field goes out, including whatever follows its zero byte.
    memcpy(p + kHostOffset, id->hostName, sizeof id->hostName);
    storeWord(p + kWord4Offset, id->word4);
    storeWord(p + kWord5Offset, id->word5);
}

void IpcContextIdFormat(const IpcContextId *id, char *out, size_t size) {
    static constexpr IpcContextId empty = {};
    if (out == nullptr || size == 0) return;
    if (id == nullptr) id = &empty;
    int n = size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
    znSnprintf(out, n, "%d.%d.%d.%d@%.15s/%d.%d", id->word0, id->word1, id->word2, id->word3, id->hostName, id->word4,
               id->word5);
}

IpcContextId *IpcContextIdNew(int32_t word0, int32_t word1, int32_t word2, int32_t word3, const char *hostName,
                              int32_t word4, int32_t word5) {
    IpcContextId *id = static_cast<IpcContextId *>(znCalloc(1, sizeof(IpcContextId), IpcTagContext));
    id->word0 = normalWord(word0);
    id->word1 = normalWord(word1);
    id->word2 = normalWord(word2);
    id->word3 = normalWord(word3);
    id->word4 = normalWord(word4);
    id->word5 = normalWord(word5);
    if (hostName != nullptr) {
        // Only an exact match is replaced; a longer name that begins with the token is copied as
        // it is.
        copyHostName(id->hostName, strcmp(hostName, kDefaultHostToken) == 0 ? IpcLocalHostName() : hostName);
    }
    return id;
}

IpcContextId *IpcContextIdCopy(const IpcContextId *src) {
    if (src == nullptr) return nullptr;
    // The source's field may lack its zero byte if a caller filled it by
    // hand; read at most the field.
    char name[IpcHostNameMax + 1];
    memcpy(name, src->hostName, IpcHostNameMax);
    name[IpcHostNameMax] = '\0';
    // The copy can differ from its source: a word of -1, which the image load keeps, becomes 0
    // here. In a pattern that turns a field matching only -1 into a wildcard.
    IpcContextId *copy = IpcContextIdNew(src->word0, src->word1, src->word2, src->word3, name, src->word4, src->word5);
    if (copy == nullptr) IpcErrorPost(IpcErrContextCopy);
    return copy;
}

void IpcContextIdFree(IpcContextId *id) {
    if (id != nullptr) znFree(id);
}

namespace {

// Whether two host-name fields hold the same text (up to the zero byte,
// within the field): byte-equal fields are, and only unequal ones are
// compared as texts.
bool sameHost(const char (&a)[sizeof IpcContextId::hostName], const char (&b)[sizeof IpcContextId::hostName]) {
    return std::memcmp(a, b, sizeof a) == 0 || std::strncmp(a, b, sizeof a) == 0;
}

}  // namespace

int32_t IpcContextIdCompare(const IpcContextId *pattern, const IpcContextId *candidate) {
    if (pattern == nullptr) return 0;
    if (candidate == nullptr) return -1;
    // The seven fields in bit order; the host name is compared as a text
    // within its field. A field that differs fails the match unless the
    // pattern's is a wildcard (zero, or an empty host name).
    int32_t bits = 0;
    const int32_t p[6] = {pattern->word0, pattern->word1, pattern->word2,
                          pattern->word3, pattern->word4, pattern->word5};
    const int32_t c[6] = {candidate->word0, candidate->word1, candidate->word2,
                          candidate->word3, candidate->word4, candidate->word5};
    static constexpr int32_t kBits[6] = {1, 2, 4, 8, 32, 64};  // bit 16 is the host name's
    for (int w = 0; w < 6; w++) {
        if (p[w] == c[w])
            bits |= kBits[w];
        else if (p[w] != 0)
            return -1;
    }
    if (pattern->hostName[0] == '\0') {  // a wildcard, equal to an empty name only
        if (candidate->hostName[0] == '\0') bits |= 16;
    } else if (sameHost(pattern->hostName, candidate->hostName)) {
        bits |= 16;
    } else {
        return -1;
    }
    return bits;
}

IpcHandler *IpcHandlerNew(int32_t routine, int32_t argument) {
    if (routine == 0) {
        IpcErrorPost(IpcErrHandlerNew);
        return nullptr;
    }
    IpcHandler *handler = static_cast<IpcHandler *>(znCalloc(1, sizeof(IpcHandler), IpcTagHandler));
    handler->routine = routine;
    handler->argument = argument;
    return handler;
}

IpcHandler *IpcHandlerCopy(const IpcHandler *src) {
    if (src == nullptr) return nullptr;
    return IpcHandlerNew(src->routine, src->argument);
}

void IpcHandlerFree(IpcHandler *handler) {
    if (handler != nullptr) znFree(handler);
}

IpcDispatchId *IpcDispatchIdNew(int32_t kind, IpcContextId *context, IpcContextId *senderPattern, IpcHandler *handler) {
    // Tested before anything is allocated or stored, so a refusal takes over none of the three
    // records.
    if (kind <= 0 || context == nullptr) {
        IpcErrorPost(IpcErrDispatchNew);
        return nullptr;
    }
    IpcDispatchId *id = static_cast<IpcDispatchId *>(znCalloc(1, sizeof(IpcDispatchId), IpcTagDispatch));
    id->kind = kind;
    // The pointers are stored, not duplicated; from here on the caller must not free them
    // separately.
    id->context = context;
    id->senderPattern = senderPattern;
    id->handler = handler;
    return id;
}

IpcDispatchId *IpcDispatchIdCopy(const IpcDispatchId *src) {
    if (src == nullptr) return nullptr;
    IpcContextId *context = IpcContextIdCopy(src->context);
    IpcContextId *pattern = IpcContextIdCopy(src->senderPattern);
    IpcHandler *handler = IpcHandlerCopy(src->handler);
    // The kind is first checked here, after the parts are copied. A source of kind 0 therefore
    // builds its copies, is refused, and has them released below.
    IpcDispatchId *copy = IpcDispatchIdNew(src->kind, context, pattern, handler);
    if (copy == nullptr) {
        IpcErrorPost(IpcErrDispatchCopy);
        IpcContextIdFree(context);
        IpcContextIdFree(pattern);
        IpcHandlerFree(handler);
    }
    return copy;
}

// A record still linked in a list must be unlinked first, or its neighbours keep pointing at freed
// memory.
void IpcDispatchIdFree(IpcDispatchId *id) {
    if (id == nullptr) return;
    IpcContextIdFree(id->context);
    IpcContextIdFree(id->senderPattern);
    IpcHandlerFree(id->handler);
    znFree(id);
}

// The zero fill leaves every owned pointer null, so a message can be freed at any stage of being
// filled, as the decoder does when its bytes run out.
IpcMessage *IpcMessageNew() { return static_cast<IpcMessage *>(znCalloc(1, sizeof(IpcMessage), IpcTagMessage)); }

void IpcMessageFree(IpcMessage *msg) {
    // A message owns at most one nested message, so the tree is a chain that
    // is walked instead of recursed into.
    while (msg != nullptr) {
        // Reset on each pass, so the walk ends at the first message that carries no nested one.
        IpcMessage *nested = nullptr;
        IpcContextIdFree(msg->source);
        IpcContextIdFree(msg->destination);
        // The type alone decides how the union is read. Changing it while the payload holds a
        // pointer would leak the block or free a plain value as if it were an address.
        switch (msg->type) {
        case IpcTypeRaw:
            if (msg->payload.raw != nullptr) znFree(msg->payload.raw);
            break;
        case IpcTypeString:
            if (msg->payload.text != nullptr) znFree(msg->payload.text);
            break;
        case IpcTypeMessage:
            nested = msg->payload.message;
            break;
        case IpcTypeContextId:
            IpcContextIdFree(msg->payload.contextId);
            break;
        case IpcTypeDispatchId:
            IpcDispatchIdFree(msg->payload.dispatchId);
            break;
        default:
            break;  // a value or nothing: owns no memory
        }
        // The nested pointer was taken out above, because msg cannot be read once its block is
        // released.
        znFree(msg);
        msg = nested;
    }
}
