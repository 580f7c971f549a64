// Shared by the error tests: whether showing a text would block the test.
// (A helper of this folder only: tests/znlib/err/<what>.h; shared ones are in
// tests/support.)
#pragma once

#include "znlib/exit/znprocend.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace errfix {

// Without a console the library shows texts in message boxes. Wine gives a
// process no console; with an X display (DISPLAY set) a message box then
// waits for a user who never comes. Without a display it returns at once.
inline bool messageBoxesBlock() {
#ifdef _WIN32
    char display[64];
    return !znHasConsole() && GetEnvironmentVariableA("DISPLAY", display, sizeof display) > 0;
#else
    return false;
#endif
}

}  // namespace errfix

// Skips a test that shows a text when that would block.
#define ERRFIX_SKIP_IF_SHOWING_BLOCKS()                                                                  \
    do {                                                                                                 \
        if (errfix::messageBoxesBlock()) GTEST_SKIP() << "no console: a message box would wait forever"; \
    } while (0)
