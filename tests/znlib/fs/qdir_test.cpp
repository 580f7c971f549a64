// The QDIR search. The element list is read at the first search of a process
// and every test runs in its own process, so each test sets QDIR first.
#include "tests/support/fs.h"

#include "platform/platfs.h"
#include "znlib/fs/znfile.h"
#include "znlib/fs/znpath.h"
#include "znlib/fs/znqdir.h"

#include <cstring>
#include <string>

namespace {

namespace stdfs = std::filesystem;
using fsfix::Drives;
using fsfix::setEnv;

struct Find {
    int status;
    std::string out;
};

Find find(const char *name, int kind = znKindFile) {
    char out[znPathSize] = "untouched";
    int status = znQdirFindKind(name, kind, out);
    return {status, out};
}

// Each candidate in turn, removing the one found each time:
// latest\ and the name in the current directory, then every element
// preceded by its latest\ subdirectory, empty elements skipped.
TEST_F(Drives, QdirSearchOrder) {
    setEnv("QDIR", ";;E:\\tools;;F:\\lib\\;");
    const char *hosts[] = {"e/work/src/latest/znlib.zmb", "e/work/src/znlib.zmb",   "e/tools/latest/znlib.zmb",
                           "e/tools/znlib.zmb",           "f/lib/latest/znlib.zmb", "f/lib/znlib.zmb"};
    const char *found[] = {"E:\\work\\src\\latest\\znlib.zmb", "E:\\work\\src\\znlib.zmb",
                           "E:\\tools\\latest\\znlib.zmb",     "E:\\tools\\znlib.zmb",
                           "F:\\lib\\latest\\znlib.zmb",       "F:\\lib\\znlib.zmb"};
    for (const char *h : hosts) scratch.touch(h);
    for (size_t i = 0; i < 6; i++) {
        Find f = find("znlib.zmb");
        EXPECT_EQ(f.status, znPathOk) << i;
        EXPECT_EQ(f.out, found[i]);
        stdfs::remove(host(hosts[i]));
    }
    Find f = find("znlib.zmb");
    EXPECT_EQ(f.status, znPathNotFound);
    EXPECT_EQ(f.out, "znlib.zmb");
    EXPECT_STREQ(znQdirVersionName(), "latest");
}

// A relative directory in the name goes inside each element, with the
// version subdirectory inside the name's own directory first.
TEST_F(Drives, QdirRelativeDirectoryInTheName) {
    setEnv("QDIR", "e:\\tools\\.\\");
    scratch.mkdirs("e/tools/latest");  // present at the first search
    scratch.touch("e/tools/msg/znlib.zmb");
    Find f = find("msg\\znlib.zmb");
    EXPECT_EQ(f.status, znPathOk);
    EXPECT_EQ(f.out, "e:\\tools\\msg\\znlib.zmb");  // canonical, the "." gone
    scratch.touch("e/tools/latest/msg/znlib.zmb");
    EXPECT_EQ(find("msg\\znlib.zmb").out, "e:\\tools\\latest\\msg\\znlib.zmb");
    scratch.touch("e/work/src/msg/latest/znlib.zmb");
    EXPECT_EQ(find("msg\\znlib.zmb").out, "E:\\work\\src\\msg\\latest\\znlib.zmb");
}

// Names with a drive or an absolute directory are never looked up along QDIR.
TEST_F(Drives, QdirAbsoluteNamesStayWhereTheyAre) {
    setEnv("QDIR", "E:\\tools");
    scratch.touch("e/tools/x.zmb");
    for (const char *name : {"E:\\x.zmb", "\\x.zmb", "E:x.zmb"}) {
        Find f = find(name);
        EXPECT_EQ(f.status, znPathNotFound) << name;
        EXPECT_EQ(f.out, name);
    }
    scratch.touch("e/latest/x.zmb");
    EXPECT_EQ(find("E:\\x.zmb").out, "E:\\latest\\x.zmb");
    EXPECT_EQ(find("\\x.zmb").out, "E:\\latest\\x.zmb");
    EXPECT_EQ(find("x.zmb").out, "E:\\tools\\x.zmb");
}

// Presence of an element is checked once: a directory missing at the first
// search stays skipped after it has been made.
TEST_F(Drives, QdirMissingElementStaysMissing) {
    setEnv("QDIR", "E:\\later;E:\\tools");
    EXPECT_EQ(find("y.zmb").status, znPathNotFound);
    scratch.touch("e/later/y.zmb");
    scratch.touch("e/later/latest/y.zmb");
    EXPECT_EQ(find("y.zmb").status, znPathNotFound);
    scratch.touch("e/tools/y.zmb");
    EXPECT_EQ(find("y.zmb").out, "E:\\tools\\y.zmb");
    // QDIR is read once, too.
    setEnv("QDIR", "F:\\data");
    scratch.touch("f/data/z.zmb");
    EXPECT_EQ(find("z.zmb").status, znPathNotFound);
}

TEST_F(Drives, QdirUnsetLooksInTheCurrentDirectoryOnly) {
    setEnv("QDIR", nullptr);
    EXPECT_EQ(find("x.zmb").status, znPathNotFound);
    EXPECT_EQ(find("x.zmb").out, "x.zmb");
    scratch.touch("e/work/src/x.zmb");
    EXPECT_EQ(find("x.zmb").out, "E:\\work\\src\\x.zmb");
    scratch.touch("e/work/src/latest/x.zmb");
    EXPECT_EQ(find("x.zmb").out, "E:\\work\\src\\latest\\x.zmb");
}

TEST_F(Drives, QdirKindsAndLongNames) {
    setEnv("QDIR", "E:\\tools");
    EXPECT_EQ(find("sub", znKindDir).out, "E:\\tools\\sub");
    EXPECT_EQ(find("sub", znKindFile).status, znPathNotFound);
    EXPECT_EQ(find("sub", znKindEither).status, znPathOk);

    std::string n255(255, 'n'), n254(254, 'n');
    Find f = find(n255.c_str());
    EXPECT_EQ(f.status, znPathDenied);
    EXPECT_EQ(f.out, "untouched");
    f = find(n254.c_str());
    EXPECT_EQ(f.status, znPathNotFound);
    EXPECT_EQ(f.out, n254);
    EXPECT_EQ(find(nullptr).status, znPathDenied);
}

// Elements too long to take the name are skipped, not cut.
TEST_F(Drives, QdirSkipsElementsThatCannotTakeTheName) {
    std::string deep(200, 'd'), name(60, 'f');
    scratch.mkdirs("e/" + deep);
    std::string qdir = "E:\\" + deep + ";E:\\tools";
    setEnv("QDIR", qdir.c_str());
    scratch.touch("e/tools/" + name);
    EXPECT_EQ(find(name.c_str()).out, "E:\\tools\\" + name);
}

TEST(QdirEnv, GetEnvCopyCutsTo254) {
    char out[znPathSize] = "untouched";
    setEnv("ZN_TEST_VALUE", nullptr);
    EXPECT_EQ(znGetEnvCopy("ZN_TEST_VALUE", out), znPathNotFound);
    EXPECT_STREQ(out, "untouched");
    std::string v(300, 'v');
    setEnv("ZN_TEST_VALUE", v.c_str());
    EXPECT_EQ(znGetEnvCopy("ZN_TEST_VALUE", out), znPathOk);
    EXPECT_EQ(std::string(out), std::string(254, 'v'));
}

#ifndef _WIN32
TEST(QdirPosix, SearchesSlashDirectories) {
    platFsRestore();
    fsfix::Scratch scratch;
    scratch.touch("a/latest/k.zmb");
    scratch.touch("b/k.zmb");
    scratch.touch("b/j.zmb");
    std::string root = stdfs::canonical(scratch.path()).string();
    std::string qdir = root + "/missing;" + root + "/a;" + root + "/b/";
    setEnv("QDIR", qdir.c_str());
    stdfs::path old = stdfs::current_path();
    stdfs::current_path(scratch.path());
    Find k = find("k.zmb"), j = find("j.zmb"), none = find("/k.zmb");
    stdfs::current_path(old);
    EXPECT_EQ(k.out, root + "/a/latest/k.zmb");
    EXPECT_EQ(j.out, root + "/b/j.zmb");
    EXPECT_EQ(none.status, znPathNotFound);
}
#endif

}  // namespace
