// Path splitting, composition and canonicalisation, in the drive-letter style
// (E: current with E:\work\src, F: with F:\data, HOME=F:/home/u) and in the
// POSIX style of the native build.
#include "tests/support/fs.h"

#include "platform/platfs.h"
#include "znlib/fs/znpath.h"

#include <cstring>
#include <string>

namespace {

using fsfix::Drives;

const int kUnset = -1;  // the status of a row that expects no output

struct SplitRow {
    const char *path;
    const char *drive, *dir, *base, *ext;
};

// The drive buffer holds one letter and the terminator, as the colon is not part of the output.
// The status check is fatal because a refused path leaves the buffers unset; it ends this helper,
// not the test that called it.
void expectSplits(const SplitRow *rows, size_t count) {
    for (size_t i = 0; i < count; i++) {
        const SplitRow &r = rows[i];
        char drive[2], dir[znPathSize], base[znPathSize], ext[znPathSize];
        ASSERT_EQ(znPathSplit(r.path, drive, dir, base, ext), znPathOk) << r.path;
        EXPECT_STREQ(drive, r.drive) << r.path;
        EXPECT_STREQ(dir, r.dir) << r.path;
        EXPECT_STREQ(base, r.base) << r.path;
        EXPECT_STREQ(ext, r.ext) << r.path;
    }
}

// The directory keeps its closing separator, while the drive loses its colon and the extension its
// dot. The last dot of the name starts the extension, so "name.tar.zmb" splits into "name.tar" and
// "zmb". A leading dot does not, nor does one in a directory: "x:y\.d\z" has no extension.
TEST_F(Drives, Split) {
    const SplitRow rows[] = {
        {"E:\\dir\\name.tar.zmb", "E", "\\dir\\", "name.tar", "zmb"},
        {".profile", "", "", ".profile", ""},
        {"..", "", "", "..", ""},
        {".", "", "", ".", ""},
        {"E:", "E", "", "", ""},
        {"name.", "", "", "name", ""},
        {"a/b.c", "", "", "a/b", "c"},  // '/' is no separator here
        {"x:y\\.d\\z", "x", "y\\.d\\", "z", ""},
        {"E", "", "", "E", ""},
    };
    expectSplits(rows, sizeof rows / sizeof rows[0]);
    // Any output may be left out.
    char base[znPathSize];
    EXPECT_EQ(znPathSplit("E:\\d\\b.x", nullptr, nullptr, base, nullptr), znPathOk);
    EXPECT_STREQ(base, "b");
}

// 254 characters is the longest path accepted. At 255, and for a null path, the call gives
// znPathInvalid, and the output keeps its old text.
TEST_F(Drives, SplitRefusesLongPathsWithoutWriting) {
    std::string p254(254, 'a'), p255(255, 'a');
    char base[znPathSize] = "untouched";
    EXPECT_EQ(znPathSplit(p255.c_str(), nullptr, nullptr, base, nullptr), znPathInvalid);
    EXPECT_STREQ(base, "untouched");
    EXPECT_EQ(znPathSplit(nullptr, nullptr, nullptr, base, nullptr), znPathInvalid);
    EXPECT_EQ(znPathSplit(p254.c_str(), nullptr, nullptr, base, nullptr), znPathOk);
    EXPECT_EQ(std::string(base), p254);
}

// A null out in a row that succeeds means that the length alone is checked.
struct ComposeRow {
    const char *drive, *dir, *base, *ext;
    int status;
    const char *out;
};

// The parts are forgiving: a drive may come with or without its colon, outer blanks are cut, and a
// missing separator after the directory is added. An extension without a base name is dropped, so
// "E:", "\", "" and "zmb" give the plain root "E:\".
TEST_F(Drives, Compose) {
    // Holds 250 characters; the separator and "abc" bring the result to 254. An empty but non-null
    // extension adds its uncounted-for dot, 255 in all, and is refused.
    std::string long254(250, 'd');
    const ComposeRow rows[] = {
        {nullptr, nullptr, "znlib", "zmb", znPathOk, "znlib.zmb"},
        {"E", "\\dir", "x", nullptr, znPathOk, "E:\\dir\\x"},
        {"E:", "\\", "", "zmb", znPathOk, "E:\\"},
        {"", "dir\\", " name ", "", znPathOk, "dir\\name"},
        {" E ", " \\a ", "b", " c ", znPathOk, "E:\\a\\b.c"},
        {nullptr, nullptr, nullptr, nullptr, znPathOk, ""},
        // 250 + "\" + "abc" = 254 characters fit; the extension's dot is
        // counted even when it is not written.
        {nullptr, long254.c_str(), "abc", nullptr, znPathOk, nullptr},
        {nullptr, long254.c_str(), "abcd", nullptr, znPathInvalid, nullptr},
        {nullptr, long254.c_str(), "abc", "", znPathInvalid, nullptr},
    };
    for (const ComposeRow &r : rows) {
        char out[znPathSize] = "untouched";
        // The base is null in one row, and streaming a null character pointer is undefined, hence
        // the "-".
        EXPECT_EQ(znPathCompose(out, r.drive, r.dir, r.base, r.ext), r.status) << (r.base ? r.base : "-");
        if (r.status != znPathOk)
            EXPECT_STREQ(out, "untouched");
        else if (r.out != nullptr)
            EXPECT_STREQ(out, r.out);
        else
            EXPECT_EQ(std::strlen(out), 254u);
    }
    EXPECT_EQ(znPathCompose(nullptr, "E", nullptr, nullptr, nullptr), znPathInvalid);
}

// Works within the caller's buffer and closes the result with a separator. "E:" gets none after
// the colon, because "E:\x" would name the root instead of E's current directory. An empty sub
// changes nothing, not even adding the closing separator. Here 255 characters still fit, one more
// than a split path may have.
TEST_F(Drives, AppendDir) {
    struct Row {
        const char *dir, *sub;
        int status;
        const char *out;
    };
    std::string d250(250, 'd');
    const Row rows[] = {
        {"E:\\tools", "latest", znPathOk, "E:\\tools\\latest\\"},
        {"", "latest", znPathOk, "latest\\"},
        {"E:", "x", znPathOk, "E:x\\"},
        {"E:\\tools\\", "a\\", znPathOk, "E:\\tools\\a\\"},
        {"E:\\tools", "", znPathOk, "E:\\tools"},
        {d250.c_str(), "abc", znPathOk, nullptr},  // 250 + 1 + 3 + 1 = 255
        {d250.c_str(), "abcd", znPathInvalid, nullptr},
    };
    for (const Row &r : rows) {
        char buf[znPathSize];
        std::strcpy(buf, r.dir);
        EXPECT_EQ(znPathAppendDir(buf, r.sub), r.status) << r.dir << " + " << r.sub;
        if (r.out != nullptr) {
            EXPECT_STREQ(buf, r.out);
        }
        // On refusal the buffer must still hold the old directory, with no half-appended name.
        if (r.status != znPathOk) {
            EXPECT_STREQ(buf, r.dir);
        }
    }
}

// Both kinds of slash become '\', and a mixed run such as "\/" shrinks to one. A separator at the
// end is kept.
TEST_F(Drives, NormSep) {
    char out[znPathSize];
    EXPECT_EQ(znPathNormSep("a//b\\/c/", out), znPathOk);
    EXPECT_STREQ(out, "a\\b\\c\\");
    EXPECT_EQ(znPathNormSep("\\\\\\x", out), znPathOk);
    EXPECT_STREQ(out, "\\x");
    EXPECT_EQ(znPathNormSep(nullptr, out), znPathInvalid);
    EXPECT_EQ(znPathNormSep("a", nullptr), znPathInvalid);
    // 254 characters fit; runs that collapse do not count.
    std::string ok = std::string(252, 'a') + "//b", tooLong(255, 'a');
    // The input has 252 + 3 = 255 characters, but its two slashes become one, so 254 are written.
    // The limit applies to the output, not to the input.
    EXPECT_EQ(znPathNormSep(ok.c_str(), out), znPathOk);
    EXPECT_EQ(std::strlen(out), 255u - 1);
    std::strcpy(out, "untouched");
    EXPECT_EQ(znPathNormSep(tooLong.c_str(), out), znPathInvalid);
    EXPECT_STREQ(out, "untouched");
}

TEST_F(Drives, GetCwd) {
    char out[znPathSize];
    EXPECT_EQ(znGetCwd(out), znPathOk);
    EXPECT_STREQ(out, "E:\\work\\src\\");
    // Each drive has a current directory of its own, so switching the drive is enough to change
    // the answer.
    ASSERT_TRUE(znFsDrivesSetCurrent('F'));
    EXPECT_EQ(znGetCwd(out), znPathOk);
    EXPECT_STREQ(out, "F:\\data\\");
}

struct CanonRow {
    const char *path;
    int status;
    const char *out;
};

// Starting from "untouched" lets one comparison serve both cases: a success must give the expected
// text and a failure must not have written anything.
void expectCanon(const CanonRow *rows, size_t count) {
    for (size_t i = 0; i < count; i++) {
        const CanonRow &r = rows[i];
        char out[znPathSize] = "untouched";
        EXPECT_EQ(znPathCanon(r.path, out), r.status) << r.path;
        EXPECT_STREQ(out, r.status == znPathOk ? r.out : "untouched") << r.path;
    }
}

// "f:x" is relative to F's current directory and takes the drive letter from there, in upper case,
// while the absolute "f:\x" keeps its lower-case letter. Climbing above the root stays at the
// root. An empty path and a bare "E:" end with a separator, but "." does not. "~" stands for the
// home directory alone, so "~u" is invalid. The dot of "foo." survives, although splitting "name."
// drops it.
TEST_F(Drives, Canon) {
    const CanonRow rows[] = {
        {"..\\lib\\x.zmb", znPathOk, "E:\\work\\lib\\x.zmb"},
        {"E:/tmp//a/./b", znPathOk, "E:\\tmp\\a\\b"},
        {"f:x", znPathOk, "F:\\data\\x"},
        {"~\\x", znPathOk, "F:\\home\\u\\x"},
        {"~/x/", znPathOk, "F:\\home\\u\\x\\"},
        {"~", znPathOk, "F:\\home\\u"},
        {"~u", znPathInvalid, nullptr},
        {"foo.", znPathOk, "E:\\work\\src\\foo."},
        {"\\a\\b\\", znPathOk, "E:\\a\\b\\"},
        {"f:\\x", znPathOk, "f:\\x"},
        {"E:", znPathOk, "E:\\work\\src\\"},
        {"", znPathOk, "E:\\work\\src\\"},
        {".", znPathOk, "E:\\work\\src"},
        {"x\\..", znPathOk, "E:\\work\\src"},
        {"E:\\a\\..\\", znPathOk, "E:\\"},
        {"E:\\a\\..", znPathOk, "E:\\"},  // the root, not "E:" (E's current directory)
        {"E:\\..\\..\\x", znPathOk, "E:\\x"},
        {"\\", znPathOk, "E:\\"},
        {"G:x", znPathNotFound, nullptr},  // a drive that does not answer
        {"E:\\x\\..\\y.tar.gz", znPathOk, "E:\\y.tar.gz"},
        {nullptr, znPathInvalid, nullptr},
    };
    expectCanon(rows, sizeof rows / sizeof rows[0]);
}

TEST_F(Drives, CanonHomeUnsetOrEmpty) {
    // The cast gives both list entries the type const char*; nullptr next to a string literal
    // would leave the loop without a common type.
    for (const char *value : {static_cast<const char *>(nullptr), ""}) {
        fsfix::setEnv("HOME", value);
        const CanonRow rows[] = {{"~", znPathNotFound, nullptr}, {"~\\x", znPathNotFound, nullptr}};
        expectCanon(rows, 2);
    }
}

TEST_F(Drives, CanonLengthLimits) {
    // The last composition counts a dot for the (empty) extension, so a
    // result of 253 characters fits and one of 254 gives 2.
    const std::string fits = "E:\\" + std::string(250, 'n'), tooLong = fits + "n";
    // Once "x\.." cancels out, "E:\work\src\" with its 12 characters and the 250 of the name would
    // make 262.
    const std::string climbs = "x\\..\\" + std::string(250, 'n');  // too long below the current directory
    const CanonRow rows[] = {
        {fits.c_str(), znPathOk, fits.c_str()},
        {tooLong.c_str(), znPathInvalid, nullptr},
        {climbs.c_str(), znPathInvalid, nullptr},
    };
    for (const CanonRow &r : rows) {
        char out[znPathSize] = "untouched";
        EXPECT_EQ(znPathCanon(r.path, out), r.status) << r.path;
        EXPECT_STREQ(out, r.status == znPathOk ? r.out : "untouched");
    }
    // Home expansion that would reach 255 characters.
    std::string home = "F:\\" + std::string(250, 'h');
    fsfix::setEnv("HOME", home.c_str());
    char out[znPathSize];
    EXPECT_EQ(znPathCanon("~\\abcd", out), znPathInvalid);
}

// Differs from znPathCanon in one point: "E:" gives "E:\work\src" without the closing separator. A
// separator that the caller wrote, as in "E:\a\b\", stays. The failing rows expect their own input
// back, since input and output share the buffer.
TEST_F(Drives, CanonInPlace) {
    struct Row {
        const char *path;
        int status;
        const char *out;
    };
    const Row rows[] = {
        {"E:", znPathOk, "E:\\work\\src"},   {"E:\\a\\b\\", znPathOk, "E:\\a\\b\\"},
        {"E:/a/b/", znPathOk, "E:\\a\\b\\"}, {"..", znPathOk, "E:\\work"},
        {"E:\\", znPathOk, "E:\\"},          {"E:\\a\\..", znPathOk, "E:\\"},  // a root keeps its separator
        {"~u", znPathInvalid, "~u"},         {"G:x", znPathNotFound, "G:x"},
    };
    for (const Row &r : rows) {
        char buf[znPathSize];
        std::strcpy(buf, r.path);
        EXPECT_EQ(znPathCanonInPlace(buf), r.status) << r.path;
        EXPECT_STREQ(buf, r.out) << r.path;
    }
}

#ifndef _WIN32
// The native POSIX style: '/' only, no drives; '\' is part of a name.
class PosixPaths : public ::testing::Test {
  protected:
    // HOME is set with a doubled and a closing slash on purpose, so that expansion also has to
    // tidy it. The root is taken in canonical form because the platform may report the current
    // directory with symbolic links resolved, and the expected paths are built from it.
    void SetUp() override {
        platFsRestore();
        scratch.mkdirs("work/src");
        old = std::filesystem::current_path();
        std::filesystem::current_path(scratch.path() / "work" / "src");
        fsfix::setEnv("HOME", "/home//u/");
        root = std::filesystem::canonical(scratch.path()).string();
    }
    void TearDown() override { std::filesystem::current_path(old); }
    fsfix::Scratch scratch;
    std::filesystem::path old;
    std::string root;
};

TEST_F(PosixPaths, SplitAndCompose) {
    // With no drives, "E:\dir\x.y" is a single name: everything up to the last dot is the base. In
    // "c:/x" the colon is likewise just part of the directory.
    const SplitRow rows[] = {
        {"/dir/name.tar.zmb", "", "/dir/", "name.tar", "zmb"},
        {"E:\\dir\\x.y", "", "", "E:\\dir\\x", "y"},
        {"c:/x", "", "c:/", "x", ""},
        {".profile", "", "", ".profile", ""},
    };
    expectSplits(rows, sizeof rows / sizeof rows[0]);
    char out[znPathSize];
    EXPECT_EQ(znPathCompose(out, nullptr, "/usr/share", "znlib", "zmb"), znPathOk);
    EXPECT_STREQ(out, "/usr/share/znlib.zmb");
    // Here "a:" is an ordinary directory name and does get a separator, unlike "E:" in the
    // drive-letter style.
    std::strcpy(out, "a:");
    EXPECT_EQ(znPathAppendDir(out, "x"), znPathOk);
    EXPECT_STREQ(out, "a:/x/");
    // Only the doubled '/' shrinks; the two backslashes belong to the name and stay.
    EXPECT_EQ(znPathNormSep("a//b\\\\c/", out), znPathOk);
    EXPECT_STREQ(out, "a/b\\\\c/");
}

TEST_F(PosixPaths, Canon) {
    const std::string src = root + "/work/src", lib = root + "/work/lib/x.zmb";
    // The expected paths are named strings because the rows keep bare pointers to their
    // characters, which a temporary would leave dangling.
    const std::string back = src + "/a\\b", dot = src + "/foo.";
    // "~" ends in a slash because HOME does, and the doubled slash inside HOME is gone. In
    // "/usr//share/./q/../zn/" the empty part and "." vanish, ".." takes "q" with it, and the
    // closing slash remains. Going up from "/" stays at "/".
    const CanonRow rows[] = {
        {"../lib/x.zmb", znPathOk, lib.c_str()},
        {"/usr//share/./q/../zn/", znPathOk, "/usr/share/zn/"},
        {"~/x", znPathOk, "/home/u/x"},
        {"~", znPathOk, "/home/u/"},
        {"~u", znPathInvalid, nullptr},
        {"a\\b", znPathOk, back.c_str()},
        {"foo.", znPathOk, dot.c_str()},
        {"/..", znPathOk, "/"},
        {"/a/..", znPathOk, "/"},
    };
    for (const CanonRow &r : rows) {
        char out[znPathSize] = "untouched";
        EXPECT_EQ(znPathCanon(r.path, out), r.status) << r.path;
        EXPECT_STREQ(out, r.status == znPathOk ? r.out : "untouched") << r.path;
    }
    // The root keeps its one slash in place too; cutting it off would leave an empty path. For
    // ".", the current directory comes back without a closing slash.
    char buf[znPathSize] = "/a/..";
    EXPECT_EQ(znPathCanonInPlace(buf), znPathOk);
    EXPECT_STREQ(buf, "/");
    std::strcpy(buf, ".");
    EXPECT_EQ(znPathCanonInPlace(buf), znPathOk);
    EXPECT_EQ(std::string(buf), src);
}
#endif

}  // namespace
