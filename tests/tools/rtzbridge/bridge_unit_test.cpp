// rtzbridge's logic without processes: the settings and their file, the kind
// lists, the header and its parser, the topics, the crossing rules for both
// directions, the duplicate filter and the bounded queues.
#include "ipc/ipcrec.h"
#include "ipc/ipcwire.h"
#include "tests/support/bridgewire.h"
#include "tools/rtzbridge/bridgeconfig.h"
#include "tools/rtzbridge/bridgededup.h"
#include "tools/rtzbridge/bridgequeue.h"
#include "tools/rtzbridge/bridgestats.h"
#include "tools/rtzbridge/bridgewire.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// --- kinds ---

TEST(BridgeKinds, ParsesListsAndRanges) {
    // in lists kinds the parsed result must have and out kinds it must not have, mostly the
    // neighbours of a range's ends. In "-5--2" the first and third dash are signs and the middle
    // one makes the range, so it holds -5 to -2. An empty text is refused, while "none" is the way
    // to ask for no kinds. 2147483648 is one more than an int32_t holds.
    struct Case {
        const char *text;
        bool ok;
        std::vector<int32_t> in, out;
    } cases[] = {
        {"5", true, {5}, {4, 6, 0}},
        {"1,2,7", true, {1, 2, 7}, {3, 6, 8}},
        {" 10 - 20 , 40", true, {10, 15, 20, 40}, {9, 21, 39, 41}},
        {"-3", true, {-3}, {3, -2, -4}},
        {"-5--2", true, {-5, -4, -2}, {-6, -1}},
        {"2147483647", true, {2147483647}, {2147483646}},
        {"none", true, {}, {0, 1, 5}},
        {"", false, {}, {}},
        {"5,", true, {5}, {6}},
        {"abc", false, {}, {}},
        {"5-3", false, {}, {}},
        {"1,x", false, {}, {}},
        {"2147483648", false, {}, {}},
        {"7 8", false, {}, {}},
        {"+4", false, {}, {}},
    };
    for (const Case &c : cases) {
        BridgeKinds k = {};
        // A count that parsing would not produce: if it is still there after a refusal, the
        // caller's earlier list was not touched.
        k.count = -7;  // left as it was on failure
        char why[256] = "";
        EXPECT_EQ(BridgeKindsParse(c.text, &k, why, sizeof why), c.ok) << c.text << ": " << why;
        if (!c.ok) {
            EXPECT_EQ(k.count, -7) << c.text;
            EXPECT_NE(why[0], '\0') << c.text;
            continue;
        }
        for (int32_t v : c.in) EXPECT_TRUE(BridgeKindsHas(&k, v)) << c.text << " has " << v;
        for (int32_t v : c.out) EXPECT_FALSE(BridgeKindsHas(&k, v)) << c.text << " lacks " << v;
    }
}

TEST(BridgeKinds, RefusesMoreRangesThanItHolds) {
    std::string text;
    // One number more than there are ranges. The numbers are even, so no two are neighbours that
    // could be joined into one range, and the comma at the end is allowed, as "5," shows above.
    for (int i = 0; i <= BRIDGE_KIND_RANGES; i++) text += std::to_string(i * 2) + ",";
    BridgeKinds k = {};
    char why[256];
    EXPECT_FALSE(BridgeKindsParse(text.c_str(), &k, why, sizeof why));
    EXPECT_NE(std::string(why).find("more than"), std::string::npos) << why;
}

// --- settings ---

