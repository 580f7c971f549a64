// A receiving bridge stopped or killed at random points of streams.
#include "tests/support/midstream.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <thread>

namespace {

// Each round sends one stream from host a to a single listener on host b, stops b's bridge at a
// random moment, restarts it and waits for the sender. The listener's log grows over all rounds,
// so the texts of one round are those past the count already checked. They are then compared with
// the full set of numbered texts the sender was asked for.
void sleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

std::vector<std::string> textsOf(const Listener &l) {
    std::vector<std::string> out;
    for (const std::string &line : listenerLines(l)) {
        size_t at = line.find("text=\"");
        if (at == std::string::npos) continue;
        size_t end = line.find('"', at + 6);
        // Skips the six characters of text=" and stops before the next quote; a line without a
        // closing quote gives all the rest.
        out.push_back(line.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6));
    }
    return out;
}

// Repeats are counted over everything in got, so a text seen three times adds two. Only the first
// gap is named, and the total follows as a second failure.
int expectAllOf(const std::vector<std::string> &got, const std::string &tag, int n) {
    std::set<std::string> seen;
    int repeats = 0;
    for (const std::string &t : got)
        if (!seen.insert(t).second) repeats++;
    int missing = 0;
    for (int i = 0; i < n; i++) {
        if (seen.count(tag + "." + std::to_string(i)) != 0) continue;
        if (missing++ == 0) ADD_FAILURE() << "missing " << tag << "." << i;
    }
    EXPECT_EQ(missing, 0) << "of " << n;
    return repeats;
}

bool startStream(Host *a, Child *sender, const std::string &tag, int count, int word4) {
    return childStart(sender, a->bin + "/rtzc",
                      {"send", "--kind", "5", "--text", tag, "--repeat", std::to_string(count), "--id",
                       "0.0.0.0@" + a->name + "/" + std::to_string(word4) + ".0"},
                      hostEnv(*a), a->dir + "/sender.log");
}

void stopMidStream(Host *a, Host *b, const Broker &broker, const MidStreamRounds &how) {
    std::random_device device;
    unsigned seed = device();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    Listener onB;
    ASSERT_TRUE(hostListen(b, &onB, "0.0.0.0@" + b->name + "/902.0", {"--kind", "5"}));
    size_t before = 0;
    int repeats = 0;
    for (int round = 0; round < how.rounds; round++) {
        std::string tag = "s" + std::to_string(round);
        Child sender;
        ASSERT_TRUE(startStream(a, &sender, tag, how.count, 600 + round));
        // how.maxDelayMs must be at least 50, or the range is invalid.
        uint32_t at = std::uniform_int_distribution<uint32_t>(50, how.maxDelayMs)(rng);
        sleepMs(at);
        int status = childStop(&b->bridge, how.sig);
        // SIGTERM must end in a clean exit with status 0; another signal shows as 128 plus its
        // number, so 9 gives 137.
        EXPECT_EQ(status, how.sig == SIGTERM ? 0 : 128 + how.sig) << round;
        sleepMs(std::uniform_int_distribution<uint32_t>(0, 1000)(rng));
        ASSERT_TRUE(hostStartBridge(b, broker, how.bridgeArgs)) << fileText(b->bridge.log);
        ASSERT_TRUE(childWait(&sender, 120000));
        ASSERT_EQ(sender.status, 0);
        // Everything of the round, then a little time for stray repeats.
        auto roundTexts = [&] {
            std::vector<std::string> all = textsOf(onB);
            return std::vector<std::string>(all.begin() + static_cast<long>(before), all.end());
        };
        // The result is not looked at: after a timeout the missing texts are reported by
        // expectAllOf.
        waitUntil(
            [&] {
                std::set<std::string> distinct;
                for (const std::string &x : roundTexts()) distinct.insert(x);
                return distinct.size() >= static_cast<size_t>(how.count);
            },
            120000);
        sleepMs(300);
        std::vector<std::string> got = roundTexts();
        repeats += expectAllOf(got, tag, how.count);
        // Advances by the lines just checked, not by a fresh reading, so lines arriving since then
        // fall to the next round.
        before += got.size();
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "round " << round << ", stopped after " << at << " ms, " << got.size() << " lines";
            return;
        }
    }
    // Its context leaves with it: a later listener of the same id would be
    // handed every message twice.
    childStop(&onB.proc);
    fprintf(stderr, "[ info ] %d rounds of %d, stopped with signal %d: nothing lost, %d repeats\n", how.rounds,
            how.count, how.sig, repeats);
}
