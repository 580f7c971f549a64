// Catalog definition lines and version texts: the unquoting of quoted texts
// and the version parser, whose two patterns are compiled once through the
// library's regular-expression engine.
#include "znlib/msg/znmsgcmp.h"

#include <cstdlib>
#include <cstring>

#include "znlib/err/znonexit.h"
#include "znlib/mem/znmem.h"
#include "znlib/regexp/znregexp.h"

namespace {

const char *const kTag = "lib\\znlib\\znmsgcmp";

// A definition line up to the double quote that opens its text.
const char *const kDefinitionPattern =
    "^#[ \t]*define[ \t]+[_a-zA-Z][_a-zA-Z0-9]*[ \t]+(-([12])|([0-9]+))[ \t]+/\\*[ \t]*\"";
// A whole text of three digit runs joined by points.
const char *const kVersionPattern = "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$";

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

const char *znStrUnquote(const char *src, char *dest, int32_t size, int openChar, int closeChar) {
    if (!src || !dest || size <= 0) return nullptr;
    int delim = 0;
    if (openChar) {
        const char *at = strchr(src, openChar);
        src = at ? at + 1 : src + strlen(src);
        delim = openChar;
    } else if (closeChar) {
        delim = closeChar;
    } else if (*src == '"' || *src == '\'') {
        delim = *src++;
    }
    char *out = dest;
    for (int32_t left = size; left > 1; --left) {
        unsigned char c = static_cast<unsigned char>(*src);
        if (c == '\0') {
            *out = '\0';
            return delim ? nullptr : src;
        }
        if (delim && c == static_cast<unsigned char>(delim)) {
            *out = '\0';
            return src + 1;
        }
        if (c != '\\') {
            *out++ = static_cast<char>(c);
            ++src;
            continue;
        }
        c = static_cast<unsigned char>(src[1]);
        if (c == '\0') {  // a backslash that ends the source ends the text
            *out = '\0';
            return delim ? nullptr : src + 1;
        }
        src += 2;
        if (c == '\n') continue;  // line continuation
        if (c >= '0' && c <= '7') {
            int value = c - '0';
            for (int k = 1; k < 3 && *src >= '0' && *src <= '7' && value * 8 + (*src - '0') <= 255; ++k) {
                value = value * 8 + (*src++ - '0');
            }
            *out++ = static_cast<char>(value);
            continue;
        }
        static const char from[] = "bfnrtv";
        static const char to[] = "\b\f\n\r\t\v";
        const char *hit = strchr(from, c);
        *out++ = hit ? to[hit - from] : static_cast<char>(c);
    }
    *out = '\0';
    return src;
}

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
