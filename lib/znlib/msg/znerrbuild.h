// Errors built from catalog messages: the text is generated from the catalog
// with the caller's arguments, then its leading severity bracket gives the
// error's severity. Malformed texts come back as a chain led by the report of
// the problem (1101, 1104, 1106, 1107).
#pragma once

#include <cstdarg>
#include <cstdint>

#include "znlib/err/znerr.h"

struct MessageCatalog;

// Builds the error of message number of catalog formatted with the
// arguments: routine (copied; may be null) as its context, the catalog's name,
// the number, the bracket's severity and the text after the bracket. A text
// without a well-formed bracket gives the chain: problem report first, then
// the error with the whole text and severity Error (or the bracket's, when
// only the text after it is missing). Raises what the catalog lookup raises
// (a missing message or unreadable file class 2, a closed catalog class 1).
// Never returns null.
ErrorObject *znErrBuild(const char *routine, MessageCatalog *catalog, int32_t number, ...);
// As znErrBuild with an argument list (the caller keeps args).
ErrorObject *znErrBuildVa(const char *routine, MessageCatalog *catalog, int32_t number, va_list args);
// Raises with errClass the error that znErrBuildVa builds of the rest. Does
// not return.
[[noreturn]] void znErrRaiseMsg(int32_t errClass, const char *routine, MessageCatalog *catalog, int32_t number, ...);
