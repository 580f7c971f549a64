// The error log: "unknown.err", made at the first error to be logged.
#include "znlib/err/znerrdisp.h"

namespace {

bool logInitialised = false;  // the file name has been made
bool logEnabled = true;       // off for good when the file cannot be created

}  // namespace

void znErrLogOpen() {
    if (logInitialised) return;
    logInitialised = true;
    // The file itself comes with the path layer; until then nothing is logged.
    logEnabled = false;
}

void znErrLog(const ErrorObject *err) {
    if (err == nullptr || err->severity == znSevStatus) return;
    if (!logInitialised) znErrLogOpen();
    if (!logEnabled || err->number == 1120) return;
}

const char *znErrLogPath() { return nullptr; }
bool znErrLogEnabled() { return logEnabled; }
