// Tools that join at the same moment, with real processes on both builds:
// rtzc listeners started together are each served at their own window, so
// that each prints exactly the messages of its kind, once (also two on one
// kind, and one that echoes, which must not hear its own echo); and a member
// that is slow in every delivery holds neither the daemon nor a pair that
// joins beside it, and still receives all that is meant for it, in order.
#include "platform/platform.h"
#include "platform/platwin.h"
#include "rtz/client/rtzsession.h"
#include "tests/support/procs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

namespace {

const uint32_t hangMs = 30000;                      // catches hangs only
const std::string senderId = "9.9.9.9@sender/9.9";  // the id of every rtzc send here
const int barrierKind = 99;                         // the barrier listener's kind

#ifdef _WIN32
const bool underWine = true;
#else
const bool underWine = false;
#endif

// rtzc listen's line for a delivered text.
std::string textLine(int kind, const std::string &from, const std::string &text) {
    return "kind=" + std::to_string(kind) + " from=" + from + " to=0.0.0.0@/0.0 type=7 text=\"" + text + "\"";
}

// A listener's deliveries: its lines without the ready line and the INIT
// notices of other tools (which may come before it is ready).
std::vector<std::string> deliveries(const RtzcListener &l) {
    std::vector<std::string> out;
    for (const std::string &line : linesOf(l.out))
        if (line.rfind("ready ", 0) != 0 && line.rfind("init window=", 0) != 0) out.push_back(line);
    return out;
}

// The texts an rtzmember listener received ("data TEXT" lines), in order.
std::vector<std::string> memberData(const std::string &out) {
    std::vector<std::string> texts;
    for (const std::string &l : linesOf(out))
        if (l.rfind("data ", 0) == 0) texts.push_back(l.substr(5));
    return texts;
}

// Lines for a failure's message: the first few, and how many there were.
std::string shown(const std::vector<std::string> &lines) {
    std::string s;
    for (size_t i = 0; i < lines.size() && i < 6; i++) s += "    " + lines[i] + "\n";
    if (lines.size() > 6) s += "    ... " + std::to_string(lines.size()) + " lines in all\n";
    return lines.empty() ? "    (nothing)\n" : s;
}

// The trace's CONTEXTs that were bound to another window than the one that
// sent them, as "sent by S, bound to W" (for the report of a failed round).
std::string crossedContexts() {
    std::string found, sender;
    for (const std::string &line : linesOf(tracePath)) {
        std::string l = line.substr(6, line.rfind(" at time ") - 6);
        if (l.rfind("Got WM_COPYDATA   From Window   ", 0) == 0) sender = l.substr(32);
        const std::string bound = "In HandleContext()   hWndClient is   ";
        if (l.rfind(bound, 0) == 0 && l.substr(bound.size()) != sender)
            found += "    a CONTEXT sent by window " + sender + " was bound to window " + l.substr(bound.size()) + "\n";
    }
    return found.empty() ? "    (none in the trace)\n" : found;
}

// One tool of a round: rtzc listen with args, and the deliveries it must
// print, in order and nothing besides.
struct Tool {
    std::vector<std::string> args;
    std::vector<std::string> want;
};

// One text sent in a round.
struct Sent {
    int kind;
    std::string text;
};

class Joining : public ::testing::Test {
  protected:
    void SetUp() override {
        RTZ_NEED_WINDOWS();
        setEnv("RTZ_SLOW_MS", nullptr);      // the daemon's default
        setEnv("RTZ_SEND_TIMEOUT", "5000");  // the default, named: a hung member takes this long
        prepareDaemonTest("rtzj", &dir);
        if (HasFatalFailure()) return;
        launchDaemon(&daemon);
        if (HasFatalFailure()) return;
        // Alone, before the others come: nothing can be crossed with it.
        barrierListener = startListener(dir, 0, "0.0.0.0@barrier/1.0", {"--kind", std::to_string(barrierKind)}, hangMs);
        // The barrier's texts are sent from this process: a round costs one
        // process start less (under Wine, a third of a round).
        ASSERT_EQ(RtzSessionOpen(&barrierSender, nullptr), RTZ_OK);
        char id[96];
        RtzContextIdFormat(&barrierSender.id, id, sizeof id);
        barrierFrom = id;
    }
    void TearDown() override {
        if (barrierSender.window != 0) RtzSessionClose(&barrierSender);
        for (RtzcListener &l : listeners) killProc(&l.proc);
        for (Proc &p : procs) killProc(&p);
        killProc(&barrierListener.proc);
        killProc(&daemon);
    }

