// Helpers of the memory, string and exit-handler tests: environment switches,
// a recording platform allocator that can fail on request, and capture of the
// standard streams of a process that is about to end.
#pragma once

#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace memtest {

inline void setEnv(const char *name, const char *value) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

// Counts and records every request that reaches the platform allocator, and
// fails requests number failFrom (1-based) up to failTo (0: no end).
struct Recorder {
    int requests = 0;               // malloc, calloc and realloc requests so far
    int failFrom = 0;               // first request to fail; 0 fails none
    int failTo = 0;                 // last request to fail; 0 fails every later one
    std::vector<size_t> sizes;      // bytes asked for, in request order
    std::vector<void *> freed;      // blocks handed back, in order
    std::vector<std::string> freedBytes; // their first bytes, copied before the free
    size_t keepBytes = 0;           // how many bytes of a freed block to copy
};

inline Recorder &recorder() {
    static Recorder r;
    return r;
}

inline bool failNow() {
    Recorder &r = recorder();
    int n = ++r.requests;
    return r.failFrom != 0 && n >= r.failFrom && (r.failTo == 0 || n <= r.failTo);
}

inline void *recMalloc(size_t size) {
    recorder().sizes.push_back(size);
    return failNow() ? nullptr : std::malloc(size);
}
inline void *recCalloc(size_t count, size_t size) {
    recorder().sizes.push_back(count * size);
    return failNow() ? nullptr : std::calloc(count, size);
}
inline void *recRealloc(void *block, size_t size) {
    recorder().sizes.push_back(size);
    return failNow() ? nullptr : std::realloc(block, size);
}
inline void recFree(void *block) {
    Recorder &r = recorder();
    r.freed.push_back(block);
    if (r.keepBytes > 0 && block != nullptr)
        r.freedBytes.push_back(std::string(static_cast<const char *>(block), r.keepBytes));
    std::free(block);
}

inline void installRecorder() { platAlloc = PlatAllocHooks{recMalloc, recCalloc, recRealloc, recFree}; }

// A file in the build tree for the output of a child process.
inline std::string outputPath(const char *name) {
    const char *dir = std::getenv("RTZ_BINARY_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/" + name;
}

inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// In a death-test child: sends standard error (and standard output) to files
// that the parent reads once the child has ended.
inline void redirect(const std::string &errPath, const std::string &outPath = std::string()) {
    if (!std::freopen(errPath.c_str(), "wb", stderr)) std::abort();
    if (!outPath.empty() && !std::freopen(outPath.c_str(), "wb", stdout)) std::abort();
}

// What znAbnormalExit adds on standard error: the text goes to a message box
// instead when the process has no console (a Windows test run without one).
inline std::string abnormalTail() { return platHasConsole() ? "Abnormal program termination\n" : ""; }

// Report lines collected from znMemStats.
inline std::vector<std::string> &statsLines() {
    static std::vector<std::string> lines;
    return lines;
}
inline void collectLine(const char *line) { statsLines().push_back(line); }

} // namespace memtest
