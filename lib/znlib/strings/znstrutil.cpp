// Small text operations: null-safe comparison and search, case folding,
// trimming, tokenising and concatenation into pooled or static storage,
// decimal texts, bounded copies and the unquoting of quoted texts.
#include "znlib/strings/znstr.h"

#include "znlib/exit/znonexit.h"
#include "znlib/mem/znmem.h"

#include <cctype>
#include <cstring>

namespace {

// Reads and reshapes terminated byte strings, leaving the storage of new texts to the string pool.
// Searches, trims and tokens hand back positions inside the caller's text, so those results live
// only as long as that text and are not freed on their own, while znStrTrimDup and znStrCat hand
// out texts that the caller releases with znStrFree. znStrCatStatic, znIntText and znLongText
// answer from storage shared between calls, with no locking. Searching and tokenising both decide
// set membership through znStrInSet.
constexpr int32_t kStaticCapacity = 256;  // first capacity of the static buffers

znStrBuf *catBuffers[2] = {nullptr, nullptr};  // znStrCatStatic's work and result
char numberText[24];                           // znIntText and znLongText

// The cast is needed because the ctype functions accept only unsigned char values and EOF, and a
// plain char of 0x80 or more can be negative.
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
    // Stopping at p > text keeps the first character even when all is white space: "   " becomes "
    // ", and znStrSkipSpace then steps to its terminator. The result may lie inside text, so the
    // caller must keep the original pointer for freeing.
    for (char *p = text + std::strlen(text) - 1; p > text && isSpace(*p); p--) *p = '\0';
    return znStrSkipSpace(text);
}

char *znStrTrimDup(const char *text) {
    if (text == nullptr) return nullptr;
    char *copy = znStrDup(text);
    // Copied a second time because the trimmed text may start inside copy, where znStrFree would
    // not find the size byte it reads just before a text.
    char *result = znStrDup(znStrTrim(copy));
    znStrFree(copy);
    return result;
}

char *znStrFindChar(const char *text, int c) {
    if (text == nullptr) return nullptr;
    char ch = static_cast<char>(c);
    for (;; text++) {
        // Tested before the terminator check, so that a c of 0 finds the terminator.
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
    // strchr would match the terminator of set, so a zero byte is ruled out first.
    if (ch == '\0' || set == nullptr) return 0;
    return std::strchr(set, ch) != nullptr ? 1 : 0;
}

char *znStrToken(const char *text, char *out, int32_t size, const char *separators) {
    if (size > 0) out[0] = '\0';
    if (text == nullptr) return nullptr;
    while (*text != '\0' && znStrInSet(static_cast<unsigned char>(*text), separators)) text++;
    if (*text == '\0') return nullptr;
    int32_t kept = 0;
    // Stops on the separator without consuming it; the next call skips it. With "," as separators,
    // ",,ab,c" yields "ab" and a return at ",c", then "c", then null.
    for (; *text != '\0' && !znStrInSet(static_cast<unsigned char>(*text), separators); text++)
        if (kept < size - 1) out[kept++] = *text;
    if (size > 0) out[kept] = '\0';
    return const_cast<char *>(text);
}

char *znStrCat(const char *a, const char *b) {
    size_t la = std::strlen(a), lb = std::strlen(b);
    // The first test keeps the subtraction in the second from wrapping; together they keep la + lb
    // + 1 within int32_t.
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
    // The previous result lives in catBuffers[1], so it is overwritten only after both arguments
    // have been joined in catBuffers[0]. That lets a caller pass "ab" from the last call and "c"
    // to get "abc".
    znStrBufAppend(catBuffers[1], znStrBufText(catBuffers[0]));
    return znStrBufText(catBuffers[1]);
}

char *znStrDecimal(long long value, char *out) {
    char digits[24];
    int n = 0;
    // Negated as unsigned, since the lowest long long has no positive counterpart.
    unsigned long long mag =
        value < 0 ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    // Digits come out last first, so -120 collects 0, 2, 1 and is written backwards after the
    // sign. Running at least once gives "0" for zero.
    do {
        digits[n++] = static_cast<char>('0' + mag % 10);
        mag /= 10;
    } while (mag != 0);
    char *p = out;
    if (value < 0) *p++ = '-';
    while (n > 0) *p++ = digits[--n];
    *p = '\0';
    return out;
}

const char *znIntText(int32_t value) { return znStrDecimal(value, numberText); }

const char *znLongText(long value) { return znStrDecimal(value, numberText); }

char *znStrCopyN(char *dst, const char *src, size_t size) {
    if (dst == nullptr || size == 0) return dst;
    size_t n = 0;
    if (src != nullptr)
        while (n + 1 < size && src[n] != '\0') n++;
    // memmove allows src and dst to overlap.
    if (n > 0) std::memmove(dst, src, n);
    dst[n] = '\0';
    return dst;
}

const char *znStrUnquote(const char *src, char *dest, int32_t size, int openChar, int closeChar) {
    if (!src || !dest || size <= 0) return nullptr;
    int delim = 0;
    if (openChar) {
        const char *at = std::strchr(src, openChar);
        src = at ? at + 1 : src + std::strlen(src);
        delim = openChar;
    } else if (closeChar) {
        delim = closeChar;
    } else if (*src == '"' || *src == '\'') {
        delim = *src++;
    }
    char *out = dest;
    // Stopping at 1 reserves the terminator's byte. Each pass uses up one place, a line
    // continuation included.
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
            // Stops before the value would pass 255: \101 gives 65, while \777 gives 63 and leaves
            // the last 7 as ordinary text.
            for (int k = 1; k < 3 && *src >= '0' && *src <= '7' && value * 8 + (*src - '0') <= 255; ++k) {
                value = value * 8 + (*src++ - '0');
            }
            *out++ = static_cast<char>(value);
            continue;
        }
        static constexpr char from[] = "bfnrtv";
        static constexpr char to[] = "\b\f\n\r\t\v";
        // from and to run in the same order, so the index of the letter picks its control
        // character; c is not 0 here, so the terminator of from cannot match.
        const char *hit = std::strchr(from, c);
        *out++ = hit ? to[hit - from] : static_cast<char>(c);
    }
    *out = '\0';
    return src;
}