    // The id of tool i of a round.
    static std::string idOf(int round, size_t i) {
        return "0.0.0.0@join/" + std::to_string(round * 16 + static_cast<int>(i) + 1) + ".0";
    }
    int send(int kind, const std::string &text) {
        return runProc(binPath("rtzc"), {"send", "--kind", std::to_string(kind), "--text", text, "--id", senderId},
                       nullptr, hangMs);
    }
    // Returns once the daemon has served every request taken before: it
    // serves them one at a time in the order they came, and waits for a
    // delivery to a listener that answers at once before it serves the next,
    // so once the barrier listener prints a text sent after them they are done.
    void barrier() {
        std::string text = "end." + std::to_string(barriers++);
        EXPECT_EQ(RtzSessionSendText(&barrierSender, barrierKind, nullptr, text.c_str()), RTZ_OK);
        std::vector<std::string> got;
        EXPECT_TRUE(waitFor([&] {
            got = deliveries(barrierListener);
            return std::find(got.begin(), got.end(), textLine(barrierKind, barrierFrom, text)) != got.end();
        })) << "the barrier listener never printed "
            << text << "; it printed:\n"
            << shown(got);
    }

    // Starts one rtzc listen per tool at the same moment, waits until every
    // one is ready, sends the texts (all senders at once), waits until the
    // daemon has served them and each tool has printed as much as it must,
    // stops the tools and compares what each printed with what it must.
    // Returns whether the round passed.
    bool joinRound(int round, const std::vector<Tool> &tools, const std::vector<Sent> &texts) {
        listeners.clear();
        for (size_t i = 0; i < tools.size(); i++)
            listeners.push_back(spawnListener(dir, i + 1, idOf(round, i), tools[i].args));
        for (RtzcListener &l : listeners)
            if (!HasFailure()) awaitListener(&l, hangMs);
        if (HasFailure()) return false;
        std::deque<Proc> senders;
        for (const Sent &s : texts)
            senders.push_back(startProc(
                binPath("rtzc"), {"send", "--kind", std::to_string(s.kind), "--text", s.text, "--id", senderId}));
        // Whether a tool has printed what it must not (more, or another
        // line), and whether each has printed all it must.
        auto wrong = [&] {
            for (size_t i = 0; i < tools.size(); i++) {
                std::vector<std::string> got = deliveries(listeners[i]);
                const std::vector<std::string> &want = tools[i].want;
                if (got.size() > want.size() || !std::equal(got.begin(), got.end(), want.begin())) return true;
            }
            return false;
        };
        auto complete = [&] {
            for (size_t i = 0; i < tools.size(); i++)
                if (deliveries(listeners[i]).size() < tools[i].want.size()) return false;
            return true;
        };
        waitFor([&] {
            return wrong() || std::all_of(senders.begin(), senders.end(), [](Proc &p) { return waitProc(&p, 0); });
        });
        if (!wrong()) {
            for (Proc &p : senders) {
                EXPECT_TRUE(waitProc(&p, 0)) << "a sender hung";
                EXPECT_EQ(p.status, 0) << "a send was not taken";
            }
            barrier();
            // A tool that answered slowly may be handed its deliveries without
            // the daemon waiting for it.
            waitFor([&] { return wrong() || complete(); });
        }
        for (Proc &p : senders) killProc(&p);
        for (RtzcListener &l : listeners) EXPECT_TRUE(stopListener(&l, hangMs)) << l.id << " did not end on WM_CLOSE";
        bool passed = !HasFailure();
        for (size_t i = 0; i < tools.size(); i++) {
            std::vector<std::string> got = deliveries(listeners[i]);
            if (got == tools[i].want) continue;
            passed = false;
            ADD_FAILURE() << "round " << round << ": tool " << i << " (" << listeners[i].id << ", window "
                          << listeners[i].window << ") printed\n"
                          << shown(got) << "where it must print\n"
                          << shown(tools[i].want);
        }
        if (!passed) ADD_FAILURE() << "round " << round << ":\n" << crossedContexts();
        return passed;
    }

