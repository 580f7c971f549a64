// The daemon side of rtzbridge: what its session's daemon check tells, the
// messages the session leaves to it (the monitor deliveries, the broker's
// socket), and the re-sending of remote messages.
#include "tools/rtzbridge/bridgelocal.h"

#include "ipc/rtzproto.h"
#include "platform/platform.h"
#include "platform/platwin.h"
#include "tools/rtzbridge/bridgewire.h"

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// The session's daemon check runs every daemon-poll ms (is the daemon (still)
// there, and its monitor window joined?); its tool timer every 100 ms runs a
// round of the broker's connection (the keepalive, the next attempt), takes
// the incoming messages left behind, failures and the counters.
constexpr uint32_t kHouseMs = 100;

volatile sig_atomic_t statsWanted;  // SIGUSR1 came

// Only sets a flag, since printing is not allowed in a signal handler; housekeeping prints the
// report at its next tick.
void onStatsSignal(int) { statsWanted = 1; }

// --- local to remote ---

// Watches the broker's socket (reading; writing too while something waits
// to be written): the loop posts BRIDGE_WM_SOCKET once it is ready.
void watchBroker(BridgeLocal *l) {
    int fd = BridgeMqttSocket(l->mqtt);
    uint32_t events = PLAT_SOCKET_READ | (BridgeMqttWantsWrite(l->mqtt) ? PLAT_SOCKET_WRITE : 0u);
    if (fd < 0) {
        if (l->watched >= 0) platWatchSocket(l->session.window, -1, 0, 0);
        l->watched = -1;
        return;
    }
    if (!platWatchSocket(l->session.window, fd, BRIDGE_WM_SOCKET, events)) {
        // The housekeeping timer serves the connection instead, every 100 ms.
        if (!l->watchFailedSaid)
            fprintf(stderr, "rtzbridge: cannot watch the broker's socket (%s); serving it every %u ms\n",
                    platWinError(), static_cast<unsigned>(kHouseMs));
        l->watchFailedSaid = true;
        l->watched = -1;
        return;
    }
    l->watched = fd;
}

void onMonitorData(BridgeLocal *l, const void *data, uint32_t length) {
    l->counters->seen++;
    unsigned char bytes[BRIDGE_PAYLOAD_MAX];
    uint32_t written = 0;
    int32_t kind = 0;
    int verdict = BridgePrepareLocal(data, length, &l->config->kinds, IpcLocalHostName(), l->runId, &l->sequence, bytes,
                                     &written, &kind);
    if (verdict == BRIDGE_LOCAL_KIND) {
        l->counters->notCarried++;
        return;
    }
    if (verdict == BRIDGE_LOCAL_REMOTE) {
        l->counters->notLocal++;
        return;
    }
    if (verdict != BRIDGE_LOCAL_CARRY) {
        l->counters->monBad++;
        return;
    }
    BridgeItem *item = BridgeItemNew(kind, nullptr, bytes, written);
    // When nothing waits before it, the message goes to the broker from here;
    // else it waits its turn in the queue, which the connection's rounds
    // publish from as the broker acknowledges.
    if (item != nullptr && (BridgeMqttPublishNow(l->mqtt, item) || BridgeQueuePush(l->out, item))) {
        l->counters->carried++;
        if (BridgeMqttWantsWrite(l->mqtt)) watchBroker(l);  // the socket took only part of it
        if (l->overflowing) {
            l->overflowing = false;
            fprintf(
                stderr,
                "rtzbridge: the outgoing queue takes messages again; %llu were lost while it was full (%llu in all)\n",
                static_cast<unsigned long long>(l->counters->overflow.load() - l->overflowFrom),
                static_cast<unsigned long long>(l->counters->overflow.load()));
        }
        return;
    }
    if (item == nullptr) fprintf(stderr, "rtzbridge: out of memory for a message to publish\n");
    if (!l->overflowing) {
        l->overflowing = true;
        l->overflowFrom = l->counters->overflow.load();
        fprintf(stderr,
                "rtzbridge: the outgoing queue is full (%u messages; the broker is away or slow): messages are lost\n",
                static_cast<unsigned>(l->config->queueLimit));
    }
    l->counters->overflow++;
}

// --- remote to local ---

void deal(BridgeLocal *l, const BridgeItem *item);

// Deals with one message from the broker, then marks it in the journal.
void takeOne(BridgeLocal *l, const BridgeItem *item) {
    deal(l, item);
    if (l->journal != nullptr) BridgeJournalTake(l->journal);
}

