// What rtzbridge puts on the broker and takes from it: a header of our own
// (origin host, run id, sequence) before exactly the re-encoded inner message
// of a multicast, one topic per kind (<prefix>/<kind>), and the rules that
// decide what crosses: only messages that originated here go out; from the
// broker, nothing of our own, nothing that claims to come from this host or
// from no host, nothing whose origin is not its source's host, no
// duplicate, nothing over 2048 bytes, nothing malformed.
#pragma once

#include "ipc/ipcrec.h"
#include "tools/rtzbridge/bridgeconfig.h"
#include "tools/rtzbridge/bridgededup.h"

#include <cstddef>
#include <cstdint>

// The header, BRIDGE_HEADER_SIZE bytes, numbers little-endian:
//   0  4  magic "RZB1"
//   4 16  origin host: 1 to 15 characters, a zero byte, zeros to the end
//  20  8  run id, chosen at random when the bridge starts
//  28  8  sequence: 1 for the run's first message, one more for each next
//  36  4  length of the inner message that follows (the rest of the payload)
//  40     the inner message, encoded (at most BRIDGE_INNER_MAX bytes)
constexpr uint32_t BRIDGE_HEADER_SIZE = 40;
constexpr uint32_t BRIDGE_INNER_MAX = 2048;
constexpr uint32_t BRIDGE_PAYLOAD_MAX = BRIDGE_HEADER_SIZE + BRIDGE_INNER_MAX;
constexpr uint32_t BRIDGE_TOPIC_MAX = 256;  // bytes of a topic and its zero byte

// The header's fields.
struct BridgeHeader {
    char origin[IpcHostNameMax + 1];  // the host whose bridge published it
    uint64_t runId;                   // that bridge's run
    uint64_t sequence;                // the message's number in the run
    uint32_t innerLength;             // bytes of the inner message
};

// Results of BridgeHeaderParse.
enum BridgeParseResult {
    BRIDGE_PARSE_OK = 0,
    BRIDGE_PARSE_SHORT,     // fewer bytes than a header
    BRIDGE_PARSE_MAGIC,     // not "RZB1"
    BRIDGE_PARSE_HOST,      // origin empty, not terminated, or bytes after its zero
    BRIDGE_PARSE_LENGTH,    // length field differs from the bytes that follow
    BRIDGE_PARSE_OVERSIZE,  // more than BRIDGE_INNER_MAX bytes follow the header
};

// Writes the header (h->innerLength as given) into the first
// BRIDGE_HEADER_SIZE bytes of out. The origin is cut to 15 characters.
void BridgeHeaderWrite(const BridgeHeader *h, unsigned char *out);
// Reads the header of a payload of length bytes; never reads outside them.
// On BRIDGE_PARSE_OK *h is filled and the inner message is the innerLength
// bytes at data + BRIDGE_HEADER_SIZE; otherwise *h is unspecified.
int BridgeHeaderParse(const void *data, size_t length, BridgeHeader *h);

// Writes "<prefix>/<kind>" into out (BRIDGE_TOPIC_MAX bytes); false when it
// does not fit.
bool BridgeTopicFor(const char *prefix, int32_t kind, char *out);
// The kind of a topic "<prefix>/<kind>" (kind in decimal as BridgeTopicFor
// writes it); false for any other topic.
bool BridgeTopicKind(const char *prefix, const char *topic, int32_t *kind);
// What the "connected" line adds for the QoS the broker granted to the
// subscription (the SUBACK's code): "" for 1 or 2; for 0 that what comes
// while the bridge is away is lost; for 128 and up that nothing arrives.
void BridgeSubscriptionNote(int granted, const char *subscription, char *out, size_t size);

// What becomes of a message from the broker (BridgeInspectRemote).
enum BridgeRemoteVerdict {
    BRIDGE_REMOTE_TAKE = 0,   // re-send it to the local daemon
    BRIDGE_REMOTE_MALFORMED,  // header, topic or inner message does not parse, or they disagree
    BRIDGE_REMOTE_OVERSIZE,   // the inner message is over 2048 bytes
    BRIDGE_REMOTE_OWN,        // its origin is this host (the broker echoes our publications)
    BRIDGE_REMOTE_MISMATCH,   // its origin is not the host of its inner source
    BRIDGE_REMOTE_DUPLICATE,  // taken before (or too old to tell)
    BRIDGE_REMOTE_FORGED,     // origin or inner source's host empty, "zhnmDFLT", or this host (not our echo)
};

// This host as the rules see it.
struct BridgeSelf {
    const char *host;      // the local host name
    const uint64_t *runs;  // run ids of this host's bridge whose echoes are its own; null: any run
    int runCount;          // entries in runs
};

// Checks a message from the broker (topic and payload of length bytes) for
// this host (self) and, when it passes every rule, records it in dedup
// (null: no duplicate check). Returns a verdict; with BRIDGE_REMOTE_TAKE,
// *inner is the decoded inner message (the caller frees it with
// IpcMessageFree) and *h its header; otherwise *inner is null. Reads nothing
// outside the payload. The rules, in order: oversize, malformed (header,
// topic); an empty origin, "zhnmDFLT", or this host's name from a run not in
// self->runs, forged; this host's name otherwise, own; malformed (inner
// message); an inner source's host that is empty, "zhnmDFLT" or this host's,
// forged; an origin that is not the inner source's host, mismatch; duplicate.
int BridgeInspectRemoteAs(const char *prefix, const char *topic, const void *payload, size_t length,
                          const BridgeSelf *self, BridgeDedup *dedup, BridgeHeader *h, IpcMessage **inner);
// BridgeInspectRemoteAs for localHost, with every run of it taken as its own.
int BridgeInspectRemote(const char *prefix, const char *topic, const void *payload, size_t length,
                        const char *localHost, BridgeDedup *dedup, BridgeHeader *h, IpcMessage **inner);

// What becomes of a multicast seen through the monitor window
// (BridgePrepareLocal).
enum BridgeLocalVerdict {
    BRIDGE_LOCAL_CARRY = 0,  // publish it
    BRIDGE_LOCAL_KIND,       // its kind is not carried
    BRIDGE_LOCAL_REMOTE,     // its source is on another host: it came from a bridge, never sent again
    BRIDGE_LOCAL_MALFORMED,  // the monitor delivery does not parse
    BRIDGE_LOCAL_TOO_LARGE,  // re-encoded with the local host name it exceeds 2048 bytes
};

// Reads a monitor delivery of length bytes (the daemon's format, read with
// IpcMonDecodeDelivery of ipc/ipcmon.h). When its inner message is of a
// carried kind and originated on this host (source host localHost,
// "zhnmDFLT" or empty), rewrites the source host to localHost, re-encodes
// the message after a header (origin localHost, runId, the sequence
// ++*sequence) into out (BRIDGE_PAYLOAD_MAX bytes) and sets *written and
// *kind. Returns a verdict; out is written only for BRIDGE_LOCAL_CARRY.
int BridgePrepareLocal(const void *data, uint32_t length, const BridgeKinds *kinds, const char *localHost,
                       uint64_t runId, uint64_t *sequence, unsigned char *out, uint32_t *written, int32_t *kind);
