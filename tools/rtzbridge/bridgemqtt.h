// The MQTT side of rtzbridge, on libmosquitto: one connection with a fixed
// client id and a persistent session, QoS 1 both ways, TLS with a CA file
// when asked, reconnection with back-off after every loss, whatever the
// library made of it. The connection is run from the bridge's message loop
// (BridgeMqttService, when its socket is ready and on the housekeeping
// timer), so that a message goes from the socket to the daemon, and from the
// daemon to the socket, without waking another thread. Nothing here calls
// the window system or znlib: the daemon side watches the socket and hands
// messages over through the queues and take().
#pragma once

#include "tools/rtzbridge/bridgeconfig.h"
#include "tools/rtzbridge/bridgejournal.h"
#include "tools/rtzbridge/bridgequeue.h"
#include "tools/rtzbridge/bridgestats.h"
#include "tools/rtzbridge/bridgewire.h"

#include <atomic>
#include <cstddef>
#include <mutex>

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
    bool inStopped;                              // a journaled message missed in: none follows it
    BridgeCounters *counters;                    // the counters
    void (*take)(void *context);                 // hands what in holds to the daemon, there and then
    void *takeContext;                           // passed to take
    bool servicing;                              // a round of the connection runs (up the stack)
    std::atomic<bool> connected;                 // the broker accepted us and we have subscribed
    std::atomic<bool> stopping;                  // BridgeMqttStop runs, or the MQTT side failed
    std::atomic<bool> closing;                   // BridgeMqttStop disconnected: no new attempt
    std::atomic<int> inflight;                   // publications awaiting the broker's ack
    std::atomic<BridgeMqttFailureKind> failure;  // why the MQTT side gave up, or Ok
    std::mutex textLock;                         // guards failureText
    char failureText[512];                       // the reason of the failure
    char subscription[BRIDGE_TOPIC_MAX + 2];     // "<prefix>/+"
    bool everConnected;                          // for "connected" versus "connected again"
    int subscribeMid;                            // the latest SUBSCRIBE, whose SUBACK says "connected"
    int rc;                                      // MOSQ_ERR_SUCCESS while a connection or attempt runs
    uint64_t retryAt;                            // steady ms of the next attempt, while none runs
    uint32_t delay;                              // seconds before the next attempt
    uint64_t connectedAt;                        // steady ms of the latest accepted connection
    uint32_t earlyLosses;                        // losses in a row soon after connecting
};

// A connection the broker drops sooner than this after accepting it counts
// as taken over; BRIDGE_TAKEOVER_REPORT of them in a row are reported as a
// probable second client with the same client id, and the bridge then waits
// reconnect-max between attempts.
constexpr uint32_t BRIDGE_TAKEOVER_MS = 10000;
constexpr uint32_t BRIDGE_TAKEOVER_REPORT = 3;

// Sets up the connection and starts connecting (an unreachable broker is
// tried again with back-off by later rounds). Returns false with the reason
// in why when libmosquitto cannot be set up.
// Each message from the broker is appended to journal and put onto in, and
// take(takeContext) hands it to the daemon, all before libmosquitto's
// callback returns (and so before its PUBACK leaves: what the callbacks
// queue is written after them).
bool BridgeMqttStart(BridgeMqtt *b, const BridgeConfig *config, BridgeQueue *out, BridgeQueue *in,
                     BridgeJournal *journal, BridgeCounters *counters, void (*take)(void *), void *takeContext,
                     char *why, size_t size);
// One round of the connection, without waiting: reads what the socket has
// (the callbacks run here), writes what is queued, the keepalive, a new
// attempt once the back-off has passed, and publishes from out while the
// in-flight window has room. Nothing when a round already runs further up.
void BridgeMqttService(BridgeMqtt *b);
// The socket to watch (-1 while there is no connection or attempt), and
// whether anything waits to be written to it.
int BridgeMqttSocket(const BridgeMqtt *b);
bool BridgeMqttWantsWrite(const BridgeMqtt *b);
// Publishes item at once, and writes it to the socket, when nothing waits
// before it (out is empty), the broker is connected and the in-flight window
// has room: returns true and frees item. Otherwise returns false and leaves
// item to the caller, who queues it. Either way the order of publication is
// the order of the calls and pushes.
bool BridgeMqttPublishNow(BridgeMqtt *b, BridgeItem *item);
// Runs the connection for up to drainMs while connected and publications are
// queued or unacknowledged, calling meanwhile(context) after each round
// (null: nothing), then disconnects: nothing more comes into in.
void BridgeMqttStop(BridgeMqtt *b, uint32_t drainMs, void (*meanwhile)(void *) = nullptr, void *context = nullptr);
// The failure (BridgeMqttFailureKind::Ok when none) with its reason in why.
BridgeMqttFailureKind BridgeMqttFailure(BridgeMqtt *b, char *why, size_t size);
