// rtzbridge: carries chosen kinds of multicast between the daemons of several
// hosts through an MQTT broker. It joins the local daemon as a monitor,
// publishes the carried multicasts that originated here, and re-sends to the
// local daemon what the other hosts' bridges published. See docs/bridge.md.
#include "ipc/ipcrec.h"
#include "platform/platwin.h"
#include "platform/platform.h"
#include "tools/rtzbridge/bridgeconfig.h"
#include "tools/rtzbridge/bridgejournal.h"
#include "tools/rtzbridge/bridgelocal.h"
#include "tools/rtzbridge/bridgemqtt.h"
#include "tools/rtzbridge/bridgequeue.h"
#include "tools/rtzbridge/bridgestats.h"
#include "rtz_version.h"
#include "znlib/znlib.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include <sys/random.h>
#include <unistd.h>

namespace {

constexpr char kVersion[] = "rtzbridge " RTZ_VERSION "\n";  // the project's version

constexpr char kUsage[] =
    "usage: rtzbridge [--config FILE] [--SETTING VALUE ...]\n"
    "\n"
    "Carries multicasts of chosen kinds between the daemons of several hosts\n"
    "through an MQTT broker. Settings come from FILE (lines \"setting = value\",\n"
    "'#' comments) and then from the options, which take precedence:\n"
    "\n"
    "  --broker HOST          broker host name or address (127.0.0.1)\n"
    "  --port N               broker port (1883; 8883 with --ca-file)\n"
    "  --ca-file FILE         TLS with the broker, its certificate checked against FILE\n"
    "  --user NAME            user name at the broker\n"
    "  --password-file FILE   file whose first line is the password (never an option)\n"
    "  --prefix TEXT          topic prefix: messages go to TEXT/KIND (rtz)\n"
    "  --kinds LIST           kinds carried from this host: 5,7,10-20 (none)\n"
    "  --client-id ID         MQTT client id, fixed per host (rtzbridge-HOST)\n"
    "  --journal FILE         where what the broker handed over is kept for a\n"
    "                         restart after a kill (rtzbridge.journal in the\n"
    "                         runtime folder; none: nowhere)\n"
    "  --queue-limit N        messages each queue holds (10000)\n"
    "  --inflight N           publications awaiting the broker's ack (100)\n"
    "  --keepalive S          MQTT keepalive in seconds (30)\n"
    "  --reconnect-min S      first reconnect delay in seconds (1)\n"
    "  --reconnect-max S      longest reconnect delay in seconds (30)\n"
    "  --daemon-poll MS       look for a (new) daemon every MS milliseconds (500)\n"
    "  --stats-interval S     write the counters every S seconds (0: only at the\n"
    "                         end and on SIGUSR1)\n"
    "  --help, --version\n"
    "\n"
    "The local host name is the environment's RTZ_LOCAL_HOST (1 to 15 characters),\n"
    "else the build's; every host needs its own.\n"
    "\n"
    "exit status: 0 stopped (SIGTERM, SIGINT), 1 the broker refused the user,\n"
    "password or client id, or its TLS certificate did not verify, 2 usage or\n"
    "configuration error, or another bridge serves this daemon, 3 internal error\n";

// Exit statuses.
constexpr int kExitStopped = 0;
// Also the status when BridgeMqttStart fails, before anything has run.
constexpr int kExitBroker = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInternal = 3;
// Used only after an ordinary stop; with any other status main passes 0 instead.
constexpr uint32_t kDrainMs = 2000;  // at the end: time for the queued publications

// The title of the window that says "a bridge serves this daemon": the
// window system gives a title in a runtime folder to one live window only.
constexpr char kHoldTitle[] = "RTZ bridge";
// The journal's file in the runtime folder.
constexpr char kJournalName[] = "rtzbridge.journal";

// Takes the title kHoldTitle for a window of its own, so that one bridge at
// most serves the daemon of this runtime folder. Returns kExitStopped with
// *hold set, kExitUsage when another bridge holds it (said on standard
// error), kExitInternal when the window cannot be made.
int holdTheDaemon(PlatHwnd *hold) {
    PlatWindowClass cls{"RTZBridgeHold", platDefWindowProc, 0, nullptr};
    platRegisterClass(&cls);
    *hold = platCreateWindow("RTZBridgeHold", kHoldTitle, PLAT_WS_POPUP);
    if (*hold != 0) return kExitStopped;
    if (platFindWindow(kHoldTitle) != 0) {
        fprintf(stderr,
                "rtzbridge: another bridge already serves this daemon (it holds the window \"%s\" of this runtime "
                "folder); not starting a second one\n",
                kHoldTitle);
        return kExitUsage;
    }
    fprintf(stderr, "rtzbridge: cannot make the bridge's window: %s\n", platWinError());
    return kExitInternal;
}

// Opens the journal (the setting journal, else in the runtime folder): what
// it holds from an earlier run goes onto in first, and its earlier runs count
// as the bridge's own. Without it the bridge runs on, and says that a kill
// may lose messages.
void openJournal(BridgeJournal *journal, const BridgeConfig *config, BridgeLocal *local, uint64_t runId,
                 BridgeQueue *in) {
    journal->fd = -1;
    if (config->journal == "none") {
        fprintf(stderr, "rtzbridge: journal none: what the broker hands over is not kept across a kill\n");
        return;
    }
    const char *folder = platRuntimeFolder();
    char path[1024], why[1200];
    if (!config->journal.empty()) {
        snprintf(path, sizeof path, "%s", config->journal.c_str());
    } else if (folder == nullptr ||
               snprintf(path, sizeof path, "%s/%s", folder, kJournalName) >= static_cast<int>(sizeof path)) {
        fprintf(stderr,
                "rtzbridge: no runtime folder for the journal: what the broker hands over is not kept across a "
                "kill\n");
        return;
    }
    if (!BridgeJournalOpen(journal, path, runId, in, BridgeLocalSeen, local, why, sizeof why)) {
        fprintf(stderr, "rtzbridge: %s: what the broker hands over is not kept across a kill\n", why);
        return;
    }
    local->journal = journal;
    local->ownRunCount = journal->runCount;
    for (int i = 0; i < journal->runCount; i++) local->ownRuns[i] = journal->runs[i];
    uint64_t pending = BridgeJournalPending(journal);
    if (pending > 0)
        fprintf(stderr, "rtzbridge: %llu messages from the broker that the last run had not handed on go first\n",
                static_cast<unsigned long long>(pending));
}

// Returns the exit status so that a caller can report and leave in one statement.
int usageError(const char *what) {
    fprintf(stderr, "rtzbridge: %s\ntry: rtzbridge --help\n", what);
    return kExitUsage;
}

// Sequence numbers start again at 1 in each run, so the run id is what tells two runs of the same
// host apart.
uint64_t newRunId() {
    uint64_t id = 0;
    // A failed or short read, or a zero id, falls back to the clock in the upper 32 bits mixed
    // with the process id, which differs between restarts without needing the random source.
    if (getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id) || id == 0)
        id = (static_cast<uint64_t>(time(nullptr)) << 32) ^ static_cast<uint64_t>(getpid()) ^ 0x9e3779b97f4a7c15ull;
    return id;
}

