// POSIX implementation of the operating-system services of platform.h.
#include "platform/platform.h"

#include "platform/posix/pwin.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <syslog.h>
#include <unistd.h>

// Wraps C library and system calls for memory, environment, error output, logging, time, exit and
// random numbers. The functions work independently of one another. Memory goes through the
// replaceable platAlloc table, which platAllocRestore points back at the C library.
PlatAllocHooks platAlloc = {std::malloc, std::calloc, std::realloc, std::free};

void platAllocRestore() { platAlloc = PlatAllocHooks{std::malloc, std::calloc, std::realloc, std::free}; }

uint32_t platGetEnv(const char *name, char *buf, uint32_t size) {
    const char *value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') return 0;
    size_t len = std::strlen(value);
    // Too small: buf stays untouched and the result counts the terminator, so "abc" with size 3
    // gives 4; with size 4 it is copied and gives 3. A result below size means it fitted.
    if (len >= size) return static_cast<uint32_t>(len + 1);
    std::memcpy(buf, value, len + 1);
    return static_cast<uint32_t>(len);
}

const char *platRuntimeFolder() { return pwin::runtimeDir(); }

// Only EBADF means that descriptor 2 is closed.
bool platHasConsole() { return fcntl(STDERR_FILENO, F_GETFD) != -1 || errno != EBADF; }

void platConsoleWrite(const char *text) {
    size_t len = std::strlen(text);
    while (len > 0) {
        ssize_t n = write(STDERR_FILENO, text, len);
        if (n < 0 && errno == EINTR) continue;
        // Any other failure drops the rest of the text.
        if (n <= 0) return;
        text += n;
        len -= static_cast<size_t>(n);
    }
}

void platMessageBox(const char *caption, const char *text, bool) {
    openlog(caption, LOG_PID, LOG_USER);
    syslog(LOG_ERR, "%s", text);
    closelog();
}

uint32_t platTickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    // Wraps after about 49.7 days; unsigned differences stay right across one wrap.
    return static_cast<uint32_t>(ms);
}

// Skips atexit handlers and stdio flushing, which platExit performs.
void platTerminate(int status) { _exit(status); }

void platExit(int status) { std::exit(status); }

uint32_t platRandom32() {
    uint32_t r = 0;
    if (getrandom(&r, sizeof r, 0) == static_cast<ssize_t>(sizeof r)) return r;
    static uint32_t counter;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The counter keeps calls at the same clock reading different.
    return static_cast<uint32_t>(ts.tv_nsec) ^ static_cast<uint32_t>(getpid()) * 2654435761u ^ ++counter * 40503u;
}
