// A tool's session with the daemon (the high-level side of librtzclient):
// the tool's own window and context id, the announce (INIT then CONTEXT),
// registrations, multicast sends, SHUTDOWN, and callbacks for deliveries and
// INIT notices. Context ids also have a text form for people and command
// lines. A process may hold several sessions: each has its own window, and
// all their state lies in RtzSession (the shared window procedure finds the
// session of a window in the list of open sessions, the library's one datum
// of file scope). A tool may follow whichever daemon runs, stay joined to its
// monitor window, and handle its own messages and timers while a session
// serves (docs/joining.md).
#pragma once

#include "ipc/ipcmon.h"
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
    RTZ_ERR_REFUSED = 6,        // the daemon answered RTZ_RESULT_REFUSED: it could not take it
    RTZ_ERR_DAEMON_GONE = 7,    // the daemon's window went away while the session served
    RTZ_ERR_NO_MONITOR = 8,     // no window titled "RTZ monitor" (a daemon without one)
    RTZ_ERR_TIMEOUT = 9,        // the daemon's answer did not come in time
    RTZ_ERR_BAD_ANSWER = 10,    // the daemon's answer did not decode or was incomplete
    RTZ_ERR_LOCAL_HOST = 11,    // the switch RTZ_LOCAL_HOST is refused (lastError says why)
};
// A short text for a status ("no daemon is running", ...); never null.
const char *RtzStatusText(int status);

// Called with each delivery's decoded inner message (valid during the call
// only; the session frees it afterwards).
typedef void (*RtzDeliveryFn)(const IpcMessage *message, void *context);
// Called with the window of a client that has just sent INIT.
typedef void (*RtzInitNoticeFn)(uint32_t appWindow, void *context);
// Called when a session that serves with rejoin set has announced itself and
// registered again with a new daemon, whose window is daemon.
typedef void (*RtzRejoinFn)(PlatHwnd daemon, void *context);
// Called, for a session that has joined the monitor window, with each
// multicast that passed through the daemon: the outer message's kind, the
// window that sent it and the decoded inner message (valid during the call).
typedef void (*RtzMonitorFn)(int32_t outerKind, uint32_t senderWindow, const IpcMessage *message, void *context);
// Called, for a session that has joined the monitor window with this set,
// with each event the daemon tells (joins, leaves, deliveries: ipcmon.h),
// valid during the call. Events of a what not known here are not passed on.
typedef void (*RtzMonitorEventFn)(const IpcMonEvent *event, void *context);

// What a serving session's daemon check (and a following session's open)
// found and did, told to onNotice with the daemon's window (0 when none) and
// a status. Notices come as often as the check runs; a tool that says
// something once per daemon keeps its own flags.
enum RtzNotice {
    RTZ_NOTICE_NO_DAEMON = 1,   // no daemon runs, and the session had joined none (status RTZ_ERR_NO_DAEMON)
    RTZ_NOTICE_GONE = 2,        // the daemon joined has gone and none runs now (RTZ_ERR_DAEMON_GONE)
    RTZ_NOTICE_JOIN = 3,        // a new daemon was joined (RTZ_OK), or a request of the join failed
                                // (its status; the next check tries again)
    RTZ_NOTICE_MONITOR = 4,     // keepMonitor: the monitor window was joined (RTZ_OK), or not:
                                // RTZ_ERR_NO_MONITOR, RTZ_ERR_REFUSED, RTZ_ERR_NOT_DELIVERED (lastError says why)
    RTZ_NOTICE_LOOP_ERROR = 5,  // the first error of the window system in a serve (RTZ_ERR_WINDOW; lastError
                                // says why); the loop goes on
};
typedef void (*RtzNoticeFn)(int notice, PlatHwnd daemon, int status, void *context);
// Called every timerMs while the session serves (RtzSessionServe).
typedef void (*RtzTimerFn)(void *context);

struct RtzList;

// One registration the session made, remembered so that it can be made again
// with a new daemon.
struct RtzRegistration {
    int32_t kind;                // the kind registered for
    bool hasSenderPattern;       // senderPattern holds a pattern (else: every sender)
    IpcContextId senderPattern;  // the sender pattern given
};

