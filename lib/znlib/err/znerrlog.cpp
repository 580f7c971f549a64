// The error log: "unknown.err" in ZN_LOGDIR or the current directory. Named
// and checked at the first error to be logged (an old log is deleted then),
// opened for appending at the first entry, and written one flushed entry per
// dispatched error. The log's own problems are reported as 1120 Warnings,
// which it never logs, so a failing log cannot feed itself.
#include "znlib/err/znerrdisp.h"

#include "platform/platfs.h"
#include "znlib/exit/znonexit.h"
#include "znlib/fs/znfile.h"
#include "znlib/fs/znpath.h"
#include "znlib/mem/znmem.h"
#include "znlib/znconfig.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kFacility[] = "znErrLog";
constexpr int32_t kLogNumber = 1120;  // number of the log's own reports

constexpr char programName[] = "unknown";  // base of the log's file name
bool logInitialised = false;               // the file name has been made
bool logEnabled = true;                    // off for good when the file cannot be created
char *logPath = nullptr;                   // the file name (znPathSize bytes)
FILE *logStream = nullptr;                 // open once the first entry is written

// The clean-up of the log: its name and stream go, and nothing is logged
// afterwards (the log is never named twice in a process).
void releaseLog(void *) {
    if (logStream != nullptr) std::fclose(logStream);
    logStream = nullptr;
    znFree(logPath);
    logPath = nullptr;
    logEnabled = false;
}

void reportWarning(const char *text) { znErrReport(znErrNew(nullptr, kFacility, kLogNumber, znSevWarning, text)); }

// reportWarning of a text formatted with the C library's directives. The
// log's three texts hold at most the folder (2 * znPathSize - 1 characters),
// the file name (znPathSize - 1), the program's base name and about a hundred
// characters of their own, so they always fit.
void reportWarningF(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void reportWarningF(const char *format, ...) {
    char text[znPathSize * 4];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    reportWarning(text);
}

// Composes dir/base.err into logPath; false when it does not fit.
bool composeName(const char *dir, const char *base) {
    return znPathCompose(logPath, nullptr, dir, base, "err") == znPathOk;
}

}  // namespace

void znErrLogOpen() {
    if (logInitialised) return;
    logInitialised = true;
    logPath = static_cast<char *>(znMalloc(znPathSize, "errorLogFilename"));
    logPath[0] = '\0';
    znOnExit(releaseLog, nullptr);

    char dir[znPathSize * 2];  // ZN_LOGDIR, which may be unset
    const char *value = znConfigText(znCfgLogDir);
    bool hasDir = value != nullptr;
    if (hasDir) {
        std::strncpy(dir, value, sizeof dir - 1);
        dir[sizeof dir - 1] = '\0';
    }
    char base[znPathSize];
    if (znPathSplit(programName, nullptr, nullptr, base, nullptr) != znPathOk ||
        !composeName(hasDir ? dir : nullptr, base)) {
        if (!composeName(hasDir ? dir : nullptr, "unknown")) std::strcpy(logPath, "unknown.err");
        // A missing folder shows as the empty text.
        reportWarningF(
            "Error creating name for error log file, trying `%s' instead (I was given "
            "ZN_LOGDIR=`%s' and program=`%s').",
            logPath, hasDir ? dir : "", programName);
    }

    FILE *probe = platFs.open(logPath, "a");
    if (probe != nullptr) {
        std::fclose(probe);
        znFileRemove(logPath, znKindFile);
    } else {
        reportWarningF("Can't open error log file `%s', logging disabled.", logPath);
        logEnabled = false;
    }
    znPathCanonInPlace(logPath);
}

void znErrLog(const ErrorObject *err) {
    if (err == nullptr || err->severity == znSevStatus) return;
    if (!logInitialised) znErrLogOpen();
    if (!logEnabled || err->number == kLogNumber) return;
    if (logStream == nullptr) {
        logStream = platFs.open(logPath, "a");
        if (logStream == nullptr) {
            reportWarningF("Can't re-open error log file `%s'.", logPath);
            return;
        }
    }
    std::fprintf(logStream, "%s\n", znErrFormat(err, LogFile));
    std::fflush(logStream);
}

const char *znErrLogPath() { return logPath; }

bool znErrLogEnabled() { return logEnabled; }
