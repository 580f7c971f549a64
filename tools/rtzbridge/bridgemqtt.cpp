// The MQTT side of rtzbridge: libmosquitto's callbacks, the connection run
// from the bridge's message loop (reconnects with back-off included), the
// publications, and the failures that end the bridge.
#include "tools/rtzbridge/bridgemqtt.h"

#include "tools/rtzbridge/bridgewire.h"

#include <mosquitto.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <poll.h>

namespace {

// mosquitto_lib_init sets up state for the whole process, so this flag lets BridgeMqttStart run it
// a single time however many connections are started.
std::once_flag libraryReady;

uint64_t nowMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void fail(BridgeMqtt *b, BridgeMqttFailureKind kind, const char *fmt, ...) {
    {
        std::lock_guard<std::mutex> hold(b->textLock);
        if (b->failure.load() != BridgeMqttFailureKind::Ok) return;
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(b->failureText, sizeof b->failureText, fmt, ap);
        va_end(ap);
        b->failure.store(kind);
    }
    // No libmosquitto call here: a log callback runs under its locks. The
    // daemon side sees the failure after the service round and stops the
    // connection (BridgeMqttStop).
    b->stopping.store(true);
}

// The "connected" line of a connection, with what is missing (but).
void said(BridgeMqtt *b, const char *but) {
    fprintf(stderr, "rtzbridge: %s the broker at %s:%d as %s%s%s\n",
            b->everConnected ? "connected again to" : "connected to", b->config->host.c_str(), b->config->port,
            b->config->clientId.c_str(), b->config->caFile.empty() ? "" : " (TLS)", but);
    b->everConnected = true;
}

void onConnect(struct mosquitto *mosq, void *obj, int rc) {
    BridgeMqtt *b = static_cast<BridgeMqtt *>(obj);
    if (b->stopping.load()) {
        // A connection accepted while stopping (or after a failure): end it.
        mosquitto_disconnect(mosq);
        return;
    }
    if (rc != 0) {
        // 4 bad user name or password, 5 not authorised, 2 identifier
        // rejected: trying again cannot help. 1 and 3 are tried again.
        if (rc == 2 || rc == 4 || rc == 5) {
            fail(b, BridgeMqttFailureKind::Refused,
                 "the broker at %s:%d refused the connection: %s (check user, password-file and client-id)",
                 b->config->host.c_str(), b->config->port, mosquitto_connack_string(rc));
        } else {
            fprintf(stderr, "rtzbridge: the broker refused the connection for now: %s; trying again\n",
                    mosquitto_connack_string(rc));
        }
        return;
    }
    b->subscribeMid = -1;
    int s = mosquitto_subscribe(mosq, &b->subscribeMid, b->subscription, 1);
    if (s != MOSQ_ERR_SUCCESS) {
        fprintf(stderr, "rtzbridge: cannot subscribe to %s: %s\n", b->subscription, mosquitto_strerror(s));
        said(b, "");
    }
    b->counters->connects++;
    b->connectedAt = nowMs();
    b->connected.store(true);
}

// The subscription's answer: the "connected" line says that the broker takes
// our publications and hands us what is published to the subscription, or,
// when it refused it or grants it only QoS 0, what is missing.
void onSubscribe(struct mosquitto *, void *obj, int mid, int count, const int *granted) {
    BridgeMqtt *b = static_cast<BridgeMqtt *>(obj);
    if (mid != b->subscribeMid || b->stopping.load()) return;
    b->subscribeMid = -1;
    char but[BRIDGE_TOPIC_MAX + 160];
    BridgeSubscriptionNote(count >= 1 && granted != nullptr ? granted[0] : 128, b->subscription, but, sizeof but);
    said(b, but);
}

// A loss of a connection that the broker had accepted: a steady one starts
// the back-off again from reconnect-min; one lost soon after it was made
// (another client with our client id takes it over, and we it) keeps the
// back-off growing, and after BRIDGE_TAKEOVER_REPORT in a row the bridge says
// so and waits reconnect-max.
void lostAccepted(BridgeMqtt *b) {
    if (nowMs() - b->connectedAt >= BRIDGE_TAKEOVER_MS) {
        b->earlyLosses = 0;
        b->delay = b->config->reconnectMin;
        return;
    }
    b->earlyLosses++;
    b->counters->takeovers++;
    if (b->earlyLosses < BRIDGE_TAKEOVER_REPORT) return;
    b->delay = b->config->reconnectMax;
    if ((b->earlyLosses - BRIDGE_TAKEOVER_REPORT) % 10 == 0)
        fprintf(stderr,
                "rtzbridge: the broker dropped the connection %u times in a row within %u s of accepting it: "
                "probably another client uses the client id %s; waiting %u s between attempts\n",
                static_cast<unsigned>(b->earlyLosses), static_cast<unsigned>(BRIDGE_TAKEOVER_MS / 1000),
                b->config->clientId.c_str(), static_cast<unsigned>(b->delay));
}

// The connection the broker had accepted is gone (rc: why), said once.
void lost(BridgeMqtt *b, int rc) {
    bool was = b->connected.exchange(false);
    if (!was || b->stopping.load()) return;
    fprintf(stderr, "rtzbridge: lost the broker (%s); reconnecting\n", mosquitto_strerror(rc));
    lostAccepted(b);
}

void onDisconnect(struct mosquitto *, void *obj, int rc) { lost(static_cast<BridgeMqtt *>(obj), rc); }

void onPublish(struct mosquitto *, void *obj, int) {
    BridgeMqtt *b = static_cast<BridgeMqtt *>(obj);
    b->inflight--;
    b->counters->published++;
}

void onMessage(struct mosquitto *, void *obj, const struct mosquitto_message *m) {
    BridgeMqtt *b = static_cast<BridgeMqtt *>(obj);
    b->counters->received++;
    if (m->payloadlen < 0 || static_cast<uint32_t>(m->payloadlen) > BRIDGE_PAYLOAD_MAX) {
        b->counters->oversize++;
        return;
    }
    // Journaled first: from here a kill loses nothing, the next start hands
    // it on. A journaled message that misses the queue (memory) stays for
    // the next start, and so do all after it, so that the queue and the
    // journal keep one order.
    bool kept = BridgeJournalAppend(b->journal, m->topic, m->payload, static_cast<uint32_t>(m->payloadlen));
    if (kept && b->inStopped) return;
    BridgeItem *item = BridgeItemNew(0, m->topic, m->payload, static_cast<uint32_t>(m->payloadlen));
    if (item == nullptr || !BridgeQueuePush(b->in, item)) {  // (freed when refused)
        b->counters->inOverflow++;
        b->inStopped = b->inStopped || kept;
        return;
    }
    // Handed to the daemon before the callback returns, and so before the
    // PUBACK leaves (libmosquitto writes what the callbacks queued after
    // them); while the daemon takes it the broker is not read.
    b->take(b->takeContext);
}

void onLog(struct mosquitto *, void *obj, int level, const char *text) {
    BridgeMqtt *b = static_cast<BridgeMqtt *>(obj);
    // Other error lines are passed over and leave the reconnecting to go on; a certificate that
    // does not verify is recognised by OpenSSL's wording in the text and ends the bridge.
    if (level != MOSQ_LOG_ERR || text == nullptr) return;
    if (strstr(text, "certificate verify failed") != nullptr)
        fail(b, BridgeMqttFailureKind::Tls,
             "TLS with the broker at %s:%d failed: its certificate is not signed by the CA in %s or does not name "
             "the host (%s)",
             b->config->host.c_str(), b->config->port, b->config->caFile.c_str(), text);
}

// Hands item to libmosquitto (QoS 1) and frees it. A publication made while
// the connection drops stays with libmosquitto, which sends it again once
// connected.
void publish(BridgeMqtt *b, BridgeItem *item) {
    char topic[BRIDGE_TOPIC_MAX];
    BridgeTopicFor(b->config->prefix.c_str(), item->kind, topic);
    b->inflight++;
    int rc = mosquitto_publish(b->mosq, nullptr, topic, static_cast<int>(item->length), item->payload, 1, false);
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) {
        b->inflight--;
        b->counters->pubFailed++;
        fprintf(stderr, "rtzbridge: cannot publish to %s: %s; message dropped\n", topic, mosquitto_strerror(rc));
    }
    BridgeItemFree(item);
}

