// The search path: the element list read from QDIR once per process, with
// the presence of every element checked once and kept.
#include "znlib/fs/znqdir.h"

#include "platform/platfs.h"
#include "znlib/exit/znonexit.h"
#include "znlib/fs/znfile.h"
#include "znlib/fs/znpath.h"
#include "znlib/mem/znmem.h"
#include "znlib/strings/znstr.h"
#include "znlib/znenv.h"

#include <cstdint>
#include <cstring>

#ifndef ZN_COMPATIBLE_VERSION
#define ZN_COMPATIBLE_VERSION "latest"  // the library's compatible version
#endif

namespace {

constexpr char kElementTag[] = "Qdir Element";

// Presence and kind bits of an element.
constexpr uint32_t kVersionDir = 1u;  // the element is a version subdirectory
constexpr uint32_t kPresent = 2u;     // checked: the directory exists
constexpr uint32_t kMissing = 4u;     // checked: it does not

// One directory of the search, in order.
struct QdirElement {
    QdirElement *next;  // next element; null at the end
    char *path;         // the directory as written (or with the version appended)
    uint32_t flags;     // kVersionDir, and kPresent or kMissing once checked
};

QdirElement *elements = nullptr;  // the list, in search order
bool mustLoad = true;             // the list has not been read yet
char versionName[80];             // the version subdirectory, at most 79 characters

void releaseElements(void *) {
    while (elements != nullptr) {
        QdirElement *next = elements->next;
        znFree(elements->path);
        znFree(elements);
        elements = next;
    }
}

void appendElement(QdirElement **tail, const char *path, uint32_t flags) {
    if (elements == nullptr) znOnExit(releaseElements, nullptr);
    size_t len = std::strlen(path);
    QdirElement *e = static_cast<QdirElement *>(znMalloc(sizeof(QdirElement), kElementTag));
    e->path = static_cast<char *>(znMalloc(static_cast<uint32_t>(len + 1), kElementTag));
    std::memcpy(e->path, path, len + 1);
    e->next = nullptr;
    e->flags = flags;
    *tail = e;
}

void loadElements() {
    mustLoad = false;
    znStrCopyN(versionName, ZN_COMPATIBLE_VERSION, sizeof versionName);
    char value[znPathSize];
    if (znGetEnvCopy("QDIR", value) != znPathOk) return;
    QdirElement **tail = &elements;
    const char *p = value;
    while (*p != '\0') {
        while (*p == ';') p++;
        if (*p == '\0') break;
        const char *start = p;
        while (*p != '\0' && *p != ';') p++;
        char element[znPathSize];
        size_t n = static_cast<size_t>(p - start);
        std::memcpy(element, start, n);
        element[n] = '\0';
        if (versionName[0] != '\0') {
            char version[znPathSize];
            std::strcpy(version, element);
            if (znPathAppendDir(version, versionName) == znPathOk) {
                appendElement(tail, version, kVersionDir);
                tail = &(*tail)->next;
            }
        }
        appendElement(tail, element, 0);
        tail = &(*tail)->next;
    }
}

bool present(QdirElement *e) {
    if ((e->flags & (kPresent | kMissing)) == 0)
        e->flags |= znFileCheck(e->path, znKindDir) == znPathOk ? kPresent : kMissing;
    return (e->flags & kPresent) != 0;
}

}  // namespace

const char *znQdirVersionName() {
    if (mustLoad) loadElements();
    return versionName;
}

int znQdirFindKind(const char *name, int kind, char *out) {
    if (mustLoad) loadElements();
    char drive[znPathSize], dir[znPathSize], base[znPathSize], ext[znPathSize];
    if (name == nullptr || out == nullptr || znPathSplit(name, drive, dir, base, ext) != znPathOk) return znPathDenied;

    char candidate[znPathSize], candDir[znPathSize];
    std::strcpy(candDir, dir);
    if (znPathAppendDir(candDir, versionName) == znPathOk &&
        znPathCompose(candidate, drive, candDir, base, ext) == znPathOk &&
        znFileCheckCanon(candidate, kind, out) == znPathOk)
        return znPathOk;
    if (znFileCheckCanon(name, kind, out) == znPathOk) return znPathOk;

    znStrCopyN(out, name, znPathSize);
    if (dir[0] == platFs.separator || drive[0] != '\0') return znPathNotFound;

    for (QdirElement *e = elements; e != nullptr; e = e->next) {
        if (!present(e)) continue;
        znStrCopyN(candDir, e->path, znPathSize);
        if (znPathAppendDir(candDir, dir) != znPathOk) continue;
        if (znPathCompose(candidate, drive, candDir, base, ext) != znPathOk) continue;
        if (znFileCheckCanon(candidate, kind, out) == znPathOk) return znPathOk;
    }
    return znPathNotFound;
}

int znQdirFind(const char *name, char *out) { return znQdirFindKind(name, znKindFile, out); }
