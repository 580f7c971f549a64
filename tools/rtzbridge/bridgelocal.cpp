// The daemon side of rtzbridge: the window procedure, the look for the
// daemon, the monitor deliveries, and the re-sending of remote messages.
#include "tools/rtzbridge/bridgelocal.h"

#include "ipc/rtzproto.h"
#include "platform/platform.h"
#include "platform/platwin.h"
#include "rtz/client/rtzclient.h"
#include "tools/rtzbridge/bridgewire.h"

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

constexpr uintptr_t kTimerDaemon = 1;  // every daemon-poll ms: is the daemon (still) there?
constexpr uintptr_t kTimerHouse = 2;   // every 100 ms: incoming left behind, failures, counters
constexpr uint32_t kHouseMs = 100;

BridgeLocal *theBridge;             // the one bridge of the process (the window procedure's)
volatile sig_atomic_t statsWanted;  // SIGUSR1 came

void onStatsSignal(int) { statsWanted = 1; }

// --- local to remote ---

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
    if (item != nullptr && BridgeQueuePush(l->out, item)) {
        l->counters->carried++;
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

void takeOne(BridgeLocal *l, const BridgeItem *item) {
    BridgeHeader h;
    IpcMessage *inner = nullptr;
    int verdict = BridgeInspectRemote(l->config->prefix.c_str(), item->topic, item->payload, item->length,
                                      IpcLocalHostName(), &l->dedup, &h, &inner);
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
    if (l->status != 0 || BridgeMqttFailure(l->mqtt, why, sizeof why) == BridgeMqttFailureKind::Ok) return;
    fprintf(stderr, "rtzbridge: %s\n", why);
    l->status = 1;
    platDestroyWindow(l->session.window);
}

void takeIncoming(BridgeLocal *l) {
    if (l->draining) return;
    l->draining = true;
    l->wakePending.store(false);
    BridgeItem *item;
    while (l->status == 0 && (item = BridgeQueuePop(l->in)) != nullptr) {
        takeOne(l, item);
        BridgeItemFree(item);
    }
    l->draining = false;
    checkFailure(l);
}

// --- the daemon ---

void say(const char *fmt, unsigned v) {
    fprintf(stderr, fmt, v);
    fputc('\n', stderr);
}

void lookForDaemon(BridgeLocal *l) {
    PlatHwnd daemon = platFindWindow(RTZ_DAEMON_TITLE);
    if (daemon == 0) {
        if (l->session.daemon != 0) {
            fprintf(stderr, "rtzbridge: the daemon has gone; waiting for a new one\n");
        } else if (!l->waitingSaid) {
            fprintf(stderr, "rtzbridge: waiting for the daemon (no window \"RTZ\")\n");
        }
        l->waitingSaid = true;
        l->session.daemon = 0;
        l->monitor = 0;
        return;
    }
    PlatHwnd monitor = platFindWindow(RTZ_MONITOR_TITLE);
    if (daemon == l->session.daemon && monitor == l->monitor && (monitor != 0 || l->noMonitorSaid)) return;
    if (daemon != l->session.daemon) {
        l->session.daemon = daemon;
        l->monitor = 0;
        l->noMonitorSaid = false;
        l->waitingSaid = false;
        int r = RtzSessionAnnounce(&l->session);
        if (r != RTZ_OK) {
            fprintf(stderr, "rtzbridge: cannot announce to the daemon: %s\n", RtzStatusText(r));
            l->session.daemon = 0;
            return;
        }
    }
    if (monitor == 0) {
        if (!l->noMonitorSaid)
            say("rtzbridge: the daemon (window %08x) has no window \"RTZ monitor\": nothing from this host is carried",
                daemon);
        l->noMonitorSaid = true;
        l->monitor = 0;
        return;
    }
    intptr_t r = platSendCopyData(monitor, l->session.window, RTZ_MON_JOIN, nullptr, 0);
    if (platWinError()[0] != '\0') {
        fprintf(stderr, "rtzbridge: cannot join the daemon's monitor window: %s\n", platWinError());
        return;
    }
    if (r == RTZ_RESULT_REFUSED) {
        say("rtzbridge: the daemon (window %08x) refused the bridge as a monitor (it has all it takes); trying again",
            daemon);
        return;
    }
    l->monitor = monitor;
    l->counters->joins++;
    say("rtzbridge: joined the daemon (window %08x) as a monitor", daemon);
}

void housekeeping(BridgeLocal *l) {
    takeIncoming(l);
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

intptr_t bridgeProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    BridgeLocal *l = theBridge;
    if (l == nullptr) return platDefWindowProc(hwnd, msg, wParam, lParam);
    switch (msg) {
    case PLAT_WM_COPYDATA: {
        const PlatCopyData *cd = reinterpret_cast<const PlatCopyData *>(lParam);
        // Only the monitor window joined may hand us multicasts.
        if (cd != nullptr && cd->code == RTZ_MON_DATA) {
            if (l->monitor != 0 && wParam == l->monitor)
                onMonitorData(l, cd->data, cd->data != nullptr ? cd->length : 0);
            else
                l->counters->monBad++;
        }
        return 0;
    }
    case BRIDGE_WM_WAKE:
        takeIncoming(l);
        return 0;
    case PLAT_WM_TIMER:
        if (wParam == kTimerDaemon) lookForDaemon(l);
        if (wParam == kTimerHouse) housekeeping(l);
        return 0;
    case PLAT_WM_DESTROY:
        platPostQuitMessage(0);
        return 0;
    default:
        // INIT notices of other clients, and the rest: nothing to do.
        if (msg == RTZ_MSG_INIT) return 0;
        return platDefWindowProc(hwnd, msg, wParam, lParam);
    }
}

// The first error of the window system, once; the loop goes on.
void loopError(const char *why) { fprintf(stderr, "rtzbridge: the message loop met an error and goes on: %s\n", why); }

}  // namespace

