// zmbc, the catalog compiler: definition-line parsing, the binary catalog
// writer and the lister. The binary layout is written byte by byte in the
// chosen sizes and byte order, so the output is the same on every build.
#include "zmbc_core.h"

#include "rtz_version.h"
#include "znlib/msg/zncatfmt.h"

#include <cerrno>
#include <cstring>
#include <map>

namespace {

// Compiles a C header of message definitions into a binary catalog, and lists a catalog back as
// such definitions. ZmbcMain picks the path: ZmbcParse fills a ZmbcCatalog from the source text
// and ZmbcWrite lays it out as bytes, or ZmbcDump decodes a catalog's bytes into a listing. All
// three work on whole strings in memory, so output is written only after the checks have passed.
// Offsets stored in a catalog count from the byte after its two-byte prefix, so readers add 2 to
// reach the file position. ZmbcWrite and ZmbcDump must agree on the layout, and quote and
// ZmbcUnquote on the escapes.
constexpr const char *kVersionText = "zmbc " RTZ_VERSION;  // the project's version
constexpr int32_t kMaxMessages = ZN_CATALOG_MAX_MESSAGES;  // what the catalog reader accepts
// ZmbcWrite fills header slots 0 to 7 and ZmbcDump reads them by index, so this may not drop below
// 8.
constexpr int kHeaderLongs = ZN_CATALOG_HEADER_LONGS;
constexpr int32_t kMagic = ZN_CATALOG_MAGIC;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNameStart(char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isNameChar(char c) { return isNameStart(c) || isDigit(c); }

// Matches a definition line at src[p]: "#", blanks, "define", blanks, a name,
// blanks, the number (-1, -2 or decimal digits), blanks, "/*", blanks and the
// opening double quote. On a match stores the number's digits (with its sign)
// and the position of the quote.
bool matchDefinition(const std::string &src, size_t p, std::string *number, size_t *quote) {
    size_t n = src.size();
    // Past the end this yields a zero byte, which is no blank, digit or name character, so every
    // scan below stops at the end of src without a length check.
    auto at = [&](size_t i) { return i < n ? src[i] : '\0'; };
    if (at(p) != '#') return false;
    ++p;
    while (isBlank(at(p))) ++p;
    if (src.compare(p, 6, "define") != 0) return false;
    p += 6;
    // The blank is required, so "#defined X" does not match.
    if (!isBlank(at(p))) return false;
    while (isBlank(at(p))) ++p;
    if (!isNameStart(at(p))) return false;
    while (isNameChar(at(p))) ++p;
    if (!isBlank(at(p))) return false;
    while (isBlank(at(p))) ++p;
    size_t start = p;
    if (at(p) == '-') {
        // Only one digit is taken after the sign; "-12" passes here but fails the blank check that
        // follows the number.
        if (at(p + 1) != '1' && at(p + 1) != '2') return false;
        p += 2;
    } else {
        if (!isDigit(at(p))) return false;
        while (isDigit(at(p))) ++p;
    }
    // Leading zeros are kept, so "007" is stored as written and ZmbcParse works out its value.
    number->assign(src, start, p - start);
    if (!isBlank(at(p))) return false;
    while (isBlank(at(p))) ++p;
    if (at(p) != '/' || at(p + 1) != '*') return false;
    p += 2;
    while (isBlank(at(p))) ++p;
    if (at(p) != '"') return false;
    *quote = p;
    return true;
}

// A version text: three runs of at most five decimal digits joined by points.
bool parseVersion(const std::string &text, int32_t out[3]) {
    size_t p = 0;
    for (int part = 0; part < 3; ++part) {
        if (part > 0) {
            if (p >= text.size() || text[p] != '.') return false;
            ++p;
        }
        size_t start = p;
        int32_t value = 0;
        while (p < text.size() && isDigit(text[p])) {
            value = value * 10 + (text[p] - '0');
            ++p;
            // Stopping at the sixth digit keeps value below 1000000, so the multiplication cannot
            // overflow however long the run is.
            if (p - start > 5) return false;
        }
        if (p == start) return false;
        out[part] = value;
    }
    return p == text.size();
}

std::string where(const std::string &name, int line) { return name + ":" + std::to_string(line) + ": "; }

// Appends value in size bytes (two's complement, sign-extended) in the
// layout's byte order.
void putNumber(std::string *out, int64_t value, int size, bool msbFirst) {
    uint64_t u = static_cast<uint64_t>(value);
    for (int k = 0; k < size; ++k) {
        // For example 258 in 4 bytes is 00 00 01 02 with msbFirst and 02 01 00 00 without.
        int i = msbFirst ? size - 1 - k : k;  // significance of the byte written next
        // Shifting a 64-bit value by 64 or more is undefined, so bytes above the eighth are filled
        // from the sign instead.
        unsigned char byte = i < 8 ? static_cast<unsigned char>((u >> (8 * i)) & 0xFF) : (value < 0 ? 0xFF : 0);
        out->push_back(static_cast<char>(byte));
    }
}

// Reads a size-byte number at data offset off (file offset off + 2); false
// when it lies outside the file or does not fit in 32 bits.
bool getNumber(const std::string &bytes, int64_t off, int size, bool msbFirst, int32_t *value) {
    // The size is made signed before the subtraction, so a file shorter than the number gives a
    // negative limit instead of wrapping. In a 10-byte file the last valid offset of a 4-byte
    // number is 4, which covers file bytes 6 to 9.
    if (off < 0 || off > static_cast<int64_t>(bytes.size()) - 2 - size) return false;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data()) + 2 + off;
    uint64_t u = 0;
    // The sign bit sits in the most significant byte, which is first or last in the file depending
    // on the byte order.
    bool negative = (p[msbFirst ? 0 : size - 1] & 0x80) != 0;
    for (int i = 0; i < size; ++i) {
        unsigned char b = p[msbFirst ? size - 1 - i : i];
        if (i < 8) {
            u |= static_cast<uint64_t>(b) << (8 * i);
        } else if (b != (negative ? 0xFF : 0)) {
            return false;
        }
    }
    // Fills the upper bits of a short negative number: FF FE read as 2 bytes, most significant
    // first, gives 0xFFFE and then -2. Size 8 needs no fill, and shifting by 64 would be
    // undefined.
    if (size < 8 && negative) u |= ~static_cast<uint64_t>(0) << (8 * size);
    int64_t v = static_cast<int64_t>(u);
    // An 8-byte long may hold more than the callers' int32_t can; such a value is refused, not cut
    // down.
    if (v < INT32_MIN || v > INT32_MAX) return false;
    *value = static_cast<int32_t>(v);
    return true;
}

// Quotes a text so that the catalog rules give it back and it cannot close
// the C comment around it.
std::string quote(const std::string &text) {
    std::string q = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"':
            q += "\\\"";
            break;
        case '\\':
            q += "\\\\";
            break;
        case '\b':
            q += "\\b";
            break;
        case '\f':
            q += "\\f";
            break;
        case '\n':
            q += "\\n";
            break;
        case '\r':
            q += "\\r";
            break;
        case '\t':
            q += "\\t";
            break;
        case '\v':
            q += "\\v";
            break;
        case '/':
            q += (i > 0 && text[i - 1] == '*') ? "\\/" : "/";
            break;
        default:
            if (c >= 0x20 && c < 0x7F) {
                q += static_cast<char>(c);
            } else {
                char oct[8];
                // Always three octal digits: byte 1 followed by the character 2 becomes \0012,
                // which ZmbcUnquote reads back correctly because it takes at most three digits.
                snprintf(oct, sizeof oct, "\\%03o", c);
                q += oct;
            }
        }
    }
    return q + "\"";
}

