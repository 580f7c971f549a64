// The bridge's header, topics and crossing rules.
#include "tools/rtzbridge/bridgewire.h"

#include "ipc/ipcmon.h"
#include "ipc/ipcwire.h"
#include "platform/platbytes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned char kMagic[4] = {'R', 'Z', 'B', '1'};
constexpr char kDefaultHostToken[] = "zhnmDFLT";

// A source host that counts as this host's own.
bool isLocalName(const char *host, const char *localHost) {
    // The same test has opposite effects in the two directions: BridgePrepareLocal carries a
    // message with such a source, while BridgeInspectRemoteAs refuses it as forged.
    return host[0] == '\0' || strcmp(host, kDefaultHostToken) == 0 || strncmp(host, localHost, IpcHostNameMax) == 0;
}

}  // namespace

void BridgeHeaderWrite(const BridgeHeader *h, unsigned char *out) {
    memcpy(out, kMagic, 4);
    // The whole field is cleared first because BridgeHeaderParse refuses an origin with nonzero
    // bytes after its end.
    memset(out + 4, 0, IpcHostNameMax + 1);
    size_t n = strnlen(h->origin, IpcHostNameMax);
    memcpy(out + 4, h->origin, n);
    platStoreLe64(out + 20, h->runId);
    platStoreLe64(out + 28, h->sequence);
    platStoreLe32(out + 36, h->innerLength);
}

int BridgeHeaderParse(const void *data, size_t length, BridgeHeader *h) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    // Must come first: the fixed offsets read below and the subtractions of BRIDGE_HEADER_SIZE
    // rely on at least 40 bytes.
    if (p == nullptr || length < BRIDGE_HEADER_SIZE) return BRIDGE_PARSE_SHORT;
    if (memcmp(p, kMagic, 4) != 0) return BRIDGE_PARSE_MAGIC;
    const unsigned char *host = p + 4;
    size_t n = 0;
    while (n < IpcHostNameMax + 1 && host[n] != 0) n++;
    // n reaches IpcHostNameMax + 1 when the field holds no zero byte, so an unterminated name is
    // refused here too.
    if (n == 0 || n > IpcHostNameMax) return BRIDGE_PARSE_HOST;
    for (size_t i = n; i < IpcHostNameMax + 1; i++)
        if (host[i] != 0) return BRIDGE_PARSE_HOST;
    // Tested before the length field, so 2089 bytes (2049 after the header) count as oversize
    // whatever the field says.
    if (length - BRIDGE_HEADER_SIZE > BRIDGE_INNER_MAX) return BRIDGE_PARSE_OVERSIZE;
    uint32_t inner = platLoadLe32(p + 36);
    if (inner != length - BRIDGE_HEADER_SIZE) return BRIDGE_PARSE_LENGTH;
    memset(h->origin, 0, sizeof h->origin);
    memcpy(h->origin, host, n);
    h->runId = platLoadLe64(p + 20);
    h->sequence = platLoadLe64(p + 28);
    h->innerLength = inner;
    return BRIDGE_PARSE_OK;
}

void BridgeSubscriptionNote(int granted, const char *subscription, char *out, size_t size) {
    if (size == 0) return;
    out[0] = '\0';
    if (granted >= 128 || granted < 0)
        snprintf(out, size, ", but it refused the subscription to %s: nothing from other hosts arrives", subscription);
    else if (granted == 0)
        snprintf(out, size,
                 ", but it grants the subscription to %s QoS 0 only: what comes while the bridge is away is lost",
                 subscription);
}

bool BridgeTopicFor(const char *prefix, int32_t kind, char *out) {
    int n = snprintf(out, BRIDGE_TOPIC_MAX, "%s/%ld", prefix, static_cast<long>(kind));
    // snprintf returns the full length even when it cuts the text: 255 characters fit with their
    // zero byte, 256 do not.
    return n > 0 && n < static_cast<int>(BRIDGE_TOPIC_MAX);
}

