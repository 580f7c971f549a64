// rtzbridge's counters, kept by both threads, and the one line that reports
// them ("rtzbridge: counters ..."; see docs/bridge.md for every name).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct BridgeCounters {
    // Local to remote (the daemon side).
    std::atomic<uint64_t> seen;        // multicasts seen through the monitor window
    std::atomic<uint64_t> carried;     // of them, queued for the broker
    std::atomic<uint64_t> notCarried;  // of a kind that is not carried: stayed local
    std::atomic<uint64_t> notLocal;    // with a source on another host: never sent again
    std::atomic<uint64_t> monBad;      // monitor deliveries that did not parse or re-encode
    std::atomic<uint64_t> overflow;    // refused by the full outgoing queue (lost)
    std::atomic<uint64_t> published;   // acknowledged by the broker
    std::atomic<uint64_t> pubFailed;   // refused by libmosquitto when published (lost)
    // Remote to local (the MQTT side, then the daemon side).
    std::atomic<uint64_t> received;    // messages from the broker
    std::atomic<uint64_t> delivered;   // re-sent to the local daemon
    std::atomic<uint64_t> own;         // our own, echoed by the broker (dropped)
    std::atomic<uint64_t> mismatch;    // origin not the inner source's host (dropped)
    std::atomic<uint64_t> forged;      // claims to come from this host or from none (dropped)
    std::atomic<uint64_t> duplicate;   // taken before (dropped)
    std::atomic<uint64_t> oversize;    // inner message over 2048 bytes (dropped)
    std::atomic<uint64_t> malformed;   // did not parse (dropped)
    std::atomic<uint64_t> inOverflow;  // refused by the full incoming queue (the broker sends them again)
    std::atomic<uint64_t> sendFailed;  // could not be re-sent (no daemon, too large)
    std::atomic<uint64_t> missing;     // sequences skipped by an origin and not come (lost on the way)
    // The connections.
    std::atomic<uint64_t> connects;   // connections made to the broker
    std::atomic<uint64_t> takeovers;  // of them, dropped by the broker soon after (another client with our id?)
    std::atomic<uint64_t> joins;      // times the bridge joined a daemon as a monitor
};

// Writes the line "counters seen=N carried=N ..." (no prefix, no line end)
// into out (size bytes; cut when smaller).
void BridgeCountersFormat(const BridgeCounters *c, char *out, size_t size);
