// A tool's session with the daemon (the high-level side of librtzclient):
// the tool's own window and context id, the announce (INIT then CONTEXT),
// registrations, multicast sends, SHUTDOWN, and callbacks for deliveries and
// INIT notices. Context ids also have a text form for people and command
// lines. One session per process: the receiving window's procedure is shared.
#pragma once

#include "ipc/ipcrec.h"
#include "platform/platwin.h"

#include <cstddef>
#include <cstdint>

// Results of the session calls. RtzStatusText names each one.
enum RtzStatus {
    RTZ_OK = 0,
    RTZ_ERR_NO_DAEMON = 1,      // no window titled "RTZ" (no daemon runs)
    RTZ_ERR_NOT_DELIVERED = 2,  // the window system could not deliver the request
    RTZ_ERR_WINDOW = 3,         // the tool's own window could not be made
    RTZ_ERR_TOO_LARGE = 4,      // the request does not encode within 2048 bytes
    RTZ_ERR_ARGUMENT = 5,       // a kind not above 0, a missing record, a bad text
};
// A short text for a status ("no daemon is running", ...); never null.
const char *RtzStatusText(int status);

// Called with each delivery's decoded inner message (valid during the call
// only; the session frees it afterwards).
typedef void (*RtzDeliveryFn)(const IpcMessage *message, void *context);
// Called with the window of a client that has just sent INIT.
typedef void (*RtzInitNoticeFn)(uint32_t appWindow, void *context);

struct RtzSession {
    PlatHwnd daemon;           // the daemon's window, found by RtzSessionOpen
    PlatHwnd window;           // this tool's own receiving window
    IpcContextId id;           // this tool's identity (source of its sends)
    RtzDeliveryFn onDelivery;  // deliveries, or null to drop them
    RtzInitNoticeFn onInit;    // INIT notices, or null to drop them
    void *context;             // passed to both callbacks
    uint32_t undecodable;      // deliveries that did not decode (dropped)
    const char *lastError;     // the window system's reason after a failure
};

// Finds the daemon and makes the tool's window; the callbacks may be set in
// s before or after. id null: RtzContextIdDefault. Returns RTZ_OK, or
// RTZ_ERR_NO_DAEMON / RTZ_ERR_WINDOW (then nothing is left open).
int RtzSessionOpen(RtzSession *s, const IpcContextId *id);
// INIT with the tool's window, then CONTEXT with its id, back to back (a
// context binds to the window of the latest INIT, whoever sent it).
int RtzSessionAnnounce(RtzSession *s);
// REGISTER / UNREGISTER the tool for kind, accepting senders that match
// senderPattern (null: every sender). UNREGISTER removes only a registration
// with the same kind and the same sender pattern.
int RtzSessionRegister(RtzSession *s, int32_t kind, const IpcContextId *senderPattern);
int RtzSessionUnregister(RtzSession *s, int32_t kind, const IpcContextId *senderPattern);
// MULTICAST SEND of inner (kind, destination pattern, payload; a null source
// is taken as the session's id). The caller keeps inner. RTZ_ERR_TOO_LARGE
// when it does not encode within 2048 bytes with its envelope.
int RtzSessionSend(RtzSession *s, const IpcMessage *inner);
// Sends a string, a 32-bit integer or raw bytes of kind to destination (null:
// everybody else).
int RtzSessionSendText(RtzSession *s, int32_t kind, const IpcContextId *destination, const char *text);
int RtzSessionSendInt(RtzSession *s, int32_t kind, const IpcContextId *destination, int32_t value);
int RtzSessionSendBytes(RtzSession *s, int32_t kind, const IpcContextId *destination, const void *bytes, uint32_t size);
// Sends one raw request: code and payload bytes as they are.
int RtzSessionSendRequest(RtzSession *s, uint32_t code, const void *data, uint32_t length);
// SHUTDOWN with the session's id: the daemon drops every registration with
// the same host name and word4, and the contexts identical to the id.
int RtzSessionShutdown(RtzSession *s);
// Serves the tool's window (deliveries, INIT notices) until RtzSessionStop is
// called or the window is destroyed (on POSIX: SIGINT/SIGTERM). Returns
// RTZ_OK, or RTZ_ERR_NOT_DELIVERED when the window system fails.
int RtzSessionServe(RtzSession *s);
// Makes RtzSessionServe return once the current message is handled; may be
// called from a callback.
void RtzSessionStop(RtzSession *s);
// Destroys the tool's window. Sends nothing (call RtzSessionShutdown first).
void RtzSessionClose(RtzSession *s);

// The default identity of this process: words 0-3 zero, the local host name
// (the build's RTZ_LOCAL_HOST), word4 the process id (unique on the host, as
// SHUTDOWN needs), word5 zero.
void RtzContextIdDefault(IpcContextId *id);
// Context ids as text: "w0.w1.w2.w3@host/w4.w5", words in decimal (a leading
// '-' allowed) or hexadecimal with 0x, host up to 15 characters other than
// '/' and may be empty; "any" is the all-zero id. Returns false, leaving *id
// as it was, for any other text.
bool RtzContextIdParse(const char *text, IpcContextId *id);
// Writes the text form into out (size bytes, at least 80 are enough); cut
// and terminated when smaller.
void RtzContextIdFormat(const IpcContextId *id, char *out, size_t size);