// The settings from the file (--config, read first wherever it stands) and
// the options.
int readSettings(int argc, char **argv, BridgeConfig *c) {
    char why[1024];
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--config") == 0) {
            if (i + 1 >= argc) return usageError("--config needs a file");
            if (!BridgeConfigReadFile(c, argv[i + 1], why, sizeof why)) return usageError(why);
            i++;
        } else if (strncmp(argv[i], "--config=", 9) == 0) {
            if (!BridgeConfigReadFile(c, argv[i] + 9, why, sizeof why)) return usageError(why);
        }
    }
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (strcmp(arg, "--config") == 0) {
            i++;
            continue;
        }
        if (strncmp(arg, "--config=", 9) == 0) continue;
        if (strncmp(arg, "--", 2) != 0) {
            snprintf(why, sizeof why, "unexpected argument \"%s\"", arg);
            return usageError(why);
        }
        char key[64];
        const char *value = nullptr;
        const char *eq = strchr(arg + 2, '=');
        size_t n = eq != nullptr ? static_cast<size_t>(eq - (arg + 2)) : strlen(arg + 2);
        if (n >= sizeof key) n = sizeof key - 1;
        memcpy(key, arg + 2, n);
        key[n] = '\0';
        if (!BridgeConfigKnows(key)) {
            snprintf(why, sizeof why, "unknown option \"%s\"", arg);
            return usageError(why);
        }
        if (eq != nullptr) {
            value = eq + 1;
        } else if (strcmp(key, "password") != 0) {
            if (i + 1 >= argc) {
                snprintf(why, sizeof why, "%s needs a value", arg);
                return usageError(why);
            }
            value = argv[++i];
        }
        if (!BridgeConfigSet(c, key, value, why, sizeof why)) return usageError(why);
    }
    if (const char *bad = IpcLocalHostFault()) return usageError(bad);
    if (!BridgeConfigFinish(c, IpcLocalHostName(), why, sizeof why)) return usageError(why);
    return kExitStopped;
}