// A session. The tool sets the callbacks and the settings before
// RtzSessionOpen (which keeps them and resets every other field) or between
// two calls; the rest is the library's, for the tool to read at most.
struct RtzSession {
    PlatHwnd daemon;                 // the daemon's window, found by RtzSessionOpen (follow: 0 while none is joined)
    PlatHwnd window;                 // this tool's own receiving window
    IpcContextId id;                 // this tool's identity (source of its sends)
    RtzDeliveryFn onDelivery;        // deliveries, or null to drop them
    RtzInitNoticeFn onInit;          // INIT notices, or null to drop them
    void *context;                   // passed to every callback
    uint32_t undecodable;            // deliveries that did not decode (dropped)
    const char *lastError;           // the window system's reason after a failure
    bool rejoin;                     // RtzSessionServe waits for a new daemon when this one goes
    RtzRejoinFn onRejoin;            // told after each rejoin, or null
    RtzMonitorFn onMonitor;          // monitor deliveries, or null to drop them
    RtzMonitorEventFn onEvent;       // monitor events, or null: a JOIN does not ask for them
    PlatHwnd monitor;                // the monitor window joined, or 0
    bool announced;                  // RtzSessionAnnounce succeeded (a rejoin announces again)
    RtzRegistration *registrations;  // the registrations made and not withdrawn (znMalloc'd)
    uint32_t registrationCount;      // entries in use
    uint32_t registrationRoom;       // entries allocated

    // Settings of the tool, kept by RtzSessionOpen:
    bool follow;               // follow whichever daemon runs (RtzSessionOpen, RtzSessionServe)
    bool keepMonitor;          // stay joined to the monitor window of the daemon joined (RtzSessionServe)
    uint32_t checkMs;          // the daemon check's interval while serving, ms (0: RTZ_DAEMON_CHECK_MS)
    RtzNoticeFn onNotice;      // told what the daemon check found and did, or null
    PlatWndProc fallbackProc;  // the messages the session does not take itself (see RtzSessionServe)
    uint32_t timerMs;          // the tool's timer while serving, ms (0: none)
    RtzTimerFn onTimer;        // called by the tool's timer, or null (no timer)

    // The library's state of the session (reset by RtzSessionOpen):
    bool stopping;         // RtzSessionStop was called, or the serve loop must end
    bool daemonGone;       // the check found the daemon's window gone (no rejoin, no follow)
    bool awaitingDaemon;   // rejoin, follow: no daemon is joined, a new one is awaited
    bool rejoinMonitor;    // rejoin without keepMonitor: join the new daemon's monitor window too
    RtzList *listing;      // the list being received (RtzSessionList), or null
    PlatHwnd listMonitor;  // the monitor window it was asked of
    int listStatus;        // how the listing ended (RTZ_OK once its end arrived)
    bool listDone;         // the listing has ended
    uint32_t listStart;    // tick of the list request
    uint32_t listTimeout;  // its deadline, in ms after listStart
    RtzSession *nextOpen;  // the next open session (the window procedure's list)
};

