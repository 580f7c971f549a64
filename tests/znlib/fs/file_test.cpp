// File checks, status queries and removal, in the drive-letter style over
// mapped directories and in the native style.
#include "tests/support/fs.h"

#include "platform/platfs.h"
#include "znlib/fs/znfile.h"
#include "znlib/fs/znpath.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace {

namespace stdfs = std::filesystem;
using fsfix::Drives;

// Counts the calls that reach the file system, over the services in force.
PlatFsServices below;
int diskCalls = 0;
int unlinkCalls = 0;
// Counts and passes on to the saved service, so the code under test gets real answers while the
// test sees whether the disk was asked.
int countingStat(const char *p, PlatFsStat *st) {
    diskCalls++;
    return below.stat(p, st);
}
int countingDriveCwd(int d, char *b, int n) {
    diskCalls++;
    return below.getDriveCwd(d, b, n);
}
int countingCwd(char *b, int n) {
    diskCalls++;
    return below.getCwd(b, n);
}
int countingUnlink(const char *p) {
    unlinkCalls++;
    return below.unlink(p);
}
// The services in force are saved before they are replaced. A second call with the counters still
// installed would save the counters themselves, and countingStat would then call itself without
// end. Removals have a counter of their own and do not add to diskCalls.
void countDiskCalls() {
    below = platFs;
    diskCalls = unlinkCalls = 0;
    platFs.stat = countingStat;
    platFs.getDriveCwd = countingDriveCwd;
    platFs.getCwd = countingCwd;
    platFs.unlink = countingUnlink;
}

// Reports the modification times of the real objects as fixed values: the
// directory "sub" 2000000, everything else 1000000 (UTC).
int fixedTimeStat(const char *p, PlatFsStat *st) {
    // The real stat runs first, so its result and the kind of the object stay true and the time
    // alone is replaced. The length tests keep p + n - 3 and p + n - 5 from pointing before the
    // start of a short path.
    int rc = below.stat(p, st);
    size_t n = std::strlen(p);
    st->mtime = (n >= 3 && std::strcmp(p + n - 3, "sub") == 0) || (n >= 5 && std::strcmp(p + n - 5, "sub\\.") == 0)
                    ? 2000000
                    : 1000000;
    return rc;
}

class DriveFiles : public Drives {
  protected:
    // The base set-up has to come first, as it prepares the mapped drives that these files are
    // added to. The five bytes of e/tools/x.zmb are the size that the status test expects; the
    // file in work/lib is reached as "..\lib\x.zmb" from the current directory E:\work\src.
    void SetUp() override {
        Drives::SetUp();
        scratch.touch("e/tools/x.zmb", "12345");
        scratch.touch("e/work/lib/x.zmb");
    }
};

// An object of the wrong kind reads as not found, not as an error of its own. A trailing separator
// marks a directory path, so asking for it as a file is invalid even though the directory exists,
// and the same holds for a root.
TEST_F(DriveFiles, CheckKinds) {
    struct Row {
        const char *path;
        int kind, status;
    };
    const Row rows[] = {
        {"E:\\tools\\x.zmb", znKindFile, znPathOk},
        {"E:\\tools\\x.zmb", znKindEither, znPathOk},
        {"E:\\tools\\x.zmb", znKindDir, znPathNotFound},
        {"E:\\tools", znKindFile, znPathNotFound},
        {"E:\\tools", znKindDir, znPathOk},
        {"E:\\tools", znKindEither, znPathOk},
        {"E:\\tools\\", znKindFile, znPathInvalid},  // a directory path asked for as a file
        {"E:\\tools\\", znKindEither, znPathOk},
        {"e:\\tools\\sub\\..\\x.zmb", znKindFile, znPathOk},
        {"..\\lib\\x.zmb", znKindFile, znPathOk},
        {"x.zmb", znKindFile, znPathNotFound},
        {"F:\\tools\\x.zmb", znKindFile, znPathNotFound},
        {"E:\\", znKindDir, znPathOk},
        {"\\", znKindEither, znPathOk},
        {"E:\\", znKindFile, znPathInvalid},
        {"G:\\", znKindDir, znPathNotFound},  // a drive that does not answer is not there
        {"G:\\x", znKindFile, znPathNotFound},
    };
    for (const Row &r : rows) EXPECT_EQ(znFileCheck(r.path, r.kind), r.status) << r.path << " kind " << r.kind;
    // 3 + 252 = 255 characters, one more than the longest path accepted, so the answer is invalid
    // rather than not found.
    std::string p255 = "E:\\" + std::string(252, 'a');
    EXPECT_EQ(znFileCheck(p255.c_str(), znKindFile), znPathInvalid);
    EXPECT_EQ(znFileCheck(nullptr, znKindFile), znPathInvalid);
}

