// Catalog definition lines and version texts: the version parser, whose two
// patterns are compiled once through the library's regular-expression engine.
// The unquoting of quoted texts (znStrUnquote) lives with the string utilities.
#include "znlib/msg/znmsgcmp.h"

#include <cstdlib>
#include <cstring>

#include "znlib/exit/znonexit.h"
#include "znlib/mem/znmem.h"
#include "znlib/regexp/znregexp.h"

namespace {

constexpr const char *kTag = "lib\\znlib\\znmsgcmp";

// A definition line up to the double quote that opens its text.
constexpr const char *kDefinitionPattern =
    "^#[ \t]*define[ \t]+[_a-zA-Z][_a-zA-Z0-9]*[ \t]+(-([12])|([0-9]+))[ \t]+/\\*[ \t]*\"";
// A whole text of three digit runs joined by points.
constexpr const char *kVersionPattern = "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$";

znRegexpT *definitionPattern = nullptr;
znRegexpT *versionPattern = nullptr;

// The clean-up of a compiled pattern: releases it and empties its slot, so
// that a later parse compiles it again.
void releasePattern(void *slot) {
    znRegexpT **p = static_cast<znRegexpT **>(slot);
    znFree(*p);
    *p = nullptr;
}

znRegexpT *compiled(znRegexpT **slot, const char *pattern) {
    if (!*slot) {
        *slot = znRegComp(pattern);
        znOnExit(releasePattern, slot);
    }
    return *slot;
}

}  // namespace

void znMsgParseVersion(const char *text, int32_t *major, int32_t *minor, int32_t *patch) {
    int32_t *parts[3] = {major, minor, patch};
    const char *match[ZnRxMatchSize];
    const char *start = text;
    if (znRegExec(compiled(&definitionPattern, kDefinitionPattern), match, text)) {
        start = match[10] - 1;  // the double quote that ends the match
    }
    size_t length = strlen(start);
    if (length > 0x3FFFFFFF) length = 0x3FFFFFFF;  // no version is that long
    char *copy = static_cast<char *>(znMalloc(static_cast<uint32_t>(length + 2), kTag));
    znStrUnquote(start, copy, static_cast<int32_t>(length + 2), 0, 0);
    int matched = znRegExec(compiled(&versionPattern, kVersionPattern), match, copy);
    for (int g = 0; g < 3; ++g) {
        char digits[6];
        if (matched && znRegSubCopy(match, g + 1, digits, sizeof digits) != 0) {
            if (parts[g]) *parts[g] = static_cast<int32_t>(strtol(digits, nullptr, 10));
        } else if (parts[g]) {
            *parts[g] = -1;
        }
    }
    znFree(copy);
}
