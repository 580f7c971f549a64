// The daemon's request handlers: client contexts (INIT, CONTEXT), multicast
// registrations (REGISTER, UNREGISTER), the routing of a MULTICAST SEND and
// the clean-up of an ending client (SHUTDOWN), over the two lists of RtzState,
// and the totals that bound those lists.
#pragma once

#include "daemon/rtz.h"
#include "ipc/ipcrec.h"
#include "ipc/rtzproto.h"
#include "platform/platwin.h"

#include <cstdint>

// Totals: at most this many contexts and registrations live at once; a
// CONTEXT or REGISTER past them is refused (RTZ_RESULT_REFUSED) and traced.
constexpr uint32_t RTZ_MAX_CONTEXTS = 65536;
constexpr uint32_t RTZ_MAX_REGISTRATIONS = 1000000;

// Every handler takes the request's sender (its word parameter) and returns
// the request's result: RTZ_RESULT_TAKEN, or RTZ_RESULT_REFUSED for a CONTEXT
// or REGISTER past a total.

// INIT: notifies every announced context (one INIT notice per context, in
// list order, each waited for at most the send timeout; queued for a hung or
// slow window) of appWindow, then makes appWindow hWndClient, records its
// process, and remembers it as the sender's latest INIT.
int32_t HandleInit(uint32_t sender, uint32_t appWindow);

// CONTEXT: adds a context for the 60-byte payload at the head of
// TheContextList, bound to the AppWindow of the latest INIT its sender sent,
// or to hWndClient when the sender is 0 or sent
// no INIT (RtzContextWindow). A payload that is absent or shorter than 60
// bytes writes the first trace line only and adds nothing; bytes past 60 are
// ignored. Past RTZ_MAX_CONTEXTS, or RTZ_MAX_WINDOW_CONTEXTS bound to its
// window, it adds nothing and is refused.
int32_t HandleContext(uint32_t sender, const unsigned char *data, uint32_t length);

// REGISTER: puts a normalised copy of the payload's dispatch id at the head of
// TheDispatchList. Adds nothing when the payload is absent, longer than 2048
// bytes, undecodable, not a dispatch id, or refused by IpcDispatchIdCopy.
// Past RTZ_MAX_REGISTRATIONS it adds nothing and is refused.
int32_t HandleRegister(uint32_t sender, const unsigned char *data, uint32_t length);

// UNREGISTER: removes every registration whose context, sender pattern and
// kind equal those of the payload's (normalised) dispatch id. Removes nothing
// for a payload that cannot be taken as a dispatch id.
int32_t HandleUnregister(uint32_t sender, const unsigned char *data, uint32_t length);

// MULTICAST SEND: forwards the payload's inner message to the window of every
// registration that matches it (WM_NULL posted, then WM_COPYDATA with dwData
// 1833 and 2048 bytes, each waited for at most the send timeout; queued for a
// hung window), then to every monitor but the sender.
// A payload that cannot be taken as a message holding a message writes no
// line and delivers nothing; an inner message that does not encode within
// 2048 bytes is traced and delivered to nobody.
int32_t HandleSend(uint32_t sender, const unsigned char *data, uint32_t length);

// SHUTDOWN: removes the registrations with the payload's host name and word4
// and the contexts identical to the payload's context id. Removes nothing for
// a payload that cannot be taken as a context id (its first line is written).
int32_t HandleShutdown(uint32_t sender, const unsigned char *data, uint32_t length);

// Frees every context and registration and empties both lists, and forgets
// hung windows, monitors and totals' reservations (tests and fuzzers start
// again from here; the daemon never calls it). Must not be called while a
// request is being served.
void RtzHandlersReset();

// Forgets a vanished window: removes every context bound to it (all of them
// when the platform says it does not exist, else those recorded with another
// process: a reused handle), then every registration whose context is
// identical to a removed context's id and to no remaining one. One trace line
// per removal. Must not be called inside a list walk.
void RtzForgetWindow(PlatHwnd window);

// The window a CONTEXT from sender would be bound to now, and its process:
// the AppWindow of sender's latest INIT, else hWndClient.
PlatHwnd RtzContextWindow(PlatHwnd sender, uint32_t *process);

// Live contexts and registrations.
uint32_t RtzContextTotal();
uint32_t RtzRegistrationTotal();
// For tests: other totals (RTZ_MAX_CONTEXTS, RTZ_MAX_REGISTRATIONS at start).
void RtzSetTotals(uint32_t maxContexts, uint32_t maxRegistrations);
// True when code is RTZ_REQ_CONTEXT (RTZ_REQ_REGISTER) and the live contexts
// (registrations) and waiting more of them reach their total, so that one
// more would be refused; false for every other code.
bool RtzTotalReached(uint32_t code, uint32_t waiting);
