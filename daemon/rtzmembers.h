// The daemon's side of slow, hung and vanished members: every send to a
// client waits at most the send timeout; a window that timed out counts as
// hung, and one whose send took longer than the slow bound as busy; what is
// meant for either waits in a bounded queue of its own and is handed to it
// one send at a time without holding the daemon (the window layer's
// asynchronous send); a window the platform says is gone is forgotten with
// its contexts and registrations once the list walk that found it has ended.
#pragma once

#include "platform/platwin.h"

#include <cstdint>

// The send timeout in milliseconds when RTZ_SEND_TIMEOUT is unset; 0 = wait
// without limit.
constexpr uint32_t RTZ_SEND_TIMEOUT_DEFAULT = 5000;
// The slow bound in milliseconds when RTZ_SLOW_MS is unset: a window whose
// send took longer is busy from then on; 0 = no window is ever busy.
constexpr uint32_t RTZ_SLOW_MS_DEFAULT = 250;

// Bounds of what waits for one hung or busy window, and for all of them
// together; a delivery past a bound is dropped ("Dropped for window") and
// counted.
constexpr uint32_t RTZ_PENDING_MAX_COUNT = 256;          // deliveries per window
constexpr uint32_t RTZ_PENDING_MAX_BYTES = 1u << 20;     // payload bytes per window
constexpr uint32_t RTZ_PENDING_TOTAL_BYTES = 64u << 20;  // payload bytes over all hung windows

// The private message the window system posts to the daemon's window when a
// window that timed out answers again (word parameter: that window; long
// parameter: the notice's token, RtzMembersStart).
constexpr uint32_t RTZ_WM_AWAKE = PLAT_WM_USER + 1;
// The private message that brings the outcome of an asynchronous send (word
// parameter: its token; long parameter: its PlatSendStatus).
constexpr uint32_t RTZ_WM_SENT = PLAT_WM_USER + 3;

// Takes RTZ_SEND_TIMEOUT and RTZ_SLOW_MS from the switch table of
// znlib/znconfig.h (decimal numbers of milliseconds;
// 0 = no limit, no slow bound). Unset or empty keeps the default; any other
// text keeps the default and, when complain is not null, is reported through
// it in one line. Call once, at start.
void RtzReadSendTimeout(void (*complain)(const char *line));
// The send timeout in force, and (for tests) another one.
uint32_t RtzSendTimeout();
void RtzSetSendTimeout(uint32_t ms);
// The slow bound in force, and (for tests) another one.
uint32_t RtzSlowMs();
void RtzSetSlowMs(uint32_t ms);

// Names the daemon's window, which the asynchronous sends' outcomes and the
// awake notices are posted to, and draws the awake notice's secret token
// (platSetAwakeNotice). Call once the window exists.
void RtzMembersStart(PlatHwnd daemonWindow);

// What a send is: a plain INIT notice or a copy-data delivery.
struct RtzSendItem {
    PlatHwnd to;         // the window it goes to
    bool notice;         // true: the INIT notice (message 1824), false: WM_COPYDATA
    uint32_t appWindow;  // notice: the announcing window (long parameter)
    PlatHwnd from;       // copy data: word parameter
    uint32_t code;       // copy data: dwData
    const void *data;    // copy data: the bytes
    uint32_t length;     // copy data: their count
    const char *field;   // the text field of this send's trace lines (may be null)
    uint32_t process;    // the process recorded for the window, 0 = not known
};

// How RtzMemberSend ended.
enum class RtzSendOutcome : uint8_t {
    Sent = 0,      // answered, or failed for a reason that is not a vanish
    TimedOut = 1,  // traced "Send timed out" / "INIT timed out"; the window is hung now
    Queued = 2,    // the window was hung or busy: traced "Queued for window"
    Dropped = 3,   // the window was hung or busy and its queue full: traced "Dropped for window"
    Vanished = 4,  // the window is gone (or its handle was reused); it is forgotten
                   // when the current request has been served
};

// Sends one item: at once, with the timeout, when its window is neither hung
// nor busy (a send that takes longer than the slow bound is still Sent, and
// makes the window busy: traced "Window is slow"); into the window's queue
// otherwise, handed on to it asynchronously, in order, one at a time. Writes
// the lines of a timeout, a slow send, a queued and a dropped item; writes
// nothing else for Sent and Vanished (the caller writes its usual line).
// Never waits longer than the timeout.
RtzSendOutcome RtzMemberSend(const RtzSendItem *item);

// True when the window is known hung (a send to it timed out and it has not
// answered since) or busy (its queue is being handed on).
bool RtzMemberHung(PlatHwnd window);
// Marks window vanished: it is handed out by RtzMembersTakeVanished.
void RtzMemberVanished(PlatHwnd window);
// The next window found vanished and not yet taken, oldest first; 0 when
// there is none (the set is then empty). Whoever owns a request's life takes
// them between requests, never inside a list walk (RtzWindowGone).
PlatHwnd RtzMembersTakeVanished();
// Drops window's queue, if it has one: "Dropped for window" for each send
// in it, counted as dropped.
void RtzMemberForget(PlatHwnd window);
// RTZ_WM_AWAKE: the window answers again. Taken only when token is the
// notice's (others are traced "Notice ignored" and change nothing); then the
// window is no longer hung and its queue is handed on.
void RtzMemberAwake(PlatHwnd window, uint32_t token);
// RTZ_WM_SENT: an asynchronous send ended with status. Its send leaves the
// queue, traced "Delivered late" (or "Send timed out" / "INIT timed out",
// and the window is hung again; or, for a vanished window, its forgetting drops
// the rest); the next is handed on, or, once the queue is empty and the send
// came back within the slow bound, the window is served at once again. A
// token that names no send under way is traced "Notice ignored" and changes
// nothing.
void RtzMemberSent(uint32_t token, int status);

// Deliveries dropped for hung or busy windows since start (or the last reset).
uint32_t RtzMembersDropped();
// Deliveries waiting for hung or busy windows (the one being handed on included).
uint32_t RtzMembersPending();
// Forgets every hung and busy window and its queue, the vanished set and the
// count (tests; the daemon never calls it).
void RtzMembersReset();
