// The binary data file layer: files that begin with a two-byte prefix naming
// the writer's sizes of the number types and its byte order, read back with
// conversion to this build's sizes and order. Message catalogs live in them.
#pragma once

#include <cstdint>
#include <cstdio>

// The prefix: byte 0 the format version (1); byte 1 the flags below.
constexpr int ZnDufsBVersion = 1;      // the only format version
constexpr int ZnDufsBMsbFirst = 0x01;  // stored items most significant byte first
constexpr int ZnDufsBLong8 = 0x02;     // long 8 bytes, else 4
constexpr int ZnDufsBIntShift = 2;     // bits 2-3: int is 2 << value bytes
constexpr int ZnDufsBShort4 = 0x10;    // short 4 bytes, else 2
constexpr int ZnDufsBFloat8 = 0x20;    // float 8 bytes, else 4
constexpr int ZnDufsBDouble16 = 0x40;  // double 16 bytes, else 8
constexpr int ZnDufsBMarker = 0x80;    // always set
constexpr int ZnDufsBOwnFlags = 0x84;  // what a file created here gets: LSB first, long 4, int 4, short 2

// Item types of znDufsBRead, with their sizes in memory.
constexpr int ZnDufsBRaw = 0;      // bytes, never converted (1)
constexpr int ZnDufsBShort = 1;    // int16_t (2)
constexpr int ZnDufsBInt = 2;      // int32_t (4); 3 is read the same way
constexpr int ZnDufsBLong = 4;     // int32_t (4)
constexpr int ZnDufsBFloat = 5;    // float (4)
constexpr int ZnDufsBDouble = 6;   // double (8)
constexpr int ZnDufsBCounted = 7;  // one length byte n, then n bytes; a zero byte is added

// An open binary file (memory tag "lib\znlib\zndufsb").
struct BinaryFile {
    FILE *stream;      // the open file, binary mode
    char *path;        // pooled copy of the path
    uint32_t mark;     // 0x01234567 while the handle is valid
    int32_t swap;      // 1 when stored items are most significant byte first
    int32_t longSize;  // stored sizes of long, int, short, float, double
    int32_t intSize;
    int32_t shortSize;
    int32_t floatSize;
    int32_t doubleSize;
};

// Opens path with mode "r", "w" or "w+" (binary). Reading modes read the
// prefix, writing modes write 1, 0x84. Returns null, raising nothing, when the
// file cannot be opened or the prefix cannot be read or written (a file left
// half-written is deleted; errno is kept as the failure left it). Raises 1311
// (class 1) for a null path or mode, and what znDufsBSetup raises, after
// closing the file and, for a writing mode, deleting it. A mode that would
// write but is not "w" or "w+" raises 1306 before the file is touched.
BinaryFile *znDufsBFopen(const char *path, const char *mode);
// Checks the prefix bytes and the mode, in this order: version (1300), marker
// bit (1301), float and double sizes (1302), sizes above 16 (1303), mode
// (1306, class 1); every other error class 2. Returns the handle for stream,
// which it then owns; on a raise the caller still owns the stream.
BinaryFile *znDufsBSetup(int version, int flags, FILE *stream, const char *mode, const char *path);
// Reads count items of type into buffer, converting sizes and byte order;
// signed (1) fills widened items with their sign. Returns the items read (for
// type 0 the bytes, for type 7 1 or 0; a type above 7 reads nothing and gives
// 0). A stored value that does not fit its size in memory raises 1320 (class
// 2); the items before it are stored.
int32_t znDufsBRead(BinaryFile *handle, void *buffer, int32_t count, int type, int isSigned);
// Moves to offset from the data start (origin 0; the prefix is skipped), the
// current position (1) or the end (2). Returns 0 on success, not 0 on failure
// (a negative offset from the start fails).
int znDufsBSeek(BinaryFile *handle, int32_t offset, int origin);
// The number of bytes after the prefix, or -1 when it cannot be told; the
// position is left where it was.
int32_t znDufsBDataSize(BinaryFile *handle);
// Closes the stream and releases the handle.
void znDufsBFclose(BinaryFile *handle);
// Raises 1310 (class 1) when handle is null or not a valid open handle.
void znDufsBIDIsValid(const BinaryFile *handle);
