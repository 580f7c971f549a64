// The runtime directory and the titles of the POSIX window system. Every
// window of a user lives in one directory (mode 0700, owned by the user,
// refused otherwise); a window is the socket w<handle> there, a title the
// symbolic link t-<hex of the title> naming its handle, taken and dropped under
// the directory's lock file.
#include "platform/platform.h"
#include "platform/posix/pwin.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace pwin {
namespace {

char runDir[DIR_MAX];        // the runtime directory, "" until known
bool runDirRefused;          // runDir was refused
char runDirWhy[400];         // why it was
uint32_t runDirGen;          // bumped whenever runDir changes
char seenOver[DIR_MAX + 1];  // RTZ_RUNTIME_DIR as last seen
char seenXdg[DIR_MAX + 1];   // XDG_RUNTIME_DIR as last seen
bool seenOnce;               // the two above are valid

// True when the variable's value equals what was seen (both cut to the
// buffer); copies it in otherwise.
bool sameAsSeen(const char *value, char *seen) {
    const char *v = value != nullptr ? value : "";
    if (std::strncmp(v, seen, DIR_MAX) == 0 && std::strlen(v) <= DIR_MAX) return true;
    snprintf(seen, DIR_MAX + 1, "%s", v);
    return false;
}

bool lockDir(const char *dir, int *lock) {
    char lpath[DIR_MAX + 8];
    snprintf(lpath, sizeof lpath, "%s/lock", dir);
    *lock = open(lpath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (*lock < 0 || flock(*lock, LOCK_EX) != 0) {
        setError("cannot lock %s: %s", lpath, strerror(errno));
        if (*lock >= 0) close(*lock);
        *lock = -1;
        return false;
    }
    return true;
}

// The title entry's path: the title's bytes in lower-case hex, so any text is a name.
bool titlePath(char *out, size_t size, const char *dir, const char *title) {
    size_t len = strlen(title);
    if (len > MAX_TITLE) return false;
    int n = snprintf(out, size, "%s/t-", dir);
    if (n < 0 || static_cast<size_t>(n) + 2 * len + 1 > size) return false;
    static constexpr char kDigits[] = "0123456789abcdef";
    char *p = out + n;
    for (size_t i = 0; i < len; i++) {
        unsigned char b = static_cast<unsigned char>(title[i]);
        *p++ = kDigits[b >> 4];
        *p++ = kDigits[b & 15];
    }
    *p = '\0';
    return true;
}

// Works the directory out from the environment and checks it.
const char *workOut() {
    char path[DIR_MAX + 1];
    const char *over = std::getenv("RTZ_RUNTIME_DIR");
    const char *xdg = std::getenv("XDG_RUNTIME_DIR");
    int n;
    if (over != nullptr && over[0] != '\0')
        n = snprintf(path, sizeof path, "%s", over);
    else if (xdg != nullptr && xdg[0] != '\0')
        n = snprintf(path, sizeof path, "%s/rtz", xdg);
    else
        n = snprintf(path, sizeof path, "/tmp/rtz-%u", static_cast<unsigned>(geteuid()));
    if (n < 0 || static_cast<size_t>(n) >= sizeof runDir) {
        runDirGen++;
        runDir[0] = '\0';
        runDirRefused = true;
        snprintf(runDirWhy, sizeof runDirWhy, "runtime directory path too long (at most %u characters)",
                 static_cast<unsigned>(sizeof runDir - 1));
        setError("%s", runDirWhy);
        return nullptr;
    }
    if (strcmp(path, runDir) != 0) runDirGen++;
    memcpy(runDir, path, static_cast<size_t>(n) + 1);
    runDirRefused = true;
    if (mkdir(path, 0700) != 0 && errno != EEXIST) {
        snprintf(runDirWhy, sizeof runDirWhy, "cannot create the runtime directory %s: %s", path, strerror(errno));
        setError("%s", runDirWhy);
        return nullptr;
    }
    char why[200];
    if (!platPosixCheckDir(path, why, sizeof why)) {
        snprintf(runDirWhy, sizeof runDirWhy, "runtime directory %s refused: %s", path, why);
        setError("%s", runDirWhy);
        // A setting to mend, not a passing failure: say it where it is seen.
        warn("%s", runDirWhy);
        return nullptr;
    }
    runDirRefused = false;
    return runDir;
}

}  // namespace

namespace {

// What the environment looked like when the two variables were last read,
// so that a round that changed nothing is told without a search: the
// environ array, its length and last entry, and where each variable's entry
// was (null for none) with the text that entry held.
struct EnvShape {
    char **env = nullptr;  // environ
    size_t count = 0;      // its entries
    char *last = nullptr;  // environ[count - 1]
    char *entry[2] = {};   // the entries of RTZ_RUNTIME_DIR and XDG_RUNTIME_DIR
    size_t index[2] = {};  // and where they lie
    bool valid = false;    // the record holds a reading
} shape;

constexpr const char *kEnvNames[2] = {"RTZ_RUNTIME_DIR=", "XDG_RUNTIME_DIR="};
constexpr size_t kEnvNameLength = 16;  // both names with their '='

// True when the environment holds what shape says: the same array and
// length (setenv and putenv append a new name, unsetenv moves the entries
// after it down), the same last entry, and each variable in the same entry
// with the same text (putenv may hand over a string changed in place later).
bool sameShape() {
    if (!shape.valid || environ != shape.env || environ == nullptr) return false;
    size_t n = shape.count;
    if (environ[n] != nullptr || (n > 0 && environ[n - 1] != shape.last)) return false;
    const char *seen[2] = {seenOver, seenXdg};
    for (int i = 0; i < 2; i++) {
        if (shape.entry[i] == nullptr) continue;
        if (environ[shape.index[i]] != shape.entry[i] || std::strcmp(shape.entry[i] + kEnvNameLength, seen[i]) != 0)
            return false;
    }
    return true;
}

// Reads the environment's shape afresh (after the variables were read).
void takeShape() {
    shape = EnvShape{};
    if (environ == nullptr) return;
    shape.env = environ;
    size_t n = 0;
    for (; environ[n] != nullptr; n++)
        for (int i = 0; i < 2; i++)
            if (shape.entry[i] == nullptr && std::strncmp(environ[n], kEnvNames[i], kEnvNameLength) == 0) {
                shape.entry[i] = environ[n];
                shape.index[i] = n;
            }
    shape.count = n;
    shape.last = n > 0 ? environ[n - 1] : nullptr;
    shape.valid = true;
}

}  // namespace

const char *runtimeDir() {
    // The values seen last stand while the environment is as it was then:
    // no search of it per send.
    if (seenOnce && sameShape()) {
        if (!runDirRefused) return runDir;
        setError("%s", runDirWhy);
        return nullptr;
    }
    bool same = sameAsSeen(std::getenv("RTZ_RUNTIME_DIR"), seenOver);
    same = sameAsSeen(std::getenv("XDG_RUNTIME_DIR"), seenXdg) && same;
    takeShape();
    if (!same || !seenOnce) {
        seenOnce = true;
        return workOut();
    }
    if (!runDirRefused) return runDir;
    setError("%s", runDirWhy);
    return nullptr;
}

uint32_t runtimeGen() { return runDirGen; }

void windowPath(char *out, size_t size, const char *dir, PlatHwnd hwnd) {
    // dir "/w" and eight lower-case hex digits, cut to size like snprintf.
    static constexpr char kDigits[] = "0123456789abcdef";
    char name[11] = {'/', 'w'};
    for (int i = 0; i < 8; i++) name[2 + i] = kDigits[(static_cast<uint32_t>(hwnd) >> (28 - 4 * i)) & 15];
    name[10] = '\0';
    if (size == 0) return;
    size_t n = strlen(dir);
    if (n >= size) n = size - 1;
    memcpy(out, dir, n);
    size_t m = sizeof name - 1;
    if (m > size - 1 - n) m = size - 1 - n;
    memcpy(out + n, name, m);
    out[n + m] = '\0';
}

int connectNonBlocking(const char *path, int *err) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof addr.sun_path) {
        *err = ENAMETOOLONG;
        return -1;
    }
    memcpy(addr.sun_path, path, strlen(path) + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    *err = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 ? 0 : errno;
    return fd;
}

