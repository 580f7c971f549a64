// The POSIX window system between real processes: ordering, re-entry during a
// send, dying peers, frame limits, stale titles and the race for a title.
#include "platform/posix/pwin.h"
#include "posix.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <vector>

namespace {

enum : uint32_t {
    MSG_ITEM = PLAT_WM_USER + 1,   // posted: wParam is the item's number
    MSG_END = PLAT_WM_USER + 2,    // posted: no more items
    MSG_TWICE = PLAT_WM_USER + 3,  // sent: returns 2 * wParam + 1
    MSG_ASK = PLAT_WM_USER + 4,    // sent: returns a count kept by the child
    MSG_NEST = PLAT_WM_USER + 5,   // sent: the nested step, see below
    MSG_DIE = PLAT_WM_USER + 6,    // sent: the child dies before answering
};

const uint32_t ITEMS = 500;

// --- posts in order, sends answered --------------------------------------

uint32_t nextItem;  // child: the item number expected next
bool outOfOrder;    // child: an item came out of order

intptr_t orderProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    switch (msg) {
    case MSG_ITEM:
        if (wParam != nextItem) outOfOrder = true;
        nextItem++;
        return 0;
    case MSG_END:
        platPostQuitMessage(0);
        return 0;
    case MSG_TWICE:
        return static_cast<intptr_t>(2 * wParam + 1);
    default:
        return testDefProc(hwnd, msg, wParam, lParam);
    }
}

int orderChild() {
    PlatWindowClass cls{"order", orderProc, 0, nullptr};
    if (!platRegisterClass(&cls) || platCreateWindow("order", "ORDER", PLAT_WS_POPUP) == 0) return 10;
    serveUntilQuit(0);
    return outOfOrder ? 1 : (nextItem == ITEMS ? 0 : 2);
}

TEST_F(PosixWin, PostsArriveInOrderAndSendsAreAnswered) {
    pid_t child = forkChild(orderChild);
    PlatHwnd peer = waitForTitle("ORDER");
    ASSERT_NE(peer, 0u);
    for (uint32_t i = 0; i < ITEMS; i++) {
        ASSERT_TRUE(platPostMessage(peer, MSG_ITEM, i, 0)) << platWinError();
        if (i % 25 == 0) {
            EXPECT_EQ(platSendMessage(peer, MSG_TWICE, i, 0), static_cast<intptr_t>(2 * i + 1));
        }
    }
    ASSERT_TRUE(platPostMessage(peer, MSG_END, 0, 0));
    EXPECT_EQ(waitChild(child), 0);
}

// --- re-entry during a send ------------------------------------------------
//
// The test process P sends a request to child B. B's procedure, to answer,
// sends MSG_NEST to P's window A; A's procedure sends MSG_TWICE back to B,
// which B serves while it still waits in its own send. Each side adds to the
// result, so the final value shows that every step ran, nested.

PlatHwnd nestPeer;  // P: the child's window
int nestCalls;      // P: how often A's procedure ran MSG_NEST

intptr_t nestChildProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == PLAT_WM_COPYDATA) {
        PlatHwnd a = platFindWindow("A");
        return platSendMessage(a, MSG_NEST, 0, 0) + 100;
    }
    if (msg == MSG_TWICE) return static_cast<intptr_t>(2 * wParam + 1);
    return testDefProc(hwnd, msg, wParam, lParam);
}

int nestChild() {
    PlatWindowClass cls{"nestb", nestChildProc, 0, nullptr};
    if (!platRegisterClass(&cls) || platCreateWindow("nestb", "B", PLAT_WS_POPUP) == 0) return 10;
    return serveUntilQuit(0);
}

intptr_t nestProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == MSG_NEST) {
        nestCalls++;
        return platSendMessage(nestPeer, MSG_TWICE, 3, 0) + 1;  // 7 + 1
    }
    return testDefProc(hwnd, msg, wParam, lParam);
}

