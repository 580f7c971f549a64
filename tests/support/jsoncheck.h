// A strict reader of one JSON text (RFC 8259), for tests of what the tools
// write: the grammar exactly (no trailing commas, no leading zeros, no bare
// words, nothing after the value but white space), and every byte of the
// text valid UTF-8 (no overlong form, no surrogate, nothing past U+10FFFF).
// It keeps the members of the outer object whose values are strings (decoded
// into UTF-8) or other scalars (as written), so that a test can look at them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>

namespace jsoncheck {

// Walks the text by recursive descent over one shared cursor, pos. read() first checks the bytes
// of the whole text, then value() looks at the next character and hands over to object(), array(),
// string() or scalar(), which call back into value() for nested parts. Each of them leaves pos
// just after what it accepted, and skipping white space is left to the callers. On a mismatch
// bad() notes the reason and returns false, the callers pass the false up, and read() adds the
// byte position where pos stood.
class Reader {
  public:
    // Only a reference is kept, so the text must outlive the reader; a temporary string would be
    // gone before read() runs.
    explicit Reader(const std::string &text) : s(text) {}

    // True when the whole text is one JSON value; else *why says where not.
    bool read(std::string *why) {
        pos = 0;
        error.clear();
        // Checked before any parsing, so that string() can copy bytes from 0x80 up as they stand.
        if (!validUtf8()) return fail(why);
        space();
        if (!value(0)) return fail(why);
        space();
        if (pos != s.size()) {
            error = "text after the value";
            return fail(why);
        }
        return true;
    }

    // The outer object's members that hold a string (decoded) or a scalar
    // (its text: 12, true, null).
    std::map<std::string, std::string> members;

  private:
    const std::string &s;
    size_t pos = 0;
    std::string error;

    bool fail(std::string *why) {
        if (why != nullptr) *why = error + " at byte " + std::to_string(pos);
        return false;
    }
    // The first reason wins: when a member name is an unterminated string, the more general
    // message that object() gives on the way out does not replace it.
    bool bad(const char *what) {
        if (error.empty()) error = what;
        return false;
    }
    // The cast through unsigned char keeps bytes from 0x80 up positive; where char is signed, 0xFF
    // would otherwise be taken for the -1 that means end of text.
    int peek() const { return pos < s.size() ? static_cast<unsigned char>(s[pos]) : -1; }

    bool validUtf8() {
        const unsigned char *b = reinterpret_cast<const unsigned char *>(s.data());
        size_t n = s.size();
        for (size_t i = 0; i < n;) {
            unsigned c = b[i];
            // The lead byte gives the length. 0xC0 and 0xC1 could only start overlong two-byte
            // forms, and 0xF5 and above only values past U+10FFFF, so they get length 0 like a
            // stray continuation byte.
            size_t len = c < 0x80                 ? 1
                         : c >= 0xC2 && c <= 0xDF ? 2
                         : c >= 0xE0 && c <= 0xEF ? 3
                         : c >= 0xF0 && c <= 0xF4 ? 4
                                                  : 0;
            if (len == 0 || i + len > n) {
                pos = i;
                return bad("not UTF-8");
            }
            uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
            for (size_t k = 1; k < len; k++) {
                if ((b[i + k] & 0xC0) != 0x80) {
                    pos = i;
                    return bad("not UTF-8");
                }
                cp = cp << 6 | (b[i + k] & 0x3F);
            }
            bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
            // These need the decoded value, as the lead byte alone does not show them: E0 80 80
            // gives 0 (overlong), ED A0 80 gives 0xD800 (surrogate), and F4 90 80 80 gives
            // 0x110000 (too large).
            if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
                pos = i;
                return bad("not UTF-8 (overlong, surrogate or past U+10FFFF)");
            }
            i += len;
        }
        return true;
    }

    void space() {
        while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r') pos++;
    }

    // depth is 0 for the outer value and grows by one per object or array around it. The limit
    // bounds the recursion: 65 nested arrays with nothing in the innermost pass, while a 66th, or
    // a number inside the 65th, would be depth 65 and fails.
    bool value(int depth) {
        if (depth > 64) return bad("nested too deep");
        int c = peek();
        if (c == '{') return object(depth);
        if (c == '[') return array(depth);
        if (c == '"') {
            std::string ignored;
            return string(&ignored);
        }
        std::string ignored;
        return scalar(&ignored);
    }

