// Operating-system services below everything else: the platform allocator, the
// environment, the console and message box, the tick count and process ends.
// One interface, implemented once per build (posix/, win32/); the window system
// has its own header (platwin.h), the file services theirs (platfs.h).
#pragma once

#include <cstddef>
#include <cstdint>

// The platform allocator. Every byte the library obtains comes through these
// hooks, so that a test can make the Nth request fail. Each returns null on
// failure, like the C library; free accepts null.
struct PlatAllocHooks {
    void *(*malloc)(size_t size);                // uninitialised block
    void *(*calloc)(size_t count, size_t size);  // zero-filled block
    void *(*realloc)(void *block, size_t size);  // resized block, or null
    void (*free)(void *block);                   // hands a block back
};
extern PlatAllocHooks platAlloc;  // the hooks in force
void platAllocRestore();          // puts the C library's allocator back

// Environment lookup with the contract of GetEnvironmentVariableA: copies the
// value and its zero byte into buf and returns its length; returns 0 when the
// variable is unset or empty; returns the size needed (length + 1) and leaves
// buf as it was when the value does not fit in size bytes.
uint32_t platGetEnv(const char *name, char *buf, uint32_t size);

// True when the process has a console error stream to write to (on POSIX:
// standard error is open).
bool platHasConsole();

// The folder of this session's window endpoints, where a tool may keep files
// that live as long as the session (a journal): on POSIX the runtime
// directory, created and checked; null when it is refused, and always on
// Win32, which has none.
const char *platRuntimeFolder();
// Writes text to the console error stream, unbuffered. Never fails visibly.
void platConsoleWrite(const char *text);
// Shows text to the user when there is no console: a task-modal error box
// (MessageBoxA with no owner; brought to the foreground when foreground is
// set; a null caption is the system's default) on Windows, the system log on
// POSIX. Returns when the text has been handed over (the box closed).
void platMessageBox(const char *caption, const char *text, bool foreground);

// 32 random bits from the system's source of randomness (getrandom,
// rand_s), for secrets that another process must not guess. Never fails: a
// platform without the source mixes the clock, the process and a counter.
uint32_t platRandom32();

// Milliseconds since the system started, wrapping at 2^32.
uint32_t platTickCount();

// Ends the process with status at once: no exit handlers, no stream flushing
// beyond what the platform does itself (TerminateProcess / _exit).
[[noreturn]] void platTerminate(int status);
// Ends the process through the C library's exit (streams flushed).
[[noreturn]] void platExit(int status);
