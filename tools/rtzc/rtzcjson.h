// JSON text for rtzc's --json lines: every string is written as valid UTF-8,
// whatever bytes it came from, with the exact bytes beside it in hex when a
// byte had to be replaced. rtzc's commands build their lines with it.
#pragma once

#include <cstddef>
#include <string>

// The length of the valid UTF-8 sequence at bytes (n bytes there), 1 to 4, or
// 0 when none begins there: an overlong form, a surrogate, a code point past
// U+10FFFF, a stray continuation byte or a sequence cut short by the end.
size_t RtzcUtf8Sequence(const unsigned char *bytes, size_t n);

// Appends n bytes to out as the body of a JSON string (no quotes): valid
// UTF-8 sequences as they are, '"' and '\\' escaped, control characters as
// \u00XX, and every byte that begins no valid sequence as \ufffd. Returns the
// number of bytes replaced. Reads only bytes[0..n).
size_t RtzcJsonEscape(std::string *out, const char *bytes, size_t n);

// Appends "name":"TEXT" to out. On POSIX TEXT is the bytes as RtzcJsonEscape
// writes them; on Windows the bytes are text of the ANSI code page and are
// converted to UTF-8 first, and taken as they are (as on POSIX) when a byte is
// undefined in that code page. When a byte was replaced, ,"hexName":"HEX"
// follows with the exact bytes in lower-case hex.
void RtzcJsonField(std::string *out, const char *name, const char *hexName, const char *bytes, size_t n);