TEST_F(PosixWin, SendServesTheCallersWindowsWhileItWaits) {
    pid_t child = forkChild(nestChild);
    registerClass("nesta", nestProc);
    PlatHwnd a = platCreateWindow("nesta", "A", PLAT_WS_POPUP);
    ASSERT_NE(a, 0u) << platWinError();
    nestPeer = waitForTitle("B");
    ASSERT_NE(nestPeer, 0u);
    EXPECT_EQ(platSendCopyData(nestPeer, a, 1, "x", 1), 108);
    EXPECT_EQ(nestCalls, 1);
    EXPECT_EQ(platSendCopyData(nestPeer, a, 1, "x", 1), 108);  // the streams stay usable
    EXPECT_EQ(nestCalls, 2);
    ASSERT_TRUE(platPostMessage(nestPeer, PLAT_WM_CLOSE, 0, 0));
    EXPECT_EQ(waitChild(child), 0);
}

// --- a peer that dies while the sender waits ---------------------------------

intptr_t dieProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == MSG_DIE) _exit(7);
    return testDefProc(hwnd, msg, wParam, lParam);
}

int dieChild() {
    PlatWindowClass cls{"die", dieProc, 0, nullptr};
    if (!platRegisterClass(&cls) || platCreateWindow("die", "DIE", PLAT_WS_POPUP) == 0) return 10;
    return serveUntilQuit(0);
}

TEST_F(PosixWin, PeerThatDiesEndsTheWaitAtOnce) {
    pid_t child = forkChild(dieChild);
    PlatHwnd peer = waitForTitle("DIE");
    ASSERT_NE(peer, 0u);
    EXPECT_EQ(platSendMessage(peer, MSG_DIE, 0, 0), 0);
    EXPECT_NE(std::string(platWinError()).find("ended"), std::string::npos) << platWinError();
    EXPECT_EQ(waitChild(child), 7);
    int status = -1;
    EXPECT_EQ(platSendCopyData(peer, 0, 1, "x", 1, &status), 0);  // the window is gone
    EXPECT_EQ(status, PLAT_SEND_GONE);
    EXPECT_NE(platWinError()[0], '\0');
    EXPECT_EQ(platFindWindow("DIE"), 0u);
}

// A send to a window of this process is delivered though its procedure met
// an error of its own (a send to nobody) and answered 0: the status says
// DONE while the error text says what failed inside.
intptr_t failingProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg != PLAT_WM_COPYDATA) return testDefProc(hwnd, msg, wParam, lParam);
    platSendCopyData(0, hwnd, 1, "x", 1);
    return 0;
}

TEST_F(PosixWin, ALocalSendIsDeliveredWhateverItsReceiverMet) {
    registerClass("failing", failingProc);
    PlatHwnd own = platCreateWindow("failing", nullptr, PLAT_WS_POPUP);
    ASSERT_NE(own, 0u);
    int status = -1;
    EXPECT_EQ(platSendCopyData(own, 0, 1, "x", 1, &status), 0);
    EXPECT_EQ(status, PLAT_SEND_DONE);
    EXPECT_NE(platWinError()[0], '\0') << "the inner send's failure";
    platDestroyWindow(own);
}

// --- frame limits ---------------------------------------------------------

int bigCount;  // child: copy-data requests received

// Returns the payload's length when every byte is (i * 7) & 0xFF, -1 when a
// byte differs, -2 when the request came without a payload.
intptr_t bigProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == PLAT_WM_COPYDATA) {
        bigCount++;
        const PlatCopyData *cd = reinterpret_cast<const PlatCopyData *>(lParam);
        if (cd->data == nullptr) return -2;
        const unsigned char *p = static_cast<const unsigned char *>(cd->data);
        for (uint32_t i = 0; i < cd->length; i++)
            if (p[i] != static_cast<unsigned char>(i * 7)) return -1;
        return cd->length;
    }
    if (msg == MSG_ASK) return bigCount;
    return testDefProc(hwnd, msg, wParam, lParam);
}

int bigChild() {
    PlatWindowClass cls{"big", bigProc, 0, nullptr};
    if (!platRegisterClass(&cls) || platCreateWindow("big", "BIG", PLAT_WS_POPUP) == 0) return 10;
    return serveUntilQuit(0);
}

