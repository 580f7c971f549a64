// Allocation failure at the Nth request of the platform allocator, across a
// whole daemon scenario (INIT, CONTEXT, REGISTER, SEND, UNREGISTER, SHUTDOWN
// through HandleCopyData on the fake window system) and a library scenario
// (formatting, a catalog opened and read, an error built, raised and
// trapped). For each N, in a child process, either only the Nth request fails
// or every request from the Nth on: the run must either complete with the
// scenario's results intact, or end exactly as memory exhaustion does:
// "Out of memory.\n" on standard error and status 3 (with the fatal exit's
// "Abnormal program termination" after it). Never a crash, a hang or
// a damaged list.
//
// CI runs a spread of N; RTZ_FAULTS_FULL=1 runs every N from 1 to one past the
// scenario's request count. RTZ_FAULTS_SAMPLE=K changes the spread's size.
#include "daemon/rtztrace.h"
#include "tests/support/handlers.h"
#include "request.h"

#include "znlib/err/znerr.h"
#include "znlib/msg/znerrbuild.h"
#include "znlib/format/znformat.h"
#include "znlib/msg/znmsg.h"
#include "platform/platform.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <ostream>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// ---- the failing allocator ------------------------------------------------

enum FaultMode { kCountOnly, kNthOnly, kFromNthOn };

struct FaultState {
    FaultMode mode;
    long target;  // N, counted from 1
    long calls;   // requests seen since arming
} fault;

PlatAllocHooks realHooks;

bool failThisCall() {
    long n = ++fault.calls;
    if (fault.mode == kNthOnly) return n == fault.target;
    if (fault.mode == kFromNthOn) return n >= fault.target;
    return false;
}

void *faultMalloc(size_t size) { return failThisCall() ? nullptr : realHooks.malloc(size); }
void *faultCalloc(size_t count, size_t size) { return failThisCall() ? nullptr : realHooks.calloc(count, size); }
void *faultRealloc(void *block, size_t size) { return failThisCall() ? nullptr : realHooks.realloc(block, size); }

void arm(FaultMode mode, long target) {
    realHooks = platAlloc;
    fault = {mode, target, 0};
    platAlloc = {faultMalloc, faultCalloc, faultRealloc, realHooks.free};
}

void disarm() { platAlloc = realHooks; }