TEST_F(DriveFiles, WildcardsRefusedWithoutTouchingTheDisk) {
    countDiskCalls();
    // The second pattern would match the real x.zmb if wildcards were expanded, so not found here
    // shows that the pattern itself is refused. The canonical form must leave its output alone as
    // well.
    for (const char *p : {"E:\\dir\\*.zmb", "E:\\tools\\x.zm?", "*", "..\\?"}) {
        EXPECT_EQ(znFileCheck(p, znKindFile), znPathNotFound) << p;
        char out[znPathSize] = "untouched";
        EXPECT_EQ(znFileCheckCanon(p, znKindFile, out), znPathNotFound) << p;
        EXPECT_STREQ(out, "untouched");
    }
    EXPECT_EQ(diskCalls, 0);
    EXPECT_EQ(znFileCheck("E:\\tools\\x.zmb", znKindFile), znPathOk);
    EXPECT_GT(diskCalls, 0);  // the counter does see real checks
}

TEST_F(DriveFiles, CheckCanonWritesTheCanonicalPath) {
    char out[znPathSize] = "untouched";
    EXPECT_EQ(znFileCheckCanon("..\\lib\\x.zmb", znKindFile, out), znPathOk);
    EXPECT_STREQ(out, "E:\\work\\lib\\x.zmb");
    // Filled again because the first call wrote to it; otherwise the check below could not tell an
    // untouched buffer from a rewritten one.
    std::strcpy(out, "untouched");
    EXPECT_EQ(znFileCheckCanon("..\\lib\\y.zmb", znKindFile, out), znPathNotFound);
    EXPECT_STREQ(out, "untouched");
    // znFileCheck gives znPathInvalid for this same path and kind. The canonical variant folds
    // that into znPathNotFound, so a caller cannot tell the two failures apart.
    EXPECT_EQ(znFileCheckCanon("E:\\tools\\", znKindFile, out), znPathNotFound);  // every failure is 4
}

TEST_F(DriveFiles, StatTrailingSeparatorAndDots) {
    // Saved first, since fixedTimeStat forwards to below.stat and would otherwise call whatever an
    // earlier test left there.
    below = platFs;
    platFs.stat = fixedTimeStat;
    // The zone is given in seconds and subtracted from the UTC time: 1000000 becomes 996400 and
    // 2000000 becomes 1996400. Fixed values make the result independent of the machine's own zone.
    platFs.timezone = [] { return 3600L; };
    struct Row {
        const char *path;
        int64_t mtime;
        int kind;
    };
    const Row rows[] = {
        {"E:\\tools", 1000000 - 3600, znKindDir},
        {"E:\\tools\\", 1000000 - 3600, znKindDir},
        {"E:\\tools\\sub\\..", 2000000 - 3600, znKindDir},  // "x\.." is x itself
        {"E:\\tools\\sub", 2000000 - 3600, znKindDir},
    };
    for (const Row &r : rows) {
        int64_t mtime = 0;
        int kind = 0;
        // Each output may be null, as the size is here. With all of them null, further down, the
        // call still reports whether the object exists.
        ASSERT_EQ(znFileStat(r.path, &mtime, nullptr, &kind), znPathOk) << r.path;
        EXPECT_EQ(mtime, r.mtime) << r.path;
        EXPECT_EQ(kind, r.kind) << r.path;
    }
    int64_t size = 0;
    int kind = 0;
    EXPECT_EQ(znFileStat("E:\\tools\\x.zmb", nullptr, &size, &kind), znPathOk);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(kind, znKindFile);
    EXPECT_EQ(znFileStat("E:\\tools\\none", nullptr, nullptr, nullptr), znPathNotFound);
    EXPECT_EQ(znFileStat("E:\\tools\\x.zmb", nullptr, nullptr, nullptr), znPathOk);
}

// A local modification time of 1 or less counts as missing.
TEST_F(DriveFiles, AncientFilesCountAsMissing) {
    below = platFs;
    platFs.stat = fixedTimeStat;  // 1000000 seconds
    struct Row {
        long zone;
        int status;
    };
    // With a file time of 1000000, the zones give local times of 2, 1, 0 and 1000005. The first
    // and last pass; 1 and 0 count as missing, so the limit lies between 1 and 2.
    for (const Row &r :
         {Row{999998, znPathOk}, Row{999999, znPathNotFound}, Row{1000000, znPathNotFound}, Row{-5, znPathOk}}) {
        // Static, because a lambda without captures can read a static variable but not a local
        // one, and the service table takes a plain function.
        static long zone;
        zone = r.zone;
        platFs.timezone = [] { return zone; };
        EXPECT_EQ(znFileCheck("E:\\tools\\x.zmb", znKindFile), r.status) << r.zone;
    }
}

