// The daemon rtz's state, shared by its parts: the entry (rtzmain.h), the
// dispatcher (rtzdispatch.h), the request queue (rtzqueue.h), the handlers
// (rtzhandlers.h), members and monitors, and the trace writer (rtztrace.h).
#pragma once

#include "ipc/ipcrec.h"
#include "platform/platwin.h"

#include <cstdint>

// One announced client window, made by a CONTEXT request (memory tag
// "Ipc Message") and owned by TheContextList until a SHUTDOWN with an
// identical context id removes it.
struct ClientContext {
    ClientContext *prev;      // TheContextList link towards the head
    ClientContext *next;      // TheContextList link towards the oldest entry
    uint32_t words[2];        // payload bytes 8 to 15, kept and never read
    PlatHwnd window;          // the client's window: hWndClient at the CONTEXT
    IpcContextId contextId;   // the client's identity, as the payload gave it
    uint32_t process;         // the process of window at its INIT (0: not known)
    PlatProcessInfo owner;    // the window's process at the CONTEXT, as a person names it (pid 0: not known)
    int64_t created;          // wall-clock seconds (time()) of the CONTEXT: the age a LIST shows
    ClientContext *hashPrev;  // the index by id (rtzindex.h): towards the most recent of its bucket
    ClientContext *hashNext;  // and towards the oldest
};

// The daemon-wide state: one instance for the life of the process, all zero
// at start, never freed.
struct RtzStateRec {
    PlatHwnd hWndMain;               // the daemon's window, stored at creation
    IpcDispatchId *TheDispatchList;  // multicast registrations, most recent first
    ClientContext *TheContextList;   // announced client windows, most recent first
    PlatHwnd hWndClient;             // AppWindow of the latest INIT; 0 before it
    bool traceDisabled;              // set for good once the trace file fails to open
    bool servingQueued;              // the request being served waited in the queue
};
extern RtzStateRec RtzState;
