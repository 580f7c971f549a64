// rtzbridge when things die, with real processes: a broker killed under TLS
// bridges, a receiving bridge stopped or killed mid-stream, a second bridge
// on the same daemon, two bridges with one client id, forged origins. One
// Mosquitto started by the test, two hosts of this one build (hosta and
// hostb, told apart by RTZ_LOCAL_HOST).
#include "tests/support/bridge.h"
#include "ipc/ipcrec.h"
#include "ipc/ipcwire.h"
#include "tests/support/bridgewire.h"
#include "tests/support/midstream.h"
#include "tests/support/mqttpub.h"
#include "tools/rtzbridge/bridgemqtt.h"
#include "tools/rtzbridge/bridgewire.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void sleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A text message of kind 5 from a source on host srcHost, after our header
// (origin, run, sequence), for the topic rtz/5.
Publication publication(const char *origin, uint64_t run, uint64_t seq, const char *srcHost, const std::string &text) {
    IpcContextId source = {};
    strncpy(source.hostName, srcHost, IpcHostNameMax);
    source.word4 = 55;
    IpcMessage m = {};
    m.kind = 5;
    m.source = &source;
    m.type = IpcTypeString;
    m.payload.text = const_cast<char *>(text.c_str());
    return Publication{"rtz/5", bridgePayload(origin, run, seq, &m)};
}

class BridgeRecoveryTest : public ::testing::Test {
  public:
    std::string dir;
    Broker broker;
    Host a, b;
    std::string certs;

    void SetUp() override {
        dir = makeTempDir("rtzbridge-recovery");
        ASSERT_FALSE(dir.empty());
        certs = dir + "/broker";
        ASSERT_TRUE(hostPrepare(&a, "hosta", RTZ_BIN_DIR, dir + "/a"));
        ASSERT_TRUE(hostPrepare(&b, "hostb", RTZ_BIN_DIR, dir + "/b"));
        ASSERT_EQ(mkdir(certs.c_str(), 0700), 0);
    }

    void TearDown() override {
        for (Host *h : {&a, &b}) hostStop(h);
        brokerStop(&broker);
        testFolderEnd(dir, HasFailure(), {"/a/bridge.log", "/b/bridge.log"});
    }

    // The broker with a TLS listener beside the plain one.
    void startTlsBroker() {
        ASSERT_TRUE(makeCertificates(RTZ_OPENSSL, certs));
        broker.tlsPort = freePort();
        broker.tlsConfig =
            "cafile " + certs + "/ca.crt\ncertfile " + certs + "/server.crt\nkeyfile " + certs + "/server.key\n";
        ASSERT_TRUE(brokerStart(&broker, certs)) << fileText(certs + "/broker1.log");
    }

    std::vector<std::string> tlsArgs() {
        return {"--port", std::to_string(broker.tlsPort), "--ca-file", certs + "/ca.crt"};
    }

    // Sends count texts "tag.i" of kind 5 from A, in one run of rtzc.
    void sendFromA(const std::string &tag, int count, int word4) {
        ASSERT_EQ(hostRtzc(a, {"send", "--kind", "5", "--text", tag, "--repeat", std::to_string(count), "--id",
                               "0.0.0.0@" + a.name + "/" + std::to_string(word4) + ".0"}),
                  0);
    }

    // Waits until the broker has saved its persistence after now (it saves
    // every autosave_interval, 1 s here); false when it does not in 10 s.
    bool waitSaved() {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        return waitUntil(
            [&] {
                struct stat st;
                if (stat((broker.dir + "/mosquitto.db").c_str(), &st) != 0) return false;
                return st.st_mtim.tv_sec > now.tv_sec ||
                       (st.st_mtim.tv_sec == now.tv_sec && st.st_mtim.tv_nsec > now.tv_nsec);
            },
            10000);
    }

    // How often line occurs in the host's bridge log.
    static size_t logCount(const Host &h, const std::string &line) {
        std::string t = fileText(h.bridge.log);
        size_t n = 0;
        for (size_t at = 0; (at = t.find(line, at)) != std::string::npos; at += line.size()) n++;
        return n;
    }
};

// --- reconnects ---

