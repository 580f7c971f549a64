// The daemon rtz: its state, its entry and window procedure, the dispatcher of
// WM_COPYDATA requests and the trace writer. The logic takes plain values (a
// 32-bit code, bytes and a length, 32-bit window handles), so that tests call
// HandleCopyData directly and watch the trace file.
#pragma once

#include "ipc/rtzproto.h"
#include "platform/platwin.h"

#include <cstdint>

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
};
extern RtzStateRec RtzState;

// Request codes, the INIT notice and the sizes are in ipc/rtzproto.h.

// One row of the dispatch table: a request code, its trace text and the
// handler it goes to. Exactly one of the two handler slots is used: INIT takes
// the announcing window, the others the payload. A null slot means "trace only".
// Each handler returns the request's result (RTZ_RESULT_TAKEN or
// RTZ_RESULT_REFUSED).
struct RtzRequestType {
    uint32_t code;                                                     // dwData
    const char *trace;                                                 // "COPYDATA is ..." line
    int32_t (*onWindow)(uint32_t appWindow);                           // INIT: HandleInit
    int32_t (*onPayload)(const unsigned char *data, uint32_t length);  // the others
};
extern const RtzRequestType RtzRequestTypes[];  // ends with a row of code 0

// What an entry adds to the start-up (either may be null):
struct RtzStartHooks {
    // Win32: takes the start-up lock (a named mutex held for the process's
    // life); false when another daemon holds it, and then the start is
    // refused like the others.
    bool (*lock)();
    // POSIX: says in one line on standard error why the daemon did not start,
    // or that a setting was not understood. Win32 stays silent.
    void (*complain)(const char *line);
};

// The start-up logic and message loop of WinMain (the POSIX main calls it
// too): refuses to start, with status 0 and no window, when QDIR is unset or
// empty, the start-up lock is held, a window titled "RTZ" exists, the class
// cannot be registered or the window cannot be created; otherwise reads
// RTZ_SEND_TIMEOUT, makes the monitor window and serves until the "RTZ"
// window is destroyed. Always returns 0. hooks may be null.
int RtzWinMainWith(const RtzStartHooks *hooks);
// RtzWinMainWith without hooks.
int RtzWinMain();

// The daemon's window procedure (see the message table in rtzmain.cpp);
// WM_COPYDATA returns the request's result.
intptr_t WndProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);

// Traces one request and hands it to its handler. sender is the sending
// window (used in the trace, and to spare a monitor its own sends);
// request->data may be null. Never reads past request->length bytes. Returns
// RTZ_RESULT_TAKEN, or RTZ_RESULT_REFUSED when the request was not taken.
int32_t HandleCopyData(uint32_t sender, const PlatCopyData *request);

// Appends "RTZ:  text   field   number at time tick" and CR LF to the trace
// file when it exists. field may be null ("(null)"); only its first 50
// characters are written. Never allocates and never reports; the first failed
// open turns tracing off for the rest of the process.
void RtzTrace(const char *text, const char *field, uint32_t number);

// The trace file's path: RTZ_TRACE_DIR and "rtz.out", a build setting.
const char *RtzTracePath();
// For tests only: points the trace writer at another file. Call it before the
// first trace line.
void RtzTraceSetPath(const char *path);
