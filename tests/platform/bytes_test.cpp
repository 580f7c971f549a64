// The little-endian helpers read and write the byte order of the wire, not the
// host's, at unaligned addresses.
#include "platform/platbytes.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(PlatBytes, StoresLowByteFirstAtAnyAddress) {
    unsigned char buf[16];
    // The 0xEE filler exposes a store that writes outside its own width: the bytes on either side
    // must still hold it afterwards.
    memset(buf, 0xEE, sizeof buf);
    platStoreLe32(buf + 1, 0x11223344u);
    const unsigned char want32[] = {0xEE, 0x44, 0x33, 0x22, 0x11, 0xEE};
    EXPECT_EQ(memcmp(buf, want32, sizeof want32), 0);
    // Overwrites the 0x22 and 0x11 left by the 32-bit store; buf[5] beyond them must stay filler.
    platStoreLe16(buf + 3, 0xA1B2u);
    EXPECT_EQ(buf[3], 0xB2);
    EXPECT_EQ(buf[4], 0xA1);
    EXPECT_EQ(buf[5], 0xEE);
    platStoreLe64(buf + 7, 0x0102030405060708ull);
    for (int i = 0; i < 8; i++) EXPECT_EQ(buf[7 + i], 8 - i) << i;
    EXPECT_EQ(buf[15], 0xEE);
}

TEST(PlatBytes, LoadsWhatWasStoredWithHighBitsIntact) {
    const unsigned char wire[] = {0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0x80, 0x7F, 0x01, 0x02, 0x03};
    EXPECT_EQ(platLoadLe32(wire + 1), 0xFFFFFFFEu);  // -2 as a word parameter
    EXPECT_EQ(platLoadLe16(wire + 5), 0x7F80u);
    // Overlaps both loads above: FE FF FF FF gives the low half, 80 7F 01 02 the high half
    // 0x02017F80.
    EXPECT_EQ(platLoadLe64(wire + 1), 0x02017F80FFFFFFFEull);
    unsigned char round[8];
    for (uint64_t v : {0ull, 1ull, 0x8000000000000000ull, 0xDEADBEEFCAFEF00Dull}) {
        platStoreLe64(round, v);
        EXPECT_EQ(platLoadLe64(round), v);
        // The shift picks the middle 32 bits, so 0xDEADBEEFCAFEF00D is stored as 0xBEEFCAFE.
        platStoreLe32(round, static_cast<uint32_t>(v >> 16));
        EXPECT_EQ(platLoadLe32(round), static_cast<uint32_t>(v >> 16));
    }
}
