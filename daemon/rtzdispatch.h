// The dispatcher of WM_COPYDATA requests to the "RTZ" window: the table of
// request codes, and HandleCopyData, which traces each request and hands it
// to its handler. It takes plain values (a 32-bit code, bytes and a length,
// 32-bit window handles), so that tests call HandleCopyData directly and
// watch the trace file.
#pragma once

#include "ipc/rtzproto.h"
#include "platform/platwin.h"

#include <cstdint>

// One row of the dispatch table: a request code, its trace text and the
// handler it goes to. Exactly one of the two handler slots is used: INIT takes
// the announcing window, the others the payload. A null slot means "trace only".
// Each handler returns the request's result (RTZ_RESULT_TAKEN or
// RTZ_RESULT_REFUSED).
struct RtzRequestType {
    uint32_t code;                                                                      // dwData
    const char *trace;                                                                  // "COPYDATA is ..." line
    int32_t (*onWindow)(uint32_t sender, uint32_t appWindow);                           // INIT: HandleInit
    int32_t (*onPayload)(uint32_t sender, const unsigned char *data, uint32_t length);  // the others
};
extern const RtzRequestType RtzRequestTypes[];  // ends with a row of code 0

// Traces one request and hands it to its handler. sender is the sending
// window (used in the trace, and to spare a monitor its own sends);
// request->data may be null. Never reads past request->length bytes. Returns
// RTZ_RESULT_TAKEN, or RTZ_RESULT_REFUSED when the request was not taken.
// A request that arrives while another is being served waits in the request
// queue (rtzqueue.h).
int32_t HandleCopyData(uint32_t sender, const PlatCopyData *request);

// Sets the request queue's hooks (rtzqueue.h), once: a queued CONTEXT or
// REGISTER is admitted only while the lists and the queued ones stay under
// their totals ("Request refused: total reached", "From Window", sender), a
// queued CONTEXT only while its window, as the sender's INIT or hWndClient
// gives it now, stays under RTZ_MAX_WINDOW_CONTEXTS with the queued ones
// counted ("Request refused: window total reached"); and after every request
// each window found gone meanwhile goes through RtzWindowGone. The daemon
// calls it at start; HandleCopyData calls it too, for those that serve
// requests without the daemon's start (tests, fuzzers, benchmarks).
void RtzDispatchStart();

// A window found gone (the platform says it does not exist, or its process
// is not the one recorded for it): its contexts and the registrations no
// remaining context owns (RtzForgetWindow), its monitor entry and its queue
// of waiting deliveries go, one trace line per removal. Between requests
// only, never inside a list walk.
void RtzWindowGone(PlatHwnd window);