// Finds the daemon and makes the tool's window; the callbacks and settings
// may be set in s before or after (they are kept; every other field is
// reset). id null: RtzContextIdDefault. Returns RTZ_OK, or
// RTZ_ERR_LOCAL_HOST (a bad RTZ_LOCAL_HOST, IpcLocalHostFault; nothing is
// looked for), RTZ_ERR_NO_DAEMON or RTZ_ERR_WINDOW (then nothing is left open).
//
// With follow set, a session follows whichever daemon runs: the open makes
// the window whether a daemon runs or not, then makes the first daemon check
// at once (onNotice is told of it); RTZ_ERR_LOCAL_HOST and RTZ_ERR_WINDOW are
// its only failures.
// Joining a daemon (at that check or at any later one) announces the
// session, makes every remembered registration, and calls onRejoin; while
// none is joined daemon is 0 and the requests below give
// RTZ_ERR_NOT_DELIVERED. A daemon that goes is awaited as with rejoin, and
// RtzSessionServe never returns RTZ_ERR_DAEMON_GONE.
//
// Every request below returns RTZ_OK when the daemon took it,
// RTZ_ERR_REFUSED when it answered RTZ_RESULT_REFUSED (it could not take it;
// nothing changed), RTZ_ERR_NOT_DELIVERED when the window system failed.
int RtzSessionOpen(RtzSession *s, const IpcContextId *id);
// INIT with the tool's window, then CONTEXT with its id, back to back (a
// context binds to the window of the latest INIT, whoever sent it).
int RtzSessionAnnounce(RtzSession *s);
// REGISTER / UNREGISTER the tool for kind, accepting senders that match
// senderPattern (null: every sender). UNREGISTER removes only a registration
// with the same kind and the same sender pattern. The session remembers the
// registrations the daemon took (and forgets those withdrawn) for a rejoin.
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
// Serves the tool's window (deliveries, INIT notices, monitor deliveries)
// until RtzSessionStop is called or the window is destroyed (on POSIX:
// SIGINT/SIGTERM). About every RTZ_DAEMON_CHECK_MS it checks that the
// daemon's window still exists and is still the one titled "RTZ". When it is
// gone: without rejoin, returns RTZ_ERR_DAEMON_GONE; with rejoin, goes on
// serving, waits for a new daemon, then announces itself again (when it had),
// makes every remembered registration again, joins the new monitor window
// (when it had joined one), and calls onRejoin. A rejoin whose requests fail
// waits for the next daemon. An error of the window system does not end it
// (the first is kept in lastError and told to onNotice). The check runs every
// checkMs when that is set, and tells onNotice what it found and did.
//
// With keepMonitor set, the session stays joined to the monitor window: each
// check while a daemon is joined joins the window titled "RTZ monitor" when
// the session has not joined it (it was absent, refused, not reached, or it
// is another window now) and tells onNotice each time (RTZ_NOTICE_MONITOR);
// the monitor is then no part of a rejoin (a daemon without one is joined).
//
// The tool's own messages: every message the session does not take itself
// goes to fallbackProc with its result returned to the sender (null: copy
// data and timers are dropped, the rest goes to platDefWindowProc). The
// session takes deliveries (RTZ_REQ_DATA), INIT notices, the deliveries of
// the monitor joined while onMonitor is set (with onMonitor null they go to
// fallbackProc as they came, for the tool to decode with RtzMonitorDecode),
// a list's answers from the monitor asked, its timers
// (RTZ_TIMER_DAEMON_CHECK, RTZ_TIMER_LIST_DEADLINE, RTZ_TIMER_TOOL) and
// WM_DESTROY (which ends the loop). RtzSessionForWindow gives the procedure
// its session. The tool's timer: with timerMs and onTimer set, onTimer is
// called about every timerMs while the session serves (timer RTZ_TIMER_TOOL
// of its window).
//
// Returns RTZ_OK, RTZ_ERR_DAEMON_GONE, or RTZ_ERR_WINDOW (nothing served;
// lastError says why) when the tool's timer cannot be set.
int RtzSessionServe(RtzSession *s);
// Makes RtzSessionServe return once the current message is handled; may be
// called from a callback.
void RtzSessionStop(RtzSession *s);
// Destroys the tool's window (unless window was set to 0 first), frees the
// remembered registrations and takes the session off the list of open
// sessions. Sends nothing (call RtzSessionShutdown, and
// RtzSessionMonitorLeave, first).
void RtzSessionClose(RtzSession *s);
// The open session whose window is hwnd, or null (for a fallbackProc, which
// finds its tool's state in the session's context).
RtzSession *RtzSessionForWindow(PlatHwnd hwnd);

// How often a serving session checks the daemon's window by default, in
// milliseconds, and the timers it sets on its window: the daemon check, a
// list's deadline and the tool's timer (a fallbackProc never sees them; it
// may set timers of other ids for itself).
constexpr uint32_t RTZ_DAEMON_CHECK_MS = 1000;
constexpr uintptr_t RTZ_TIMER_DAEMON_CHECK = 1;
constexpr uintptr_t RTZ_TIMER_LIST_DEADLINE = 2;
constexpr uintptr_t RTZ_TIMER_TOOL = 3;

// --- The monitor window: who is there, and every multicast that passes ---

// One announced context, as the monitor window lists it.
struct RtzListContext {
    uint32_t window;                   // the client's window
    IpcContextId id;                   // its context id
    bool hasProcess;                   // the daemon sent the process fields below (a daemon that does not: false)
    uint32_t pid;                      // the window's process (0: not known)
    uint32_t age;                      // seconds since the context was made
    char name[RTZ_MON_NAME_SIZE + 1];  // the process's name ("" when not known)
};
// One registration, as the monitor window lists it.
struct RtzListRegistration {
    int32_t kind;                // the kind registered for
    IpcContextId context;        // the registering context
    bool hasSenderPattern;       // senderPattern holds a pattern (else: every sender)
    IpcContextId senderPattern;  // the sender pattern
};
// The lists of a daemon, in its list order (contexts most recent first).
struct RtzList {
    RtzListContext *contexts;                // contextCount entries (znMalloc'd, or null)
    uint32_t contextCount;                   // contexts received
    RtzListRegistration *registrations;      // registrationCount entries (znMalloc'd, or null)
    uint32_t registrationCount;              // registrations received
    uint32_t contextRoom, registrationRoom;  // entries allocated
    bool ended;                              // the end block arrived
    uint32_t endContexts;                    // the counts the end block gave
    uint32_t endRegistrations;
};

