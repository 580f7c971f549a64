// The child processes of the benchmarks that drive the real daemon: this
// program started again with a role argument (the daemon, a listener), so that
// each is a fresh process. bench_routing and bench_scale start them.
#pragma once

#include "daemon/rtzmain.h"
#include "daemon/rtztrace.h"
#include "platform/platwin.h"
#include "rtz/client/rtzsession.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

// The path of this program, for benchSpawn; argv0 when /proc does not say.
inline std::string benchSelfPath(const char *argv0) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, static_cast<size_t>(n)) : argv0;
}

// Starts self with args; of the descriptors above 2 only those in keep stay
// open in the child. Returns the child's process id, or -1 when fork failed.
inline pid_t benchSpawn(const std::string &self, const std::vector<std::string> &args,
                        const std::vector<int> &keep = {}) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(self.c_str()));
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        for (int fd = 3; fd < 1024; fd++)
            if (std::find(keep.begin(), keep.end(), fd) == keep.end()) close(fd);
        execv(self.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// The daemon's role: serves until its window is destroyed (SIGTERM). Traces
// to tracePath, or nowhere when it is null (the first open fails, and
// tracing is off for good).
inline int benchRunDaemon(const char *tracePath) {
    setenv("QDIR", "/nonexistent", 1);
    RtzTraceSetPath(tracePath != nullptr ? tracePath : "/nonexistent/rtz.out");
    return RtzWinMain();
}

// Waits up to 5 s for a daemon's window; false when none came.
inline bool benchWaitForDaemon() {
    for (int i = 0; i < 5000 && platFindWindow("RTZ") == 0; i++) platWinSleep(1);
    return platFindWindow("RTZ") != 0;
}

namespace benchchild {
inline void countDelivery(const IpcMessage *, void *context) { ++*static_cast<uint64_t *>(context); }
}  // namespace benchchild

// A listener's role: announces with the default context id whose word0 is
// word0 (0 leaves it as tools have it: the id differs from the others in its
// process id only), registers for kind, writes one byte to fd when ready and
// serves until SIGTERM. Exits 0 when it got a delivery, 1 when it got none,
// 2 when it could not join.
inline int benchRunListener(int32_t kind, int32_t word0, int fd) {
    uint64_t got = 0;
    RtzSession s = {};
    s.onDelivery = benchchild::countDelivery;
    s.context = &got;
    IpcContextId id = {};
    RtzContextIdDefault(&id);
    id.word0 = word0;
    if (RtzSessionOpen(&s, &id) != RTZ_OK || RtzSessionAnnounce(&s) != RTZ_OK ||
        RtzSessionRegister(&s, kind, nullptr) != RTZ_OK)
        return 2;
    platDestroyOnSignal(s.window);
    char ready = 1;
    if (write(fd, &ready, 1) != 1) return 2;
    RtzSessionServe(&s);
    return got > 0 ? 0 : 1;
}
