// Child processes for the system tests, and the fixture pieces they share.
#include "tests/support/procs.h"

#include "rtz_config.h"

#include "platform/platform.h"
#include "platform/platwin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
// Runs child programs and reads what they leave behind. Each platform has its own functions to
// start, wait for and kill a child, and the helpers after them are shared. waitProc is what fills
// in a Proc's status; from then on its handle is spent, and later waits and kills return without
// touching it. The daemon and listener helpers start a program with startProc, then poll for its
// window or for a line in its output file until it is ready or has ended.
extern char **environ;
#endif

std::string binPath(const char *name) {
    std::string dir = RTZ_BIN_DIR;
#ifdef _WIN32
    // A leading slash marks a POSIX path, which Wine shows under drive Z: "/b/bin" and "rtz" give
    // "Z:\b\bin\rtz.exe".
    std::string win = dir[0] == '/' ? "Z:" + dir : dir;
    for (char &c : win)
        if (c == '/') c = '\\';
    return win + "\\" + name + ".exe";
#else
    return dir + "/" + name;
#endif
}

#ifdef _WIN32

Proc startProc(const std::string &program, const std::vector<std::string> &args) {
    std::string cmd = "\"" + program + "\"";
    // The quotes keep an argument with spaces, or an empty one, a single argument.
    for (const std::string &a : args) cmd += " \"" + a + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    Proc p{0, -1};
    if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return p;
    // Only the process handle is kept; waitProc closes it once the child has ended.
    CloseHandle(pi.hThread);
    p.handle = reinterpret_cast<intptr_t>(pi.hProcess);
    return p;
}