TEST_F(PosixWin, FrameLimits) {
    pid_t child = forkChild(bigChild);
    PlatHwnd peer = waitForTitle("BIG");
    ASSERT_NE(peer, 0u);
    std::vector<unsigned char> bytes(PLAT_COPYDATA_MAX + 1);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<unsigned char>(i * 7);

    int status = -1;
    EXPECT_EQ(platSendCopyData(peer, 0, 1, bytes.data(), PLAT_COPYDATA_MAX, &status),
              static_cast<intptr_t>(PLAT_COPYDATA_MAX));
    EXPECT_EQ(status, PLAT_SEND_DONE);
    EXPECT_STREQ(platWinError(), "");
    EXPECT_EQ(platSendCopyData(peer, 0, 1, nullptr, 10), -2);
    EXPECT_EQ(platSendCopyData(peer, 0, 1, bytes.data(), PLAT_COPYDATA_MAX + 1, &status), 0);
    EXPECT_EQ(status, PLAT_SEND_FAILED);
    EXPECT_NE(std::string(platWinError()).find("exceeds the limit"), std::string::npos) << platWinError();
    EXPECT_EQ(platSendMessage(peer, MSG_ASK, 0, 0), 2);  // the oversized one never left

    // A sender that ignores the limit gets a FAIL naming it, and only its own
    // stream is dropped: the receiver goes on serving everyone else.
    std::string path = runDir + "/w" + [&] {
        char hex[9];
        snprintf(hex, sizeof hex, "%08x", peer);
        return std::string(hex);
    }();
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0) << strerror(errno);
    unsigned char head[PWIN_HEADER] = {0xFF, 0xFF, 0xFF, 0x7F, 5, 0, 0, 0, PWIN_SEND, PWIN_F_COPYDATA};
    ASSERT_EQ(write(fd, head, sizeof head), static_cast<ssize_t>(sizeof head));
    unsigned char in[256];
    size_t got = 0;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 10000), 0);
        ssize_t n = read(fd, in + got, sizeof in - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    ASSERT_GE(got, static_cast<size_t>(PWIN_HEADER));
    EXPECT_EQ(in[8], PWIN_FAIL);
    EXPECT_EQ(in[4], 5);  // the answer names the request
    EXPECT_NE(std::string(reinterpret_cast<char *>(in + PWIN_HEADER), got - PWIN_HEADER).find("exceeds the limit"),
              std::string::npos);
    EXPECT_EQ(platSendMessage(peer, MSG_ASK, 0, 0), 2);

    ASSERT_TRUE(platPostMessage(peer, PLAT_WM_CLOSE, 0, 0));
    EXPECT_EQ(waitChild(child), 0);
}

// --- titles ---------------------------------------------------------------

intptr_t killProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == MSG_DIE) raise(SIGKILL);  // no clean-up at all: the title entry stays behind
    return testDefProc(hwnd, msg, wParam, lParam);
}

int staleChild() {
    PlatWindowClass cls{"stale", killProc, 0, nullptr};
    if (!platRegisterClass(&cls) || platCreateWindow("stale", "STALE", PLAT_WS_POPUP) == 0) return 10;
    return serveUntilQuit(0);
}

intptr_t plainProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    return testDefProc(hwnd, msg, wParam, lParam);
}

TEST_F(PosixWin, TitleIsHeldByALiveWindowOnlyAndAStaleOneIsAbsent) {
    pid_t child = forkChild(staleChild);
    PlatHwnd peer = waitForTitle("STALE");
    ASSERT_NE(peer, 0u);
    registerClass("plain", plainProc);
    EXPECT_EQ(platCreateWindow("plain", "STALE", PLAT_WS_POPUP), 0u);
    EXPECT_NE(std::string(platWinError()).find("exists"), std::string::npos) << platWinError();

    platSendMessage(peer, MSG_DIE, 0, 0);
    EXPECT_EQ(waitChild(child), 128 + SIGKILL);
    struct stat st;
    EXPECT_EQ(lstat((runDir + "/t-" + "5354414c45").c_str(), &st), 0);  // the entry is still there...
    EXPECT_EQ(platFindWindow("STALE"), 0u);                             // ...but counts as absent
    PlatHwnd mine = platCreateWindow("plain", "STALE", PLAT_WS_POPUP);
    ASSERT_NE(mine, 0u) << platWinError();
    EXPECT_EQ(platFindWindow("STALE"), mine);
    EXPECT_TRUE(platDestroyWindow(mine));
    EXPECT_EQ(platFindWindow("STALE"), 0u);
}

int barrier[2], results[2], done[2];  // pipes of the race

