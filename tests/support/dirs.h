// Folders that unit tests share: a fresh scratch folder per test and the
// catalogs that the build compiles. (Shared test helpers live in
// tests/support/<what>.h, with <what>.cpp where they have code.) A test that
// includes this defines RTZ_TEST_BINARY_DIR, the build tree.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#ifdef _WIN32
#include <direct.h>
#endif

// A fresh folder for the running test, named after prefix, its suite and its
// name; with a separator at the end.
inline std::string scratchDir(const char *prefix) {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string id = std::string(info->test_suite_name()) + "_" + info->name();
    for (char &c : id) {
        if (c == '/' || c == '\\') c = '_';
    }
    std::string dir = ::testing::TempDir() + prefix + id;
#ifdef _WIN32
    _mkdir(dir.c_str());
    return dir + "\\";
#else
    mkdir(dir.c_str(), 0700);
    return dir + "/";
#endif
}

// The build tree's catalog folder (RTZ_BINARY_DIR when the environment has
// it), with a separator at the end.
inline std::string builtCatalogDir() {
    const char *b = std::getenv("RTZ_BINARY_DIR");
    return std::string(b != nullptr ? b : RTZ_TEST_BINARY_DIR) + "/catalogs/";
}
