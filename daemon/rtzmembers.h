// The daemon's side of slow, hung and vanished members: every send to a
// client waits at most the send timeout; a window that timed out counts as
// hung and what is meant for it waits in a bounded queue of its own until it
// answers again; a window the platform says is gone is forgotten with its
// contexts and registrations once the list walk that found it has ended.
#pragma once

#include "platform/platwin.h"

#include <cstdint>

// The send timeout in milliseconds when RTZ_SEND_TIMEOUT is unset; 0 = wait
// without limit.
constexpr uint32_t RTZ_SEND_TIMEOUT_DEFAULT = 5000;

// Bounds of what waits for one hung window, and for all of them together; a
// delivery past a bound is dropped ("Dropped for window") and counted.
constexpr uint32_t RTZ_PENDING_MAX_COUNT = 256;          // deliveries per window
constexpr uint32_t RTZ_PENDING_MAX_BYTES = 1u << 20;     // payload bytes per window
constexpr uint32_t RTZ_PENDING_TOTAL_BYTES = 64u << 20;  // payload bytes over all hung windows

// The private message the window system posts to the daemon's window when a
// window that timed out answers again (its word parameter is that window).
constexpr uint32_t RTZ_WM_AWAKE = PLAT_WM_USER + 1;

// Reads RTZ_SEND_TIMEOUT (a decimal number of milliseconds; 0 = no limit).
// Unset or empty keeps the default; any other text keeps the default and,
// when complain is not null, is reported through it in one line. Call once,
// at start.
void RtzReadSendTimeout(void (*complain)(const char *line));
// The send timeout in force, and (for tests) another one.
uint32_t RtzSendTimeout();
void RtzSetSendTimeout(uint32_t ms);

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
    Queued = 2,    // the window was hung: traced "Queued for window"
    Dropped = 3,   // the window was hung and its queue full: traced "Dropped for window"
    Vanished = 4,  // the window is gone (or its handle was reused); it is forgotten
                   // when the current request has been served
};

// Sends one item: at once, with the timeout, when its window is not hung;
// into the window's queue otherwise. Writes the lines of a timeout, a queued
// and a dropped item; writes nothing for Sent and Vanished (the
// caller writes its usual line). Never waits longer than the timeout.
RtzSendOutcome RtzMemberSend(const RtzSendItem *item);

// True when the window is known hung (a send to it timed out and it has not
// answered since).
bool RtzMemberHung(PlatHwnd window);
// Marks window vanished: it is forgotten by RtzMembersSweep.
void RtzMemberVanished(PlatHwnd window);
// Forgets every window found vanished since the last sweep: removes its
// contexts, the registrations that no remaining context owns, its monitor
// entry and its queue, one trace line per removal. Called between requests,
// never inside a list walk.
void RtzMembersSweep();
// The window answers again (RTZ_WM_AWAKE): its queue is sent in order, each
// traced "Delivered late", until it is empty or a send times out again.
void RtzMemberAwake(PlatHwnd window);

// Deliveries dropped for hung windows since start (or the last reset).
uint32_t RtzMembersDropped();
// Deliveries waiting for hung windows.
uint32_t RtzMembersPending();
// Forgets every hung window and its queue, the vanished set and the count
// (tests; the daemon never calls it).
void RtzMembersReset();
