// An in-process stand-in for the window system, for unit tests: windows are
// records of this process, every send and post is recorded, and a test may
// script what a "client window" does when a message reaches it (for example,
// send a request back to the daemon to exercise re-entry).
#pragma once

#include "platform/platwin.h"

#include <cstddef>

enum PlatFakeKind {
    PLAT_FAKE_SEND = 1,      // platSendMessage
    PLAT_FAKE_COPYDATA = 2,  // platSendCopyData
    PLAT_FAKE_POST = 3,      // platPostMessage
};

// One recorded send or post.
struct PlatFakeCall {
    PlatFakeKind kind;    // which operation
    PlatHwnd hwnd;        // the window it went to
    uint32_t message;     // message number (PLAT_WM_COPYDATA for copy data)
    uintptr_t wParam;     // word parameter (the sender for copy data)
    intptr_t lParam;      // long parameter (0 for copy data)
    uint32_t code;        // copy data: dwData
    uint32_t length;      // copy data: cbData
    bool hasData;         // copy data: lpData was not null
    unsigned char *data;  // copy data: a copy of the payload, owned by the record
    int status;           // timed sends: the PlatSendStatus it ended with
    uint32_t timeoutMs;   // timed sends: the timeout asked for
    bool timed;           // made by platSendMessageTimeout / platDeliverCopyData
    bool async;           // made by platSendAsync (recorded as the timed send it stands for)
};

// What a scripted client does with a message sent or posted to it; the value
// returned is the send's result. call is valid during the call only.
typedef intptr_t (*PlatFakeClient)(const PlatFakeCall *call, void *context);

// Puts the fake in force (platWin) with no windows, classes or records.
void platFakeInstall();
// Puts this build's real window system back.
void platFakeRemove();
// Makes hwnd a client window: sends and posts to it are recorded and, when fn
// is not null, given to fn. Replaces an earlier script for hwnd.
void platFakeSetClient(PlatHwnd hwnd, PlatFakeClient fn, void *context);
// The recorded calls, oldest first; the record stays valid until the next
// platFakeInstall.
size_t platFakeCallCount();
const PlatFakeCall *platFakeCall(size_t index);
// Forgets the recorded calls.
void platFakeClearCalls();
// Makes the next count class registrations (or window creations) fail.
void platFakeFailRegister(int count);
void platFakeFailCreate(int count);
// Makes the next count platGetMessage calls fail (-1), as a window system's
// error does.
void platFakeFailGetMessage(int count);
// Calls fn(context) each time platGetMessage finds the queue empty, before it
// gives up: a test drives a message loop from there (send requests, post
// WM_CLOSE). Without it, or when fn leaves the queue empty and posts no quit,
// platGetMessage returns 0 as for the quit message, so a loop under test
// never hangs.
void platFakeSetIdle(void (*fn)(void *context), void *context);
// The latest show command given to hwnd, or -1 when none was.
int platFakeShowCommand(PlatHwnd hwnd);
// Adds a window of another program with this title, so that platFindWindow
// finds it; returns its handle.
PlatHwnd platFakeForeignWindow(const char *title);

// Scripted members. Timed sends to hwnd end with status from now on
// (PLAT_SEND_DONE at first): TIMEOUT records the call but does not run the
// client's script (the member never took it); GONE and FAILED record it too.
// GONE also makes the window not exist (platWindowExists false).
void platFakeSetSendStatus(PlatHwnd hwnd, int status);
// Whether platWindowExists says the window exists (true at first).
void platFakeSetExists(PlatHwnd hwnd, bool exists);
// The process platWindowProcess gives for hwnd (0 at first: not known).
void platFakeSetProcess(PlatHwnd hwnd, uint32_t process);
// The window that timed out answers again: timed sends to it end DONE again,
// and the awake notice set with platSetAwakeNotice is posted with its token
// (false when none is set).
bool platFakeAwake(PlatHwnd hwnd);
// The awake notice in force (0 when none), and its token.
PlatHwnd platFakeAwakeWindow();
uint32_t platFakeAwakeMessage();
uint32_t platFakeAwakeToken();
// Asynchronous sends (platSendAsync). By default one runs at once as the
// timed send it stands for (recorded with async set, the script run for
// DONE) and its outcome is posted. While hwnd is held, its asynchronous sends
// wait (their bytes copied) until platFakeAsyncFinish runs the oldest of them
// (false when none waits).
void platFakeHoldAsync(PlatHwnd hwnd, bool hold);
size_t platFakeAsyncWaiting(PlatHwnd hwnd);
bool platFakeAsyncFinish(PlatHwnd hwnd);
// Whether input is held (platHoldInput), and how many times it was held.
bool platFakeHeld();
int platFakeHoldCount();
