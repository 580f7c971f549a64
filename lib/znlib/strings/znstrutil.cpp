// Small text operations: null-safe comparison and search, case folding,
// trimming, tokenising and concatenation into pooled or static storage.
#include "znlib/strings/znstr.h"

#include "znlib/err/znonexit.h"
#include "znlib/mem/znmem.h"

#include <cctype>
#include <cstring>

namespace {

const int32_t kStaticCapacity = 256;  // first capacity of the static buffers

znStrBuf *catBuffers[2] = {nullptr, nullptr};  // znStrCatStatic's work and result

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isLower(char c) { return std::islower(static_cast<unsigned char>(c)) != 0; }

}  // namespace

int znStrEqual(const char *a, const char *b) {
    if (a == b) return 1;
    if (a == nullptr || b == nullptr) return 0;
    return std::strcmp(a, b) == 0 ? 1 : 0;
}

char *znStrToUpper(char *text) {
    if (text == nullptr) return nullptr;
    for (char *p = text; *p != '\0'; p++)
        if (isLower(*p)) *p = static_cast<char>(*p - 32);
    return text;
}

char *znStrSkipSpace(const char *text) {
    if (text == nullptr) return nullptr;
    while (isSpace(*text)) text++;
    return const_cast<char *>(text);
}

char *znStrTrim(char *text) {
    if (text == nullptr || text[0] == '\0') return text;
    for (char *p = text + std::strlen(text) - 1; p > text && isSpace(*p); p--) *p = '\0';
    return znStrSkipSpace(text);
}

char *znStrTrimDup(const char *text) {
    if (text == nullptr) return nullptr;
    char *copy = znStrDup(text);
    char *result = znStrDup(znStrTrim(copy));
    znStrFree(copy);
    return result;
}

char *znStrFindChar(const char *text, int c) {
    if (text == nullptr) return nullptr;
    char ch = static_cast<char>(c);
    for (;; text++) {
        if (*text == ch) return const_cast<char *>(text);
        if (*text == '\0') return nullptr;
    }
}

char *znStrFindAny(const char *text, const char *set) {
    if (text == nullptr || set == nullptr) return nullptr;
    for (; *text != '\0'; text++)
        if (znStrInSet(static_cast<unsigned char>(*text), set)) return const_cast<char *>(text);
    return nullptr;
}

int znStrInSet(int c, const char *set) {
    char ch = static_cast<char>(c);
    if (ch == '\0' || set == nullptr) return 0;
    return std::strchr(set, ch) != nullptr ? 1 : 0;
}

char *znStrToken(const char *text, char *out, int32_t size, const char *separators) {
    if (size > 0) out[0] = '\0';
    if (text == nullptr) return nullptr;
    while (*text != '\0' && znStrInSet(static_cast<unsigned char>(*text), separators)) text++;
    if (*text == '\0') return nullptr;
    int32_t kept = 0;
    for (; *text != '\0' && !znStrInSet(static_cast<unsigned char>(*text), separators); text++)
        if (kept < size - 1) out[kept++] = *text;
    if (size > 0) out[kept] = '\0';
    return const_cast<char *>(text);
}

char *znStrCat(const char *a, const char *b) {
    size_t la = std::strlen(a), lb = std::strlen(b);
    if (la > static_cast<size_t>(INT32_MAX) - 1 || lb > static_cast<size_t>(INT32_MAX) - 1 - la) znMemExhausted();
    char *text = znStrAlloc(static_cast<int32_t>(la + lb + 1));
    std::memcpy(text, a, la);
    std::memcpy(text + la, b, lb + 1);
    return text;
}

char *znStrCatStatic(const char *a, const char *b) {
    if (catBuffers[0] == nullptr) {
        for (znStrBuf *&buf : catBuffers) {
            buf = znStrBufNew(kStaticCapacity);
            znOnExit(znStrBufFree, buf);
        }
    }
    znStrBufClear(catBuffers[0]);
    znStrBufAppend(catBuffers[0], a);
    znStrBufAppend(catBuffers[0], b);
    znStrBufClear(catBuffers[1]);
    znStrBufAppend(catBuffers[1], znStrBufText(catBuffers[0]));
    return znStrBufText(catBuffers[1]);
}
