// Fuzzes the catalog compiler on arbitrary source text: whatever it accepts
// must list and compile back to the same bytes, the lister must refuse any
// damaged file cleanly, and the library's unquoting must agree with the
// compiler's on single-line texts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The compiler is no library: its code is compiled into the harness.
#include "tools/zmbc/zmbc_core.cpp"
#include "znlib/msg/znmsgcmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string src(reinterpret_cast<const char *>(data), size);
    std::string listing, error, bytes;
    ZmbcDump(src, &listing, &error);  // arbitrary bytes as a catalog file

    ZmbcCatalog cat;
    if (ZmbcParse("f.h", src, &cat, &error)) {
        ZmbcLayout layout;
        unsigned pick = size ? data[0] : 0;
        layout.msbFirst = pick & 1;
        layout.longSize = (pick & 2) ? 8 : 4;
        layout.shortSize = (pick & 4) ? 4 : 2;
        cat.hasRelease = (pick & 8) != 0;
        cat.release = "r";
        if (ZmbcWrite(cat, layout, &bytes, &error)) {
            if (!ZmbcDump(bytes, &listing, &error)) abort();
            ZmbcCatalog again;
            std::string bytes2;
            if (!ZmbcParse("l.h", listing, &again, &error)) abort();
            again.hasRelease = cat.hasRelease;
            again.release = cat.release;
            if (!ZmbcWrite(again, layout, &bytes2, &error) || bytes2 != bytes) abort();
        }
    }

    // Single-line quoted texts: the library and the compiler unquote alike.
    if (size > 0 && (data[0] == '"' || data[0] == '\'') && memchr(data, '\n', size) == nullptr &&
        memchr(data, 0, size) == nullptr) {
        std::string text;
        size_t end = 0;
        int lines = 0;
        bool ok = ZmbcUnquote(src, 0, &text, &end, &lines);
        std::vector<char> dest(size + 2);
        const char *r = znStrUnquote(src.c_str(), dest.data(), static_cast<int32_t>(dest.size()), 0, 0);
        if (ok != (r != nullptr)) abort();
        // The compiler keeps zero bytes that an escape produces; the library's
        // text ends at the first.
        if (ok && (std::string(dest.data()) != text.substr(0, text.find('\0')) ||
                   r - src.c_str() != static_cast<long>(end))) {
            abort();
        }
    }
    if (memchr(data, 0, size) == nullptr) {
        int32_t a, b, c;
        znMsgParseVersion(src.c_str(), &a, &b, &c);
    }
    return 0;
}
