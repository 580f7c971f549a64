// Win32 file services of the C run-time: '\' separators and drive letters.
#include "platform/platfs.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <direct.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace {

// Wraps C run-time file calls behind the table platFs, whose entries can be replaced and later put
// back from the constant kNative; the stat, delete and current-directory calls return 0 or an
// errno value.
int winGetCwd(char *buf, int size) {
    if (buf == nullptr || size <= 0) return EINVAL;
    // ENOENT stands in when errno is 0, so a failed call cannot be mistaken for success.
    return _getcwd(buf, size) != nullptr ? 0 : (errno != 0 ? errno : ENOENT);
}

int winGetDriveCwd(int drive, char *buf, int size) {
    // Drives count from 1 for A to 26 for Z; 0, which _getdcwd takes as the current drive, is
    // refused.
    if (buf == nullptr || size <= 0 || drive < 1 || drive > 26) return EINVAL;
    return _getdcwd(drive, buf, size) != nullptr ? 0 : (errno != 0 ? errno : ENOENT);
}

int winGetDrive() { return _getdrive(); }

int winStat(const char *path, PlatFsStat *out) {
    struct _stati64 st;
    if (_stati64(path, &st) != 0) return errno != 0 ? errno : ENOENT;
    out->mtime = static_cast<int64_t>(st.st_mtime);
    out->size = static_cast<int64_t>(st.st_size);
    out->isDir = (st.st_mode & _S_IFDIR) != 0;
    out->ownerWrite = (st.st_mode & _S_IWRITE) != 0;
    return 0;
}

int winUnlink(const char *path) { return _unlink(path) == 0 ? 0 : errno; }

int winRmdir(const char *path) { return _rmdir(path) == 0 ? 0 : errno; }

FILE *winOpen(const char *path, const char *mode) { return std::fopen(path, mode); }

long winTimezone() {
    // _tzset fills _timezone from TZ or the system settings; it holds seconds west of UTC, without
    // daylight saving.
    _tzset();
    return static_cast<long>(_timezone);
}

const PlatFsServices kNative = {'\\',    '/',       true,     winGetCwd, winGetDriveCwd, winGetDrive,
                                winStat, winUnlink, winRmdir, winOpen,   winTimezone};

}  // namespace

PlatFsServices platFs = kNative;

const PlatFsServices &platFsNative() { return kNative; }

void platFsRestore() { platFs = kNative; }