void deal(BridgeLocal *l, const BridgeItem *item) {
    BridgeHeader h;
    IpcMessage *inner = nullptr;
    BridgeSelf self = {IpcLocalHostName(), l->ownRuns, l->ownRunCount};
    int verdict = BridgeInspectRemoteAs(l->config->prefix.c_str(), item->topic, item->payload, item->length, &self,
                                        &l->dedup, &h, &inner);
    l->counters->missing.store(l->dedup.missing);
    switch (verdict) {
    case BRIDGE_REMOTE_TAKE:
        break;
    case BRIDGE_REMOTE_OVERSIZE:
        l->counters->oversize++;
        return;
    case BRIDGE_REMOTE_OWN:
        l->counters->own++;
        return;
    case BRIDGE_REMOTE_MISMATCH:
        l->counters->mismatch++;
        return;
    case BRIDGE_REMOTE_FORGED:
        l->counters->forged++;
        return;
    case BRIDGE_REMOTE_DUPLICATE:
        l->counters->duplicate++;
        return;
    default:
        l->counters->malformed++;
        return;
    }
    int r = l->session.daemon != 0 ? RtzSessionSend(&l->session, inner) : RTZ_ERR_NO_DAEMON;
    IpcMessageFree(inner);
    if (r == RTZ_OK) {
        l->counters->delivered++;
        return;
    }
    l->counters->sendFailed++;
}

void checkFailure(BridgeLocal *l) {
    char why[600];
    // A status already set means the failure was reported, so the line is printed and the window
    // destroyed only once.
    if (l->status != 0 || BridgeMqttFailure(l->mqtt, why, sizeof why) == BridgeMqttFailureKind::Ok) return;
    fprintf(stderr, "rtzbridge: %s\n", why);
    l->status = 1;
    // Destroying the window leads to PLAT_WM_DESTROY, which posts the quit message that ends
    // BridgeLocalRun with status 1.
    platDestroyWindow(l->session.window);
}

// Hands the daemon what the broker sent, in order. Not again while it runs
// further up (its sends serve the daemon's).
void deliverIncoming(BridgeLocal *l) {
    if (l->draining) return;
    l->draining = true;
    BridgeItem *item;
    while (l->status == 0 && (item = BridgeQueuePop(l->in)) != nullptr) {
        takeOne(l, item);
        BridgeItemFree(item);
    }
    l->draining = false;
}

// A round of the broker's connection, from the loop: what it read goes to the
// daemon (from its callback), a failure ends the loop, and the socket is
// watched again.
void serveBroker(BridgeLocal *l) {
    BridgeMqttService(l->mqtt);
    deliverIncoming(l);  // what an earlier run's journal left, or a callback could not hand on
    checkFailure(l);
    if (l->status == 0) watchBroker(l);
}

// --- the daemon ---

void say(const char *fmt, unsigned v) {
    fprintf(stderr, fmt, v);
    fputc('\n', stderr);
}

// What the session's daemon check found and did, said as the bridge says it:
// the waits and the lack of a monitor window once each, the rest each time.
void onNotice(int notice, PlatHwnd daemon, int status, void *context) {
    BridgeLocal *l = static_cast<BridgeLocal *>(context);
    switch (notice) {
    case RTZ_NOTICE_GONE:
        fprintf(stderr, "rtzbridge: the daemon has gone; waiting for a new one\n");
        l->waitingSaid = true;
        return;
    case RTZ_NOTICE_NO_DAEMON:
        if (!l->waitingSaid) {
            char place[600];
            platWindowPlace(place, sizeof place);
            fprintf(stderr, "rtzbridge: waiting for the daemon (no window \"RTZ\" %s)\n", place);
        }
        l->waitingSaid = true;
        return;
    case RTZ_NOTICE_JOIN:
        l->noMonitorSaid = false;
        l->waitingSaid = false;
        if (status != RTZ_OK) fprintf(stderr, "rtzbridge: cannot announce to the daemon: %s\n", RtzStatusText(status));
        return;
    case RTZ_NOTICE_MONITOR:
        break;
    case RTZ_NOTICE_LOOP_ERROR:
        // The first error of the window system, once; the loop goes on.
        fprintf(stderr, "rtzbridge: the message loop met an error and goes on: %s\n", l->session.lastError);
        return;
    default:
        return;
    }
    switch (status) {
    case RTZ_OK:
        l->counters->joins++;
        say("rtzbridge: joined the daemon (window %u) as a monitor", daemon);
        return;
    case RTZ_ERR_NO_MONITOR:
        if (!l->noMonitorSaid)
            say("rtzbridge: the daemon (window %u) has no window \"RTZ monitor\": nothing from this host is carried",
                daemon);
        l->noMonitorSaid = true;
        return;
    case RTZ_ERR_REFUSED:
        say("rtzbridge: the daemon (window %u) refused the bridge as a monitor (it has all it takes); trying again",
            daemon);
        return;
    default:
        fprintf(stderr, "rtzbridge: cannot join the daemon's monitor window: %s\n", l->session.lastError);
        return;
    }
}

void housekeeping(void *context) {
    BridgeLocal *l = static_cast<BridgeLocal *>(context);
    serveBroker(l);
    if (statsWanted) {
        statsWanted = 0;
        BridgeLocalReport(l);
    }
    uint32_t now = platTickCount();
    if (l->config->statsInterval > 0 && static_cast<int32_t>(now - l->statsDue) >= 0) {
        l->statsDue = now + l->config->statsInterval * 1000;
        BridgeLocalReport(l);
    }
}

