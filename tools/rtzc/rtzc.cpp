// rtzc: the command-line client of the daemon, on librtzclient. It listens
// for multicast messages, sends them, registers and withdraws, ends a client,
// sends raw requests, and says whether a daemon serves.
#include "tools/rtzc/rtzclient.h"
#include "tools/rtzc/rtzsession.h"

#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

const char version[] = "rtzc 1.0\n";

const char usage[] =
    "usage: rtzc COMMAND [OPTIONS]\n"
    "\n"
    "  listen --kind K [--kind K ...] [--from PATTERN] [--id ID] [--json]\n"
    "         [--count N] [--out FILE] [--echo K]\n"
    "      announce (INIT, CONTEXT), register for each kind, then print every\n"
    "      delivery as one line (JSON lines with --json) until interrupted or N\n"
    "      deliveries have arrived; then send SHUTDOWN. The first line is\n"
    "      \"ready ID window=W\" once registered. --echo K answers each delivery, while\n"
    "      the daemon waits for it, with a send of kind K and the same payload.\n"
    "  send --kind K (--text T | --int N | --hex BYTES | --nested KIND2:TEXT)\n"
    "         [--to PATTERN] [--id ID] [--repeat N]\n"
    "      multicast one message of kind K to every registration that matches\n"
    "      (PATTERN any: everybody but the sender). --repeat N sends a text N\n"
    "      times, as TEXT.0 to TEXT.N-1.\n"
    "  register | unregister --kind K [--from PATTERN] [--id ID]\n"
    "      add or withdraw one registration of ID for kind K.\n"
    "  shutdown [--id ID]\n"
    "      end the client ID: its registrations (same host and word4) and its\n"
    "      contexts (same id) are dropped.\n"
    "  raw --code C [--hex BYTES | --text T] [--sender W]\n"
    "  raw C [-t TEXT | -x HEX | -n] [-s SENDER]\n"
    "      send one WM_COPYDATA request with dwData C and the payload as given.\n"
    "  status        say whether a daemon serves (exit 0) or not (exit 1)\n"
    "  find          print the daemon's window handle\n"
    "  wait [MS]     wait up to MS ms (default 10000) for the daemon\n"
    "  close         ask the daemon's window to close\n"
    "  --help, --version\n"
    "\n"
    "IDs and patterns: W0.W1.W2.W3@HOST/W4.W5 (words decimal or 0x hex, HOST\n"
    "up to 15 characters, may be empty), or \"any\" for all zero. In a pattern\n"
    "a zero word and an empty host match everything. The default ID of a\n"
    "process is 0.0.0.0@LOCALHOST/PID.0: SHUTDOWN removes every registration\n"
    "with the same host and word4, so each process needs its own word4.\n"
    "\n"
    "exit status: 0 done, 1 no daemon or a request not delivered, 2 usage\n";

enum { EXIT_DONE = 0, EXIT_NO_DAEMON = 1, EXIT_USAGE = 2 };

int usageError(const char *what, const char *arg = nullptr) {
    if (arg != nullptr)
        fprintf(stderr, "rtzc: %s: %s\n", what, arg);
    else
        fprintf(stderr, "rtzc: %s\n", what);
    fputs("try: rtzc --help\n", stderr);
    return EXIT_USAGE;
}