// rtzbridge --print-options: its options as the generator of the completions
// and the man page reads them (scripts/gen-cli-docs.py): every setting that
// is an option, with its value's name as the usage gives it.
void printOptionTable() {
    printf("program\trtzbridge\t%s\tcarries chosen kinds between the rtz daemons of several hosts\n", RTZ_VERSION);
    printf("usage\t-\trtzbridge [--config FILE] [--SETTING VALUE ...]\n");
    printf("usage\t-\trtzbridge --help | --version\n");
    printf("option\t-\t--config\t-\tFILE\t-\n");
    for (size_t i = 0; const char *key = BridgeConfigOption(i); i++) {
        char line[80];  // "\n  --KEY ", as the usage starts the setting's line
        snprintf(line, sizeof line, "\n  --%s ", key);
        const char *at = strstr(kUsage, line);
        int n = 5;
        const char *value = "VALUE";
        if (at != nullptr) {
            value = at + strlen(line);
            n = static_cast<int>(strcspn(value, " \n"));
        }
        printf("option\t-\t--%s\t-\t%.*s\t-\n", key, n, value);
    }
    printf("option\t-\t--help\t-h\t-\t-\n");
    printf("option\t-\t--version\t-\t-\t-\n");
    printf("section\tdescription\tdocs/bridge.md\t-\n");
    printf("section\tconfiguration\tdocs/bridge.md\tConfiguration\n");
    printf("section\tfiles\tdocs/bridge.md\tWhat it writes\n");
    printf("section\tlimits\tdocs/bridge.md\tLimits and timeouts\n");
}

}  // namespace

int main(int argc, char **argv) {
    znlibInit();
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(kUsage, stdout);
            return kExitStopped;
        }
        if (strcmp(argv[i], "--print-options") == 0) {
            printOptionTable();
            return kExitStopped;
        }
        if (strcmp(argv[i], "--version") == 0) {
            fputs(kVersion, stdout);
            return kExitStopped;
        }
    }
    setvbuf(stderr, nullptr, _IOLBF, 0);
    static BridgeConfig config;
    BridgeConfigDefaults(&config);
    int status = readSettings(argc, argv, &config);
    if (status != kExitStopped) return status;

    PlatHwnd hold = 0;
    status = holdTheDaemon(&hold);
    if (status != kExitStopped) return status;

    static BridgeQueue out, in;
    static BridgeCounters counters;
    static BridgeMqtt mqtt;
    static BridgeLocal local;
    BridgeQueueInit(&out, config.queueLimit);
    BridgeQueueInit(&in, config.queueLimit);
    uint64_t runId = newRunId();
    fprintf(stderr, "rtzbridge: host %s, run %016llx, carrying kinds %s to %s/KIND\n", IpcLocalHostName(),
            static_cast<unsigned long long>(runId), config.kindsText.c_str(), config.prefix.c_str());

    char why[1024];
    if (!BridgeLocalOpen(&local, &config, &out, &in, &counters, &mqtt, runId, why, sizeof why)) {
        fprintf(stderr, "rtzbridge: %s\n", why);
        return kExitInternal;
    }
    static BridgeJournal journal;
    openJournal(&journal, &config, &local, runId, &in);
    if (!BridgeMqttStart(&mqtt, &config, &out, &in, &journal, &counters, BridgeLocalTake, &local, why, sizeof why)) {
        fprintf(stderr, "rtzbridge: %s\n", why);
        BridgeLocalClose(&local);
        return kExitBroker;
    }
    status = BridgeLocalRun(&local);
    // Leave the monitor window first, so that nothing new is carried; give
    // the queued publications their time while what comes from the broker
    // still goes to the daemon; stop reading from the broker; then hand the
    // daemon all that it had handed over, and only then leave the daemon.
    BridgeLocalLeave(&local);
    BridgeMqttStop(
        &mqtt, status == kExitStopped ? static_cast<uint32_t>(kDrainMs) : 0u,
        [](void *l) { BridgeLocalTakeAll(static_cast<BridgeLocal *>(l)); }, &local);
    uint64_t last = BridgeLocalTakeAll(&local);
    if (last > 0)
        fprintf(stderr, "rtzbridge: stopped reading from the broker; handed its last %llu messages to the daemon\n",
                static_cast<unsigned long long>(last));
    BridgeLocalClose(&local);
    BridgeJournalClose(&journal);
    BridgeLocalReport(&local);
    uint32_t unpublished = BridgeQueueCount(&out);
    if (unpublished > 0)
        fprintf(stderr, "rtzbridge: %u carried messages were not published within %u s and are lost\n",
                static_cast<unsigned>(unpublished), static_cast<unsigned>(kDrainMs / 1000));
    BridgeQueueClear(&out);
    BridgeQueueClear(&in);
    platDestroyWindow(hold);
    fprintf(stderr, "rtzbridge: stopped\n");
    return status;
}
