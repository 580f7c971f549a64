// The two walls against other users, each on its own: the runtime directory
// must be ours and closed, and a peer of another user id is refused on both
// ends of a stream (checked with a socket in a directory both users reach).
#include "platform/posix/pwin.h"
#include "posix.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace {

std::string freshDir() {
    char tmpl[] = "/tmp/rtzd-XXXXXX";
    return mkdtemp(tmpl) != nullptr ? tmpl : "";
}

TEST(PosixDir, RuntimeDirectoryRules) {
    struct Case {
        const char *what;
        bool (*make)(const std::string &path);  // creates path; false when it cannot here
        const char *reason;                     // part of the refusal, or null when accepted
    } cases[] = {
        {"0700 directory of ours", [](const std::string &p) { return mkdir(p.c_str(), 0700) == 0; }, nullptr},
        {"0750 directory",
         [](const std::string &p) { return mkdir(p.c_str(), 0700) == 0 && chmod(p.c_str(), 0750) == 0; },
         "open to others"},
        {"0701 directory",
         [](const std::string &p) { return mkdir(p.c_str(), 0700) == 0 && chmod(p.c_str(), 0701) == 0; },
         "open to others"},
        {"symbolic link to a good directory",
         [](const std::string &p) {
             return mkdir((p + ".real").c_str(), 0700) == 0 && symlink((p + ".real").c_str(), p.c_str()) == 0;
         },
         "symbolic link"},
        {"regular file",
         [](const std::string &p) {
             int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0600);
             return fd >= 0 && close(fd) == 0;
         },
         "not a directory"},
        {"directory of another user",
         [](const std::string &p) {
             return geteuid() == 0 && mkdir(p.c_str(), 0700) == 0 && chown(p.c_str(), 65534, 65534) == 0;
         },
         "owned by uid 65534"},
    };
    std::string base = freshDir();
    ASSERT_FALSE(base.empty());
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = base + "/d" + std::to_string(n++);
        if (!c.make(path)) {
            std::printf("skipped \"%s\": needs root\n", c.what);
            continue;
        }
        char why[200] = "";
        bool ok = platPosixCheckDir(path.c_str(), why, sizeof why);
        EXPECT_EQ(ok, c.reason == nullptr) << why;
        if (c.reason != nullptr) {
            EXPECT_NE(std::string(why).find(c.reason), std::string::npos) << why;
        }
    }
}

TEST(PosixDir, RefusedRuntimeDirectoryStopsTheWindowSystem) {
    std::string dir = freshDir();
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    setenv("RTZ_RUNTIME_DIR", dir.c_str(), 1);
    PlatWindowClass cls{"c", [](PlatHwnd, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; }, 0, nullptr};
    ASSERT_TRUE(platRegisterClass(&cls));
    EXPECT_EQ(platCreateWindow("c", "T", PLAT_WS_POPUP), 0u);
    std::string error = platWinError();
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
    EXPECT_NE(error.find(dir), std::string::npos) << error;
    EXPECT_EQ(platPosixRuntimeDir(), nullptr);
    EXPECT_EQ(platFindWindow("T"), 0u);
}

TEST(PosixDir, MissingRuntimeDirectoryIsCreatedClosed) {
    std::string dir = freshDir() + "/run";
    setenv("RTZ_RUNTIME_DIR", dir.c_str(), 1);
    ASSERT_NE(platPosixRuntimeDir(), nullptr) << platWinError();
    struct stat st;
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// --- a peer of another user ---------------------------------------------

// The foreign peer is platpeer run through setpriv as uid 65534, from a copy
// in the shared directory (the build tree may be closed to that user).
class ForeignPeer : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user (setpriv)";
        if (system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "needs setpriv (util-linux)";
        shared = freshDir();
        ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
        std::string cp = "cp '" PLATPEER_PATH "' '" + shared + "/platpeer'";
        ASSERT_EQ(system(cp.c_str()), 0);
        ASSERT_EQ(chmod((shared + "/platpeer").c_str(), 0755), 0);
        setenv("RTZ_RUNTIME_DIR", freshDir().c_str(), 1);
    }
    // Runs platpeer as uid 65534 in the background; returns its pid.
    pid_t peer(const char *mode, const std::string &path) {
        pid_t pid = fork();
        if (pid == 0) {
            std::string exe = shared + "/platpeer";
            execlp("setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", exe.c_str(), mode,
                   path.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        return pid;
    }
    std::string shared;
};

int peerFrames;  // copy-data requests that reached the window

// The window counts what reaches it; a request with code 99 from our own user
// (the monitor below) ends the loop.
intptr_t guardedProc(PlatHwnd hwnd, uint32_t msg, uintptr_t, intptr_t lParam) {
    if (msg == PLAT_WM_COPYDATA) {
        const PlatCopyData *cd = reinterpret_cast<const PlatCopyData *>(lParam);
        if (cd->code == 99)
            platDestroyWindow(hwnd);
        else
            peerFrames++;
        return 0;
    }
    if (msg == PLAT_WM_DESTROY) platPostQuitMessage(0);
    return 0;
}

TEST_F(ForeignPeer, ConnectingPeerOfAnotherUserIsRefused) {
    std::string path = shared + "/win.sock";
    // The monitor (our user) runs the foreign peer, then tells the window to
    // end. It is forked before the window exists, so it shares none of it,
    // and learns the window's handle through a pipe.
    int handle[2];
    ASSERT_EQ(pipe(handle), 0);
    pid_t monitor = fork();
    if (monitor == 0) {
        PlatHwnd hwnd = 0;
        if (read(handle[0], &hwnd, sizeof hwnd) != sizeof hwnd) _exit(20);
        int status = waitChild(peer("send", path));
        unsigned char code = static_cast<unsigned char>(status);
        platPosixSendCopyDataAt(path.c_str(), hwnd, 0, 99, &code, 1);
        _exit(status);
    }
    PlatWindowClass cls{"guarded", guardedProc, 0, nullptr};
    ASSERT_TRUE(platRegisterClass(&cls));
    PlatHwnd hwnd = platPosixCreateWindowAt(path.c_str(), "guarded");
    ASSERT_NE(hwnd, 0u) << platWinError();
    ASSERT_EQ(chmod(path.c_str(), 0777), 0);  // so that only the credential check stands in the way
    ASSERT_EQ(write(handle[1], &hwnd, sizeof hwnd), static_cast<ssize_t>(sizeof hwnd));
    serveUntilQuit(0);
    EXPECT_EQ(waitChild(monitor), 0) << "the peer was not refused with a clear FAIL";
    EXPECT_EQ(peerFrames, 0);
}

TEST_F(ForeignPeer, WindowOfAnotherUserIsNotSentTo) {
    std::string path = shared + "/peer.sock";
    pid_t pid = peer("listen", path);
    for (int i = 0; i < 5000 && access(path.c_str(), F_OK) != 0; i++) platWinSleep(1);
    ASSERT_EQ(access(path.c_str(), F_OK), 0);
    EXPECT_EQ(platPosixSendCopyDataAt(path.c_str(), 1, 0, 1, "secret", 6), 0);
    std::string error = platWinError();
    EXPECT_NE(error.find("another user (uid 65534)"), std::string::npos) << error;
    EXPECT_EQ(waitChild(pid), 0) << "the foreign window received a frame";
}

}  // namespace