bool BridgeLocalOpen(BridgeLocal *l, const BridgeConfig *config, BridgeQueue *out, BridgeQueue *in,
                     BridgeCounters *counters, BridgeMqtt *mqtt, uint64_t runId, char *why, size_t size) {
    l->config = config;
    l->out = out;
    l->in = in;
    l->counters = counters;
    l->mqtt = mqtt;
    BridgeDedupInit(&l->dedup);
    l->session = RtzSession{};
    RtzContextIdDefault(&l->session.id);
    l->monitor = 0;
    l->noMonitorSaid = l->waitingSaid = false;
    l->runId = runId;
    l->sequence = 0;
    l->overflowing = false;
    l->overflowFrom = 0;
    l->draining = false;
    l->status = 0;
    l->statsDue = platTickCount() + config->statsInterval * 1000;
    l->wakePending.store(false);
    l->wakeWindow.store(0);
    theBridge = l;
    l->session.window = RtzClientCreateWindow(bridgeProc);
    if (l->session.window == 0) {
        snprintf(why, size, "cannot make the bridge's window: %s", platWinError());
        return false;
    }
    l->wakeWindow.store(l->session.window);
    platDestroyOnSignal(l->session.window);
    struct sigaction sa = {};
    sa.sa_handler = onStatsSignal;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &sa, nullptr);
    if (!platSetTimer(l->session.window, kTimerDaemon, config->daemonPoll) ||
        !platSetTimer(l->session.window, kTimerHouse, kHouseMs)) {
        snprintf(why, size, "cannot set the bridge's timers: %s", platWinError());
        return false;
    }
    lookForDaemon(l);
    return true;
}

int BridgeLocalRun(BridgeLocal *l) {
    PlatMsg msg;
    PlatLoopErrors errors{};
    while (platNextMessage(&msg, &errors, loopError)) {
        platTranslateMessage(&msg);
        platDispatchMessage(&msg);
    }
    return l->status;
}

void BridgeLocalClose(BridgeLocal *l) {
    if (l->monitor != 0) platSendCopyData(l->monitor, l->session.window, RTZ_MON_LEAVE, nullptr, 0);
    l->monitor = 0;
    if (l->session.daemon != 0) RtzSessionShutdown(&l->session);
    l->session.daemon = 0;
    l->wakeWindow.store(0);
    if (l->session.window != 0 && platWindowExists(l->session.window)) platDestroyWindow(l->session.window);
    l->session.window = 0;
}

void BridgeLocalWake(void *context) {
    BridgeLocal *l = static_cast<BridgeLocal *>(context);
    if (l->wakePending.exchange(true)) return;
    // The one operation of the window system that this thread may call: the
    // loop wakes and dispatches BRIDGE_WM_WAKE to the bridge's window.
    PlatHwnd window = l->wakeWindow.load();
    if (window == 0 || !platPostMessageFromThread(window, BRIDGE_WM_WAKE, 0, 0))
        l->wakePending.store(false);  // the housekeeping timer takes the messages instead
}

void BridgeLocalReport(BridgeLocal *l) {
    char line[1024];
    l->counters->missing.store(l->dedup.missing);
    BridgeCountersFormat(l->counters, line, sizeof line);
    fprintf(stderr, "rtzbridge: %s queued=%u\n", line, static_cast<unsigned>(BridgeQueueCount(l->out)));
}
