// Load through the real daemon: listeners announced one at a time, then
// concurrent senders, each sending a numbered run of texts. Every listener
// must receive every message exactly once and, per sender, in order; the
// daemon's resident memory must not grow while it serves equal rounds. A
// listener that stops answering holds the deliveries behind it (the daemon
// waits in its send: this fixture sets a send timeout that only a hang
// reaches) and nothing else: once it answers again, or
// dies, everything queued reaches everybody.
#include "platform/platform.h"
#include "platform/platwin.h"
#include "tests/support/deliveries.h"
#include "tests/support/procs.h"
#include "rtz_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

long envNumber(const char *name, long fallback) {
    const char *v = getenv(name);
    return v != nullptr && *v != '\0' ? strtol(v, nullptr, 10) : fallback;
}

class Load : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/rtzl-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        setEnv("RTZ_RUNTIME_DIR", (dir + "/run").c_str());
        setEnv("QDIR", RTZ_CATALOG_DIR);
        // Every listener must receive every message: on a machine loaded by
        // other tests a listener may not run for the default 5 s of the send
        // timeout, and a member counted as hung can lose what overflows its
        // queue (the member tests cover that). Here only a hang reaches it.
        setEnv("RTZ_SEND_TIMEOUT", "120000");
        unlink((std::string(RTZ_TRACE_DIR) + "/rtz.out").c_str());  // tracing off
        uint32_t t0 = platTickCount();
        daemon = startProc(binPath("rtz"), {});
        while (platFindWindow("RTZ") == 0 && platTickCount() - t0 < 30000) platWinSleep(2);
        ASSERT_NE(platFindWindow("RTZ"), 0u);
    }
    void TearDown() override {
        for (Listener &l : listeners) killProc(&l.proc);
        killProc(&daemon);
        unsetenv("RTZ_SEND_TIMEOUT");
        std::string rm = "rm -rf '" + dir + "'";
        if (!HasFailure()) {
            EXPECT_EQ(system(rm.c_str()), 0);
        }
    }

    // Starts n listeners for kind 7, one at a time: each is registered
    // before the next starts.
    void startListeners(int n) {
        for (int i = 0; i < n; i++) {
            Listener l;
            std::string id = std::to_string(i + 1) + ".0.0.0@load/" + std::to_string(1000 + i) + ".0";
            l.out = dir + "/l" + std::to_string(i);
            l.proc = startProc(binPath("rtzc"), {"listen", "--kind", "7", "--id", id, "--out", l.out});
            listeners.push_back(l);
            ASSERT_TRUE(waitFor(listeners, 30000, [&] { return listeners.back().ready; })) << "listener " << i;
        }
    }

    // One message of kind 7 from a sender of its own.
    int sendMarker(const std::string &text) {
        return runProc(binPath("rtzc"), {"send", "--kind", "7", "--text", text, "--id", "9.9.9.9@sender/99.0"});
    }

    // Starts senders that send count numbered texts "<prefix><s>.N" each.
    std::vector<Proc> startSenders(int senders, int count, const std::string &prefix) {
        std::vector<Proc> out;
        for (int s = 0; s < senders; s++)
            out.push_back(startProc(binPath("rtzc"),
                                    {"send", "--kind", "7", "--text", prefix + std::to_string(s), "--repeat",
                                     std::to_string(count), "--id", "9.9.9.9@sender/" + std::to_string(s) + ".0"}));
        return out;
    }

    // One round: senders send count numbered texts each, concurrently, then
    // a marker goes through the queue; when it has arrived everywhere, every
    // message before it has been delivered. The senders' prefixes are added
    // to prefixes.
    void round(int number, int senders, int count, std::vector<std::string> *prefixes) {
        std::string prefix = "r" + std::to_string(number) + "s";
        for (int s = 0; s < senders; s++) prefixes->push_back(prefix + std::to_string(s));
        for (Proc &p : startSenders(senders, count, prefix)) {
            ASSERT_TRUE(waitProc(&p, 300000)) << "a sender did not end in time";
            ASSERT_EQ(p.status, 0);
        }
        std::string end = "end" + std::to_string(number);
        ASSERT_EQ(sendMarker(end), 0);
        ASSERT_TRUE(waitFor(listeners, 120000, [&] { return allHave(listeners, end); })) << "round " << number;
    }

    // Every listener got every prefix's numbers 0..count-1 once, in order.
    void expectComplete(const std::vector<std::string> &prefixes, int count, long deliveries) {
        for (size_t i = 0; i < listeners.size(); i++) {
            const Listener &l = listeners[i];
            EXPECT_EQ(l.fault, "") << "listener " << i;
            EXPECT_EQ(l.deliveries, deliveries) << "listener " << i;
            for (const std::string &p : prefixes) {
                auto it = l.next.find(p);
                EXPECT_EQ(it == l.next.end() ? 0 : it->second, count) << "listener " << i << " " << p;
            }
        }
    }

    std::string dir;
    Proc daemon{0, -1};
    std::vector<Listener> listeners;
};

