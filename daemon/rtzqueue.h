// The daemon's request queue: every request to its windows is served alone.
// One that arrives while another is being served (a handler waits in a send,
// and the window system hands the daemon the next sent request) waits here,
// with a copy of its payload, until the one before it has ended.
#pragma once

#include "ipc/rtzproto.h"
#include "platform/platwin.h"

#include <cstdint>

// Bytes waiting in the queue past which input is held, and the most it takes.
constexpr uint32_t RTZ_QUEUE_HOLD_BYTES = 1u << 20;
constexpr uint32_t RTZ_QUEUE_MAX_BYTES = 16u << 20;
// Requests waiting in the queue past which input is held too: what a newcomer
// waits behind is bound by a count, not only by the bytes of small requests.
constexpr uint32_t RTZ_QUEUE_HOLD_COUNT = 256;
// Requests of one sender that may wait while input is held; past it the
// sender's next one is refused until its own have been served. Win32 only
// (0: none): the Win32 layer cannot hold input, and a delivery that outlasts
// its short hold takes every sender's requests again; on POSIX the hold
// keeps the senders out instead.
#ifdef _WIN32
constexpr uint32_t RTZ_QUEUE_SENDER_SHARE = 32;
#else
constexpr uint32_t RTZ_QUEUE_SENDER_SHARE = 0;
#endif
// Queued requests a sender that arrives from the loop while input is held
// waits for.
constexpr uint32_t RTZ_QUEUE_CATCH_UP = 64;

// The private message that makes the daemon's window serve the next queued
// request from the top-level loop (its parameters are not used).
constexpr uint32_t RTZ_WM_DRAIN = PLAT_WM_USER + 2;

// What a queued request holds while it waits, as the admit hook took it; the
// release hook gives it back when the request leaves the queue.
struct RtzQueueHold {
    uint32_t total;   // 0, or the request code whose total counts it (CONTEXT, REGISTER)
    PlatHwnd window;  // 0, or the window whose cap counts it (a CONTEXT)
};
// The queue's hooks, set once at start by whoever owns a request's life (the
// dispatcher): the queue itself knows nothing of what it holds.
// - admit: before a request is queued; RTZ_RESULT_TAKEN to queue it, with
//   what it holds while it waits in *hold, or the refusal to answer (the
//   hook traces it);
// - release: the request left the queue (served, or dropped by a reset);
// - after: after every request served (and every RtzRunAlone), inside the
//   serving state, outside any list walk.
struct RtzQueueHooks {
    int32_t (*admit)(uint32_t sender, const PlatCopyData *request, RtzQueueHold *hold);
    void (*release)(const RtzQueueHold *hold);
    void (*after)();
};
// Sets the hooks (copied); null for none.
void RtzQueueSetHooks(const RtzQueueHooks *hooks);

// Serves one request: serve(sender, request) runs at once when no request is
// being served and none waits, and its result is returned as soon as it has
// been served. A request that arrives while one is being served (a handler
// waits in a send, and the window system hands the daemon the next sent
// request), or while others wait, is queued at the end with a copy of its
// payload and its serve function, and taken (RTZ_RESULT_TAKEN). The queue is
// served one request at a time, in arrival order, from the top-level loop:
// after each served request RTZ_WM_DRAIN is posted to the daemon's window
// (RtzState.hWndMain) while requests wait, and each one serves the oldest
// (RtzDrainOne). So every request runs alone, its trace lines stay together,
// nothing a waiting handler walks is changed or freed under it, and no sender
// waits for more than its own request and the one being served. The after
// hook runs after each request. Where the drain cannot be
// posted, the queue is served at once, as a whole. A queued request is served
// for certain:
// - while the queue holds more than RTZ_QUEUE_HOLD_BYTES or more than
//   RTZ_QUEUE_HOLD_COUNT requests, input is held (platHoldInput) until it is
//   back under seven eighths of both, so that other senders wait, each for
//   a short drain only; a sender that arrives from the loop meanwhile waits
//   while up to RTZ_QUEUE_CATCH_UP queued requests are served;
// - while input is held, a request from a sender (the word parameter) with
//   the sender's share (RTZ_QUEUE_SENDER_SHARE; RtzQueueSetSenderShare)
//   of requests waiting already is refused: traced
//   "Request refused: sender's share reached" and RTZ_RESULT_REFUSED;
// - when it would pass RTZ_QUEUE_MAX_BYTES (record and payload), the request
//   is refused: traced "Request dropped: queue full" and RTZ_RESULT_REFUSED;
// - a request the admit hook refuses is refused at once (the dispatcher's
//   refuses a CONTEXT or REGISTER past a total, or a CONTEXT past its
//   window's cap: rtzdispatch.h).
// An unwinding serve leaves the gate open and the queue for the next call.
typedef int32_t (*RtzServeFn)(uint32_t sender, const PlatCopyData *request);
int32_t RtzSerialize(uint32_t sender, const PlatCopyData *request, RtzServeFn serve);
// Runs fn(a, b) alone, as a request that cannot be refused, then schedules
// the queue like a served request; false (and nothing run) while a request
// is being served.
bool RtzRunAlone(void (*fn)(uintptr_t a, intptr_t b), uintptr_t a, intptr_t b);
// RTZ_WM_DRAIN: serves the oldest queued request, when none is being served,
// and posts the next drain while more wait.
void RtzDrainOne();
// Number of requests waiting in the queue.
uint32_t RtzQueuedCount();
// The sender's share in force (tests set it; 0: none).
void RtzQueueSetSenderShare(uint32_t share);
// Frees every queued request, unserved (tests; the daemon never calls it).
void RtzQueueReset();