TEST_F(DriveFiles, Remove) {
    scratch.touch("e/tools/gone.txt");
    scratch.mkdirs("e/tools/empty");
    countDiskCalls();
    struct Row {
        const char *path;
        int kind, status;
        const char *hostLeft;  // still there afterwards (or null)
    };
    // The rows build on each other and must keep their order: the second repeats the first to show
    // that a removed file is then missing. "E:\tools" is refused because x.zmb is still in it, and
    // x.zmb is refused as a directory.
    const Row rows[] = {
        {"E:\\tools\\gone.txt", znKindFile, znPathOk, nullptr},
        {"E:\\tools\\gone.txt", znKindFile, znPathNotFound, nullptr},
        {"E:\\tools\\empty\\", znKindDir, znPathOk, nullptr},
        {"E:\\tools\\sub", znKindDir, znPathOk, nullptr},
        {"E:\\tools", znKindDir, znPathNotFound, "e/tools"},  // not empty
        {"E:\\tools\\x.zmb", znKindDir, znPathNotFound, "e/tools/x.zmb"},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(znFileRemove(r.path, r.kind), r.status) << r.path;
        if (r.hostLeft != nullptr) {
            EXPECT_TRUE(stdfs::exists(host(r.hostLeft))) << r.path;
        }
    }
    // Looked up on the host as well, so a returned znPathOk has to mean that the object is really
    // gone.
    EXPECT_FALSE(stdfs::exists(host("e/tools/gone.txt")));
    EXPECT_FALSE(stdfs::exists(host("e/tools/empty")));
    std::string p255 = "E:\\" + std::string(252, 'a');
    EXPECT_EQ(znFileRemove(p255.c_str(), znKindFile), znPathInvalid);
    EXPECT_EQ(znFileRemove(nullptr, znKindFile), znPathInvalid);
}

// A file without owner-write permission is refused before any attempt.
TEST_F(DriveFiles, RemoveReadOnlyFile) {
    scratch.touch("e/tools/ro.txt");
    stdfs::permissions(host("e/tools/ro.txt"),
                       stdfs::perms::owner_write | stdfs::perms::group_write | stdfs::perms::others_write,
                       stdfs::perm_options::remove);
    countDiskCalls();
    EXPECT_EQ(znFileRemove("E:\\tools\\ro.txt", znKindFile), znPathDenied);
    // On POSIX, unlinking depends on the folder's permissions and not on the file's, so the
    // platform itself could have removed this file. The count of 0 shows that the refusal comes
    // before the platform is asked.
    EXPECT_EQ(unlinkCalls, 0);
    EXPECT_TRUE(stdfs::exists(host("e/tools/ro.txt")));
}

// Access errors of the platform read as 7, every other error as 4.
TEST_F(DriveFiles, RemoveMapsPlatformErrors) {
    struct Row {
        int statError, unlinkError, status;
    };
    // Static for the same reason as the zone above: the two lambdas below have no captures and
    // read their answers from here.
    static Row current;
    // A stat error is paired with an unlink that would succeed, so the expected failure can come
    // from stat alone. EACCES gives znPathDenied from either call; ENOENT and EBUSY both end as
    // znPathNotFound.
    const Row rows[] = {
        {EACCES, 0, znPathDenied}, {ENOENT, 0, znPathNotFound}, {0, EACCES, znPathDenied}, {0, EBUSY, znPathNotFound},
        {0, 0, znPathOk},
    };
    for (const Row &r : rows) {
        current = r;
        platFs.stat = [](const char *, PlatFsStat *st) {
            *st = PlatFsStat{100, 1, false, true};
            return current.statError;
        };
        platFs.unlink = [](const char *) { return current.unlinkError; };
        EXPECT_EQ(znFileRemove("E:\\any.txt", znKindFile), r.status) << r.statError << " " << r.unlinkError;
    }
}

#ifndef _WIN32
class PosixFiles : public ::testing::Test {
  protected:
    // Puts the build's own services in force, as this suite works with native paths and no mapped
    // drives.
    void SetUp() override { platFsRestore(); }
    fsfix::Scratch scratch;
};

TEST_F(PosixFiles, CheckAndRemove) {
    // On POSIX the backslash is an ordinary character, so this is one file named "a\b.txt" in d.
    // The check for "/a" below must therefore fail, as there is no such directory.
    scratch.touch("d/a\\b.txt");
    std::string d = scratch.str() + "/d";
    EXPECT_EQ(znFileCheck((d + "/a\\b.txt").c_str(), znKindFile), znPathOk);
    EXPECT_EQ(znFileCheck((d + "/").c_str(), znKindEither), znPathOk);
    EXPECT_EQ(znFileCheck((d + "/").c_str(), znKindFile), znPathInvalid);
    EXPECT_EQ(znFileCheck("/", znKindDir), znPathOk);
    EXPECT_EQ(znFileCheck((d + "/a").c_str(), znKindFile), znPathNotFound);
    // The file goes first, because the directory can be removed only when it is empty.
    EXPECT_EQ(znFileRemove((d + "/a\\b.txt").c_str(), znKindFile), znPathOk);
    EXPECT_EQ(znFileRemove((d + "/").c_str(), znKindDir), znPathOk);
    EXPECT_FALSE(stdfs::exists(d));
}
#endif

}  // namespace
