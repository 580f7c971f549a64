// How the process ends and how the library talks to the user outside the
// error objects: the console test, showing a text, printf-like log messages,
// the pre-exit routine and the fatal and abnormal ends of the process.
#pragma once

#include <cstdarg>

// True when the process has a console error stream to write to.
bool znHasConsole();

// Shows text to the user: with a console, text on the standard error stream
// followed by a line feed unless it ends with one (an empty text gets one);
// without one, in a message box. Never fails visibly.
void znShowText(const char *text);

// printf-like output (the C library's directives): with a console onto the
// standard error stream; without one, formatted into 8096 bytes (longer
// output is cut) and shown in a message box.
void znLogMessage(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void znLogMessageVa(const char *format, va_list args);

// A routine run once before the process ends on a fatal path; its result is
// not used. The default does nothing and returns 1.
typedef int (*ZnPreExitRoutine)();
// Calls the pre-exit routine unless it has been called before in this process.
void znPreExit();
// Replaces the pre-exit routine (null puts the default back) and returns the
// one it replaces. Nothing in the daemon replaces it.
ZnPreExitRoutine znSetPreExit(ZnPreExitRoutine routine);

// znPreExit, then znAbnormalExit(3). Does not return.
[[noreturn]] void znExitFatal();

// Ends the process with status. With a console: "Abnormal program
// termination\n" on standard error and a normal exit (streams flushed).
// Without one: the same text in a message box, then an immediate end.
[[noreturn]] void znAbnormalExit(int status);
