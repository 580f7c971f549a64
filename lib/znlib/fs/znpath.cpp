// Path parsing, composition and canonicalisation in fixed 256-byte buffers.
// Every routine checks lengths before it writes and writes its output only on
// success.
#include "znlib/fs/znpath.h"

#include "platform/platfs.h"
#include "znlib/znenv.h"

#include <cstring>

namespace {

// A 254-character text and its terminator take 255 bytes, so a znPathSize buffer still has one
// byte to spare.
constexpr size_t kMaxText = 254;  // longest path text
constexpr size_t kLimit = 255;    // lengths of kLimit or more are refused

// Read from platFs at each call, because the services table can be replaced while the program
// runs, as znFsDrivesBegin does.
char sep() { return platFs.separator; }

// A separator on input to canonicalisation.
bool isInputSep(char c) { return c == platFs.separator || (platFs.altSeparator != 0 && c == platFs.altSeparator); }

// A fixed ASCII set, so trimming does not depend on the locale and negative char values need no
// cast.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool endsWith(const char *text, char c) {
    size_t n = std::strlen(text);
    return n > 0 && text[n - 1] == c;
}

// A part of a path with white space trimmed off both ends (not copied).
struct Piece {
    const char *start;  // first character kept
    size_t len;         // characters kept
};

// Null gives an empty piece with a valid pointer, which lets znPathCompose pass every part to
// memcpy without a test.
Piece trimmed(const char *text) {
    if (text == nullptr) return {"", 0};
    // NOLINTNEXTLINE(clang-analyzer-core.CallAndMessage): every caller's text is a terminated string
    while (isSpace(*text)) text++;
    size_t n = std::strlen(text);
    while (n > 0 && isSpace(text[n - 1])) n--;
    return {text, n};
}

void copyPiece(char *out, const char *text, size_t len) {
    if (out == nullptr) return;
    std::memcpy(out, text, len);
    out[len] = '\0';
}

// Resolves "." and ".." over text (prefix and the path joined) into out; a
// trailing separator of text is kept; a climb above the root stays there.
int resolveDots(const char *text, char *out) {
    // Between components, result is either empty or starts with a separator and does not end in
    // one. With '\' as separator, "\a\b\..\c" goes through "\a", "\a\b" and "\a" to "\a\c".
    char result[2 * znPathSize];
    size_t len = 0;
    result[0] = '\0';
    const char s = sep();
    const char *p = text;
    while (*p != '\0') {
        while (*p == s) p++;
        if (*p == '\0') break;
        const char *start = p;
        while (*p != '\0' && *p != s) p++;
        size_t n = static_cast<size_t>(p - start);
        // Only the copy is shortened; p has already passed the whole component, so the loop goes
        // on at the next separator.
        if (n > kMaxText - 1) n = kMaxText - 1;  // components are cut to 253
        if (n == 1 && start[0] == '.') continue;
        if (n == 2 && start[0] == '.' && start[1] == '.') {
            while (len > 0 && result[len - 1] != s) len--;
            // For "\a" the loop above stops at length 1 and this step empties the result. On an
            // empty result neither step does anything, which is what holds a climb at the root.
            if (len > 0) len--;  // drop the separator too
            result[len] = '\0';
            continue;
        }
        // Lets through a length of exactly 255, which still fits out with its terminator;
        // znPathCanon then has it refused by the split in recompose.
        if (len + 1 + n > kLimit) return znPathInvalid;
        result[len++] = s;
        std::memcpy(result + len, start, n);
        len += n;
        result[len] = '\0';
    }
    size_t tlen = std::strlen(text);
    bool trailing = tlen > 0 && text[tlen - 1] == s;
    // An empty result means the root and becomes a lone separator. Testing len first also keeps
    // result[len - 1] from being read at index -1.
    if (len == 0 || (trailing && result[len - 1] != s)) {
        if (len + 1 > kLimit) return znPathInvalid;
        result[len++] = s;
        result[len] = '\0';
    }
    std::memcpy(out, result, len + 1);
    return znPathOk;
}

