// The binary data file layer: the prefix checks, typed reads with size, sign
// and byte-order conversion, seeks past the prefix, and the built-in texts
// for failures of the library's own catalog file.
#include <gtest/gtest.h>

#include <cstring>

#include "catalogs.h"
#include "znlib/msg/zndufsb.h"

namespace {

class Dufsb : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = ScratchDir();
        SetQdir(BuiltCatalogDir());  // the library's texts for the errors
    }
    // Writes the prefix and data to a file and opens it for reading.
    BinaryFile *Open(unsigned flags, const std::string &data, const char *name = "data.bin") {
        path = dir + name;
        WriteBytes(path, std::string{'\x01', static_cast<char>(flags)} + data);
        return znDufsBFopen(path.c_str(), "r");
    }
    std::string dir, path;
};

std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
}

// One item read in a prefix variant: its value, or 1320 when it must not fit.
TEST_F(Dufsb, ItemsAreConvertedToTheirSizeInMemory) {
    struct Case {
        unsigned flags;
        std::string stored;
        int type, isSigned;
        int64_t value;  // as read, sign-extended from the size in memory
        bool noFit;
    } cases[] = {
        {0x84, Bytes({3, 2, 1, 0}), 4, 1, 0x00010203, false},
        {0x85, Bytes({0, 1, 2, 3}), 4, 1, 0x00010203, false},  // most significant first
        {0x85, Bytes({0x12, 0x34}), 1, 1, 0x1234, false},
        {0x86, Bytes({255, 255, 255, 255, 255, 255, 255, 255}), 4, 1, -1, false},  // 8-byte long
        {0x86, Bytes({0xFE, 255, 255, 255, 0, 0, 0, 0}), 4, 0, -2, false},         // unsigned 0xFFFFFFFE
        {0x86, Bytes({0, 0, 0, 0, 1, 0, 0, 0}), 4, 1, 0, true},                    // 0x0000000100000000
        {0x86, Bytes({0, 0, 0, 0x80, 0, 0, 0, 0}), 4, 1, 0, true},                 // +2^31 has no signed 32-bit form
        {0x86, Bytes({255, 255, 255, 255, 255, 255, 255, 255}), 4, 0, 0, true},    // unsigned 2^64-1
        {0x87, Bytes({0, 0, 0, 0, 0, 0, 0, 5}), 4, 1, 5, false},
        {0x80, Bytes({0xFE, 0xFF}), 2, 1, -2, false},      // 2-byte int, signed: 0xFF fill
        {0x80, Bytes({0xFE, 0xFF}), 2, 0, 0xFFFE, false},  // unsigned: 0x00 fill
        {0x80, Bytes({0x34, 0x12}), 3, 1, 0x1234, false},
        {0x94, Bytes({0x34, 0x12, 0, 0}), 1, 1, 0x1234, false},  // 4-byte short
        {0x94, Bytes({255, 255, 255, 255}), 1, 1, -1, false},
        {0x94, Bytes({0, 0x80, 0, 0}), 1, 1, 0, true},
        {0x85, Bytes({0x3F, 0xF0, 0, 0, 0, 0, 0, 0}), 6, 0, 0, false},  // double 1.0, order reversed
    };
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE("case " + std::to_string(i++));
        BinaryFile *h = Open(c.flags, c.stored);
        ASSERT_NE(h, nullptr);
        unsigned char out[8];
        memset(out, 0xAA, sizeof out);
        Caught caught;
        int32_t got = -1;
        CatchRaise([&] { got = znDufsBRead(h, out, 1, c.type, c.isSigned); }, &caught);
        if (c.noFit) {
            ASSERT_TRUE(caught.raised);
            EXPECT_EQ(caught.Number(), 1320);
            EXPECT_EQ(caught.errClass, 2);
            EXPECT_NE(caught.Text().find(path), std::string::npos) << caught.Text();
        } else {
            ASSERT_FALSE(caught.raised) << caught.Text();
            EXPECT_EQ(got, 1);
            if (c.type == 6) {
                double d;
                memcpy(&d, out, 8);
                EXPECT_EQ(d, 1.0);
            } else if (c.type == 1) {
                int16_t v;
                memcpy(&v, out, 2);
                EXPECT_EQ(v, static_cast<int16_t>(c.value));
                EXPECT_EQ(out[2], 0xAA) << "wrote past the item";
            } else {
                int32_t v;
                memcpy(&v, out, 4);
                EXPECT_EQ(v, static_cast<int32_t>(c.value));
                EXPECT_EQ(out[4], 0xAA) << "wrote past the item";
            }
        }
        znDufsBFclose(h);
    }
}