bool parseNumber(const char *text, uint32_t *out) {
    char *end = nullptr;
    if (text == nullptr || *text == '-' || *text == '\0') return false;
    unsigned long long v = strtoull(text, &end, 0);
    if (end == text || *end != '\0' || v > 0xFFFFFFFFull) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

bool parseInt(const char *text, int32_t *out) {
    char *end = nullptr;
    if (text == nullptr || *text == '\0') return false;
    long long v = strtoll(text, &end, 0);
    if (end == text || *end != '\0' || v < -2147483648LL || v > 0xFFFFFFFFLL) return false;
    *out = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
}

bool parseKind(const char *text, int32_t *out) { return parseInt(text, out) && *out > 0; }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parseHex(const char *hex, std::vector<unsigned char> *out) {
    out->clear();
    size_t n = strlen(hex);
    if (n % 2 != 0) return false;
    for (size_t k = 0; k < n; k += 2) {
        int hi = hexDigit(hex[k]), lo = hexDigit(hex[k + 1]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<unsigned char>(hi << 4 | lo));
    }
    return true;
}

// The options every command may take; each command says which it uses.
struct Options {
    std::vector<int32_t> kinds;        // --kind
    bool haveFrom = false;             // --from given
    IpcContextId from = {};            // --from pattern
    bool haveTo = false;               // --to given
    IpcContextId to = {};              // --to pattern
    bool haveId = false;               // --id given
    IpcContextId id = {};              // --id
    bool json = false;                 // --json
    uint32_t count = 0;                // --count (0: no limit)
    const char *out = nullptr;         // --out FILE
    int32_t echo = 0;                  // --echo K
    int payloads = 0;                  // how many of --text/--int/--hex/--nested
    int32_t payloadType = 0;           // IpcTypeString, IpcTypeInt, IpcTypeRaw or IpcTypeMessage
    const char *text = nullptr;        // --text, or the nested message's text
    int32_t intValue = 0;              // --int
    std::vector<unsigned char> bytes;  // --hex
    int32_t nestedKind = 0;            // --nested KIND2:TEXT
    uint32_t repeat = 1;               // --repeat N (send)
};

// Parses argv into o; returns EXIT_DONE or the usage error's status.
int parseOptions(int argc, char **argv, Options *o) {
    for (int i = 0; i < argc; i++) {
        const char *opt = argv[i];
        const char *arg = i + 1 < argc ? argv[i + 1] : nullptr;
        bool takesArg = true;
        if (strcmp(opt, "--kind") == 0) {
            int32_t k;
            if (!parseKind(arg, &k)) return usageError("--kind needs a number above 0", arg);
            o->kinds.push_back(k);
        } else if (strcmp(opt, "--from") == 0) {
            if (!RtzContextIdParse(arg, &o->from)) return usageError("--from needs a pattern", arg);
            o->haveFrom = true;
        } else if (strcmp(opt, "--to") == 0) {
            if (!RtzContextIdParse(arg, &o->to)) return usageError("--to needs a pattern", arg);
            o->haveTo = true;
        } else if (strcmp(opt, "--id") == 0) {
            if (!RtzContextIdParse(arg, &o->id)) return usageError("--id needs a context id", arg);
            o->haveId = true;
        } else if (strcmp(opt, "--count") == 0) {
            if (!parseNumber(arg, &o->count)) return usageError("--count needs a number", arg);
        } else if (strcmp(opt, "--repeat") == 0) {
            if (!parseNumber(arg, &o->repeat) || o->repeat == 0)
                return usageError("--repeat needs a number above 0", arg);
        } else if (strcmp(opt, "--out") == 0) {
            if (arg == nullptr) return usageError("--out needs a file");
            o->out = arg;
        } else if (strcmp(opt, "--echo") == 0) {
            if (!parseKind(arg, &o->echo)) return usageError("--echo needs a kind above 0", arg);
        } else if (strcmp(opt, "--text") == 0) {
            if (arg == nullptr) return usageError("--text needs a text");
            o->payloads++;
            o->payloadType = IpcTypeString;
            o->text = arg;
        } else if (strcmp(opt, "--int") == 0) {
            if (!parseInt(arg, &o->intValue)) return usageError("--int needs a 32-bit number", arg);
            o->payloads++;
            o->payloadType = IpcTypeInt;
        } else if (strcmp(opt, "--hex") == 0) {
            if (arg == nullptr || !parseHex(arg, &o->bytes)) return usageError("--hex needs pairs of hex digits", arg);
            o->payloads++;
            o->payloadType = IpcTypeRaw;
        } else if (strcmp(opt, "--nested") == 0) {
            const char *colon = arg != nullptr ? strchr(arg, ':') : nullptr;
            std::string kind = colon != nullptr ? std::string(arg, colon) : "";
            if (colon == nullptr || !parseKind(kind.c_str(), &o->nestedKind))
                return usageError("--nested needs KIND:TEXT", arg);
            o->payloads++;
            o->payloadType = IpcTypeMessage;
            o->text = colon + 1;
        } else if (strcmp(opt, "--json") == 0) {
            o->json = true;
            takesArg = false;
        } else {
            return usageError("unknown option", opt);
        }
        if (takesArg) i++;
    }
    return EXIT_DONE;
}

// Opens a session (and so finds the daemon); prints why when it cannot.
int openSession(RtzSession *s, const Options &o) {
    int status = RtzSessionOpen(s, o.haveId ? &o.id : nullptr);
    if (status == RTZ_OK) return EXIT_DONE;
    fprintf(stderr, "rtzc: %s%s%s\n", RtzStatusText(status), s->lastError != nullptr ? ": " : "",
            s->lastError != nullptr ? s->lastError : "");
    return EXIT_NO_DAEMON;
}

int finish(RtzSession *s, int status) {
    if (status != RTZ_OK)
        fprintf(stderr, "rtzc: %s%s%s\n", RtzStatusText(status), s->lastError != nullptr ? ": " : "",
                s->lastError != nullptr ? s->lastError : "");
    RtzSessionClose(s);
    return status == RTZ_OK ? EXIT_DONE : status == RTZ_ERR_ARGUMENT ? EXIT_USAGE : EXIT_NO_DAEMON;
}

// --- listen ---

struct Listener {
    RtzSession *session;  // the listening session
    const Options *opts;  // its options
    FILE *out;            // where the lines go
    uint32_t received;    // deliveries so far
};

// Appends text to line as a JSON string body (quotes added by the caller).
void jsonEscape(std::string *line, const char *text) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; p++) {
        if (*p == '"' || *p == '\\') {
            line->push_back('\\');
            line->push_back(static_cast<char>(*p));
        } else if (*p < 0x20) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", *p);
            *line += esc;
        } else {
            line->push_back(static_cast<char>(*p));
        }
    }
}