// The broker dies by SIGKILL (no TLS close) three times under two TLS
// bridges; each time both come back, and what A carried meanwhile reaches B
// once, in order.
TEST_F(BridgeRecoveryTest, TlsBridgesReconnectAfterTheBrokerIsKilled) {
    startTlsBroker();
    ASSERT_TRUE(hostStartDaemon(&a));
    ASSERT_TRUE(hostStartDaemon(&b));
    std::vector<std::string> args = tlsArgs();
    args.insert(args.end(), {"--kinds", "5"});
    ASSERT_TRUE(hostStartBridge(&a, broker, args)) << fileText(a.bridge.log);
    ASSERT_TRUE(hostStartBridge(&b, broker, args)) << fileText(b.bridge.log);
    ASSERT_NE(fileText(a.bridge.log).find("(TLS)"), std::string::npos);
    Listener onB;
    ASSERT_TRUE(hostListen(&b, &onB, "0.0.0.0@hostb/902.0", {"--kind", "5"}));
    int total = 0;
    for (int round = 0; round < 3; round++) {
        std::string tag = "k" + std::to_string(round);
        sendFromA(tag + "a", 300, 700 + round);
        total += 300;
        ASSERT_TRUE(waitUntil([&] { return textsOf(onB).size() >= static_cast<size_t>(total); }, 30000))
            << round << ": " << textsOf(onB).size();
        // Let the broker save the sessions (what it keeps across a kill is
        // its latest save), then kill it.
        ASSERT_TRUE(waitSaved());
        size_t lostA = logCount(a, "lost the broker"), lostB = logCount(b, "lost the broker");
        kill(broker.proc.pid, SIGKILL);
        ASSERT_TRUE(childWait(&broker.proc, 10000));
        ASSERT_TRUE(waitUntil([&] { return logCount(a, "lost the broker") > lostA; }, 20000));
        ASSERT_TRUE(waitUntil([&] { return logCount(b, "lost the broker") > lostB; }, 20000));
        sendFromA(tag + "b", 300, 800 + round);  // waits in A's queue
        total += 300;
        sleepMs(2000);
        size_t againA = logCount(a, "connected again"), againB = logCount(b, "connected again");
        ASSERT_TRUE(brokerStart(&broker, broker.dir));
        ASSERT_TRUE(waitUntil([&] { return logCount(a, "connected again") > againA; }, 20000)) << round;
        ASSERT_TRUE(waitUntil([&] { return logCount(b, "connected again") > againB; }, 20000)) << round;
        ASSERT_TRUE(waitUntil([&] { return textsOf(onB).size() >= static_cast<size_t>(total); }, 30000))
            << round << ": " << textsOf(onB).size();
    }
    sleepMs(500);
    std::vector<std::string> got = textsOf(onB);
    ASSERT_EQ(got.size(), static_cast<size_t>(total));
    std::vector<std::string> want;
    for (int round = 0; round < 3; round++)
        for (const char *half : {"a", "b"})
            for (int i = 0; i < 300; i++) want.push_back("k" + std::to_string(round) + half + "." + std::to_string(i));
    for (size_t i = 0; i < want.size(); i++) ASSERT_EQ(got[i], want[i]) << i;
    std::string cb = bridgeCounters(&b);
    EXPECT_EQ(counterOf(cb, "missing"), 0);
    EXPECT_GE(counterOf(cb, "connects"), 4);
}

