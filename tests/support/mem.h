// Helpers of the memory, string and exit-handler tests: environment switches,
// a recording platform allocator that can fail on request, and capture of the
// standard streams of a process that is about to end.
// (Shared test helpers: tests/support/<what>.h, <what>.cpp where there is code.)
#pragma once

#include "platform/platform.h"
#include "tests/support/basic.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <cstring>
#include <thread>
#endif

namespace memtest {

// Without a console (every Windows test run) the library shows its texts in
// message boxes, which wait for a click. In each Windows test process a
// watcher plays the user: it writes the text of every message box of the
// process to standard error as "<box>TEXT</box>\n" and clicks OK. Where no
// box can be shown at all (Wine without a display) nothing is written.
#ifdef _WIN32
inline BOOL CALLBACK closeBox(HWND hwnd, LPARAM) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    char cls[16];
    if (pid != GetCurrentProcessId() || !IsWindowVisible(hwnd) || GetClassNameA(hwnd, cls, sizeof cls) == 0 ||
        std::strcmp(cls, "#32770") != 0)
        return TRUE;
    static char text[10000];
    text[0] = '\0';
    GetDlgItemTextA(hwnd, 0xFFFF, text, sizeof text);
    std::fprintf(stderr, "<box>%s</box>\n", text);
    std::fflush(stderr);
    PostMessageA(hwnd, WM_COMMAND, IDOK, 0);
    for (int i = 0; i < 400 && IsWindow(hwnd); i++) Sleep(5);
    return TRUE;
}

// The watcher runs from the start of the process; at a normal exit it is
// stopped and joined before the C library tears the streams down.
struct BoxCloser {
    std::atomic<bool> stop{false};  // set when the process exits
    std::thread watcher;            // the thread that closes the boxes
    BoxCloser()
        : watcher([this] {
              while (!stop) {
                  EnumWindows(closeBox, 0);
                  Sleep(5);
              }
          }) {}
    ~BoxCloser() {
        stop = true;
        watcher.join();
    }
};
inline BoxCloser boxCloser;
#endif

// What the user was shown on standard error: the plain text, and the texts of
// the message boxes the watcher recorded.
struct Shown {
    std::string plain;               // everything outside the box records
    std::vector<std::string> boxes;  // the box texts, in order
};

inline Shown splitShown(const std::string &text) {
    Shown out;
    size_t at = 0;
    for (;;) {
        size_t open = text.find("<box>", at);
        size_t close = open == std::string::npos ? open : text.find("</box>\n", open);
        if (close == std::string::npos) {
            out.plain += text.substr(at);
            return out;
        }
        out.plain += text.substr(at, open - at);
        out.boxes.push_back(text.substr(open + 5, close - open - 5));
        at = close + 7;
    }
}

// Adds to an expectation a text the library shows: on a console consoleText,
// otherwise a message box with boxText.
inline void expectShown(Shown &expected, const std::string &consoleText, const std::string &boxText) {
    if (platHasConsole())
        expected.plain += consoleText;
    else
        expected.boxes.push_back(boxText);
}

// What znAbnormalExit shows.
inline void expectAbnormalEnd(Shown &expected) {
    expectShown(expected, "Abnormal program termination\n", "Abnormal program termination");
}

// True when actual holds the expected plain text and, of the expected boxes,
// all or some in their order: a box that cannot be shown (Wine without a
// display) may vanish before the watcher reads it, but no box may say anything
// unexpected.
inline ::testing::AssertionResult sameShown(const std::string &actual, const Shown &expected) {
    Shown a = splitShown(actual);
    size_t matched = 0;  // recorded boxes found, in order, among the expected ones
    for (size_t j = 0; matched < a.boxes.size() && j < expected.boxes.size(); j++)
        if (a.boxes[matched] == expected.boxes[j]) matched++;
    if (a.plain == expected.plain && matched == a.boxes.size()) return ::testing::AssertionSuccess();
    ::testing::AssertionResult r = ::testing::AssertionFailure();
    r << "shown: \"" << a.plain << "\" with " << a.boxes.size() << " boxes; expected: \"" << expected.plain
      << "\" with " << expected.boxes.size() << " boxes";
    for (const std::string &b : a.boxes) r << "\n  box: \"" << b << "\"";
    for (const std::string &b : expected.boxes) r << "\n  expected box: \"" << b << "\"";
    return r;
}

// The common case: plain text written on standard error, then the abnormal end.
inline Shown plainThenAbnormalEnd(const std::string &plain) {
    Shown e{plain, {}};
    expectAbnormalEnd(e);
    return e;
}

using ::setEnv;

// Counts and records every request that reaches the platform allocator, and
// fails requests number failFrom (1-based) up to failTo (0: no end).
struct Recorder {
    int requests = 0;                     // malloc, calloc and realloc requests so far
    int failFrom = 0;                     // first request to fail; 0 fails none
    int failTo = 0;                       // last request to fail; 0 fails every later one
    std::vector<size_t> sizes;            // bytes asked for, in request order
    std::vector<void *> freed;            // blocks handed back, in order
    std::vector<std::string> freedBytes;  // their first bytes, copied before the free
    size_t keepBytes = 0;                 // how many bytes of a freed block to copy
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

// Report lines collected from znMemStats.
inline std::vector<std::string> &statsLines() {
    static std::vector<std::string> lines;
    return lines;
}
inline void collectLine(const char *line) { statsLines().push_back(line); }

}  // namespace memtest