// The payload of m as "type" and value fields, plain or JSON.
void describePayload(std::string *line, const IpcMessage *m, bool json) {
    char num[64];
    const char *name = IpcDataTypeName(m->type);
    snprintf(num, sizeof num, json ? "\"type\":%ld" : " type=%ld", static_cast<long>(m->type));
    *line += num;
    switch (m->type) {
    case IpcTypeString:
        *line += json ? ",\"text\":\"" : " text=\"";
        jsonEscape(line, m->payload.text != nullptr ? m->payload.text : "");
        *line += "\"";
        break;
    case IpcTypeChar:
    case IpcTypeShort:
    case IpcTypeInt:
    case IpcTypeLong:
    case IpcTypeUShort:
    case IpcTypeUInt:
    case IpcTypeULong: {
        long long v = m->type == IpcTypeChar                              ? m->payload.charValue
                      : m->type == IpcTypeShort                           ? m->payload.shortValue
                      : m->type == IpcTypeUShort                          ? m->payload.ushortValue
                      : m->type == IpcTypeUInt || m->type == IpcTypeULong ? static_cast<long long>(m->payload.uintValue)
                                                                          : m->payload.intValue;
        snprintf(num, sizeof num, json ? ",\"int\":%lld" : " int=%lld", v);
        *line += num;
        break;
    }
    case IpcTypeRaw: {
        *line += json ? ",\"hex\":\"" : " hex=";
        const unsigned char *b = static_cast<const unsigned char *>(m->payload.raw);
        for (int32_t i = 0; b != nullptr && i < m->size; i++) {
            snprintf(num, sizeof num, "%02x", b[i]);
            *line += num;
        }
        if (json) *line += "\"";
        break;
    }
    case IpcTypeMessage:
        if (m->payload.message != nullptr) {
            snprintf(num, sizeof num, json ? ",\"nested\":{\"kind\":%ld," : " nested={kind=%ld",
                     static_cast<long>(m->payload.message->kind));
            *line += num;
            std::string inner;
            describePayload(&inner, m->payload.message, json);
            *line += inner;
            *line += "}";
        }
        break;
    default:
        if (!json && name != nullptr) {
            *line += " (";
            *line += name;
            *line += ")";
        }
        break;
    }
}

