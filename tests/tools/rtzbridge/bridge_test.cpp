// rtzbridge with real processes: one Mosquitto broker started by the test,
// hosts of this one build told apart by RTZ_LOCAL_HOST (hosta, hostb and, in
// one test, hostc), each with its daemon in its own runtime folder and one bridge, rtzc listeners
// and senders; and a plain MQTT client in the test that publishes what a
// broken or hostile peer would.
#include "tests/support/bridge.h"
#include "ipc/ipcrec.h"
#include "ipc/ipcwire.h"
#include "rtz_version.h"
#include "tests/support/bridgewire.h"
#include "tests/support/mqttpub.h"
#include "tools/rtzbridge/bridgewire.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace {

// A text message of kind from source, to destination (null: everybody),
// after our header (origin, run, sequence).
Publication publication(int32_t kind, const char *origin, uint64_t run, uint64_t seq, const IpcContextId &source,
                        const IpcContextId *destination, const std::string &text) {
    // The message only borrows source, destination and text, and the const_casts are there because
    // its fields are plain pointers. That is enough: bridgePayload turns the message into bytes,
    // so what is returned no longer depends on these arguments.
    IpcMessage m = {};
    m.kind = kind;
    m.source = const_cast<IpcContextId *>(&source);
    m.destination = const_cast<IpcContextId *>(destination);
    m.type = IpcTypeString;
    m.payload.text = const_cast<char *>(text.c_str());
    return Publication{"rtz/" + std::to_string(kind), bridgePayload(origin, run, seq, &m)};
}

IpcContextId idOf(const char *host, int32_t word4) {
    IpcContextId id = {};
    // The id was zeroed above, which ends any name shorter than IpcHostNameMax; strncpy itself
    // writes no ending zero for a name that fills the limit.
    strncpy(id.hostName, host, IpcHostNameMax);
    id.word4 = word4;
    return id;
}

// The payload text of delivery lines ("... text=\"T\"" or similar): the
// lines that carry text.
bool lineHasText(const std::string &line, const std::string &text) {
    // The quotes on both sides make this a match of the whole text: looking for r.1 does not find
    // a line that carries r.10.
    return line.find("\"" + text + "\"") != std::string::npos;
}

// The fixture prepares folders for three hosts and leaves all processes to the tests. Most tests
// call startAll for the broker and hosts a and b; those that need another order or expect a start
// to fail begin the processes themselves. gtest makes a new fixture for each test, so no broker,
// daemon or log is shared between them.
class BridgeTest : public ::testing::Test {
  protected:
    std::string dir;
    Broker broker;
    Host a, b, c;  // c runs only where a test starts it

    // A failed ASSERT here makes gtest skip the test body but still run TearDown, which therefore
    // also meets hosts and a broker that were never started.
    void SetUp() override {
        dir = makeTempDir("rtzbridge-test");
        ASSERT_FALSE(dir.empty());
        const char *names[] = {"hosta", "hostb", "hostc"};
        int i = 0;
        for (Host *h : {&a, &b, &c}) {
            const std::string name = names[i++];
            // The folder is named by what follows "host": hosta lives in dir/a, hostb in dir/b.
            // TearDown's log paths and the tests rely on these short names.
            ASSERT_TRUE(hostPrepare(h, name, RTZ_BIN_DIR, dir + "/" + name.substr(4)));
        }
        // Made here and not by startAll, because the TLS test writes its certificates into this
        // folder before the broker starts.
        ASSERT_EQ(mkdir((dir + "/broker").c_str(), 0700), 0);
    }

    void TearDown() override {
        // The hosts are stopped before the broker, so their bridges do not spend the end of the
        // test trying to reconnect. Host c is in the list even though most tests never start it.
        for (Host *h : {&a, &b, &c}) hostStop(h);
        brokerStop(&broker);
        testFolderEnd(dir, HasFailure(), {"/a/bridge.log", "/b/bridge.log", "/c/bridge.log", "/broker/broker1.log"});
    }