    std::string dir;
    Proc daemon{0, -1};
    RtzcListener barrierListener{{0, -1}, "", 0, ""};
    RtzSession barrierSender = {};       // sends the barrier's texts
    std::string barrierFrom;             // its id, as the barrier listener prints it
    int barriers = 0;                    // barrier texts sent
    std::deque<RtzcListener> listeners;  // a round's tools
    std::deque<Proc> procs;              // other children; a deque: references stay valid
};

// Tools started at the same moment, each listening to one kind: tool i
// registers for kind 100 + kinds[i]; one text is sent to each kind, which
// every tool of that kind must print once, and no tool anything else.
struct JoinCase {
    const char *name;        // the test's name
    std::vector<int> kinds;  // tool i's kind, less 100
    int rounds;              // rounds natively
    int wineRounds;          // rounds of the Windows build under Wine; 0: natively only
};

const JoinCase joinCases[] = {
    {"TwoOnTwoKinds", {0, 1}, 100, 30},
    {"EightOnEightKinds", {0, 1, 2, 3, 4, 5, 6, 7}, 100, 0},
    {"TwoOnOneKind", {0, 0}, 100, 30},
    {"SixOnFourKindsTwoShared", {0, 0, 1, 2, 2, 3}, 50, 10},
};

void PrintTo(const JoinCase &c, std::ostream *os) { *os << c.name; }

class JoinAtOnce : public Joining, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(JoinAtOnce, EachToolPrintsTheMessagesOfItsKindOnce) {
    const JoinCase &c = GetParam();
    const int rounds = underWine ? c.wineRounds : c.rounds;
    uint32_t t0 = platTickCount();
    int round = 0;
    for (; round < rounds; round++) {
        std::vector<Tool> tools;
        std::vector<Sent> texts;
        for (int k : c.kinds) {
            std::string text = "t" + std::to_string(round) + "." + std::to_string(k);
            tools.push_back({{"--kind", std::to_string(100 + k)}, {textLine(100 + k, senderId, text)}});
            if (std::none_of(texts.begin(), texts.end(), [&](const Sent &s) { return s.kind == 100 + k; }))
                texts.push_back({100 + k, text});
        }
        if (!joinRound(round, tools, texts)) break;
    }
    printf("%s: %d of %d rounds passed, %u ms\n", c.name, round, rounds, platTickCount() - t0);
}

std::vector<JoinCase> casesOfThisBuild() {
    std::vector<JoinCase> cases;
    for (const JoinCase &c : joinCases)
        if ((underWine ? c.wineRounds : c.rounds) > 0) cases.push_back(c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Rounds, JoinAtOnce, ::testing::ValuesIn(casesOfThisBuild()),
                         [](const ::testing::TestParamInfo<JoinCase> &info) { return std::string(info.param.name); });

// rtzc listen --kind K --echo K+1 started together with rtzc listen --kind
// K+1, for K = 7 and, with more pairs at once, 17, 27, ...: one text sent to
// K is echoed once to the other tool, and the echoing tool never receives its
// own echo (were it served at the other's window, each echo would come back to
// it and be echoed again, without end).
struct EchoCase {
    const char *name;  // the test's name
    int pairs;         // pairs started at the same moment
    int rounds;        // rounds natively
    int wineRounds;    // rounds under Wine
};

void PrintTo(const EchoCase &c, std::ostream *os) { *os << c.name; }

const EchoCase echoCases[] = {
    {"OnePair", 1, 100, 30},
    {"ThreePairs", 3, 30, 10},
};

class EchoAtOnce : public Joining, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(EchoAtOnce, AnEchoReachesItsListenerOnceAndNeverItsSender) {
    const EchoCase &c = GetParam();
    const int rounds = underWine ? c.wineRounds : c.rounds;
    int round = 0;
    for (; round < rounds; round++) {
        std::vector<Tool> tools;
        std::vector<Sent> texts;
        for (int p = 0; p < c.pairs; p++) {
            const int kind = 7 + 10 * p;
            const std::string text = "ping" + std::to_string(round) + "." + std::to_string(p);
            tools.push_back({{"--kind", std::to_string(kind), "--echo", std::to_string(kind + 1)},
                             {textLine(kind, senderId, text)}});
            tools.push_back({{"--kind", std::to_string(kind + 1)}, {textLine(kind + 1, idOf(round, 2 * p), text)}});
            texts.push_back({kind, text});
        }
        if (!joinRound(round, tools, texts)) break;
    }
    printf("%s: %d of %d rounds passed\n", c.name, round, rounds);
}

INSTANTIATE_TEST_SUITE_P(Rounds, EchoAtOnce, ::testing::ValuesIn(echoCases),
                         [](const ::testing::TestParamInfo<EchoCase> &info) { return std::string(info.param.name); });

// A member that takes 900 ms in every delivery (below the send timeout: it is
// never hung), registered 20 times for kind 7, while sends to kind 7 keep
// coming: listeners and senders that join meanwhile, a pair at a time, are
// each served within 1 s of the listener's start, and the member receives
// every text 20 times, in order.
TEST_F(Joining, ASlowMemberHoldsNeitherThePairsThatJoinBesideItNorItsOwnMessages) {
    const int registrations = 20, sends = 8, pairs = 3;
    const std::string slow = dir + sep + "slow", memberOut = dir + sep + "member.out";
    procs.push_back(startProc(binPath("rtzmember"),
                              {"listen", memberOut, "slow", "1", "7x" + std::to_string(registrations), slow, "900"}));
    Proc &member = procs.back();
    ASSERT_NE(awaitReadyLine(&member, memberOut, "ready ", hangMs), 0u) << "the member did not get ready";

    // Starts a listener on kind and, once it is ready, sends it text; returns
    // the milliseconds from the listener's start until it printed the text.
    auto servePair = [&](int kind, const std::string &text) {
        uint32_t t0 = platTickCount();
        listeners.push_back(startListener(dir, listeners.size() + 1, "0.0.0.0@pair/" + std::to_string(kind) + ".0",
                                          {"--kind", std::to_string(kind)}, hangMs));
        RtzcListener &l = listeners.back();
        EXPECT_EQ(send(kind, text), 0);
        const std::vector<std::string> want = {textLine(kind, senderId, text)};
        EXPECT_TRUE(waitFor([&] { return deliveries(l) == want; })) << "the pair on kind " << kind << " was not served";
        uint32_t ms = platTickCount() - t0;
        EXPECT_TRUE(stopListener(&l, hangMs));
        EXPECT_EQ(deliveries(l), want);
        return ms;
    };
    const uint32_t alone = servePair(8, "alone");  // nothing slow yet: what a pair itself takes
    // Under Wine the two tools' own start takes half a second or more (measured
    // alone: 480 ms to 1.8 s on a loaded machine), which is not the daemon's:
    // there the bound is a second beyond what the pair took alone.
    const uint32_t bound = underWine ? 1000 + alone : 1000;

    FILE *f = fopen(slow.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    procs.push_back(startProc(binPath("rtzmember"), {"send", "7", "a", std::to_string(sends), "250"}));
    Proc &sender = procs.back();
    // Its second delivery has begun: the first took 900 ms, and it is slow.
    ASSERT_TRUE(waitFor([&] { return memberData(memberOut).size() >= 2; })) << "the member's deliveries stopped";
    // A send to kind 7 comes every 250 ms meanwhile.
    for (int p = 0; p < pairs; p++) {
        if (p > 0) platWinSleep(300);
        const uint32_t served = servePair(9 + p, "beside." + std::to_string(p));
        printf("pair %d beside the slow member: served in %u ms (alone: %u ms; bound %u ms)\n", p, served, alone,
               bound);
        EXPECT_LE(served, bound) << "pair " << p << " (kind " << 9 + p << ") beside the slow member was served after "
                                 << served << " ms (alone a pair took " << alone << " ms)";
        if (served > bound) break;  // the next would wait as long
    }

    std::remove(slow.c_str());  // what is left reaches it at once
    ASSERT_TRUE(waitProc(&sender, hangMs)) << "the sender to kind 7 hung";
    EXPECT_EQ(sender.status, 0) << "a send to kind 7 was not taken";
    std::vector<std::string> want;
    for (int i = 0; i < sends; i++) want.insert(want.end(), registrations, "a." + std::to_string(i));
    EXPECT_TRUE(waitFor([&] { return memberData(memberOut).size() >= want.size(); }))
        << memberData(memberOut).size() << " of " << want.size() << " deliveries came";
    barrier();
    EXPECT_EQ(memberData(memberOut), want);
    for (const std::string &l : linesOf(tracePath))
        EXPECT_EQ(l.find(" timed out   "), std::string::npos) << "a member was taken as hung: " << l;
}

}  // namespace
