// Real processes for rtzbridge's tests and benchmark (POSIX only).
#include "tests/support/bridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#ifndef RTZ_MOSQUITTO
// The build may define another path. It must be a full path, since childStart uses execve, which
// does not search PATH.
#define RTZ_MOSQUITTO "/usr/sbin/mosquitto"
#endif
#ifndef RTZ_MOSQUITTO_PASSWD
#define RTZ_MOSQUITTO_PASSWD "/usr/bin/mosquitto_passwd"
#endif

extern char **environ;

namespace {

// One number from waitpid's raw status, as a shell gives it: exit(3) becomes 3, death by SIGKILL
// (9) becomes 128 + 9 = 137.
int decode(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

void sleepMs(uint32_t ms) {
    // nanosleep refuses a nanosecond part of a whole second or more, hence the split: 1500 ms
    // gives 1 s and 500000000 ns.
    struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// Tries a real TCP connection and drops it without sending anything. The address must be dotted
// IPv4; a host name gives false.
bool canConnect(const std::string &address, int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
        close(fd);
        return false;
    }
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

}  // namespace

// Strings and pointer arrays are built before fork, so the child has little but system calls to
// make before execve. True only means that fork worked: a program that cannot be executed shows up
// later as exit status 127.
bool childStart(Child *c, const std::string &program, const std::vector<std::string> &args,
                const std::vector<std::string> &env, const std::string &log) {
    c->status = -1;
    c->log = log;
    std::vector<std::string> envCopy;
    for (char **e = environ; *e != nullptr; e++) {
        std::string entry = *e;
        bool replaced = false;
        // The comparison takes in the '=', so "QDIR=x" replaces "QDIR=/old" but leaves
        // "QDIRS=/old" alone. Dropping the inherited entry matters because a lookup may stop at
        // the first of two entries with one name.
        for (const std::string &n : env)
            if (entry.compare(0, n.find('=') + 1, n, 0, n.find('=') + 1) == 0) replaced = true;
        if (!replaced) envCopy.push_back(entry);
    }
    for (const std::string &n : env) envCopy.push_back(n);
    // These arrays only point into program, args and envCopy, so envCopy must not grow once envp
    // is filled.
    std::vector<char *> argv, envp;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (std::string &e : envCopy) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // Appending keeps the text of an earlier run when a log name is used again.
        int fd = open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        // Standard input is at its end at once, so a program that reads it does not wait on the
        // test's terminal.
        int in = open("/dev/null", O_RDONLY);
        if (in >= 0) dup2(in, 0);
        // Only the standard descriptors go to the child.
        for (int i = 3; i < 1024; i++) close(i);
        execve(program.c_str(), argv.data(), envp.data());
        // _exit, not exit: the child holds copies of the test's stdio buffers and exit handlers,
        // which must not run twice.
        _exit(127);
    }
    c->pid = pid;
    return true;
}

// Polls every 10 ms. With ms 0 it looks just once. A child that was already collected gives true
// again and keeps its status.
bool childWait(Child *c, uint32_t ms) {
    if (c->pid == 0) return true;
    for (uint32_t waited = 0;; waited += 10) {
        int raw = 0;
        pid_t r = waitpid(c->pid, &raw, WNOHANG);
        if (r == c->pid) {
            c->status = decode(raw);
            // Once collected, the pid may be given to another process; clearing it keeps a later
            // childStop from signalling that one.
            c->pid = 0;
            return true;
        }
        if (waited >= ms) return false;
        sleepMs(10);
    }
}

// May be called again after the child has ended: it then sends nothing and returns the stored
// status, -1 if the child never ran. A child that had to be killed gives 137.
int childStop(Child *c, int sig, uint32_t ms) {
    if (c->pid == 0) return c->status;
    kill(c->pid, sig);
    if (!childWait(c, ms)) {
        kill(c->pid, SIGKILL);
        childWait(c, 10000);
    }
    return c->status;
}

int childRun(const std::string &program, const std::vector<std::string> &args, const std::vector<std::string> &env,
             std::string *out) {
    // Output goes through a file, not a pipe, so a child that prints a lot cannot block while
    // childWait polls.
    char path[] = "/tmp/rtzbridge-run.XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    Child c;
    if (!childStart(&c, program, args, env, path)) return -1;
    // On a timeout the child is killed and collected first, and the comma expression then gives -1
    // instead of the 137 of the kill.
    int status = childWait(&c, 30000) ? c.status : (childStop(&c, SIGKILL), -1);
    if (out != nullptr) *out = fileText(path);
    unlink(path);
    return status;
}

// A missing file reads like an empty one. The waiting loops below lean on this: they look before
// the program has written its file, find nothing and try again.
std::string fileText(const std::string &path) {
    std::string out;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

bool fileWrite(const std::string &path, const std::string &text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// Binding with port 0 lets the kernel choose, and getsockname tells which port it took. Returns 0
// when either call failed.
int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

std::string makeTempDir(const char *stem) {
    const char *tmp = getenv("TMPDIR");
    // mkdtemp writes the chosen name over the X's, so it needs a writable copy with its final
    // null.
    std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + stem + ".XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const char *made = mkdtemp(buf.data());
    return made != nullptr ? made : "";
}

void removeTree(const std::string &path) {
    // The length test spares "" (a failed makeTempDir), "/" and "/tmp/", which has exactly 5
    // characters.
    if (path.size() > 5) std::system(("rm -rf '" + path + "'").c_str());
}

// --- the broker ---

namespace {

// Shared by first start and restart. Each start gets its own log: broker1.log, then broker2.log.
// With a TLS port, both listeners must answer before the broker counts as up.
bool brokerUp(Broker *b) {
    std::string conf = b->dir + "/mosquitto.conf";
    b->starts++;
    std::string log = b->dir + "/broker" + std::to_string(b->starts) + ".log";
    if (!childStart(&b->proc, RTZ_MOSQUITTO, {"-c", conf}, {}, log)) return false;
    bool up = waitUntil(
        [&] { return canConnect(b->address, b->port) && (b->tlsPort == 0 || canConnect(b->address, b->tlsPort)); },
        20000);
    if (!up) childStop(&b->proc);
    return up;
}

}  // namespace

bool brokerStart(Broker *b, const std::string &dir) {
    b->dir = dir;
    if (b->address.empty()) b->address = "127.0.0.1";
    // A port chosen once stays in b, so brokerMove comes back on the same one.
    if (b->port == 0) b->port = freePort();
    std::string pw = dir + "/passwd";
    // Without -c, mosquitto_passwd edits an existing file, so an empty one must be there first.
    if (!fileWrite(pw, "")) return false;
    if (childRun(RTZ_MOSQUITTO_PASSWD, {"-b", pw, "alice", "secret"}, {}) != 0) return false;
    // Saving every second keeps the loss small when the broker is killed instead of stopped.
    std::string conf = "per_listener_settings false\nallow_anonymous false\npassword_file " + pw +
                       "\npersistence true\npersistence_location " + dir + "/\n" +
                       "autosave_interval 1\nmax_queued_messages 100000\nmax_inflight_messages 100\n" +
                       "log_dest stderr\nlog_type error\nlog_type warning\nlog_type notice\n" + "listener " +
                       std::to_string(b->port) + " " + b->address + "\n";
    // tlsConfig must follow its listener line directly: Mosquitto applies certificate options to
    // the listener named last.
    if (b->tlsPort != 0) conf += "listener " + std::to_string(b->tlsPort) + " " + b->address + "\n" + b->tlsConfig;
    // As root, the broker would switch to its own user, who cannot read the
    // test folder.
    if (geteuid() == 0) conf += "user root\n";
    conf += b->more;
    if (!fileWrite(dir + "/mosquitto.conf", conf)) return false;
    return brokerUp(b);
}

bool brokerRestart(Broker *b, uint32_t downMs) {
    childStop(&b->proc, SIGTERM);
    sleepMs(downMs);
    return brokerUp(b);
}

void brokerStop(Broker *b) { childStop(&b->proc, SIGTERM); }

// The old broker must have ended: brokerStart puts the new process into b->proc and would lose
// track of a running one.
bool brokerMove(Broker *b, const std::string &address) {
    b->address = address;
    return brokerStart(b, b->dir);
}

// --- hosts ---

std::vector<std::string> hostEnv(const Host &h) {
    std::vector<std::string> env = {"RTZ_RUNTIME_DIR=" + h.dir + "/run", "QDIR=" + h.bin, "XDG_RUNTIME_DIR=" + h.dir};
    // A host without a name still inherits RTZ_LOCAL_HOST if the test's own environment has it.
    if (!h.name.empty()) env.push_back("RTZ_LOCAL_HOST=" + h.name);
    return env;
}

bool makeCertificates(const std::string &openssl, const std::string &d) {
    auto ssl = [&](const std::vector<std::string> &args) { return childRun(openssl, args, {}) == 0; };
    // Clients check the address against subjectAltName, which the last step copies from this file.
    // The chain stops at the first failure, and signing needs the CA and the request made before
    // it.
    return fileWrite(d + "/ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n") &&
           ssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/ca.key", "-out", d + "/ca.crt",
                "-days", "2", "-subj", "/CN=rtz test CA"}) &&
           ssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/server.key", "-out", d + "/server.csr",
                "-subj", "/CN=127.0.0.1"}) &&
           ssl({"x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.crt", "-CAkey", d + "/ca.key",
                "-CAcreateserial", "-out", d + "/server.crt", "-days", "2", "-extfile", d + "/ext"});
}