bool BridgeTopicKind(const char *prefix, const char *topic, int32_t *kind) {
    if (prefix == nullptr || topic == nullptr) return false;
    size_t n = strlen(prefix);
    // Once the prefix matches, topic has at least n characters, so topic[n] is readable. Asking
    // for the slash there keeps "rtzx/5" from passing under the prefix "rtz".
    if (strncmp(topic, prefix, n) != 0 || topic[n] != '/') return false;
    const char *text = topic + n + 1;
    // Exactly the form BridgeTopicFor writes: an optional '-', digits, no
    // leading zero (but "0" itself).
    const char *d = *text == '-' ? text + 1 : text;
    // Gives each kind a single spelling: "0" and "-5" pass, "05" and "-0" do not. It also stops
    // the leading spaces and '+' that strtoll would accept.
    if (*d < '0' || *d > '9' || (*d == '0' && (d[1] != '\0' || d != text))) return false;
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(text, &end, 10);
    // errno catches what overflows long long, and the range test what overflows int32_t; without
    // the latter, 4294967301 would be cast to kind 5.
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    *kind = static_cast<int32_t>(v);
    return true;
}

namespace {

// True when runId is one of self's (any, when self names none).
bool ownRun(const BridgeSelf *self, uint64_t runId) {
    if (self->runs == nullptr) return true;
    for (int i = 0; i < self->runCount; i++)
        if (self->runs[i] == runId) return true;
    return false;
}

}  // namespace

// The checks that need only the header and topic come before decoding. The duplicate check comes
// last because it records the message: a refused message must not use up a sequence number that a
// valid one may still bring.
int BridgeInspectRemoteAs(const char *prefix, const char *topic, const void *payload, size_t length,
                          const BridgeSelf *self, BridgeDedup *dedup, BridgeHeader *h, IpcMessage **inner) {
    *inner = nullptr;
    const char *localHost = self->host;
    // BRIDGE_PARSE_HOST is returned only after the size check, so byte 4 can be read below. An
    // origin that is not empty but badly terminated or padded ends up as malformed.
    int parsed = BridgeHeaderParse(payload, length, h);
    if (parsed == BRIDGE_PARSE_OVERSIZE) return BRIDGE_REMOTE_OVERSIZE;
    // An empty origin (its first byte zero) claims no host: forged.
    if (parsed == BRIDGE_PARSE_HOST && static_cast<const unsigned char *>(payload)[4] == 0) return BRIDGE_REMOTE_FORGED;
    if (parsed != BRIDGE_PARSE_OK) return BRIDGE_REMOTE_MALFORMED;
    int32_t topicKind = 0;
    if (!BridgeTopicKind(prefix, topic, &topicKind)) return BRIDGE_REMOTE_MALFORMED;
    // No bridge publishes "zhnmDFLT" (they write their host's name); this
    // host's name is ours only from our own runs (the broker's echo).
    if (strcmp(h->origin, kDefaultHostToken) == 0) return BRIDGE_REMOTE_FORGED;
    // Decided before decoding, so the inner message of an echo is never looked at.
    if (strncmp(h->origin, localHost, IpcHostNameMax) == 0)
        return ownRun(self, h->runId) ? BRIDGE_REMOTE_OWN : BRIDGE_REMOTE_FORGED;

    const unsigned char *bytes = static_cast<const unsigned char *>(payload) + BRIDGE_HEADER_SIZE;
    uint32_t cursor = 0;
    IpcMessage *m = IpcDecodeMessage(bytes, h->innerLength, &cursor);
    int verdict = BRIDGE_REMOTE_TAKE;
    // The cursor must stop exactly at the end, so trailing bytes are refused, and the topic must
    // name the kind found inside. The source is tested for a local name before it is compared with
    // the origin, so a message from another origin with this host as its source is forged, not a
    // mismatch.
    if (m == nullptr || cursor != h->innerLength || m->kind != topicKind)
        verdict = BRIDGE_REMOTE_MALFORMED;
    else if (m->source != nullptr && isLocalName(m->source->hostName, localHost))
        verdict = BRIDGE_REMOTE_FORGED;
    else if (m->source == nullptr || strncmp(m->source->hostName, h->origin, IpcHostNameMax) != 0)
        verdict = BRIDGE_REMOTE_MISMATCH;
    else if (dedup != nullptr && BridgeDedupSeen(dedup, h->origin, h->runId, h->sequence))
        verdict = BRIDGE_REMOTE_DUPLICATE;
    if (verdict != BRIDGE_REMOTE_TAKE) {
        // A refused message is released here; only a taken one passes to the caller through
        // *inner.
        IpcMessageFree(m);
        return verdict;
    }
    *inner = m;
    return verdict;
}

