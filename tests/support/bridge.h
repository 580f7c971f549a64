// Real processes for rtzbridge's tests and benchmark: children with their own
// environment and log, a Mosquitto broker on 127.0.0.1 at a free port
// (password file and persistence in the test folder, stopped with SIGTERM),
// and a host: a daemon in its own runtime folder with its bridge, listeners
// and senders, all of this one build, told apart by RTZ_LOCAL_HOST.
// (Shared test helpers: tests/support/<what>.h, <what>.cpp where there is code.)
#pragma once

#include <sys/types.h>

#include <ctime>

#include <cstdint>
#include <string>
#include <vector>

// A child process.
struct Child {
    pid_t pid = 0;    // 0 when not running
    int status = -1;  // exit status once ended (128 + signal when killed)
    std::string log;  // its standard output and error
};

// Starts program with args; env entries "NAME=value" are set for it (beside
// this process's environment); its output goes to the file log. False when it
// could not be started.
bool childStart(Child *c, const std::string &program, const std::vector<std::string> &args,
                const std::vector<std::string> &env, const std::string &log);
// Waits up to ms for the child to end; true when it did (status set).
bool childWait(Child *c, uint32_t ms);
// Sends sig, then waits up to ms (then SIGKILL); returns the exit status.
int childStop(Child *c, int sig = 15, uint32_t ms = 30000);
// Runs program to its end (at most 30 s); returns its exit status, output in *out.
int childRun(const std::string &program, const std::vector<std::string> &args, const std::vector<std::string> &env,
             std::string *out = nullptr);

// The whole file, or "" when it cannot be read.
std::string fileText(const std::string &path);
// Writes text to path (mode 0600); false on failure.
bool fileWrite(const std::string &path, const std::string &text);
// Waits up to ms until pred() holds, looking every 20 ms; returns pred().
template <typename Pred>
bool waitUntil(Pred pred, uint32_t ms);
// A free TCP port on 127.0.0.1 (bound and released).
int freePort();
// A new folder under TMPDIR (or /tmp); removed by removeTree.
std::string makeTempDir(const char *stem);
void removeTree(const std::string &path);

// Makes in folder d, with the openssl program, a CA (ca.crt, ca.key) and a
// server certificate for 127.0.0.1 that it signs (server.crt, server.key).
// False when a step failed.
bool makeCertificates(const std::string &openssl, const std::string &d);

// The Mosquitto broker of a test.
struct Broker {
    std::string dir;        // its folder: configuration, passwords, persistence, log
    std::string address;    // where its listeners are: "127.0.0.1" unless set
    int port = 0;           // plain listener
    int tlsPort = 0;        // TLS listener, 0 when none
    std::string tlsConfig;  // the TLS listener's lines (cafile, certfile, keyfile)
    std::string more;       // more configuration lines, each ending in a newline
    Child proc;             // the running broker
    int starts = 0;         // how often it was started (for the log names)
};

// Writes the configuration (user alice, password "secret", persistence in
// dir, "user root" when run as root) and starts the broker; waits until it
// takes connections. False when it did not come up.
bool brokerStart(Broker *b, const std::string &dir);
// Stops it with SIGTERM (it saves its persistence) and starts it again on the
// same ports. False when it did not come up again.
bool brokerRestart(Broker *b, uint32_t downMs);
void brokerStop(Broker *b);
// Starts it (stopped or killed before) on its ports at another address, on
// its persistence. False when it did not come up there.
bool brokerMove(Broker *b, const std::string &address);

// One host: its name, the bin folder, runtime folder, daemon and bridge.
struct Host {
    std::string name;  // its RTZ_LOCAL_HOST (empty: the build's)
    std::string bin;   // the bin folder of the build
    std::string dir;   // its folder (runtime folder, logs)
    Child daemon;      // rtz
    Child bridge;      // rtzbridge
    // A command the bridge is run under, rtzbridge and its arguments after
    // it (as with env(1)); empty: none.
    std::vector<std::string> bridgeWrap;
    int listeners = 0;  // for the log names
};

// Names the host, gives it the bin folder and its folder dir, and makes
// that folder (0700). False when the folder could not be made.
bool hostPrepare(Host *h, const std::string &name, const std::string &bin, const std::string &dir);
// Stops its bridge, and closes its daemon (rtzc close; stopped when it has
// not ended in 10 s); what is not running is left alone.
void hostStop(Host *h);
// The end of a test's folder: after a failure the logs (paths below dir) go
// to standard error and the folder is kept; else it is removed.
void testFolderEnd(const std::string &dir, bool failed, const std::vector<std::string> &logs);

// The environment of the host's programs (its runtime folder, QDIR and, for a
// named host, RTZ_LOCAL_HOST).
std::vector<std::string> hostEnv(const Host &h);
// Starts the daemon and waits until it serves.
bool hostStartDaemon(Host *h);
// Starts the bridge with args after "--config FILE" (FILE: broker, port,
// user, password-file in the host's folder); waits until it has joined the
// daemon (waitJoin) or at least started.
bool hostStartBridge(Host *h, const Broker &b, const std::vector<std::string> &args, bool waitJoin = true);
// Runs rtzc with args on the host; returns its exit status.
int hostRtzc(const Host &h, const std::vector<std::string> &args, std::string *out = nullptr);

// A listener (rtzc listen) on a host.
struct Listener {
    Child proc;       // the rtzc listen process
    std::string out;  // its output file
};
// Starts rtzc listen --id id --kind K... --out FILE [extra] and waits for its
// ready line.
bool hostListen(Host *h, Listener *l, const std::string &id, const std::vector<std::string> &extra);
// The listener's delivery lines ("kind=...", after the ready line; INIT
// notices of other clients are left out).
std::vector<std::string> listenerLines(const Listener &l);

// The bridge's latest counters line ("counters ..."; SIGUSR1 asks for one);
// the value of one counter, -1 when absent.
long long counterOf(const std::string &log, const char *name);
// Asks the bridge for its counters and waits for the new line.
std::string bridgeCounters(Host *h);

template <typename Pred>
bool waitUntil(Pred pred, uint32_t ms) {
    for (uint32_t waited = 0;; waited += 20) {
        if (pred()) return true;
        if (waited >= ms) return false;
        struct timespec ts = {0, 20 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
}
