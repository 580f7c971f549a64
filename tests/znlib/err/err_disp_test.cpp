// Dispositions of dispatched errors and the error log. Each test runs in its
// own process, so each one meets the log uninitialised.
#include "tests/support/fs.h"

#include "platform/platfs.h"
#include "znlib/err/znerr.h"
#include "znlib/err/znerrdisp.h"
#include "znlib/exit/znprocend.h"
#include "znlib/exit/znonexit.h"
#include "znlib/mem/znmem.h"

#include <gtest/gtest.h>

#include "boxes.h"

#include <cerrno>
#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <fstream>
#include <string>

namespace {

namespace stdfs = std::filesystem;
using fsfix::Scratch;
using fsfix::setEnv;

std::string readFile(const stdfs::path &p) { return fsfix::readText(p); }

// What the console shows: the text itself, or nothing when the process has
// no console (the texts then go to message boxes, as under Wine).
std::string shown(const std::string &text) { return znHasConsole() ? text : std::string(); }

std::string regexQuote(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

class ErrLog : public ::testing::Test {
  protected:
    void SetUp() override {
        setEnv("ZN_LOGDIR", scratch.str().c_str());
        log = scratch.path() / "unknown.err";
    }
    Scratch scratch;
    stdfs::path log;
};

// Status is shown only, Disabled logged only, the others shown and logged;
// the log is one file with one entry per logged error.
TEST_F(ErrLog, DispositionsBySeverity) {
    ERRFIX_SKIP_IF_SHOWING_BLOCKS();
    testing::internal::CaptureStderr();
    const ErrorSeverity order[] = {znSevError, znSevStatus, znSevNote, znSevWarning, znSevDisabled};
    for (ErrorSeverity sev : order) znErrDispatch(znErrNew(nullptr, "znTest", 10 + sev, sev, znErrSeverityName(sev)));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, shown("znTest-E-10: Error\n"
                         "znTest-S-11: Status\n"
                         "znTest-I-12: Note\n"
                         "znTest-W-13: Warning\n"));
    EXPECT_EQ(readFile(log),
              "znTest: Error 10: Error\n"
              "znTest: Note 12: Note\n"
              "znTest: Warning 13: Warning\n"
              "znTest: Disabled 16: Disabled\n");
    EXPECT_EQ(std::string(znErrLogPath()), stdfs::absolute(log).string());
}

// A Status error does not even name the log: an old log stays as it was.
// The first logged error then replaces it.
TEST_F(ErrLog, OldLogDeletedAtTheFirstLoggedError) {
    ERRFIX_SKIP_IF_SHOWING_BLOCKS();
    scratch.touch("unknown.err", "left by an earlier run\n");
    testing::internal::CaptureStderr();
    znErrDispatchText("znTest", znSevStatus, "busy");
    EXPECT_EQ(znErrLogPath(), nullptr);
    EXPECT_EQ(readFile(log), "left by an earlier run\n");
    znErrDispatchText("znTest", znSevDisabled, "new");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(readFile(log), "znTest: Disabled: new\n");
}

TEST_F(ErrLog, ChainsAndPendingErrorsInOneEntry) {
    ERRFIX_SKIP_IF_SHOWING_BLOCKS();
    testing::internal::CaptureStderr();
    {
        ZnErrTrapScope trap(znErrMaskAll);
        try {
            znErrRaiseText(znErrClassResource, "znOld", znSevError, "raised before");
        } catch (const ZnErrUnwind &u) {
            ASSERT_TRUE(trap.Owns(u));
        }
        // The raised error is still pending: the dispatch takes it along.
        znErrDispatch(znErrChain(znErrNew("in call to routine f()", "znTest", 7, znSevWarning, "first"),
                                 znErrNewText("USER_FORMATTED", znSevError, "second")));
        EXPECT_EQ(znErrPending(), nullptr);
        trap.Absorb();
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, shown("znTest-W-7: in call to routine f(): first\n+second\n+znOld-E: raised before\n"));
    EXPECT_EQ(readFile(log),
              "znTest: Warning 7: in call to routine f(): first\n+second\n+znOld: Error: raised before\n");
}

// The console adds a line feed unless the text ends with one; an empty text
// gets one.
TEST_F(ErrLog, ConsoleLineFeedRule) {
    ERRFIX_SKIP_IF_SHOWING_BLOCKS();
    testing::internal::CaptureStderr();
    znErrDispatchText("USER_FORMATTED", znSevNote, "ends with one\n");
    znErrDispatchText("USER_FORMATTED", znSevNote, "");
    znErrDispatchText("USER_FORMATTED", znSevNote, "none");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), shown("ends with one\n\nnone\n"));
    EXPECT_EQ(readFile(log), "ends with one\n\n\nnone\n");
}