// A partition: the broker stops answering (SIGSTOP) for longer than twice
// the keepalive while A streams; both TLS bridges notice and try again,
// and when it answers again (SIGCONT) everything reaches B once, in order.
TEST_F(BridgeRecoveryTest, TlsBridgesComeBackAfterAPartition) {
    startTlsBroker();
    ASSERT_TRUE(hostStartDaemon(&a));
    ASSERT_TRUE(hostStartDaemon(&b));
    std::vector<std::string> args = tlsArgs();
    args.insert(args.end(), {"--kinds", "5", "--keepalive", "5"});
    ASSERT_TRUE(hostStartBridge(&a, broker, args)) << fileText(a.bridge.log);
    ASSERT_TRUE(hostStartBridge(&b, broker, args)) << fileText(b.bridge.log);
    Listener onB;
    ASSERT_TRUE(hostListen(&b, &onB, "0.0.0.0@hostb/902.0", {"--kind", "5"}));
    sendFromA("p", 200, 700);
    ASSERT_TRUE(waitUntil([&] { return textsOf(onB).size() >= 200; }, 30000)) << textsOf(onB).size();
    ASSERT_EQ(kill(broker.proc.pid, SIGSTOP), 0);
    sendFromA("q", 300, 701);
    ASSERT_TRUE(
        waitUntil([&] { return logCount(a, "lost the broker") >= 1 && logCount(b, "lost the broker") >= 1; }, 30000));
    sleepMs(3000);
    ASSERT_EQ(kill(broker.proc.pid, SIGCONT), 0);
    ASSERT_TRUE(
        waitUntil([&] { return logCount(a, "connected again") >= 1 && logCount(b, "connected again") >= 1; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return textsOf(onB).size() >= 500; }, 30000)) << textsOf(onB).size();
    sleepMs(500);
    std::vector<std::string> got = textsOf(onB);
    ASSERT_EQ(got.size(), 500u);
    for (int i = 0; i < 500; i++)
        ASSERT_EQ(got[static_cast<size_t>(i)], (i < 200 ? "p." : "q.") + std::to_string(i < 200 ? i : i - 200)) << i;
    EXPECT_EQ(counterOf(bridgeCounters(&b), "missing"), 0);
}

// The broker's name as a bridge looks it up: a hosts file of the test's,
// bound over /etc/hosts in a user and mount namespace of the bridge's own
// (unshare(1)), so that the test can move the name. The command to run a
// bridge under, or empty with *why set when this machine does not allow it.
std::vector<std::string> privateHosts(const std::string &hosts, std::string *why) {
    std::vector<std::string> wrap = {"/usr/bin/unshare",
                                     "--user",
                                     "--map-root-user",
                                     "--mount",
                                     "/bin/sh",
                                     "-c",
                                     "mount --bind \"$0\" /etc/hosts && exec \"$@\"",
                                     hosts};
    if (access(wrap[0].c_str(), X_OK) != 0) {
        *why = wrap[0] + " is missing";
        return {};
    }
    std::string out;
    std::vector<std::string> probe(wrap.begin() + 1, wrap.end());
    probe.insert(probe.end(), {"getent", "hosts", "rtzbroker"});
    if (childRun(wrap[0], probe, {}, &out) != 0 || out.find("rtzbroker") == std::string::npos) {
        *why = "no namespace with its own /etc/hosts: " + out;
        return {};
    }
    return wrap;
}

// The broker dies by SIGKILL and comes back under the same name at another
// address: both bridges look the name up again, find it there, and what A
// carried meanwhile reaches B once, in order.
TEST_F(BridgeRecoveryTest, BridgesFindTheBrokerUnderItsNameAtANewAddress) {
    std::string hosts = dir + "/hosts", why;
    ASSERT_TRUE(fileWrite(hosts, "127.0.0.1 rtzbroker\n"));
    std::vector<std::string> wrap = privateHosts(hosts, &why);
    if (wrap.empty()) GTEST_SKIP() << "cannot give the bridges a name to move, so not tried: " << why;
    a.bridgeWrap = b.bridgeWrap = wrap;
    ASSERT_TRUE(brokerStart(&broker, certs));
    ASSERT_TRUE(hostStartDaemon(&a));
    ASSERT_TRUE(hostStartDaemon(&b));
    for (Host *h : {&a, &b}) {
        ASSERT_TRUE(hostStartBridge(h, broker, {"--broker", "rtzbroker", "--kinds", "5"})) << fileText(h->bridge.log);
        ASSERT_NE(fileText(h->bridge.log).find("connected to the broker at rtzbroker:"), std::string::npos)
            << fileText(h->bridge.log);
    }
    Listener onB;
    ASSERT_TRUE(hostListen(&b, &onB, "0.0.0.0@hostb/902.0", {"--kind", "5"}));
    sendFromA("n", 300, 700);
    ASSERT_TRUE(waitUntil([&] { return textsOf(onB).size() >= 300; }, 30000)) << textsOf(onB).size();
    ASSERT_TRUE(waitSaved());
    kill(broker.proc.pid, SIGKILL);
    ASSERT_TRUE(childWait(&broker.proc, 10000));
    ASSERT_TRUE(
        waitUntil([&] { return logCount(a, "lost the broker") >= 1 && logCount(b, "lost the broker") >= 1; }, 20000));
    // The name moves; nothing listens at the old address any more.
    ASSERT_TRUE(fileWrite(hosts, "127.0.0.2 rtzbroker\n"));
    sendFromA("m", 300, 701);  // waits in A's queue
    ASSERT_TRUE(brokerMove(&broker, "127.0.0.2")) << fileText(broker.dir + "/broker2.log");
    ASSERT_TRUE(
        waitUntil([&] { return logCount(a, "connected again") >= 1 && logCount(b, "connected again") >= 1; }, 30000))
        << fileText(a.bridge.log) << fileText(b.bridge.log);
    ASSERT_TRUE(waitUntil([&] { return textsOf(onB).size() >= 600; }, 30000)) << textsOf(onB).size();
    sleepMs(500);
    std::vector<std::string> got = textsOf(onB);
    ASSERT_EQ(got.size(), 600u);
    for (int i = 0; i < 600; i++)
        ASSERT_EQ(got[static_cast<size_t>(i)], (i < 300 ? "n." : "m.") + std::to_string(i % 300)) << i;
    EXPECT_EQ(counterOf(bridgeCounters(&b), "missing"), 0);
}

