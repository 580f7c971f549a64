// Child processes for the system tests, on both builds: start a program of
// the build's bin/ folder, wait for it with a time limit, stop it; and what
// those tests share besides: reading a whole file, whether windows can be
// made at all, a fresh daemon per test and rtzc listeners. (Shared test
// helpers live in tests/support/<what>.h, with <what>.cpp where they have code.)
#pragma once

#include "tests/support/basic.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Proc {
    intptr_t handle;  // pid on POSIX, process handle on Win32; 0 when not started
    int status;       // exit status once ended, -1 before
};

// The path of a program of the build's bin/ folder, as this build's system
// writes it (a Z: path under Wine).
std::string binPath(const char *name);
// Starts program with args; the child inherits this process's environment.
// handle is 0 when it could not be started.
Proc startProc(const std::string &program, const std::vector<std::string> &args);
// Waits up to ms for the child to end; true when it did (status is set).
bool waitProc(Proc *p, uint32_t ms);
// Runs program to its end (at most ms, 30 s unless given); returns its exit
// status, -1 when it did not end in time (then it is killed).
int runProc(const std::string &program, const std::vector<std::string> &args, std::string *output = nullptr,
            uint32_t ms = 30000);
// Runs program to its end (at most ms) with its standard output into the file
// outPath and, unless errPath is empty, its standard error into errPath (empty:
// this process's). True with *status set when it ended in time; false when it
// could not be started or was killed for taking too long.
bool runProcTo(const std::string &program, const std::vector<std::string> &args, const std::string &outPath,
               const std::string &errPath, uint32_t ms, int *status);
// Starts program as runProcTo does, with standard input from the file inPath
// unless it is empty, and returns at once (handle 0 when it did not start).
Proc startProcTo(const std::string &program, const std::vector<std::string> &args, const std::string &outPath,
                 const std::string &errPath, const std::string &inPath = "");
// Ends the child at once (SIGKILL / TerminateProcess).
void killProc(Proc *p);
// Sends SIGINT (POSIX only).
void interruptProc(Proc *p);
#ifndef _WIN32
// The resident set of a process in KiB (Linux), or -1.
long residentKiB(intptr_t pid);
#endif

// The bytes of the file at path; false (out empty) when it cannot be read.
bool readFile(const std::string &path, std::string *out);
// The lines of a file, without their line ends (LF or CR LF); a last line
// without its end is left out.
std::vector<std::string> linesOf(const std::string &path);

// The build's trace file, and this build's folder separator.
extern const std::string tracePath;
extern const char sep;
// The trace file's lines without "RTZ:  " and " at time N".
std::vector<std::string> traceLines();
// True when lines holds line.
bool hasLine(const std::vector<std::string> &lines, const std::string &line);
// Tests done every 5 ms until it holds (true) or ms have passed (false); the
// default only catches hangs.
bool waitFor(const std::function<bool()> &done, uint32_t ms = 30000);
// True when this process can make windows: always on POSIX; under Wine only
// with an X display (the first window of a fresh session may take up to a
// minute while the desktop starts).
bool canMakeWindows();
// In a fixture's SetUp: ends the set-up when this process cannot make
// windows, as a failure under RTZ_E2E_REQUIRE_WINDOWS, else as a skip.
#ifdef _WIN32
#define RTZ_NEED_WINDOWS()                                                                                 \
    do {                                                                                                   \
        if (!canMakeWindows() && getenv("RTZ_E2E_REQUIRE_WINDOWS") != nullptr)                             \
            FAIL() << "no windows can be made, though RTZ_E2E_REQUIRE_WINDOWS is set: " << platWinError(); \
        if (!canMakeWindows())                                                                             \
            GTEST_SKIP() << "no windows can be made here (Wine needs an X display: run under Xvfb, as "    \
                            "scripts/test-all.sh does): "                                                  \
                         << platWinError();                                                                \
    } while (0)
#else
#define RTZ_NEED_WINDOWS() \
    do {                   \
    } while (0)
#endif
// Makes the trace folder, and a fresh work folder for one test named after
// prefix; on POSIX the runtime directory is set to its run/ folder. Returns
// the folder, or "" when none could be made.
std::string makeTestDir(const char *prefix);

// In a fixture's SetUp, after RTZ_NEED_WINDOWS: a fresh work folder named after
// prefix into *dir (see makeTestDir), an empty trace file, QDIR at the build's
// catalogs/ folder, and no daemon running yet. On a failure the test has failed
// fatally (the caller returns when HasFatalFailure()).
void prepareDaemonTest(const char *prefix, std::string *dir);
// Starts bin/rtz into *daemon and waits up to 60 s for its window (or for it
// to end); the test fails fatally when no window came.
void launchDaemon(Proc *daemon);

// Waits up to ms for a line of the file out that begins with start (or for p
// to end); returns the number that ends the first such line (the window of a
// ready line: "ready ID window=W", "ready W"), 0 when none came.
uint32_t awaitReadyLine(Proc *p, const std::string &out, const std::string &start, uint32_t ms);

// An "rtzc listen" process.
struct RtzcListener {
    Proc proc;        // the rtzc listen process
    std::string out;  // its --out file
    uint32_t window;  // its window, from its ready line; 0 before it
    std::string id;   // its context id, as given with --id
};
// Starts "rtzc listen --id id --out <dir>/listener<n>.out args..." and waits
// up to ms for its ready line (or for it to end). window is 0, and the test
// has failed, when no ready line came.
RtzcListener startListener(const std::string &dir, size_t n, const std::string &id, std::vector<std::string> args,
                           uint32_t ms);

// An "rtzmember listen" process (tests/system/members/rtzmember.cpp): a raw
// member that can stop answering on purpose.
struct RtzMember {
    Proc proc{0, -1};     // the rtzmember process
    std::string out;      // its output file
    uint32_t window = 0;  // its window, from its ready line
};
// Starts "rtzmember listen out host w4 kind [stall how]" (stall: the file
// whose presence stops it, how: "inside" or "outside" its window procedure;
// both empty for a member that never stops) and waits up to 30 s for its
// ready line. window is 0, and the test has failed, when none came.
RtzMember startMember(const std::string &out, const char *host, int w4, int kind, const std::string &stall = "",
                      const char *how = nullptr);
// The member's deliveries so far (its "data TEXT" lines), in order.
std::vector<std::string> memberData(const RtzMember &m);
// The same in two steps, so that several listeners can start at the same
// moment: spawnListener starts the process and returns at once (window 0;
// proc.handle 0 when it could not be started), awaitListener waits up to ms
// for its ready line as startListener does.
RtzcListener spawnListener(const std::string &dir, size_t n, const std::string &id, std::vector<std::string> args);
void awaitListener(RtzcListener *l, uint32_t ms);
// Ends a listener as an interrupt does: posts WM_CLOSE to its window, so that
// it withdraws with SHUTDOWN and ends, and waits up to ms for that; kills it
// when it has not ended by then. True when it ended by itself with status 0.
bool stopListener(RtzcListener *l, uint32_t ms);
