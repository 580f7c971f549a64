// The dispatcher and the window procedure, driven with plain values, and the
// start-up refusals and the loop of RtzWinMain on the fake window system.
#include "daemon/rtz.h"
#include "daemon/rtzdispatch.h"
#include "daemon/rtzmain.h"
#include "daemon/rtztrace.h"

#include "platform/fake/platfake.h"
#include "files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

class Daemon : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = makeTempDir();
        ASSERT_FALSE(dir.empty());
        path = joinPath(dir, "rtz.out");
        writeFile(path, "");
        RtzTraceSetPath(path.c_str());
        platFakeInstall();
        setEnv("QDIR", "/some/catalogs");
    }
    // The trace lines without their " at time N" ends.
    std::vector<std::string> traced() const {
        std::vector<std::string> out;
        std::string all = readFile(path);
        size_t start = 0;
        for (size_t nl; (nl = all.find("\r\n", start)) != std::string::npos; start = nl + 2) {
            std::string line = all.substr(start, nl - start);
            out.push_back(line.substr(0, line.rfind(" at time ")));
        }
        return out;
    }
    std::string dir, path;
};

// A payload in a heap block of exactly its own size, so that a read past the
// length is a sanitizer error and not a silent success.
struct Payload {
    explicit Payload(const std::string &bytes) : size(bytes.size()), block(new unsigned char[bytes.size() + 1]) {
        std::memcpy(block.get(), bytes.data(), bytes.size());
    }
    size_t size;
    std::unique_ptr<unsigned char[]> block;
};

TEST_F(Daemon, EveryRequestIsTracedByCode) {
    struct Case {
        uint32_t code;
        bool hasData;
        std::string bytes;   // the payload
        uint32_t length;     // cbData (may be shorter than the bytes)
        const char *second;  // the second trace line
    } cases[] = {
        {1824, true, "init", 4, "RTZ:  COPYDATA is an INIT   init   0"},
        {1825, true, std::string("reg\0xx", 6), 6, "RTZ:  COPYDATA is a REGISTER   reg   0"},
        {1826, false, "", 0, "RTZ:  COPYDATA is an UNREGISTER   Aye   0"},
        {1827, true, "send", 2, "RTZ:  COPYDATA is a MULTICAST SEND   se   0"},
        {1828, false, "", 16, "RTZ:  COPYDATA is a SHUTDOWN   Aye   0"},
        {1829, true, std::string("\0abc", 4), 4, "RTZ:  COPYDATA is a CONTEXT      0"},
        {1833, true, "data", 4, "RTZ:  COPYDATA is **UNKNOWN**   data   0"},
        {1833, false, "", 0, "RTZ:  COPYDATA is **UNKNOWN**   (null)   0"},
        {0, true, "zero", 4, "RTZ:  COPYDATA is **UNKNOWN**   zero   0"},
        {0xFFFFFFFFu, true, "", 0, "RTZ:  COPYDATA is **UNKNOWN**      0"},
        {1827, true, std::string(80, 'p'), 80, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        writeFile(path, "");
        Payload p(c.bytes);
        PlatCopyData request{c.code, c.length, c.hasData ? p.block.get() : nullptr};
        HandleCopyData(0xFFFFFFF0u, &request);
        std::vector<std::string> got = traced();
        // The handler of a known request may add lines; an unknown one has none.
        bool known = c.code >= 1824 && c.code <= 1829;
        ASSERT_GE(got.size(), 2u);
        if (!known) {
            EXPECT_EQ(got.size(), 2u);
        }
        EXPECT_EQ(got[0], "RTZ:  Got WM_COPYDATA   From Window   4294967280");
        std::string second = c.second != nullptr
                                 ? std::string(c.second)
                                 : "RTZ:  COPYDATA is a MULTICAST SEND   " + std::string(50, 'p') + "   0";
        EXPECT_EQ(got[1], second);
    }
}

TEST_F(Daemon, PayloadWithoutZeroByteStopsAtItsLength) {
    // Under ASan a read of the sixth byte is an error: the block holds five.
    std::unique_ptr<unsigned char[]> five(new unsigned char[5]);
    std::memcpy(five.get(), "hello", 5);
    PlatCopyData request{1825, 5, five.get()};
    HandleCopyData(1, &request);
    std::vector<std::string> got = traced();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[1], "RTZ:  COPYDATA is a REGISTER   hello   0");
}

