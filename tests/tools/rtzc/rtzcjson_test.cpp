// rtzc's JSON strings: valid UTF-8 as it is, every other byte a \ufffd with
// the exact bytes in hex beside; and the strict reader that the rtzc tests
// check every --json line with, which must refuse what a strict parser does.
#include "tests/support/jsoncheck.h"
#include "tools/rtzc/rtzcjson.h"

#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

struct EscapeCase {
    std::string bytes;
    std::string body;  // the JSON string's body RtzcJsonEscape writes
    size_t replaced;
};

TEST(RtzcJson, EscapeKeepsUtf8AndReplacesEveryOtherByte) {
    const EscapeCase cases[] = {
        {"plain", "plain", 0},
        {"q\"b\\s/", "q\\\"b\\\\s/", 0},
        {std::string("\x01\x1f\n\x7f", 4), "\\u0001\\u001f\\u000a\x7f", 0},
        {"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80", 0},
        {"caf\xe9 \xff", "caf\\ufffd \\ufffd", 2},
        {"\xc0\xaf", "\\ufffd\\ufffd", 2},                        // overlong '/'
        {"\xe0\x80\xaf", "\\ufffd\\ufffd\\ufffd", 3},             // overlong, three bytes
        {"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd", 3},             // a surrogate
        {"\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd", 4},  // past U+10FFFF
        {"\xe6\x97", "\\ufffd\\ufffd", 2},                        // cut short by the end
        {"\x80x", "\\ufffdx", 1},                                 // a stray continuation byte
        {"\xf0\x9f\x98", "\\ufffd\\ufffd\\ufffd", 3},
    };
    for (const EscapeCase &c : cases) {
        std::string out;
        EXPECT_EQ(RtzcJsonEscape(&out, c.bytes.data(), c.bytes.size()), c.replaced) << c.body;
        EXPECT_EQ(out, c.body);
        std::string line = "\"" + out + "\"", why;
        EXPECT_TRUE(jsoncheck::Reader(line).read(&why)) << line << ": " << why;
    }
}

// The length of a sequence is read only within the n bytes given.
TEST(RtzcJson, SequenceLengthStaysWithinTheBytesGiven) {
    const unsigned char three[] = {0xe6, 0x97, 0xa5};
    EXPECT_EQ(RtzcUtf8Sequence(three, 3), 3u);
    EXPECT_EQ(RtzcUtf8Sequence(three, 2), 0u);
    EXPECT_EQ(RtzcUtf8Sequence(three, 0), 0u);
}

TEST(RtzcJson, FieldGetsTheExactBytesInHexWhenAByteWasReplaced) {
    std::string out;
    RtzcJsonField(&out, "text", "hex", "ok", 2);
    EXPECT_EQ(out, "\"text\":\"ok\"");
#ifdef _WIN32
    // The bytes are text of the ANSI code page; in Windows-1252 0xE9 is é.
    if (GetACP() == 1252) {
        out.clear();
        RtzcJsonField(&out, "text", "hex", "caf\xe9", 4);
        EXPECT_EQ(out, "\"text\":\"caf\xc3\xa9\"");
    }
#else
    out.clear();
    RtzcJsonField(&out, "text", "hex", "caf\xe9 \xff", 6);
    EXPECT_EQ(out, "\"text\":\"caf\\ufffd \\ufffd\",\"hex\":\"636166e920ff\"");
    std::string whole = "{" + out + "}", why;
    jsoncheck::Reader r(whole);
    ASSERT_TRUE(r.read(&why)) << why;
    EXPECT_EQ(r.members["text"], "caf\xef\xbf\xbd \xef\xbf\xbd");
#endif
}

// The reader is as strict as the parsers that users pipe the lines into.
TEST(JsonCheck, RefusesWhatAStrictParserRefuses) {
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"{\"a\":1,\"b\":[true,false,null],\"c\":{\"d\":\"e\"},\"f\":-0.5e+3}", true},
        {"[]", true},
        {"\"\\u00e9\\ufffd\"", true},
        {"{\"a\":1,}", false},
        {"{\"a\":01}", false},
        {"{a:1}", false},
        {"{\"a\":1} x", false},
        {"{\"a\":\"caf\xe9\"}", false},
        {"{\"a\":\"\xed\xa0\x80\"}", false},
        {"{\"a\":\"\xc0\xaf\"}", false},
        {std::string("{\"a\":\"\x01\"}"), false},
        {"{\"a\":\"\\x41\"}", false},
        {"{\"a\":\"open}", false},
        {"{\"a\":1.}", false},
        {"{\"a\":tru}", false},
        {"", false},
    };
    for (const Case &c : cases) {
        std::string why;
        EXPECT_EQ(jsoncheck::Reader(c.text).read(&why), c.valid) << c.text << ": " << why;
    }
}

}  // namespace