TEST_F(Load, EveryDeliveryOnceAndInOrderWithFlatMemory) {
    const bool full = getenv("RTZ_LOAD_FULL") != nullptr && strcmp(getenv("RTZ_LOAD_FULL"), "1") == 0;
    const int count = full ? 32 : 8;
    const int senders = 4;
    const int messages = full ? 10000 : 2000;  // in all, over both rounds
    const int perRound = messages / senders / 2;
    printf("load: %d listeners x %d messages (%d senders)%s\n", count, messages, senders,
           full ? "" : "; RTZ_LOAD_FULL=1 for 32 x 10,000");
    startListeners(count);
    if (HasFatalFailure()) return;

    uint32_t t1 = platTickCount();
    long rss[2] = {0, 0};
    std::vector<std::string> prefixes;
    for (int r = 0; r < 2; r++) {
        round(r, senders, perRound, &prefixes);
        if (HasFatalFailure()) return;
        rss[r] = residentKiB(daemon.handle);
    }
    uint32_t ms = platTickCount() - t1;
    printf(
        "load: %d deliveries in %u ms (%.0f deliveries/s); daemon RSS %ld KiB after round 1, %ld KiB after round 2\n",
        count * (messages + 2), static_cast<unsigned>(ms), ms > 0 ? count * (messages + 2) * 1000.0 / ms : 0.0, rss[0],
        rss[1]);
    RecordProperty("load_ms", static_cast<int>(ms));
    EXPECT_GT(rss[0], 0);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps freed blocks in quarantine: resident memory says
    // nothing about leaks here (the sanitizer's own leak check does).
    printf("load: memory check skipped under AddressSanitizer\n");
#else
    EXPECT_LE(rss[1], rss[0] + 512) << "the daemon's memory grew between two equal rounds";
#endif
    expectComplete(prefixes, perRound, messages + 2);
}

// 64 listeners and 8 concurrent senders for RTZ_SOAK_SECONDS (default 120):
// rounds of 8 x 25 messages, each round closed by a marker that must reach
// everybody before the next starts. The daemon's resident size after the
// first round and after the last must stay within a bound.
TEST_F(Load, SoakSixtyFourListenersEightSenders) {
    const long seconds = envNumber("RTZ_SOAK_SECONDS", 120);
    const int senders = 8, perRound = 25;
    startListeners(64);
    if (HasFatalFailure()) return;

    std::vector<std::string> prefixes;
    long rssFirst = 0, rssMax = 0, rssLast = 0;
    int rounds = 0;
    uint32_t t0 = platTickCount();
    while (rounds == 0 || platTickCount() - t0 < static_cast<uint32_t>(seconds) * 1000) {
        round(rounds, senders, perRound, &prefixes);
        if (HasFatalFailure()) return;
        rounds++;
        rssLast = residentKiB(daemon.handle);
        if (rounds == 1) rssFirst = rssLast;
        rssMax = std::max(rssMax, rssLast);
    }
    uint32_t ms = platTickCount() - t0;
    long deliveries = static_cast<long>(rounds) * (senders * perRound + 1);
    printf(
        "soak: 64 listeners, %d senders, %d rounds, %ld deliveries in %u ms (%.0f deliveries/s); daemon RSS %ld KiB "
        "after the first round, %ld KiB after the last, %ld KiB at most\n",
        senders, rounds, deliveries * 64, static_cast<unsigned>(ms), ms > 0 ? deliveries * 64 * 1000.0 / ms : 0.0,
        rssFirst, rssLast, rssMax);
    RecordProperty("soak_rounds", rounds);
    EXPECT_GT(rssFirst, 0);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LE(rssLast, rssFirst + 512) << "the daemon's memory grew over the soak";
#endif
    expectComplete(prefixes, perRound, deliveries);
}