Endpoint probeEndpoint(const char *path) {
    int err = 0;
    int fd = connectNonBlocking(path, &err);
    if (fd < 0) return err == ENAMETOOLONG ? Endpoint::Gone : Endpoint::Unknown;
    Endpoint e = Endpoint::Unknown;
    if (err == 0 || err == EAGAIN || err == EINPROGRESS)
        e = Endpoint::Alive;
    else if (err == ENOENT || err == ECONNREFUSED)
        e = Endpoint::Gone;
    close(fd);
    return e;
}

uint32_t endpointProcess(const char *path) {
    int err = 0;
    int fd = connectNonBlocking(path, &err);
    if (fd < 0) return 0;
    unsigned uid = 0;
    pid_t pid = 0;
    bool known = err == 0 && peerCred(fd, &uid, &pid);
    close(fd);
    return known && pid > 0 ? static_cast<uint32_t>(pid) : 0;
}

PlatHwnd titleEntry(const char *dir, const char *title) {
    char tpath[DIR_MAX + 2 * MAX_TITLE + 8];
    if (!titlePath(tpath, sizeof tpath, dir, title)) return 0;
    char target[32];
    ssize_t n = readlink(tpath, target, sizeof target - 1);
    if (n <= 0) return 0;
    target[n] = '\0';
    char *end = nullptr;
    unsigned long h = strtoul(target, &end, 16);
    if (*end != '\0' || h == 0 || h > 0xFFFFFFFFul) return 0;
    return static_cast<PlatHwnd>(h);
}

