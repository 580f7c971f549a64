// A receiving bridge stopped or killed at random points of streams, on
// whatever broker the test runs: the rounds, and what they check.
// (Shared test helpers: tests/support/<what>.h, <what>.cpp where there is code.)
#pragma once

#include "tests/support/bridge.h"

#include <cstdint>
#include <string>
#include <vector>

// The texts of a listener's delivery lines, in order ("m.17" of text="m.17").
std::vector<std::string> textsOf(const Listener &l);

// Checks (gtest) that got holds tag.0 .. tag.(n-1) each at least once and
// reports the first one missing; returns the number of repeats.
int expectAllOf(const std::vector<std::string> &got, const std::string &tag, int n);

// Starts rtzc on host a sending count texts "tag.i" of kind 5 from context
// word4, in the background.
bool startStream(Host *a, Child *sender, const std::string &tag, int count, int word4);

// How the rounds go: B's bridge is stopped with sig between 50 and
// maxDelayMs after each of rounds streams of count from A has started, and
// started again (bridgeArgs, on broker) after a random pause of up to 1 s.
struct MidStreamRounds {
    int sig = 15;
    int rounds = 10;
    int count = 6000;
    uint32_t maxDelayMs = 1200;
    std::vector<std::string> bridgeArgs = {"--kinds", "5"};
};

// Runs the rounds with daemons and bridges on a and b already running: B's
// listener gets every message of every stream (a repeat is fine: the
// bridge's duplicate filter drops what it can tell, the listeners the rest).
// Failures are gtest failures, with the seed and the round.
void stopMidStream(Host *a, Host *b, const Broker &broker, const MidStreamRounds &how);