// Splits text and composes it again from (drive or the split drive),
// directory, base name and extension, keeping a final dot.
int recompose(const char *text, const char *drive, char *out) {
    char dir[znPathSize], base[znPathSize], ext[znPathSize];
    int rc = znPathSplit(text, nullptr, dir, base, ext);
    if (rc != znPathOk) return rc;
    bool dot = endsWith(text, '.');
    char composed[znPathSize];
    rc = znPathCompose(composed, drive, dir, base, ext);
    if (rc != znPathOk) return rc;
    // "name." splits into base "name" and an empty extension, so composing loses the dot. A name
    // of ".." stays whole in the base and must not gain a third dot.
    if (dot && !endsWith(composed, '.')) {
        size_t n = std::strlen(composed);
        if (n + 2 > kLimit) return znPathInvalid;
        composed[n] = '.';
        composed[n + 1] = '\0';
    }
    std::strcpy(out, composed);
    return znPathOk;
}

}  // namespace

// The parts are copied straight out of path, so no output may overlap it. With drives,
// "C:\a\b.tar.gz" gives "C", "\a\", "b.tar" and "gz".
int znPathSplit(const char *path, char *drive, char *dir, char *base, char *ext) {
    if (path == nullptr) return znPathInvalid;
    size_t len = std::strlen(path);
    if (len >= kLimit) return znPathInvalid;
    const char *p = path;
    char letter[2] = {'\0', '\0'};
    if (platFs.drives && len > 1 && path[1] == ':') {
        letter[0] = path[0];
        p += 2;
    }
    // Looks for the canonical separator only; text that may hold the alternative one has to go
    // through znPathNormSep first, as znPathCanon does.
    const char *last = std::strrchr(p, sep());
    const char *name = last != nullptr ? last + 1 : p;
    size_t nameLen = std::strlen(name);
    size_t baseLen = nameLen;
    const char *extStart = name + nameLen;
    // Without this test ".." would be split at its second dot into base "." and an empty
    // extension.
    bool dots = (nameLen == 1 && name[0] == '.') || (nameLen == 2 && name[0] == '.' && name[1] == '.');
    if (!dots) {
        const char *dot = std::strrchr(name, '.');
        if (dot != nullptr && dot != name) {
            baseLen = static_cast<size_t>(dot - name);
            extStart = dot + 1;
        }
    }
    if (drive != nullptr) copyPiece(drive, letter, std::strlen(letter));
    copyPiece(dir, p, static_cast<size_t>(name - p));
    copyPiece(base, name, baseLen);
    copyPiece(ext, extStart, std::strlen(extStart));
    return znPathOk;
}

// Writes directly into out while reading the parts, so none of them may lie in out.
int znPathCompose(char *out, const char *drive, const char *dir, const char *base, const char *ext) {
    if (out == nullptr) return znPathInvalid;
    Piece d = trimmed(drive), di = trimmed(dir), b = trimmed(base), e = trimmed(ext);
    // "C" gets a colon, "C:" already has one, and an empty drive gets none.
    bool colon = d.len > 0 && !(d.len > 1 && d.start[1] == ':');
    bool dirSep = di.len > 0 && di.start[di.len - 1] != sep();
    size_t need = d.len + di.len + b.len + (colon ? 1 : 0) + (dirSep ? 1 : 0);
    // Counts the dot whenever ext is not null, even if none is written. With an empty ext the
    // longest result is therefore 253 characters, not 254.
    if (ext != nullptr) need += e.len + 1;
    if (need >= kLimit) return znPathInvalid;
    char *w = out;
    std::memcpy(w, d.start, d.len);
    w += d.len;
    if (colon) *w++ = ':';
    std::memcpy(w, di.start, di.len);
    w += di.len;
    if (dirSep) *w++ = sep();
    std::memcpy(w, b.start, b.len);
    w += b.len;
    if (b.len > 0 && e.len > 0) {
        *w++ = '.';
        std::memcpy(w, e.start, e.len);
        w += e.len;
    }
    *w = '\0';
    return znPathOk;
}