// Reads a counted text (a short n, then n bytes ending in a zero byte) at
// data offset off.
bool getCountedText(const std::string &bytes, int32_t off, int shortSize, bool msbFirst, std::string *text) {
    int32_t n;
    // The count n includes the closing zero byte, so the text "5.0" is stored with a count of 4.
    if (!getNumber(bytes, off, shortSize, msbFirst, &n)) return false;
    int64_t start = static_cast<int64_t>(off) + shortSize;
    // Even an empty text has a count of 1, so zero or less means damage. The sum is done in 64
    // bits, where a large offset and count cannot overflow.
    if (n <= 0 || start + n > static_cast<int64_t>(bytes.size()) - 2) return false;
    text->assign(bytes, static_cast<size_t>(start + 2), static_cast<size_t>(n - 1));
    // *text has already been overwritten when a missing terminator makes this return false.
    return bytes[static_cast<size_t>(start + 2 + n - 1)] == '\0';
}

// Reads in binary mode, so the bytes arrive without line-end translation, which a catalog depends
// on. An empty file succeeds with empty *bytes.
bool readFile(const char *path, std::string *bytes) {
    FILE *f = fopen(path, "rb");
    if (!f) return false;
    char buf[65536];
    size_t got;
    bytes->clear();
    while ((got = fread(buf, 1, sizeof buf, f)) > 0) bytes->append(buf, got);
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart and
    // must be asked before the stream is closed.
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// Compares with the decimal spelling of each allowed size, so "04" is refused as well as "5". *out
// is changed only on a match, which leaves the default in place otherwise.
bool parseSize(const char *text, const int *allowed, int nallowed, int *out) {
    for (int i = 0; i < nallowed; ++i) {
        if (std::to_string(allowed[i]) == text) {
            *out = allowed[i];
            return true;
        }
    }
    return false;
}

void usage(FILE *f) {
    fputs(
        "usage: zmbc [options] SOURCE.h        compile a catalog source\n"
        "       zmbc --dump FILE.zmb          list a catalog\n"
        "options:\n"
        "  -o FILE             output file (default: SOURCE with the extension .zmb)\n"
        "  --release TEXT      the catalog's release text (for example 5.0)\n"
        "  --msb               store numbers most significant byte first\n"
        "  --long-size 4|8     stored size of a long (default 4)\n"
        "  --short-size 2|4    stored size of a short (default 2)\n"
        "  --int-size 2|4|8|16 stored size of an int (default 4)\n"
        "  --help, --version\n"
        "A source is a C header: '#define NAME NUMBER /* \"text\" */' lines give the\n"
        "messages; the numbers -1 and -2 give the catalog's identity and its version\n"
        "(MAJOR.MINOR.PATCH). Every other line is passed over.\n",
        f);
}

}  // namespace