// Record sizes of a list part, the end block and a monitor delivery's header,
// under the names tools have used; the layouts are those of ipc/ipcmon.h: a
// context is 'C', the window (u32 LE) and the context id image; a
// registration 'R', the kind (i32 LE), the context image, 1 or 0 (sender
// pattern present) and the pattern image.
constexpr uint32_t RTZ_LIST_CONTEXT_SIZE = RTZ_MON_CONTEXT_RECORD;
constexpr uint32_t RTZ_LIST_REGISTRATION_SIZE = RTZ_MON_DISPATCH_RECORD;
constexpr uint32_t RTZ_LIST_PART_MAX = RTZ_MON_PART_MAX;  // the most bytes of one part
constexpr uint32_t RTZ_LIST_END_SIZE = RTZ_MON_END_SIZE;  // the end block: contexts, registrations (u32 LE each)
// A monitor delivery's header: outer kind, sender window, then the message.
constexpr uint32_t RTZ_MONITOR_HEADER = RTZ_MON_DATA_HEADER;
constexpr uint32_t RTZ_LIST_TIMEOUT_MS = 10000;

// Adds the records of one list part (length bytes at data) to list. Returns
// RTZ_OK, or RTZ_ERR_BAD_ANSWER when the part is empty of sense: an unknown
// tag, a record cut short, a presence byte other than 0 or 1, or more than
// RTZ_LIST_PART_MAX bytes; then list keeps the records before the bad one.
// Never reads outside the part.
int RtzListAddPart(RtzList *list, const void *data, uint32_t length);
// Takes the end block into list. Returns RTZ_OK, or RTZ_ERR_BAD_ANSWER when it
// is not exactly RTZ_LIST_END_SIZE bytes or its counts differ from the
// records received (a part was lost).
int RtzListEnd(RtzList *list, const void *data, uint32_t length);
// Frees the entries of list and empties it.
void RtzListFree(RtzList *list);
// Decodes one monitor delivery. Returns true with *outerKind, *senderWindow
// and *message (the caller frees it with IpcMessageFree) filled; false, with
// *message null, when it is shorter than its header or its message does not
// decode within it.
bool RtzMonitorDecode(const void *data, uint32_t length, int32_t *outerKind, uint32_t *senderWindow,
                      IpcMessage **message);

// Asks the monitor window for the lists, with the process of each context
// (RTZ_MON_LIST_PROCESSES), and serves the session's window until
// they have all arrived, at most timeoutMs (0: RTZ_LIST_TIMEOUT_MS). *list is
// emptied first and filled; the caller frees it with RtzListFree. Returns
// RTZ_OK, RTZ_ERR_NO_MONITOR, RTZ_ERR_REFUSED, RTZ_ERR_NOT_DELIVERED,
// RTZ_ERR_TIMEOUT (then *list holds what came), or RTZ_ERR_BAD_ANSWER.
int RtzSessionList(RtzSession *s, RtzList *list, uint32_t timeoutMs);
// Joins the monitor window: from then on onMonitor is called, while the
// session serves, with every multicast the daemon handles (except the
// session's own), and onEvent, when set, with every event (the JOIN then
// carries RTZ_MON_JOIN_EVENTS; a daemon that knows no events sends none).
// Returns RTZ_OK, RTZ_ERR_NO_MONITOR, RTZ_ERR_REFUSED (the daemon has its
// fill of monitors) or RTZ_ERR_NOT_DELIVERED.
int RtzSessionMonitorJoin(RtzSession *s);
// Leaves the monitor window joined; RTZ_OK when none was joined.
int RtzSessionMonitorLeave(RtzSession *s);

// The default identity of this process: words 0-3 zero, the local host name
// (IpcLocalHostName: RTZ_LOCAL_HOST, else the build's), word4 the process id
// (unique on the host, as SHUTDOWN needs), word5 zero.
void RtzContextIdDefault(IpcContextId *id);
// Context ids as text: "w0.w1.w2.w3@host/w4.w5", words in decimal (a leading
// '-' allowed) or hexadecimal with 0x, host up to 15 characters other than
// '/' and may be empty; "any" is the all-zero id. Returns false, leaving *id
// as it was, for any other text.
bool RtzContextIdParse(const char *text, IpcContextId *id);
// Writes the text form into out (size bytes; IpcContextIdTextMax, 88, are
// always enough); cut and terminated when smaller (IpcContextIdFormat).
void RtzContextIdFormat(const IpcContextId *id, char *out, size_t size);
