// What the daemon knows of each client window: the AppWindow that the latest
// INIT sent from it announced (so that its CONTEXT binds to its own window,
// whoever else announces meanwhile), and how many contexts are bound to it
// (the cap per window), and how many of its requests wait in the request
// queue. One record per window, kept while any of these is known.
#pragma once

#include "platform/platwin.h"

#include <cstdint>

// Contexts bound to one window at most; a CONTEXT past it is refused.
constexpr uint32_t RTZ_MAX_WINDOW_CONTEXTS = 1024;

// Remembers that sender's latest INIT announced appWindow (of process, 0 when
// not known). At most bound windows are remembered: past it the oldest
// memory is dropped. sender 0 is never remembered.
void RtzWindowsInitFrom(PlatHwnd sender, PlatHwnd appWindow, uint32_t process, uint32_t bound);
// True, with the AppWindow and its process, when sender's INIT is remembered.
bool RtzWindowsInitOf(PlatHwnd sender, PlatHwnd *appWindow, uint32_t *process);
// Windows whose INIT is remembered.
uint32_t RtzWindowsRemembered();

// Contexts bound to window, and those that wait in the request queue to be
// bound to it (reserved): their sum is what the cap is checked against.
uint32_t RtzWindowsContexts(PlatHwnd window);
void RtzWindowsContextAdded(PlatHwnd window);
void RtzWindowsContextRemoved(PlatHwnd window);
void RtzWindowsReserve(PlatHwnd window, bool take);

// Requests from sender that wait in the request queue.
uint32_t RtzWindowsWaiting(PlatHwnd sender);
void RtzWindowsWait(PlatHwnd sender, bool take);

// The window vanished: its INIT memory goes (its contexts are removed, and
// counted off, by their owner).
void RtzWindowsForget(PlatHwnd window);
// Forgets everything (tests; the daemon never calls it).
void RtzWindowsReset();
