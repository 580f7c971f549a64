// Process ends, the console test and the two ways of showing a text.
#include "znlib/exit/znprocend.h"

#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace {

int defaultPreExit() { return 1; }

ZnPreExitRoutine preExitRoutine = defaultPreExit;  // called once by znPreExit
bool preExitDone = false;                          // set just before the call

constexpr size_t kMessageBoxText = 8096;  // znLogMessage's limit without a console

}  // namespace

bool znHasConsole() { return platHasConsole(); }

void znShowText(const char *text) {
    if (text == nullptr) text = "";
    if (!znHasConsole()) {
        platMessageBox(nullptr, text, true);
        return;
    }
    size_t len = std::strlen(text);
    std::fputs(text, stderr);
    // The zero test must come first: for an empty text, text[len - 1] would read before its start.
    if (len == 0 || text[len - 1] != '\n') std::fputc('\n', stderr);
    std::fflush(stderr);
}

void znLogMessageVa(const char *format, va_list args) {
    if (znHasConsole()) {
        std::vfprintf(stderr, format, args);
        std::fflush(stderr);
        return;
    }
    char text[kMessageBoxText];
    // The size passed includes the NUL, so at most 8095 characters reach the box.
    std::vsnprintf(text, sizeof text, format, args);
    platMessageBox(nullptr, text, false);
}

void znLogMessage(const char *format, ...) {
    va_list args;
    va_start(args, format);
    znLogMessageVa(format, args);
    va_end(args);
}

void znPreExit() {
    if (preExitDone) return;
    // Setting the flag first keeps a routine that itself calls znPreExit or znExitFatal from being
    // entered again.
    preExitDone = true;
    preExitRoutine();
}

ZnPreExitRoutine znSetPreExit(ZnPreExitRoutine routine) {
    ZnPreExitRoutine old = preExitRoutine;
    // Null is never stored, so znPreExit can call through the pointer unchecked. A routine set
    // after znPreExit has run is not called, because preExitDone is never reset.
    preExitRoutine = routine != nullptr ? routine : defaultPreExit;
    return old;
}

void znExitFatal() {
    znPreExit();
    znAbnormalExit(3);
}

void znAbnormalExit(int status) {
    if (znHasConsole()) {
        std::fputs("Abnormal program termination\n", stderr);
        std::fflush(stderr);
        // There is no return after this call: only platExit not coming back keeps the message box
        // below from following.
        platExit(status);
    }
    platMessageBox(nullptr, "Abnormal program termination", false);
    platTerminate(status);
}
