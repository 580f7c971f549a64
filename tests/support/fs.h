// Test fixtures of the path and file layer: a scratch directory, environment
// changes, and the drive-letter style with E: and F: mapped into the scratch
// directory (current drive E with E:\work\src, F with F:\data).
// (Shared test helpers: tests/support/<what>.h, <what>.cpp where there is code.)
#pragma once

#include "tests/support/basic.h"
#include "znlib/fs/znfsdrives.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fsfix {

namespace stdfs = std::filesystem;

using ::setEnv;

// A fresh directory under the system's temporary directory, removed at the end.
class Scratch {
  public:
    Scratch() {
#ifdef _WIN32
        // A death test's child process runs the test again from the start:
        // it takes over its parent's directory instead of making its own.
        const char *inherited = std::getenv("ZNFS_SCRATCH");
        if (inherited != nullptr && inherited[0] != '\0' &&
            std::strstr(GetCommandLineA(), "gtest_internal_run_death_test") != nullptr) {
            dir_ = inherited;
            owner_ = false;
            return;
        }
#endif
        static int serial = 0;
        stdfs::path base = stdfs::temp_directory_path();
        for (int i = 0;; i++) {
            dir_ = base / ("znfs-" + std::to_string(static_cast<long>(std::rand())) + "-" + std::to_string(serial++) +
                           "-" + std::to_string(i));
            std::error_code ec;
            if (stdfs::create_directory(dir_, ec)) break;
        }
#ifdef _WIN32
        setEnv("ZNFS_SCRATCH", dir_.string().c_str());
#endif
    }
    ~Scratch() {
        if (!owner_) return;
        std::error_code ec;
        stdfs::permissions(dir_, stdfs::perms::owner_all, stdfs::perm_options::add, ec);
        for (auto &entry : stdfs::recursive_directory_iterator(dir_, ec))
            stdfs::permissions(entry.path(), stdfs::perms::owner_all, stdfs::perm_options::add, ec);
        stdfs::remove_all(dir_, ec);
    }
    const stdfs::path &path() const { return dir_; }
    std::string str() const { return dir_.string(); }
    // Creates the directories of rel (a '/'-separated relative path).
    void mkdirs(const std::string &rel) const { stdfs::create_directories(dir_ / stdfs::path(rel)); }
    // Creates the file rel with some bytes (its directories too).
    void touch(const std::string &rel, const std::string &bytes = "x") const {
        stdfs::path p = dir_ / stdfs::path(rel);
        stdfs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }

  private:
    stdfs::path dir_;    // the directory
    bool owner_ = true;  // made here (removed at the end)
};

// The drive-letter world of the tests: E:\ and F:\ in a scratch directory,
// HOME=F:/home/u.
class Drives : public ::testing::Test {
  protected:
    void SetUp() override {
        scratch.mkdirs("e/work/src");
        scratch.mkdirs("e/work/lib");
        scratch.mkdirs("e/tools/sub");
        scratch.mkdirs("f/data");
        scratch.mkdirs("f/home/u");
        znFsDrivesBegin();
        ASSERT_TRUE(znFsDrivesMap('E', (scratch.path() / "e").string().c_str(), "\\work\\src"));
        ASSERT_TRUE(znFsDrivesMap('F', (scratch.path() / "f").string().c_str(), "\\data"));
        ASSERT_TRUE(znFsDrivesSetCurrent('E'));
        setEnv("HOME", "F:/home/u");
    }
    void TearDown() override { znFsDrivesEnd(); }
    // The host path of a drive-relative name under the scratch directory.
    std::string host(const std::string &rel) const { return (scratch.path() / stdfs::path(rel)).string(); }

    Scratch scratch;
};

// The content of a text file as the program wrote it (line ends of the
// platform's text mode read back as '\n').
inline std::string readText(const stdfs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::string out, raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t i = 0; i < raw.size(); i++) {
#ifdef _WIN32
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
#endif
        out += raw[i];
    }
    return out;
}

}  // namespace fsfix
