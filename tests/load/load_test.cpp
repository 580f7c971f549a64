// Load through the real daemon: listeners announced one at a time, then
// concurrent senders, each sending a numbered run of texts. Every listener
// must receive every message exactly once and, per sender, in order; the
// daemon's resident memory must not grow between two equal rounds.
#include "platform/platform.h"
#include "platform/platwin.h"
#include "procs.h"
#include "rtz_config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> linesOf(const std::string &path) {
    std::vector<std::string> out;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, f) != nullptr) {
        size_t n = strlen(buf);
        while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = '\0';
        out.emplace_back(buf);
    }
    fclose(f);
    return out;
}

// Resident set of a process in KiB, or -1.
long residentKiB(intptr_t pid) {
    FILE *f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (f == nullptr) return -1;
    char line[256];
    long kib = -1;
    while (fgets(line, sizeof line, f) != nullptr)
        if (strncmp(line, "VmRSS:", 6) == 0) kib = strtol(line + 6, nullptr, 10);
    fclose(f);
    return kib;
}

TEST(Load, EveryDeliveryOnceAndInOrderWithFlatMemory) {
    const bool full = getenv("RTZ_LOAD_FULL") != nullptr && strcmp(getenv("RTZ_LOAD_FULL"), "1") == 0;
    const int listeners = full ? 32 : 8;
    const int senders = 4;
    const int messages = full ? 10000 : 2000;  // in all, over both rounds
    const int perRound = messages / senders / 2;
    printf("load: %d listeners x %d messages (%d senders)%s\n", listeners, messages, senders,
           full ? "" : "; RTZ_LOAD_FULL=1 for 32 x 10,000");

    char tmpl[] = "/tmp/rtzl-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    setEnv("RTZ_RUNTIME_DIR", (dir + "/run").c_str());
    setEnv("QDIR", RTZ_BIN_DIR);
    unlink((std::string(RTZ_TRACE_DIR) + "/rtz.out").c_str());  // tracing off

    uint32_t t0 = platTickCount();
    Proc daemon = startProc(binPath("rtz"), {});
    while (platFindWindow("RTZ") == 0 && platTickCount() - t0 < 30000) platWinSleep(2);
    ASSERT_NE(platFindWindow("RTZ"), 0u);

    std::vector<Proc> procs;
    std::vector<std::string> outs;
    for (int i = 0; i < listeners; i++) {
        std::string id = std::to_string(i + 1) + ".0.0.0@load/" + std::to_string(1000 + i) + ".0";
        outs.push_back(dir + "/l" + std::to_string(i));
        procs.push_back(startProc(binPath("rtzc"), {"listen", "--kind", "7", "--id", id, "--out", outs.back()}));
        bool ready = false;
        for (uint32_t t = platTickCount(); !ready && platTickCount() - t < 30000; platWinSleep(2)) {
            std::vector<std::string> l = linesOf(outs.back());
            ready = !l.empty() && l[0].rfind("ready ", 0) == 0;
        }
        ASSERT_TRUE(ready) << "listener " << i;
    }

    uint32_t t1 = platTickCount();
    long rss[2] = {0, 0};
    for (int round = 0; round < 2; round++) {
        std::vector<Proc> sending;
        for (int s = 0; s < senders; s++)
            sending.push_back(startProc(
                binPath("rtzc"),
                {"send", "--kind", "7", "--text", "s" + std::to_string(s) + "r" + std::to_string(round), "--repeat",
                 std::to_string(perRound), "--id", "9.9.9.9@sender/" + std::to_string(s) + ".0"}));
        for (Proc &p : sending) {
            ASSERT_TRUE(waitProc(&p, 300000)) << "a sender did not end in time";
            EXPECT_EQ(p.status, 0);
        }
        // A last message through the queue: when it has arrived everywhere,
        // every message before it has been delivered.
        EXPECT_EQ(runProc(binPath("rtzc"), {"send", "--kind", "7", "--text", "end" + std::to_string(round), "--id",
                                            "9.9.9.9@sender/99.0"}),
                  0);
        for (const std::string &o : outs) {
            bool done = false;
            for (uint32_t t = platTickCount(); !done && platTickCount() - t < 120000; platWinSleep(5)) {
                std::vector<std::string> l = linesOf(o);
                done = !l.empty() && l.back().find("text=\"end" + std::to_string(round) + "\"") != std::string::npos;
            }
            ASSERT_TRUE(done) << o;
        }
        rss[round] = residentKiB(daemon.handle);
    }
    uint32_t ms = platTickCount() - t1;
    printf(
        "load: %d deliveries in %u ms (%.0f deliveries/s); daemon RSS %ld KiB after round 1, %ld KiB after round 2\n",
        listeners * (messages + 2), static_cast<unsigned>(ms), ms > 0 ? listeners * (messages + 2) * 1000.0 / ms : 0.0,
        rss[0], rss[1]);
    RecordProperty("load_ms", static_cast<int>(ms));
    EXPECT_GT(rss[0], 0);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps freed blocks in quarantine: resident memory says
    // nothing about leaks here (the sanitizer's own leak check does).
    printf("load: memory check skipped under AddressSanitizer\n");
#else
    EXPECT_LE(rss[1], rss[0] + 512) << "the daemon's memory grew between two equal rounds";
#endif

    // Per listener: each sender's texts exactly once, in order.
    for (size_t i = 0; i < outs.size(); i++) {
        std::map<std::string, int> next;  // sender+round prefix to the next number
        int deliveries = 0;
        for (const std::string &l : linesOf(outs[i])) {
            size_t at = l.find(" text=\"");
            if (l.rfind("kind=7 ", 0) != 0 || at == std::string::npos) continue;
            std::string text = l.substr(at + 7, l.size() - at - 8);
            deliveries++;
            size_t dot = text.rfind('.');
            if (dot == std::string::npos) continue;  // an "end" marker
            std::string prefix = text.substr(0, dot);
            int seq = atoi(text.c_str() + dot + 1);
            ASSERT_EQ(seq, next[prefix]) << "listener " << i << ": " << text;
            next[prefix] = seq + 1;
        }
        EXPECT_EQ(deliveries, messages + 2) << "listener " << i;
        EXPECT_EQ(next.size(), static_cast<size_t>(senders * 2)) << "listener " << i;
        for (const auto &n : next) EXPECT_EQ(n.second, perRound) << "listener " << i << " " << n.first;
    }

    for (Proc &p : procs) killProc(&p);
    killProc(&daemon);
}

}  // namespace