bool waitProc(Proc *p, uint32_t ms) {
    // A recorded status means that the handle is closed already, so it must not be waited on
    // again.
    if (p->status >= 0) return true;
    HANDLE h = reinterpret_cast<HANDLE>(p->handle);
    if (WaitForSingleObject(h, ms) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    GetExitCodeProcess(h, &code);
    CloseHandle(h);
    p->status = static_cast<int>(code);
    return true;
}

void killProc(Proc *p) {
    if (p->handle == 0 || p->status >= 0) return;
    TerminateProcess(reinterpret_cast<HANDLE>(p->handle), 99);
    // TerminateProcess only asks for the end; this wait sees it happen, records the status and
    // closes the handle.
    waitProc(p, 10000);
}

void interruptProc(Proc *) {}

Proc startProcTo(const std::string &program, const std::vector<std::string> &args, const std::string &outPath,
                 const std::string &errPath, const std::string &inPath) {
    std::string cmd = "\"" + program + "\"";
    for (const std::string &a : args) cmd += " \"" + a + "\"";
    // TRUE makes the handles inheritable. The child can use them as its standard streams only with
    // this and with the TRUE given to CreateProcessA below.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = errPath.empty()
                     ? INVALID_HANDLE_VALUE
                     : CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    HANDLE in = inPath.empty()
                    ? INVALID_HANDLE_VALUE
                    : CreateFileA(inPath.c_str(), GENERIC_READ, FILE_SHARE_READ, &sa, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    // STARTF_USESTDHANDLES makes all three handles count, so a stream without a file has to be
    // given this process's own.
    si.hStdError = errPath.empty() ? GetStdHandle(STD_ERROR_HANDLE) : err;
    si.hStdInput = inPath.empty() ? GetStdHandle(STD_INPUT_HANDLE) : in;
    PROCESS_INFORMATION pi{};
    Proc p{0, -1};
    if (CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(pi.hThread);
        p.handle = reinterpret_cast<intptr_t>(pi.hProcess);
    }
    // A started child holds its own inherited copies, so ours are closed whether or not it
    // started. The standard handles of this process are left open.
    CloseHandle(out);
    if (!errPath.empty()) CloseHandle(err);
    if (!inPath.empty()) CloseHandle(in);
    return p;
}

// A child that overruns ms is killed and waited for before the return, and *status then keeps the
// value it had.
bool runProcTo(const std::string &program, const std::vector<std::string> &args, const std::string &outPath,
               const std::string &errPath, uint32_t ms, int *status) {
    Proc p = startProcTo(program, args, outPath, errPath);
    if (p.handle == 0) return false;
    if (!waitProc(&p, ms)) {
        killProc(&p);
        return false;
    }
    *status = p.status;
    return true;
}

int runProc(const std::string &program, const std::vector<std::string> &args, std::string *output, uint32_t ms) {
    if (output != nullptr) {
        // Through a temporary file: simple and the same on Wine.
        char dir[MAX_PATH], file[MAX_PATH];
        GetTempPathA(sizeof dir, dir);
        // With 0 as its number, GetTempFileNameA picks an unused name and creates the file;
        // startProcTo then opens it again with CREATE_ALWAYS, which empties it.
        GetTempFileNameA(dir, "rtz", 0, file);
        int status = -1;
        if (!runProcTo(program, args, file, "", ms, &status)) return -1;
        // The child has ended by now, so the file holds its whole output. It is appended to
        // *output, after anything the caller had there.
        FILE *f = fopen(file, "rb");
        char buf[256];
        size_t n;
        while (f != nullptr && (n = fread(buf, 1, sizeof buf, f)) > 0) output->append(buf, n);
        if (f != nullptr) fclose(f);
        DeleteFileA(file);
        return status;
    }
    Proc p = startProc(program, args);
    if (p.handle == 0) return -1;
    if (!waitProc(&p, ms)) {
        killProc(&p);
        return -1;
    }
    return p.status;
}

#else

Proc startProc(const std::string &program, const std::vector<std::string> &args) {
    std::vector<char *> argv;
    // posix_spawn wants non-const pointers but does not change the strings. They point into
    // program and args, which outlive the call.
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    Proc p{0, -1};
    // Unlike posix_spawnp this does not search PATH, so program has to be a path such as binPath
    // gives.
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0) p.handle = pid;
    return p;
}

// Asks with WNOHANG about once a millisecond and counts the rounds instead of reading a clock, so
// the real wait can be somewhat longer than ms. With ms 0 it asks once and returns at once, which
// the polling helpers use as a test for "has it ended".
bool waitProc(Proc *p, uint32_t ms) {
    if (p->status >= 0) return true;
    for (uint32_t waited = 0;; waited++) {
        int status = 0;
        pid_t r = waitpid(static_cast<pid_t>(p->handle), &status, WNOHANG);
        if (r == static_cast<pid_t>(p->handle)) {
            // A child ended by a signal gets 128 plus the signal's number, as in a shell: SIGKILL
            // (9) gives 137.
            p->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        }
        if (waited >= ms) return false;
        timespec ts{0, 1000000};
        nanosleep(&ts, nullptr);
    }
}

void killProc(Proc *p) {
    // Until waitProc has collected the child, its pid cannot pass to another process. After that
    // it can, so a recorded status must stop the signal.
    if (p->handle == 0 || p->status >= 0) return;
    kill(static_cast<pid_t>(p->handle), SIGKILL);
    waitProc(p, 10000);
}

void interruptProc(Proc *p) {
    if (p->handle != 0 && p->status < 0) kill(static_cast<pid_t>(p->handle), SIGINT);
}

int runProc(const std::string &program, const std::vector<std::string> &args, std::string *output, uint32_t ms) {
    int fds[2] = {-1, -1};
    if (output != nullptr && pipe(fds) != 0) return -1;
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (output != nullptr) {
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
    }
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // This process must give up its copy of the write end, or the read loop below would never see
    // the end of the output.
    if (output != nullptr) close(fds[1]);
    if (rc != 0) {
        if (output != nullptr) close(fds[0]);
        return -1;
    }
    // The pipe is drained before the wait, since a child that writes more than the pipe holds
    // would block and never end.
    if (output != nullptr) {
        char buf[256];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) output->append(buf, static_cast<size_t>(n));
        close(fds[0]);
    }
    Proc p{pid, -1};
    if (!waitProc(&p, ms)) {
        killProc(&p);
        return -1;
    }
    return p.status;
}

Proc startProcTo(const std::string &program, const std::vector<std::string> &args, const std::string &outPath,
                 const std::string &errPath, const std::string &inPath) {
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child opens the files itself, on descriptors 1, 2 and 0, so this process has none to
    // close. A stream without a file stays as inherited.
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!errPath.empty()) posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!inPath.empty()) posix_spawn_file_actions_addopen(&fa, 0, inPath.c_str(), O_RDONLY, 0);
    pid_t pid = 0;
    Proc p{0, -1};
    if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ) == 0) p.handle = pid;
    posix_spawn_file_actions_destroy(&fa);
    return p;
}

bool runProcTo(const std::string &program, const std::vector<std::string> &args, const std::string &outPath,
               const std::string &errPath, uint32_t ms, int *status) {
    Proc p = startProcTo(program, args, outPath, errPath);
    if (p.handle == 0) return false;
    if (!waitProc(&p, ms)) {
        killProc(&p);
        return false;
    }
    *status = p.status;
    return true;
}

#endif

bool readFile(const std::string &path, std::string *out) {
    out->clear();
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    fclose(f);
    return true;
}