// --- one bridge per daemon and per client id ---

// A second bridge on the same daemon (the same runtime folder) refuses to
// start, with status 2; once the first has stopped, a new one starts.
TEST_F(BridgeRecoveryTest, ASecondBridgeOnTheDaemonIsRefused) {
    ASSERT_TRUE(brokerStart(&broker, certs));
    ASSERT_TRUE(hostStartDaemon(&b));
    ASSERT_TRUE(hostStartBridge(&b, broker, {"--kinds", "5"})) << fileText(b.bridge.log);
    std::string out;
    EXPECT_EQ(
        childRun(b.bin + "/rtzbridge", {"--config", b.dir + "/bridge.conf", "--client-id", "other"}, hostEnv(b), &out),
        2)
        << out;
    EXPECT_NE(out.find("another bridge already serves this daemon"), std::string::npos) << out;
    EXPECT_EQ(out.find("connecting to the broker"), std::string::npos) << out;
    // The first goes on; stopped, it leaves the place to a new one.
    EXPECT_EQ(childStop(&b.bridge), 0);
    ASSERT_TRUE(hostStartBridge(&b, broker, {"--kinds", "5"})) << fileText(b.bridge.log);
}

// Two bridges with one client id (on two daemons) take the connection from
// each other: both are told that another client probably uses their id, and
// they back off.
TEST_F(BridgeRecoveryTest, TwoBridgesWithOneClientIdAreReported) {
    ASSERT_TRUE(brokerStart(&broker, certs));
    ASSERT_TRUE(hostStartDaemon(&a));
    ASSERT_TRUE(hostStartDaemon(&b));
    ASSERT_TRUE(hostStartBridge(&a, broker, {"--client-id", "same"})) << fileText(a.bridge.log);
    ASSERT_TRUE(hostStartBridge(&b, broker, {"--client-id", "same"}, false));
    const std::string said = "probably another client uses the client id same";
    ASSERT_TRUE(waitUntil([&] { return logCount(a, said) + logCount(b, said) >= 1; }, 40000))
        << fileText(a.bridge.log) << fileText(b.bridge.log);
    long long takeovers = counterOf(bridgeCounters(&a), "takeovers") + counterOf(bridgeCounters(&b), "takeovers");
    EXPECT_GE(takeovers, static_cast<long long>(BRIDGE_TAKEOVER_REPORT));
    // Alone again, the one left keeps its connection.
    childStop(&b.bridge);
    sleepMs(3000);
    size_t lost = logCount(a, "lost the broker");
    sleepMs(3000);
    EXPECT_EQ(logCount(a, "lost the broker"), lost) << fileText(a.bridge.log);
}

// A password file that others may read is refused (status 2) before any
// connection; a prefix with a '.' too.
TEST_F(BridgeRecoveryTest, OpenPasswordFileAndDottedPrefixAreRefused) {
    ASSERT_TRUE(fileWrite(a.dir + "/pw", "secret\n"));
    ASSERT_EQ(chmod((a.dir + "/pw").c_str(), 0644), 0);
    struct Case {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{"--user", "alice", "--password-file", a.dir + "/pw"}, "is open to others (mode 0644)"},
        {{"--prefix", "lab.rtz"}, "prefix \"lab.rtz\" has a '.'"},
    };
    for (const Case &c : cases) {
        std::string out;
        EXPECT_EQ(childRun(a.bin + "/rtzbridge", c.args, hostEnv(a), &out), 2) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
}

