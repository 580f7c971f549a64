// Pooled strings, growable string buffers and the library's small text
// operations. Nearly every text the library keeps or hands out lives here;
// a pooled string is released with znStrFree whatever its size.
#pragma once

#include <cstddef>
#include <cstdint>

// Pooled storage. A hidden byte before each text tells znStrFree where the
// storage came from: short texts come from exact-size free lists carved from
// 4080-byte blocks, long ones from znMalloc, and every empty text of sizes 1
// and below is one shared static object. With ZN_STRDISABLE or ZN_PURIFY set,
// every string is a plain znMalloc block of its own ("znString").

// Returns a writable text able to hold size bytes, terminator included; its
// content is undefined, except that sizes of 1 and below give the shared empty
// string "" (which must not be written). Never null.
char *znStrAlloc(int32_t size);
// Releases a text of znStrAlloc or znStrDup; the shared empty string and null
// are left alone. Takes an untyped pointer so that it can be recorded as a clean-up
// with znOnExit. Texts of any other origin, or freed twice, are not allowed.
void znStrFree(void *text);
// Returns a pooled copy of text ("" gives the shared empty string), or null
// for null.
char *znStrDup(const char *text);

// A growable text; holds capacity characters before it grows to twice the
// length it needs.
struct znStrBuf {
    int32_t capacity;  // characters that fit, terminator not counted
    int32_t length;    // characters held
    char *text;        // pooled string of capacity + 1 bytes, always terminated
};

// Returns an empty buffer with room for capacity characters (below 0 counts as
// 0). Release it with znStrBufFree. Never null.
znStrBuf *znStrBufNew(int32_t capacity);
// Releases the buffer and its text (untyped so that it can be recorded as a
// clean-up with znOnExit); null is ignored.
void znStrBufFree(void *buffer);
// Appends a terminated text (null appends nothing), growing the buffer first
// when it does not fit.
void znStrBufAppend(znStrBuf *buffer, const char *text);
// The current text; valid until the buffer next grows or is freed.
char *znStrBufText(const znStrBuf *buffer);
// Empties the buffer, keeping its capacity.
void znStrBufClear(znStrBuf *buffer);

// Text operations on terminated byte strings; every byte is one character,
// classified by the current locale. Results that point into an argument are
// returned writable, as the C library's strchr does.

// 1 when a and b are the same pointer (both null included) or hold the same
// bytes; 0 otherwise.
int znStrEqual(const char *a, const char *b);
// Changes every lower-case character of text to upper case in place (by
// subtracting 32) and returns text; null gives null.
char *znStrToUpper(char *text);
// The first character of text that is not white space (the terminator at
// worst); null gives null.
char *znStrSkipSpace(const char *text);
// Cuts trailing white space in place (the first character is never cut) and
// returns the text after its leading white space; null or "" is returned as is.
char *znStrTrim(char *text);
// A new pooled copy of text without leading and trailing white space; null
// gives null.
char *znStrTrimDup(const char *text);
// The first byte of text equal to c (the terminator when c is 0); null when
// there is none or text is null.
char *znStrFindChar(const char *text, int c);
// The first character of text that occurs in set; null when none does, or when
// text is empty or either is null.
char *znStrFindAny(const char *text, const char *set);
// 1 when c is not the terminator and occurs in set (null counts as empty).
int znStrInSet(int c, const char *set);
// Reads the next token of text, a run of characters not in separators: copies
// at most size - 1 of its characters into out (the rest is passed over),
// terminates out, and returns the position just after the token, to be passed
// back for the next one. Returns null, with out set to "", when no token is
// left or text is null. With size 0 or less out is not touched.
char *znStrToken(const char *text, char *out, int32_t size, const char *separators);
// A new pooled text holding a followed by b; neither may be null.
char *znStrCat(const char *a, const char *b);
// a followed by b (either may be null) in storage of the library's own, valid
// until the next call; either argument may be the previous result.
char *znStrCatStatic(const char *a, const char *b);

// Decimal text of value ("%d" / "%ld") in one static buffer that both share;
// the next call of either overwrites it.
const char *znIntText(int32_t value);
const char *znLongText(long value);
// Writes the decimal text of value into out (at least 24 bytes) and returns
// out.
char *znStrDecimal(long long value, char *out);
// Copies at most size - 1 characters of src into dst and terminates it; a
// null src gives "". Returns dst. A size of 0 writes nothing.
char *znStrCopyN(char *dst, const char *src, size_t size);

// Copies the text of src into dest (size bytes, always terminated) with the
// backslash escapes resolved: octal values of up to three digits (at most
// 255), b f n r t v, a backslash-newline producing nothing, and any other
// escaped character standing for itself. The delimiter: with openChar (not 0)
// src is first advanced past its first openChar (to its end when there is
// none) and openChar closes the text; else closeChar (not 0) closes it; else
// a leading double or single quote is skipped and closes it; else there is no
// delimiter. Returns the position in src after the text (after the delimiter,
// at the terminator without one, or where dest filled up); null when a
// delimiter was expected and src ended first (dest then holds what came), or
// for a null src or dest or a size below 1.
const char *znStrUnquote(const char *src, char *dest, int32_t size, int openChar, int closeChar);
