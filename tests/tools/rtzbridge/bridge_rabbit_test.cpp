// rtzbridge against RabbitMQ's MQTT plugin, with nodes the test starts
// (tests/support/rabbitmq.h): one node carries a stream exactly once and in
// order, and keeps what an away bridge's session holds across its restart
// and across a kill, and loses nothing when the receiving bridge is stopped
// or killed mid-stream; a three-node cluster with quorum queues for the MQTT
// sessions, host A's bridge on node 1 and host B's on node 3, does as well,
// and loses nothing when the node that leads B's queue is stopped, or
// killed, mid-stream. When a node cannot start here the tests say why and
// skip.
#include "tests/support/bridge.h"
#include "tests/support/midstream.h"
#include "tests/support/rabbitmq.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

uint64_t nowMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

class BridgeRabbitTest : public ::testing::Test {
  protected:
    std::string dir;
    RabbitCluster rabbit;
    Host a, b;

    void SetUp() override {
        dir = makeTempDir("rtzbridge-rabbit");
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(hostPrepare(&a, "hosta", RTZ_BIN_DIR, dir + "/a"));
        ASSERT_TRUE(hostPrepare(&b, "hostb", RTZ_BIN_DIR, dir + "/b"));
    }

    void TearDown() override {
        for (Host *h : {&a, &b}) hostStop(h);
        rabbitStopAll(&rabbit);
        testFolderEnd(dir, HasFailure(), {"/a/bridge.log", "/b/bridge.log"});
    }

    // Starts the nodes; a test that cannot have them skips with the reason.
    std::string startRabbit(const RabbitSettings &s) { return rabbitStart(&rabbit, dir + "/rabbit", s); }

    // The daemons, and the bridges of A and B on the nodes given; returns
    // once B's session queue has its consumer (what is published before that
    // has no queue to go to).
    void startHosts(size_t nodeA, size_t nodeB) {
        ASSERT_TRUE(hostStartDaemon(&a));
        ASSERT_TRUE(hostStartDaemon(&b));
        ASSERT_TRUE(hostStartBridge(&a, rabbitBroker(rabbit, nodeA), {"--kinds", "5"})) << fileText(a.bridge.log);
        ASSERT_TRUE(hostStartBridge(&b, rabbitBroker(rabbit, nodeB), {"--kinds", "5"})) << fileText(b.bridge.log);
        std::string line;
        ASSERT_TRUE(waitUntil(
            [&] {
                line = queueLine();
                return line.size() > 2 && line.compare(line.size() - 2, 2, "\t1") == 0;
            },
            30000))
            << "B's session queue " << kQueueB << " has no consumer: " << line;
    }

    // B's session queue as rabbitmqctl lists it, "NAME\tTYPE\tMEMBERS\tCONSUMERS",
    // or "" when it is not there.
    std::string queueLine() {
        std::string out;
        rabbitCtl(rabbit, 0, {"list_queues", "-q", "--no-table-headers", "name", "type", "members", "consumers"}, &out);
        size_t at = out.find(kQueueB + "\t");
        return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
    }
    const std::string kQueueB = "mqtt-subscription-rtzbridge-hostbqos1";

