// Test fixtures of the path and file layer: a scratch directory, environment
// changes, and the drive-letter style with E: and F: mapped into the scratch
// directory (current drive E with E:\work\src, F with F:\data).
#pragma once

#include "znlib/fs/znfsdrives.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fsfix {

namespace stdfs = std::filesystem;

inline void setEnv(const char *name, const char *value) {
#ifdef _WIN32
    SetEnvironmentVariableA(name, value);
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

// A fresh directory under the system's temporary directory, removed at the end.
class Scratch {
  public:
    Scratch() {
        static int serial = 0;
        stdfs::path base = stdfs::temp_directory_path();
        for (int i = 0;; i++) {
            dir_ = base / ("znfs-" + std::to_string(static_cast<long>(std::rand())) + "-" + std::to_string(serial++) +
                           "-" + std::to_string(i));
            std::error_code ec;
            if (stdfs::create_directory(dir_, ec)) break;
        }
    }
    ~Scratch() {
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
    stdfs::path dir_;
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

}  // namespace fsfix