// A broker that grants the bridge's subscription QoS 0 only (max_qos 0):
// the bridge says what that costs on its "connected" line, which comes once
// the broker has answered the subscription.
TEST_F(BridgeRecoveryTest, ASubscriptionWithoutQos1IsSaid) {
    broker.more = "max_qos 0\n";
    ASSERT_TRUE(brokerStart(&broker, certs));
    ASSERT_TRUE(hostStartDaemon(&a));
    ASSERT_TRUE(hostStartBridge(&a, broker, {"--kinds", "5"})) << fileText(a.bridge.log);
    EXPECT_NE(fileText(a.bridge.log)
                  .find("connected to the broker at 127.0.0.1:" + std::to_string(broker.port) +
                        " as rtzbridge-hosta, but it grants the subscription to rtz/+ QoS 0 only"),
              std::string::npos)
        << fileText(a.bridge.log);
}

// --- origins ---

// What claims to come from the receiving host, from "zhnmDFLT" or from no
// host is never delivered, and counted as forged; a good message among them
// goes through.
TEST_F(BridgeRecoveryTest, ForgedOriginsAreCountedAndNeverDelivered) {
    ASSERT_TRUE(brokerStart(&broker, certs));
    ASSERT_TRUE(hostStartDaemon(&b));
    ASSERT_TRUE(hostStartBridge(&b, broker, {"--kinds", "5"})) << fileText(b.bridge.log);
    Listener onB;
    ASSERT_TRUE(hostListen(&b, &onB, "0.0.0.0@hostb/902.0", {"--kind", "5"}));
    std::vector<Publication> list = {
        publication("zhnmDFLT", 1, 1, "zhnmDFLT", "default token"),
        publication("", 1, 1, "", "no host"),
        publication("hostb", 1, 1, "hostb", "this host, another run"),
        publication("hostc", 1, 1, "zhnmDFLT", "source the default token"),
        publication("hostc", 1, 2, "hostb", "source this host"),
        publication("hostc", 1, 3, "", "source without a host"),
        publication("hostc", 1, 4, "hostc", "good"),
    };
    ASSERT_TRUE(publishAll(broker.port, list));
    ASSERT_TRUE(waitUntil([&] { return counterOf(bridgeCounters(&b), "received") == 7; }, 20000));
    sleepMs(300);
    std::vector<std::string> got = textsOf(onB);
    ASSERT_EQ(got.size(), 1u) << got[0];
    EXPECT_EQ(got[0], "good");
    std::string cb = bridgeCounters(&b);
    EXPECT_EQ(counterOf(cb, "forged"), 6);
    EXPECT_EQ(counterOf(cb, "delivered"), 1);
    EXPECT_EQ(counterOf(cb, "own"), 0);
}

// --- nothing acknowledged is lost ---

// The plain broker, both daemons and both bridges (kind 5), then the rounds.
void roundsOnMosquitto(BridgeRecoveryTest *t, const MidStreamRounds &how) {
    ASSERT_TRUE(brokerStart(&t->broker, t->certs));
    for (Host *h : {&t->a, &t->b}) ASSERT_TRUE(hostStartDaemon(h));
    for (Host *h : {&t->a, &t->b})
        ASSERT_TRUE(hostStartBridge(h, t->broker, {"--kinds", "5"})) << fileText(h->bridge.log);
    stopMidStream(&t->a, &t->b, t->broker, how);
}

TEST_F(BridgeRecoveryTest, SigtermOfTheReceivingBridgeMidStreamLosesNothing) {
    MidStreamRounds how;
    how.sig = SIGTERM;
    roundsOnMosquitto(this, how);
}

TEST_F(BridgeRecoveryTest, KillOfTheReceivingBridgeMidStreamLosesNothing) {
    MidStreamRounds how;
    how.sig = SIGKILL;
    how.count = 20000;
    how.maxDelayMs = 3000;
    roundsOnMosquitto(this, how);
}

}  // namespace