int BridgeInspectRemote(const char *prefix, const char *topic, const void *payload, size_t length,
                        const char *localHost, BridgeDedup *dedup, BridgeHeader *h, IpcMessage **inner) {
    // With runs null, ownRun accepts every run id, so an origin naming this host gives
    // BRIDGE_REMOTE_OWN, whichever run sent it.
    BridgeSelf self = {localHost, nullptr, 0};
    return BridgeInspectRemoteAs(prefix, topic, payload, length, &self, dedup, h, inner);
}

int BridgePrepareLocal(const void *data, uint32_t length, const BridgeKinds *kinds, const char *localHost,
                       uint64_t runId, uint64_t *sequence, unsigned char *out, uint32_t *written, int32_t *kind) {
    int32_t outerKind = 0;
    uint32_t sender = 0;
    IpcMessage *m = IpcMonDecodeDelivery(data, length, &outerKind, &sender);
    if (m == nullptr) return BRIDGE_LOCAL_MALFORMED;
    int verdict = BRIDGE_LOCAL_CARRY;
    if (!BridgeKindsHas(kinds, m->kind)) {
        verdict = BRIDGE_LOCAL_KIND;
    } else if (m->source != nullptr && !isLocalName(m->source->hostName, localHost)) {
        verdict = BRIDGE_LOCAL_REMOTE;
    } else {
        // A message without a source counts as local, but needs one to carry the host name: the
        // receiving side treats a missing source as a mismatch.
        if (m->source == nullptr) m->source = IpcContextIdNew(-1, -1, -1, -1, nullptr, -1, -1);
        // strncpy adds no zero byte when the name takes all IpcHostNameMax characters, so the
        // field is cleared beforehand.
        memset(m->source->hostName, 0, sizeof m->source->hostName);
        strncpy(m->source->hostName, localHost, IpcHostNameMax);
        IpcWireBuffer buf;
        // The message is encoded straight into its final place, behind the room left for the
        // header. The header follows afterwards, since its innerLength is known only then.
        IpcWireBufferInit(&buf, out + BRIDGE_HEADER_SIZE, BRIDGE_INNER_MAX);
        uint32_t at = 0;
        memset(out + BRIDGE_HEADER_SIZE, 0, BRIDGE_INNER_MAX);
        if (IpcEncodeMessage(m, &buf, &at) == nullptr) {
            verdict = BRIDGE_LOCAL_TOO_LARGE;
        } else {
            BridgeHeader h = {};
            strncpy(h.origin, localHost, IpcHostNameMax);
            h.runId = runId;
            // Raised only once encoding has succeeded, so a message that is too large leaves no
            // gap in the numbers. With *sequence at 7, this message goes out as 8; had it failed,
            // the next would be 8.
            h.sequence = ++*sequence;
            h.innerLength = at;
            BridgeHeaderWrite(&h, out);
            *written = BRIDGE_HEADER_SIZE + at;
            *kind = m->kind;
        }
    }
    IpcMessageFree(m);
    return verdict;
}
