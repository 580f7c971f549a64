// End to end, with real processes: the daemon starts and shows its window, a
// second one exits 0 at once, a client process sends requests of every code
// and the trace file receives the expected lines, and the daemon ends with 0.
#include "platform/platform.h"
#include "platform/platwin.h"
#include "tests/support/procs.h"
#include "rtz_config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

std::string readTrace() {
    std::string out;
    return readFile(tracePath, &out) ? out : "<missing>";
}

// The dispatcher's lines of the trace ("Got WM_COPYDATA" and "COPYDATA is"),
// without their " at time N" ends; fails when a line is not CR LF ended.
std::vector<std::string> dispatcherLines() {
    std::vector<std::string> out;
    std::string all = readTrace();
    size_t start = 0;
    for (size_t nl; (nl = all.find("\r\n", start)) != std::string::npos; start = nl + 2) {
        std::string line = all.substr(start, nl - start);
        line = line.substr(0, line.rfind(" at time "));
        if (line.rfind("RTZ:  Got WM_COPYDATA", 0) == 0 || line.rfind("RTZ:  COPYDATA is", 0) == 0) out.push_back(line);
    }
    EXPECT_EQ(start, all.size()) << "a trace line without CR LF";
    return out;
}

class EndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        RTZ_NEED_WINDOWS();
#ifdef _WIN32
        CreateDirectoryA(RTZ_TRACE_DIR, nullptr);
#else
        mkdir(RTZ_TRACE_DIR, 0700);
        char tmpl[] = "/tmp/rtze-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        setEnv("RTZ_RUNTIME_DIR", tmpl);  // the daemon and clients of this test only
#endif
        FILE *f = fopen(tracePath.c_str(), "wb");
        ASSERT_NE(f, nullptr) << "cannot create " << tracePath;
        fclose(f);
        setEnv("QDIR", RTZ_CATALOG_DIR);
        ASSERT_EQ(platFindWindow("RTZ"), 0u) << "another daemon runs on this display";
    }
    void TearDown() override {
        for (Proc &p : daemons) killProc(&p);
    }
    // Starts a daemon and waits (up to 60 s: Wine may be starting) for its
    // window; returns the window, 0 when none came. *ms is the time it took.
    PlatHwnd startDaemon(uint32_t *ms = nullptr) {
        uint32_t t0 = platTickCount();
        daemons.push_back(startProc(binPath("rtz"), {}));
        Proc &d = daemons.back();
        if (d.handle == 0) return 0;
        while (platTickCount() - t0 < 60000) {
            PlatHwnd h = platFindWindow("RTZ");
            if (h != 0) {
                if (ms != nullptr) *ms = platTickCount() - t0;
                return h;
            }
            if (waitProc(&d, 0)) return 0;
            platWinSleep(1);
        }
        return 0;
    }
    std::vector<Proc> daemons;
};

