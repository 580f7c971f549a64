// Helpers of the catalog tests (see catalogs.h).
#include "catalogs.h"

#include "tests/support/dirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#ifdef _WIN32
#include <direct.h>
#endif

// Supplies the message tests with files, environment settings and captured errors. WriteCatalog
// parses catalog source, encodes it in the requested layout and stores it through WriteBytes,
// while SetQdir publishes directories through QDIR. CatchRaise runs a body under a trap and hands
// the pending chain to a Caught, whose accessors read it and whose destructor frees it.
std::string ScratchDir() { return scratchDir("msgtest_"); }

std::string BuiltCatalogDir() { return builtCatalogDir(); }

std::string FixtureDir() {
    const char *s = getenv("RTZ_SOURCE_DIR");
    return std::string(s ? s : RTZ_TEST_SOURCE_DIR) + "/tests/znlib/msg/fixtures/";
}

void SetEnv(const char *name, const char *value) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

void SetQdir(const std::string &a, const std::string &b) {
    std::string v = a;
    // The separator comes only with a second directory: "x/" and "y/" give "x/;y/", while an empty
    // b leaves a alone.
    if (!b.empty()) v += ";" + b;
#ifdef _WIN32
    for (char &c : v) {
        if (c == '/') c = '\\';
    }
#endif
    SetEnv("QDIR", v.c_str());
}

void WriteBytes(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

std::string ReadBytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool FileExists(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f) fclose(f);
    return f != nullptr;
}

std::string WriteCatalog(const std::string &dir, const std::string &name, const std::string &source,
                         const char *release, const ZmbcLayout &layout) {
    ZmbcCatalog cat;
    std::string error, bytes;
    EXPECT_TRUE(ZmbcParse(name, source, &cat, &error)) << error;
    // A non-null release replaces whatever the source gave; null keeps the parsed state.
    if (release) {
        cat.hasRelease = true;
        cat.release = release;
    }
    EXPECT_TRUE(ZmbcWrite(cat, layout, &bytes, &error)) << error;
    // The parts are joined as they stand, so dir must end in a separator: "/tmp/" and "t" give
    // "/tmp/t.zmb".
    std::string path = dir + name + ".zmb";
    WriteBytes(path, bytes);
    return path;
}

Caught::~Caught() { znErrFree(err); }

std::string Caught::Text() const {
    const char *t = znErrGetText(err);
    return t ? t : "";
}
std::string Caught::Catalog() const {
    const char *t = znErrGetCatalog(err);
    return t ? t : "";
}
std::string Caught::Routine() const {
    const char *t = znErrGetRoutine(err);
    return t ? t : "";
}

void CatchRaise(const std::function<void()> &body, Caught *caught) {
    znErrTry(
        znErrMaskAll, [&] { body(); },
        [&](int32_t errClass, ErrorObject *pending) {
            caught->raised = true;
            caught->errClass = errClass;
            // This reference keeps the chain usable after the trap has absorbed the raise; ~Caught
            // gives it back.
            znErrShare(pending);
            caught->err = pending;
            return znErrAbsorb;
        });
}

char *Generate(MessageCatalog *cat, int32_t number, ...) {
    va_list args;
    va_start(args, number);
    // The arguments are forwarded unchecked, so their types must match the directives in the
    // message text.
    char *text = znMsgGenerateStatic(cat, number, args);
    va_end(args);
    return text;
}
