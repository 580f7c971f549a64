// The build's own file services (POSIX: '/', no drives; Windows: the C
// run-time's drives and '\'), checked against what the C++ library reports
// for the same directories.
#include "tests/support/fs.h"

#include "platform/platfs.h"
#include "znlib/fs/znfile.h"
#include "znlib/fs/znpath.h"

#include <string>

namespace {

namespace stdfs = std::filesystem;

class NativeFs : public ::testing::Test {
  protected:
    // The services are restored before the separator is read from them, and the directories exist
    // before the process moves into them. The text of "here" comes from current_path() after the
    // move and not from the scratch path, which may lead through a symbolic link and so be spelled
    // differently.
    void SetUp() override {
        platFsRestore();
        scratch.mkdirs("d/sub");
        scratch.touch("d/f.txt", "abc");
        old = stdfs::current_path();
        stdfs::current_path(scratch.path() / "d");
        here = stdfs::current_path().string();
        sep = platFs.separator;
    }
    // Moves back before the scratch member is destroyed, as some systems refuse to remove a
    // directory that a process stands in.
    void TearDown() override { stdfs::current_path(old); }
    fsfix::Scratch scratch;
    stdfs::path old;
    std::string here;  // the current directory as the platform spells it
    char sep = '/';
};

TEST_F(NativeFs, CurrentDirectoryAndCanonicalForm) {
    char out[znPathSize];
    ASSERT_EQ(znGetCwd(out), znPathOk);
    // znGetCwd ends its result with a separator, which the C++ library does not.
    EXPECT_EQ(std::string(out), here + sep);
    std::string rel = std::string("sub") + sep + ".." + sep + "f.txt";
    ASSERT_EQ(znPathCanon(rel.c_str(), out), znPathOk);
    EXPECT_EQ(std::string(out), here + sep + "f.txt");
    // A drive colon as second character must go together with the drives setting. The size test
    // covers a current directory of "/".
    EXPECT_EQ(platFs.drives, here.size() > 1 && here[1] == ':');
}

TEST_F(NativeFs, ChecksStatAndRemove) {
    std::string file = here + sep + "f.txt", sub = here + sep + "sub";
    EXPECT_EQ(znFileCheck("f.txt", znKindFile), znPathOk);
    EXPECT_EQ(znFileCheck("sub", znKindDir), znPathOk);
    EXPECT_EQ(znFileCheck((sub + sep).c_str(), znKindEither), znPathOk);
    EXPECT_EQ(znFileCheck("f.txt", znKindDir), znPathNotFound);
    char out[znPathSize];
    ASSERT_EQ(znFileCheckCanon("f.txt", znKindFile, out), znPathOk);
    EXPECT_EQ(std::string(out), file);
    int64_t size = 0, mtime = 0;
    int kind = 0;
    ASSERT_EQ(znFileStat(file.c_str(), &mtime, &size, &kind), znPathOk);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(kind, znKindFile);
    // A time of 1 or less would count as a missing file.
    EXPECT_GT(mtime, 1);
    ASSERT_EQ(znFileStat((sub + sep).c_str(), nullptr, nullptr, &kind), znPathOk);
    EXPECT_EQ(kind, znKindDir);
    EXPECT_EQ(znFileRemove(file.c_str(), znKindFile), znPathOk);
    // A second removal tells a real deletion from a mere success status.
    EXPECT_EQ(znFileRemove(file.c_str(), znKindFile), znPathNotFound);
    EXPECT_EQ(znFileRemove((sub + sep).c_str(), znKindDir), znPathOk);
    EXPECT_FALSE(stdfs::exists(scratch.path() / "d" / "sub"));
}

}  // namespace
