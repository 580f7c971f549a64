// RabbitMQ nodes for tests (POSIX only): the programs of /usr/lib/rabbitmq/bin
// called directly (the /usr/sbin wrappers switch to the rabbitmq user), with
// every setting of a node in its environment.
#include "tests/support/rabbitmq.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

#ifndef RTZ_RABBITMQ_DIR
// Builds a RabbitMQ cluster on the loopback address out of child processes, and takes it down
// again. rabbitStart writes the shared cookie, starts one epmd, gives each node its folder, ports
// and configuration, starts the nodes together and joins the later ones to the first. It reports
// failure as text and success as an empty string, and leaves running what it had started, so
// rabbitStopAll is needed after a failure too. A node is two processes: the script, held in proc,
// and the Erlang VM, found through its pid file.
#define RTZ_RABBITMQ_DIR "/usr/lib/rabbitmq/bin"
#endif
#ifndef RTZ_EPMD
#define RTZ_EPMD "/usr/bin/epmd"
#endif

namespace {

void sleepMs(uint32_t ms) {
    // nanosleep rejects a nanosecond part of a full second or more, hence the split: 1500 ms gives
    // 1 s and 500000000 ns.
    struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

bool executable(const std::string &path) { return access(path.c_str(), X_OK) == 0; }

// What every program of the cluster shares: HOME (the cookie) and the epmd.
std::vector<std::string> sharedEnv(const RabbitCluster &c) {
    // A port of its own keeps this epmd apart from one already running on the machine. A program
    // with another HOME would read another cookie, and the nodes would refuse it.
    return {"HOME=" + c.home, "ERL_EPMD_PORT=" + std::to_string(c.epmdPort), "ERL_EPMD_ADDRESS=127.0.0.1"};
}

// The environment of node n: the shared part and its own names, ports and folders.
std::vector<std::string> nodeEnv(const RabbitCluster &c, const RabbitNode &n) {
    // vmPid recognizes a node's VM by the RABBITMQ_PID_FILE entry, so its text here and there must
    // stay the same.
    std::vector<std::string> env = sharedEnv(c);
    for (const std::string &e : std::vector<std::string>{
             "RABBITMQ_NODENAME=" + n.name, "RABBITMQ_NODE_IP_ADDRESS=127.0.0.1",
             "RABBITMQ_NODE_PORT=" + std::to_string(n.amqpPort), "RABBITMQ_DIST_PORT=" + std::to_string(n.distPort),
             "RABBITMQ_MNESIA_BASE=" + n.dir + "/mnesia", "RABBITMQ_LOG_BASE=" + n.dir + "/log",
             "RABBITMQ_CONFIG_FILE=" + n.dir + "/rabbitmq.conf",
             "RABBITMQ_ENABLED_PLUGINS_FILE=" + n.dir + "/enabled_plugins", "RABBITMQ_PID_FILE=" + n.dir + "/pid",
             "RABBITMQ_CONF_ENV_FILE=" + n.dir + "/rabbitmq-env.conf"})
        env.push_back(e);
    return env;
}

// Text of at most n bytes comes back whole; the test also keeps size() - n from wrapping below
// zero.
std::string tail(const std::string &text, size_t n) { return text.size() > n ? text.substr(text.size() - n) : text; }

// Starts node i's script (its log: serverN.log, N its count of starts).
std::string launchNode(RabbitCluster *c, size_t i) {
    RabbitNode &n = c->nodes[i];
    // Counted before the name is built, so each start has its own log; awaitNode forms the same
    // name from the same count.
    n.starts++;
    std::string log = n.dir + "/server" + std::to_string(n.starts) + ".log";
    if (!childStart(&n.proc, std::string(RTZ_RABBITMQ_DIR) + "/rabbitmq-server", {}, nodeEnv(*c, n), log))
        return "cannot start rabbitmq-server for " + n.name;
    return "";
}

// Waits until node i answers await_startup; "" or why not.
std::string awaitNode(RabbitCluster *c, size_t i) {
    RabbitNode &n = c->nodes[i];
    std::string log = n.dir + "/server" + std::to_string(n.starts) + ".log";
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (;;) {
        if (rabbitCtl(*c, i, {"await_startup", "--timeout", "5"}) == 0) return "";
        // Once the script has ended there is nothing left to wait for, so the end of its log is
        // reported without using up the time limit.
        if (childWait(&n.proc, 0))
            return n.name + " ended while starting (status " + std::to_string(n.proc.status) +
                   "): " + tail(fileText(log), 600);
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        // Whole seconds are compared, and only after a try that may itself take 5 s or more: a
        // startMs of 60000 gives up when the difference reaches 61.
        if (t.tv_sec - t0.tv_sec > static_cast<time_t>(c->settings.startMs / 1000))
            return n.name + " did not start in " + std::to_string(c->settings.startMs / 1000) +
                   " s: " + tail(fileText(log), 600);
        sleepMs(500);
    }
}

// The pid of node n's Erlang VM from its pid file, or 0 when that process is
// not (or no longer) the node's VM: its environment must name the pid file.
pid_t vmPid(const RabbitNode &n) {
    long pid = std::atol(fileText(n.dir + "/pid").c_str());
    // kill takes 0 and negative numbers as process groups, so they must not get through; callers
    // read 0 as "no VM".
    if (pid <= 0) return 0;
    std::string env = fileText("/proc/" + std::to_string(pid) + "/environ");
    std::string mine = "RABBITMQ_PID_FILE=" + n.dir + "/pid";
    // Entries in environ end with a null byte. Searching for it too keeps a longer path that
    // begins the same from matching.
    return env.find(mine + '\0') != std::string::npos ? static_cast<pid_t>(pid) : 0;
}

}  // namespace

// Here an empty result means failure: *why then names the first program that is missing. Otherwise
// *why is left alone.
std::string rabbitProgramDir(std::string *why) {
    for (const char *p : {"rabbitmq-server", "rabbitmqctl", "rabbitmq-plugins"})
        if (!executable(std::string(RTZ_RABBITMQ_DIR) + "/" + p)) {
            *why = std::string(RTZ_RABBITMQ_DIR) + "/" + p + " is missing (apt install rabbitmq-server)";
            return "";
        }
    if (!executable(RTZ_EPMD)) {
        *why = std::string(RTZ_EPMD) + " is missing (it comes with erlang-base)";
        return "";
    }
    return RTZ_RABBITMQ_DIR;
}

std::string rabbitStart(RabbitCluster *c, const std::string &dir, const RabbitSettings &settings) {
    std::string why;
    if (rabbitProgramDir(&why).empty()) return why;
    c->dir = dir;
    // awaitNode reads startMs from this copy, so it has to be set before the nodes are started.
    c->settings = settings;
    c->home = dir + "/home";
    mkdir(dir.c_str(), 0700);
    mkdir(c->home.c_str(), 0700);
    // The cookie: the nodes and rabbitmqctl read it from HOME; Erlang wants it
    // readable by its owner only.
    std::string cookie = c->home + "/.erlang.cookie";
    char text[32];
    // Time and process id make the cookie differ between runs. Its 7 + 8 + 6 = 21 characters fit
    // in text.
    snprintf(text, sizeof text, "RTZTEST%08lx%06d", static_cast<unsigned long>(time(nullptr)),
             static_cast<int>(getpid() % 1000000));
    if (!fileWrite(cookie, text) || chmod(cookie.c_str(), 0400) != 0) return "cannot write " + cookie;
    c->epmdPort = freePort();
    if (!childStart(&c->epmd, RTZ_EPMD, {"-address", "127.0.0.1", "-port", std::to_string(c->epmdPort)}, sharedEnv(*c),
                    dir + "/epmd.log"))
        return "cannot start epmd";
    // Gives epmd time to fail, for instance on a port already in use, before the check below.
    sleepMs(200);
    if (childWait(&c->epmd, 0)) return "epmd ended at once: " + fileText(dir + "/epmd.log");

    // The vector gets its final size before references into it are taken; a later resize could
    // leave them dangling.
    c->nodes.resize(static_cast<size_t>(settings.nodes));
    for (size_t i = 0; i < c->nodes.size(); i++) {
        RabbitNode &n = c->nodes[i];
        n.name = "rtz" + std::to_string(i + 1) + "@localhost";
        n.dir = dir + "/node" + std::to_string(i + 1);
        n.mqttPort = freePort();
        n.amqpPort = freePort();
        n.distPort = freePort();
        mkdir(n.dir.c_str(), 0700);
        std::string conf = "listeners.tcp.default = 127.0.0.1:" + std::to_string(n.amqpPort) +
                           "\nmqtt.listeners.tcp.default = 127.0.0.1:" + std::to_string(n.mqttPort) +
                           "\nmqtt.allow_anonymous = false\ndefault_user = alice\ndefault_pass = secret\n"
                           "loopback_users = none\nlog.console = false\nlog.file.level = info\n";
        if (!settings.durableQueueType.empty()) conf += "mqtt.durable_queue_type = " + settings.durableQueueType + "\n";
        // Appended as it stands, so it has to be made of whole configuration lines.
        conf += settings.extraConfig;
        // The plugin file begins as an empty Erlang list. The command below adds MQTT to it
        // offline, as the node is not running yet.
        if (!fileWrite(n.dir + "/rabbitmq.conf", conf) || !fileWrite(n.dir + "/enabled_plugins", "[].\n") ||
            !fileWrite(n.dir + "/rabbitmq-env.conf", ""))
            return "cannot write the configuration of " + n.name;
        std::string out;
        if (childRun(std::string(RTZ_RABBITMQ_DIR) + "/rabbitmq-plugins", {"--offline", "enable", "rabbitmq_mqtt"},
                     nodeEnv(*c, n), &out) != 0)
            return "rabbitmq-plugins --offline enable rabbitmq_mqtt failed: " + tail(out, 400);
    }
    // The nodes start side by side (each takes 8 to 12 s), then join node 1.
    for (size_t i = 0; i < c->nodes.size(); i++)
        if (std::string failed = launchNode(c, i); !failed.empty()) return failed;
    for (size_t i = 0; i < c->nodes.size(); i++)
        if (std::string failed = awaitNode(c, i); !failed.empty()) return failed;
    // Node 1 stays as it is. Each later node can join only with its application stopped, and the
    // reset drops its own state first. The nodes go one at a time, and the first failing step ends
    // the set-up.
    for (size_t i = 1; i < c->nodes.size(); i++) {
        std::string out;
        for (const std::vector<std::string> &step :
             {std::vector<std::string>{"stop_app"}, {"reset"}, {"join_cluster", c->nodes[0].name}, {"start_app"}})
            if (rabbitCtl(*c, i, step, &out) != 0)
                return c->nodes[i].name + ": rabbitmqctl " + step[0] + " failed: " + tail(out, 400);
    }
    return "";
}

void rabbitStopNode(RabbitCluster *c, size_t i, uint32_t waitMs) {
    RabbitNode &n = c->nodes[i];
    if (n.proc.pid == 0) return;
    // Without a wait the signal is only sent. proc keeps its pid, so rabbitRestartNode or a later
    // stop can still wait for the end.
    if (waitMs == 0) {
        kill(n.proc.pid, SIGTERM);
        return;
    }
    childStop(&n.proc, SIGTERM, waitMs);
}

void rabbitKillNode(RabbitCluster *c, size_t i) {
    RabbitNode &n = c->nodes[i];
    // The signal goes to the VM, which is the broker itself; SIGKILL leaves it no chance to close
    // down, as in a crash.
    if (pid_t vm = vmPid(n)) kill(vm, SIGKILL);
    // The script ends when its VM has.
    if (n.proc.pid != 0 && !childWait(&n.proc, 10000)) childStop(&n.proc, SIGKILL);
}

std::string rabbitRestartNode(RabbitCluster *c, size_t i) {
    RabbitNode &n = c->nodes[i];
    // After a stop without a wait the old script may still be running, and the new one uses the
    // same ports and folders.
    if (n.proc.pid != 0) childWait(&n.proc, 30000);
    std::string failed = launchNode(c, i);
    return failed.empty() ? awaitNode(c, i) : failed;
}

int rabbitCtl(const RabbitCluster &c, size_t i, const std::vector<std::string> &args, std::string *out) {
    std::vector<std::string> all = {"-n", c.nodes[i].name};
    all.insert(all.end(), args.begin(), args.end());
    // The node's environment carries the HOME and epmd port that rabbitmqctl needs to reach it.
    return childRun(std::string(RTZ_RABBITMQ_DIR) + "/rabbitmqctl", all, nodeEnv(c, c.nodes[i]), out);
}

int rabbitQueueLeader(const RabbitCluster &c, size_t ask, const std::string &queue) {
    std::string out;
    if (rabbitCtl(c, ask, {"list_queues", "-q", "--no-table-headers", "name", "leader"}, &out) != 0) return -1;
    std::istringstream lines(out);
    std::string name, leader;
    // Words are read in pairs, so this counts on names without spaces and a leader in each row.
    // The result is an index: "rtz2@localhost" gives 1. -1 stands for a failed command, an unknown
    // queue or an unknown leader.
    while (lines >> name >> leader)
        if (name == queue)
            for (size_t i = 0; i < c.nodes.size(); i++)
                if (leader == c.nodes[i].name) return static_cast<int>(i);
    return -1;
}

void rabbitStopAll(RabbitCluster *c) {
    // Counts down without letting the unsigned i pass below zero: three nodes give 2, 1, 0.
    for (size_t i = c->nodes.size(); i-- > 0;) {
        rabbitStopNode(c, i);
        // A VM that outlived its script.
        if (vmPid(c->nodes[i]) != 0) sleepMs(1000);
        // Looked up again, since the VM may have ended during the pause.
        if (pid_t vm = vmPid(c->nodes[i])) kill(vm, SIGKILL);
    }
    // epmd goes last, because the nodes are registered with it while they run.
    if (c->epmd.pid != 0) childStop(&c->epmd, SIGTERM, 5000);
}

Broker rabbitBroker(const RabbitCluster &c, size_t i) {
    Broker b;
    b.port = c.nodes[i].mqttPort;
    return b;
}