void printLine(Listener *l, const std::string &line) {
    fputs(line.c_str(), l->out);
    fputc('\n', l->out);
    fflush(l->out);
}

void onDelivery(const IpcMessage *m, void *context) {
    Listener *l = static_cast<Listener *>(context);
    char from[96], to[96];
    RtzContextIdFormat(m->source != nullptr ? m->source : &l->session->id, from, sizeof from);
    IpcContextId none = {};
    RtzContextIdFormat(m->destination != nullptr ? m->destination : &none, to, sizeof to);
    char head[256];
    if (l->opts->json)
        snprintf(head, sizeof head, "{\"kind\":%ld,\"from\":\"%s\",\"to\":\"%s\",", static_cast<long>(m->kind), from,
                 to);
    else
        snprintf(head, sizeof head, "kind=%ld from=%s to=%s", static_cast<long>(m->kind), from, to);
    std::string line = head;
    std::string body;
    describePayload(&body, m, l->opts->json);
    line += l->opts->json ? body + "}" : body;
    printLine(l, line);

    if (l->opts->echo > 0) {
        // Sent while the daemon waits for this delivery: the daemon serves it
        // after the send it is in.
        IpcMessage copy = *m;
        copy.kind = l->opts->echo;
        copy.source = nullptr;
        copy.destination = nullptr;
        RtzSessionSend(l->session, &copy);
    }
    if (l->opts->count > 0 && ++l->received >= l->opts->count) RtzSessionStop(l->session);
}

void onInit(uint32_t appWindow, void *context) {
    Listener *l = static_cast<Listener *>(context);
    char line[64];
    snprintf(line, sizeof line, l->opts->json ? "{\"init\":%lu}" : "init window=%lu",
             static_cast<unsigned long>(appWindow));
    printLine(l, line);
}

#ifdef _WIN32
PlatHwnd interruptWindow;  // the listener's window, closed by Ctrl-C
BOOL WINAPI onConsoleEvent(DWORD) {
    if (interruptWindow != 0)
        PostMessageA(reinterpret_cast<HWND>(static_cast<uintptr_t>(interruptWindow)), WM_CLOSE, 0, 0);
    return TRUE;
}
#endif

int cmdListen(const Options &o) {
    if (o.kinds.empty()) return usageError("listen needs --kind");
    FILE *out = stdout;
    if (o.out != nullptr && (out = fopen(o.out, "w")) == nullptr) return usageError("cannot write", o.out);
    RtzSession s = {};
    Listener l = {&s, &o, out, 0};
    s.onDelivery = onDelivery;
    s.onInit = onInit;
    s.context = &l;
    int status = openSession(&s, o);
    if (status != EXIT_DONE) {
        if (out != stdout) fclose(out);
        return status;
    }
    int r = RtzSessionAnnounce(&s);
    for (size_t i = 0; r == RTZ_OK && i < o.kinds.size(); i++)
        r = RtzSessionRegister(&s, o.kinds[i], o.haveFrom ? &o.from : nullptr);
    if (r == RTZ_OK) {
        char id[96];
        RtzContextIdFormat(&s.id, id, sizeof id);
        char ready[160];
        snprintf(ready, sizeof ready, o.json ? "{\"ready\":\"%s\",\"window\":%lu}" : "ready %s window=%lu", id,
                 static_cast<unsigned long>(s.window));
        printLine(&l, ready);
        platDestroyOnSignal(s.window);
#ifdef _WIN32
        interruptWindow = s.window;
        SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#endif
        r = RtzSessionServe(&s);
        int end = RtzSessionShutdown(&s);
        if (r == RTZ_OK) r = end;
    }
    if (out != stdout) fclose(out);
    return finish(&s, r);
}

// --- one-shot commands ---