int racer() {
    close(barrier[1]);
    char b;
    if (read(barrier[0], &b, 1) != 0) return 10;  // released when the parent closes it
    PlatWindowClass cls{"racer", plainProc, 0, nullptr};
    if (!platRegisterClass(&cls)) return 10;
    bool won = platCreateWindow("racer", "RACE", PLAT_WS_POPUP) != 0;
    char r = won ? 'W' : 'L';
    if (write(results[1], &r, 1) != 1) return 10;
    if (won) {
        close(done[1]);
        if (read(done[0], &b, 1) != 0) return 10;  // hold the title until all have tried
    }
    return won ? 0 : 1;
}

TEST_F(PosixWin, OfManyRacingForATitleExactlyOneWins) {
    ASSERT_EQ(pipe(barrier), 0);
    ASSERT_EQ(pipe(results), 0);
    ASSERT_EQ(pipe(done), 0);
    const int racers = 8;
    std::vector<pid_t> kids;
    for (int i = 0; i < racers; i++) kids.push_back(forkChild(racer));
    close(barrier[0]);
    close(barrier[1]);
    int winners = 0;
    for (int i = 0; i < racers; i++) {
        char r = 0;
        ASSERT_EQ(read(results[0], &r, 1), 1);
        winners += r == 'W';
    }
    close(done[1]);
    EXPECT_EQ(winners, 1);
    int won = 0, lost = 0;
    for (pid_t k : kids) {
        int status = waitChild(k);
        won += status == 0;
        lost += status == 1;
    }
    EXPECT_EQ(won, 1);
    EXPECT_EQ(lost, racers - 1);
}

// --- checks that leave nothing behind ----------------------------------------

// A window's endpoint made by hand: a listening socket at the window's path
// that nobody serves, so that every connection made to it stays in its
// queue, to be counted.
struct RawEndpoint {
    int listenFd = -1;
    std::vector<int> accepted;  // the connections taken off its queue
    std::string path;
    // Takes every connection queued; returns how many there were.
    int takeQueued() {
        int n = 0;
        for (int fd; (fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK)) >= 0; n++) accepted.push_back(fd);
        return n;
    }
    void closeAll() {
        for (int fd : accepted) close(fd);
        accepted.clear();
        if (listenFd >= 0) close(listenFd);
        listenFd = -1;
    }
};

bool listenRaw(const std::string &dir, PlatHwnd hwnd, RawEndpoint *e) {
    char name[16];
    snprintf(name, sizeof name, "/w%08x", static_cast<unsigned>(hwnd));
    e->path = dir + name;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, e->path.c_str(), e->path.size() + 1);
    e->listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    return e->listenFd >= 0 && bind(e->listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
           listen(e->listenFd, 128) == 0;
}

// The daemon check of every tool asks twice a second whether a window
// lives (by handle and by title). Asked many times, the window's process
// is connected to once, for good, and still every way of going is seen at
// once: destroyed while its process lives on (the endpoint removed, the
// stream still open), and its process gone (the stream hung up, the
// endpoint's file left behind).
TEST_F(PosixWin, ChecksOfAWindowConnectToItOnceAndStillSeeItGo) {
    enum class Going { Destroyed, ProcessGone };
    const struct {
        Going going;
        PlatHwnd hwnd;
        const char *title;  // its entry names the window
    } cases[] = {{Going::Destroyed, 0x0000bee1, "CHECK1"}, {Going::ProcessGone, 0x0000bee2, "CHECK2"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        RawEndpoint e;
        ASSERT_TRUE(listenRaw(runDir, c.hwnd, &e)) << strerror(errno);
        std::string entry = runDir + "/t-";
        for (const char *t = c.title; *t != 0; t++) {
            char hex[3];
            snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(*t));
            entry += hex;
        }
        char target[16];
        snprintf(target, sizeof target, "%08x", static_cast<unsigned>(c.hwnd));
        ASSERT_EQ(symlink(target, entry.c_str()), 0) << strerror(errno);
        for (int i = 0; i < 20; i++) {
            EXPECT_TRUE(platWindowExists(c.hwnd));
            EXPECT_EQ(platFindWindow(c.title), c.hwnd);
        }
        EXPECT_EQ(e.takeQueued(), 1) << "each check left a stream behind in the window's process";
        if (c.going == Going::Destroyed) {
            unlink(e.path.c_str());
            close(e.listenFd);
            e.listenFd = -1;
        } else {
            e.closeAll();
        }
        EXPECT_FALSE(platWindowExists(c.hwnd));
        EXPECT_EQ(platFindWindow(c.title), 0u);
        e.closeAll();
        unlink(e.path.c_str());
        unlink(entry.c_str());
    }
}