TEST_F(ErrLog, MissingLogDirectoryWarnsOnceAndLogsNothing) {
    ERRFIX_SKIP_IF_SHOWING_BLOCKS();
    stdfs::path missing = scratch.path() / "missing";
    setEnv("ZN_LOGDIR", missing.string().c_str());
    testing::internal::CaptureStderr();
    znErrDispatchText("znTest", znSevError, "one");
    znErrDispatchText("znTest", znSevError, "two");
    std::string err = testing::internal::GetCapturedStderr();
    std::string path = (missing / "unknown.err").string();
    EXPECT_EQ(err, shown("znErrLog-W-1120: Can't open error log file `" + path +
                         "', logging disabled.\nznTest-E: one\nznTest-E: two\n"));
    EXPECT_FALSE(znErrLogEnabled());
    EXPECT_FALSE(stdfs::exists(missing));
}

#ifndef _WIN32
// A log folder that exists but may not be written: the warning is shown once,
// the errors are still shown, nothing is created and logging stays off. The
// dispatching runs in a child process; as root the child gives up its rights
// first (root may write anywhere), otherwise the folder is simply closed to
// its owner.
TEST_F(ErrLog, UnwritableLogDirectoryWarnsOnceAndLogsNothing) {
    char base[] = "/tmp/rtz-errlog-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string dir = std::string(base) + "/closed";
    const std::string shownPath = std::string(base) + "/stderr";
    ASSERT_EQ(chmod(base, 0755), 0);
    ASSERT_EQ(mkdir(dir.c_str(), 0555), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);  // whatever the umask left
    setEnv("ZN_LOGDIR", dir.c_str());
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int out = open(shownPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(out, STDERR_FILENO) < 0) _exit(20);
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(21);
        if (access(dir.c_str(), W_OK) == 0) _exit(22);  // the folder must really be closed
        znErrDispatchText("znTest", znSevError, "one");
        znErrDispatchText("znTest", znSevWarning, "two");
        _exit(znErrLogEnabled() ? 23 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "20/21: could not set up the child, 22: folder writable, 23: log enabled";
    const std::string path = dir + "/unknown.err";
    EXPECT_EQ(readFile(shownPath), "znErrLog-W-1120: Can't open error log file `" + path +
                                       "', logging disabled.\nznTest-E: one\nznTest-W: two\n");
    EXPECT_FALSE(stdfs::exists(path));
    chmod(dir.c_str(), 0755);
    stdfs::remove_all(base);
}
#endif

// The log's name is made absolute at the start: changing the current
// directory afterwards does not move it.
TEST_F(ErrLog, RelativeLogDirectoryIsFixedAtTheStart) {
    scratch.mkdirs("logs");
    scratch.mkdirs("elsewhere");
    stdfs::path old = stdfs::current_path();
    stdfs::current_path(scratch.path());
    setEnv("ZN_LOGDIR", "logs");
    znErrDispatchText("znTest", znSevDisabled, "one");
    stdfs::current_path(scratch.path() / "elsewhere");
    znErrDispatchText("znTest", znSevDisabled, "two");
    stdfs::current_path(old);
    EXPECT_EQ(readFile(scratch.path() / "logs" / "unknown.err"), "znTest: Disabled: one\nznTest: Disabled: two\n");
    EXPECT_FALSE(stdfs::exists(scratch.path() / "elsewhere" / "logs"));
}

TEST_F(ErrLog, NameThatCannotBeComposedFallsBackToTheCurrentDirectory) {
    ERRFIX_SKIP_IF_SHOWING_BLOCKS();
    std::string longDir(300, 'd');
    setEnv("ZN_LOGDIR", longDir.c_str());
    stdfs::path old = stdfs::current_path();
    stdfs::current_path(scratch.path());
    testing::internal::CaptureStderr();
    znErrDispatchText("znTest", znSevDisabled, "kept");
    std::string err = testing::internal::GetCapturedStderr();
    stdfs::current_path(old);
    EXPECT_EQ(err, shown("znErrLog-W-1120: Error creating name for error log file, trying `unknown.err' instead (I was "
                         "given ZN_LOGDIR=`" +
                         longDir + "' and program=`unknown').\n"));
    EXPECT_EQ(readFile(log), "znTest: Disabled: kept\n");
}

// An entry whose file cannot be opened is lost with a warning; logging stays
// on and the next entry opens it.
int opens = 0;
FILE *failSecondOpen(const char *path, const char *mode) {
    if (++opens == 2) {
        errno = EACCES;
        return nullptr;
    }
    return platFsNative().open(path, mode);
}

TEST_F(ErrLog, ReopenFailureLosesOneEntry) {
    ERRFIX_SKIP_IF_SHOWING_BLOCKS();
    platFs.open = failSecondOpen;
    testing::internal::CaptureStderr();
    znErrDispatchText("znTest", znSevDisabled, "lost");
    znErrDispatchText("znTest", znSevDisabled, "kept");
    std::string err = testing::internal::GetCapturedStderr();
    platFsRestore();
    EXPECT_EQ(err, shown("znErrLog-W-1120: Can't re-open error log file `" + stdfs::absolute(log).string() + "'.\n"));
    EXPECT_TRUE(znErrLogEnabled());
    EXPECT_EQ(readFile(log), "znTest: Disabled: kept\n");
}

TEST_F(ErrLog, ReportGoesThroughTheDispatcher) {
    static int seen = 0;
    static std::string text;
    ZnErrDispatcher old = znErrSetDispatcher([](ErrorObject *err) {
        seen++;
        text = znErrFormat(err, AlertBox);
        znErrFree(err);
    });
    EXPECT_EQ(old, &znErrDispatch);
    znErrReportText("in call to routine g()", "znTest", znSevError, "via report");
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(text, "znTest-E: in call to routine g(): via report");
    EXPECT_FALSE(stdfs::exists(log));
    znErrSetDispatcher(nullptr);
}

// Fatal and Internal Error: logged, the fatal report, status 3.
TEST_F(ErrLog, FatalSeveritiesEndTheProcess) {
    ERRFIX_SKIP_IF_SHOWING_BLOCKS();
    struct Row {
        ErrorSeverity sev;
        const char *name;
    };
    for (const Row &r : {Row{znSevFatal, "Fatal"}, Row{znSevInternal, "Internal Error"}}) {
        std::error_code ec;
        stdfs::remove(log, ec);
        std::string verbose = std::string("znMem: ") + r.name + ": Attempt to free unallocated space - 1234";
        EXPECT_EXIT(
            znErrDispatchText("znMem", r.sev, "Attempt to free unallocated space - 1234"), ::testing::ExitedWithCode(3),
            shown("^" +
                  regexQuote("\n*** Fatal error encountered ***\n" + verbose + "\nAbnormal program termination\n") +
                  "$"));
        EXPECT_EQ(readFile(log), verbose + "\n");
    }
}

// An unmatched raise shows and logs the chain, then ends with status 3.
TEST_F(ErrLog, UnmatchedRaiseShowsLogsAndExits) {
    ERRFIX_SKIP_IF_SHOWING_BLOCKS();
    EXPECT_EXIT(
        {
            ZnErrTrapScope inner(znErrClassMisuse);
            znErrRaise(znErrClassResource, znErrNew(nullptr, "znlib", 1003, znSevError, "znlib.zmb"));
        },
        ::testing::ExitedWithCode(3),
        shown("^" + regexQuote("znlib-E-1003: znlib.zmb\nAbnormal program termination\n") + "$"));
    EXPECT_EQ(readFile(log), "znlib: Error 1003: znlib.zmb\n");
}

}  // namespace

