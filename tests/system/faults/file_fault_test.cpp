// Files that change under a running daemon or between runs: the trace file
// rotated, renamed, removed or made read-only while requests are served, and a catalog
// truncated or damaged before it is opened.
#include "daemon/rtz.h"
#include "daemon/rtzhandlers.h"
#include "daemon/rtztrace.h"
#include "tests/support/handlers.h"
#include "request.h"

#include "znlib/err/znerr.h"
#include "znlib/msg/znmsg.h"

#include <fstream>
#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <iterator>
#include <sstream>

namespace {

std::string readAll(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void writeAll(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

// One client announcing itself: INIT and CONTEXT.
void announce(PlatHwnd window, const Ctx &c) {
    faultRequest(window, RTZ_REQ_INIT, initPayload(window));
    faultRequest(window, RTZ_REQ_CONTEXT, contextPayload(c));
}

const std::string firstLine = "RTZ:  Got WM_COPYDATA   From Window   ";

// Copy, then truncate: the next line lands at the start of the emptied file,
// and the copy keeps what was traced before.
TEST_F(Handlers, TraceRotatedByCopyAndTruncateGoesOn) {
    announce(0xA1, {1, 1, 1, 1, "hostA", 1, 1});
    std::string before = readAll(path);
    ASSERT_EQ(before.compare(0, firstLine.size(), firstLine), 0) << before;
    writeAll(path + ".1", before);
    writeAll(path, "");

    announce(0xB1, {2, 2, 2, 2, "hostB", 2, 2});
    std::string after = readAll(path);
    EXPECT_EQ(after.compare(0, firstLine.size() + 3, firstLine + "177"), 0) << after;  // 0xB1
    EXPECT_EQ(readAll(path + ".1"), before);
    EXPECT_EQ(contextCount(), 2u);
    EXPECT_TRUE(listsWellLinked());
    std::remove((path + ".1").c_str());
}

// Renamed or removed: the daemon goes on serving without a trace, writes
// nothing into the moved file, and stays silent when a new file appears.
TEST_F(Handlers, TraceMovedAwayTurnsTracingOffAndServingGoesOn) {
    const struct Case {
        const char *what;
        bool rename;
    } cases[] = {{"renamed", true}, {"removed", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RtzHandlersReset();
        RtzState.traceDisabled = false;
        clearTrace();
        announce(0xA1, {1, 1, 1, 1, "hostA", 1, 1});
        std::string before = readAll(path);
        ASSERT_FALSE(before.empty());
        std::string moved = path + ".old";
        if (c.rename) {
            ASSERT_EQ(std::rename(path.c_str(), moved.c_str()), 0);
        } else {
            ASSERT_EQ(std::remove(path.c_str()), 0);
        }

        announce(0xB1, {2, 2, 2, 2, "hostB", 2, 2});
        EXPECT_TRUE(RtzState.traceDisabled);
        EXPECT_EQ(contextCount(), 2u) << "requests are served without a trace";
        if (c.rename) {
            EXPECT_EQ(readAll(moved), before);
        }
        writeAll(path, "");
        announce(0xC1, {3, 3, 3, 3, "hostC", 3, 3});
        EXPECT_EQ(readAll(path), "") << "tracing stays off for the rest of the run";
        EXPECT_EQ(contextCount(), 3u);
        EXPECT_TRUE(listsWellLinked());
        std::remove(moved.c_str());
    }
}

#ifndef _WIN32
// Made read-only while the daemon runs: the next line cannot be written, so
// tracing goes off for the rest of the run; requests are still served and
// the file keeps what it had, even once it is writable again. The requests
// are served in a child process: root may write a read-only file, so as
// root the child first becomes another user, who is given the file.
TEST_F(Handlers, TraceMadeReadOnlyTurnsTracingOffAndServingGoesOn) {
    char base[] = "/tmp/rtz-rotrace-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    ASSERT_EQ(chmod(base, 0755), 0);
    const std::string file = std::string(base) + "/rtz.out";
    writeAll(file, "");
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    }
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (root && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(20);
        RtzHandlersReset();
        RtzTraceSetPath(file.c_str());
        RtzState.traceDisabled = false;
        announce(0xA1, {1, 1, 1, 1, "hostA", 1, 1});
        const std::string before = readAll(file);
        EXPECT_EQ(before.compare(0, firstLine.size(), firstLine), 0) << before;
        EXPECT_EQ(chmod(file.c_str(), 0444), 0);
        announce(0xB1, {2, 2, 2, 2, "hostB", 2, 2});
        EXPECT_TRUE(RtzState.traceDisabled);
        EXPECT_EQ(contextCount(), 2u) << "requests are served without a trace";
        EXPECT_EQ(chmod(file.c_str(), 0644), 0);
        announce(0xC1, {3, 3, 3, 3, "hostC", 3, 3});
        EXPECT_EQ(readAll(file), before) << "nothing written after the file was closed to the daemon";
        EXPECT_EQ(contextCount(), 3u);
        EXPECT_TRUE(listsWellLinked());
        fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's failures are printed above (20: it could not change user)";
    unlink(file.c_str());
    rmdir(base);
}
#endif

int32_t keepText(void *context, const char *text) {
    *static_cast<std::string *>(context) = text;
    return 0;
}

// Opens zipc along QDIR and reads message 1037 under a trap: the text, or
// the number of the error raised.
struct Outcome {
    bool raised;
    int32_t errClass, number;
    std::string text;
};

Outcome openAndRead() {
    Outcome out = {false, 0, 0, ""};
    auto caught = [&](int32_t cls, ErrorObject *pending) {
        out.raised = true;
        out.errClass = cls;
        out.number = znErrGetNumber(pending);
        return znErrAbsorb;
    };
    MessageCatalog *cat = nullptr;
    znErrTry(
        1 | 2, [&] { cat = znMsgFileOpen("zipc", nullptr, nullptr, nullptr, nullptr); }, caught);
    if (cat == nullptr) return out;
    // Closed whatever the read gives, so that the next open reads the file anew.
    znErrTry(
        1 | 2, [&] { znMsgText(cat, 1037, keepText, &out.text); }, caught);
    znMsgFileClose(cat);
    return out;
}

// A catalog cut short or with damaged bytes is refused with a catalog error
// (or, when the damage misses what is read, still gives the right text); a
// failed open leaves nothing behind, so the mended file opens afterwards.
TEST_F(Handlers, DamagedCatalogIsRefusedCleanly) {
    std::string good = readAll(std::string(RTZ_TEST_BINARY_DIR) + "/catalogs/zipc.zmb");
    ASSERT_GT(good.size(), 64u);
    std::string catalog = dir + "/zipc.zmb";
    // The damaged catalog first; the library's own catalog from the build.
    setQdir(dir + ";" + std::string(RTZ_TEST_BINARY_DIR) + "/catalogs");
    writeAll(catalog, good);
    Outcome intact = openAndRead();
    ASSERT_FALSE(intact.raised) << intact.number;
    ASSERT_NE(intact.text.find("Dispatch id refused"), std::string::npos) << intact.text;

    struct Damage {
        std::string what, bytes;
        bool mustRefuse;  // the header is gone
    };
    std::vector<Damage> damaged;
    for (size_t size :
         {size_t{0}, size_t{1}, size_t{4}, size_t{8}, size_t{16}, size_t{32}, good.size() / 2, good.size() - 1})
        damaged.push_back({"cut to " + std::to_string(size), good.substr(0, size), size <= 16});
    for (size_t at = 0; at < 48; at++) {
        std::string bytes = good;
        bytes[at] = static_cast<char>(bytes[at] ^ 0xFF);
        damaged.push_back({"byte " + std::to_string(at) + " flipped", bytes, false});
    }
    for (const Damage &d : damaged) {
        SCOPED_TRACE(d.what);
        writeAll(catalog, d.bytes);
        Outcome o = openAndRead();
        EXPECT_TRUE(o.raised || !d.mustRefuse);
        if (o.raised) {
            EXPECT_EQ(o.errClass, 2);
            // The catalog's own refusals, or the binary file layer's below it.
            EXPECT_TRUE((o.number >= 1004 && o.number <= 1007) || (o.number >= 1021 && o.number <= 1023) ||
                        (o.number >= 1300 && o.number <= 1399))
                << o.number;
        } else {
            EXPECT_EQ(o.text, intact.text);
        }
    }

    writeAll(catalog, good);
    Outcome mended = openAndRead();
    EXPECT_FALSE(mended.raised) << mended.number;
    EXPECT_EQ(mended.text, intact.text);
    std::remove(catalog.c_str());
}

}  // namespace
