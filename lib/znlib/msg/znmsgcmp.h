// Catalog definition lines and version texts: the unquoting of a definition
// line's text and the parsing of "MAJOR.MINOR.PATCH" versions, bare or as a
// whole definition line. Used by the catalog version check.
#pragma once

#include <cstdint>

// Parses a version from text (not null): a definition line
// ('#define NAME NUMBER /* "5.0.0" */') gives the version in its quoted text,
// any other text is a version itself. Each part gets its number (only its
// first five digits count), or -1 when the text is no version: then all three
// are -1. Raises nothing for any text.
void znMsgParseVersion(const char *text, int32_t *major, int32_t *minor, int32_t *patch);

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