    // The order matters: a bridge needs the broker's port and a daemon to join, so both are there
    // before it starts. The argument lists are per host, so that one side can be given, for
    // example, a small queue limit.
    void startAll(const std::vector<std::string> &bridgeArgsA, const std::vector<std::string> &bridgeArgsB) {
        ASSERT_TRUE(brokerStart(&broker, dir + "/broker")) << fileText(dir + "/broker/broker1.log");
        ASSERT_TRUE(hostStartDaemon(&a));
        ASSERT_TRUE(hostStartDaemon(&b));
        ASSERT_TRUE(hostStartBridge(&a, broker, bridgeArgsA)) << fileText(a.bridge.log);
        ASSERT_TRUE(hostStartBridge(&b, broker, bridgeArgsB)) << fileText(b.bridge.log);
    }

    // True when the daemons have the monitor window (the bridge joined them).
    bool monitorJoined(const Host &h) { return fileText(h.bridge.log).find("joined the daemon") != std::string::npos; }
};

// Both bridges joined their daemon's monitor window.
#define NEED_MONITOR()                                           \
    do {                                                         \
        ASSERT_TRUE(monitorJoined(a)) << fileText(a.bridge.log); \
        ASSERT_TRUE(monitorJoined(b)) << fileText(b.bridge.log); \
    } while (0)

// --- local to remote (through the monitor window) ---

TEST_F(BridgeTest, CarriedKindReachesTheOtherHostOnceInOrderAndNeverComesBack) {
    startAll({"--kinds", "5"}, {"--kinds", "5"});
    // As NEED_MONITOR is a macro, its ASSERTs return from the test body itself; inside a helper
    // function they would leave just the helper and the test would go on. Tests that carry local
    // messages need it, because a bridge that is not in the monitor window sees none of them.
    NEED_MONITOR();
    Listener onA, onB, onBOther;
    // This listener takes both kinds, so it shows two things at once: that kind 6 was really sent
    // on A, and, by a count above 201, any kind 5 message that came back from B.
    ASSERT_TRUE(hostListen(&a, &onA, "0.0.0.0@" + a.name + "/901.0", {"--kind", "5", "--kind", "6"}));
    ASSERT_TRUE(hostListen(&b, &onB, "0.0.0.0@hostb/902.0", {"--kind", "5"}));
    ASSERT_TRUE(hostListen(&b, &onBOther, "0.0.0.0@hostb/903.0", {"--kind", "6"}));
    const int n = 200;
    // With --repeat, rtzc adds a counter to the text, giving m.0 to m.199, which is what lets the
    // loop below check the order. The fixed --id makes the from= part of the lines predictable.
    ASSERT_EQ(hostRtzc(a, {"send", "--kind", "5", "--text", "m", "--repeat", std::to_string(n), "--id",
                           "0.0.0.0@" + a.name + "/904.0"}),
              0);
    // Kind 6 is not carried: it stays on A.
    ASSERT_EQ(hostRtzc(a, {"send", "--kind", "6", "--text", "local", "--id", "0.0.0.0@" + a.name + "/904.0"}), 0);
    // The wait accepts n or more, and the exact count is checked after the pause. Checking for
    // equality here could pass at the moment the last good message arrives, before an extra one
    // does.
    ASSERT_TRUE(waitUntil([&] { return listenerLines(onB).size() >= static_cast<size_t>(n); }, 30000))
        << listenerLines(onB).size();
    // Give a stray duplicate or echo the time to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<std::string> got = listenerLines(onB);
    // An ASSERT, because the loop below indexes got up to n - 1.
    ASSERT_EQ(got.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        EXPECT_TRUE(lineHasText(got[i], "m." + std::to_string(i))) << i << ": " << got[i];
        EXPECT_NE(got[i].find("from=0.0.0.0@" + a.name + "/904.0"), std::string::npos) << got[i];
    }
    // The [0] is evaluated just when the expectation fails, that is when the list has a line to
    // show, so it does no harm on an empty list.
    EXPECT_TRUE(listenerLines(onBOther).empty()) << listenerLines(onBOther)[0];
    // A's own listener has the n + 1 local messages and nothing more.
    ASSERT_TRUE(waitUntil([&] { return listenerLines(onA).size() >= static_cast<size_t>(n + 1); }, 10000));
    EXPECT_EQ(listenerLines(onA).size(), static_cast<size_t>(n + 1));
    // The counters confirm the listeners' view: A's bridge saw 201 messages in its monitor window,
    // took 200 and left the one of kind 6, and delivered nothing since B sent nothing.
    std::string ca = bridgeCounters(&a), cb = bridgeCounters(&b);
    EXPECT_EQ(counterOf(ca, "carried"), n);
    EXPECT_EQ(counterOf(ca, "not-carried"), 1);
    EXPECT_EQ(counterOf(ca, "delivered"), 0);
    EXPECT_EQ(counterOf(cb, "delivered"), n);
    EXPECT_EQ(counterOf(cb, "duplicate"), 0);
    EXPECT_EQ(counterOf(cb, "missing"), 0);
    // B's bridge re-sent them from its own window: its monitor never saw them.
    EXPECT_EQ(counterOf(cb, "carried"), 0);
    EXPECT_EQ(counterOf(cb, "not-local"), 0);
}

