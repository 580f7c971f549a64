// POSIX file services: '/' separators, no drive letters.
#include "platform/platfs.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int posixGetCwd(char *buf, int size) {
    if (buf == nullptr || size <= 0) return EINVAL;
    // A path that does not fit with its terminator is not cut short: getcwd fails and the caller
    // gets ERANGE.
    return getcwd(buf, static_cast<size_t>(size)) != nullptr ? 0 : errno;
}

int posixGetDriveCwd(int, char *, int) { return ENODEV; }

int posixGetDrive() { return 0; }

int posixStat(const char *path, PlatFsStat *out) {
    struct stat st;
    // Follows symbolic links, so the result describes the target; on failure out is left
    // untouched.
    if (::stat(path, &st) != 0) return errno;
    out->mtime = static_cast<int64_t>(st.st_mtime);
    out->size = static_cast<int64_t>(st.st_size);
    out->isDir = S_ISDIR(st.st_mode);
    out->ownerWrite = (st.st_mode & S_IWUSR) != 0;
    return 0;
}

int posixUnlink(const char *path) { return ::unlink(path) == 0 ? 0 : errno; }

int posixRmdir(const char *path) { return ::rmdir(path) == 0 ? 0 : errno; }

// Files opened for writing are never reached through a symbolic link as the
// last component (the error log lives in shared directories such as /tmp).
FILE *posixOpen(const char *path, const char *mode) {
    if (mode == nullptr || (mode[0] != 'a' && mode[0] != 'w')) return std::fopen(path, mode);
    // "a+" becomes O_APPEND | O_RDWR, "w" becomes O_TRUNC | O_WRONLY; both create a missing file,
    // with 0666 narrowed by the umask.
    int flags = O_CREAT | O_NOFOLLOW | O_CLOEXEC | (mode[0] == 'a' ? O_APPEND : O_TRUNC);
    flags |= std::strchr(mode, '+') != nullptr ? O_RDWR : O_WRONLY;
    int fd = ::open(path, flags, 0666);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, mode);
    if (f == nullptr) {
        // close may overwrite errno, and the caller needs fdopen's reason.
        int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return f;
}

long posixTimezone() {
    // Sets ::timezone from TZ: seconds west of UTC without daylight saving, so UTC+1 gives -3600.
    tzset();
    return static_cast<long>(::timezone);
}

// Entries are matched by position, so their order must follow the fields of PlatFsServices.
const PlatFsServices kNative = {'/',       0,           false,      posixGetCwd, posixGetDriveCwd, posixGetDrive,
                                posixStat, posixUnlink, posixRmdir, posixOpen,   posixTimezone};

}  // namespace

// A modifiable copy: changing its entries leaves kNative intact for platFsRestore to copy back.
PlatFsServices platFs = kNative;

const PlatFsServices &platFsNative() { return kNative; }

void platFsRestore() { platFs = kNative; }
