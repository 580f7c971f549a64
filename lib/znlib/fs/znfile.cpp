// File checks, status queries and removal over the platform's file services.
#include "znlib/fs/znfile.h"

#include "platform/platfs.h"
#include "znlib/fs/znpath.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr size_t kLimit = 255;  // lengths of kLimit or more are refused

// The alternate separator counts only when the platform defines one; a zero there means none, so
// the terminating NUL is not taken for a separator through it.
bool isInputSep(char c) { return c == platFs.separator || (platFs.altSeparator != 0 && c == platFs.altSeparator); }

// Length of the root at the start of path ("X:\" with drives, "\" or "/"), or 0.
size_t rootLength(const char *path) {
    // A drive without a separator after it has no root: "C:\x" gives 3, "C:x" gives 0. The test of
    // path[0] comes first so that path[1] is not read past the end of an empty string.
    if (platFs.drives && path[0] != '\0' && path[1] == ':') return isInputSep(path[2]) ? 3 : 0;
    return isInputSep(path[0]) ? 1 : 0;
}

// The full path with its directory made canonical and its last component
// as the caller gave it; also reports whether it names the root.
int canonicalDirectory(const char *path, char *full, char *base, char *ext, bool *root) {
    char drive[znPathSize], dir[znPathSize];
    int rc = znPathSplit(path, drive, dir, base, ext);
    if (rc != znPathOk) return rc;
    // Only drive and directory go through znPathCanon; base and ext stay aside and are joined
    // again at the end.
    char head[znPathSize], canon[znPathSize];
    rc = znPathCompose(head, drive, dir, nullptr, nullptr);
    if (rc != znPathOk) return rc;
    rc = znPathCanon(head, canon);
    if (rc != znPathOk) return rc;
    size_t n = std::strlen(canon);
    if (n == 0 || canon[n - 1] != platFs.separator) {
        // Room is needed for the separator and the terminator: n = 253 passes and becomes 254
        // characters, n = 254 is refused.
        if (n + 2 > kLimit) return znPathInvalid;
        canon[n++] = platFs.separator;
        canon[n] = '\0';
    }
    rc = znPathSplit(canon, drive, dir, nullptr, nullptr);
    if (rc != znPathOk) return rc;
    *root = dir[0] == platFs.separator && dir[1] == '\0';
    return znPathCompose(full, drive, dir, base, ext);
}

int existenceCheck(const char *path, int kind) {
    char full[znPathSize], base[znPathSize], ext[znPathSize];
    bool root = false;
    int rc = canonicalDirectory(path, full, base, ext, &root);
    if (rc != znPathOk) return rc;
    // With no base name the path can only mean a directory, so a file check fails at once and
    // znKindEither narrows to znKindDir.
    if (base[0] == '\0') {
        if (kind == znKindFile) return znPathInvalid;
        kind = znKindDir;
    }
    if (root && base[0] == '\0' && ext[0] == '\0') {
        // A root exists, provided that its drive answers.
        if (platFs.drives && full[0] != '\0' && full[1] == ':') {
            char letter = full[0];
            if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
            char cwd[znPathSize];
            if (letter < 'A' || letter > 'Z') return znPathNotFound;
            // Drives are numbered from 1 here, so 'c' is raised to 'C' and asked for as 3.
            if (platFs.getDriveCwd(letter - 'A' + 1, cwd, static_cast<int>(kLimit)) != 0) return znPathNotFound;
        }
        return znPathOk;
    }
    int64_t mtime = 0;
    int got = 0;
    if (znFileStat(full, &mtime, nullptr, &got) != znPathOk) return znPathNotFound;
    // The time compared is the one znFileStat has already shifted by the time zone; an entry at 1
    // or below counts as absent.
    if (mtime <= 1) return znPathNotFound;
    if (kind != znKindEither && got != kind) return znPathNotFound;
    return znPathOk;
}

}  // namespace

int znFileCheck(const char *path, int kind) {
    if (path == nullptr) return znPathInvalid;
    if (std::strpbrk(path, "*?") != nullptr) return znPathNotFound;
    return existenceCheck(path, kind);
}

// Each failed check comes back as znPathNotFound, even where znFileCheck said znPathInvalid, and
// out is then left unwritten.
int znFileCheckCanon(const char *path, int kind, char *out) {
    if (znFileCheck(path, kind) != znPathOk) return znPathNotFound;
    return znPathCanon(path, out);
}

// Each output pointer may be null, and none is written unless the query succeeds.
int znFileStat(const char *path, int64_t *mtime, int64_t *size, int *kind) {
    if (path == nullptr) return znPathNotFound;
    size_t n = std::strlen(path);
    if (n >= znPathSize) return znPathNotFound;
    char query[znPathSize];
    std::memcpy(query, path, n + 1);
    // A final ".." component is queried as "." (x\.. is x itself).
    if (n >= 2 && query[n - 1] == '.' && query[n - 2] == '.' && (n == 2 || isInputSep(query[n - 3]))) query[--n] = '\0';
    // A root keeps its separator: "C:\" has length 3, equal to its root, while "C:\x\" is cut to
    // "C:\x".
    if (n > rootLength(query) && isInputSep(query[n - 1])) query[--n] = '\0';
    PlatFsStat st;
    if (platFs.stat(query, &st) != 0) return znPathNotFound;
    if (mtime != nullptr) *mtime = st.mtime - platFs.timezone();
    if (size != nullptr) *size = st.size;
    if (kind != nullptr) *kind = st.isDir ? znKindDir : znKindFile;
    return znPathOk;
}

// A kind other than znKindFile is removed as a directory.
int znFileRemove(const char *path, int kind) {
    if (path == nullptr) return znPathInvalid;
    size_t n = std::strlen(path);
    if (n >= kLimit) return znPathInvalid;
    char work[znPathSize];
    std::memcpy(work, path, n + 1);
    if (kind == znKindDir && n > rootLength(work) && isInputSep(work[n - 1])) work[--n] = '\0';
    PlatFsStat st;
    int err = platFs.stat(work, &st);
    if (err != 0) return err == EACCES ? znPathDenied : znPathNotFound;
    // The owner's write permission is required for files only; directories go straight on to
    // rmdir.
    if (!st.isDir && !st.ownerWrite) return znPathDenied;
    if (kind == znKindFile) {
        err = platFs.unlink(work);
    } else {
        // For kinds other than znKindDir the trailing separator is still present here, since the
        // earlier trim was for znKindDir alone.
        if (n > rootLength(work) && isInputSep(work[n - 1])) work[--n] = '\0';
        err = platFs.rmdir(work);
    }
    if (err == 0) return znPathOk;
    return err == EACCES ? znPathDenied : znPathNotFound;
}