TEST_F(BridgeTest, DestinationNamingBReachesOnlyItsMatchingListeners) {
    startAll({"--kinds", "5"}, {"--kinds", "5"});
    NEED_MONITOR();
    Listener b1, b2, a1;
    ASSERT_TRUE(hostListen(&b, &b1, "0.0.0.0@hostb/101.0", {"--kind", "5"}));
    ASSERT_TRUE(hostListen(&b, &b2, "0.0.0.0@hostb/102.0", {"--kind", "5"}));
    ASSERT_TRUE(hostListen(&a, &a1, "0.0.0.0@" + a.name + "/101.0", {"--kind", "5"}));
    // Sent before the message to everybody, so that the order tells the result: b1 has this text
    // first, while the first and single line of b2 and of a1 must be the later one.
    ASSERT_EQ(hostRtzc(a, {"send", "--kind", "5", "--text", "only-b1", "--to", "0.0.0.0@hostb/101.0", "--id",
                           "0.0.0.0@" + a.name + "/105.0"}),
              0);
    ASSERT_EQ(hostRtzc(a, {"send", "--kind", "5", "--text", "all", "--id", "0.0.0.0@" + a.name + "/105.0"}), 0);
    // The wait covers B's listeners, whose messages cross the broker. A's own listener gets its
    // copy from the local daemon, and the pause below leaves time for it and for a wrongly
    // delivered extra line.
    ASSERT_TRUE(waitUntil([&] { return listenerLines(b1).size() >= 2 && listenerLines(b2).size() >= 1; }, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::string> l1 = listenerLines(b1), l2 = listenerLines(b2), l3 = listenerLines(a1);
    ASSERT_EQ(l1.size(), 2u);
    EXPECT_TRUE(lineHasText(l1[0], "only-b1")) << l1[0];
    ASSERT_EQ(l2.size(), 1u);
    EXPECT_TRUE(lineHasText(l2[0], "all")) << l2[0];
    ASSERT_EQ(l3.size(), 1u);
    EXPECT_TRUE(lineHasText(l3[0], "all")) << l3[0];
}

// Sends count texts "tag.i" of kind 5 from A in rounds of 50.
void sendRounds(Host *a, const std::string &tag, int from, int count) {
    // Each round is one run of rtzc with its own sender number, 7000 + i / 50: the round at i =
    // 500 sends as 7010. from and count must be multiples of 50, because a round is never
    // shortened; a count of 70 would send 100 messages.
    for (int i = from; i < from + count; i += 50) {
        std::vector<std::string> args = {
            "send",   "--kind", "5",
            "--text", tag,      "--repeat",
            "50",     "--id",   "0.0.0.0@" + a->name + "/" + std::to_string(7000 + i / 50) + ".0"};
        ASSERT_EQ(hostRtzc(*a, args), 0);
    }
}

TEST_F(BridgeTest, BrokerRestartMidStreamLosesNothingAndDuplicatesNothing) {
    startAll({"--kinds", "5"}, {"--kinds", "5"});
    NEED_MONITOR();
    Listener onB;
    ASSERT_TRUE(hostListen(&b, &onB, "0.0.0.0@hostb/902.0", {"--kind", "5"}));
    // Nothing waits for these to reach B before the restart, so the broker may go away with
    // messages still on their way. This is the case the test is after.
    sendRounds(&a, "r", 0, 500);
    // The restarted broker writes to broker2.log, hence the different name in the failure text.
    ASSERT_TRUE(brokerRestart(&broker, 300)) << fileText(dir + "/broker/broker2.log");
    sendRounds(&a, "r", 500, 500);  // while the bridges reconnect: they wait in A's queue
    // The long limit covers the reconnect of both bridges as well as the 1000 messages themselves.
    ASSERT_TRUE(waitUntil([&] { return listenerLines(onB).size() >= 1000; }, 60000)) << listenerLines(onB).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<std::string> got = listenerLines(onB);
    ASSERT_EQ(got.size(), 1000u);
    // In order per sender: each round's texts r.0 .. r.49 come in order, and
    // the rounds in the order sent.
    for (int i = 0; i < 1000; i++) {
        EXPECT_TRUE(lineHasText(got[i], "r." + std::to_string(i % 50))) << i << ": " << got[i];
        // For i = 523 the text is r.23 and the sender 7000 + 10 = 7010. The slash before the
        // number and the space after ".0" keep it from matching as a part of some longer address.
        EXPECT_NE(got[i].find("/" + std::to_string(7000 + i / 50) + ".0 "), std::string::npos) << i << ": " << got[i];
    }
    std::string ca = bridgeCounters(&a), cb = bridgeCounters(&b);
    // One connection from the start and at least one after the restart; a bridge may need more, so
    // the number is not fixed. The duplicate counter is left alone too: QoS 1 may send a message
    // again, and the 1000 lines already show that no repeat got through to the listener.
    EXPECT_GE(counterOf(ca, "connects"), 2);
    EXPECT_EQ(counterOf(ca, "overflow"), 0);
    EXPECT_EQ(counterOf(cb, "delivered"), 1000);
    EXPECT_EQ(counterOf(cb, "missing"), 0);
}

TEST_F(BridgeTest, OverflowWhileTheBrokerIsAwayIsCountedOnBothSides) {
    // A may hold 30 messages while B keeps the default limit, so a loss in this test can come from
    // A's outgoing queue alone.
    startAll({"--kinds", "5", "--queue-limit", "30"}, {"--kinds", "5"});
    NEED_MONITOR();
    Listener onB;
    ASSERT_TRUE(hostListen(&b, &onB, "0.0.0.0@hostb/902.0", {"--kind", "5"}));
    // A round with the broker present. The total of lost messages must be exactly 70 at the end,
    // so neither this round nor the last one may lose any.
    sendRounds(&a, "x", 0, 50);
    ASSERT_TRUE(waitUntil([&] { return listenerLines(onB).size() >= 50; }, 30000));
    brokerStop(&broker);
    // Sending has to wait until A's bridge knows that the broker is gone. Before that it might
    // still hand messages to the dying connection, and the split into 30 kept and 70 lost would
    // not be exact.
    ASSERT_TRUE(waitUntil([&] { return fileText(a.bridge.log).find("lost the broker") != std::string::npos; }, 20000));
    sendRounds(&a, "y", 0, 100);  // 30 wait, 70 are lost
    ASSERT_TRUE(waitUntil(
        [&] { return fileText(a.bridge.log).find("the outgoing queue is full") != std::string::npos; }, 10000));
    ASSERT_TRUE(brokerStart(&broker, broker.dir));  // the same port and persistence
    // 50 from the first round and the 30 that were kept make 80. Waiting for all of them also
    // means that A's queue has been emptied before the next round is sent.
    ASSERT_TRUE(waitUntil([&] { return listenerLines(onB).size() >= 80; }, 60000)) << listenerLines(onB).size();
    // This round is also what makes the loss visible on B: a gap is noticed when a later sequence
    // number arrives. If x took 1 to 50, the kept part of y has 51 to 80, the lost part 81 to 150,
    // and 151 then shows 70 missing.
    sendRounds(&a, "z", 0, 50);  // the queue takes messages again
    ASSERT_TRUE(waitUntil([&] { return listenerLines(onB).size() >= 130; }, 30000)) << listenerLines(onB).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string ca = bridgeCounters(&a), cb = bridgeCounters(&b);
    EXPECT_EQ(listenerLines(onB).size(), 130u);
    // A numbers a message before it tries to queue it, so a message lost to the full queue still
    // uses up a number. That is why the two sides can agree on 70.
    EXPECT_EQ(counterOf(ca, "overflow"), 70);
    EXPECT_EQ(counterOf(cb, "missing"), 70);  // B sees the gap in A's sequence
    EXPECT_NE(fileText(a.bridge.log).find("takes messages again; 70 were lost"), std::string::npos)
        << fileText(a.bridge.log);
}

// --- remote to local (what a broken or hostile peer publishes) ---

TEST_F(BridgeTest, FromTheBrokerOnlyGoodMessagesOnceInOrder) {
    // No NEED_MONITOR here: messages from the broker to local listeners do not pass through the
    // monitor window.
    startAll({"--kinds", "5"}, {"--kinds", "5"});
    Listener b1, b2;
    ASSERT_TRUE(hostListen(&b, &b1, "0.0.0.0@hostb/101.0", {"--kind", "5"}));
    ASSERT_TRUE(hostListen(&b, &b2, "0.0.0.0@hostb/102.0", {"--kind", "5"}));
    // No daemon or bridge runs for hostc in this test; the name exists only inside the published
    // bytes. dest is the address of listener b1, so b2 must not get what is sent to it.
    IpcContextId src = idOf("hostc", 55), dest = idOf("hostb", 101), mine = idOf("hostb", 7);
    std::vector<Publication> list;
    for (int i = 1; i <= 3; i++)
        list.push_back(publication(5, "hostc", 42, i, src, nullptr, "good" + std::to_string(i)));
    list.push_back(publication(5, "hostc", 42, 2, src, nullptr, "good2"));     // duplicate
    list.push_back(publication(5, "hostb", 42, 9, mine, nullptr, "echo"));     // our origin, not our run: forged
    list.push_back(publication(5, "hostd", 42, 1, src, nullptr, "mismatch"));  // origin not the source's host
    list.push_back(publication(5, "hostc", 42, 4, src, &dest, "to-b1"));       // addressed to one listener
    // The encoded message still says kind 5 while the topic says 6. The two must agree, so this
    // counts as malformed, and its sequence 5 stays missing.
    Publication wrongTopic = publication(5, "hostc", 42, 5, src, nullptr, "wrong topic");
    wrongTopic.topic = "rtz/6";
    list.push_back(wrongTopic);
    Publication cut = publication(5, "hostc", 42, 6, src, nullptr, "cut");
    // The header keeps the old inner length, so the payload is now 5 bytes shorter than it claims
    // to be.
    cut.payload.resize(cut.payload.size() - 5);
    list.push_back(cut);
    // These bytes have no valid header either, yet the payload is expected under oversize and not
    // malformed: the size is judged first.
    list.push_back(Publication{"rtz/5", std::vector<unsigned char>(BRIDGE_PAYLOAD_MAX + 100, 'o')});  // oversize
    list.push_back(Publication{"rtz/5", {}});                                                         // empty
    list.push_back(publication(5, "hostc", 42, 7, src, nullptr, "last"));
    ASSERT_TRUE(publishAll(broker.port, list));
    // "last" was published after all the bad ones, so its arrival also shows that B has got past
    // them and that none of them stopped the bridge.
    ASSERT_TRUE(waitUntil([&] { return listenerLines(b1).size() >= 5; }, 20000)) << listenerLines(b1).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<std::string> l1 = listenerLines(b1), l2 = listenerLines(b2);
    const char *want1[] = {"good1", "good2", "good3", "to-b1", "last"};
    ASSERT_EQ(l1.size(), 5u);
    for (int i = 0; i < 5; i++) EXPECT_TRUE(lineHasText(l1[i], want1[i])) << l1[i];
    const char *want2[] = {"good1", "good2", "good3", "last"};
    ASSERT_EQ(l2.size(), 4u);
    for (int i = 0; i < 4; i++) EXPECT_TRUE(lineHasText(l2[i], want2[i])) << l2[i];
    EXPECT_NE(l1[0].find("from=0.0.0.0@hostc/55.0"), std::string::npos) << l1[0];
    std::string cb = bridgeCounters(&b);
    // The verdicts add up to the 12 published: 5 delivered, 1 duplicate, 1 forged, 1 mismatch, 1
    // oversize and 3 malformed (wrong topic, cut, empty). Adding a message to the list means
    // adjusting one of these numbers.
    EXPECT_EQ(counterOf(cb, "received"), static_cast<long long>(list.size()));
    EXPECT_EQ(counterOf(cb, "delivered"), 5);
    EXPECT_EQ(counterOf(cb, "duplicate"), 1);
    EXPECT_EQ(counterOf(cb, "own"), 0);
    EXPECT_EQ(counterOf(cb, "forged"), 1);
    EXPECT_EQ(counterOf(cb, "mismatch"), 1);
    EXPECT_EQ(counterOf(cb, "oversize"), 1);
    EXPECT_EQ(counterOf(cb, "malformed"), 3);
    EXPECT_EQ(counterOf(cb, "missing"), 2);  // sequences 5 and 6 of hostc never came whole
    // Nothing from another host is published again by B.
    EXPECT_EQ(counterOf(cb, "carried"), 0);
}

TEST_F(BridgeTest, DaemonGoneAndBackTheBridgeJoinsTheNewOne) {
    startAll({"--kinds", "5"}, {"--kinds", "5"});
    NEED_MONITOR();
    // rtzc's close ends the daemon of host b. The test waits first for the process to exit and
    // then for the bridge to notice, because a message published earlier might still find the old
    // daemon.
    ASSERT_EQ(hostRtzc(b, {"close"}), 0);
    ASSERT_TRUE(childWait(&b.daemon, 20000));
    ASSERT_TRUE(
        waitUntil([&] { return fileText(b.bridge.log).find("the daemon has gone") != std::string::npos; }, 20000));
    // Meanwhile a message from the broker finds no daemon: counted, dropped.
    IpcContextId src = idOf("hostc", 55);
    ASSERT_TRUE(publishAll(broker.port, {publication(5, "hostc", 1, 1, src, nullptr, "nobody")}));
    // The counters are asked for again at each poll, as the message takes a moment to come through
    // the broker.
    ASSERT_TRUE(waitUntil([&] { return counterOf(bridgeCounters(&b), "send-failed") == 1; }, 20000));
    ASSERT_TRUE(hostStartDaemon(&b));
    Listener onB;
    ASSERT_TRUE(hostListen(&b, &onB, "0.0.0.0@hostb/102.0", {"--kind", "5"}));
    // A listener that is up does not mean that the bridge has joined too. Publishing before it has
    // would lose the message just like "nobody" above.
    ASSERT_TRUE(waitUntil(
        [&] {
            std::string t = fileText(b.bridge.log);
            size_t gone = t.find("the daemon has gone");
            // The search starts at the line about the daemon's going, because the log already has
            // a "joined the daemon" from the start of the test.
            return gone != std::string::npos && t.find("joined the daemon", gone) != std::string::npos;
        },
        20000));
    // Sequence 2 of the same run: with sequence 1 again it could be taken for a repeat of the
    // message that was dropped.
    ASSERT_TRUE(publishAll(broker.port, {publication(5, "hostc", 1, 2, src, nullptr, "again")}));
    ASSERT_TRUE(waitUntil([&] { return listenerLines(onB).size() >= 1; }, 20000));
    EXPECT_TRUE(lineHasText(listenerLines(onB)[0], "again"));
    {
        // Local multicasts of the new daemon are carried again.
        Listener onA;
        ASSERT_TRUE(hostListen(&a, &onA, "0.0.0.0@" + a.name + "/103.0", {"--kind", "5"}));
        ASSERT_EQ(hostRtzc(b, {"send", "--kind", "5", "--text", "from-new-b", "--id", "0.0.0.0@hostb/104.0"}), 0);
        ASSERT_TRUE(waitUntil([&] { return listenerLines(onA).size() >= 1; }, 20000));
        EXPECT_TRUE(lineHasText(listenerLines(onA)[0], "from-new-b"));
        // One join at the start and one with the new daemon.
        EXPECT_EQ(counterOf(bridgeCounters(&b), "joins"), 2);
    }
}

// --- the broker's refusals ---

TEST_F(BridgeTest, WrongPasswordFailsClearlyWithStatus1) {
    // startAll is not used, as it requires bridges that come up; this one has to reach the broker
    // and then give up by itself.
    ASSERT_TRUE(brokerStart(&broker, dir + "/broker"));
    ASSERT_TRUE(hostStartDaemon(&a));
    ASSERT_TRUE(fileWrite(a.dir + "/wrong", "not the password\n"));
    Child bridge;
    ASSERT_TRUE(childStart(
        &bridge, a.bin + "/rtzbridge",
        {"--port", std::to_string(broker.port), "--user", "alice", "--password-file", a.dir + "/wrong", "--kinds", "5"},
        hostEnv(a), a.dir + "/wrong.log"));
    ASSERT_TRUE(childWait(&bridge, 30000)) << fileText(a.dir + "/wrong.log");
    // Status 1 stands for a refusal met while running; mistakes in the options or settings end
    // with 2, as the usage test shows.
    EXPECT_EQ(bridge.status, 1);
    std::string log = fileText(a.dir + "/wrong.log");
    EXPECT_NE(log.find("refused the connection: Connection Refused: not authorised"), std::string::npos) << log;
    EXPECT_NE(log.find("check user, password-file"), std::string::npos) << log;
    // No user at all: refused the same way (the broker takes no anonymous client).
    std::string out;
    // childRun waits for the bridge to end, so this line also checks that it does not keep
    // retrying after such a refusal.
    EXPECT_EQ(childRun(a.bin + "/rtzbridge", {"--port", std::to_string(broker.port)}, hostEnv(a), &out), 1) << out;
}

TEST_F(BridgeTest, UsageErrorsAndHelp) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *says;
    } cases[] = {
        {{"--help"}, 0, "usage: rtzbridge"},
        {{"--version"}, 0, "rtzbridge " RTZ_VERSION "\n"},
        {{"--password", "x"}, 2, "a password is never taken here"},
        {{"--password=x"}, 2, "a password is never taken here"},
        {{"--user", "u", "--password-file", "/nonexistent/pw"}, 2, "cannot read the password file"},
        {{"--kinds", "x"}, 2, "kinds"},
        {{"--port"}, 2, "needs a value"},
        {{"--frobnicate", "1"}, 2, "unknown option"},
        {{"stray"}, 2, "unexpected argument"},
        {{"--config", "/nonexistent/bridge.conf"}, 2, "cannot read the configuration file"},
    };
    // No broker or daemon runs here, so each of these must be settled before the bridge tries to
    // connect. Every case needs at least one argument, because args[0] labels the failure.
    for (const Case &c : cases) {
        std::string out;
        EXPECT_EQ(childRun(a.bin + "/rtzbridge", c.args, {}, &out), c.status) << c.args[0] << ": " << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.args[0] << ": " << out;
    }
    // A local host name that cannot be one is a configuration error.
    std::string out;
    // The name has 16 characters, one more than allowed. The kinds are valid, so that the host
    // name is the one thing to complain about.
    EXPECT_EQ(childRun(a.bin + "/rtzbridge", {"--kinds", "5"}, {"RTZ_LOCAL_HOST=sixteen-chars-xy"}, &out), 2) << out;
    EXPECT_NE(out.find("rtzbridge: RTZ_LOCAL_HOST \"sixteen-chars-xy\": longer than 15 characters"), std::string::npos)
        << out;
}

