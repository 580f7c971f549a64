// zmbc, the catalog compiler: reads a C header of message definition lines and
// writes a binary message catalog (.zmb); lists a catalog with --dump. Uses
// only the standard library, so that a cross build can make it for the build
// machine with one compiler call.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Sizes and byte order of the typed items of a written catalog.
struct ZmbcLayout {
    bool msbFirst = false;  // most significant byte first
    int longSize = 4;       // 4 or 8
    int intSize = 4;        // 2, 4, 8 or 16 (recorded in the prefix only)
    int shortSize = 2;      // 2 or 4
};

// One message of a catalog source.
struct ZmbcMessage {
    int32_t number;    // message number
    std::string text;  // unquoted text, without its terminating zero
    int line;          // source line of its definition
};

// A parsed catalog source.
struct ZmbcCatalog {
    bool hasIdentity = false;           // a -1 definition was given
    std::string identity;               // its text
    bool hasVersion = false;            // a -2 definition was given
    std::string versionText;            // its text
    int32_t version[3] = {0, 0, 0};     // major, minor, patch (0 when absent)
    bool hasRelease = false;            // a release text was given (option)
    std::string release;                // its text
    std::vector<ZmbcMessage> messages;  // in ascending order of number
};

// Unquotes text starting at src[pos], which must be a double or single quote,
// by the catalog rules (octal up to 255, b f n r t v, any other character
// after a backslash stands for itself, backslash-newline continues the line).
// On success stores the text, sets *end to the position after the closing
// quote, adds the continued lines to *lines and returns true; returns false
// when a newline or the end of src comes before the closing quote.
bool ZmbcUnquote(const std::string &src, size_t pos, std::string *text, size_t *end, int *lines);

// Parses a whole source. Lines that are not definition lines are passed over.
// On failure returns false with *error set to "NAME:LINE: what is wrong".
bool ZmbcParse(const std::string &name, const std::string &src, ZmbcCatalog *cat, std::string *error);

// Writes the catalog in the binary layout. Returns false (with *error) when a
// text is too long for the chosen short size or the file would pass 2 GiB.
bool ZmbcWrite(const ZmbcCatalog &cat, const ZmbcLayout &layout, std::string *bytes, std::string *error);

// Lists a catalog file's bytes: prefix, header values, identity, release,
// version and every number with its text, as comments and definition lines
// that zmbc can compile again. Returns false (with *error) for a damaged file.
bool ZmbcDump(const std::string &bytes, std::string *listing, std::string *error);

// The command line: returns the exit status (0 success, 1 failure, 2 usage);
// messages go to out and err.
int ZmbcMain(int argc, char **argv, FILE *out, FILE *err);