// sub must not point into dir, which is extended in place. "a\b" with "latest" becomes
// "a\b\latest\".
int znPathAppendDir(char *dir, const char *sub) {
    if (dir == nullptr) return znPathInvalid;
    if (sub == nullptr || sub[0] == '\0') return znPathOk;
    size_t dlen = std::strlen(dir), slen = std::strlen(sub);
    // "C:" with "work" must become "C:work\", still relative to the drive's current directory; a
    // separator after the colon would make it start at the root.
    bool needSep = dlen > 0 && dir[dlen - 1] != sep() && !(platFs.drives && dir[dlen - 1] == ':');
    // The 1 for the final separator is counted even when sub brings its own. The longest result is
    // 255 characters, filling the 256 bytes with its terminator; znPathSplit refuses a text of
    // that length.
    if (dlen > kLimit || slen > kLimit || dlen + (needSep ? 1 : 0) + slen + 1 > kLimit) return znPathInvalid;
    char *w = dir + dlen;
    if (needSep) *w++ = sep();
    std::memcpy(w, sub, slen);
    w += slen;
    if (w[-1] != sep()) *w++ = sep();
    *w = '\0';
    return znPathOk;
}

int znPathNormSep(const char *path, char *out) {
    if (path == nullptr || out == nullptr) return znPathInvalid;
    char buf[znPathSize];
    size_t n = 0;
    for (const char *p = path; *p != '\0'; p++) {
        // Skips all but the last separator of a run, including a run at the start of the path. At
        // the last character p[1] is the terminator, which isInputSep does not take for a
        // separator even when altSeparator is 0.
        if (isInputSep(p[0]) && isInputSep(p[1])) continue;
        if (n >= kLimit - 1) return znPathInvalid;
        buf[n++] = isInputSep(*p) ? sep() : *p;
    }
    buf[n] = '\0';
    std::memcpy(out, buf, n + 1);
    return znPathOk;
}

int znGetCwd(char *out) {
    if (out == nullptr) return znPathNoCwd;
    char buf[znPathSize];
    if (platFs.getCwd(buf, static_cast<int>(kLimit)) != 0) return znPathNoCwd;
    // Bounds the strlen below whatever the service wrote.
    buf[kLimit - 1] = '\0';
    size_t n = std::strlen(buf);
    // A directory of 254 characters is returned without the separator and still counts as success,
    // so a caller that needs the separator has to check for it.
    if (!endsWith(buf, sep()) && n + 2 <= kLimit) {
        buf[n++] = sep();
        buf[n] = '\0';
    }
    std::memcpy(out, buf, n + 1);
    return znPathOk;
}