int cmdSend(const Options &o) {
    if (o.kinds.size() != 1) return usageError("send needs one --kind");
    if (o.payloads != 1) return usageError("send needs one of --text, --int, --hex, --nested");
    RtzSession s = {};
    int status = openSession(&s, o);
    if (status != EXIT_DONE) return status;
    const IpcContextId *to = o.haveTo ? &o.to : nullptr;
    int r;
    if (o.payloadType == IpcTypeString && o.repeat > 1) {
        r = RTZ_OK;
        for (uint32_t i = 0; r == RTZ_OK && i < o.repeat; i++) {
            std::string text = std::string(o.text) + "." + std::to_string(i);
            r = RtzSessionSendText(&s, o.kinds[0], to, text.c_str());
        }
    } else if (o.payloadType == IpcTypeString) {
        r = RtzSessionSendText(&s, o.kinds[0], to, o.text);
    } else if (o.payloadType == IpcTypeInt) {
        r = RtzSessionSendInt(&s, o.kinds[0], to, o.intValue);
    } else if (o.payloadType == IpcTypeRaw) {
        r = RtzSessionSendBytes(&s, o.kinds[0], to, o.bytes.data(), static_cast<uint32_t>(o.bytes.size()));
    } else {
        IpcMessage nested = {};
        nested.kind = o.nestedKind;
        nested.source = &s.id;
        nested.type = IpcTypeString;
        nested.payload.text = const_cast<char *>(o.text);
        IpcMessage m = {};
        m.kind = o.kinds[0];
        m.destination = const_cast<IpcContextId *>(to);
        m.type = IpcTypeMessage;
        m.payload.message = &nested;
        r = RtzSessionSend(&s, &m);
    }
    return finish(&s, r);
}

int cmdRegister(const Options &o, bool add) {
    if (o.kinds.empty()) return usageError(add ? "register needs --kind" : "unregister needs --kind");
    RtzSession s = {};
    int status = openSession(&s, o);
    if (status != EXIT_DONE) return status;
    int r = RTZ_OK;
    for (size_t i = 0; r == RTZ_OK && i < o.kinds.size(); i++)
        r = add ? RtzSessionRegister(&s, o.kinds[i], o.haveFrom ? &o.from : nullptr)
                : RtzSessionUnregister(&s, o.kinds[i], o.haveFrom ? &o.from : nullptr);
    return finish(&s, r);
}

int cmdShutdown(const Options &o) {
    RtzSession s = {};
    int status = openSession(&s, o);
    if (status != EXIT_DONE) return status;
    return finish(&s, RtzSessionShutdown(&s));
}

// raw --code C [--hex BYTES | --text T] [--sender W], and the older
// raw C [-t TEXT | -x HEX | -n] [-s SENDER].
int cmdRaw(int argc, char **argv) {
    uint32_t code = 0;
    bool haveCode = false;
    std::vector<unsigned char> data;
    bool hasData = false;
    uint32_t sender = 0;
    bool haveSender = false;
    int i = 0;
    if (argc > 0 && argv[0][0] != '-') {
        if (!parseNumber(argv[0], &code)) return usageError("raw needs a numeric code", argv[0]);
        haveCode = true;
        i = 1;
    }
    for (; i < argc; i++) {
        const char *opt = argv[i];
        const char *arg = i + 1 < argc ? argv[i + 1] : nullptr;
        if (strcmp(opt, "-n") == 0) {
            data.clear();
            hasData = false;
            continue;
        }
        if (arg == nullptr) return usageError("option needs a value", opt);
        i++;
        if (strcmp(opt, "--code") == 0) {
            if (!parseNumber(arg, &code)) return usageError("--code needs a number", arg);
            haveCode = true;
        } else if (strcmp(opt, "--text") == 0 || strcmp(opt, "-t") == 0) {
            data.assign(arg, arg + strlen(arg));
            hasData = true;
        } else if (strcmp(opt, "--hex") == 0 || strcmp(opt, "-x") == 0) {
            if (!parseHex(arg, &data)) return usageError("HEX needs pairs of hex digits", arg);
            hasData = true;
        } else if (strcmp(opt, "--sender") == 0 || strcmp(opt, "-s") == 0) {
            if (!parseNumber(arg, &sender)) return usageError("the sender must be a number", arg);
            haveSender = true;
        } else {
            return usageError("unknown option to raw", opt);
        }
    }
    if (!haveCode) return usageError("raw needs a code");
    PlatHwnd daemon = RtzClientFindDaemon();
    if (daemon == 0) {
        fprintf(stderr, "rtzc: %s\n", RtzStatusText(RTZ_ERR_NO_DAEMON));
        return EXIT_NO_DAEMON;
    }
    if (!haveSender) sender = RtzClientCreateWindow(nullptr);
    // A payload of zero bytes still has an address; -n (or nothing) has none.
    static unsigned char empty;
    const void *bytes = hasData ? (data.empty() ? &empty : data.data()) : nullptr;
    if (!RtzClientSendRaw(daemon, sender, code, bytes, static_cast<uint32_t>(data.size()))) {
        fprintf(stderr, "rtzc: request not delivered: %s\n", platWinError());
        return EXIT_NO_DAEMON;
    }
    return EXIT_DONE;
}