struct TempDir {
    std::string path;
    TempDir() {
        // An array and not a pointer to a literal, because mkdtemp writes the final name over the
        // X's.
        char tmpl[] = "/tmp/rtzbridge-unit.XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    // Writes a whole file and returns its path. A second call with the same name replaces the
    // content, which the loop over bad files makes use of.
    std::string write(const char *name, const std::string &text) {
        std::string p = path + "/" + name;
        FILE *f = fopen(p.c_str(), "w");
        fputs(text.c_str(), f);
        fclose(f);
        chmod(p.c_str(), 0600);  // the owner's only, as a password file must be
        return p;
    }
};

// Checks one setting at a time, as each is given by name and text. What depends on several
// settings together, or on files, is left to BridgeConfigFinish and its own test. The port cases
// sit on both sides of the limits 1 and 65535, and the prefixes cover MQTT's wildcards and empty
// topic levels.
TEST(BridgeConfig, SettingsByNameWithTheirChecks) {
    struct Case {
        const char *key, *value;
        bool ok;
        const char *why;  // part of the reason when refused
    } cases[] = {
        {"broker", "mq.example", true, ""},
        {"broker", "", false, "empty"},
        {"port", "1", true, ""},
        {"port", "65535", true, ""},
        {"port", "0", false, "1 to 65535"},
        {"port", "65536", false, "1 to 65535"},
        {"port", "12x", false, "number"},
        {"prefix", "rtz/family", true, ""},
        {"prefix", "a/+", false, "topic prefix"},
        {"prefix", "a/#", false, "topic prefix"},
        {"prefix", "/a", false, "topic prefix"},
        {"prefix", "a/", false, "topic prefix"},
        {"prefix", "a//b", false, "topic prefix"},
        {"prefix", "", false, "topic prefix"},
        {"prefix", "lab.rtz", false, "has a '.'"},
        {"prefix", "lab/rtz.v2", false, "use '/' or '-' instead"},
        {"prefix", "lab/rtz-v2", true, ""},
        {"password", "secret", false, "password-file"},
        {"journal", "/var/lib/rtz/bridge.journal", true, ""},
        {"journal", "", false, "journal is empty"},
        {"queue-limit", "0", false, "queue-limit"},
        {"queue-limit", "5", true, ""},
        {"keepalive", "4", false, "keepalive"},
        {"reconnect-min", "2", true, ""},
        {"daemon-poll", "9", false, "daemon-poll"},
        {"stats-interval", "0", true, ""},
        {"kinds", "3-1", false, "kinds"},
        {"colour", "blue", false, "unknown setting"},
    };
    for (const Case &c : cases) {
        // A fresh configuration for each case, so that the result cannot depend on a value set by
        // the case before.
        BridgeConfig cfg;
        BridgeConfigDefaults(&cfg);
        char why[512] = "";
        EXPECT_EQ(BridgeConfigSet(&cfg, c.key, c.value, why, sizeof why), c.ok) << c.key << "=" << c.value;
        if (!c.ok) {
            // The reason is compared in part, so the wording around it may change. Cases that are
            // accepted carry an empty why, which is not looked at.
            EXPECT_NE(std::string(why).find(c.why), std::string::npos) << c.key << "=" << c.value << ": " << why;
        }
    }
}

// Follows the two steps a configuration goes through: the file's lines are stored first, and
// Finish then completes the whole, with the password read from its file and the client name made
// from the local host's name. Checking the password before Finish would be too early.
TEST(BridgeConfig, FileThenFinishGivesTheWholeSetting) {
    TempDir dir;
    // The second line must not become part of the password, while the space inside the first line
    // must stay.
    std::string pw = dir.write("pw", "s3cret word\nsecond line\n");
    // The file mixes a comment, an empty line, spaces around the equals sign and none, and spaces
    // at both ends of a line; all of these have to be accepted.
    std::string file = dir.write("bridge.conf",
                                 "# the broker\n\nbroker = mq.example\n  port=1884  \nuser = alice\n"
                                 "password-file = " +
                                     pw + "\nprefix = lab/rtz\nkinds = 5, 7-9\n");
    BridgeConfig c;
    BridgeConfigDefaults(&c);
    char why[512] = "";
    ASSERT_TRUE(BridgeConfigReadFile(&c, file.c_str(), why, sizeof why)) << why;
    ASSERT_TRUE(BridgeConfigFinish(&c, "hosta", why, sizeof why)) << why;
    EXPECT_EQ(c.host, "mq.example");
    EXPECT_EQ(c.port, 1884);
    EXPECT_EQ(c.user, "alice");
    EXPECT_EQ(c.password, "s3cret word");
    EXPECT_EQ(c.prefix, "lab/rtz");
    // Made from the host name given to Finish, so bridges on different hosts get different names.
    // A broker closes the older of two connections that use the same client name.
    EXPECT_EQ(c.clientId, "rtzbridge-hosta");
    EXPECT_TRUE(BridgeKindsHas(&c.kinds, 8));
    // 6 lies between the 5 and the 7-9 of the file, so this shows that the list was not read as
    // one range from 5 to 9.
    EXPECT_FALSE(BridgeKindsHas(&c.kinds, 6));
    EXPECT_EQ(c.kindsText, "5, 7-9");
}

TEST(BridgeConfig, DefaultsAndPortFollowTls) {
    TempDir dir;
    // The content is no certificate on purpose: settings are checked for a file that can be read,
    // and what is in it matters only when a connection is made.
    std::string ca = dir.write("ca.crt", "not really a certificate");
    BridgeConfig c;
    BridgeConfigDefaults(&c);
    char why[512] = "";
    ASSERT_TRUE(BridgeConfigFinish(&c, "h", why, sizeof why)) << why;
    EXPECT_EQ(c.host, "127.0.0.1");
    EXPECT_EQ(c.port, 1883);
    EXPECT_EQ(c.prefix, "rtz");
    // By default no kind is carried from this host; it has to be asked for by name.
    EXPECT_EQ(c.kinds.count, 0);
    EXPECT_EQ(c.queueLimit, 10000u);
    BridgeConfig t;
    BridgeConfigDefaults(&t);
    ASSERT_TRUE(BridgeConfigSet(&t, "ca-file", ca.c_str(), why, sizeof why));
    ASSERT_TRUE(BridgeConfigFinish(&t, "h", why, sizeof why)) << why;
    // No port was set in either configuration. Naming a CA file alone turns on TLS and moves the
    // default from 1883 to 8883, the usual MQTT port for TLS.
    EXPECT_EQ(t.port, 8883);
}

TEST(BridgeConfig, BadFilesNameTheLine) {
    TempDir dir;
    struct Case {
        const char *text;
        const char *why;
    } cases[] = {
        {"broker = x\nport\n", ":2: expected"},
        {"\n\nport = 99999\n", ":3: port"},
        {"password = hunter2\n", ":1: a password is never taken here"},
        {"what = ever\n", ":1: unknown setting"},
    };
    for (const Case &c : cases) {
        std::string file = dir.write("bad.conf", c.text);
        BridgeConfig cfg;
        BridgeConfigDefaults(&cfg);
        char why[512] = "";
        EXPECT_FALSE(BridgeConfigReadFile(&cfg, file.c_str(), why, sizeof why)) << c.text;
        EXPECT_NE(std::string(why).find(c.why), std::string::npos) << why;
    }
    BridgeConfig cfg;
    BridgeConfigDefaults(&cfg);
    char why[512] = "";
    EXPECT_FALSE(BridgeConfigReadFile(&cfg, (dir.path + "/absent.conf").c_str(), why, sizeof why));
    EXPECT_NE(std::string(why).find("cannot read"), std::string::npos) << why;
}

// Each setting here is acceptable alone, and Finish refuses the combination or the file behind it.
// A password file needs a user, must have a first line with something in it, and must be closed to
// everyone but its owner.
TEST(BridgeConfig, FinishRefusesWhatDoesNotBelongTogether) {
    TempDir dir;
    std::string empty = dir.write("empty", "\n");
    std::string pw = dir.write("pw", "x\n");
    std::string open644 = dir.write("pw644", "x\n"), open640 = dir.write("pw640", "x\n"),
                open604 = dir.write("pw604", "x\n");
    // Set after writing, because write leaves every file at 0600. The three modes open the file to
    // group and others, to the group alone and to others alone, so a check that looks at just one
    // of the two would fail here.
    chmod(open644.c_str(), 0644);
    chmod(open640.c_str(), 0640);
    chmod(open604.c_str(), 0604);
    struct Case {
        std::vector<std::pair<const char *, std::string>> set;
        // A std::string and not a literal, as the last reason contains the path of the file made
        // by this run.
        std::string why;
    } cases[] = {
        {{{"password-file", pw}}, "user is not"},
        {{{"user", "u"}, {"password-file", empty}}, "is empty"},
        {{{"user", "u"}, {"password-file", dir.path + "/none"}}, "cannot read the password file"},
        {{{"ca-file", dir.path + "/none.crt"}}, "cannot read the CA file"},
        {{{"reconnect-min", "10"}, {"reconnect-max", "5"}}, "above reconnect-max"},
        {{{"user", "u"}, {"password-file", open644}}, "is open to others (mode 0644)"},
        {{{"user", "u"}, {"password-file", open640}}, "is open to others (mode 0640)"},
        {{{"user", "u"}, {"password-file", open604}}, "chmod 600 " + open604},
    };
    for (const Case &c : cases) {
        BridgeConfig cfg;
        BridgeConfigDefaults(&cfg);
        char why[512] = "";
        // An ASSERT: if a setting were refused here already, the failure of Finish below would
        // prove nothing. reconnect-min 10, for instance, is fine until reconnect-max 5 stands
        // beside it.
        for (const auto &kv : c.set) ASSERT_TRUE(BridgeConfigSet(&cfg, kv.first, kv.second.c_str(), why, sizeof why));
        EXPECT_FALSE(BridgeConfigFinish(&cfg, "h", why, sizeof why)) << c.why;
        EXPECT_NE(std::string(why).find(c.why), std::string::npos) << why;
    }
}

// --- header and topics ---

// With 64 bytes of room beyond the bridge's largest inner message, for the
// messages that are too long.
std::vector<unsigned char> payloadOf(const char *origin, uint64_t run, uint64_t seq, const IpcMessage *m) {
    return bridgePayload(origin, run, seq, m, 64);
}

// A text message of kind from a source on host.
struct TextMessage {
    IpcContextId source, destination;
    IpcMessage m;
    // Everything is zeroed before the fields are set, which also ends the host name. Unlike the
    // messages of the process test, these have a destination that is present but all zero, not a
    // null one.
    TextMessage(int32_t kind, const char *host, const char *text) : source{}, destination{}, m{} {
        source.word4 = 77;
        strncpy(source.hostName, host, IpcHostNameMax);
        m.kind = kind;
        m.source = &source;
        m.destination = &destination;
        m.type = IpcTypeString;
        m.payload.text = const_cast<char *>(text);
    }
};

TEST(BridgeHeader, WritesTheLayoutAndReadsItBack) {
    TextMessage t(5, "hosta", "hi");
    // Every byte of the run and of the sequence is different, so a swapped byte order or exchanged
    // fields cannot go unnoticed.
    std::vector<unsigned char> p = payloadOf("hosta", 0x1122334455667788ull, 0x0102030405060708ull, &t.m);
    // The layout byte by byte: 4 bytes of magic, the origin in 16 bytes filled up with zeros, the
    // run from byte 20 and the sequence from byte 28, both with the lowest byte first. The inner
    // length follows at byte 36 and is checked below, which makes 40 bytes of header.
    const unsigned char want[] = {'R',  'Z',  'B',  '1',  'h',  'o',  's',  't',  'a',  0,    0,    0,
                                  0,    0,    0,    0,    0,    0,    0,    0,    0x88, 0x77, 0x66, 0x55,
                                  0x44, 0x33, 0x22, 0x11, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    ASSERT_GE(p.size(), sizeof want + 4);
    EXPECT_EQ(memcmp(p.data(), want, sizeof want), 0);
    // The cast is on the top byte because bytes are promoted to int, and shifting one of 128 or
    // more by 24 would not fit a signed int.
    uint32_t inner = p[36] | p[37] << 8 | p[38] << 16 | static_cast<uint32_t>(p[39]) << 24;
    EXPECT_EQ(inner, p.size() - BRIDGE_HEADER_SIZE);
    BridgeHeader h;
    ASSERT_EQ(BridgeHeaderParse(p.data(), p.size(), &h), BRIDGE_PARSE_OK);
    EXPECT_STREQ(h.origin, "hosta");
    EXPECT_EQ(h.runId, 0x1122334455667788ull);
    EXPECT_EQ(h.sequence, 0x0102030405060708ull);
    EXPECT_EQ(h.innerLength, inner);
}

TEST(BridgeHeader, RefusesEveryDamagedHeader) {
    TextMessage t(5, "hosta", "hi");
    // Never changed itself: each case damages its own copy, so there is exactly one thing wrong at
    // a time.
    const std::vector<unsigned char> good = payloadOf("hosta", 1, 1, &t.m);
    struct Case {
        const char *what;
        // A plain function pointer is enough, as none of the lambdas captures anything. The
        // offsets follow the layout: byte 3 ends the magic, bytes 4 to 19 are the origin and byte
        // 36 is the low byte of the inner length. Byte 18 is inside the origin field but after the
        // zero of "hosta", where nothing except zeros may stand. In the 2049-byte case the stated
        // length is wrong as well, and the size has to win over it.
        void (*damage)(std::vector<unsigned char> *p);
        int want;
    } cases[] = {
        {"empty", [](std::vector<unsigned char> *p) { p->clear(); }, BRIDGE_PARSE_SHORT},
        {"39 bytes", [](std::vector<unsigned char> *p) { p->resize(39); }, BRIDGE_PARSE_SHORT},
        {"magic", [](std::vector<unsigned char> *p) { (*p)[3] = '2'; }, BRIDGE_PARSE_MAGIC},
        {"empty origin", [](std::vector<unsigned char> *p) { memset(p->data() + 4, 0, 16); }, BRIDGE_PARSE_HOST},
        {"origin without zero", [](std::vector<unsigned char> *p) { memset(p->data() + 4, 'x', 16); },
         BRIDGE_PARSE_HOST},
        {"bytes after the origin's zero", [](std::vector<unsigned char> *p) { (*p)[18] = 'z'; }, BRIDGE_PARSE_HOST},
        {"length too big", [](std::vector<unsigned char> *p) { (*p)[36]++; }, BRIDGE_PARSE_LENGTH},
        {"length too small", [](std::vector<unsigned char> *p) { (*p)[36]--; }, BRIDGE_PARSE_LENGTH},
        {"cut short", [](std::vector<unsigned char> *p) { p->pop_back(); }, BRIDGE_PARSE_LENGTH},
        {"header only", [](std::vector<unsigned char> *p) { p->resize(BRIDGE_HEADER_SIZE); }, BRIDGE_PARSE_LENGTH},
        {"2049 bytes follow", [](std::vector<unsigned char> *p) { p->resize(BRIDGE_HEADER_SIZE + 2049); },
         BRIDGE_PARSE_OVERSIZE},
    };
    for (const Case &c : cases) {
        std::vector<unsigned char> p = good;
        c.damage(&p);
        BridgeHeader h;
        // An empty vector may return any pointer from data(), so null is passed explicitly: the
        // parser must look at the size before it reads.
        EXPECT_EQ(BridgeHeaderParse(p.empty() ? nullptr : p.data(), p.size(), &h), c.want) << c.what;
    }
}

// The SUBACK's code as the "connected" line tells it.
TEST(BridgeTopic, SubscriptionNotes) {
    // granted is what the broker answered to the subscription: 0, 1 or 2 is the QoS it gives, and
    // codes from 128 up are refusals. With QoS 1 or 2 there is nothing to warn about and the note
    // is empty.
    struct {
        int granted;
        const char *says;
    } cases[] = {
        {1, ""},
        {2, ""},
        {0, ", but it grants the subscription to rtz/+ QoS 0 only: what comes while the bridge is away is lost"},
        {128, ", but it refused the subscription to rtz/+: nothing from other hosts arrives"},
        {135, ", but it refused the subscription to rtz/+: nothing from other hosts arrives"},
    };
    for (const auto &c : cases) {
        // Filled beforehand, so that the cases with an empty note show that the function really
        // wrote one.
        char out[200] = "stale";
        BridgeSubscriptionNote(c.granted, "rtz/+", out, sizeof out);
        EXPECT_STREQ(out, c.says) << c.granted;
    }
}

TEST(BridgeTopic, KindsAndTopicsBothWays) {
    char topic[BRIDGE_TOPIC_MAX];
    ASSERT_TRUE(BridgeTopicFor("rtz", 5, topic));
    EXPECT_STREQ(topic, "rtz/5");
    ASSERT_TRUE(BridgeTopicFor("a/b", -12, topic));
    EXPECT_STREQ(topic, "a/b/-12");
    // A prefix of 300 characters does not fit the topic buffer. The answer is false, not a
    // shortened topic, which would belong to some other prefix.
    EXPECT_FALSE(BridgeTopicFor(std::string(300, 'p').c_str(), 1, topic));
    // The way back accepts just the spelling that BridgeTopicFor writes. 05, -0, +5 and a space
    // before the 5 are refused, so one kind has one topic and cannot arrive under several names.
    // "rtzz/5" shows that the prefix must be followed directly by its slash.
    struct Case {
        const char *topic;
        bool ok;
        int32_t kind;
    } cases[] = {
        {"rtz/5", true, 5},
        {"rtz/-12", true, -12},
        {"rtz/0", true, 0},
        {"rtz/2147483647", true, 2147483647},
        {"rtz/2147483648", false, 0},
        {"rtz/05", false, 0},
        {"rtz/-0", false, 0},
        {"rtz/", false, 0},
        {"rtz/5/6", false, 0},
        {"rtz/5x", false, 0},
        {"rtzz/5", false, 0},
        {"other/5", false, 0},
        {"rtz", false, 0},
        {"rtz/+5", false, 0},
        {"rtz/ 5", false, 0},
    };
    for (const Case &c : cases) {
        int32_t kind = 99;
        EXPECT_EQ(BridgeTopicKind("rtz", c.topic, &kind), c.ok) << c.topic;
        if (c.ok) {
            EXPECT_EQ(kind, c.kind) << c.topic;
        }
    }
}

// --- from the broker ---

TEST(BridgeRemote, EveryRuleWithItsVerdict) {
    // The receiving host in this test is hostb. payloadOf takes the header's origin apart from the
    // message's source, so the cases can make the two disagree, which a bridge does not do when it
    // builds both itself.
    TextMessage fromA(5, "hosta", "hello");
    TextMessage fromB(5, "hostb", "mine");
    TextMessage unnamed(5, "", "who");
    TextMessage dflt(5, "zhnmDFLT", "fake");
    // Some verdicts depend on the order of the rules. Origin hosta with a source on hostb also
    // differs from its origin, yet it must come out as forged and not as a mismatch. An empty
    // origin is an error for BridgeHeaderParse, but here it too counts as forged. No host may
    // speak under an empty name, under the default token or under this host's own name.
    struct Case {
        const char *what;
        const char *topic;
        std::vector<unsigned char> payload;
        int want;
    } cases[] = {
        {"a message from host A", "rtz/5", payloadOf("hosta", 9, 1, &fromA.m), BRIDGE_REMOTE_TAKE},
        {"our own, echoed", "rtz/5", payloadOf("hostb", 9, 1, &fromB.m), BRIDGE_REMOTE_OWN},
        {"origin not the source's host", "rtz/5", payloadOf("hostc", 9, 1, &fromA.m), BRIDGE_REMOTE_MISMATCH},
        {"source without a host", "rtz/5", payloadOf("hosta", 9, 2, &unnamed.m), BRIDGE_REMOTE_FORGED},
        {"origin the default token", "rtz/5", payloadOf("zhnmDFLT", 9, 5, &dflt.m), BRIDGE_REMOTE_FORGED},
        {"origin empty", "rtz/5", payloadOf("", 9, 6, &unnamed.m), BRIDGE_REMOTE_FORGED},
        {"source the default token", "rtz/5", payloadOf("hosta", 9, 7, &dflt.m), BRIDGE_REMOTE_FORGED},
        {"source of this host", "rtz/5", payloadOf("hosta", 9, 8, &fromB.m), BRIDGE_REMOTE_FORGED},
        {"topic of another kind", "rtz/6", payloadOf("hosta", 9, 3, &fromA.m), BRIDGE_REMOTE_MALFORMED},
        {"topic of another prefix", "xyz/5", payloadOf("hosta", 9, 4, &fromA.m), BRIDGE_REMOTE_MALFORMED},
        {"no header", "rtz/5", std::vector<unsigned char>(10, 1), BRIDGE_REMOTE_MALFORMED},
        {"over 2048 bytes", "rtz/5", std::vector<unsigned char>(BRIDGE_PAYLOAD_MAX + 1, 0), BRIDGE_REMOTE_OVERSIZE},
    };
    for (Case &c : cases) {
        BridgeHeader h;
        // A pointer that is neither null nor usable: on a refusal the function must set it to null
        // itself, and the check below would see it if it were left alone.
        IpcMessage *inner = reinterpret_cast<IpcMessage *>(1);
        // Gives the oversized payload a proper beginning, so that its length, one byte over the
        // limit, is what gets it refused and not a missing magic.
        if (c.want == BRIDGE_REMOTE_OVERSIZE) memcpy(c.payload.data(), "RZB1hosta", 9);
        // The null before &h means no duplicate filter, so each case is judged alone and equal
        // sequences do not disturb each other.
        int v = BridgeInspectRemote("rtz", c.topic, c.payload.data(), c.payload.size(), "hostb", nullptr, &h, &inner);
        EXPECT_EQ(v, c.want) << c.what;
        if (v == BRIDGE_REMOTE_TAKE) {
            ASSERT_NE(inner, nullptr);
            EXPECT_EQ(inner->kind, 5);
            EXPECT_STREQ(inner->source->hostName, "hosta");
            EXPECT_EQ(inner->source->word4, 77);
            EXPECT_STREQ(inner->payload.text, "hello");
            // With BRIDGE_REMOTE_TAKE the decoded message belongs to the caller, who has to free
            // it; with the other verdicts there is nothing to free.
            IpcMessageFree(inner);
        } else {
            EXPECT_EQ(inner, nullptr) << c.what;
        }
    }
}

// This host's name is our echo only from our runs; from any other run it is
// forged.
TEST(BridgeRemote, OwnOnlyFromOurRuns) {
    TextMessage fromB(5, "hostb", "mine");
    const uint64_t runs[] = {9, 4};
    // The name, the list of runs and its length. Two runs are listed, so a comparison with just
    // the first would turn the echo from run 4 into a forgery.
    BridgeSelf self = {"hostb", runs, 2};
    struct Case {
        uint64_t run;
        int want;
    } cases[] = {{9, BRIDGE_REMOTE_OWN}, {4, BRIDGE_REMOTE_OWN}, {5, BRIDGE_REMOTE_FORGED}, {0, BRIDGE_REMOTE_FORGED}};
    for (const Case &c : cases) {
        std::vector<unsigned char> p = payloadOf("hostb", c.run, 1, &fromB.m);
        BridgeHeader h;
        IpcMessage *inner = nullptr;
        // BridgeInspectRemote in the test above is given a name alone and calls run 9 of hostb our
        // own. This variant also knows the runs, so run 5 with the very same name and message is
        // forged.
        EXPECT_EQ(BridgeInspectRemoteAs("rtz", "rtz/5", p.data(), p.size(), &self, nullptr, &h, &inner), c.want)
            << c.run;
        EXPECT_EQ(inner, nullptr);
    }
}

TEST(BridgeRemote, InnerMessagesThatDoNotDecodeWhole) {
    TextMessage fromA(5, "hosta", "hello");
    std::vector<unsigned char> good = payloadOf("hosta", 9, 1, &fromA.m);
    // One byte more inside the stated length: decodes, with a byte left over.
    std::vector<unsigned char> trailing = good;
    trailing.push_back(0);
    // The stated length grows with the payload, so the header is right and the fault lies in the
    // message alone. Changing just the low byte works as long as the length needs no carry into
    // byte 37.
    trailing[36]++;
    // The inner message cut (header length matches, the message does not).
    std::vector<unsigned char> cut(good.begin(), good.end() - 4);
    // Here both shrink by 4, so again the length agrees and it is the decoder that runs out of
    // bytes.
    cut[36] -= 4;
    for (const auto *p : {&trailing, &cut}) {
        BridgeHeader h;
        IpcMessage *inner = nullptr;
        // The decoder has to use up exactly the stated length: one byte left over is refused in
        // the same way as bytes that are missing.
        EXPECT_EQ(BridgeInspectRemote("rtz", "rtz/5", p->data(), p->size(), "hostb", nullptr, &h, &inner),
                  BRIDGE_REMOTE_MALFORMED);
        EXPECT_EQ(inner, nullptr);
    }
}

TEST(BridgeRemote, DuplicatesDroppedOnlyAfterTheOtherRules) {
    TextMessage fromA(5, "hosta", "hello");
    BridgeDedup d;
    BridgeDedupInit(&d);
    std::vector<unsigned char> p1 = payloadOf("hosta", 9, 1, &fromA.m), p2 = payloadOf("hosta", 9, 2, &fromA.m);
    int got[5];
    // Each message comes once and then again, mixed with the other, as it can happen when a broker
    // repeats what was not yet confirmed. The first two are taken and the three after them
    // dropped.
    const std::vector<unsigned char> *order[5] = {&p1, &p2, &p1, &p2, &p1};
    for (int i = 0; i < 5; i++) {
        BridgeHeader h;
        IpcMessage *inner = nullptr;
        got[i] = BridgeInspectRemote("rtz", "rtz/5", order[i]->data(), order[i]->size(), "hostb", &d, &h, &inner);
        IpcMessageFree(inner);
    }
    EXPECT_EQ(got[0], BRIDGE_REMOTE_TAKE);
    EXPECT_EQ(got[1], BRIDGE_REMOTE_TAKE);
    for (int i = 2; i < 5; i++) EXPECT_EQ(got[i], BRIDGE_REMOTE_DUPLICATE) << i;
    // The same sequence in a new run of A's bridge is a new message; a
    // malformed one is not recorded (the good one after it is taken).
    std::vector<unsigned char> run2 = payloadOf("hosta", 10, 1, &fromA.m);
    BridgeHeader h;
    IpcMessage *inner = nullptr;
    EXPECT_EQ(BridgeInspectRemote("rtz", "rtz/5", run2.data(), run2.size(), "hostb", &d, &h, &inner),
              BRIDGE_REMOTE_TAKE);
    IpcMessageFree(inner);
    std::vector<unsigned char> p3 = payloadOf("hosta", 9, 3, &fromA.m);
    // p3 comes first under the wrong topic and then under the right one. If the filter noted
    // sequence 3 before the topic was checked, the good message would be lost as a duplicate.
    EXPECT_EQ(BridgeInspectRemote("rtz", "rtz/6", p3.data(), p3.size(), "hostb", &d, &h, &inner),
              BRIDGE_REMOTE_MALFORMED);
    EXPECT_EQ(BridgeInspectRemote("rtz", "rtz/5", p3.data(), p3.size(), "hostb", &d, &h, &inner), BRIDGE_REMOTE_TAKE);
    IpcMessageFree(inner);
}

// --- to the broker ---

// A monitor delivery: outer kind, sending window, the encoded inner message.
std::vector<unsigned char> monitorData(const IpcMessage *m) {
    std::vector<unsigned char> out(8 + 2048, 0);
    out[0] = 5;
    out[4] = 0x44;
    IpcWireBuffer buf;
    IpcWireBufferInit(&buf, out.data() + 8, 2048);
    uint32_t at = 0;
    EXPECT_NE(IpcEncodeMessage(m, &buf, &at), nullptr);
    // The buffer was made for the largest message; it is cut to the 8 bytes and what the encoder
    // used, since the reader takes the whole size as given.
    out.resize(8 + at);
    return out;
}

TEST(BridgeLocal, OnlyCarriedKindsThatOriginatedHere) {
    BridgeKinds kinds = {};
    char why[128];
    ASSERT_TRUE(BridgeKindsParse("5", &kinds, why, sizeof why));
    // An empty host and the default token both mean this host, and the token counts only when it
    // matches in full: with an x after it, it is a name like any other. A message whose source is
    // another host was put here by a bridge, and carrying it would send it round in circles. The
    // kind is checked before the host, as the last case shows.
    struct Case {
        const char *what;
        int32_t kind;
        const char *host;
        int want;
    } cases[] = {
        {"local name", 5, "hosta", BRIDGE_LOCAL_CARRY},
        {"the default token", 5, "zhnmDFLT", BRIDGE_LOCAL_CARRY},
        {"empty host", 5, "", BRIDGE_LOCAL_CARRY},
        {"another host (came from a bridge)", 5, "hostb", BRIDGE_LOCAL_REMOTE},
        {"the token with more after it", 5, "zhnmDFLTx", BRIDGE_LOCAL_REMOTE},
        {"kind not carried", 6, "hosta", BRIDGE_LOCAL_KIND},
        {"kind not carried, other host", 6, "hostb", BRIDGE_LOCAL_KIND},
    };
    for (const Case &c : cases) {
        TextMessage t(c.kind, c.host, "payload");
        std::vector<unsigned char> data = monitorData(&t.m);
        unsigned char out[BRIDGE_PAYLOAD_MAX];
        // The fill and the 41 are there for the refusals: these must leave the buffer alone and
        // must not use up a sequence number, since a skipped number would be counted as a missing
        // message on the other hosts.
        memset(out, 0xEE, sizeof out);
        uint64_t seq = 41;
        uint32_t written = 0;
        int32_t kind = 0;
        int v = BridgePrepareLocal(data.data(), static_cast<uint32_t>(data.size()), &kinds, "hosta", 0xABCDu, &seq, out,
                                   &written, &kind);
        EXPECT_EQ(v, c.want) << c.what;
        if (v != BRIDGE_LOCAL_CARRY) {
            EXPECT_EQ(seq, 41u) << c.what;
            EXPECT_EQ(out[0], 0xEE) << c.what;
            continue;
        }
        // seq holds the last number used, so the message goes out as 42.
        EXPECT_EQ(seq, 42u);
        EXPECT_EQ(kind, 5);
        // What goes out reads back as a message from hosta, rewritten.
        BridgeHeader h;
        IpcMessage *inner = nullptr;
        // Reading it back as hostb checks both directions against each other. It works for the
        // empty host and the default token only because the name was replaced by hosta on the way
        // out; left as they were, the receiver would call them forged.
        ASSERT_EQ(BridgeInspectRemote("rtz", "rtz/5", out, written, "hostb", nullptr, &h, &inner), BRIDGE_REMOTE_TAKE)
            << c.what;
        EXPECT_STREQ(h.origin, "hosta");
        EXPECT_EQ(h.runId, 0xABCDu);
        EXPECT_EQ(h.sequence, 42u);
        EXPECT_STREQ(inner->source->hostName, "hosta") << c.what;
        EXPECT_EQ(inner->source->word4, 77);
        EXPECT_STREQ(inner->payload.text, "payload");
        // Exactly the re-encoded inner message follows the header.
        uint32_t size = 0;
        ASSERT_TRUE(IpcMessageWireSize(inner, &size));
        // The replaced name can change the length, so the size is worked out from the decoded
        // message and not from the monitor data.
        EXPECT_EQ(written, BRIDGE_HEADER_SIZE + size);
        IpcMessageFree(inner);
    }
}

TEST(BridgeLocal, MalformedAndOverlongMonitorDeliveries) {
    BridgeKinds kinds = {};
    char why[128];
    ASSERT_TRUE(BridgeKindsParse("1-100", &kinds, why, sizeof why));
    unsigned char out[BRIDGE_PAYLOAD_MAX];
    uint64_t seq = 0;
    uint32_t written = 0;
    int32_t kind = 0;
    // Just the 8 bytes that stand before the message, with no message after them.
    unsigned char shortData[8] = {5, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(BridgePrepareLocal(shortData, sizeof shortData, &kinds, "hosta", 1, &seq, out, &written, &kind),
              BRIDGE_LOCAL_MALFORMED);
    // A null pointer with a size other than zero has to be caught before anything is read.
    EXPECT_EQ(BridgePrepareLocal(nullptr, 100, &kinds, "hosta", 1, &seq, out, &written, &kind), BRIDGE_LOCAL_MALFORMED);
    TextMessage t(5, "hosta", "cut");
    std::vector<unsigned char> data = monitorData(&t.m);
    data.resize(data.size() - 6);
    EXPECT_EQ(BridgePrepareLocal(data.data(), static_cast<uint32_t>(data.size()), &kinds, "hosta", 1, &seq, out,
                                 &written, &kind),
              BRIDGE_LOCAL_MALFORMED);
    // A raw payload that fills 2048 bytes with an empty host: the local name
    // makes it longer than a message may be.
    std::vector<unsigned char> raw(2048 - 80 - 4, 'r');
    TextMessage big(5, "", "");
    big.m.type = IpcTypeRaw;
    big.m.size = static_cast<int32_t>(raw.size());
    big.m.payload.raw = raw.data();
    std::vector<unsigned char> bigData = monitorData(&big.m);
    // The 1964 raw bytes and 80 bytes around them make 2044, so the message as it arrives is
    // within 2048, with 4 bytes to spare. The local name has 14 characters and does not fit into
    // those.
    ASSERT_EQ(bigData.size(), 8u + 2044u);
    EXPECT_EQ(BridgePrepareLocal(bigData.data(), static_cast<uint32_t>(bigData.size()), &kinds, "hosta15charsxx", 1,
                                 &seq, out, &written, &kind),
              BRIDGE_LOCAL_TOO_LARGE);
    // None of the four refusals above has used a sequence number.
    EXPECT_EQ(seq, 0u);
}

// --- duplicate filter ---

TEST(BridgeDedup, InOrderRepeatsLateAndMissing) {
    BridgeDedup d;
    BridgeDedupInit(&d);
    // Each step builds on the ones before, so their order is part of the test. missing rises by
    // the numbers skipped and falls by one for each late number taken: 10 after 6 gives 3, then 8
    // makes it 2 and 4 makes it 1. The jump to 10 + BRIDGE_DEDUP_WINDOW skips one less than the
    // window, which gives the window's size in all.
    struct Step {
        uint64_t seq;
        bool dup;
        uint64_t missing;  // after the step
    } steps[] = {
        {5, false, 0},  // the first of an origin starts it
        {6, false, 0},
        {6, true, 0},
        {5, true, 0},
        {10, false, 3},  // 7, 8, 9 skipped
        {8, false, 2},   // a late one is taken and fills a gap
        {8, true, 2},
        {4, false, 1},  // below the start but within the window: not seen yet
        {10 + BRIDGE_DEDUP_WINDOW, false, 1 + BRIDGE_DEDUP_WINDOW - 1},
        {10, true, BRIDGE_DEDUP_WINDOW},  // fell out of the window: too old to tell
        {11 + BRIDGE_DEDUP_WINDOW, false, BRIDGE_DEDUP_WINDOW},
        {10 + BRIDGE_DEDUP_WINDOW, true, BRIDGE_DEDUP_WINDOW},
    };
    int i = 0;
    for (const Step &s : steps) {
        EXPECT_EQ(BridgeDedupSeen(&d, "hosta", 1, s.seq), s.dup) << "step " << i << " seq " << s.seq;
        EXPECT_EQ(d.missing, s.missing) << "step " << i;
        i++;
    }
}

TEST(BridgeDedup, OriginsAreHostAndRunAndTheLeastRecentIsForgotten) {
    BridgeDedup d;
    BridgeDedupInit(&d);
    EXPECT_FALSE(BridgeDedupSeen(&d, "hosta", 1, 1));
    EXPECT_FALSE(BridgeDedupSeen(&d, "hosta", 2, 1));
    EXPECT_FALSE(BridgeDedupSeen(&d, "hostc", 1, 1));
    // Three origins, each with sequence 1, were all new. Repeating two of them shows that they are
    // kept apart, and it leaves hostc/1 as the one used longest ago.
    EXPECT_TRUE(BridgeDedupSeen(&d, "hosta", 1, 1));
    EXPECT_TRUE(BridgeDedupSeen(&d, "hosta", 2, 1));
    // Fill every slot; hosta/1 is used again on the way and so kept, hosta/2
    // is the least recent and forgotten first.
    for (int i = 0; i < BRIDGE_DEDUP_ORIGINS; i++) {
        EXPECT_TRUE(BridgeDedupSeen(&d, "hosta", 1, 1));
        EXPECT_FALSE(BridgeDedupSeen(&d, ("h" + std::to_string(i)).c_str(), 7, 1));
    }
    // With the three from before, there are three more origins than slots, so three had to go:
    // hostc/1, then hosta/2, then h0. hosta/1 stays because each round uses it again. The count
    // has to be checked here, as the last line of the test pushes out one more.
    EXPECT_EQ(d.forgotten, 3u);
    EXPECT_TRUE(BridgeDedupSeen(&d, "hosta", 1, 1));
    EXPECT_FALSE(BridgeDedupSeen(&d, "hosta", 2, 1));  // forgotten: taken again
}

TEST(BridgeDedup, RandomOrderWithinTheWindowTakesEachOnce) {
    BridgeDedup d;
    BridgeDedupInit(&d);
    std::vector<uint64_t> seqs;
    // 500 numbers and a second copy of every third make 666 entries. Two numbers are never more
    // than 499 apart, so the test needs a window of at least 500; in a smaller one, late numbers
    // would be taken for repeats.
    for (uint64_t s = 1; s <= 500; s++) {
        seqs.push_back(s);
        if (s % 3 == 0) seqs.push_back(s);  // QoS 1 sends some twice
    }
    // A fixed start value gives the same shuffle on every run, so a failure can be repeated. It
    // must not be 0, as these shifts would then give 0 for ever.
    uint64_t state = 12345;
    for (size_t i = seqs.size() - 1; i > 0; i--) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        // Swaps each place, from the last down, with a random one at or before it, which can
        // produce any order. The first number that comes is thus seldom 1, and lower ones that
        // follow must still be taken.
        std::swap(seqs[i], seqs[state % (i + 1)]);
    }
    // One element more than the numbers, because they start at 1 and are used as the index.
    std::vector<int> taken(501, 0);
    for (uint64_t s : seqs)
        if (!BridgeDedupSeen(&d, "hosta", 3, s)) taken[s]++;
    for (uint64_t s = 1; s <= 500; s++) EXPECT_EQ(taken[s], 1) << s;
}

// --- queues ---

TEST(BridgeQueue, BoundedFifoThatCountsOverflow) {
    BridgeQueue q;
    BridgeQueueInit(&q, 3);
    for (int i = 0; i < 5; i++) {
        unsigned char b = static_cast<unsigned char>(i);
        // A full queue refuses the newest item and keeps the older ones: 0, 1 and 2 go in, 3 and 4
        // are counted as overflow. b ends with each round of the loop, so the item needs its own
        // copy of the payload for the check after the pop.
        EXPECT_EQ(BridgeQueuePush(&q, BridgeItemNew(i, "t", &b, 1)), i < 3) << i;
    }
    EXPECT_EQ(q.overflow, 2u);
    EXPECT_EQ(BridgeQueueCount(&q), 3u);
    for (int i = 0; i < 3; i++) {
        BridgeItem *item = BridgeQueuePop(&q);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->kind, i);
        EXPECT_EQ(item->length, 1u);
        EXPECT_EQ(item->payload[0], i);
        EXPECT_STREQ(item->topic, "t");
        // A popped item belongs to the caller, who frees it.
        BridgeItemFree(item);
    }
    // An empty queue answers with null and does not wait.
    EXPECT_EQ(BridgeQueuePop(&q), nullptr);
    // The peak is the highest number of items held at once, and taking them out again does not
    // lower it.
    EXPECT_EQ(q.peak, 3u);
    BridgeQueueClear(&q);
}

TEST(BridgeCounters, OneLineWithEveryName) {
    // Static objects start out as zero, which is why the counters that are not set here can be
    // expected as 0 in the line.
    static BridgeCounters c;
    c.seen = 3;
    c.overflow = 2;
    c.missing = 7;
    char line[1024];
    BridgeCountersFormat(&c, line, sizeof line);
    std::string s = line;
    // rfind with position 0 tests whether the line starts with this text. The spaces around the
    // names further down keep a name from being found as the end of a longer one.
    EXPECT_EQ(s.rfind("counters seen=3 carried=0 ", 0), 0u) << s;
    EXPECT_NE(s.find(" overflow=2 "), std::string::npos) << s;
    EXPECT_NE(s.find(" missing=7 "), std::string::npos) << s;
    EXPECT_NE(s.find(" joins=0"), std::string::npos) << s;
    EXPECT_NE(s.find(" mismatch=0 forged=0 "), std::string::npos) << s;
    EXPECT_NE(s.find(" connects=0 takeovers=0 "), std::string::npos) << s;
    char small[12];
    BridgeCountersFormat(&c, small, sizeof small);
    // A buffer that is too small gets a shortened line that still ends with a zero: 11 characters
    // in 12 bytes.
    EXPECT_EQ(strlen(small), sizeof small - 1);
}

}  // namespace