// Only a line feed adds a line, so text still being written stays out until its end arrives:
// "a\r\nb" gives just "a". Helpers that poll a growing file, such as awaitReadyLine, need this so
// as not to parse half a number. A file that cannot be read gives no lines.
std::vector<std::string> linesOf(const std::string &path) {
    std::vector<std::string> out;
    std::string all, line;
    readFile(path, &all);
    for (char c : all) {
        if (c == '\n') {
            out.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line.push_back(c);
        }
    }
    return out;
}

#ifdef _WIN32
// const alone would make these names local to this file; the extern declarations in the header let
// other code link to them.
const std::string tracePath = std::string(RTZ_TRACE_DIR) + "\\rtz.out";
const char sep = '\\';
#else
const std::string tracePath = std::string(RTZ_TRACE_DIR) + "/rtz.out";
const char sep = '/';
#endif

std::vector<std::string> traceLines() {
    std::vector<std::string> out;
    // 6 is the length of "RTZ:  ", and the count runs up to the last " at time ", so a text that
    // holds these words itself stays whole: "RTZ:  x at time 5" gives "x". A line must have at
    // least 6 characters, or substr throws.
    for (const std::string &l : linesOf(tracePath)) out.push_back(l.substr(6, l.rfind(" at time ") - 6));
    return out;
}