int cmdWait(int argc, char **argv) {
    uint32_t limit = 10000;
    if (argc > 0 && !parseNumber(argv[0], &limit)) return usageError("MS must be a number", argv[0]);
    uint32_t start = platTickCount();
    for (;;) {
        PlatHwnd daemon = RtzClientFindDaemon();
        uint32_t elapsed = platTickCount() - start;
        if (daemon != 0) {
            printf("%u\n", static_cast<unsigned>(elapsed));
            return EXIT_DONE;
        }
        if (elapsed >= limit) {
            fprintf(stderr, "rtzc: no daemon after %u ms\n", static_cast<unsigned>(limit));
            return EXIT_NO_DAEMON;
        }
        platWinSleep(2);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fputs(usage, stderr);
        return EXIT_USAGE;
    }
    const char *cmd = argv[1];
    if (strcmp(cmd, "--help") == 0 || strcmp(cmd, "-h") == 0 || strcmp(cmd, "help") == 0) {
        fputs(usage, stdout);
        return EXIT_DONE;
    }
    if (strcmp(cmd, "--version") == 0) {
        fputs(version, stdout);
        return EXIT_DONE;
    }
    if (strcmp(cmd, "raw") == 0) return cmdRaw(argc - 2, argv + 2);
    if (strcmp(cmd, "wait") == 0) return cmdWait(argc - 2, argv + 2);
    if (strcmp(cmd, "find") == 0 || strcmp(cmd, "close") == 0 || strcmp(cmd, "status") == 0) {
        PlatHwnd daemon = RtzClientFindDaemon();
        if (daemon == 0) {
            fprintf(cmd[0] == 's' ? stdout : stderr, "%s\n",
                    cmd[0] == 's' ? "no daemon is serving" : "rtzc: no daemon window \"RTZ\" found");
            return EXIT_NO_DAEMON;
        }
        if (cmd[0] == 'f') {
            printf("%u\n", static_cast<unsigned>(daemon));
            return EXIT_DONE;
        }
        if (cmd[0] == 's') {
            printf("a daemon is serving (window %u)\n", static_cast<unsigned>(daemon));
            return EXIT_DONE;
        }
        return platPostMessage(daemon, PLAT_WM_CLOSE, 0, 0) ? EXIT_DONE : EXIT_NO_DAEMON;
    }
    Options o;
    int status = parseOptions(argc - 2, argv + 2, &o);
    if (status != EXIT_DONE) return status;
    if (strcmp(cmd, "listen") == 0) return cmdListen(o);
    if (strcmp(cmd, "send") == 0) return cmdSend(o);
    if (strcmp(cmd, "register") == 0) return cmdRegister(o, true);
    if (strcmp(cmd, "unregister") == 0) return cmdRegister(o, false);
    if (strcmp(cmd, "shutdown") == 0) return cmdShutdown(o);
    return usageError("unknown command", cmd);
}
