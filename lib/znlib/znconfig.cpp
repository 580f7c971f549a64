// The table of switches and its one reader. The whole table is read at the
// first question about any switch (every switch is read at most once from the
// environment per process); a test may then replace a value with znConfigSet.
#include "znlib/znconfig.h"

#include "platform/platform.h"

#include <cstring>

namespace {

constexpr unsigned kValueSize = 512;  // as znGetEnv's buffer: longer values read as ""

// One switch. Where the reader says "fixed", that module takes its setting once
// (at the event named) and keeps it for the process, whatever znConfigSet does
// later; "each use" means the module asks the table every time.
struct SwitchRow {
    const char *name;  // the environment variable
    const char *use;   // what it does when set; its default otherwise
    const char *read;  // who asks, and when the setting is fixed
};

// clang-format off
constexpr SwitchRow kSwitches[znCfgCount] = {
    {"ZN_MEMDBG",        "tracked allocation with guards, clean-ups recorded, free lists off; default plain",
                         "mem: fixed at the first allocation; exit: fixed at the first znOnExit/znOnExitRemove; "
                         "mem fl: fixed at the first znMemFlAlloc"},
    {"ZN_PURIFY",        "overrides ZN_MEMDBG's tracking; clean-ups recorded, free lists and string pool off",
                         "mem, exit, mem fl as ZN_MEMDBG; strings: fixed at the first pooled string"},
    {"ZN_MEMWATCH",      "the memory tag whose blocks are watched (tracking only); default none",
                         "mem: fixed (copied) at the first allocation"},
    {"ZN_MEMFLDISABLE",  "free lists off; default on", "mem fl: fixed at the first znMemFlAlloc"},
    {"ZN_BLOCKSIZE",     "free-list chunk bytes, decimal (strtol), >= 160, rounded down to 8; default 32000",
                         "mem fl: fixed at the first znMemFlAlloc"},
    {"ZN_STRDISABLE",    "string pool off; default on", "strings: fixed at the first pooled string"},
    {"ZN_LOGDIR",        "folder of the error log; default the current folder",
                         "err log: fixed when the log is named (the first logged error)"},
    {"ZN_MSGNOVERSION",  "a failed catalog version check is one warning; default an error",
                         "msg: each failed check"},
    {"ZN_MSGFILEDBG",    "a failed lookup delivers its explanation; default the plain text",
                         "msg: fixed at the first znMsgFileOpen"},
    {"RTZ_SEND_TIMEOUT", "daemon send timeout, decimal ms (0: wait for ever); default 5000",
                         "daemon/rtzmembers: each RtzReadSettings (at start-up)"},
    {"RTZ_SLOW_MS",      "daemon slow bound, decimal ms; default 250",
                         "daemon/rtzmembers: each RtzReadSettings (at start-up)"},
    {"RTZ_LOCAL_HOST",   "the local host name that replaces zhnmDFLT, 1 to 15 characters, no '/', space or "
                         "control character, not zhnmDFLT; default the build's RTZ_LOCAL_HOST",
                         "ipc/ipcrec: fixed at the first IpcLocalHostName or IpcLocalHostFault (the daemon, "
                         "the client library's RtzSessionOpen and rtzbridge ask at start and refuse a bad one)"},
};
// clang-format on
// Not in the table: QDIR and HOME are data, not switches, and are read where
// they are used (fs/znqdir, fs/znpath, daemon/rtzmain) through znGetEnv. The
// POSIX window system's RTZ_FRAME_TIMEOUT, RTZ_RUNTIME_DIR and XDG_RUNTIME_DIR
// stay in platform/posix: the platform stands below this floor and may not
// call it.

struct SwitchValue {
    bool set;               // the switch is set
    char text[kValueSize];  // its text when set
};

bool loaded = false;             // the table has been read
SwitchValue values[znCfgCount];  // one per row of kSwitches

void store(SwitchValue &v, const char *text) {
    v.text[0] = '\0';
    size_t len = text != nullptr ? std::strlen(text) : 0;
    v.set = len > 0;
    if (v.set && len < kValueSize) std::memcpy(v.text, text, len + 1);
}

void load() {
    if (loaded) return;
    loaded = true;
    for (int i = 0; i < znCfgCount; i++) {
        // The contract of znGetEnv: a value that does not fit leaves "".
        values[i].text[0] = '\0';
        values[i].set = platGetEnv(kSwitches[i].name, values[i].text, kValueSize) != 0;
    }
}

bool valid(ZnSwitch which) { return which >= 0 && which < znCfgCount; }

}  // namespace

const char *znConfigText(ZnSwitch which) {
    load();
    if (!valid(which) || !values[which].set) return nullptr;
    return values[which].text;
}

bool znConfigIsSet(ZnSwitch which) { return znConfigText(which) != nullptr; }

const char *znConfigName(ZnSwitch which) { return valid(which) ? kSwitches[which].name : nullptr; }

void znConfigSet(ZnSwitch which, const char *value) {
    load();
    if (valid(which)) store(values[which], value);
}