    // Sends batches of kind 5 from A, texts "PREFIX.BATCH.I" (rtzc --repeat
    // numbers them), a pause of pauseMs after each batch; returns the texts
    // in the order sent, calling midway() once after half the batches.
    template <typename Midway>
    std::vector<std::string> stream(const std::string &prefix, int batches, int perBatch, uint32_t pauseMs,
                                    Midway midway) {
        std::vector<std::string> sent;
        for (int k = 0; k < batches; k++) {
            if (k == batches / 2) midway();
            std::string text = prefix + "." + std::to_string(k);
            EXPECT_EQ(hostRtzc(a, {"send", "--kind", "5", "--text", text, "--repeat", std::to_string(perBatch)}), 0);
            for (int i = 0; i < perBatch; i++) sent.push_back(text + "." + std::to_string(i));
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
        return sent;
    }

    // Waits until B's listener has at least n lines, up to ms; returns the
    // longest time in ms during which no line came while some were owed.
    uint64_t awaitLines(const Listener &l, size_t n, uint32_t ms, uint64_t since, size_t had) {
        uint64_t longest = 0, last = since;
        size_t count = had;
        uint64_t end = nowMs() + ms;
        while (count < n && nowMs() < end) {
            size_t now = listenerLines(l).size();
            uint64_t t = nowMs();
            if (now != count) {
                longest = std::max(longest, t - last);
                last = t;
                count = now;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::max(longest, count < n ? nowMs() - last : 0);
    }

    // Every text in sent reached the listener once, in order, from A.
    void expectOnceInOrder(const Listener &l, const std::vector<std::string> &sent) {
        std::vector<std::string> got = listenerLines(l);
        ASSERT_EQ(got.size(), sent.size());
        for (size_t i = 0; i < sent.size(); i++) {
            ASSERT_NE(got[i].find("\"" + sent[i] + "\""), std::string::npos) << i << ": " << got[i];
            ASSERT_NE(got[i].find("from=0.0.0.0@hosta/"), std::string::npos) << got[i];
        }
    }
};

#define START_RABBIT(settings)                                                               \
    do {                                                                                     \
        std::string why = startRabbit(settings);                                             \
        if (!why.empty()) GTEST_SKIP() << "RabbitMQ cannot run here, so not tried: " << why; \
    } while (0)

TEST_F(BridgeRabbitTest, OneNodeCarriesAStreamOnceInOrder) {
    RabbitSettings s;
    START_RABBIT(s);
    startHosts(0, 0);
    ASSERT_FALSE(HasFatalFailure());
    Listener onB;
    ASSERT_TRUE(hostListen(&b, &onB, "0.0.0.0@hostb/902.0", {"--kind", "5"}));
    const int n = 2000;
    ASSERT_EQ(hostRtzc(a, {"send", "--kind", "5", "--text", "m", "--repeat", std::to_string(n)}), 0);
    ASSERT_TRUE(waitUntil([&] { return listenerLines(onB).size() >= static_cast<size_t>(n); }, 60000))
        << listenerLines(onB).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<std::string> sent;
    for (int i = 0; i < n; i++) sent.push_back("m." + std::to_string(i));
    expectOnceInOrder(onB, sent);
    std::string cb = bridgeCounters(&b);
    EXPECT_EQ(counterOf(cb, "delivered"), n);
    EXPECT_EQ(counterOf(cb, "malformed"), 0);
    EXPECT_EQ(counterOf(cb, "missing"), 0);

    // What B's session holds while B's bridge is away outlives a restart of
    // the node, stopped as a service stops it, and its kill: what it had
    // acknowledged to A was on its disk.
    const int held = 500;
    for (const char *how : {"stopped", "killed"}) {
        SCOPED_TRACE(how);
        childStop(&b.bridge);
        long long published = counterOf(bridgeCounters(&a), "published");
        std::string text = std::string("held-") + how;
        ASSERT_EQ(hostRtzc(a, {"send", "--kind", "5", "--text", text, "--repeat", std::to_string(held)}), 0);
        ASSERT_TRUE(waitUntil([&] { return counterOf(bridgeCounters(&a), "published") >= published + held; }, 30000))
            << fileText(a.bridge.log);
        if (how[0] == 's')
            rabbitStopNode(&rabbit, 0);
        else
            rabbitKillNode(&rabbit, 0);
        ASSERT_EQ(rabbitRestartNode(&rabbit, 0), "");
        ASSERT_TRUE(hostStartBridge(&b, rabbitBroker(rabbit, 0), {"--kinds", "5"})) << fileText(b.bridge.log);
        for (int i = 0; i < held; i++) sent.push_back(text + "." + std::to_string(i));
        ASSERT_TRUE(waitUntil([&] { return listenerLines(onB).size() >= sent.size(); }, 60000))
            << listenerLines(onB).size();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        expectOnceInOrder(onB, sent);
        ASSERT_FALSE(HasFatalFailure());
    }
}

// B's bridge on one node is stopped with SIGTERM at a random point of each
// of ten streams at full speed, and killed at a random point of each of ten
// streams of 20,000, and started again each time: nothing is lost (what the
// killed bridge had not acknowledged the node hands to the next one; what it
// had, its journal).
TEST_F(BridgeRabbitTest, OneNodeLosesNothingWhenTheReceivingBridgeStopsOrDiesMidStream) {
    RabbitSettings s;
    START_RABBIT(s);
    startHosts(0, 0);
    ASSERT_FALSE(HasFatalFailure());
    MidStreamRounds term;
    term.sig = SIGTERM;
    {
        SCOPED_TRACE("SIGTERM");
        stopMidStream(&a, &b, rabbitBroker(rabbit, 0), term);
    }
    ASSERT_FALSE(HasFailure());
    MidStreamRounds kill = term;
    kill.sig = SIGKILL;
    kill.count = 20000;
    kill.maxDelayMs = 3000;
    SCOPED_TRACE("SIGKILL");
    stopMidStream(&a, &b, rabbitBroker(rabbit, 0), kill);
    std::string cb = bridgeCounters(&b);
    EXPECT_EQ(counterOf(cb, "malformed"), 0);
}

// Three nodes, quorum queues: exactly once and in order while all run, and
// nothing lost when the node that leads B's queue is stopped and, later,
// killed mid-stream (each comes back after a short while). The stall each
// outage causes is printed.
TEST_F(BridgeRabbitTest, QuorumClusterLosesNothingWhenTheLeaderOfBsQueueStopsOrDies) {
    RabbitSettings s;
    s.nodes = 3;
    s.durableQueueType = "quorum";
    START_RABBIT(s);
    startHosts(0, 2);
    ASSERT_FALSE(HasFatalFailure());
    Listener onB;
    ASSERT_TRUE(hostListen(&b, &onB, "0.0.0.0@hostb/902.0", {"--kind", "5"}));
    std::vector<std::string> sent = stream("run", 4, 250, 50, [] {});
    uint64_t t0 = nowMs();
    awaitLines(onB, sent.size(), 60000, t0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    expectOnceInOrder(onB, sent);
    ASSERT_FALSE(HasFatalFailure());

    // B's session is a quorum queue with a member on each node.
    const std::string &queue = kQueueB;
    std::string line = queueLine();
    ASSERT_EQ(line.rfind(queue + "\tquorum\t", 0), 0u) << line;
    for (const RabbitNode &n : rabbit.nodes) EXPECT_NE(line.find(n.name), std::string::npos) << line;
    for (const char *how : {"stopped", "killed"}) {
        SCOPED_TRACE(how);
        int leader = rabbitQueueLeader(rabbit, 0, queue);
        if (leader < 0) leader = rabbitQueueLeader(rabbit, 1, queue);
        ASSERT_GE(leader, 0) << "no leader for " << queue;
        size_t had = listenerLines(onB).size();
        uint64_t outageAt = 0;
        std::vector<std::string> more = stream(std::string("after-") + how, 10, 100, 100, [&] {
            outageAt = nowMs();
            if (how[0] == 's')
                rabbitStopNode(&rabbit, static_cast<size_t>(leader), 0);
            else
                rabbitKillNode(&rabbit, static_cast<size_t>(leader));
        });
        sent.insert(sent.end(), more.begin(), more.end());
        // The node comes back; until then what B's queue holds waits on the others.
        std::string back = rabbitRestartNode(&rabbit, static_cast<size_t>(leader));
        ASSERT_EQ(back, "");
        uint64_t stall = awaitLines(onB, sent.size(), 120000, outageAt, had);
        uint64_t allAt = nowMs();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        expectOnceInOrder(onB, sent);
        ASSERT_FALSE(HasFatalFailure());
        printf(
            "[ rabbit   ] the leader of B's queue (%s) %s mid-stream: nothing lost; longest stall %.1f s; "
            "all there %.1f s after the outage\n",
            rabbit.nodes[static_cast<size_t>(leader)].name.c_str(), how, stall / 1000.0, (allAt - outageAt) / 1000.0);
        RecordProperty(std::string("stall_ms_") + how, static_cast<int>(stall));
    }
    std::string cb = bridgeCounters(&b);
    EXPECT_EQ(counterOf(cb, "missing"), 0);
    EXPECT_EQ(counterOf(cb, "malformed"), 0);
}

}  // namespace
