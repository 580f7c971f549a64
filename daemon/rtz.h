// The daemon rtz's state, shared by its parts: the entry (rtzmain.h), the
// dispatcher (rtzdispatch.h), the request queue (rtzqueue.h), the handlers
// (rtzhandlers.h), members and monitors, and the trace writer (rtztrace.h).
#pragma once

#include "platform/platwin.h"

struct IpcDispatchId;
struct ClientContext;

// The daemon-wide state: one instance for the life of the process, all zero
// at start, never freed.
struct RtzStateRec {
    PlatHwnd hWndMain;               // the daemon's window, stored at creation
    IpcDispatchId *TheDispatchList;  // multicast registrations, most recent first
    ClientContext *TheContextList;   // announced client windows, most recent first
    PlatHwnd hWndClient;             // AppWindow of the latest INIT; 0 before it
    bool traceDisabled;              // set for good once the trace file fails to open
    PlatHwnd hWndSender;             // word parameter of the request being served
    bool servingQueued;              // the request being served waited in the queue
};
extern RtzStateRec RtzState;