// Ends a child whose scenario ran to its end: "completed" when the results
// hold, else what went wrong (status 1).
[[noreturn]] void finish(const std::string &problem) {
    disarm();
    std::fputs(problem.empty() ? "completed\n" : ("wrong: " + problem + "\n").c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(problem.empty() ? 0 : 1);
}

// ---- the scenarios ----------------------------------------------------------

const Ctx ctxA = {1, 2, 3, 4, "hostA", 10, 1};
const Ctx ctxB = {5, 6, 7, 8, "hostB", 20, 2};
const Ctx anyone = {0, 0, 0, 0, "", 0, 0};
const PlatHwnd winA = 0xA1, winB = 0xB1;

// The daemon's requests, encoded before the allocator is armed (encoding
// allocates). Built identically in the parent and in every child.
struct Request {
    PlatHwnd sender;
    uint32_t code;
    Bytes payload;
};

std::vector<Request> daemonRequests() {
    return {
        {winA, RTZ_REQ_INIT, initPayload(winA)},
        {winA, RTZ_REQ_CONTEXT, contextPayload(ctxA)},
        {winB, RTZ_REQ_INIT, initPayload(winB)},
        {winB, RTZ_REQ_CONTEXT, contextPayload(ctxB)},
        {winA, RTZ_REQ_REGISTER, dispatchPayload(7, ctxA, nullptr)},
        {winB, RTZ_REQ_REGISTER, dispatchPayload(7, ctxB, &anyone)},
        {winB, RTZ_REQ_REGISTER, dispatchPayload(8, ctxB, nullptr)},
        {winA, RTZ_REQ_SEND, sendPayload(99, 7, ctxA, anyone, "hello from A")},
        {winA, RTZ_REQ_SEND, sendPayload(99, 8, ctxA, ctxB, nullptr)},
        {winB, RTZ_REQ_UNREGISTER, dispatchPayload(8, ctxB, nullptr)},
        {winA, RTZ_REQ_SEND, sendPayload(99, 8, ctxA, anyone, "to nobody")},
        {winA, RTZ_REQ_SHUTDOWN, shutdownPayload(ctxA)},
        {winB, RTZ_REQ_SHUTDOWN, shutdownPayload(ctxB)},
    };
}

size_t copyDataTo(PlatHwnd w) {
    size_t n = 0;
    for (size_t i = 0; i < platFakeCallCount(); i++)
        if (platFakeCall(i)->kind == PLAT_FAKE_COPYDATA && platFakeCall(i)->hwnd == w) n++;
    return n;
}

// Runs the requests with the allocator armed; returns what is wrong with the
// result ("" when nothing).
std::string runDaemon(const std::vector<Request> &requests, FaultMode mode, long target) {
    arm(mode, target);
    size_t toBAfterSends = 0;
    for (size_t i = 0; i < requests.size(); i++) {
        const Request &r = requests[i];
        faultRequest(r.sender, r.code, r.payload);
        if (!listsWellLinked()) return "lists damaged after request " + std::to_string(i);
        if (i == 8) toBAfterSends = copyDataTo(winB);
    }
    disarm();
    // B hears the kind-7 text and the kind-8 message; A never hears itself;
    // after the unregistration nobody hears kind 8; SHUTDOWN leaves nothing.
    if (toBAfterSends != 2) return "B got " + std::to_string(toBAfterSends) + " deliveries, not 2";
    if (copyDataTo(winB) != 2) return "a delivery after B unregistered";
    if (copyDataTo(winA) != 0) return "A received its own message";
    if (contextCount() != 0 || dispatchCount() != 0) return "entries left after SHUTDOWN";
    return "";
}

int32_t keepText(void *context, const char *text) {
    *static_cast<std::string *>(context) = text;
    return 0;
}

// Formatting, both catalogs opened and read, an error built from a catalog,
// raised and trapped; the library's modules all meet their first use here.
std::string runLibrary(FaultMode mode, long target) {
    arm(mode, target);
    char buf[64];
    znSnprintf(buf, sizeof buf, "%2$s:%1$08X:%3$Ld", 0xBEEFu, "tag", static_cast<long long>(-1234567890123LL));
    std::string formatted = buf;
    std::string stat = znStaticSprintf("%-6s|%5.2s|", "ab", "xyz");

    std::string missing;
    znMsgText(znMsgLibCatalog(), 1003, keepText, &missing);
    MessageCatalog *zipc = znMsgFileOpen("zipc", nullptr, nullptr, nullptr, nullptr);
    std::string refused;
    znMsgText(zipc, 1037, keepText, &refused);

    int32_t caughtClass = 0, caughtNumber = 0;
    bool returned = znErrTry(
        2, [&] { znErrRaise(2, znErrBuild("faultScenario", znMsgLibCatalog(), 1003, "demo", "zmb")); },
        [&](int32_t cls, ErrorObject *pending) {
            caughtClass = cls;
            caughtNumber = znErrGetNumber(pending);
            return znErrAbsorb;
        });
    znMsgFileClose(zipc);
    disarm();

    if (formatted != "tag:0000BEEF:-1234567890123") return "formatted '" + formatted + "'";
    if (stat != "ab    |   xy|") return "static '" + stat + "'";
    if (missing.find("was not found along QDIR") == std::string::npos) return "znlib 1003 is '" + missing + "'";
    if (refused.find("Dispatch id refused") == std::string::npos) return "zipc 1037 is '" + refused + "'";
    if (returned || caughtClass != 2 || caughtNumber != 1003) return "the raise was not trapped as raised";
    return "";
}

// ---- the sweep ----------------------------------------------------------------

enum Scenario { kDaemon, kLibrary };

// Runs the scenario in this process (a child) and ends it.
[[noreturn]] void child(Scenario s, const std::vector<Request> &requests, FaultMode mode, long target) {
    finish(s == kDaemon ? runDaemon(requests, mode, target) : runLibrary(mode, target));
}

// A file beside the test process holding the scenario's request count, so that
// a child that re-runs the test (Windows) sees the same list of N.
// Each test has its own, since ctest runs them side by side.
std::string countFile(Scenario s) {
    // The case's name: the part of the test's name after the last '/'.
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    return std::string("fault_count_") + (s == kDaemon ? "daemon_" : "library_") + name.substr(name.rfind('/') + 1);
}

long readCount(Scenario s) {
    long n = -1;
    if (FILE *f = std::fopen(countFile(s).c_str(), "r")) {
        if (std::fscanf(f, "%ld", &n) != 1) n = -1;
        std::fclose(f);
    }
    return n;
}

[[noreturn]] void countChild(Scenario s, const std::vector<Request> &requests) {
    std::string problem = s == kDaemon ? runDaemon(requests, kCountOnly, 0) : runLibrary(kCountOnly, 0);
    if (problem.empty()) {
        FILE *f = std::fopen(countFile(s).c_str(), "w");
        if (f == nullptr || std::fprintf(f, "%ld\n", fault.calls) < 0 || std::fclose(f) != 0)
            problem = "cannot write " + countFile(s);
    }
    finish(problem);
}

bool envSet(const char *name) {
    const char *v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

// Every N from 1 to count + 1, or an even spread of them that always holds
// the first few, the last and one past the last.
std::vector<long> targets(long count) {
    std::vector<long> out;
    if (envSet("RTZ_FAULTS_FULL")) {
        for (long n = 1; n <= count + 1; n++) out.push_back(n);
        return out;
    }
    long k = envSet("RTZ_FAULTS_SAMPLE") ? std::atol(std::getenv("RTZ_FAULTS_SAMPLE")) : 24;
    if (k < 4) k = 4;
    for (long n = 1; n <= 3 && n <= count; n++) out.push_back(n);
    for (long i = 0; i < k; i++) out.push_back(1 + (count - 1) * i / (k - 1));
    out.push_back(count);
    out.push_back(count + 1);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// How a run out of memory ends: the allocator's line, then the fatal exit's
// own line where there is a console to write it to (without one that line is
// shown in a message box instead), and status 3.
testing::Matcher<const std::string &> outOfMemoryText() {
    return testing::AnyOf(testing::Eq("Out of memory.\n"),
                          testing::Eq("Out of memory.\nAbnormal program termination\n"));
}

void sweep(Scenario s, FaultMode mode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    platFakeInstall();
    RtzTraceSetPath("/nonexistent-rtz-trace/rtz.out");  // tracing off
    setQdir(std::string(RTZ_TEST_BINARY_DIR) + "/catalogs");
    std::vector<Request> requests;
    if (s == kDaemon) requests = daemonRequests();

    EXPECT_EXIT(countChild(s, requests), testing::ExitedWithCode(0), testing::Eq("completed\n"));
    long count = readCount(s);
    ASSERT_GT(count, 0) << "the scenario made no allocation request";
    testing::Test::RecordProperty("requests", static_cast<int>(count));
    for (long n : targets(count)) {
        // One failure is survived (the allocator purges and retries), and a
        // failure past the scenario's last request is never met; from the
        // Nth on, every request of the scenario ends the run out of memory.
        if (mode == kNthOnly || n > count) {
            EXPECT_EXIT(child(s, requests, mode, n), testing::ExitedWithCode(0), testing::Eq("completed\n"))
                << "failing request " << n << (mode == kNthOnly ? " only" : " and all after it");
        } else {
            EXPECT_EXIT(child(s, requests, mode, n), testing::ExitedWithCode(3), outOfMemoryText())
                << "failing request " << n << " and all after it";
        }
    }
}

// The allocator's switches change which requests reach the platform (the
// tracked mode adds its tables, guard words and records; no free lists).
struct Case {
    const char *name;
    Scenario scenario;
    FaultMode mode;
    const char *allocatorSwitch;  // set before the library's first use, or null
};

const Case cases[] = {
    {"DaemonNthOnly", kDaemon, kNthOnly, nullptr},
    {"DaemonFromNthOn", kDaemon, kFromNthOn, nullptr},
    {"LibraryNthOnly", kLibrary, kNthOnly, nullptr},
    {"LibraryFromNthOn", kLibrary, kFromNthOn, nullptr},
    {"TrackedDaemonNthOnly", kDaemon, kNthOnly, "ZN_MEMDBG"},
    {"TrackedDaemonFromNthOn", kDaemon, kFromNthOn, "ZN_MEMDBG"},
    {"TrackedLibraryNthOnly", kLibrary, kNthOnly, "ZN_MEMDBG"},
    {"TrackedLibraryFromNthOn", kLibrary, kFromNthOn, "ZN_MEMDBG"},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class AllocFault : public testing::TestWithParam<Case> {};

TEST_P(AllocFault, EndsSoundly) {
    const Case &c = GetParam();
    if (c.allocatorSwitch != nullptr) {
#ifdef _WIN32
        _putenv_s(c.allocatorSwitch, "1");
#else
        setenv(c.allocatorSwitch, "1", 1);
#endif
    }
    sweep(c.scenario, c.mode);
}

INSTANTIATE_TEST_SUITE_P(Sweep, AllocFault, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