TEST_F(EndToEnd, DaemonServesAClientAndTracesEveryRequest) {
    uint32_t ms = 0;
    PlatHwnd rtz = startDaemon(&ms);
    ASSERT_NE(rtz, 0u);
    printf("start to window ready: %u ms\n", static_cast<unsigned>(ms));
    RecordProperty("startup_ms", static_cast<int>(ms));

#ifdef _WIN32
    // A real window: minimised, carrying the icon, and not to be restored.
    HWND w = reinterpret_cast<HWND>(static_cast<uintptr_t>(rtz));
    for (int i = 0; i < 10000 && !IsIconic(w); i++) Sleep(1);  // found as soon as made; shown just after
    EXPECT_TRUE(IsIconic(w));
    // The icon resource is in the daemon's image (Wine does not show another
    // process's class icon through GetClassLongA, so it is looked up there).
    HMODULE image = LoadLibraryExA(binPath("rtz").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    EXPECT_NE(FindResourceA(image, "lightbulb", MAKEINTRESOURCEA(14)), nullptr);  // RT_GROUP_ICON
    char cls[16] = "";
    GetClassNameA(w, cls, sizeof cls);
    EXPECT_STREQ(cls, "RTZ");
    SendMessageA(w, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_TRUE(IsIconic(w));
#endif

    // A second daemon leaves at once with 0 and the first keeps its window.
    EXPECT_EQ(runProc(binPath("rtz"), {}), 0);
    EXPECT_EQ(platFindWindow("RTZ"), rtz);

    struct Case {
        const char *code;
        std::vector<std::string> payload;  // rtzc options for the payload
        const char *sender;
        const char *second;  // the dispatcher's second line
    } cases[] = {
        {"1824", {"-x", "78563412"}, "1", "COPYDATA is an INIT   xV4\x12   0"},
        {"1825", {"-t", "register me"}, "2", "COPYDATA is a REGISTER   register me   0"},
        {"1826", {"-n"}, "3", "COPYDATA is an UNREGISTER   Aye   0"},
        {"1827", {"-t", std::string(60, 'm')}, "4", nullptr},
        {"1828", {"-x", "41004243"}, "5", "COPYDATA is a SHUTDOWN   A   0"},
        {"1829", {"-x", "00ff"}, "6", "COPYDATA is a CONTEXT      0"},
        {"1833", {"-t", "data"}, "4294967295", "COPYDATA is **UNKNOWN**   data   0"},
        {"77", {"-n"}, "2147483648", "COPYDATA is **UNKNOWN**   (null)   0"},
    };
    std::vector<std::string> expected;
    for (const Case &c : cases) {
        std::vector<std::string> args = {"raw", c.code};
        args.insert(args.end(), c.payload.begin(), c.payload.end());
        args.push_back("-s");
        args.push_back(c.sender);
        EXPECT_EQ(runProc(binPath("rtzc"), args), 0) << c.code;
        expected.push_back(std::string("RTZ:  Got WM_COPYDATA   From Window   ") + c.sender);
        expected.push_back(c.second != nullptr
                               ? std::string("RTZ:  ") + c.second
                               : "RTZ:  COPYDATA is a MULTICAST SEND   " + std::string(50, 'm') + "   0");
    }
    // Without -s the client's own window is the sender.
    EXPECT_EQ(runProc(binPath("rtzc"), {"raw", "1826", "-t", "mine"}), 0);

    EXPECT_EQ(runProc(binPath("rtzc"), {"close"}), 0);
    ASSERT_TRUE(waitProc(&daemons[0], 30000));
    EXPECT_EQ(daemons[0].status, 0);
    EXPECT_EQ(platFindWindow("RTZ"), 0u);

    std::vector<std::string> got = dispatcherLines();
    ASSERT_EQ(got.size(), expected.size() + 2);
    for (size_t i = 0; i < expected.size(); i++) EXPECT_EQ(got[i], expected[i]) << i;
    const std::string own = "RTZ:  Got WM_COPYDATA   From Window   ";
    ASSERT_EQ(got[expected.size()].rfind(own, 0), 0u);
    EXPECT_NE(got[expected.size()].substr(own.size()), "0");
    EXPECT_EQ(got[expected.size() + 1], "RTZ:  COPYDATA is an UNREGISTER   mine   0");
}

TEST_F(EndToEnd, WithoutQdirTheDaemonDoesNotStart) {
    std::vector<const char *> values = {nullptr};
#ifndef _WIN32
    values.push_back("");  // an empty value counts as unset
#endif
    for (const char *v : values) {
        setEnv("QDIR", v);
        EXPECT_EQ(runProc(binPath("rtz"), {}), 0);
        EXPECT_EQ(platFindWindow("RTZ"), 0u);
        EXPECT_EQ(runProc(binPath("rtzc"), {"raw", "1824"}), 1);  // nobody there
    }
    EXPECT_EQ(readTrace(), "");
}

#ifndef _WIN32
// On POSIX a window takes its title atomically, so of daemons started at once
// exactly one serves and the others end with 0. (Win32 itself has no such
// guarantee: its FindWindowA and CreateWindowExA are two steps.)
TEST_F(EndToEnd, OfDaemonsStartedAtOnceExactlyOneServes) {
    const int count = 6;
    for (int i = 0; i < count; i++) daemons.push_back(startProc(binPath("rtz"), {}));
    int ended = 0;
    for (int round = 0; round < 30000 && ended < count - 1; round++) {
        ended = 0;
        for (Proc &d : daemons) ended += waitProc(&d, 0) ? 1 : 0;
        platWinSleep(1);
    }
    platWinSleep(200);  // a second survivor, if any, would still be running now
    int running = 0;
    for (Proc &d : daemons) {
        if (!waitProc(&d, 0))
            running++;
        else
            EXPECT_EQ(d.status, 0);
    }
    EXPECT_EQ(running, 1);
    EXPECT_NE(platFindWindow("RTZ"), 0u);
    EXPECT_EQ(runProc(binPath("rtzc"), {"raw", "1829", "-t", "x", "-s", "9"}), 0);
    std::vector<std::string> got = dispatcherLines();
    EXPECT_EQ(got, (std::vector<std::string>{"RTZ:  Got WM_COPYDATA   From Window   9",
                                             "RTZ:  COPYDATA is a CONTEXT   x   0"}));
}

TEST_F(EndToEnd, InterruptEndsTheDaemonWithStatusZero) {
    PlatHwnd rtz = startDaemon();
    ASSERT_NE(rtz, 0u);
    interruptProc(&daemons[0]);
    ASSERT_TRUE(waitProc(&daemons[0], 10000));
    EXPECT_EQ(daemons[0].status, 0);
    EXPECT_EQ(platFindWindow("RTZ"), 0u);
    ASSERT_NE(startDaemon(), 0u);  // the title is free again
}
#endif

}  // namespace