namespace {

// The allocator reports the free of an address it does not track as an
// Internal Error of facility znMem through the dispatch: logged, the fatal
// report, status 3.
TEST_F(ErrLog, AllocatorFreeOfUntrackedAddressIsLoggedAndFatal) {
    ERRFIX_SKIP_IF_SHOWING_BLOCKS();
    static char notTracked[32];
    EXPECT_EXIT(
        {
            setEnv("ZN_MEMDBG", "1");
            znFree(notTracked + 8);
            std::exit(0);
        },
        ::testing::ExitedWithCode(3),
        shown("^\n\\*\\*\\* Fatal error encountered \\*\\*\\*\nznMem: Internal Error: Attempt to free unallocated "
              "space - [0-9A-F]+\nAbnormal program termination\n$"));
    std::string entry = readFile(log);
    const std::string lead = "znMem: Internal Error: Attempt to free unallocated space - ";
    ASSERT_EQ(entry.compare(0, lead.size(), lead), 0) << entry;
    EXPECT_EQ(std::strtoull(entry.c_str() + lead.size(), nullptr, 16),
              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(notTracked + 8)));
    EXPECT_EQ(entry.back(), '\n');
}

}  // namespace

namespace {

// The recorded clean-ups release the log's name and the composition buffer;
// the error layer keeps working afterwards, without a log.
TEST_F(ErrLog, CleanUpsLeaveTheErrorLayerUsable) {
    setEnv("ZN_MEMDBG", "1");
    znErrDispatchText("znTest", znSevDisabled, "before");
    ASSERT_NE(znErrLogPath(), nullptr);
    znOnExitRunAll();
    EXPECT_EQ(znErrLogPath(), nullptr);
    EXPECT_FALSE(znErrLogEnabled());
    znErrDispatchText("znTest", znSevDisabled, "after");
    ErrorObject *e = znErrNewText("c", znSevError, "x");
    EXPECT_STREQ(znErrFormat(e, AlertBox), "c-E: x");
    znErrFree(e);
    EXPECT_EQ(readFile(log), "znTest: Disabled: before\n");
}

}  // namespace