PlatHwnd lookupTitle(const char *dir, const char *title) {
    PlatHwnd h = titleEntry(dir, title);
    if (h == 0) return 0;
    char wpath[DIR_MAX + 16];
    windowPath(wpath, sizeof wpath, dir, h);
    return probeEndpoint(wpath) != Endpoint::Gone ? h : 0;
}

bool takeTitle(const char *dir, const char *title, PlatHwnd hwnd) {
    char tpath[DIR_MAX + 2 * MAX_TITLE + 8];
    if (!titlePath(tpath, sizeof tpath, dir, title)) {
        setError("title too long (at most %d characters)", static_cast<int>(MAX_TITLE));
        return false;
    }
    int lock;
    if (!lockDir(dir, &lock)) return false;
    bool ok = false;
    PlatHwnd holder = lookupTitle(dir, title);
    if (holder != 0) {
        setError("a window titled \"%s\" exists (%08x)", title, static_cast<unsigned>(holder));
    } else {
        unlink(tpath);
        char target[16];
        snprintf(target, sizeof target, "%08x", static_cast<unsigned>(hwnd));
        ok = symlink(target, tpath) == 0;
        if (!ok) setError("cannot take the title \"%s\": %s", title, strerror(errno));
    }
    close(lock);
    return ok;
}

void dropTitle(const char *dir, const char *title, PlatHwnd hwnd) {
    char tpath[DIR_MAX + 2 * MAX_TITLE + 8];
    if (!titlePath(tpath, sizeof tpath, dir, title)) return;
    int lock;
    bool locked = lockDir(dir, &lock);
    char target[32];
    ssize_t n = readlink(tpath, target, sizeof target - 1);
    if (n > 0) {
        target[n] = '\0';
        if (strtoul(target, nullptr, 16) == hwnd) unlink(tpath);
    }
    if (locked) close(lock);
}

}  // namespace pwin

bool platPosixCheckDir(const char *path, char *why, size_t size) {
    struct stat st;
    if (lstat(path, &st) != 0) {
        snprintf(why, size, "%s", strerror(errno));
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        snprintf(why, size, "it is a symbolic link");
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        snprintf(why, size, "it is not a directory");
        return false;
    }
    if (st.st_uid != geteuid()) {
        snprintf(why, size, "it is owned by uid %u, not by uid %u", static_cast<unsigned>(st.st_uid),
                 static_cast<unsigned>(geteuid()));
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        snprintf(why, size, "it is open to others (mode %03o; needs 0700)", static_cast<unsigned>(st.st_mode & 0777));
        return false;
    }
    return true;
}

const char *platPosixRuntimeDir() { return pwin::runtimeDir(); }

void platWindowPlace(char *out, uint32_t size) {
    if (out == nullptr || size == 0) return;
    const char *dir = pwin::runtimeDir();
    const char *over = std::getenv("RTZ_RUNTIME_DIR"), *xdg = std::getenv("XDG_RUNTIME_DIR");
    const char *from = over != nullptr && over[0] != '\0' ? "RTZ_RUNTIME_DIR"
                       : xdg != nullptr && xdg[0] != '\0' ? "XDG_RUNTIME_DIR/rtz"
                                                          : "neither RTZ_RUNTIME_DIR nor XDG_RUNTIME_DIR is set";
    if (dir != nullptr)
        snprintf(out, size, "in the runtime directory %s (%s)", dir, from);
    else
        snprintf(out, size, "in the runtime directory %s (%s; %s)", pwin::runDir, from, pwin::runDirWhy);
}