// Three hosts of one build: what each carries reaches the two others once,
// in order, with its own host name as the source.
TEST_F(BridgeTest, ThreeHostsOfOneBuildEachReachTheTwoOthers) {
    startAll({"--kinds", "5"}, {"--kinds", "5"});
    ASSERT_TRUE(hostStartDaemon(&c));
    ASSERT_TRUE(hostStartBridge(&c, broker, {"--kinds", "5"})) << fileText(c.bridge.log);
    Host *hosts[] = {&a, &b, &c};
    Listener on[3];
    // All listeners are in place before the first send, since each one must see all 150 messages:
    // 50 from its own host and 50 from each of the two others.
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(hostListen(hosts[i], &on[i], "0.0.0.0@" + hosts[i]->name + "/700.0", {"--kind", "5"}));
    const int n = 50;
    // Each host sends its own name as the text, giving hosta.0 to hosta.49 and so on. No --id is
    // given, so the check below looks at the host part of the sender's address and stops at the
    // slash.
    for (Host *h : hosts)
        ASSERT_EQ(hostRtzc(*h, {"send", "--kind", "5", "--text", h->name, "--repeat", std::to_string(n)}), 0);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(hosts[i]->name);
        ASSERT_TRUE(waitUntil([&] { return listenerLines(on[i]).size() >= static_cast<size_t>(3 * n); }, 30000))
            << listenerLines(on[i]).size();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(hosts[i]->name);
        std::vector<std::string> got = listenerLines(on[i]);
        EXPECT_EQ(got.size(), static_cast<size_t>(3 * n));
        for (Host *from : hosts) {
            // Lines of different hosts may mix freely; order is promised per sender only. next is
            // the number expected from this host, so a repeat or a swap fails at its line and a
            // missing end fails at the count.
            int next = 0;
            for (const std::string &line : got) {
                if (line.find("from=0.0.0.0@" + from->name + "/") == std::string::npos) continue;
                EXPECT_TRUE(lineHasText(line, from->name + "." + std::to_string(next))) << line;
                next++;
            }
            EXPECT_EQ(next, n) << "from " << from->name;
        }
    }
}

