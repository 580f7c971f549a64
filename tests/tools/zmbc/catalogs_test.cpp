// Our catalogs: a text for every number the system raises or posts, each
// with its severity bracket and exactly the arguments its raiser passes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tools/zmbc/zmbc_core.h"

namespace {

// Checks catalog sources and their compiled forms against tables of expected values. The source
// tests read a header, parse it into a ZmbcCatalog and pass it to ExpectTexts, which reduces a
// text to its conversion letters and compares them with the table. The last test works on the
// build tree instead, listing compiled files and searching the listings. A file that cannot be
// opened reads as an empty string, so the failure shows up in a later check.
std::string ReadAll(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string Env(const char *name, const char *fallback) {
    const char *v = getenv(name);
    return v ? v : fallback;
}

// The conversion letters of a format's directives, in order ("%%" skipped).
std::string Conversions(const std::string &text) {
    std::string convs;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (i + 1 < text.size() && text[i + 1] == '%') {
            ++i;
            continue;
        }
        // Flags, widths and length modifiers are skipped because the search stops only at a
        // conversion letter: "%d%% of %-8s" gives "ds", and "%ld" gives "d". A directive with no
        // such letter after it returns "malformed", which matches no entry in the tables below.
        size_t j = text.find_first_of("diouxXeEfgGcsp", i + 1);
        if (j == std::string::npos) return "malformed";
        convs += text[j];
        i = j;
    }
    return convs;
}

ZmbcCatalog Parse(const char *name) {
    ZmbcCatalog cat;
    std::string error;
    std::string path = Env("RTZ_SOURCE_DIR", RTZ_TEST_SOURCE_DIR) + "/catalogs/" + name;
    // The check is non-fatal because ASSERT_TRUE cannot be used in a function that returns a
    // value. After a failed parse the caller still gets the catalog and goes on to its own checks.
    EXPECT_TRUE(ZmbcParse(path, ReadAll(path), &cat, &error)) << error;
    return cat;
}

void ExpectTexts(const ZmbcCatalog &cat, const std::map<int, std::string> &wanted) {
    std::map<int, std::string> texts;
    for (const ZmbcMessage &m : cat.messages) texts[m.number] = m.text;
    for (const auto &w : wanted) {
        auto t = texts.find(w.first);
        // A fatal check leaves only this helper, not the calling test, and the numbers after it go
        // unchecked.
        ASSERT_NE(t, texts.end()) << "no text for " << w.first;
        const std::string &text = t->second;
        // Three characters of bracket plus at least one of text; this also keeps the indexing
        // below in range.
        ASSERT_GE(text.size(), 4u) << w.first;
        EXPECT_EQ(text[0], '[') << w.first;
        EXPECT_NE(std::string("ESIWFZDeiswfzd").find(text[1]), std::string::npos) << w.first;
        EXPECT_EQ(text[2], ']') << w.first;
        // Order counts as well as kind, since arguments are matched by position: "sd" and "ds" are
        // different results.
        EXPECT_EQ(Conversions(text), w.second) << w.first << ": " << text;
    }
    // Each wanted number has been found by now, so a larger count can only mean extra numbers in
    // the catalog.
    EXPECT_EQ(texts.size(), wanted.size()) << "a text for a number nothing raises";
}

TEST(Catalogs, LibraryCatalogHasEveryTextWithItsArguments) {
    ZmbcCatalog cat = Parse("znlib.h");
    EXPECT_TRUE(cat.hasIdentity);
    EXPECT_EQ(cat.identity, "znlib");
    ASSERT_TRUE(cat.hasVersion);
    EXPECT_EQ(cat.version[0], 5);
    ExpectTexts(cat, {
                         {1001, "s"},  {1002, "ss"}, {1003, "s"},  {1004, "s"},  {1005, "s"},   {1006, "s"},
                         {1007, "s"},  {1020, ""},   {1021, "ds"}, {1022, "ds"}, {1023, "ds"},  {1101, ""},
                         {1104, ""},   {1106, ""},   {1107, ""},   {1300, "ds"}, {1301, ""},    {1302, "s"},
                         {1303, "sd"}, {1306, "ss"}, {1310, ""},   {1311, ""},   {1320, "sdd"}, {1600, "s"},
                     });
}

TEST(Catalogs, IpcCatalogHasEveryTextWithoutArguments) {
    ZmbcCatalog cat = Parse("zipc.h");
    EXPECT_EQ(cat.identity, "zipc");
    ExpectTexts(cat, {{1037, ""}, {1038, ""}, {1070, ""}, {1073, ""}});
}

// The build compiles both sources; the library catalog carries the release
// text that the library asks for exactly.
TEST(Catalogs, BuildTreeHoldsTheCompiledCatalogs) {
    std::string dir = Env("RTZ_BINARY_DIR", RTZ_TEST_BINARY_DIR) + "/catalogs/";
    struct Case {
        const char *file, *identity, *release;
    } cases[] = {{"znlib.zmb", "znlib", "5.0"}, {"zipc.zmb", "zipc", "1.0"}};
    for (const Case &c : cases) {
        std::string bytes = ReadAll(dir + c.file), listing, error;
        // A compiled file that is absent reads as empty, which ZmbcDump refuses, so a catalog that
        // was not built fails here.
        ASSERT_TRUE(ZmbcDump(bytes, &listing, &error)) << c.file << ": " << error;
        EXPECT_NE(listing.find(std::string("/* release \"") + c.release + "\" */"), std::string::npos) << listing;
        EXPECT_NE(listing.find(std::string("-1 /* \"") + c.identity + "\" */"), std::string::npos) << listing;
    }
}

}  // namespace
