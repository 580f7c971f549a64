// Little-endian loads and stores of 16-, 32- and 64-bit words at any byte
// address. Every wire format, frame and record in the tree is little-endian
// whatever the host; these are the only place that says how. Header only, no
// dependencies, so that every layer (the window system included) can use it.
// On a little-endian host each is one copy of the word's bytes (a single
// load or store), elsewhere the bytes are put in order one by one.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define PLAT_BYTES_LITTLE_ENDIAN 1
#endif

inline uint16_t platLoadLe16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t platLoadLe32(const unsigned char *p) {
#ifdef PLAT_BYTES_LITTLE_ENDIAN
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
#else
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
#endif
}
inline uint64_t platLoadLe64(const unsigned char *p) {
#ifdef PLAT_BYTES_LITTLE_ENDIAN
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
#else
    return static_cast<uint64_t>(platLoadLe32(p)) | static_cast<uint64_t>(platLoadLe32(p + 4)) << 32;
#endif
}
inline void platStoreLe16(unsigned char *p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void platStoreLe32(unsigned char *p, uint32_t v) {
#ifdef PLAT_BYTES_LITTLE_ENDIAN
    std::memcpy(p, &v, sizeof v);
#else
    for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
#endif
}
inline void platStoreLe64(unsigned char *p, uint64_t v) {
#ifdef PLAT_BYTES_LITTLE_ENDIAN
    std::memcpy(p, &v, sizeof v);
#else
    for (int i = 0; i < 8; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
#endif
}
