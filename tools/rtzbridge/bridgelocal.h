// The daemon side of rtzbridge, on the message loop: the bridge's session
// with the daemon, which follows whichever daemon runs and stays joined to
// its monitor window, so that the bridge sees every multicast; the carried
// multicasts handed to the MQTT side; and the messages from the broker re-sent
// to the daemon as MULTICAST SEND from the bridge's window (so that the
// monitor never gets them back).
#pragma once

#include "rtz/client/rtzsession.h"
#include "tools/rtzbridge/bridgeconfig.h"
#include "tools/rtzbridge/bridgededup.h"
#include "tools/rtzbridge/bridgejournal.h"
#include "tools/rtzbridge/bridgemqtt.h"
#include "tools/rtzbridge/bridgequeue.h"
#include "tools/rtzbridge/bridgestats.h"

#include <cstdint>

// The window message the loop posts when the broker's socket is ready
// (platWatchSocket).
constexpr uint32_t BRIDGE_WM_SOCKET = 0x0400 + 0x43;

struct BridgeLocal {
    const BridgeConfig *config;  // the settings
    BridgeQueue *out;            // carried multicasts, to the MQTT side
    BridgeQueue *in;             // messages from the broker
    BridgeJournal *journal;      // marked as each of them is dealt with (null: none)
    BridgeCounters *counters;    // counted on both threads
    BridgeMqtt *mqtt;            // the MQTT side, asked for its failure
    BridgeDedup dedup;           // the duplicate filter of incoming messages
    RtzSession session;          // daemon (0 while there is none), monitor window joined, window, id
    bool noMonitorSaid;          // "has no monitor window" said for this daemon
    bool waitingSaid;            // "waiting for the daemon" said since the last one
    uint64_t runId;              // this run's id (in every header)
    uint64_t ownRuns[8];         // run ids whose echoes are ours: this run's first, then earlier ones
    int ownRunCount;             // entries in ownRuns (at least 1)
    uint64_t sequence;           // the last sequence given
    bool overflowing;            // the outgoing queue is refusing messages
    uint64_t overflowFrom;       // the overflow count when it began refusing
    bool draining;               // deliverIncoming runs (it sends and so serves)
    uint32_t statsDue;           // tick of the next counters line, when they are periodic
    int status;                  // the exit status so far
    int watched;                 // the broker's socket as watched (-1: none)
    bool watchFailedSaid;        // "cannot watch the broker's socket" said
};

// Opens the bridge's session (its window) and looks for the daemon at once.
// Returns false with the reason in why.
bool BridgeLocalOpen(BridgeLocal *l, const BridgeConfig *config, BridgeQueue *out, BridgeQueue *in,
                     BridgeCounters *counters, BridgeMqtt *mqtt, uint64_t runId, char *why, size_t size);
// Serves the window until it is destroyed (SIGTERM, SIGINT, a failure of the
// MQTT side). Returns the exit status: 0, or 1 after a failure (or when the
// session's timers cannot be set).
int BridgeLocalRun(BridgeLocal *l);
// Leaves the monitor window: nothing new is carried; messages from the broker
// still go to the daemon.
void BridgeLocalLeave(BridgeLocal *l);
// Hands to the daemon every message from the broker queued now, whatever
// the exit status; returns how many it dealt with.
uint64_t BridgeLocalTakeAll(BridgeLocal *l);
// As a hook of the journal's replay: records in the duplicate filter a
// message dealt with in an earlier run.
void BridgeLocalSeen(void *l, const BridgeItem *item);
// Leaves the monitor window, ends the bridge's session with the daemon and
// destroys its window.
void BridgeLocalClose(BridgeLocal *l);
// The MQTT side's take(): hands the daemon what the broker sent, there and
// then (from the message callback, on the loop's thread).
void BridgeLocalTake(void *l);
// Writes the counters line to standard error.
void BridgeLocalReport(BridgeLocal *l);