// A listener stopped (SIGSTOP) while registered: the daemon waits in its send
// to it, so the message being delivered and everything behind it are held,
// and the sender of that message waits for its answer as any sender does.
// Requests from others are still taken (and kept, in order) while it waits.
// Continued, the listener answers and everybody gets everything once;
// stopped again and then killed, its death ends the wait and the others get
// everything; the daemon goes on serving.
TEST_F(Load, StoppedListenerHoldsDeliveriesUntilItAnswersOrDies) {
    startListeners(4);
    if (HasFatalFailure()) return;
    Listener &stuck = listeners[1];
    auto deliveredTo = [&](const std::string &text) {
        int n = 0;
        for (const Listener &l : listeners) n += l.markers.count(text) > 0 ? 1 : 0;
        return n;
    };

    ASSERT_EQ(kill(static_cast<pid_t>(stuck.proc.handle), SIGSTOP), 0);
    std::vector<Proc> held = startSenders(1, 10, "a");
    // Its first message is being delivered once a listener walked before the
    // stopped one has it (one of them is: the stopped one is neither first
    // nor last).
    auto begun = [&](const char *prefix) {
        return std::any_of(listeners.begin(), listeners.end(),
                           [&](const Listener &l) { return l.next.count(prefix) > 0; });
    };
    ASSERT_TRUE(waitFor(listeners, 30000, [&] { return begun("a0"); }));
    uint32_t t0 = platTickCount();
    EXPECT_EQ(sendMarker("queued"), 0);
    EXPECT_LT(platTickCount() - t0, 10000u) << "another sender was held by the stopped listener";
    platWinSleep(300);
    for (Listener &l : listeners) l.read();
    // At most the first message reached the listeners walked before the
    // stopped one; nothing after it went anywhere.
    for (size_t i = 0; i < listeners.size(); i++) {
        EXPECT_LE(listeners[i].deliveries, 1) << "listener " << i;
        EXPECT_EQ(listeners[i].next["a0"], listeners[i].deliveries) << "listener " << i;
    }
    EXPECT_EQ(stuck.deliveries, 0);
    EXPECT_EQ(deliveredTo("queued"), 0);
    EXPECT_FALSE(waitProc(&held[0], 0)) << "the sender's first message was answered before it was delivered";
    EXPECT_FALSE(waitProc(&daemon, 0)) << "the daemon ended";

    ASSERT_EQ(kill(static_cast<pid_t>(stuck.proc.handle), SIGCONT), 0);
    ASSERT_TRUE(waitProc(&held[0], 30000));
    EXPECT_EQ(held[0].status, 0);
    EXPECT_EQ(sendMarker("end"), 0);
    ASSERT_TRUE(waitFor(listeners, 30000, [&] { return allHave(listeners, "end"); }));
    expectComplete({"a0"}, 10, 12);

    // Again, and this time it dies while the daemon waits for it.
    ASSERT_EQ(kill(static_cast<pid_t>(stuck.proc.handle), SIGSTOP), 0);
    held = startSenders(1, 10, "b");
    ASSERT_TRUE(waitFor(listeners, 30000, [&] { return begun("b0"); }));
    EXPECT_EQ(sendMarker("queued2"), 0);
    EXPECT_FALSE(waitProc(&held[0], 0));
    killProc(&stuck.proc);
    ASSERT_TRUE(waitProc(&held[0], 30000)) << "the daemon did not go on when the listener died";
    EXPECT_EQ(held[0].status, 0);
    EXPECT_EQ(sendMarker("after"), 0);
    std::vector<Listener> alive = {listeners[0], listeners[2], listeners[3]};
    ASSERT_TRUE(waitFor(alive, 30000, [&] { return allHave(alive, "after"); }));
    for (size_t i = 0; i < alive.size(); i++) {
        EXPECT_EQ(alive[i].fault, "") << "listener " << i;
        EXPECT_EQ(alive[i].deliveries, 12 + 12) << "listener " << i;
        EXPECT_EQ(alive[i].next["b0"], 10) << "listener " << i;
        EXPECT_EQ(alive[i].markers.count("queued2"), 1u) << "listener " << i;
    }
    EXPECT_FALSE(waitProc(&daemon, 0)) << "the daemon ended";
}

}  // namespace
