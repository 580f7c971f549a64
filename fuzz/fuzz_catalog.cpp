// Fuzzes the catalog reader: arbitrary bytes as a catalog file, opened with
// and without identity and version checks, then looked up. Every failure must
// be a raised error; nothing may read outside what was loaded.
// Run with QDIR naming the build's catalogs folder to get the library's texts.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "znlib/err/znerr.h"
#include "znlib/msg/znmsg.h"

namespace {

std::string catalogPath;

int32_t touch(void *context, const char *text) {
    size_t n = 0;
    while (text[n]) ++n;  // reads the whole delivered text
    *static_cast<size_t *>(context) += n;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz_catalog_XXXXXX";
    if (!mkdtemp(&dir[0])) abort();
    catalogPath = dir + "/fz.zmb";
    const char *old = getenv("QDIR");
    std::string qdir = std::string(dir) + (old ? std::string(";") + old : "");
    setenv("QDIR", qdir.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FILE *f = fopen(catalogPath.c_str(), "wb");
    if (!f) abort();
    fwrite(data, 1, size, f);
    fclose(f);
    const bool checks = size > 0 && (data[size - 1] & 1);
    size_t total = 0;
    znErrTry(
        znErrMaskAll,
        [&] {
            MessageCatalog *cat = checks ? znMsgFileOpen("fz", "fz", "1.0", "1.0.0", "9.9.9")
                                         : znMsgFileOpen("fz", nullptr, nullptr, nullptr, nullptr);
            int32_t n = cat->file->count < 8 ? cat->file->count : 8;
            for (int32_t i = 0; i < n; ++i) {
                int32_t number = cat->file->index[i].number;
                znMsgText(cat, number, touch, &total);
                znMsgText(cat, number, touch, &total);  // from the cache
            }
            znMsgText(cat, 0x7FFFFFF0, touch, &total);
        },
        [](int32_t, ErrorObject *) { return znErrAbsorb; });
    znMsgFileCloseAll();
    return 0;
}