    bool object(int depth) {
        pos++;
        space();
        if (peek() == '}') {
            pos++;
            return true;
        }
        for (;;) {
            space();
            std::string name;
            if (peek() != '"' || !string(&name)) return bad("a member name must be a string");
            space();
            if (peek() != ':') return bad("':' expected");
            pos++;
            space();
            // Only the outer object has depth 0, so its strings and scalars are read here and
            // kept, while nested values go through value() and are checked but dropped. An object
            // inside an outer array has depth 1 and records nothing. When a name occurs twice, the
            // later value replaces the earlier one.
            if (depth == 0 && peek() == '"') {
                std::string v;
                if (!string(&v)) return false;
                members[name] = v;
            } else if (depth == 0 && peek() != '{' && peek() != '[') {
                std::string v;
                if (!scalar(&v)) return false;
                members[name] = v;
            } else if (!value(depth + 1)) {
                return false;
            }
            space();
            if (peek() == ',') {
                pos++;
                continue;
            }
            if (peek() == '}') {
                pos++;
                return true;
            }
            return bad("',' or '}' expected");
        }
    }

    bool array(int depth) {
        pos++;
        space();
        if (peek() == ']') {
            pos++;
            return true;
        }
        for (;;) {
            space();
            // After a comma a value has to follow, which is what rejects [1,]: scalar() finds the
            // closing bracket and reports that a value was expected.
            if (!value(depth + 1)) return false;
            space();
            if (peek() == ',') {
                pos++;
                continue;
            }
            if (peek() == ']') {
                pos++;
                return true;
            }
            return bad("',' or ']' expected");
        }
    }

    static int hex(int c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Spreads the code point over lead and continuation bytes, six bits to each of the latter:
    // 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC.
    static void putUtf8(std::string *out, uint32_t cp) {
        if (cp < 0x80) {
            out->push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out->push_back(static_cast<char>(0xC0 | cp >> 6));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | cp >> 12));
            out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | cp >> 18));
            out->push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // Expects pos on the opening quote and appends the decoded text to out, which callers pass in
    // empty. After a failure out may hold the part read so far.
    bool string(std::string *out) {
        pos++;  // the opening quote
        for (;;) {
            int c = peek();
            if (c < 0) return bad("unterminated string");
            if (c < 0x20) return bad("a control character in a string");
            pos++;
            if (c == '"') return true;
            if (c != '\\') {
                out->push_back(static_cast<char>(c));
                continue;
            }
            int e = peek();
            pos++;
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out->push_back(static_cast<char>(e));
                break;
            case 'b':
                out->push_back('\b');
                break;
            case 'f':
                out->push_back('\f');
                break;
            case 'n':
                out->push_back('\n');
                break;
            case 'r':
                out->push_back('\r');
                break;
            case 't':
                out->push_back('\t');
                break;
            case 'u': {
                uint32_t cp = 0;
                for (int k = 0; k < 4; k++) {
                    int h = hex(peek());
                    if (h < 0) return bad("\\u needs four hex digits");
                    // Each digit shifts in four bits: 2, 0, A, C give 0x2, 0x20, 0x20A, 0x20AC.
                    cp = cp << 4 | static_cast<uint32_t>(h);
                    pos++;
                }
                if (cp >= 0xD800 && cp <= 0xDFFF) return bad("a surrogate escape");  // the tools write none
                putUtf8(out, cp);
                break;
            }
            default:
                return bad("an unknown escape");
            }
        }
    }

    // Takes the longest literal or number at pos and leaves what follows to the caller. So 01
    // stops after the 0 and truex after the word, and both fail because the caller finds neither a
    // separator nor the end there.
    bool scalar(std::string *out) {
        size_t start = pos;
        for (const char *word : {"true", "false", "null"}) {
            size_t n = std::char_traits<char>::length(word);
            if (s.compare(pos, n, word) == 0) {
                pos += n;
                *out = word;
                return true;
            }
        }
        if (peek() == '-') pos++;
        if (peek() == '0') {
            pos++;
        } else if (peek() >= '1' && peek() <= '9') {
            while (peek() >= '0' && peek() <= '9') pos++;
        } else {
            return bad("a value expected");
        }
        if (peek() == '.') {
            pos++;
            if (!(peek() >= '0' && peek() <= '9')) return bad("digits after '.' expected");
            while (peek() >= '0' && peek() <= '9') pos++;
        }
        if (peek() == 'e' || peek() == 'E') {
            pos++;
            if (peek() == '+' || peek() == '-') pos++;
            if (!(peek() >= '0' && peek() <= '9')) return bad("digits of an exponent expected");
            while (peek() >= '0' && peek() <= '9') pos++;
        }
        *out = s.substr(start, pos - start);
        return true;
    }
};

}  // namespace jsoncheck