bool hostPrepare(Host *h, const std::string &name, const std::string &bin, const std::string &dir) {
    h->name = name;
    h->bin = bin;
    h->dir = dir;
    // Fails on a folder that already exists, so a host does not begin among old files. The parent
    // must exist.
    return mkdir(dir.c_str(), 0700) == 0;
}

void hostStop(Host *h) {
    if (h->bridge.pid != 0) childStop(&h->bridge);
    // Without this test, rtzc would be run against a daemon that is not there.
    if (h->daemon.pid != 0) {
        hostRtzc(*h, {"close"});
        if (!childWait(&h->daemon, 10000)) childStop(&h->daemon);
    }
}

void testFolderEnd(const std::string &dir, bool failed, const std::vector<std::string> &logs) {
    if (!failed) {
        removeTree(dir);
        return;
    }
    // dir and log are joined without a separator, so each log path must begin with '/'.
    for (const std::string &log : logs) fprintf(stderr, "--- %s\n%s\n", log.c_str(), fileText(dir + log).c_str());
    fprintf(stderr, "(test folder %s kept)\n", dir.c_str());
}

bool hostStartDaemon(Host *h) {
    // The result is ignored because the folder is already there when the daemon is started again.
    mkdir((h->dir + "/run").c_str(), 0700);
    if (!childStart(&h->daemon, h->bin + "/rtz", {}, hostEnv(*h), h->dir + "/daemon.log")) return false;
    return hostRtzc(*h, {"wait", "20000"}) == 0;
}

