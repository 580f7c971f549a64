// The daemon's second window, "RTZ monitor", of a class of its own: a tool
// asks it for the lists (who is there) and joins it as a monitor, which then
// receives every multicast the daemon delivers. The "RTZ" window and its
// trace are untouched by it; without a monitor nothing changes anywhere.
#pragma once

#include "ipc/ipcmon.h"
#include "platform/platwin.h"

#include <cstdint>

// The records of a LIST and of a monitor delivery, their sizes and their
// codec are in ipc/ipcmon.h (RTZ_MON_PART_MAX, RTZ_MON_CONTEXT_RECORD, ...).
constexpr uint32_t RTZ_MONITORS_MAX = 64;  // monitors at most; a JOIN past them is refused

// Registers the class "RTZ monitor" and makes the window of that title, with
// RtzMonitorProc; returns it, or 0 (platWinError says why).
PlatHwnd RtzMonitorCreate();
// The monitor window made by RtzMonitorCreate (0 before, or when it failed).
PlatHwnd RtzMonitorWindow();
// Its window procedure: WM_COPYDATA requests (LIST, JOIN, LEAVE) are served
// one at a time with those of "RTZ" and answered RTZ_RESULT_TAKEN or
// RTZ_RESULT_REFUSED; anything else gets the default handling.
intptr_t RtzMonitorProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);
// Serves one request to the monitor window (code LIST, JOIN or LEAVE; any
// other is refused). asker is the word parameter. A LIST or JOIN may carry
// a flags word (RTZ_MON_LIST_PROCESSES, RTZ_MON_JOIN_EVENTS; an empty
// payload is 0, a shorter one too). Returns the result.
int32_t RtzMonitorRequest(uint32_t asker, const PlatCopyData *request);

// Delivers one multicast to every monitor but the one that sent it (sender):
// outer kind, sender and the inner message's encoding (bytes, length).
// field is the trace field of the MULTICAST SEND.
void RtzMonitorDeliver(int32_t kind, uint32_t sender, const unsigned char *inner, uint32_t length, const char *field);
// Whether any monitor asked for events (RTZ_MON_JOIN_EVENTS): callers spare
// the work of an event nobody takes.
bool RtzMonitorWantsEvents();
// Sends event (RTZ_MON_EVENT) to every monitor that asked for events, the
// sender of the request included. Nothing when none did.
void RtzMonitorEvent(const IpcMonEvent *event);
// Drops window from the monitors when the platform says it is gone or its
// process changed since it joined; traced.
void RtzMonitorForget(PlatHwnd window);
// Number of monitors.
uint32_t RtzMonitorCount();
// Drops every monitor (tests; the daemon never calls it).
void RtzMonitorReset();
