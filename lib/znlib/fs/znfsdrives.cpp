// Drive letters mapped to host directories, as a file services table.
#include "znlib/fs/znfsdrives.h"

#include "platform/platfs.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr int kText = 512;  // host roots and translated paths

// One emulated drive.
struct Drive {
    bool mapped;       // the letter is in use
    char root[kText];  // host directory standing for the drive's root
    char cwd[kText];   // current directory from the root, "\..." form
};

Drive drives[26];
int current = 0;  // current drive number (1 for A), 0 when none

bool isSep(char c) { return c == '\\' || c == '/'; }

int driveNumber(char c) {
    if (c >= 'a' && c <= 'z') return c - 'a' + 1;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 1;
    return 0;
}

// Appends text to out (holding *len characters) with its separators turned
// into the host's; false when it does not fit.
bool put(char *out, int size, int *len, const char *text) {
    char hostSep = platFsNative().separator;
    for (const char *p = text; *p != '\0'; p++) {
        if (*len + 1 >= size) return false;
        out[(*len)++] = isSep(*p) ? hostSep : *p;
    }
    out[*len] = '\0';
    return true;
}

// Writes "X:" and the current directory of drive (1 for A) into buf.
int writeDriveCwd(int drive, char *buf, int size) {
    const Drive &d = drives[drive - 1];
    int need = 2 + static_cast<int>(std::strlen(d.cwd)) + 1;
    if (need > size) return ERANGE;
    buf[0] = static_cast<char>('A' + drive - 1);
    buf[1] = ':';
    std::strcpy(buf + 2, d.cwd);
    return 0;
}

int drivesGetCwd(char *buf, int size) {
    if (current == 0) return ENOENT;
    return writeDriveCwd(current, buf, size);
}

int drivesGetDriveCwd(int drive, char *buf, int size) {
    if (drive < 1 || drive > 26 || !drives[drive - 1].mapped) return ENOENT;
    return writeDriveCwd(drive, buf, size);
}

int drivesGetDrive() { return current; }

int drivesStat(const char *path, PlatFsStat *out) {
    char host[kText];
    if (!znFsDrivesHostPath(path, host, kText)) return ENOENT;
    return platFsNative().stat(host, out);
}

int drivesUnlink(const char *path) {
    char host[kText];
    if (!znFsDrivesHostPath(path, host, kText)) return ENOENT;
    return platFsNative().unlink(host);
}

int drivesRmdir(const char *path) {
    char host[kText];
    if (!znFsDrivesHostPath(path, host, kText)) return ENOENT;
    return platFsNative().rmdir(host);
}

FILE *drivesOpen(const char *path, const char *mode) {
    char host[kText];
    if (!znFsDrivesHostPath(path, host, kText)) {
        errno = ENOENT;
        return nullptr;
    }
    return platFsNative().open(host, mode);
}

long drivesTimezone() { return platFsNative().timezone(); }

}  // namespace

void znFsDrivesBegin() {
    std::memset(drives, 0, sizeof drives);
    current = 0;
    platFs = platFsNative();
    platFs.separator = '\\';
    platFs.altSeparator = '/';
    platFs.drives = true;
    platFs.getCwd = drivesGetCwd;
    platFs.getDriveCwd = drivesGetDriveCwd;
    platFs.getDrive = drivesGetDrive;
    platFs.stat = drivesStat;
    platFs.unlink = drivesUnlink;
    platFs.rmdir = drivesRmdir;
    platFs.open = drivesOpen;
    platFs.timezone = drivesTimezone;
}

bool znFsDrivesMap(char letter, const char *hostRoot, const char *cwd) {
    int n = driveNumber(letter);
    if (n == 0 || hostRoot == nullptr || cwd == nullptr || !isSep(cwd[0])) return false;
    if (std::strlen(hostRoot) >= kText || std::strlen(cwd) >= kText) return false;
    Drive &d = drives[n - 1];
    std::strcpy(d.root, hostRoot);
    int len = 0;
    for (const char *p = cwd; *p != '\0'; p++) d.cwd[len++] = isSep(*p) ? '\\' : *p;
    d.cwd[len] = '\0';
    d.mapped = true;
    if (current == 0) current = n;
    return true;
}

bool znFsDrivesSetCurrent(char letter) {
    int n = driveNumber(letter);
    if (n == 0 || !drives[n - 1].mapped) return false;
    current = n;
    return true;
}

bool znFsDrivesHostPath(const char *path, char *out, int size) {
    if (path == nullptr || out == nullptr || size <= 0) return false;
    int n = current;
    const char *rest = path;
    if (path[0] != '\0' && path[1] == ':') {
        n = driveNumber(path[0]);
        rest = path + 2;
    }
    if (n == 0 || !drives[n - 1].mapped) return false;
    const Drive &d = drives[n - 1];
    int len = 0;
    out[0] = '\0';
    if (!put(out, size, &len, d.root)) return false;
    if (!isSep(rest[0])) {  // relative to the drive's current directory
        if (!put(out, size, &len, d.cwd)) return false;
        if (!put(out, size, &len, "\\")) return false;
    }
    return put(out, size, &len, rest);
}

void znFsDrivesEnd() {
    platFsRestore();
    current = 0;
}
