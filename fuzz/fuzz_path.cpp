// Every path and file function on arbitrary input, in both path styles, over
// file services that never touch the disk. Outputs are heap buffers of the
// exact documented sizes, so that a write past them is caught.
//
// Input: byte 0 picks the style (bit 0: drive letters) and the operation
// (the rest); the remaining bytes are up to four texts separated by 0x01.
#include "platform/platfs.h"
#include "znlib/fs/znfile.h"
#include "znlib/fs/znpath.h"
#include "znlib/fs/znqdir.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A small imaginary file system: every path whose last character is 'd' is a
// directory, every other path ending in 'f' a file, nothing else exists.
int fakeStat(const char *path, PlatFsStat *st) {
    size_t n = std::strlen(path);
    if (n == 0) return ENOENT;
    char last = path[n - 1];
    if (last != 'd' && last != 'f') return ENOENT;
    *st = PlatFsStat{1000, static_cast<int64_t>(n), last == 'd', (n & 1) != 0};
    return 0;
}

int fakeCwdDrives(char *buf, int size) {
    const char cwd[] = "E:\\work\\src";
    if (size < static_cast<int>(sizeof cwd)) return ERANGE;
    std::memcpy(buf, cwd, sizeof cwd);
    return 0;
}

int fakeCwdSlash(char *buf, int size) {
    const char cwd[] = "/work/src";
    if (size < static_cast<int>(sizeof cwd)) return ERANGE;
    std::memcpy(buf, cwd, sizeof cwd);
    return 0;
}

int fakeDriveCwd(int drive, char *buf, int size) {
    if (drive != 5 && drive != 6) return ENOENT;
    const char *cwd = drive == 5 ? "E:\\work\\src" : "F:\\";
    if (size < static_cast<int>(std::strlen(cwd) + 1)) return ERANGE;
    std::strcpy(buf, cwd);
    return 0;
}

int noDriveCwd(int, char *, int) { return ENODEV; }
int driveE() { return 5; }
int noDrive() { return 0; }
int fakeUnlink(const char *path) {
    PlatFsStat st;
    return fakeStat(path, &st) == 0 ? 0 : ENOENT;
}
FILE *noOpen(const char *, const char *) {
    errno = EACCES;
    return nullptr;
}
long zone() { return 0; }

const PlatFsServices kDrives = {'\\',     '/',        true,       fakeCwdDrives, fakeDriveCwd, driveE,
                                fakeStat, fakeUnlink, fakeUnlink, noOpen,        zone};
const PlatFsServices kSlash = {'/',      0,          false,      fakeCwdSlash, noDriveCwd, noDrive,
                               fakeStat, fakeUnlink, fakeUnlink, noOpen,       zone};

// A heap copy of text of exactly its length + 1 bytes.
struct Text {
    explicit Text(const std::string &s) : p(new char[s.size() + 1]) { std::memcpy(p, s.c_str(), s.size() + 1); }
    ~Text() { delete[] p; }
    char *p;
};

// A heap buffer of exactly n bytes, filled with junk and terminated.
struct Buf {
    explicit Buf(size_t n, const std::string &init = std::string()) : p(new char[n]) {
        std::memset(p, 'J', n);
        size_t k = init.size() < n - 1 ? init.size() : n - 1;
        std::memcpy(p, init.data(), k);
        p[k] = '\0';
    }
    ~Buf() { delete[] p; }
    char *p;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = false;
    if (!ready) {
        setenv("HOME", "F:/home/u", 1);
        setenv("QDIR", ";E:\\tools;d;/q/d;", 1);
        ready = true;
    }
    if (size == 0) return 0;
    unsigned op = data[0];
    platFs = (op & 1) != 0 ? kDrives : kSlash;
    std::vector<std::string> parts(4);
    size_t k = 0;
    for (size_t i = 1; i < size; i++) {
        if (data[i] == 1 && k < 3) {
            k++;
            continue;
        }
        if (data[i] == 0) continue;  // texts are terminated strings
        parts[k] += static_cast<char>(data[i]);
    }
    Text a(parts[0]), b(parts[1]), c(parts[2]), d(parts[3]);
    switch ((op >> 1) % 10) {
    case 0: {
        Buf drive(2), dir(znPathSize), base(znPathSize), ext(znPathSize);
        znPathSplit(a.p, drive.p, dir.p, base.p, ext.p);
        break;
    }
    case 1: {
        Buf out(znPathSize);
        znPathCompose(out.p, parts[0].empty() ? nullptr : a.p, b.p, c.p, parts[3].empty() ? nullptr : d.p);
        break;
    }
    case 2: {
        Buf dir(znPathSize, parts[0]);
        znPathAppendDir(dir.p, b.p);
        break;
    }
    case 3: {
        Buf out(znPathSize);
        znPathNormSep(a.p, out.p);
        break;
    }
    case 4: {
        Buf out(znPathSize);
        znPathCanon(a.p, out.p);
        break;
    }
    case 5: {
        Buf path(znPathSize, parts[0]);
        znPathCanonInPlace(path.p);
        break;
    }
    case 6: {
        Buf out(znPathSize);
        znFileCheck(a.p, 2 + static_cast<int>(op >> 5) % 3);
        znFileCheckCanon(a.p, 2 + static_cast<int>(op >> 5) % 3, out.p);
        break;
    }
    case 7: {
        int64_t t, s;
        int kind;
        znFileStat(a.p, &t, &s, &kind);
        znFileRemove(a.p, 2 + static_cast<int>(op >> 5) % 3);
        break;
    }
    case 8: {
        Buf out(znPathSize);
        znQdirFindKind(a.p, 2 + static_cast<int>(op >> 5) % 3, out.p);
        break;
    }
    default: {
        Buf out(znPathSize);
        znGetCwd(out.p);
        break;
    }
    }
    platFsRestore();
    return 0;
}
