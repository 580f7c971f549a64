// The trace file on POSIX: an existing regular file of our own user, opened
// without following a symbolic link and never created, so that a link or a
// file planted by someone else cannot make the daemon write through it.
#include "platform/platwin.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
char openError[128];  // why the last open failed
}  // namespace

int platTraceOpen(const char *path) {
    // O_NONBLOCK: a FIFO planted under the name must not hang the open.
    int fd = open(path, O_RDWR | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        snprintf(openError, sizeof openError, "%s", errno == ELOOP ? "a symbolic link" : strerror(errno));
        return -1;
    }
    struct stat st;
    const char *why = nullptr;
    if (fstat(fd, &st) != 0)
        why = strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = "not a regular file";
    else if (st.st_uid != geteuid())
        why = "owned by another user";
    if (why != nullptr) {
        snprintf(openError, sizeof openError, "%s", why);
        close(fd);
        return -1;
    }
    return fd;
}

const char *platTraceOpenError() { return openError; }

void platTraceSeekEnd(int file) { lseek(file, 0, SEEK_END); }

void platTraceWrite(int file, const char *bytes, uint32_t length) {
    while (length > 0) {
        ssize_t n = write(file, bytes, length);
        if (n <= 0) return;
        bytes += n;
        length -= static_cast<uint32_t>(n);
    }
}

void platTraceClose(int file) { close(file); }