// --- TLS ---

// The CA and server certificate of makeCertificates, and a second CA that
// signs nothing of the broker's (other.crt, other.key).
bool makeCertificatesAndAnotherCa(const std::string &d) {
    // The second CA is made only if the first step worked. -x509 makes a self-signed certificate,
    // and -nodes leaves the key without a passphrase, so openssl does not stop to ask for one. Two
    // days of validity are enough, as the files are made anew for each run.
    return makeCertificates(RTZ_OPENSSL, d) &&
           childRun(RTZ_OPENSSL,
                    {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/other.key", "-out",
                     d + "/other.crt", "-days", "2", "-subj", "/CN=another CA"},
                    {}) == 0;
}

TEST_F(BridgeTest, TlsWithTheCaWorksAndAnotherCaIsRefused) {
    std::string certs = dir + "/broker";
    ASSERT_TRUE(makeCertificatesAndAnotherCa(certs));
    // The TLS port and settings have to be in the Broker before brokerStart. The plain port stays
    // open beside it, and publishAll uses that one below.
    broker.tlsPort = freePort();
    broker.tlsConfig =
        "cafile " + certs + "/ca.crt\ncertfile " + certs + "/server.crt\nkeyfile " + certs + "/server.key\n";
    ASSERT_TRUE(brokerStart(&broker, certs)) << fileText(certs + "/broker1.log");
    ASSERT_TRUE(hostStartDaemon(&a));
    ASSERT_TRUE(hostStartDaemon(&b));
    std::string tlsPort = std::to_string(broker.tlsPort);
    ASSERT_TRUE(hostStartBridge(&b, broker, {"--kinds", "5", "--port", tlsPort, "--ca-file", certs + "/ca.crt"}))
        << fileText(b.bridge.log);
    EXPECT_NE(fileText(b.bridge.log).find("(TLS)"), std::string::npos);
    // NEED_MONITOR would also look at A's bridge, which is not running yet.
    ASSERT_TRUE(monitorJoined(b)) << fileText(b.bridge.log);
    Listener onB;
    ASSERT_TRUE(hostListen(&b, &onB, "0.0.0.0@hostb/102.0", {"--kind", "5"}));
    IpcContextId src = idOf("hostc", 55);
    // Published over the plain port and received by B's bridge over TLS, so this tests the
    // bridge's connection and not the test's own client.
    ASSERT_TRUE(publishAll(broker.port, {publication(5, "hostc", 1, 1, src, nullptr, "over tls")}));
    ASSERT_TRUE(waitUntil([&] { return listenerLines(onB).size() >= 1; }, 20000));
    EXPECT_TRUE(lineHasText(listenerLines(onB)[0], "over tls"));
    {
        ASSERT_TRUE(hostStartBridge(&a, broker, {"--kinds", "5", "--port", tlsPort, "--ca-file", certs + "/ca.crt"}));
        ASSERT_EQ(hostRtzc(a, {"send", "--kind", "5", "--text", "a over tls", "--id", "0.0.0.0@" + a.name + "/9.0"}),
                  0);
        ASSERT_TRUE(waitUntil([&] { return listenerLines(onB).size() >= 2; }, 20000));
        EXPECT_TRUE(lineHasText(listenerLines(onB)[1], "a over tls"));
    }
    // The broker's certificate is not signed by this CA: a clear error, status 1
    // (from a bridge that has A's daemon to itself: one bridge per daemon).
    ASSERT_EQ(childStop(&a.bridge), 0);
    std::string out;
    // User and password are the right ones (b's password file serves as well as a's), so the CA is
    // the one thing that can make this connection fail.
    int status = childRun(a.bin + "/rtzbridge",
                          {"--port", tlsPort, "--ca-file", certs + "/other.crt", "--user", "alice", "--password-file",
                           b.dir + "/password"},
                          hostEnv(a), &out);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("its certificate is not signed by the CA in " + certs + "/other.crt"), std::string::npos) << out;
}

}  // namespace