// Publishes from the outgoing queue while connected, with at most the
// configured number of publications awaiting the broker's ack.
void drainOut(BridgeMqtt *b) {
    int limit = static_cast<int>(b->config->inflight);
    while (!b->stopping.load() && b->connected.load() && b->inflight.load() < limit) {
        BridgeItem *item = BridgeQueuePop(b->out);
        if (item == nullptr) return;
        publish(b, item);
    }
}

// True while an attempt whose socket has already failed waits for its TLS
// handshake: libmosquitto takes the handshake's system-call error for "try
// again" and would wait on the dead socket, busy, until the keepalive ends it.
bool attemptFailed(BridgeMqtt *b) {
    if (b->connected.load()) return false;
    int fd = mosquitto_socket(b->mosq);
    if (fd < 0) return false;
    struct pollfd p = {fd, POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

// After a failure or a loss: the next attempt after the back-off, which
// doubles up to reconnect-max.
void retryLater(BridgeMqtt *b) {
    uint32_t wait = b->delay;
    b->delay = b->delay >= b->config->reconnectMax / 2 ? b->config->reconnectMax : b->delay * 2;
    b->retryAt = nowMs() + static_cast<uint64_t>(wait) * 1000;
}

// One round of the connection: mosquitto_loop without waiting (what the
// socket has, what is queued for it, the keepalive) while there is a
// connection or an attempt; after a failure or loss, the next attempt once
// its time has come, which looks the broker's name up again. Whatever
// libmosquitto made of the failure: a TLS connection cut without its close
// (the broker killed) is an error after which its own mosquitto_loop_forever
// gives up for good. An attempt that hears nothing ends after the keepalive.
void serviceRound(BridgeMqtt *b, int waitMs) {
    if (b->rc == MOSQ_ERR_SUCCESS) {
        b->rc = mosquitto_loop(b->mosq, waitMs, 1);
        if (b->rc == MOSQ_ERR_SUCCESS && attemptFailed(b)) b->rc = MOSQ_ERR_CONN_LOST;
        if (b->rc != MOSQ_ERR_SUCCESS) {
            lost(b, b->rc);  // (said already when libmosquitto told its callback)
            retryLater(b);
        }
    } else if (!b->closing.load() && nowMs() >= b->retryAt) {
        b->rc = mosquitto_reconnect_async(b->mosq);
        if (b->rc != MOSQ_ERR_SUCCESS) retryLater(b);
    }
    drainOut(b);
}

}  // namespace

bool BridgeMqttPublishNow(BridgeMqtt *b, BridgeItem *item) {
    if (b->stopping.load() || !b->connected.load() || b->inflight.load() >= static_cast<int>(b->config->inflight) ||
        BridgeQueueCount(b->out) > 0)
        return false;
    publish(b, item);
    // Out at once, unless a round of the connection runs further up (a
    // delivery of its callback serves the daemon's sends): that round writes
    // it when the callback returns.
    if (!b->servicing) mosquitto_loop_write(b->mosq, 1);
    return true;
}

void BridgeMqttService(BridgeMqtt *b) {
    if (b->mosq == nullptr || b->servicing) return;
    b->servicing = true;
    serviceRound(b, 0);
    b->servicing = false;
}

int BridgeMqttSocket(const BridgeMqtt *b) {
    return b->mosq != nullptr && b->rc == MOSQ_ERR_SUCCESS ? mosquitto_socket(b->mosq) : -1;
}

bool BridgeMqttWantsWrite(const BridgeMqtt *b) { return b->mosq != nullptr && mosquitto_want_write(b->mosq); }

bool BridgeMqttStart(BridgeMqtt *b, const BridgeConfig *config, BridgeQueue *out, BridgeQueue *in,
                     BridgeJournal *journal, BridgeCounters *counters, void (*take)(void *), void *takeContext,
                     char *why, size_t size) {
    std::call_once(libraryReady, [] { mosquitto_lib_init(); });
    b->config = config;
    b->out = out;
    b->in = in;
    b->journal = journal;
    b->inStopped = false;
    b->counters = counters;
    b->take = take;
    b->takeContext = takeContext;
    b->servicing = false;
    b->retryAt = 0;
    b->connected.store(false);
    b->stopping.store(false);
    b->closing.store(false);
    b->inflight.store(0);
    b->failure.store(BridgeMqttFailureKind::Ok);
    b->failureText[0] = '\0';
    b->everConnected = false;
    b->subscribeMid = -1;
    b->delay = config->reconnectMin;
    b->connectedAt = 0;
    b->earlyLosses = 0;
    snprintf(b->subscription, sizeof b->subscription, "%s/+", config->prefix.c_str());

    // clean_session false: the broker keeps our subscription and what is
    // published to it while we are away.
    b->mosq = mosquitto_new(config->clientId.c_str(), false, b);
    if (b->mosq == nullptr) {
        snprintf(why, size, "cannot set up the MQTT client: %s", strerror(errno));
        return false;
    }
    mosquitto_connect_callback_set(b->mosq, onConnect);
    mosquitto_disconnect_callback_set(b->mosq, onDisconnect);
    mosquitto_publish_callback_set(b->mosq, onPublish);
    mosquitto_message_callback_set(b->mosq, onMessage);
    mosquitto_subscribe_callback_set(b->mosq, onSubscribe);
    mosquitto_log_callback_set(b->mosq, onLog);
    // As for a connection run by a thread of its own: what is sent (the
    // PUBACK of a message among them) is queued and written by the next
    // mosquitto_loop or mosquitto_loop_write, not at once; so a message's
    // PUBACK leaves after its callback has returned.
    mosquitto_threaded_set(b->mosq, true);
    mosquitto_max_inflight_messages_set(b->mosq, config->inflight);
    mosquitto_int_option(b->mosq, MOSQ_OPT_TCP_NODELAY, 1);
    int rc = MOSQ_ERR_SUCCESS;
    if (!config->user.empty())
        rc = mosquitto_username_pw_set(b->mosq, config->user.c_str(),
                                       config->passwordFile.empty() ? nullptr : config->password.c_str());
    if (rc == MOSQ_ERR_SUCCESS && !config->caFile.empty())
        rc = mosquitto_tls_set(b->mosq, config->caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        snprintf(why, size, "cannot set up the MQTT client: %s", mosquitto_strerror(rc));
        mosquitto_destroy(b->mosq);
        b->mosq = nullptr;
        return false;
    }
    fprintf(stderr, "rtzbridge: connecting to the broker at %s:%d\n", config->host.c_str(), config->port);
    b->rc = mosquitto_connect_async(b->mosq, config->host.c_str(), config->port, static_cast<int>(config->keepalive));
    if (b->rc != MOSQ_ERR_SUCCESS && b->failure.load() == BridgeMqttFailureKind::Ok) {
        // Tried again with back-off.
        fprintf(stderr, "rtzbridge: cannot reach the broker at %s:%d yet (%s); trying again\n", config->host.c_str(),
                config->port, b->rc == MOSQ_ERR_ERRNO ? strerror(errno) : mosquitto_strerror(b->rc));
        retryLater(b);
    }
    return true;
}

void BridgeMqttStop(BridgeMqtt *b, uint32_t drainMs, void (*meanwhile)(void *), void *context) {
    if (b->mosq == nullptr) return;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(drainMs);
    b->servicing = true;
    while (b->failure.load() == BridgeMqttFailureKind::Ok && b->connected.load() &&
           std::chrono::steady_clock::now() < until && (BridgeQueueCount(b->out) > 0 || b->inflight.load() > 0)) {
        serviceRound(b, 10);
        if (meanwhile != nullptr) meanwhile(context);
    }
    b->stopping.store(true);
    b->closing.store(true);
    mosquitto_disconnect(b->mosq);
    // Let the DISCONNECT out (a few rounds at most).
    for (int i = 0; i < 20 && mosquitto_loop(b->mosq, 50, 1) == MOSQ_ERR_SUCCESS; i++) {}
    b->servicing = false;
    mosquitto_destroy(b->mosq);
    b->mosq = nullptr;
}

BridgeMqttFailureKind BridgeMqttFailure(BridgeMqtt *b, char *why, size_t size) {
    std::lock_guard<std::mutex> hold(b->textLock);
    BridgeMqttFailureKind kind = b->failure.load();
    if (kind != BridgeMqttFailureKind::Ok) snprintf(why, size, "%s", b->failureText);
    return kind;
}