bool hasLine(const std::vector<std::string> &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool waitFor(const std::function<bool()> &done, uint32_t ms) {
    uint32_t t0 = platTickCount();
    while (!done()) {
        // done is tested before the limit, so it runs at least once even with ms 0, and once more
        // after the last sleep. A slow done can carry the wait past ms.
        if (platTickCount() - t0 > ms) return false;
        platWinSleep(5);
    }
    return true;
}

bool canMakeWindows() {
#ifdef _WIN32
    // The answer is worked out once and kept for the process: -1 is not yet known, then 0 or 1.
    // Later calls, as in each fixture's SetUp, cost nothing.
    static int known = -1;
    if (known < 0) {
        PlatWindowClass cls{
            "probe", [](PlatHwnd h, uint32_t m, uintptr_t w, intptr_t l) { return platDefWindowProc(h, m, w, l); }, 0,
            nullptr};
        PlatHwnd h = 0;
        // 240 tries with 250 ms after each failure give a starting desktop about 60 s. If the
        // class cannot be registered, the answer is no at once.
        if (platRegisterClass(&cls))
            for (int i = 0; i < 240 && h == 0; i++) {
                h = platCreateWindow("probe", "probe", PLAT_WS_POPUP);
                if (h == 0) Sleep(250);
            }
        known = h != 0;
        if (h != 0) platDestroyWindow(h);
    }
    return known == 1;
#else
    return true;
#endif
}

std::string makeTestDir(const char *prefix) {
#ifdef _WIN32
    CreateDirectoryA(RTZ_TRACE_DIR, nullptr);
    char base[MAX_PATH];
    GetTempPathA(sizeof base, base);
    for (unsigned i = 0; i < 10000; i++) {
        std::string dir = std::string(base) + prefix + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(i);
        // This fails on a name that exists, so the first success is a new folder. The process id
        // keeps apart test programs that run at the same time.
        if (CreateDirectoryA(dir.c_str(), nullptr)) return dir;
    }
    return "";
#else
    mkdir(RTZ_TRACE_DIR, 0700);
    std::string dir = std::string("/tmp/") + prefix + "-XXXXXX";
    // mkdtemp replaces the six X in place, so dir holds the real name from here on.
    if (mkdtemp(&dir[0]) == nullptr) return "";
    // Children get the environment as it is when they start, so this has to come before the daemon
    // is launched. The run folder itself is not made here.
    setEnv("RTZ_RUNTIME_DIR", (dir + "/run").c_str());
    return dir;
#endif
}

#ifndef _WIN32
long residentKiB(intptr_t pid) {
    FILE *f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (f == nullptr) return -1;
    char line[256];
    // Stays -1 when there is no VmRSS line, as for a process that has ended but was not waited
    // for. "VmRSS:  1234 kB" gives 1234: strtol skips the blanks and stops at the unit.
    long kib = -1;
    while (fgets(line, sizeof line, f) != nullptr)
        if (strncmp(line, "VmRSS:", 6) == 0) kib = strtol(line + 6, nullptr, 10);
    fclose(f);
    return kib;
}
#endif

// The ASSERT macros return from the function they stand in, which must therefore be void; the
// folder goes out through dir.
void prepareDaemonTest(const char *prefix, std::string *dir) {
    *dir = makeTestDir(prefix);
    ASSERT_NE(*dir, "") << "no work folder";
    // Opening with "wb" empties the trace, so lines from an earlier test cannot pass for this
    // one's.
    FILE *f = fopen(tracePath.c_str(), "wb");
    ASSERT_NE(f, nullptr) << "cannot create " << tracePath;
    fclose(f);
    setEnv("QDIR", RTZ_CATALOG_DIR);
    // launchDaemon takes any "RTZ" window as the sign of success, so one left from another daemon
    // would hide a failed start.
    ASSERT_EQ(platFindWindow("RTZ"), 0u) << "another daemon runs here";
}

void launchDaemon(Proc *daemon) {
    *daemon = startProc(binPath("rtz"), {});
    ASSERT_NE(daemon->handle, 0);
    // waitProc with 0 ends the loop early when the daemon has died. The window is looked up again
    // afterwards, so it does not matter which condition ended the loop.
    uint32_t t0 = platTickCount();
    while (platFindWindow("RTZ") == 0 && platTickCount() - t0 < 60000 && !waitProc(daemon, 0)) platWinSleep(2);
    ASSERT_NE(platFindWindow("RTZ"), 0u) << "the daemon did not start";
}

uint32_t awaitReadyLine(Proc *p, const std::string &out, const std::string &start, uint32_t ms) {
    uint32_t window = 0;
    // The test also holds when the process has ended, so waitFor's result does not tell whether
    // the line came; window does, by not being 0.
    waitFor(
        [&] {
            // INIT notices of tools that join at the same time may come first.
            for (const std::string &l : linesOf(out))
                if (l.rfind(start, 0) == 0) {
                    // The number begins after the last space or equals sign: "ready a window=77"
                    // and "ready 77" both give 77.
                    window = static_cast<uint32_t>(strtoul(l.c_str() + l.find_last_of(" =") + 1, nullptr, 10));
                    return true;
                }
            return waitProc(p, 0);
        },
        ms);
    return window;
}

RtzcListener spawnListener(const std::string &dir, size_t n, const std::string &id, std::vector<std::string> args) {
    // n is what tells the output files in dir apart, so listeners of one test need different
    // numbers.
    RtzcListener l{{0, -1}, dir + sep + "listener" + std::to_string(n) + ".out", 0, id};
    args.insert(args.begin(), {"listen", "--id", id, "--out", l.out});
    l.proc = startProc(binPath("rtzc"), args);
    return l;
}

RtzMember startMember(const std::string &out, const char *host, int w4, int kind, const std::string &stall,
                      const char *how) {
    RtzMember m;
    m.out = out;
    std::vector<std::string> args = {"listen", out, host, std::to_string(w4), std::to_string(kind)};
    // how alone decides whether the two optional arguments are passed; a stall given without it is
    // dropped.
    if (how != nullptr) {
        args.push_back(stall);
        args.push_back(how);
    }
    m.proc = startProc(binPath("rtzmember"), args);
    // Its ready line may come after the INIT notices of tools joining at once.
    m.window = awaitReadyLine(&m.proc, m.out, "ready ", 30000);
    // EXPECT and not ASSERT, since this function returns a value. The caller gets the member even
    // after the failure and can still kill it.
    EXPECT_NE(m.window, 0u) << "member " << host << " did not get ready";
    return m;
}

std::vector<std::string> memberData(const RtzMember &m) {
    std::vector<std::string> out;
    for (const std::string &l : linesOf(m.out))
        if (l.rfind("data ", 0) == 0) out.push_back(l.substr(5));
    return out;
}

void awaitListener(RtzcListener *l, uint32_t ms) {
    if (l->proc.handle != 0) l->window = awaitReadyLine(&l->proc, l->out, "ready " + l->id + " window=", ms);
    if (l->window != 0) return;
    std::vector<std::string> lines = linesOf(l->out);
    // The order of the cases matters: without a handle there is no child to ask, and the waitProc
    // of the second case records the status that its text then shows.
    ADD_FAILURE() << "listener " << l->id << " did not get ready: "
                  << (l->proc.handle == 0     ? "it could not be started"
                      : waitProc(&l->proc, 0) ? "it ended with status " + std::to_string(l->proc.status)
                                              : std::string("it still runs"))
                  << "; its last line: " << (lines.empty() ? "(none)" : lines.back());
}

RtzcListener startListener(const std::string &dir, size_t n, const std::string &id, std::vector<std::string> args,
                           uint32_t ms) {
    RtzcListener l = spawnListener(dir, n, id, std::move(args));
    awaitListener(&l, ms);
    return l;
}

bool stopListener(RtzcListener *l, uint32_t ms) {
    bool ended = l->window != 0 && platPostMessage(l->window, PLAT_WM_CLOSE, 0, 0) && waitProc(&l->proc, ms);
    // Does nothing when the wait above has recorded a status. Otherwise it makes sure that the
    // listener does not outlive the test, also when it never had a window.
    killProc(&l->proc);
    return ended && l->proc.status == 0;
}
