// Temporary folders and whole-file reads for the daemon's tests, on both builds.
// (A helper of this folder only: tests/daemon/<what>.h; shared ones are in
// tests/support.)
#pragma once

#include "tests/support/basic.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <direct.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

// A fresh folder for one test; removed (with the files named in it) by hand.
inline std::string makeTempDir() {
#ifdef _WIN32
    char base[MAX_PATH];
    GetTempPathA(sizeof base, base);
    for (unsigned i = 0;; i++) {
        std::string dir = std::string(base) + "rtzt" + std::to_string(_getpid()) + "_" + std::to_string(i);
        if (_mkdir(dir.c_str()) == 0) return dir;
    }
#else
    char tmpl[] = "/tmp/rtzt-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    return dir != nullptr ? dir : "";
#endif
}

inline std::string joinPath(const std::string &dir, const char *name) {
#ifdef _WIN32
    return dir + "\\" + name;
#else
    return dir + "/" + name;
#endif
}

// The whole file, or "<missing>" when it cannot be read.
inline std::string readFile(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return "<missing>";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

inline void writeFile(const std::string &path, const std::string &content) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}
