// The trace file on POSIX: an existing regular file of our own user, opened
// without following a symbolic link and never created, so that a link or a
// file planted by someone else cannot make the daemon write through it.
#include "platform/platwin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int platTraceOpen(const char *path) {
    // O_NONBLOCK: a FIFO planted under the name must not hang the open.
    int fd = open(path, O_RDWR | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        return -1;
    }
    return fd;
}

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
