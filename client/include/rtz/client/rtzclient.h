// The client side of the daemon: find the daemon's window, own a window that
// receives deliveries, and send requests. Used by rtzc and by tools.
#pragma once

#include "platform/platwin.h"

#include <cstdint>

// Returns the daemon's window ("RTZ"), or 0 when no daemon runs.
PlatHwnd RtzClientFindDaemon();

// Creates this client's own untitled receiving window, whose procedure is proc
// (null: the default handling). Returns its handle, or 0 on failure
// (platWinError says why). The class is registered on the first call. Each
// window keeps its own procedure, however many a process makes.
PlatHwnd RtzClientCreateWindow(PlatWndProc proc);

// Sends one request to the daemon's window daemon as WM_COPYDATA: code, the
// payload (data may be null) and the sender handle in the word parameter.
// Returns false when it could not be delivered (platWinError says why).
bool RtzClientSendRaw(PlatHwnd daemon, PlatHwnd sender, uint32_t code, const void *data, uint32_t length);
// As RtzClientSendRaw, to any window; *result (not null) receives the
// receiver's WM_COPYDATA result when it was delivered (RTZ_RESULT_TAKEN, or
// RTZ_RESULT_REFUSED from a daemon that could not take the request), else 0.
bool RtzClientSendRawResult(PlatHwnd to, PlatHwnd sender, uint32_t code, const void *data, uint32_t length,
                            intptr_t *result);

// Returns the daemon's monitor window ("RTZ monitor"), or 0 when none exists
// (no daemon, or one that has no monitor window).
PlatHwnd RtzClientFindMonitor();
