// The daemon's request handlers: client contexts (INIT, CONTEXT), multicast
// registrations (REGISTER, UNREGISTER), the routing of a MULTICAST SEND and
// the clean-up of an ending client (SHUTDOWN), over the two lists of RtzState.
// Also the gate that keeps requests from running inside one another.
#pragma once

#include "daemon/rtz.h"
#include "ipc/ipcrec.h"
#include "platform/platwin.h"

#include <cstdint>

// One announced client window, made by a CONTEXT request (memory tag
// "Ipc Message") and owned by TheContextList until a SHUTDOWN with an
// identical context id removes it.
struct ClientContext {
    ClientContext *prev;     // TheContextList link towards the head
    ClientContext *next;     // TheContextList link towards the oldest entry
    uint32_t words[2];       // payload bytes 8 to 15, kept and never read
    PlatHwnd window;         // the client's window: hWndClient at the CONTEXT
    IpcContextId contextId;  // the client's identity, as the payload gave it
};

// INIT: notifies every announced context (one INIT notice per context, in
// list order, each waited for) of appWindow, then makes appWindow hWndClient.
void HandleInit(uint32_t appWindow);

// CONTEXT: adds a context for the 60-byte payload, bound to hWndClient, at the
// head of TheContextList. A payload that is absent or shorter than 60 bytes
// writes the first trace line only and adds nothing; bytes past 60 are
// ignored.
void HandleContext(const unsigned char *data, uint32_t length);

// REGISTER: puts a normalised copy of the payload's dispatch id at the head of
// TheDispatchList. Adds nothing when the payload is absent, longer than 2048
// bytes, undecodable, not a dispatch id, or refused by IpcDispatchIdCopy.
void HandleRegister(const unsigned char *data, uint32_t length);

// UNREGISTER: removes every registration whose context, sender pattern and
// kind equal those of the payload's (normalised) dispatch id. Removes nothing
// for a payload that cannot be taken as a dispatch id.
void HandleUnregister(const unsigned char *data, uint32_t length);

// MULTICAST SEND: forwards the payload's inner message to the window of every
// registration that matches it (WM_NULL posted, then WM_COPYDATA with dwData
// 1833 and 2048 bytes, each waited for). A payload that cannot be taken as a
// message holding a message writes no line and delivers nothing; an inner
// message that does not encode within 2048 bytes is traced and delivered to
// nobody.
void HandleSend(const unsigned char *data, uint32_t length);

// SHUTDOWN: removes the registrations with the payload's host name and word4
// and the contexts identical to the payload's context id. Removes nothing for
// a payload that cannot be taken as a context id (its first line is written).
void HandleShutdown(const unsigned char *data, uint32_t length);

// Frees every context and registration and empties both lists (tests and
// fuzzers start again from here; the daemon never calls it). Must not be
// called while a request is being served.
void RtzHandlersReset();

// Serves one request: serve(sender, request) runs at once when no request is
// being served; a request that arrives while one is (a handler waits in a
// send, and the window system hands the daemon the next sent request) is
// queued with a copy of its payload, and the outermost call serves the queued
// ones in arrival order before it returns. So every request runs alone, its
// trace lines stay together, and nothing a waiting handler walks is changed
// or freed under it. When the queue already holds RTZ_QUEUE_MAX_BYTES of
// payload the request is traced as dropped and not served.
typedef void (*RtzServeFn)(uint32_t sender, const PlatCopyData *request);
void RtzSerialize(uint32_t sender, const PlatCopyData *request, RtzServeFn serve);
enum : uint32_t { RTZ_QUEUE_MAX_BYTES = 16u << 20 };
// Number of requests waiting in the queue (0 outside a served request).
uint32_t RtzQueuedCount();
