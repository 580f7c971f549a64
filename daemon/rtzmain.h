// The daemon's entry: the start-up logic and message loop of WinMain (the
// POSIX main calls it too) and the window procedure of the "RTZ" window.
#pragma once

#include "platform/platwin.h"

#include <cstdint>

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
