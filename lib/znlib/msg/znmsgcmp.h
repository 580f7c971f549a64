// Catalog definition lines and version texts: the parsing of
// "MAJOR.MINOR.PATCH" versions, bare or as a whole definition line, whose text
// is unquoted with znStrUnquote. Used by the catalog version check.
#pragma once

#include "znlib/strings/znstr.h"  // znStrUnquote, long found here

#include <cstdint>

// Parses a version from text (not null): a definition line
// ('#define NAME NUMBER /* "5.0.0" */') gives the version in its quoted text,
// any other text is a version itself. Each part gets its number (only its
// first five digits count), or -1 when the text is no version: then all three
// are -1. Raises nothing for any text.
void znMsgParseVersion(const char *text, int32_t *major, int32_t *minor, int32_t *patch);
