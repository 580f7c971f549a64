// The binary catalog file's constants, shared by the catalog compiler (zmbc)
// and the catalog reader (znmsg.cpp). It depends on nothing, so that zmbc,
// which is built with the standard library alone, can take it too.
#pragma once

#include <cstdint>

constexpr int32_t ZN_CATALOG_MAGIC = 0x00010203;     // the header's first long
constexpr int32_t ZN_CATALOG_MAX_MESSAGES = 200000;  // the most messages a catalog may hold
constexpr int ZN_CATALOG_HEADER_LONGS = 15;          // longs of the header (60 bytes)