// --- the runtime directory changed between sends -------------------------------

intptr_t twiceProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == MSG_TWICE) return static_cast<intptr_t>(2 * wParam + 1);
    return testDefProc(hwnd, msg, wParam, lParam);
}

int twiceChild() {
    PlatWindowClass cls{"twice", twiceProc, 0, nullptr};
    if (!platRegisterClass(&cls) || platCreateWindow("twice", "TWICE", PLAT_WS_POPUP) == 0) return 10;
    return serveUntilQuit(0);
}

char putBuffer[200];  // the entry that putenv hands over, changed in place below
PlatHwnd twicePeer;   // the child's window

// A send finds its stream without reading the environment while it is as
// it was; every way of changing it between two sends still moves the next
// send to the directory it names (where the window is not), and back.
TEST_F(PosixWin, ASendGoesToTheRuntimeDirectoryTheEnvironmentNamesNow) {
    pid_t child = forkChild(twiceChild);
    PlatHwnd peer = waitForTitle("TWICE");
    ASSERT_NE(peer, 0u);
    twicePeer = peer;
    std::string other = runDir;
    other.back() = other.back() == 'Q' ? 'R' : 'Q';  // as long as runDir: putenv's text is changed in place
    std::string xdg = runDir + "x";
    ASSERT_EQ(mkdir(xdg.c_str(), 0700), 0);
    const struct {
        const char *how;
        void (*change)(const std::string &other, const std::string &xdg);
        void (*undo)(const std::string &own);
    } cases[] = {
        {"setenv", [](const std::string &o, const std::string &) { setenv("RTZ_RUNTIME_DIR", o.c_str(), 1); },
         [](const std::string &own) { setenv("RTZ_RUNTIME_DIR", own.c_str(), 1); }},
        {"putenv, then the text changed in place",
         [](const std::string &o, const std::string &) {
             snprintf(putBuffer, sizeof putBuffer, "RTZ_RUNTIME_DIR=%s", getenv("RTZ_RUNTIME_DIR"));
             putenv(putBuffer);
             int status = -1;  // a send that sees the environment with the entry in place...
             platSendMessageTimeout(twicePeer, MSG_TWICE, 1, 0, 5000, &status);
             if (status != PLAT_SEND_DONE) ADD_FAILURE() << platWinError();
             snprintf(putBuffer, sizeof putBuffer, "RTZ_RUNTIME_DIR=%s", o.c_str());  // ...then its text changes
         },
         [](const std::string &own) { snprintf(putBuffer, sizeof putBuffer, "RTZ_RUNTIME_DIR=%s", own.c_str()); }},
        {"unsetenv, XDG_RUNTIME_DIR set",
         [](const std::string &, const std::string &x) {
             unsetenv("RTZ_RUNTIME_DIR");
             setenv("XDG_RUNTIME_DIR", x.c_str(), 1);
         },
         [](const std::string &own) {
             unsetenv("XDG_RUNTIME_DIR");
             setenv("RTZ_RUNTIME_DIR", own.c_str(), 1);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        int status = -1;
        EXPECT_EQ(platSendMessageTimeout(peer, MSG_TWICE, 20, 0, 5000, &status), 41);
        EXPECT_EQ(status, PLAT_SEND_DONE);
        c.change(other, xdg);
        EXPECT_EQ(platSendMessageTimeout(peer, MSG_TWICE, 20, 0, 5000, &status), 0);
        EXPECT_EQ(status, PLAT_SEND_GONE) << platWinError();
        c.undo(runDir);
        EXPECT_EQ(platSendMessageTimeout(peer, MSG_TWICE, 21, 0, 5000, &status), 43);
        EXPECT_EQ(status, PLAT_SEND_DONE) << platWinError();
    }
    setenv("RTZ_RUNTIME_DIR", runDir.c_str(), 1);  // putBuffer leaves the environment
    platPostMessage(peer, PLAT_WM_CLOSE, 0, 0);
    EXPECT_EQ(waitChild(child), 0);
    rmdir((xdg + "/rtz").c_str());
    rmdir(xdg.c_str());
    rmdir(other.c_str());
}

}  // namespace
