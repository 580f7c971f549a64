// The MQTT side of rtzbridge, on libmosquitto: one connection with a fixed
// client id and a persistent session, QoS 1 both ways, TLS with a CA file
// when asked, reconnection with back-off, and a pump thread that publishes
// what the daemon side queued. A thread of ours runs the connection and the
// callbacks (mosquitto_loop) and reconnects after every loss, whatever the
// library made of it. Nothing here calls the window system or znlib: the two
// sides meet only in the queues and through wake().
#pragma once

#include "tools/rtzbridge/bridgeconfig.h"
#include "tools/rtzbridge/bridgejournal.h"
#include "tools/rtzbridge/bridgequeue.h"
#include "tools/rtzbridge/bridgestats.h"
#include "tools/rtzbridge/bridgewire.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>

struct mosquitto;

// Why the MQTT side gave up (BridgeMqttFailure); the bridge then exits 1.
enum class BridgeMqttFailureKind : int {
    Ok = 0,
    Refused,  // the broker refused the user name, the password or the client id
    Tls,      // the broker's certificate did not verify against the CA file
    Setup,    // libmosquitto could not be set up (TLS files, memory)
};

struct BridgeMqtt {
    struct mosquitto *mosq;                      // the connection
    const BridgeConfig *config;                  // the settings (outlive the connection)
    BridgeQueue *out;                            // messages to publish (from the daemon side)
    BridgeQueue *in;                             // messages from the broker (to the daemon side)
    BridgeJournal *journal;                      // where each is written before the callback returns
    bool inStopped;                              // a journaled message missed in: none follows it (loop thread)
    BridgeCounters *counters;                    // counted on both threads
    void (*wake)(void *context);                 // tells the daemon side that in has items or the side failed
    void *wakeContext;                           // passed to wake
    std::thread pump;                            // publishes from out while connected
    std::thread loop;                            // runs the connection, the callbacks and the reconnects
    std::mutex publishOrder;                     // held from taking a message to handing it to libmosquitto
    std::atomic<bool> connected;                 // the broker accepted us and we have subscribed
    std::atomic<bool> stopping;                  // BridgeMqttStop runs
    std::atomic<bool> closing;                   // BridgeMqttStop disconnected: the loop thread ends
    std::atomic<int> inflight;                   // publications awaiting the broker's ack
    std::atomic<BridgeMqttFailureKind> failure;  // why the MQTT side gave up, or Ok
    std::mutex textLock;                         // guards failureText
    char failureText[512];                       // the reason of the failure
    char subscription[BRIDGE_TOPIC_MAX + 2];     // "<prefix>/+"
    bool everConnected;                          // for "connected" versus "connected again" (loop thread only)
    int subscribeMid;      // the latest SUBSCRIBE, whose SUBACK says "connected" (loop thread only)
    int firstRc;           // what the first connection attempt returned (for the loop)
    uint32_t delay;        // seconds before the next attempt (loop thread only)
    uint64_t connectedAt;  // steady ms of the latest accepted connection (loop thread only)
    uint32_t earlyLosses;  // losses in a row soon after connecting (loop thread only)
};

// A connection the broker drops sooner than this after accepting it counts
// as taken over; BRIDGE_TAKEOVER_REPORT of them in a row are reported as a
// probable second client with the same client id, and the bridge then waits
// reconnect-max between attempts.
constexpr uint32_t BRIDGE_TAKEOVER_MS = 10000;
constexpr uint32_t BRIDGE_TAKEOVER_REPORT = 3;

// Sets up the connection and starts connecting (in the background; an
// unreachable broker is tried again with back-off). Returns false with the
// reason in why when libmosquitto cannot be set up.
// Each message from the broker is appended to journal before it goes onto
// in, and before libmosquitto's callback returns (and so before the PUBACK
// leaves: the loop thread writes what the callbacks queued after them).
bool BridgeMqttStart(BridgeMqtt *b, const BridgeConfig *config, BridgeQueue *out, BridgeQueue *in,
                     BridgeJournal *journal, BridgeCounters *counters, void (*wake)(void *), void *wakeContext,
                     char *why, size_t size);
// Publishes item from the caller's thread at once, without waking the pump,
// when nothing waits before it (out is empty), the broker is connected and
// the in-flight window has room: returns true and frees item. Otherwise
// returns false and leaves item to the caller, who queues it. Either way the
// order of publication is the order of the calls and pushes.
bool BridgeMqttPublishNow(BridgeMqtt *b, BridgeItem *item);
// Waits up to drainMs for the queued and unacknowledged publications while
// connected, calling meanwhile(context) every 10 ms (null: nothing), then
// disconnects and stops both threads: nothing more comes into in.
void BridgeMqttStop(BridgeMqtt *b, uint32_t drainMs, void (*meanwhile)(void *) = nullptr, void *context = nullptr);
// The failure (BridgeMqttFailureKind::Ok when none) with its reason in why.
BridgeMqttFailureKind BridgeMqttFailure(BridgeMqtt *b, char *why, size_t size);
