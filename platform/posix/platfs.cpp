// POSIX file services: '/' separators, no drive letters.
#include "platform/platfs.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int posixGetCwd(char *buf, int size) {
    if (buf == nullptr || size <= 0) return EINVAL;
    return getcwd(buf, static_cast<size_t>(size)) != nullptr ? 0 : errno;
}

int posixGetDriveCwd(int, char *, int) { return ENODEV; }

int posixGetDrive() { return 0; }

int posixStat(const char *path, PlatFsStat *out) {
    struct stat st;
    if (::stat(path, &st) != 0) return errno;
    out->mtime = static_cast<int64_t>(st.st_mtime);
    out->size = static_cast<int64_t>(st.st_size);
    out->isDir = S_ISDIR(st.st_mode);
    out->ownerWrite = (st.st_mode & S_IWUSR) != 0;
    return 0;
}

int posixUnlink(const char *path) { return ::unlink(path) == 0 ? 0 : errno; }

int posixRmdir(const char *path) { return ::rmdir(path) == 0 ? 0 : errno; }

FILE *posixOpen(const char *path, const char *mode) { return std::fopen(path, mode); }

long posixTimezone() {
    tzset();
    return static_cast<long>(::timezone);
}

const PlatFsServices kNative = {'/',          0,          false,       posixGetCwd, posixGetDriveCwd, posixGetDrive,
                                posixStat,    posixUnlink, posixRmdir, posixOpen,   posixTimezone};

}  // namespace

PlatFsServices platFs = kNative;

const PlatFsServices &platFsNative() { return kNative; }

void platFsRestore() { platFs = kNative; }