// Decodes the quoted text that opens at pos, with either quote character, and sets *end just past
// the closing one. *lines grows by one for each escaped line end, so the caller's line count stays
// right. On failure *text holds what was decoded so far and *end is untouched.
bool ZmbcUnquote(const std::string &src, size_t pos, std::string *text, size_t *end, int *lines) {
    if (pos >= src.size() || (src[pos] != '"' && src[pos] != '\'')) return false;
    char delim = src[pos++];
    text->clear();
    while (pos < src.size()) {
        char c = src[pos];
        if (c == delim) {
            *end = pos + 1;
            return true;
        }
        if (c == '\n') return false;
        if (c != '\\') {
            text->push_back(c);
            ++pos;
            continue;
        }
        if (++pos >= src.size()) return false;  // a backslash ends the source
        c = src[pos];
        // A backslash before a line end joins the two lines: nothing is added to the text.
        if (c == '\n') {
            ++*lines;
            ++pos;
        } else if (c >= '0' && c <= '7') {
            int value = c - '0';
            ++pos;
            // A digit that would take the value past 255 is left as ordinary text. "\400" goes 4,
            // 32, and then 256 is too large, so it gives byte 32 followed by the character 0.
            for (int k = 1;
                 k < 3 && pos < src.size() && src[pos] >= '0' && src[pos] <= '7' && value * 8 + (src[pos] - '0') <= 255;
                 ++k) {
                value = value * 8 + (src[pos++] - '0');
            }
            text->push_back(static_cast<char>(value));
        } else {
            static constexpr char from[] = "bfnrtv";
            static constexpr char to[] = "\b\f\n\r\t\v";
            // from and to are parallel, so a letter's index in one finds its control character in
            // the other. Any other escaped character stands for itself. strchr would also match
            // the terminator of from, so a zero byte is kept out of the search.
            const char *hit = c ? strchr(from, c) : nullptr;
            text->push_back(hit ? to[hit - from] : c);
            ++pos;
        }
    }
    return false;
}

