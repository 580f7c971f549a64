// Win32 implementation of the operating-system services of platform.h.
#include "platform/platform.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

// Thin calls into Win32 and the C run-time, with the allocator held in a replaceable table that
// platAllocRestore resets to the malloc family.
PlatAllocHooks platAlloc = {std::malloc, std::calloc, std::realloc, std::free};

void platAllocRestore() { platAlloc = PlatAllocHooks{std::malloc, std::calloc, std::realloc, std::free}; }

uint32_t platGetEnv(const char *name, char *buf, uint32_t size) {
    // The result is the length without the terminator, or the size needed including it when buf is
    // too small, or 0 on failure.
    return static_cast<uint32_t>(GetEnvironmentVariableA(name, buf, size));
}

// A process has a console when it can read the console's title.
bool platHasConsole() {
    char title[64];
    // Success need not clear the last error, so an old one would read as a missing console.
    SetLastError(0);
    GetConsoleTitleA(title, sizeof title);
    return GetLastError() == 0;
}

void platConsoleWrite(const char *text) {
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    DWORD len = static_cast<DWORD>(std::strlen(text));
    // WriteFile may take fewer bytes than asked, so the rest is sent again.
    while (len > 0 && h != nullptr && h != INVALID_HANDLE_VALUE) {
        DWORD n = 0;
        if (!WriteFile(h, text, len, &n, nullptr) || n == 0) return;
        text += n;
        len -= n;
    }
}

void platMessageBox(const char *caption, const char *text, bool foreground) {
    UINT style = MB_TASKMODAL | MB_ICONERROR | (foreground ? MB_SETFOREGROUND : 0);
    MessageBoxA(nullptr, text, caption, style);
}

uint32_t platTickCount() { return static_cast<uint32_t>(GetTickCount()); }

void platTerminate(int status) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    // Keeps control from returning to the caller while the process is being ended.
    for (;;) {}
}

void platExit(int status) { std::exit(status); }