// The messages the session leaves to the bridge: the monitor deliveries
// (raw), the broker's socket, INIT notices of other clients and the rest.
intptr_t bridgeProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    RtzSession *s = RtzSessionForWindow(hwnd);
    BridgeLocal *l = s != nullptr ? static_cast<BridgeLocal *>(s->context) : nullptr;
    if (l == nullptr) return platDefWindowProc(hwnd, msg, wParam, lParam);
    switch (msg) {
    case PLAT_WM_COPYDATA: {
        const PlatCopyData *cd = reinterpret_cast<const PlatCopyData *>(lParam);
        // Only the monitor window joined may hand us multicasts.
        if (cd != nullptr && cd->code == RTZ_MON_DATA) {
            if (s->monitor != 0 && wParam == s->monitor)
                onMonitorData(l, cd->data, cd->data != nullptr ? cd->length : 0);
            else
                l->counters->monBad++;
        }
        return 0;
    }
    case BRIDGE_WM_SOCKET:
        serveBroker(l);
        return 0;
    case PLAT_WM_TIMER:
        return 0;
    default:
        // INIT notices of other clients, and the rest: nothing to do.
        if (msg == RTZ_MSG_INIT) return 0;
        return platDefWindowProc(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

bool BridgeLocalOpen(BridgeLocal *l, const BridgeConfig *config, BridgeQueue *out, BridgeQueue *in,
                     BridgeCounters *counters, BridgeMqtt *mqtt, uint64_t runId, char *why, size_t size) {
    l->config = config;
    l->out = out;
    l->in = in;
    l->journal = nullptr;
    l->counters = counters;
    l->mqtt = mqtt;
    BridgeDedupInit(&l->dedup);
    l->noMonitorSaid = l->waitingSaid = false;
    l->runId = runId;
    l->ownRuns[0] = runId;
    l->ownRunCount = 1;
    l->sequence = 0;
    l->overflowing = false;
    l->overflowFrom = 0;
    l->draining = false;
    l->status = 0;
    l->statsDue = platTickCount() + config->statsInterval * 1000;
    l->watched = -1;
    l->watchFailedSaid = false;
    // The session follows whichever daemon runs and stays joined to its
    // monitor window; its open looks for the daemon at once.
    l->session = RtzSession{};
    l->session.context = l;
    l->session.follow = true;
    l->session.keepMonitor = true;
    l->session.checkMs = config->daemonPoll;
    l->session.onNotice = onNotice;
    l->session.fallbackProc = bridgeProc;
    l->session.timerMs = kHouseMs;
    l->session.onTimer = housekeeping;
    if (RtzSessionOpen(&l->session, nullptr) != RTZ_OK) {
        snprintf(why, size, "cannot make the bridge's window: %s", l->session.lastError);
        return false;
    }
    platDestroyOnSignal(l->session.window);
    struct sigaction sa = {};
    sa.sa_handler = onStatsSignal;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &sa, nullptr);
    return true;
}

int BridgeLocalRun(BridgeLocal *l) {
    serveBroker(l);
    if (RtzSessionServe(&l->session) == RTZ_ERR_WINDOW) {
        fprintf(stderr, "rtzbridge: cannot set the bridge's timers: %s\n", l->session.lastError);
        return 1;
    }
    return l->status;
}

void BridgeLocalLeave(BridgeLocal *l) {
    // Left for good: the session must not join the monitor window again.
    l->session.keepMonitor = false;
    RtzSessionMonitorLeave(&l->session);
}

uint64_t BridgeLocalTakeAll(BridgeLocal *l) {
    uint64_t n = 0;
    BridgeItem *item;
    while ((item = BridgeQueuePop(l->in)) != nullptr) {
        takeOne(l, item);
        BridgeItemFree(item);
        n++;
    }
    return n;
}

void BridgeLocalSeen(void *context, const BridgeItem *item) {
    BridgeLocal *l = static_cast<BridgeLocal *>(context);
    BridgeHeader h;
    if (BridgeHeaderParse(item->payload, item->length, &h) == BRIDGE_PARSE_OK)
        BridgeDedupSeen(&l->dedup, h.origin, h.runId, h.sequence);
}

void BridgeLocalClose(BridgeLocal *l) {
    BridgeLocalLeave(l);
    if (l->session.daemon != 0) RtzSessionShutdown(&l->session);
    RtzSessionClose(&l->session);
}

void BridgeLocalTake(void *context) { deliverIncoming(static_cast<BridgeLocal *>(context)); }

void BridgeLocalReport(BridgeLocal *l) {
    char line[1024];
    l->counters->missing.store(l->dedup.missing);
    BridgeCountersFormat(l->counters, line, sizeof line);
    fprintf(stderr, "rtzbridge: %s queued=%u\n", line, static_cast<unsigned>(BridgeQueueCount(l->out)));
}