TEST_F(Dufsb, ValueThatDoesNotFitRaisesAfterTheItemsBeforeIt) {
    BinaryFile *h = Open(0x86, Bytes({7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
    ASSERT_NE(h, nullptr);
    int32_t out[2] = {0, 0};
    Caught caught;
    CatchRaise([&] { znDufsBRead(h, out, 2, 4, 1); }, &caught);
    EXPECT_EQ(caught.Number(), 1320);
    EXPECT_EQ(out[0], 7);
    // The text carries the path, the stored size and the size in memory.
    EXPECT_NE(caught.Text().find("of 8 bytes does not fit in 4 bytes"), std::string::npos) << caught.Text();
    znDufsBFclose(h);
}

TEST_F(Dufsb, RawAndCountedTextsAndShortReads) {
    BinaryFile *h = Open(0x85,
                         "\x03"
                         "abcXY");
    ASSERT_NE(h, nullptr);
    char text[256];
    EXPECT_EQ(znDufsBRead(h, text, 0, 7, 0), 1);
    EXPECT_STREQ(text, "abc");
    char raw[4] = {0, 0, 0, 0};
    EXPECT_EQ(znDufsBRead(h, raw, 4, 0, 0), 2);  // only two bytes are left, never reordered
    EXPECT_EQ(std::string(raw, 2), "XY");
    EXPECT_EQ(znDufsBRead(h, text, 0, 7, 0), 0);
    EXPECT_EQ(znDufsBRead(h, raw, 1, 8, 0), 0);  // no such type
    znDufsBFclose(h);

    h = Open(0x84, Bytes({1, 0, 0, 0, 2, 0}));  // one long and half of another
    int32_t longs[2] = {0, 0};
    EXPECT_EQ(znDufsBRead(h, longs, 2, 4, 1), 1);
    EXPECT_EQ(longs[0], 1);
    znDufsBFclose(h);
    h = Open(0x86, Bytes({1, 0, 0, 0, 0, 0, 0, 0, 2, 0}));  // converted item by item
    EXPECT_EQ(znDufsBRead(h, longs, 2, 4, 1), 1);
    EXPECT_EQ(longs[0], 1);
    znDufsBFclose(h);
}

TEST_F(Dufsb, SeeksFromTheStartSkipThePrefix) {
    BinaryFile *h = Open(0x84, "abcdef");
    ASSERT_NE(h, nullptr);
    char c = 0;
    struct Case {
        int32_t offset;
        int origin;
        char expect;  // 0: the seek fails
    } cases[] = {{2, 0, 'c'}, {0, 0, 'a'}, {1, 1, 'c'}, {-1, 2, 'f'}, {-1, 0, 0}, {-2, 0, 0}, {0, 3, 0}};
    for (const Case &k : cases) {
        int rc = znDufsBSeek(h, k.offset, k.origin);
        if (!k.expect) {
            EXPECT_NE(rc, 0) << k.offset << "/" << k.origin;
            continue;
        }
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(znDufsBRead(h, &c, 1, 0, 0), 1);
        EXPECT_EQ(c, k.expect) << k.offset << "/" << k.origin;
    }
    EXPECT_EQ(znDufsBDataSize(h), 6);
    znDufsBFclose(h);
}

TEST_F(Dufsb, SetupChecksThePrefixAndTheMode) {
    struct Case {
        std::string prefix;
        const char *mode;
        int32_t number, errClass;
        const char *words;  // part of the catalog text
    } cases[] = {
        {Bytes({2, 0x84}), "r", 1300, 2, "version 2 is not supported"},
        {Bytes({1, 0x04}), "r", 1301, 2, "marker bit"},
        {Bytes({1, 0xA4}), "r", 1302, 2, "float size"},
        {Bytes({1, 0xC4}), "r", 1302, 2, "double size"},
        {Bytes({1, 0x84}), "r+", 1306, 1, "open mode `r+'"},
    };
    for (const Case &c : cases) {
        path = dir + "prefix.bin";
        WriteBytes(path, c.prefix + "data");
        Caught caught;
        CatchRaise([&] { znDufsBFopen(path.c_str(), c.mode); }, &caught);
        ASSERT_TRUE(caught.raised) << c.number;
        EXPECT_EQ(caught.Number(), c.number);
        EXPECT_EQ(caught.errClass, c.errClass);
        EXPECT_EQ(caught.Catalog(), "znlib");
        EXPECT_EQ(caught.Routine(), "in call to routine znDufsBSetup()");
        EXPECT_NE(caught.Text().find(c.words), std::string::npos) << caught.Text();
        EXPECT_EQ(ReadBytes(path), c.prefix + "data") << "a reading open changed the file";
    }
}

TEST_F(Dufsb, OpenFailuresAndMisuse) {
    // A missing file and a file shorter than its prefix: null, nothing raised.
    EXPECT_EQ(znDufsBFopen((dir + "missing.bin").c_str(), "r"), nullptr);
    WriteBytes(dir + "short.bin", "\x01");
    EXPECT_EQ(znDufsBFopen((dir + "short.bin").c_str(), "r"), nullptr);

    struct Case {
        const char *path, *mode;
        int32_t number;
    } cases[] = {{nullptr, "r", 1311}, {"x.bin", nullptr, 1311}};
    for (const Case &c : cases) {
        Caught caught;
        CatchRaise([&] { znDufsBFopen(c.path, c.mode); }, &caught);
        EXPECT_EQ(caught.Number(), c.number);
        EXPECT_EQ(caught.errClass, 1);
    }
    // An append would write a prefix into the file: refused, file untouched.
    path = dir + "keep.bin";
    WriteBytes(path, "precious");
    Caught caught;
    CatchRaise([&] { znDufsBFopen(path.c_str(), "a"); }, &caught);
    EXPECT_EQ(caught.Number(), 1306);
    EXPECT_EQ(ReadBytes(path), "precious");

    BinaryFile forged;
    memset(&forged, 0, sizeof forged);
    for (BinaryFile *h : {static_cast<BinaryFile *>(nullptr), &forged}) {
        Caught bad;
        CatchRaise([&] { znDufsBRead(h, nullptr, 1, 0, 0); }, &bad);
        EXPECT_EQ(bad.Number(), 1310);
        EXPECT_EQ(bad.errClass, 1);
    }
}

TEST_F(Dufsb, WritingOpenCreatesTheFileWithItsPrefix) {
    path = dir + "new.bin";
    BinaryFile *h = znDufsBFopen(path.c_str(), "w");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->longSize, 4);
    EXPECT_EQ(h->swap, 0);
    znDufsBFclose(h);
    EXPECT_EQ(ReadBytes(path), Bytes({1, 0x84}));
}

// The library's own catalog file cannot give the texts of its failures.
TEST_F(Dufsb, FailuresOfTheOwnCatalogFileUseTheBuiltInText) {
    for (const char *name : {"znlib.zmb", "ZNLIB.Zmb"}) {
        path = dir + name;
        WriteBytes(path, Bytes({2, 0x84, 0, 0}));
        Caught caught;
        CatchRaise([&] { znDufsBFopen(path.c_str(), "r"); }, &caught);
        ASSERT_TRUE(caught.raised);
        EXPECT_EQ(caught.Catalog(), "znlib");
        EXPECT_EQ(caught.Number(), 0);
        EXPECT_EQ(znErrGetSeverity(caught.err), znSevFatal);
        EXPECT_EQ(caught.errClass, 2);
        EXPECT_EQ(caught.Text(),
                  "ZNLIB Error 1008: Error 1300 occured while trying to open or read the binary message file "
                  "znlib.zmb!\n");
    }
}

}  // namespace