bool hostStartBridge(Host *h, const Broker &b, const std::vector<std::string> &args, bool waitJoin) {
    std::string pw = h->dir + "/password";
    std::string conf = h->dir + "/bridge.conf";
    if (!fileWrite(pw, "secret\n")) return false;
    std::string text = "# the test broker\nbroker = 127.0.0.1\nport = " + std::to_string(b.port) +
                       "\nuser = alice\npassword-file = " + pw +
                       "\nreconnect-min = 1\nreconnect-max = 2\ndaemon-poll = 100\n";
    if (!fileWrite(conf, text)) return false;
    std::vector<std::string> all = {"--config", conf};
    all.insert(all.end(), args.begin(), args.end());
    std::string log = h->dir + "/bridge.log";
    std::string program = h->bin + "/rtzbridge";
    // Program goes in front first, then the wrapper's arguments before it: {"/usr/bin/env", "A=1"}
    // runs env with A=1, rtzbridge, --config and so on. The first element must be a path.
    if (!h->bridgeWrap.empty()) {
        all.insert(all.begin(), program);
        all.insert(all.begin(), h->bridgeWrap.begin() + 1, h->bridgeWrap.end());
        program = h->bridgeWrap[0];
    }
    if (!childStart(&h->bridge, program, all, hostEnv(*h), log)) return false;
    if (!waitJoin) return true;
    return waitUntil(
        [&] {
            std::string t = fileText(log);
            return t.find("connected to the broker") != std::string::npos &&
                   (t.find("joined the daemon") != std::string::npos || t.find("has no window") != std::string::npos);
        },
        20000);
}

