// The daemon's request queue: every request to its windows is served alone.
// One that arrives while another is being served (a handler waits in a send,
// and the window system hands the daemon the next sent request) waits here,
// with a copy of its payload, until the one before it has ended.
#pragma once

#include "ipc/rtzproto.h"
#include "platform/platwin.h"

#include <cstdint>

// Bytes waiting in the queue past which input is held, and the most it takes.
constexpr uint32_t RTZ_QUEUE_HOLD_BYTES = 4u << 20;
constexpr uint32_t RTZ_QUEUE_MAX_BYTES = 16u << 20;

// Serves one request: serve(sender, request) runs at once when no request is
// being served, and its result is returned; a request that arrives while one
// is (a handler waits in a send, and the window system hands the daemon the
// next sent request) is queued with a copy of its payload and its serve
// function, and the outermost call serves the queued ones in arrival order
// before it returns. So every request runs alone, its trace lines stay
// together, and nothing a waiting handler walks is changed or freed under
// it. Windows found vanished are forgotten after each request.
// A queued request is taken (RTZ_RESULT_TAKEN) and is served for certain:
// - while the queue holds more than RTZ_QUEUE_HOLD_BYTES, input is held
//   (platHoldInput) until it drains, so that other senders wait;
// - when it would pass RTZ_QUEUE_MAX_BYTES (record and payload), the request
//   is refused: traced "Request dropped: queue full" and RTZ_RESULT_REFUSED;
// - a CONTEXT or REGISTER that the queued ones and the lists would carry past
//   a total is refused at once: traced "Request refused: total reached".
// An unwinding serve leaves the gate open and the queue for the next call.
typedef int32_t (*RtzServeFn)(uint32_t sender, const PlatCopyData *request);
int32_t RtzSerialize(uint32_t sender, const PlatCopyData *request, RtzServeFn serve);
// Runs fn(arg) alone, as a request that cannot be refused, and then the
// requests queued meanwhile; false (and nothing run) while a request is being
// served.
bool RtzRunAlone(void (*fn)(uintptr_t arg), uintptr_t arg);
// Number of requests waiting in the queue (0 outside a served request).
uint32_t RtzQueuedCount();
