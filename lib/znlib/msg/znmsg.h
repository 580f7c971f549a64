// The message catalog registry: catalogs opened by name along QDIR and
// checked for identity and version, numbered texts found by binary search
// and kept in an 80-entry cache, delivered raw or formatted. The library's
// own texts come from the catalog "znlib" (znMsgLibCatalog).
#pragma once

#include "znlib/msg/zncatfmt.h"

#include <cstdarg>
#include <cstdint>

#include "znlib/msg/zndufsb.h"

// One index entry of a catalog file.
struct CatalogEntry {
    int32_t number;  // message number
    int32_t offset;  // offset of its text from the data start
    int32_t length;  // bytes of its text, the terminating zero included
};

// A loaded catalog file (memory tag "znMsgFileOpen").
struct CatalogFile {
    BinaryFile *handle;                       // the file, open for reading
    char *path;                               // where it was found (pooled copy)
    int32_t count;                            // number of index entries
    CatalogEntry *index;                      // count entries in ascending order of number
    int32_t header[ZN_CATALOG_HEADER_LONGS];  // the header values h0 to h14
    int32_t dataSize;                         // bytes after the file's prefix
};

// An open catalog of the registry (memory tag "znMsgFileOpen").
struct MessageCatalog {
    MessageCatalog *next;  // registry links, newest first
    MessageCatalog *previous;
    CatalogFile *file;  // its loaded file
    char *name;         // the name given to the open (pooled copy)
    int32_t openCount;  // opens not yet closed
};

// A deliver routine: receives the caller's context and a text that is valid
// only during the call; its result is passed back by the lookup unchanged.
typedef int32_t (*ZnMsgDeliver)(void *context, const char *text);

// Opens the catalog name (the file NAME.zmb along QDIR), or adds one to the
// open count of the catalog of that name already open. identity and release
// must equal the file's texts, and each part of its version must lie within
// minVersion and maxVersion ("MAJOR.MINOR.PATCH", or a definition line); a
// null one is not checked. Raises 1001 (class 1) for a null name; 1002 to
// 1006 (class 2) when the file cannot be named, found, opened or read; 1007
// (class 2) when a check fails, unless ZN_MSGNOVERSION is set, which reports
// one Warning and goes on. For "znlib" itself these are built-in Fatal texts.
// A failed open leaves the registry as it was. Never returns null.
MessageCatalog *znMsgFileOpen(const char *name, const char *identity, const char *release, const char *minVersion,
                              const char *maxVersion);
// Drops one open of catalog; the last one removes it from the registry and
// releases it (its cached texts are forgotten). A catalog not open is ignored.
void znMsgFileClose(MessageCatalog *catalog);
// Closes every catalog whatever its open count (a clean-up, order 85).
void znMsgFileCloseAll();
// The catalog "znlib" (identity "znlib", release "5.0", minimum 5.0.0), opened
// at the first call and kept. Raises the Fatal texts when it cannot be opened.
MessageCatalog *znMsgLibCatalog();
// The name that catalog was opened with. Raises 1020 (class 1) when it is
// not open.
const char *znMsgGetFilename(MessageCatalog *catalog);
// Finds message number and returns deliver(context, its raw text). Raises
// 1020 (class 1) for a catalog not open, 1021 (a missing number; with
// ZN_MSGFILEDBG set at the first open, deliver gets an explanatory text
// instead), 1022 (the text lies outside the file) and 1023 (the text cannot
// be read), class 2; for the library's catalog built-in Fatal texts.
int32_t znMsgText(MessageCatalog *catalog, int32_t number, ZnMsgDeliver deliver, void *context);
// As znMsgText, but deliver gets the text formatted with args (the caller
// keeps args; it is copied). Raises what znMsgText and the formatter raise.
int32_t znMsgGenerateVa(MessageCatalog *catalog, int32_t number, ZnMsgDeliver deliver, void *context, va_list args);
// The text of message number formatted with args, in the library's shared
// message buffer (grown by 256 bytes until the text fits); valid until the
// next call. Raises what znMsgGenerateVa raises. Never null.
char *znMsgGenerateStatic(MessageCatalog *catalog, int32_t number, va_list args);

// Cache inspection for tests: the capacity of the entry holding number of
// catalog (-1 when not cached), and the size of the shared message buffer
// (0 before its first use). Neither changes the recency order.
int32_t znMsgCacheCapacity(const MessageCatalog *catalog, int32_t number);
int32_t znMsgStaticBufferSize();