TEST_F(Daemon, WindowProcedure) {
    PlatCopyData request{1833, 0, nullptr};
    EXPECT_EQ(WndProc(5, PLAT_WM_COPYDATA, 77, reinterpret_cast<intptr_t>(&request)), 0);
    std::vector<std::string> got = traced();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "RTZ:  Got WM_COPYDATA   From Window   77");
    EXPECT_EQ(WndProc(5, PLAT_WM_QUERYOPEN, 0, 0), 0);  // refuses to be restored
    EXPECT_EQ(WndProc(5, PLAT_WM_CREATE, 0, 0), 0);
    PlatMsg msg;
    EXPECT_EQ(WndProc(5, PLAT_WM_DESTROY, 0, 0), 0);
    EXPECT_EQ(platGetMessage(&msg), 0);  // the quit message
    EXPECT_EQ(traced().size(), 2u);
}

// The refused starts: status 0, no window, no trace line.
TEST_F(Daemon, RefusedStarts) {
    struct Case {
        const char *why;
        void (*setup)();
    } cases[] = {
        {"QDIR unset", [] { setEnv("QDIR", nullptr); }},
#ifndef _WIN32
        {"QDIR empty", [] { setEnv("QDIR", ""); }},
#endif
        {"another window titled RTZ", [] { platFakeForeignWindow("RTZ"); }},
        {"class registration fails", [] { platFakeFailRegister(1); }},
        {"window creation fails", [] { platFakeFailCreate(1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        platFakeInstall();
        setEnv("QDIR", "/some/catalogs");
        c.setup();
        PlatHwnd before = platFindWindow("RTZ");
        EXPECT_EQ(RtzWinMain(), 0);
        EXPECT_EQ(platFindWindow("RTZ"), before);
        EXPECT_EQ(RtzState.hWndMain, 0u);
        EXPECT_EQ(readFile(path), "");
    }
}

// The serving daemon: its window is minimised without activation, requests
// reach the dispatcher through the loop, and closing the window ends it.
TEST_F(Daemon, ServesUntilTheWindowCloses) {
    struct Script {
        int rounds = 0;       // idle rounds seen
        PlatHwnd daemon = 0;  // the window found on the first round
        int shown = -1;       // its show command then
    } script;
    platFakeSetIdle(
        [](void *ctx) {
            Script *s = static_cast<Script *>(ctx);
            if (s->rounds++ == 0) {
                s->daemon = platFindWindow("RTZ");
                s->shown = platFakeShowCommand(s->daemon);
                platSendCopyData(s->daemon, 42, 1829, "ctx", 3);
                platPostMessage(s->daemon, PLAT_WM_NULL, 0, 0);
            } else {
                platPostMessage(s->daemon, PLAT_WM_CLOSE, 0, 0);
            }
        },
        &script);
    EXPECT_EQ(RtzWinMain(), 0);
    EXPECT_NE(script.daemon, 0u);
    EXPECT_EQ(RtzState.hWndMain, script.daemon);
    EXPECT_EQ(script.shown, static_cast<int>(PLAT_SW_SHOWMINNOACTIVE));
    EXPECT_EQ(platFindWindow("RTZ"), 0u);  // destroyed
    std::vector<std::string> got = traced();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], "RTZ:  Got WM_COPYDATA   From Window   42");
    EXPECT_EQ(got[1], "RTZ:  COPYDATA is a CONTEXT   ctx   0");
    EXPECT_EQ(script.rounds, 2);
}

// The handler slots: every request code of the table has exactly one row,
// 1833 has none, and only INIT takes a window.
TEST_F(Daemon, RequestTable) {
    std::vector<uint32_t> codes;
    for (const RtzRequestType *t = RtzRequestTypes; t->code != 0; t++) {
        codes.push_back(t->code);
        EXPECT_FALSE(t->onWindow != nullptr && t->onPayload != nullptr) << t->code;
        if (t->code != RTZ_REQ_INIT) {
            EXPECT_EQ(t->onWindow, nullptr) << t->code;
        }
    }
    EXPECT_EQ(codes, (std::vector<uint32_t>{1824, 1825, 1826, 1827, 1828, 1829}));
}

}  // namespace
