// JSON strings for rtzc: UTF-8 checked byte by byte, replacements counted, the
// exact bytes kept in hex beside a string that needed any.
#include "tools/rtzc/rtzcjson.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

#ifdef _WIN32
// The ANSI code page text as UTF-8 into *utf8; false when a byte is undefined
// in the code page (the text is then left to the UTF-8 check as it is).
bool ansiToUtf8(const char *bytes, size_t n, std::string *utf8) {
    utf8->clear();
    if (n == 0) return true;
    if (n > 0x7FFFFFFF) return false;
    int wide = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes, static_cast<int>(n), nullptr, 0);
    if (wide <= 0) return false;
    std::wstring w(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes, static_cast<int>(n), &w[0], wide);
    int len = WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    if (len <= 0) return false;
    utf8->resize(static_cast<size_t>(len));
    WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, &(*utf8)[0], len, nullptr, nullptr);
    return true;
}
#endif

}  // namespace

size_t RtzcUtf8Sequence(const unsigned char *b, size_t n) {
    if (n == 0) return 0;
    unsigned char c = b[0];
    if (c < 0x80) return 1;
    // The lead byte gives the length and the range of the second byte, which
    // rules out overlong forms (E0, F0), surrogates (ED) and past U+10FFFF (F4).
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (n < len || b[1] < lo || b[1] > hi) return 0;
    for (size_t i = 2; i < len; i++)
        if (!continuation(b[i])) return 0;
    return len;
}

size_t RtzcJsonEscape(std::string *out, const char *bytes, size_t n) {
    const unsigned char *b = reinterpret_cast<const unsigned char *>(bytes);
    size_t replaced = 0;
    for (size_t i = 0; i < n;) {
        unsigned char c = b[i];
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back(static_cast<char>(c));
            i++;
        } else if (c < 0x20) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", c);
            *out += esc;
            i++;
        } else if (size_t len = RtzcUtf8Sequence(b + i, n - i)) {
            out->append(bytes + i, len);
            i += len;
        } else {
            *out += "\\ufffd";
            replaced++;
            i++;
        }
    }
    return replaced;
}

void RtzcJsonField(std::string *out, const char *name, const char *hexName, const char *bytes, size_t n) {
    *out += "\"";
    *out += name;
    *out += "\":\"";
    size_t replaced;
#ifdef _WIN32
    std::string utf8;
    if (ansiToUtf8(bytes, n, &utf8))
        replaced = RtzcJsonEscape(out, utf8.data(), utf8.size());
    else
        replaced = RtzcJsonEscape(out, bytes, n);
#else
    replaced = RtzcJsonEscape(out, bytes, n);
#endif
    *out += "\"";
    if (replaced == 0) return;
    *out += ",\"";
    *out += hexName;
    *out += "\":\"";
    static constexpr char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        out->push_back(kDigits[c >> 4]);
        out->push_back(kDigits[c & 15]);
    }
    *out += "\"";
}