int znPathCanon(const char *path, char *out) {
    if (path == nullptr || out == nullptr) return znPathInvalid;
    const char s = sep();
    char w[znPathSize];
    if (znPathNormSep(path, w) != znPathOk) return znPathInvalid;

    // "~" and "~<sep>..." take HOME in place of the "~".
    if (w[0] == '~') {
        // Only the plain "~" is supported; "~name" is refused.
        if (w[1] != '\0' && w[1] != s) return znPathInvalid;
        char home[znPathSize];
        const char *value = znGetEnv("HOME");
        if (value == nullptr || value[0] == '\0') return znPathNotFound;
        if (znPathNormSep(value, home) != znPathOk) return znPathInvalid;
        size_t hlen = std::strlen(home);
        const char *rest = w + 1;
        // Avoids a double separator: HOME "/home/u/" and "~/x" give "/home/u/x". HOME "/" shrinks
        // to nothing and gives "/x".
        if (rest[0] == s && hlen > 0 && home[hlen - 1] == s) home[--hlen] = '\0';
        size_t rlen = std::strlen(rest);
        if (hlen + rlen >= kLimit) return znPathInvalid;
        // rest lies inside w, so it is moved to its new place, with overlap allowed, before HOME
        // is copied over the start.
        std::memmove(w + hlen, rest, rlen + 1);
        std::memcpy(w, home, hlen);
    }

    // Take the drive off and put the rest together again without it.
    char drive[znPathSize], dir[znPathSize];
    if (znPathSplit(w, drive, dir, nullptr, nullptr) != znPathOk) return znPathInvalid;
    if (recompose(w, nullptr, w) != znPathOk) return znPathInvalid;

    // The prefix that the path is resolved against.
    char prefix[znPathSize];
    prefix[0] = '\0';
    if (dir[0] == s) {
        if (drive[0] == '\0' && platFs.drives) {
            int n = platFs.getDrive();
            if (n >= 1 && n <= 26) {
                // Number 1 gives 'A' and 3 gives 'C'. Outside 1 to 26 the drive stays empty and
                // the result has none.
                drive[0] = static_cast<char>(64 + n);
                drive[1] = '\0';
            }
        }
    } else if (drive[0] == '\0') {
        char cwd[znPathSize];
        if (znGetCwd(cwd) != znPathOk) return znPathNotFound;
        size_t n = std::strlen(cwd);
        if (!endsWith(cwd, s)) {
            // Reached when znGetCwd had no room for the separator. Without one, the split below
            // would take the last directory for a file name and leave it out of prefix.
            if (n + 2 > kLimit) return znPathInvalid;
            cwd[n++] = s;
            cwd[n] = '\0';
        }
        if (znPathSplit(cwd, drive, prefix, nullptr, nullptr) != znPathOk) return znPathInvalid;
    } else {
        if (drive[0] >= 'a' && drive[0] <= 'z') drive[0] = static_cast<char>(drive[0] - 'a' + 'A');
        char dcwd[znPathSize];
        if (drive[0] < 'A' || drive[0] > 'Z') return znPathNotFound;
        if (platFs.getDriveCwd(drive[0] - 'A' + 1, dcwd, static_cast<int>(kLimit)) != 0) return znPathNotFound;
        dcwd[kLimit - 1] = '\0';
        size_t n = std::strlen(dcwd);
        // Skips the "X:" in front, so "C:\work" leaves "\work". A root gives a doubled separator
        // in prefix, which resolveDots skips.
        const char *tail = n >= 2 ? dcwd + 2 : dcwd + n;
        size_t tlen = std::strlen(tail);
        if (tlen + 2 > kLimit) return znPathInvalid;
        std::memcpy(prefix, tail, tlen);
        prefix[tlen] = s;
        prefix[tlen + 1] = '\0';
    }

    // Both parts are at most 254 characters, so they fit together. The length limit applies only
    // after the dots are resolved, so a long join can still succeed. From "C:\work\src",
    // "..\lib\a.c" is joined as "\work\src\..\lib\a.c" and ends as "C:\work\lib\a.c".
    char joined[2 * znPathSize];
    size_t plen = std::strlen(prefix), wlen = std::strlen(w);
    std::memcpy(joined, prefix, plen);
    std::memcpy(joined + plen, w, wlen + 1);
    char resolved[znPathSize];
    int rc = resolveDots(joined, resolved);
    if (rc != znPathOk) return rc;

    char result[znPathSize];
    // Puts the drive back and applies the 254-character limit to the complete path. Using a
    // separate result keeps out unchanged on failure.
    if (recompose(resolved, drive, result) != znPathOk) return znPathInvalid;
    std::strcpy(out, result);
    return znPathOk;
}

int znPathCanonInPlace(char *path) {
    if (path == nullptr) return znPathInvalid;
    size_t n = std::strlen(path);
    // Noted before path is overwritten, and with the alternative separator counted too.
    bool trailing = n > 0 && isInputSep(path[n - 1]);
    char buf[znPathSize];
    int rc = znPathCanon(path, buf);
    if (rc != znPathOk) return rc;
    size_t m = std::strlen(buf);
    // Happens, for example, with "~" when HOME itself ends in a separator.
    if (!trailing && m > 0 && buf[m - 1] == sep()) {
        // A root keeps its separator: without it the text names the current
        // directory of the drive, or nothing.
        bool root = (m == 1) || (platFs.drives && m == 3 && buf[1] == ':');
        if (!root) buf[m - 1] = '\0';
    }
    std::strcpy(path, buf);
    return znPathOk;
}
