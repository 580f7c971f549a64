// A raw peer of the POSIX window system, speaking the wire protocol with
// plain sockets; the foreign-user tests run it as another user.
//   platpeer send PATH    connect, send one WM_COPYDATA frame, report the answer:
//                         exit 0 when refused with a FAIL naming another user,
//                         1 when answered with a REPLY, 3 on anything else
//   platpeer listen PATH  listen, take one stream for up to 5 s: exit 0 when it
//                         ends with no frame received, 1 when a frame arrived
//                         (answered with REPLY 77), 2 on a timeout
#include "platform/platbytes.h"
#include "platform/posix/pwin.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool address(sockaddr_un *a, const char *path) {
    memset(a, 0, sizeof *a);
    a->sun_family = AF_UNIX;
    if (strlen(path) >= sizeof a->sun_path) return false;
    strcpy(a->sun_path, path);
    return true;
}

// Reads up to size bytes until EOF or 5 s pass; returns the count.
size_t readAll(int fd, unsigned char *buf, size_t size) {
    size_t got = 0;
    while (got < size) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) break;
        ssize_t n = read(fd, buf + got, size - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

int doSend(const char *path) {
    sockaddr_un a;
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (!address(&a, path) || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return 3;
    unsigned char frame[PWIN_HEADER + 32 + 4] = {0};
    platStoreLe32(frame, 32 + 4);
    platStoreLe32(frame + 4, 1);
    frame[8] = PWIN_SEND;
    frame[9] = PWIN_F_COPYDATA | PWIN_F_HASDATA;
    platStoreLe32(frame + PWIN_HEADER + 4, PLAT_WM_COPYDATA);
    platStoreLe32(frame + PWIN_HEADER + 24, 1);
    platStoreLe32(frame + PWIN_HEADER + 28, 4);
    memcpy(frame + PWIN_HEADER + 32, "evil", 4);
    // The window may refuse the stream before the frame is written: the
    // write then fails (no SIGPIPE) and the refusal is still there to read.
    if (send(fd, frame, sizeof frame, MSG_NOSIGNAL) < 0 && errno != EPIPE && errno != ECONNRESET) return 3;
    unsigned char in[512];
    size_t n = readAll(fd, in, sizeof in);
    if (n < PWIN_HEADER) return 3;
    if (in[8] == PWIN_REPLY) return 1;
    std::string text(reinterpret_cast<char *>(in + PWIN_HEADER), n - PWIN_HEADER);
    printf("%s\n", text.c_str());
    return in[8] == PWIN_FAIL && text.find("another user") != std::string::npos ? 0 : 3;
}

int doListen(const char *path) {
    sockaddr_un a;
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    // Bound and listening under another name first, then renamed: once the
    // path exists, a connect to it is never refused for want of a listener.
    std::string bound = std::string(path) + ".new";
    unlink(path);
    unlink(bound.c_str());
    if (!address(&a, bound.c_str()) || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(fd, 4) != 0 || rename(bound.c_str(), path) != 0)
        return 3;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return 2;
    int c = accept(fd, nullptr, nullptr);
    unsigned char in[512];
    size_t n = readAll(c, in, PWIN_HEADER);
    if (n == 0) return 0;
    unsigned char reply[PWIN_HEADER + 8] = {0};
    platStoreLe32(reply, 8);
    memcpy(reply + 4, in + 4, 4);
    reply[8] = PWIN_REPLY;
    reply[PWIN_HEADER] = 77;
    if (write(c, reply, sizeof reply) < 0) return 3;
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "send") == 0) return doSend(argv[2]);
    if (argc == 3 && strcmp(argv[1], "listen") == 0) return doListen(argv[2]);
    fprintf(stderr, "usage: platpeer send|listen PATH\n");
    return 4;
}