// Tries a definition only at the very start of each line, so an indented one is passed over.
// Messages are added to those cat already holds, and cat may be partly filled when this returns
// false.
bool ZmbcParse(const std::string &name, const std::string &source, ZmbcCatalog *cat, std::string *error) {
    // Lines may end in CR LF; the rules see LF only.
    std::string src;
    src.reserve(source.size());
    for (size_t i = 0; i < source.size(); ++i) {
        // Without this a backslash before CR LF would escape the CR, and the bare LF after it
        // would end the text as unclosed. A CR elsewhere is kept.
        if (source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n') continue;
        src.push_back(source[i]);
    }
    std::map<int32_t, int> seen;  // number -> line of its definition
    int line = 1;
    size_t p = 0;
    while (p < src.size()) {
        std::string number;
        size_t quotePos = 0, next = p;
        // Saved before ZmbcUnquote can advance line, so messages name the line where the
        // definition starts.
        int lineHere = line;
        if (matchDefinition(src, p, &number, &quotePos)) {
            std::string text;
            if (!ZmbcUnquote(src, quotePos, &text, &next, &line)) {
                *error = where(name, lineHere) + "message text is not properly quoted (no closing quote on its line)";
                return false;
            }
            // An escape such as \0 can produce this. Texts end at a zero byte in the catalog, so
            // ZmbcDump would show such a text cut short.
            if (text.find('\0') != std::string::npos) {
                *error = where(name, lineHere) + "message text holds a zero byte";
                return false;
            }
            int32_t value;
            if (number == "-1" || number == "-2") {
                value = number == "-1" ? -1 : -2;
            } else {
                size_t digits = number.find_first_not_of('0');
                if (digits == std::string::npos) digits = number.size();
                // Leading zeros do not count towards the ten digits. An eleven-digit number is
                // refused before std::stoll sees it, so no digits can make it throw for range;
                // 2147483648 has ten digits and fails the comparison instead.
                if (number.size() - digits > 10 || std::stoll(number) > INT32_MAX) {
                    *error = where(name, lineHere) + "message number " + number + " is out of range";
                    return false;
                }
                value = static_cast<int32_t>(std::stoll(number));
            }
            // Looks up the value, not its spelling, so 7 and 007 clash; -1 and -2 may also appear
            // only once each.
            auto old = seen.find(value);
            if (old != seen.end()) {
                *error = where(name, lineHere) + "number " + std::to_string(value) + " given twice (first on line " +
                         std::to_string(old->second) + ")";
                return false;
            }
            seen[value] = lineHere;
            if (value == -1) {
                cat->hasIdentity = true;
                cat->identity = text;
            } else if (value == -2) {
                if (!parseVersion(text, cat->version)) {
                    *error = where(name, lineHere) + "version text \"" + text +
                             "\" is not MAJOR.MINOR.PATCH (up to five digits each)";
                    return false;
                }
                cat->hasVersion = true;
                cat->versionText = text;
            } else {
                // The identity and version lines do not count towards the limit, which ZmbcDump
                // also applies to the index count.
                if (cat->messages.size() >= static_cast<size_t>(kMaxMessages)) {
                    *error = where(name, lineHere) + "more than 200000 messages";
                    return false;
                }
                cat->messages.push_back({value, text, lineHere});
            }
        }
        // On to the line after the one where the definition (or line) ends.
        size_t nl = src.find('\n', next);
        if (nl == std::string::npos) break;
        p = nl + 1;
        ++line;
    }
    // Puts the messages in ascending order of number, whatever their order in the source, and
    // ZmbcWrite keeps that order for texts and index. Numbers are unique by now, so the map drops
    // none.
    std::map<int32_t, size_t> order;
    for (size_t i = 0; i < cat->messages.size(); ++i) order[cat->messages[i].number] = i;
    std::vector<ZmbcMessage> sorted;
    sorted.reserve(cat->messages.size());
    for (auto &e : order) sorted.push_back(cat->messages[e.second]);
    cat->messages.swap(sorted);
    return true;
}

// Works in two passes: the first only adds up pos to fix every offset, the second appends the
// bytes. Both must handle the same parts in the same order and sizes, because nothing compares the
// result with pos afterwards.
bool ZmbcWrite(const ZmbcCatalog &cat, const ZmbcLayout &layout, std::string *bytes, std::string *error) {
    const int L = layout.longSize, S = layout.shortSize;
    // The stored count includes the zero byte, so with 2-byte shorts the longest identity or
    // release text is 32766 bytes.
    const int64_t maxShort = S == 2 ? 32767 : INT32_MAX;
    // Leaves room for the prefix and keeps every offset within 32 bits, which getNumber insists on
    // when reading.
    const int64_t maxData = static_cast<int64_t>(INT32_MAX) - 2;
    int64_t pos = static_cast<int64_t>(kHeaderLongs) * L;
    // Zero means the text is absent. It cannot be mistaken for an offset, since the header itself
    // starts at 0.
    int64_t h6 = 0, h7 = 0;
    if (cat.hasIdentity) {
        if (static_cast<int64_t>(cat.identity.size()) + 1 > maxShort) {
            *error = "identity text too long for the short size";
            return false;
        }
        h6 = pos;
        pos += S + static_cast<int64_t>(cat.identity.size()) + 1;
    }
    if (cat.hasRelease) {
        if (static_cast<int64_t>(cat.release.size()) + 1 > maxShort) {
            *error = "release text too long for the short size";
            return false;
        }
        h7 = pos;
        pos += S + static_cast<int64_t>(cat.release.size()) + 1;
    }
    std::vector<int64_t> offsets;
    for (const ZmbcMessage &m : cat.messages) {
        offsets.push_back(pos);
        pos += static_cast<int64_t>(m.text.size()) + 1;
        if (pos > maxData) {
            *error = "catalog larger than 2 GiB";
            return false;
        }
    }
    int64_t h4 = pos;
    // The index is a count followed by three longs per message: two messages with 4-byte longs
    // take 4 + 24 = 28 bytes.
    pos += L + static_cast<int64_t>(3) * L * static_cast<int64_t>(cat.messages.size());
    if (pos > maxData) {
        *error = "catalog larger than 2 GiB";
        return false;
    }

    // Codes 0 to 3 stand for 2, 4, 8 and 16 bytes, which ZmbcDump gets back as 2 << code. The int
    // size is only recorded here; no number in the catalog is stored with it.
    int intCode = layout.intSize == 2 ? 0 : layout.intSize == 4 ? 1 : layout.intSize == 8 ? 2 : 3;
    // With 4-byte longs, 2-byte shorts, 4-byte ints and the least significant byte first this is
    // 0x80 | 1 << 2 = 0x84; --msb makes it 0x85.
    unsigned flags = 0x80u | (layout.msbFirst ? 1u : 0u) | (L == 8 ? 2u : 0u) | (static_cast<unsigned>(intCode) << 2) |
                     (S == 4 ? 0x10u : 0u);
    bytes->clear();
    bytes->reserve(static_cast<size_t>(pos) + 2);
    bytes->push_back(1);
    bytes->push_back(static_cast<char>(flags));
    // By slot: the magic, three version parts, the index offset, a zero, the identity offset and
    // the release offset.
    int64_t header[kHeaderLongs] = {kMagic, cat.version[0], cat.version[1], cat.version[2], h4, 0, h6, h7};
    for (int64_t h : header) putNumber(bytes, h, L, layout.msbFirst);
    if (cat.hasIdentity) {
        putNumber(bytes, static_cast<int64_t>(cat.identity.size()) + 1, S, layout.msbFirst);
        bytes->append(cat.identity).push_back('\0');
    }
    if (cat.hasRelease) {
        putNumber(bytes, static_cast<int64_t>(cat.release.size()) + 1, S, layout.msbFirst);
        bytes->append(cat.release).push_back('\0');
    }
    // Texts follow each other without padding, as the offsets computed above assume.
    for (const ZmbcMessage &m : cat.messages) bytes->append(m.text).push_back('\0');
    putNumber(bytes, static_cast<int64_t>(cat.messages.size()), L, layout.msbFirst);
    for (size_t i = 0; i < cat.messages.size(); ++i) {
        putNumber(bytes, cat.messages[i].number, L, layout.msbFirst);
        putNumber(bytes, offsets[i], L, layout.msbFirst);
        // The length includes the zero byte, so an empty text has length 1.
        putNumber(bytes, static_cast<int64_t>(cat.messages[i].text.size()) + 1, L, layout.msbFirst);
    }
    return true;
}

// Lists a catalog using the byte order and sizes its own prefix states. Identity, version and
// non-negative messages come out as lines ZmbcParse accepts; the release is only a comment, so
// compiling a listing again needs --release. *listing is set only on success.
bool ZmbcDump(const std::string &bytes, std::string *listing, std::string *error) {
    if (bytes.size() < 2) {
        *error = "file shorter than its two-byte prefix";
        return false;
    }
    unsigned version = static_cast<unsigned char>(bytes[0]);
    unsigned flags = static_cast<unsigned char>(bytes[1]);
    if (version != 1 || !(flags & 0x80)) {
        *error = "not a binary data file (prefix version " + std::to_string(version) + ", flags " +
                 std::to_string(flags) + ")";
        return false;
    }
    bool msb = flags & 1;
    // Flags 0x84 give L = 4, I = 2 << 1 = 4 and S = 2. Of the sizes, only L and S are used to
    // decode; the others are just printed.
    int L = (flags & 2) ? 8 : 4, I = 2 << ((flags >> 2) & 3), S = (flags & 0x10) ? 4 : 2;
    int F = (flags & 0x20) ? 8 : 4, D = (flags & 0x40) ? 16 : 8;
    char line[256];
    snprintf(line, sizeof line, "/* prefix 1 0x%02x: %s first, long %d, int %d, short %d, float %d, double %d */\n",
             flags, msb ? "most significant byte" : "least significant byte", L, I, S, F, D);
    std::string out = line;
    int32_t h[kHeaderLongs];
    for (int i = 0; i < kHeaderLongs; ++i) {
        if (!getNumber(bytes, static_cast<int64_t>(i) * L, L, msb, &h[i])) {
            *error = "header short or damaged";
            return false;
        }
    }
    out += "/* header:";
    for (int i = 0; i < kHeaderLongs; ++i) out += " h" + std::to_string(i) + "=" + std::to_string(h[i]);
    out += " */\n";
    if (h[0] != kMagic) {
        *error = "header magic is not 0x00010203";
        return false;
    }
    std::string text;
    if (h[7] > 0) {
        if (!getCountedText(bytes, h[7], S, msb, &text)) {
            *error = "release text damaged";
            return false;
        }
        out += "/* release " + quote(text) + " */\n";
    }
    if (h[6] > 0) {
        if (!getCountedText(bytes, h[6], S, msb, &text)) {
            *error = "identity text damaged";
            return false;
        }
        out += "#define CATALOG_IDENTITY -1 /* " + quote(text) + " */\n";
    }
    out += "#define CATALOG_VERSION -2 /* \"" + std::to_string(h[1]) + "." + std::to_string(h[2]) + "." +
           std::to_string(h[3]) + "\" */\n";
    int32_t count;
    // Checked before the loop, so a damaged count cannot set off a huge number of rounds.
    if (!getNumber(bytes, h[4], L, msb, &count) || count < 0 || count > kMaxMessages) {
        *error = "index count missing or out of range";
        return false;
    }
    out += "/* " + std::to_string(count) + " messages */\n";
    int64_t dataSize = static_cast<int64_t>(bytes.size()) - 2;
    for (int32_t i = 0; i < count; ++i) {
        int32_t e[3];
        for (int k = 0; k < 3; ++k) {
            // Skips the count, then three longs per entry: with 4-byte longs, field 1 of entry 2
            // lies 4 * (1 + 6 + 1) = 32 bytes after the index start. The 64-bit arithmetic cannot
            // overflow here.
            if (!getNumber(bytes, h[4] + static_cast<int64_t>(L) * (1 + 3 * static_cast<int64_t>(i) + k), L, msb,
                           &e[k])) {
                *error = "index entry " + std::to_string(i) + " short or damaged";
                return false;
            }
        }
        // Length 0 is refused because the zero byte always counts, and the subtraction of 1 below
        // relies on that.
        if (e[1] < 0 || e[2] <= 0 || static_cast<int64_t>(e[1]) + e[2] > dataSize) {
            *error = "message " + std::to_string(e[0]) + " lies outside the file";
            return false;
        }
        text.assign(bytes, static_cast<size_t>(e[1]) + 2, static_cast<size_t>(e[2]) - 1);
        size_t zero = text.find('\0');
        if (zero != std::string::npos) text.resize(zero);
        // A minus sign cannot be part of a macro name, so -5 becomes MSG_M5. Widening first lets
        // INT32_MIN be negated.
        std::string name =
            e[0] < 0 ? "MSG_M" + std::to_string(-static_cast<int64_t>(e[0])) : "MSG_" + std::to_string(e[0]);
        out += "#define " + name + " " + std::to_string(e[0]) + " /* " + quote(text) + " */\n";
    }
    *listing = out;
    return true;
}

// Returns 0 on success, 1 when a file or its contents fail, and 2 for a wrong command line.
int ZmbcMain(int argc, char **argv, FILE *out, FILE *err) {
    ZmbcLayout layout;
    ZmbcCatalog cat;
    const char *source = nullptr, *output = nullptr, *dump = nullptr;
    static constexpr int longSizes[] = {4, 8}, shortSizes[] = {2, 4}, intSizes[] = {2, 4, 8, 16};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option that lacks its value matches none of the value branches and ends up reported
        // as a bad option, as does a size parseSize refuses.
        bool hasValue = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            usage(out);
            return 0;
        } else if (a == "--version") {
            fprintf(out, "%s\n", kVersionText);
            return 0;
        } else if (a == "--msb") {
            layout.msbFirst = true;
        } else if (a == "--dump" && hasValue) {
            dump = argv[++i];
        } else if (a == "-o" && hasValue) {
            output = argv[++i];
        } else if (a == "--release" && hasValue) {
            cat.hasRelease = true;
            cat.release = argv[++i];
        } else if (a == "--long-size" && hasValue && parseSize(argv[i + 1], longSizes, 2, &layout.longSize)) {
            ++i;
        } else if (a == "--short-size" && hasValue && parseSize(argv[i + 1], shortSizes, 2, &layout.shortSize)) {
            ++i;
        } else if (a == "--int-size" && hasValue && parseSize(argv[i + 1], intSizes, 4, &layout.intSize)) {
            ++i;
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" does not come here, as the test wants more than one character; it is
            // taken as a file name.
            fprintf(err, "zmbc: bad option or value: %s\n", argv[i]);
            usage(err);
            return 2;
        } else if (!source) {
            source = argv[i];
        } else {
            fprintf(err, "zmbc: more than one source file given\n");
            return 2;
        }
    }
    if (dump) {
        // Layout options beside --dump are accepted but have no effect, since the sizes come from
        // the file.
        if (source || output) {
            fprintf(err, "zmbc: --dump takes only the catalog file\n");
            return 2;
        }
        std::string bytes, listing, error;
        if (!readFile(dump, &bytes)) {
            fprintf(err, "zmbc: cannot read %s: %s\n", dump, strerror(errno));
            return 1;
        }
        if (!ZmbcDump(bytes, &listing, &error)) {
            fprintf(err, "%s: %s\n", dump, error.c_str());
            return 1;
        }
        fputs(listing.c_str(), out);
        return 0;
    }
    if (!source) {
        usage(err);
        return 2;
    }
    std::string text, bytes, error, outName;
    if (!readFile(source, &text)) {
        fprintf(err, "zmbc: cannot read %s: %s\n", source, strerror(errno));
        return 1;
    }
    // ZmbcWrite runs only if parsing succeeded, so error holds the message of whichever step
    // failed.
    if (!ZmbcParse(source, text, &cat, &error) || !ZmbcWrite(cat, layout, &bytes, &error)) {
        fprintf(err, "%s\n", error.c_str());
        return 1;
    }
    if (output) {
        outName = output;
    } else {
        outName = source;
        size_t slash = outName.find_last_of("/\\");
        size_t dot = outName.rfind('.');
        // Only a dot after the last slash starts an extension: inc/msgs.h becomes inc/msgs.zmb,
        // while a.b/msgs keeps its directory name and becomes a.b/msgs.zmb.
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) outName.resize(dot);
        outName += ".zmb";
    }
    // Opened only now because "wb" empties an existing file; a source that fails to compile leaves
    // the old catalog alone.
    FILE *f = fopen(outName.c_str(), "wb");
    if (!f) {
        fprintf(err, "zmbc: cannot create %s: %s\n", outName.c_str(), strerror(errno));
        return 1;
    }
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the expression so that it runs even after a failed write. Buffered
    // bytes may only reach the disk here, so its result counts too.
    ok = (fclose(f) == 0) && ok;
    if (!ok) {
        fprintf(err, "zmbc: cannot write %s\n", outName.c_str());
        // Removes the incomplete file so that it cannot be taken for a finished catalog.
        remove(outName.c_str());
        return 1;
    }
    return 0;
}