int hostRtzc(const Host &h, const std::vector<std::string> &args, std::string *out) {
    return childRun(h.bin + "/rtzc", args, hostEnv(h), out);
}

bool hostListen(Host *h, Listener *l, const std::string &id, const std::vector<std::string> &extra) {
    h->listeners++;
    l->out = h->dir + "/listener" + std::to_string(h->listeners) + ".out";
    std::vector<std::string> args = {"listen", "--id", id, "--out", l->out};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!childStart(&l->proc, h->bin + "/rtzc", args, hostEnv(*h), l->out + ".log")) return false;
    // rfind with position 0 tests the start of the file only. The process's own messages go to a
    // separate .log, so they cannot get before the ready line.
    return waitUntil([&] { return fileText(l->out).rfind("ready " + id, 0) == 0; }, 20000);
}

std::vector<std::string> listenerLines(const Listener &l) {
    std::vector<std::string> lines;
    std::string all = fileText(l.out), line;
    bool first = true;
    // A line counts only once its newline is there, so this may be called while the listener is
    // still writing.
    for (char c : all) {
        if (c != '\n') {
            line.push_back(c);
            continue;
        }
        if (!first && line.rfind("kind=", 0) == 0) lines.push_back(line);
        first = false;
        line.clear();
    }
    return lines;
}

long long counterOf(const std::string &log, const char *name) {
    size_t at = log.rfind("rtzbridge: counters ");
    if (at == std::string::npos) return -1;
    size_t end = log.find('\n', at);
    std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // The space and '=' make the name match whole: "out" finds 12 in "counters in=3 out=12" but
    // does not match "timeout=5". The first counter matches too, as a space precedes it.
    std::string key = std::string(" ") + name + "=";
    size_t k = line.find(key);
    if (k == std::string::npos) return -1;
    return std::atoll(line.c_str() + k + key.size());
}

std::string bridgeCounters(Host *h) {
    // The lines are counted before the signal goes out, so a quick answer is still seen as new.
    std::string before = fileText(h->bridge.log);
    size_t count = 0;
    for (size_t at = 0; (at = before.find("rtzbridge: counters ", at)) != std::string::npos; at++) count++;
    if (h->bridge.pid != 0) kill(h->bridge.pid, SIGUSR1);
    std::string now;
    waitUntil(
        [&] {
            now = fileText(h->bridge.log);
            size_t n = 0;
            for (size_t at = 0; (at = now.find("rtzbridge: counters ", at)) != std::string::npos; at++) n++;
            // The final newline shows that the last line is complete. n > count comes first, as
            // back() needs a text that is not empty.
            return n > count && now.back() == '\n';
        },
        10000);
    // After a timeout this is the log as last read, so counterOf may still find older values in
    // it.
    return now;
}
