// rtzc: the command-line client of the daemon, on librtzclient. It listens
// for multicast messages, sends them, registers and withdraws, ends a client,
// sends raw requests, lists who is there, monitors what passes (and records
// it), draws the chart of a record or a trace, and says whether a daemon
// serves. Arguments are read against a table per command;
// nothing is done unless every argument was understood.
#include "ipc/ipcrec.h"
#include "ipc/ipcwire.h"
#include "ipc/rtzproto.h"
#include "rtz/client/rtzclient.h"
#include "rtz/client/rtzsession.h"
#include "tools/rtzc/rtzcchart.h"
#include "tools/rtzc/rtzcjson.h"

#include "platform/platform.h"
#include "rtz_config.h"
#include "rtz_version.h"
#include "znlib/znlib.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#endif

namespace {

// The project's version (the top-level CMakeLists.txt), one for every program.
constexpr char kVersion[] = "rtzc " RTZ_VERSION "\n";

// Exit statuses.
constexpr int kExitDone = 0;
constexpr int kExitNoDaemon = 1;
constexpr int kExitUsage = 2;
constexpr int kExitRefused = 3;

// --- the command table ---

// Every option of every command; a command's table row says which it takes.
enum class OptionKey : uint8_t {
    Kind,
    From,
    To,
    Id,
    Json,
    Count,
    Out,
    Echo,
    Rejoin,
    Text,
    Int,
    Hex,
    Nested,
    Repeat,
    Code,
    NoPayload,
    Sender,
    TextFile,
    HexFile,
    Verbose,
    Time,
    Events,
    Record,
    Trace,
    Output,
};
// How many options there are.
constexpr size_t kOptionKeys = static_cast<size_t>(OptionKey::Output) + 1;

struct OptionSpec {
    OptionKey key;          // which option
    const char *name;       // its long name ("--kind")
    const char *shortName;  // its short name ("-t"), or null
    const char *value;      // the name of its value ("K"), or null for a switch
};

const OptionSpec optionSpecs[] = {
    {OptionKey::Kind, "--kind", nullptr, "K"},
    {OptionKey::From, "--from", nullptr, "PATTERN"},
    {OptionKey::To, "--to", nullptr, "PATTERN"},
    {OptionKey::Id, "--id", nullptr, "ID"},
    {OptionKey::Json, "--json", nullptr, nullptr},
    {OptionKey::Count, "--count", nullptr, "N"},
    {OptionKey::Out, "--out", nullptr, "FILE"},
    {OptionKey::Echo, "--echo", nullptr, "K"},
    {OptionKey::Rejoin, "--rejoin", nullptr, nullptr},
    {OptionKey::Text, "--text", "-t", "TEXT"},
    {OptionKey::TextFile, "--text-file", nullptr, "FILE"},
    {OptionKey::Int, "--int", nullptr, "N"},
    {OptionKey::Hex, "--hex", "-x", "BYTES"},
    {OptionKey::HexFile, "--hex-file", nullptr, "FILE"},
    {OptionKey::Nested, "--nested", nullptr, "KIND2:TEXT"},
    {OptionKey::Repeat, "--repeat", nullptr, "N"},
    {OptionKey::Code, "--code", nullptr, "C"},
    {OptionKey::NoPayload, "-n", nullptr, nullptr},
    {OptionKey::Sender, "--sender", "-s", "W"},
    {OptionKey::Verbose, "--verbose", "-v", nullptr},
    {OptionKey::Time, "--time", nullptr, nullptr},
    {OptionKey::Events, "--events", nullptr, nullptr},
    {OptionKey::Record, "--record", nullptr, "FILE"},
    {OptionKey::Trace, "--trace", nullptr, "FILE"},
    {OptionKey::Output, "--output", "-o", "FILE"},
};

constexpr uint32_t bit(OptionKey k) { return 1u << static_cast<unsigned>(k); }

struct Options;
typedef int (*CommandFn)(const Options &o);

// One command: its name, its usage text, the options it takes (a bit per
// OptionKey), those of them that may be given more than once, the payload
// options of which at most one may be given, and how many operands it takes.
struct CommandSpec {
    const char *name;      // "listen"
    const char *summary;   // one line for rtzc --help, the completions and the man page
    const char *usage;     // its own usage, printed by --help
    uint32_t options;      // the options it takes
    uint32_t repeatable;   // those that may be given more than once
    uint32_t payloads;     // of these at most one may be given
    const char *operands;  // the names of its operands ("[MS]"), or null for none
    int maxOperands;       // how many operands it takes
    CommandFn run;         // does it
};

// What the command line said; each command uses what its row allows.
struct Options {
    const CommandSpec *command;          // the command
    unsigned given[kOptionKeys];         // how often each option was given
    std::vector<int32_t> kinds;          // --kind
    IpcContextId from = {};              // --from pattern
    IpcContextId to = {};                // --to pattern
    IpcContextId id = {};                // --id
    bool json = false;                   // --json
    uint32_t count = 0;                  // --count (0: no limit)
    const char *out = nullptr;           // --out FILE
    const char *record = nullptr;        // --record FILE
    const char *trace = nullptr;         // --trace FILE
    const char *output = nullptr;        // --output FILE
    int32_t echo = 0;                    // --echo K
    int32_t payloadType = 0;             // IpcTypeString, IpcTypeInt, IpcTypeRaw or IpcTypeMessage
    const char *text = nullptr;          // --text, or the nested message's text
    std::string fileText;                // --text-file: the file's bytes (text points here)
    int32_t intValue = 0;                // --int
    std::vector<unsigned char> bytes;    // --hex, --hex-file (raw: also --text)
    int32_t nestedKind = 0;              // --nested KIND2:TEXT
    uint32_t repeat = 1;                 // --repeat N (send; 0: no limit)
    uint32_t code = 0;                   // raw: the code
    uint32_t sender = 0;                 // raw: --sender
    std::vector<const char *> operands;  // the operands, in order
    bool has(OptionKey k) const { return given[static_cast<size_t>(k)] != 0; }
};

// Reads the whole of text as a decimal number, or a hexadecimal one with 0x,
// into *out; false when it is none or lies outside lo..hi (*out untouched).
bool parseRanged(const char *text, long long lo, long long hi, long long *out) {
    if (text == nullptr || *text == '\0') return false;
    char *end = nullptr;
    errno = 0;
    long long v = strtoll(text, &end, 0);
    if (end == text || *end != '\0' || errno == ERANGE || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// A count, a code or a window: 0..4294967295.
bool parseNumber(const char *text, uint32_t *out) {
    long long v;
    if (!parseRanged(text, 0, 0xFFFFFFFFLL, &v)) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// A 32-bit value, signed or unsigned: -2147483648..4294967295.
bool parseInt(const char *text, int32_t *out) {
    long long v;
    if (!parseRanged(text, -2147483648LL, 0xFFFFFFFFLL, &v)) return false;
    *out = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
}

// A kind: 1..2147483647.
bool parseKind(const char *text, int32_t *out) {
    long long v;
    if (!parseRanged(text, 1, 0x7FFFFFFFLL, &v)) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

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

// Pairs of hex digits with white space (blanks, tabs, line ends) allowed
// between pairs, as a --hex-file holds them. Returns -1 when text is read
// whole, else the offset of the first character that does not fit.
long parseHexText(const std::string &text, std::vector<unsigned char> *out) {
    out->clear();
    for (size_t k = 0; k < text.size();) {
        char c = text[k];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            k++;
            continue;
        }
        int hi = hexDigit(c);
        if (hi < 0) return static_cast<long>(k);
        if (k + 1 >= text.size() || hexDigit(text[k + 1]) < 0) return static_cast<long>(k + 1);
        out->push_back(static_cast<unsigned char>(hi << 4 | hexDigit(text[k + 1])));
        k += 2;
    }
    return -1;
}

// The most a --text-file or --hex-file may hold; far more than a request takes.
constexpr size_t kFileMax = 1u << 20;

// Reads the file at path ("-": standard input) into *out, at most kFileMax
// bytes. Returns null, or what went wrong (errno's text, or "more than 1 MiB").
const char *readWhole(const char *path, std::string *out) {
    out->clear();
    bool in = strcmp(path, "-") == 0;
#ifdef _WIN32
    if (in) _setmode(_fileno(stdin), _O_BINARY);
#endif
    FILE *f = in ? stdin : fopen(path, "rb");
    if (f == nullptr) return strerror(errno);
    char buf[4096];
    size_t n;
    const char *why = nullptr;
    while (why == nullptr && (n = fread(buf, 1, sizeof buf, f)) > 0) {
        if (n > kFileMax - out->size())
            why = "more than 1 MiB";
        else
            out->append(buf, n);
    }
    if (why == nullptr && ferror(f)) why = strerror(errno);
    if (!in) fclose(f);
    return why;
}

constexpr char kListenUsage[] =
    "usage: rtzc listen --kind K [--kind K ...] [--from PATTERN] [--id ID] [--json]\n"
    "                   [--count N] [--out FILE] [--echo K] [--rejoin]\n"
    "  Announce (INIT, CONTEXT), register for each kind, then print every\n"
    "  delivery as one line (JSON lines with --json) until interrupted or N\n"
    "  deliveries have arrived (--count 0, the default: no limit); then send\n"
    "  SHUTDOWN. The first line is \"ready ID window=W\" once registered.\n"
    "  --echo K answers each delivery, while the daemon waits for it, with a send\n"
    "  of kind K and the same payload. The listener checks about every second\n"
    "  that the daemon still serves; when it has gone, it ends with status 1, or,\n"
    "  with --rejoin, waits for a new daemon, announces and registers again, and\n"
    "  prints \"rejoined ID window=W daemon=D\". With --rejoin and no daemon yet,\n"
    "  it says \"waiting for the daemon ...\" once on standard error and waits for\n"
    "  the first one.\n";
constexpr char kSendUsage[] =
    "usage: rtzc send --kind K (--text T | --text-file FILE | --int N | --hex BYTES |\n"
    "                 --hex-file FILE | --nested KIND2:TEXT) [--to PATTERN] [--id ID]\n"
    "                 [--repeat N]\n"
    "  Multicast one message of kind K to every registration that matches\n"
    "  (PATTERN any: everybody but the sender). --repeat N sends it N times, a\n"
    "  text as TEXT.0 to TEXT.N-1; --repeat 0 sends until interrupted or a send\n"
    "  fails. --text-file sends the file's bytes as the text (no zero byte),\n"
    "  --hex-file its pairs of hex digits (white space between pairs allowed) as\n"
    "  raw bytes; FILE - is standard input. K is 1..2147483647, N of --int\n"
    "  -2147483648..4294967295.\n";
constexpr char kRegisterUsage[] =
    "usage: rtzc register --kind K [--kind K ...] [--from PATTERN] --id ID\n"
    "  Add one registration of ID for each kind K. --id is needed: rtzc's own\n"
    "  id ends with it, and its registrations would be left to nobody.\n";
constexpr char kUnregisterUsage[] =
    "usage: rtzc unregister --kind K [--kind K ...] [--from PATTERN] --id ID\n"
    "  Withdraw the registrations of ID for each kind K with the same sender\n"
    "  pattern. --id is needed: rtzc's own id has no registrations.\n";
constexpr char kShutdownUsage[] =
    "usage: rtzc shutdown --id ID\n"
    "  End the client ID: its registrations (same host and word4) and its\n"
    "  contexts (same id) are dropped. --id is needed: rtzc's own id holds\n"
    "  nothing.\n";
constexpr char kRawUsage[] =
    "usage: rtzc raw --code C [--text T | --hex BYTES | -n] [--sender W]\n"
    "       rtzc raw C [-t TEXT | -x HEX | -n] [-s SENDER]\n"
    "  Send one WM_COPYDATA request with dwData C and the payload as given (-n or\n"
    "  none: no payload) to the window \"RTZ\". The word parameter is SENDER, or a\n"
    "  new window of this process.\n";
constexpr char kListUsage[] =
    "usage: rtzc list [--kind K ...] [--id PATTERN] [--json]\n"
    "  Print the announced contexts (window and id, most recent first, with the\n"
    "  process id and name of the window and the context's age in seconds) and\n"
    "  the registrations (kind, context, sender pattern), as the daemon's monitor\n"
    "  window \"RTZ monitor\" lists them; one JSON object with --json. --kind K\n"
    "  keeps the registrations of the kinds given and the contexts that hold one;\n"
    "  --id PATTERN the contexts and registrations whose context id it matches\n"
    "  (a zero word and an empty host match anything).\n";
constexpr char kMonitorUsage[] =
    "usage: rtzc monitor [--kind K ...] [--from PATTERN] [--to PATTERN] [--events]\n"
    "                    [--time] [--json] [--count N] [--out FILE] [--record FILE]\n"
    "                    [--rejoin]\n"
    "  Join the daemon's monitor window and print every multicast as it passes\n"
    "  (kind, sending window, source, destination and the decoded payload), one\n"
    "  line each (JSON lines with --json); only those of the kinds given with\n"
    "  --kind, from a source that --from matches, to a destination that --to\n"
    "  matches. --events also prints the daemon's events: INIT, CONTEXT,\n"
    "  REGISTER, UNREGISTER, SHUTDOWN, FORGOT (a vanished window's context or\n"
    "  registration) and DELIVERED (who received a multicast); --kind and --from\n"
    "  apply to them too (the kind of those that have one, the context). --time\n"
    "  starts each line with the wall-clock time (ISO 8601, UTC). --record FILE\n"
    "  writes every event and multicast with its time to FILE, whatever the\n"
    "  filters, for rtzc chart. Ends when interrupted, after N lines (--count 0,\n"
    "  the default: no limit), or when the daemon goes (status 1); leaves the\n"
    "  monitor window first.\n"
    "  With --rejoin it waits for the first daemon (saying \"waiting for the\n"
    "  daemon ...\" once on standard error) and, when the daemon goes, for the\n"
    "  next one, joins its monitor window and prints \"rejoined ID window=W\n"
    "  daemon=D\".\n";
constexpr char kStatusUsage[] =
    "usage: rtzc status [--verbose]\n"
    "  Say whether a daemon serves (exit 0) or not (exit 1). --verbose (-v) also\n"
    "  prints where rtzc looks for it, the daemon's window and process, its\n"
    "  monitor window, the trace file and what can be told of tracing.\n";
constexpr char kFindUsage[] =
    "usage: rtzc find\n"
    "  Print the daemon's window handle (exit 1 when no daemon serves).\n";
constexpr char kWaitUsage[] =
    "usage: rtzc wait [MS]\n"
    "  Wait up to MS milliseconds (0..4294967295; default 10000; 0: no limit) for\n"
    "  a daemon to serve. Exit 0, printing nothing, when one serves; exit 1 when\n"
    "  none came in time, saying so (and where it looked) on standard error.\n";
constexpr char kCloseUsage[] =
    "usage: rtzc close\n"
    "  Ask the daemon's window to close; the daemon then exits.\n";
constexpr char kChartUsage[] =
    "usage: rtzc chart FILE [-o OUT]\n"
    "       rtzc chart --trace FILE [-o OUT]\n"
    "  Draw a sequence chart of the traffic as one self-contained HTML page: a\n"
    "  lifeline per tool (its process and context), an arrow per delivery with\n"
    "  its kind and text, join and leave marks, and a time axis. FILE is a record\n"
    "  that rtzc monitor wrote (see its usage), or, with --trace, a daemon trace\n"
    "  (rtz.out).\n"
    "  The page goes to OUT (--output, -o), else to standard output. Past 1500\n"
    "  rows, steps are grouped, and the page says so.\n";

// rtzc --help: this head, a line per command of the table (its summary),
// then the tail.
constexpr char kUsageHead[] = "usage: rtzc COMMAND [OPTIONS]\n\n";
constexpr char kUsage[] =
    "\n"
    "rtzc COMMAND --help (or rtzc help COMMAND) gives the usage of a command;\n"
    "rtzc --help this text; rtzc --version (-V) the version.\n"
    "\n"
    "IDs and patterns: W0.W1.W2.W3@HOST/W4.W5 (words decimal or 0x hex, HOST\n"
    "up to 15 characters, may be empty), or \"any\" for all zero. In a pattern\n"
    "a zero word and an empty host match everything. The default ID of a\n"
    "process is 0.0.0.0@LOCALHOST/PID.0: SHUTDOWN removes every registration\n"
    "with the same host and word4, so each process needs its own word4.\n"
    "\n"
    "--json output is JSON Lines: one JSON value per line, in UTF-8.\n"
    "\n"
    "exit status: 0 done, 1 no daemon or a request not delivered, 2 usage,\n"
    "3 the daemon refused a request\n";

// Reports a usage error on standard error, with the way to the usage of the
// command (or of rtzc); returns kExitUsage.
int usageError(const CommandSpec *c, const char *what, const char *arg = nullptr) {
    if (arg != nullptr)
        fprintf(stderr, "rtzc: %s: %s\n", what, arg);
    else
        fprintf(stderr, "rtzc: %s\n", what);
    if (c != nullptr)
        fprintf(stderr, "try: rtzc %s --help\n", c->name);
    else
        fputs("try: rtzc --help\n", stderr);
    return kExitUsage;
}

bool isHelp(const char *arg) { return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0; }

std::string sendLimits();

// Prints the usage of c on standard output; send's ends with its limits.
void printUsage(const CommandSpec *c) {
    fputs(c->usage, stdout);
    if (strcmp(c->name, "send") == 0) fputs(sendLimits().c_str(), stdout);
}

// The option named by arg (up to a '=' in a long name), or null.
const OptionSpec *findOption(const char *arg, const char **inlineValue) {
    *inlineValue = nullptr;
    const char *eq = strncmp(arg, "--", 2) == 0 ? strchr(arg, '=') : nullptr;
    size_t n = eq != nullptr ? static_cast<size_t>(eq - arg) : strlen(arg);
    for (const OptionSpec &spec : optionSpecs) {
        bool isLong = strlen(spec.name) == n && strncmp(spec.name, arg, n) == 0;
        bool isShort = eq == nullptr && spec.shortName != nullptr && strcmp(spec.shortName, arg) == 0;
        if (isLong || isShort) {
            if (eq != nullptr) *inlineValue = eq + 1;
            return &spec;
        }
    }
    return nullptr;
}

// "only one of --text, --int, --hex, --nested may be given" for the command.
std::string onlyOneOf(const CommandSpec *c) {
    std::string names;
    for (const OptionSpec &spec : optionSpecs) {
        if (!(c->payloads & bit(spec.key))) continue;
        if (!names.empty()) names += ", ";
        names += spec.name;
    }
    return "only one of " + names + " may be given";
}

// The options whose value is a context id (a pattern or an id) or a 32-bit
// number: the field each fills, and what a bad value is told.
struct ValueOption {
    OptionKey key;              // which option
    IpcContextId Options::*id;  // the context id it fills, or null
    uint32_t Options::*number;  // else the number it fills
    const char *need;           // the usage error of a bad value
};
const ValueOption valueOptions[] = {
    {OptionKey::From, &Options::from, nullptr, "--from needs a pattern"},
    {OptionKey::To, &Options::to, nullptr, "--to needs a pattern"},
    {OptionKey::Id, &Options::id, nullptr, "--id needs a context id"},
    {OptionKey::Count, nullptr, &Options::count, "--count needs a number (0: no limit), 0..4294967295"},
    {OptionKey::Repeat, nullptr, &Options::repeat, "--repeat needs a number (0: no limit), 0..4294967295"},
    {OptionKey::Code, nullptr, &Options::code, "--code needs a number, 0..4294967295"},
    {OptionKey::Sender, nullptr, &Options::sender, "--sender needs a window number, 0..4294967295"},
};

// Takes the value of one option into o; returns kExitDone or a usage error.
int takeValue(const CommandSpec *c, const OptionSpec *spec, const char *v, Options *o) {
    for (const ValueOption &t : valueOptions) {
        if (t.key != spec->key) continue;
        bool ok = t.id != nullptr ? RtzContextIdParse(v, &(o->*t.id)) : parseNumber(v, &(o->*t.number));
        return ok ? kExitDone : usageError(c, t.need, v);
    }
    switch (spec->key) {
    case OptionKey::Kind: {
        int32_t k;
        if (!parseKind(v, &k)) return usageError(c, "--kind needs a number above 0 (it must be 1..2147483647)", v);
        o->kinds.push_back(k);
        return kExitDone;
    }
    case OptionKey::Out:
        o->out = v;
        return kExitDone;
    case OptionKey::Record:
        o->record = v;
        return kExitDone;
    case OptionKey::Trace:
        o->trace = v;
        return kExitDone;
    case OptionKey::Output:
        o->output = v;
        return kExitDone;
    case OptionKey::Echo:
        return parseKind(v, &o->echo) ? kExitDone
                                      : usageError(c, "--echo needs a kind above 0 (it must be 1..2147483647)", v);
    case OptionKey::Text:
        o->payloadType = IpcTypeString;
        o->text = v;
        o->bytes.assign(v, v + strlen(v));
        return kExitDone;
    case OptionKey::TextFile: {
        if (const char *why = readWhole(v, &o->fileText)) {
            std::string what = std::string("cannot read the --text-file ") + v;
            return usageError(c, what.c_str(), why);
        }
        size_t zero = o->fileText.find('\0');
        if (zero != std::string::npos) {
            std::string what = "the --text-file holds a zero byte (at offset " + std::to_string(zero) +
                               "), which ends a text; send it with --hex-file";
            return usageError(c, what.c_str(), v);
        }
        o->payloadType = IpcTypeString;
        o->text = o->fileText.c_str();
        return kExitDone;
    }
    case OptionKey::Int:
        o->payloadType = IpcTypeInt;
        return parseInt(v, &o->intValue)
                   ? kExitDone
                   : usageError(c, "--int needs a 32-bit number (it must be -2147483648..4294967295)", v);
    case OptionKey::Hex:
        o->payloadType = IpcTypeRaw;
        return parseHex(v, &o->bytes) ? kExitDone : usageError(c, "--hex needs pairs of hex digits", v);
    case OptionKey::HexFile: {
        std::string text;
        if (const char *why = readWhole(v, &text)) {
            std::string what = std::string("cannot read the --hex-file ") + v;
            return usageError(c, what.c_str(), why);
        }
        long bad = parseHexText(text, &o->bytes);
        if (bad >= 0) {
            std::string what = "the --hex-file needs pairs of hex digits (white space between pairs); offset " +
                               std::to_string(bad) + " does not fit";
            return usageError(c, what.c_str(), v);
        }
        o->payloadType = IpcTypeRaw;
        return kExitDone;
    }
    case OptionKey::Nested: {
        const char *colon = strchr(v, ':');
        std::string kind = colon != nullptr ? std::string(v, colon) : "";
        if (colon == nullptr || !parseKind(kind.c_str(), &o->nestedKind))
            return usageError(c, "--nested needs KIND:TEXT (KIND 1..2147483647)", v);
        o->payloadType = IpcTypeMessage;
        o->text = colon + 1;
        return kExitDone;
    }
    case OptionKey::Json:
        o->json = true;
        return kExitDone;
    default:
        return kExitDone;  // the other switches are read with has()
    }
}

// Parses the arguments after the command name against the command's row.
// Returns kExitDone, a usage error's status, or -1 after printing the
// command's usage for --help (anywhere an option may stand).
int parseArguments(const CommandSpec *c, int argc, char **argv, Options *o) {
    for (int i = 0; i < argc; i++) {
        if (isHelp(argv[i])) {
            printUsage(c);
            return -1;
        }
        const char *inlineValue;
        const OptionSpec *spec = findOption(argv[i], &inlineValue);
        if (spec != nullptr && spec->value != nullptr && inlineValue == nullptr) i++;  // skip its value
    }
    for (int i = 0; i < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] != '-' || arg[1] == '\0') {
            if (static_cast<int>(o->operands.size()) >= c->maxOperands)
                return usageError(c, c->maxOperands == 0 ? "takes no arguments" : "unexpected argument", arg);
            o->operands.push_back(arg);
            continue;
        }
        const char *value;
        const OptionSpec *spec = findOption(arg, &value);
        if (spec == nullptr || !(c->options & bit(spec->key))) return usageError(c, "unknown option", arg);
        if (spec->value == nullptr && value != nullptr) return usageError(c, "option takes no value", arg);
        if (spec->value != nullptr && value == nullptr) {
            if (i + 1 >= argc) {
                std::string needs = std::string(spec->name) + " " + spec->value;
                return usageError(c, "option needs a value", needs.c_str());
            }
            value = argv[++i];
        }
        if (c->payloads & bit(spec->key)) {
            for (const OptionSpec &other : optionSpecs)
                if ((c->payloads & bit(other.key)) && o->has(other.key)) return usageError(c, onlyOneOf(c).c_str());
        } else if (o->has(spec->key) && !(c->repeatable & bit(spec->key))) {
            return usageError(c, "option may be given only once", spec->name);
        }
        o->given[static_cast<size_t>(spec->key)]++;
        int status = takeValue(c, spec, value, o);
        if (status != kExitDone) return status;
    }
    return kExitDone;
}

// --- where rtzc looks for the daemon ---

// Where rtzc looks for the daemon's window, as every message that finds none
// says it: "in the runtime directory D (what chose it)" on POSIX, "on the
// desktop WinSta0\\Default, session 1" on Win32.
std::string whereLooked() {
    char place[600];
    platWindowPlace(place, sizeof place);
    return place;
}

// The name of the start lock of rtz.exe (daemon/main_win32.cpp).
constexpr char kStartMutexName[] = "Local\\RTZ daemon";

// Win32: the likely causes of finding no daemon, on standard error, after the
// line that said so. POSIX: nothing (the runtime directory says it there).
void printLikelyCauses() {
#ifdef _WIN32
    const char *qdir = getenv("QDIR");
    fputs("rtzc: likely causes:\n", stderr);
    if (qdir == nullptr || qdir[0] == '\0')
        fputs(
            "  - rtz.exe is not running, or it ended at once: it does not start when QDIR is unset\n"
            "    or empty (QDIR is unset here too; set it to the catalogs folder)\n",
            stderr);
    else
        fprintf(stderr,
                "  - rtz.exe is not running, or it ended at once: it does not start when QDIR is unset\n"
                "    or empty in its own environment (here QDIR=%s)\n",
                qdir);
    HANDLE lock = OpenMutexA(SYNCHRONIZE, FALSE, kStartMutexName);
    if (lock != nullptr) {
        CloseHandle(lock);
        fprintf(stderr,
                "  - another rtz.exe holds the start lock \"%s\" but has no window yet: it is\n"
                "    starting or stuck, and no second one starts while it runs\n",
                kStartMutexName);
    } else {
        fprintf(stderr, "  - no rtz.exe holds the start lock \"%s\" in this session\n", kStartMutexName);
    }
    fputs("  - it runs on another desktop or in another session (another user, a service)\n", stderr);
#endif
}

// Says on standard error that no daemon serves, and where rtzc looked.
void printNoDaemon(const char *what) { fprintf(stderr, "rtzc: %s %s\n", what, whereLooked().c_str()); }

// Waits, for --rejoin, until a daemon serves (and for a monitor, until its
// monitor window is there too), saying once on standard error that it waits.
void awaitFirstDaemon(bool monitorToo) {
    static bool said = false;  // once for the run, however often it waits
    while (RtzClientFindDaemon() == 0 || (monitorToo && RtzClientFindMonitor() == 0)) {
        if (!said) {
            if (RtzClientFindDaemon() == 0)
                fprintf(stderr, "rtzc: waiting for the daemon (no window titled \"RTZ\" %s yet) ...\n",
                        whereLooked().c_str());
            else
                fputs("rtzc: waiting for the daemon's monitor window \"RTZ monitor\" ...\n", stderr);
            fflush(stderr);
            said = true;
        }
        platWinSleep(100);
    }
}

// Opens a session (and so finds the daemon); prints why when it cannot. With
// waitFirst (--rejoin) a missing daemon is waited for instead (monitorToo:
// its monitor window as well).
int openSession(RtzSession *s, const Options &o, bool waitFirst = false, bool monitorToo = false) {
    // A local host name that is refused is said at once, not after a wait.
    if (IpcLocalHostFault() != nullptr) waitFirst = false;
    for (;;) {
        if (waitFirst) awaitFirstDaemon(monitorToo);
        int status = RtzSessionOpen(s, o.has(OptionKey::Id) ? &o.id : nullptr);
        if (status == RTZ_OK) return kExitDone;
        if (status == RTZ_ERR_NO_DAEMON && waitFirst) continue;  // gone again before the open
        if (status == RTZ_ERR_NO_DAEMON) {
            printNoDaemon(RtzStatusText(status));
        } else {
            fprintf(stderr, "rtzc: %s%s%s\n", RtzStatusText(status), s->lastError != nullptr ? ": " : "",
                    s->lastError != nullptr ? s->lastError : "");
        }
        return status == RTZ_ERR_LOCAL_HOST ? kExitUsage : kExitNoDaemon;
    }
}

// The exit status of a session status: 0 done, 2 a bad argument, 3 refused,
// else 1.
int exitStatus(int status) {
    switch (status) {
    case RTZ_OK:
        return kExitDone;
    case RTZ_ERR_ARGUMENT:
        return kExitUsage;
    case RTZ_ERR_REFUSED:
        return kExitRefused;
    default:
        return kExitNoDaemon;
    }
}

int finish(RtzSession *s, int status) {
    if (status == RTZ_ERR_NO_DAEMON)
        printNoDaemon(RtzStatusText(status));
    else if (status != RTZ_OK)
        fprintf(stderr, "rtzc: %s%s%s\n", RtzStatusText(status), s->lastError != nullptr ? ": " : "",
                s->lastError != nullptr ? s->lastError : "");
    RtzSessionClose(s);
    return exitStatus(status);
}

// Where the lines of listen and monitor go.
struct Printer {
    RtzSession *session;  // the serving session
    const Options *opts;  // its options
    FILE *out;            // where the lines go
    uint32_t printed;     // deliveries printed so far
    FILE *record;         // monitor --record: the record file, or null
};

// Appends text to a plain line between quotes (added by the caller): '"' and
// '\\' escaped, control characters as \u00XX, every other byte as it is.
void plainEscape(std::string *line, const char *text) {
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
    case IpcTypeString: {
        const char *text = m->payload.text != nullptr ? m->payload.text : "";
        if (json) {
            *line += ",";
            RtzcJsonField(line, "text", "hex", text, strlen(text));
        } else {
            *line += " text=\"";
            plainEscape(line, text);
            *line += "\"";
        }
        break;
    }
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

// With --time, line with the wall-clock time first: "time=ISO ..." or
// {"time":"ISO",...}.
std::string timed(const Options &o, const std::string &line) {
    if (!o.has(OptionKey::Time)) return line;
    std::string when = RtzcIsoTime(RtzcNowMs());
    if (line.empty() || line[0] != '{') return "time=" + when + " " + line;
    return "{\"time\":\"" + when + "\"" + (line.size() > 2 ? "," : "") + line.substr(1);
}

void printLine(Printer *p, const std::string &plain) {
    const std::string line = timed(*p->opts, plain);
    fputs(line.c_str(), p->out);
    fputc('\n', p->out);
    fflush(p->out);
}

// Counts a printed delivery and stops the session after --count of them.
void counted(Printer *p) {
    if (p->opts->count > 0 && ++p->printed >= p->opts->count) RtzSessionStop(p->session);
}

// "kind=K from=S to=D" (or its JSON start) of a message.
std::string messageHead(const IpcMessage *m, const IpcContextId *ownId, bool json) {
    char from[96], to[96];
    RtzContextIdFormat(m->source != nullptr ? m->source : ownId, from, sizeof from);
    IpcContextId none = {};
    RtzContextIdFormat(m->destination != nullptr ? m->destination : &none, to, sizeof to);
    char head[256];
    if (!json) {
        snprintf(head, sizeof head, "kind=%ld from=%s to=%s", static_cast<long>(m->kind), from, to);
        return head;
    }
    snprintf(head, sizeof head, "\"kind\":%ld,", static_cast<long>(m->kind));
    std::string line = head;
    RtzcJsonField(&line, "from", "fromHex", from, strlen(from));
    line += ",";
    RtzcJsonField(&line, "to", "toHex", to, strlen(to));
    line += ",";
    return line;
}

void onDelivery(const IpcMessage *m, void *context) {
    Printer *l = static_cast<Printer *>(context);
    bool json = l->opts->json;
    std::string line = json ? "{" : "";
    line += messageHead(m, &l->session->id, json);
    describePayload(&line, m, json);
    if (json) line += "}";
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
    counted(l);
}

void onInit(uint32_t appWindow, void *context) {
    Printer *l = static_cast<Printer *>(context);
    char line[64];
    snprintf(line, sizeof line, l->opts->json ? "{\"init\":%lu}" : "init window=%lu",
             static_cast<unsigned long>(appWindow));
    printLine(l, line);
}

// "ready ID window=W", "rejoined ID window=W daemon=D" and their JSON forms.
void printState(Printer *p, const char *what, PlatHwnd daemon) {
    char id[96];
    RtzContextIdFormat(&p->session->id, id, sizeof id);
    char tail[80];
    unsigned long w = p->session->window, d = daemon;
    if (daemon == 0)
        snprintf(tail, sizeof tail, p->opts->json ? ",\"window\":%lu}" : " window=%lu", w);
    else
        snprintf(tail, sizeof tail, p->opts->json ? ",\"window\":%lu,\"daemon\":%lu}" : " window=%lu daemon=%lu", w, d);
    std::string line;
    if (p->opts->json) {
        line = "{";
        RtzcJsonField(&line, what, (std::string(what) + "Hex").c_str(), id, strlen(id));
    } else {
        line = std::string(what) + " " + id;
    }
    printLine(p, line + tail);
}

void onRejoin(PlatHwnd daemon, void *context) { printState(static_cast<Printer *>(context), "rejoined", daemon); }

#ifdef _WIN32
// Ctrl-C, Ctrl-Break and closing the console end a listener or a monitor as
// SIGINT does on POSIX: the window is closed from its own thread, the loop
// ends, and SHUTDOWN (or the monitor's LEAVE) is sent. For the close of the
// console, after which Windows ends the process, the handler waits for that.
PlatHwnd interruptWindow;  // the window to close
HANDLE finishedEvent;      // set once the withdrawal has been sent

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (interruptWindow == 0) return FALSE;
    PostMessageA(reinterpret_cast<HWND>(static_cast<uintptr_t>(interruptWindow)), WM_CLOSE, 0, 0);
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && finishedEvent != nullptr)
        WaitForSingleObject(finishedEvent, 5000);
    return TRUE;
}
#endif

// Makes an interrupt end the serving loop of the session's window.
void endOnInterrupt(PlatHwnd window) {
    platDestroyOnSignal(window);
#ifdef _WIN32
    interruptWindow = window;
    finishedEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // A process started in a new process group has Ctrl-C turned off.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#endif
}

// Tells a waiting console handler that the withdrawal has been sent.
void interruptDone() {
#ifdef _WIN32
    if (finishedEvent != nullptr) SetEvent(finishedEvent);
#endif
}

// Serves the session's window until an interrupt or the daemon's end, then
// withdraws what the session holds (withdraw: SHUTDOWN, or leaving the
// monitor window) unless the daemon has gone, which has dropped it itself.
// Returns the serving status, or the withdrawal's when serving ended well.
int serveThenWithdraw(RtzSession *s, int (*withdraw)(RtzSession *)) {
    endOnInterrupt(s->window);
    int r = RtzSessionServe(s);
    if (r != RTZ_ERR_DAEMON_GONE) {
        int end = withdraw(s);
        if (r == RTZ_OK) r = end;
    }
    interruptDone();
    return r;
}

// --- listen ---

int cmdListen(const Options &o) {
    if (o.kinds.empty()) return usageError(o.command, "listen needs --kind");
    FILE *out = stdout;
    if (o.out != nullptr && (out = fopen(o.out, "w")) == nullptr) return usageError(o.command, "cannot write", o.out);
    RtzSession s = {};
    Printer l = {&s, &o, out, 0, nullptr};
    s.onDelivery = onDelivery;
    s.onInit = onInit;
    s.onRejoin = onRejoin;
    s.rejoin = o.has(OptionKey::Rejoin);
    s.context = &l;
    int status = openSession(&s, o, s.rejoin, false);
    if (status != kExitDone) {
        if (out != stdout) fclose(out);
        return status;
    }
    int r = RtzSessionAnnounce(&s);
    for (size_t i = 0; r == RTZ_OK && i < o.kinds.size(); i++)
        r = RtzSessionRegister(&s, o.kinds[i], o.has(OptionKey::From) ? &o.from : nullptr);
    if (r == RTZ_OK) {
        printState(&l, "ready", 0);
        r = serveThenWithdraw(&s, RtzSessionShutdown);
    }
    if (out != stdout) fclose(out);
    return finish(&s, r);
}

// --- monitor ---

bool kindWanted(const Options &o, int32_t kind) {
    if (o.kinds.empty()) return true;
    for (int32_t k : o.kinds)
        if (k == kind) return true;
    return false;
}

// --from and --to: the pattern given matches the id (no id: the all-zero
// one), as a registration's sender pattern matches a source.
bool idWanted(const Options &o, OptionKey key, const IpcContextId *id) {
    if (!o.has(key)) return true;
    static const IpcContextId none = {};
    return IpcContextIdCompare(key == OptionKey::To ? &o.to : &o.from, id != nullptr ? id : &none) != -1;
}

void onMonitor(int32_t outerKind, uint32_t senderWindow, const IpcMessage *m, void *context) {
    Printer *p = static_cast<Printer *>(context);
    if (p->record != nullptr) RtzcRecordData(p->record, RtzcNowMs(), outerKind, senderWindow, m);
    if (!kindWanted(*p->opts, m->kind)) return;
    if (!idWanted(*p->opts, OptionKey::From, m->source) || !idWanted(*p->opts, OptionKey::To, m->destination)) return;
    bool json = p->opts->json;
    char window[96];
    std::string line = json ? "{" : "";
    line += messageHead(m, &p->session->id, json);
    if (json)
        snprintf(window, sizeof window, "\"outer\":%ld,\"window\":%lu,", static_cast<long>(outerKind),
                 static_cast<unsigned long>(senderWindow));
    else if (outerKind != m->kind)
        snprintf(window, sizeof window, " outer=%ld window=%lu", static_cast<long>(outerKind),
                 static_cast<unsigned long>(senderWindow));
    else
        snprintf(window, sizeof window, " window=%lu", static_cast<unsigned long>(senderWindow));
    line += window;
    std::string payload;
    describePayload(&payload, m, json);
    line += payload;
    if (json) line += "}";
    printLine(p, line);
    counted(p);
}

// An event as one line: its name, the request's window, the window it
// concerns, then what it has (docs/joining.md, "monitor").
std::string eventLine(const IpcMonEvent *e, bool json) {
    char a[96], b[96], num[160];
    const char *name = IpcMonEventName(e->what);
    RtzContextIdFormat(&e->context, a, sizeof a);
    RtzContextIdFormat(&e->senderPattern, b, sizeof b);
    const bool hasKind = e->what == RTZ_MON_EV_REGISTER || e->what == RTZ_MON_EV_UNREGISTER ||
                         e->what == RTZ_MON_EV_DELIVERED || (e->what == RTZ_MON_EV_FORGOT && e->kind != 0);
    const bool hasPattern = e->what == RTZ_MON_EV_REGISTER || e->what == RTZ_MON_EV_UNREGISTER ||
                            (e->what == RTZ_MON_EV_FORGOT && e->kind != 0);
    std::string line;
    if (json) {
        snprintf(num, sizeof num, "{\"event\":\"%s\",\"sender\":%lu,\"window\":%lu,", name,
                 static_cast<unsigned long>(e->sender), static_cast<unsigned long>(e->window));
        line = num;
        if (hasKind) line += "\"kind\":" + std::to_string(e->kind) + ",";
        line += std::string("\"result\":\"") + (e->result == RTZ_RESULT_REFUSED ? "refused" : "taken") + "\",";
        line += "\"pid\":" + std::to_string(e->pid) + ",";
        RtzcJsonField(&line, "name", "nameHex", e->name, strlen(e->name));
        line += ",";
        RtzcJsonField(&line, "context", "contextHex", a, strlen(a));
        if (hasPattern) {
            line += ",";
            if (e->hasSenderPattern)
                RtzcJsonField(&line, "from", "fromHex", b, strlen(b));
            else
                line += "\"from\":null";
        }
        if (e->what == RTZ_MON_EV_DELIVERED) {
            line += ",\"receivers\":[";
            for (uint32_t i = 0; i < e->receiverCount; i++)
                line += (i > 0 ? "," : "") + std::to_string(e->receivers[i]);
            line += "],\"receiverTotal\":" + std::to_string(e->receiverTotal);
        }
        return line + "}";
    }
    snprintf(num, sizeof num, "event=%s sender=%lu window=%lu", name, static_cast<unsigned long>(e->sender),
             static_cast<unsigned long>(e->window));
    line = num;
    if (hasKind) line += " kind=" + std::to_string(e->kind);
    if (e->result == RTZ_RESULT_REFUSED) line += " refused";
    // The process where the daemon names one (INIT, CONTEXT, a forgotten
    // context, DELIVERED: the sender's); the context where there is one.
    if (e->pid != 0 || e->name[0] != '\0') {
        line += " pid=" + std::to_string(e->pid) + " name=\"";
        plainEscape(&line, e->name);
        line += "\"";
    }
    if (e->what != RTZ_MON_EV_INIT) line += std::string(" context=") + a;
    if (hasPattern) line += std::string(" from=") + (e->hasSenderPattern ? b : "every sender");
    if (e->what == RTZ_MON_EV_DELIVERED) {
        line += " receivers=";
        for (uint32_t i = 0; i < e->receiverCount; i++) line += (i > 0 ? "," : "") + std::to_string(e->receivers[i]);
        if (e->receiverCount == 0) line += "none";
        if (e->receiverTotal > e->receiverCount)
            line += " (" + std::to_string(e->receiverTotal - e->receiverCount) + " more not listed)";
    }
    return line;
}

void onEvent(const IpcMonEvent *e, void *context) {
    Printer *p = static_cast<Printer *>(context);
    if (p->record != nullptr) RtzcRecordEvent(p->record, RtzcNowMs(), e);
    if (!p->opts->has(OptionKey::Events)) return;
    const bool hasKind = e->what == RTZ_MON_EV_REGISTER || e->what == RTZ_MON_EV_UNREGISTER ||
                         e->what == RTZ_MON_EV_DELIVERED || (e->what == RTZ_MON_EV_FORGOT && e->kind != 0);
    if (hasKind && !kindWanted(*p->opts, e->kind)) return;
    if (!idWanted(*p->opts, OptionKey::From, &e->context)) return;
    printLine(p, eventLine(e, p->opts->json));
    counted(p);
}

// monitor --record: the contexts there are when it starts, as "C" lines.
void recordContexts(RtzSession *s, FILE *record) {
    uint64_t now = RtzcNowMs();
    RtzList list = {};
    if (RtzSessionList(s, &list, 0) == RTZ_OK)
        for (uint32_t i = 0; i < list.contextCount; i++) RtzcRecordContext(record, now, &list.contexts[i]);
    RtzListFree(&list);
}

int cmdMonitor(const Options &o) {
    FILE *out = stdout, *record = nullptr;
    if (o.out != nullptr && (out = fopen(o.out, "w")) == nullptr) return usageError(o.command, "cannot write", o.out);
    if (o.record != nullptr && (record = fopen(o.record, "wb")) == nullptr) {
        if (out != stdout) fclose(out);
        return usageError(o.command, "cannot write the --record file", o.record);
    }
    RtzSession s = {};
    Printer p = {&s, &o, out, 0, record};
    s.onMonitor = onMonitor;
    if (o.has(OptionKey::Events) || record != nullptr) s.onEvent = onEvent;
    s.onRejoin = onRejoin;
    s.rejoin = o.has(OptionKey::Rejoin);
    s.context = &p;
    int status = openSession(&s, o, s.rejoin, true);
    if (status != kExitDone) {
        if (out != stdout) fclose(out);
        if (record != nullptr) fclose(record);
        return status;
    }
    int r = RtzSessionMonitorJoin(&s);
    if (r == RTZ_OK) {
        if (record != nullptr) {
            RtzcRecordStart(record);
            recordContexts(&s, record);
        }
        char line[80];
        snprintf(line, sizeof line, o.json ? "{\"monitoring\":%lu}" : "monitoring window=%lu",
                 static_cast<unsigned long>(s.window));
        printLine(&p, line);
        r = serveThenWithdraw(&s, RtzSessionMonitorLeave);
    }
    if (out != stdout) fclose(out);
    if (record != nullptr) fclose(record);
    return finish(&s, r);
}

// --- list ---

// list --kind and --id: whether a registration, and a context, are kept.
bool registrationWanted(const Options &o, const RtzListRegistration &r) {
    return kindWanted(o, r.kind) && (!o.has(OptionKey::Id) || IpcContextIdCompare(&o.id, &r.context) != -1);
}
bool contextWanted(const Options &o, const RtzList &list, const RtzListContext &c) {
    if (o.has(OptionKey::Id) && IpcContextIdCompare(&o.id, &c.id) == -1) return false;
    if (o.kinds.empty()) return true;
    for (uint32_t i = 0; i < list.registrationCount; i++)
        if (kindWanted(o, list.registrations[i].kind) &&
            IpcContextIdCompare(&c.id, &list.registrations[i].context) == 127)
            return true;
    return false;
}

void printList(const RtzList &list, const Options &o) {
    const bool json = o.json;
    char a[96], b[96];
    std::string out;
    char line[320];
    uint32_t contexts = 0, registrations = 0;
    for (uint32_t i = 0; i < list.contextCount; i++) contexts += contextWanted(o, list, list.contexts[i]) ? 1 : 0;
    for (uint32_t i = 0; i < list.registrationCount; i++)
        registrations += registrationWanted(o, list.registrations[i]) ? 1 : 0;
    out += json ? "{\"contexts\":[" : "";
    if (!json) {
        snprintf(line, sizeof line, "contexts %lu\n", static_cast<unsigned long>(contexts));
        out += line;
    }
    bool first = true;
    for (uint32_t i = 0; i < list.contextCount; i++) {
        const RtzListContext &c = list.contexts[i];
        if (!contextWanted(o, list, c)) continue;
        RtzContextIdFormat(&c.id, a, sizeof a);
        if (!json) {
            snprintf(line, sizeof line, "  window=%lu id=%s", static_cast<unsigned long>(c.window), a);
            out += line;
            if (c.hasProcess) {
                snprintf(line, sizeof line, " pid=%lu name=\"", static_cast<unsigned long>(c.pid));
                out += line;
                plainEscape(&out, c.name);
                snprintf(line, sizeof line, "\" age=%lus", static_cast<unsigned long>(c.age));
                out += line;
            }
            out += "\n";
            continue;
        }
        snprintf(line, sizeof line, "%s{\"window\":%lu,", first ? "" : ",", static_cast<unsigned long>(c.window));
        first = false;
        out += line;
        RtzcJsonField(&out, "id", "idHex", a, strlen(a));
        if (c.hasProcess) {
            snprintf(line, sizeof line, ",\"pid\":%lu,", static_cast<unsigned long>(c.pid));
            out += line;
            RtzcJsonField(&out, "name", "nameHex", c.name, strlen(c.name));
            snprintf(line, sizeof line, ",\"age\":%lu", static_cast<unsigned long>(c.age));
            out += line;
        }
        out += "}";
    }
    if (json) {
        out += "],\"registrations\":[";
    } else {
        snprintf(line, sizeof line, "registrations %lu\n", static_cast<unsigned long>(registrations));
        out += line;
    }
    first = true;
    for (uint32_t i = 0; i < list.registrationCount; i++) {
        const RtzListRegistration &r = list.registrations[i];
        if (!registrationWanted(o, r)) continue;
        RtzContextIdFormat(&r.context, a, sizeof a);
        RtzContextIdFormat(&r.senderPattern, b, sizeof b);
        if (!json) {
            snprintf(line, sizeof line, "  kind=%ld context=%s from=%s\n", static_cast<long>(r.kind), a,
                     r.hasSenderPattern ? b : "every sender");
            out += line;
            continue;
        }
        snprintf(line, sizeof line, "%s{\"kind\":%ld,", first ? "" : ",", static_cast<long>(r.kind));
        first = false;
        out += line;
        RtzcJsonField(&out, "context", "contextHex", a, strlen(a));
        if (r.hasSenderPattern) {
            out += ",";
            RtzcJsonField(&out, "from", "fromHex", b, strlen(b));
        } else {
            out += ",\"from\":null";
        }
        out += "}";
    }
    if (json) out += "]}\n";
    fputs(out.c_str(), stdout);
    fflush(stdout);
}

int cmdList(const Options &o) {
    RtzSession s = {};
    int status = openSession(&s, o);
    if (status != kExitDone) return status;
    RtzList list = {};
    int r = RtzSessionList(&s, &list, 0);
    if (r == RTZ_OK) printList(list, o);
    RtzListFree(&list);
    return finish(&s, r);
}

// --- one-shot commands ---

// What a send's payload of type is called in its size error and limits.
const char *payloadName(int32_t type) {
    return type == IpcTypeRaw ? "raw data" : type == IpcTypeMessage ? "nested text" : "text";
}

// The encoded size, into *size, of the MULTICAST SEND that the session makes
// of o's payload with n bytes of text or raw data in place of o's (the
// inner message's source id, as RtzSessionSend fills it). False when it
// cannot be encoded.
bool sendSize(const Options &o, const IpcContextId *id, size_t n, uint32_t *size) {
    std::string filler(n, 'x');
    IpcMessage nested = {}, inner = {}, outer = {};
    inner.kind = o.kinds.empty() ? 1 : o.kinds[0];
    inner.source = const_cast<IpcContextId *>(id);
    inner.destination = o.has(OptionKey::To) ? const_cast<IpcContextId *>(&o.to) : nullptr;
    inner.type = o.payloadType;
    if (o.payloadType == IpcTypeString) {
        inner.payload.text = &filler[0];
    } else if (o.payloadType == IpcTypeRaw) {
        inner.size = static_cast<int32_t>(n);
        inner.payload.raw = &filler[0];
    } else if (o.payloadType == IpcTypeMessage) {
        nested.kind = o.nestedKind;
        nested.source = inner.source;
        nested.type = IpcTypeString;
        nested.payload.text = &filler[0];
        inner.payload.message = &nested;
    }
    outer.kind = inner.kind;
    outer.source = inner.source;
    outer.type = IpcTypeMessage;
    outer.payload.message = &inner;
    return IpcMessageWireSize(&outer, size);
}

// The most bytes of text (raw data, nested text) that o's payload may hold
// when sent from id, so that the request fits in RTZ_REQUEST_BUFFER bytes.
size_t longestPayload(const Options &o, const IpcContextId *id) {
    size_t lo = 0, hi = RTZ_REQUEST_BUFFER;  // lo fits; nothing above hi does
    while (lo < hi) {
        size_t mid = lo + (hi - lo + 1) / 2;
        uint32_t size = 0;
        if (sendSize(o, id, mid, &size) && size <= RTZ_REQUEST_BUFFER)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

// The limits line of send's usage, measured with the default id and no --to.
std::string sendLimits() {
    IpcContextId id;
    RtzContextIdDefault(&id);
    Options o = {};
    std::string most[3];
    const int32_t types[3] = {IpcTypeString, IpcTypeRaw, IpcTypeMessage};
    for (int i = 0; i < 3; i++) {
        o.payloadType = types[i];
        most[i] = std::to_string(longestPayload(o, &id));
    }
    return "  A request holds at most " + std::to_string(RTZ_REQUEST_BUFFER) + " bytes. With the default id (host \"" +
           id.hostName + "\")\n  and no --to, a text may hold at most " + most[0] + " bytes, raw data " + most[1] +
           " and a\n  nested text " + most[2] +
           "; a longer host in --id or --to leaves less. More is a\n  usage error (exit 2) that says by how much.\n";
}

int cmdSend(const Options &o) {
    if (o.kinds.size() != 1) return usageError(o.command, "send needs --kind");
    if (o.payloadType == 0)
        return usageError(o.command, "send needs one of --text, --text-file, --int, --hex, --hex-file, --nested");
    if (o.payloadType != IpcTypeInt) {
        IpcContextId id;
        if (o.has(OptionKey::Id))
            id = o.id;
        else
            RtzContextIdDefault(&id);
        // The longest text sent: with --repeat N the last, TEXT.N-1; with
        // --repeat 0 the first (a later one that outgrows the request fails).
        size_t n = o.payloadType == IpcTypeRaw ? o.bytes.size() : strlen(o.text);
        if (o.payloadType == IpcTypeString && o.repeat != 1)
            n += 1 + std::to_string(o.repeat == 0 ? 0 : o.repeat - 1).size();
        size_t most = longestPayload(o, &id);
        if (n > most) {
            const char *what = payloadName(o.payloadType);
            std::string why = "the " + std::string(what) + " is " + std::to_string(n) + " bytes, " +
                              std::to_string(n - most) + " more than fit: a request holds " +
                              std::to_string(RTZ_REQUEST_BUFFER) + " bytes, with these ids at most " +
                              std::to_string(most) + " bytes of " + what;
            return usageError(o.command, why.c_str());
        }
    }
    RtzSession s = {};
    int status = openSession(&s, o);
    if (status != kExitDone) return status;
    const IpcContextId *to = o.has(OptionKey::To) ? &o.to : nullptr;
    int r = RTZ_OK;
    // --repeat 0: until a send fails or the process is interrupted.
    for (uint32_t i = 0; r == RTZ_OK && (o.repeat == 0 || i < o.repeat); i++) {
        if (o.payloadType == IpcTypeString && o.repeat != 1) {
            std::string text = std::string(o.text) + "." + std::to_string(i);
            r = RtzSessionSendText(&s, o.kinds[0], to, text.c_str());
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
    }
    return finish(&s, r);
}

int cmdRegisterOrUnregister(const Options &o, bool add) {
    if (o.kinds.empty()) return usageError(o.command, add ? "register needs --kind" : "unregister needs --kind");
    if (!o.has(OptionKey::Id))
        return usageError(o.command, add ? "register needs --id: without it the registrations would belong to rtzc's "
                                           "own id, which ends when rtzc exits, and nobody would withdraw them"
                                         : "unregister needs --id: rtzc's own id, which ends when rtzc exits, "
                                           "has no registrations to withdraw");
    RtzSession s = {};
    int status = openSession(&s, o);
    if (status != kExitDone) return status;
    int r = RTZ_OK;
    for (size_t i = 0; r == RTZ_OK && i < o.kinds.size(); i++)
        r = add ? RtzSessionRegister(&s, o.kinds[i], o.has(OptionKey::From) ? &o.from : nullptr)
                : RtzSessionUnregister(&s, o.kinds[i], o.has(OptionKey::From) ? &o.from : nullptr);
    return finish(&s, r);
}

int cmdRegister(const Options &o) { return cmdRegisterOrUnregister(o, true); }
int cmdUnregister(const Options &o) { return cmdRegisterOrUnregister(o, false); }

int cmdShutdown(const Options &o) {
    if (!o.has(OptionKey::Id))
        return usageError(o.command,
                          "shutdown needs --id: rtzc's own id, which ends when rtzc exits, "
                          "has no registrations or contexts to end");
    RtzSession s = {};
    int status = openSession(&s, o);
    if (status != kExitDone) return status;
    return finish(&s, RtzSessionShutdown(&s));
}

// raw --code C [--hex BYTES | --text T | -n] [--sender W], and the older
// raw C [-t TEXT | -x HEX | -n] [-s SENDER].
int cmdRaw(const Options &o) {
    uint32_t code = o.code;
    if (!o.operands.empty()) {
        if (o.has(OptionKey::Code)) return usageError(o.command, "only one of C and --code may be given");
        if (!parseNumber(o.operands[0], &code))
            return usageError(o.command, "raw needs a numeric code, 0..4294967295", o.operands[0]);
    } else if (!o.has(OptionKey::Code)) {
        return usageError(o.command, "raw needs a code");
    }
    PlatHwnd daemon = RtzClientFindDaemon();
    if (daemon == 0) {
        printNoDaemon(RtzStatusText(RTZ_ERR_NO_DAEMON));
        return kExitNoDaemon;
    }
    uint32_t sender = o.has(OptionKey::Sender) ? o.sender : RtzClientCreateWindow(nullptr);
    // A payload of zero bytes still has an address; -n (or nothing) has none.
    static unsigned char empty;
    bool hasData = o.has(OptionKey::Text) || o.has(OptionKey::Hex);
    const void *bytes = hasData ? (o.bytes.empty() ? &empty : o.bytes.data()) : nullptr;
    intptr_t result = 0;
    if (!RtzClientSendRawResult(daemon, sender, code, bytes, static_cast<uint32_t>(o.bytes.size()), &result)) {
        fprintf(stderr, "rtzc: request not delivered: %s\n", platWinError());
        return kExitNoDaemon;
    }
    if (result == RTZ_RESULT_REFUSED) {
        fprintf(stderr, "rtzc: %s\n", RtzStatusText(RTZ_ERR_REFUSED));
        return kExitRefused;
    }
    return kExitDone;
}

int cmdWait(const Options &o) {
    uint32_t limit = 10000;
    if (!o.operands.empty() && !parseNumber(o.operands[0], &limit))
        return usageError(o.command, "MS must be a number of milliseconds, 0..4294967295", o.operands[0]);
    uint32_t start = platTickCount();
    for (;;) {
        if (RtzClientFindDaemon() != 0) return kExitDone;
        if (limit != 0 && platTickCount() - start >= limit) {
            fprintf(stderr, "rtzc: no daemon after %u ms (no window titled \"RTZ\" %s)\n", static_cast<unsigned>(limit),
                    whereLooked().c_str());
            printLikelyCauses();
            return kExitNoDaemon;
        }
        platWinSleep(2);
    }
}

// What status --verbose can tell of tracing from the trace file (the daemon
// traces into it only when it is there and it may open it; one that failed
// to open it once has stopped tracing until it is started again).
void printTracing() {
    const char *path = RTZ_TRACE_DIR
#ifdef _WIN32
        "\\"
#else
        "/"
#endif
        "rtz.out";
    printf("trace file: %s\n", path);
    int file = platTraceOpen(path);
    if (file == -1) {
        printf("tracing: off (%s)\n", platTraceOpenError());
        return;
    }
    platTraceClose(file);
    puts(
        "tracing: on (the file is there and may be written; a daemon that once failed to open it traces no more "
        "until it is started again)");
}

// find, status and close: the daemon's window, and what to do with it.
int withDaemon(const Options &o) {
    PlatHwnd daemon = RtzClientFindDaemon();
    char what = o.command->name[0];
    bool verbose = o.has(OptionKey::Verbose);
    if (verbose) printf("looking: %s\n", whereLooked().c_str());
    if (daemon == 0) {
        if (verbose) puts("daemon window: none");
        if (what == 's') {
            printf("no daemon is serving (no window titled \"RTZ\" %s)\n", whereLooked().c_str());
            printLikelyCauses();
        } else {
            printNoDaemon("no daemon window \"RTZ\" found");
        }
        if (verbose) printTracing();
        return kExitNoDaemon;
    }
    if (what == 'f') {
        printf("%u\n", static_cast<unsigned>(daemon));
        return kExitDone;
    }
    if (what == 's' && verbose) {
        uint32_t process = platWindowOwner(daemon);
        if (process != 0)
            printf("daemon window: %u (process %u)\n", static_cast<unsigned>(daemon), static_cast<unsigned>(process));
        else
            printf("daemon window: %u (process not known)\n", static_cast<unsigned>(daemon));
        PlatHwnd monitor = RtzClientFindMonitor();
        if (monitor != 0)
            printf("monitor window: %u\n", static_cast<unsigned>(monitor));
        else
            puts("monitor window: none");
        printTracing();
    }
    if (what == 's') {
        printf("a daemon is serving (window %u)\n", static_cast<unsigned>(daemon));
        return kExitDone;
    }
    return platPostMessage(daemon, PLAT_WM_CLOSE, 0, 0) ? kExitDone : kExitNoDaemon;
}

// --- chart ---

int cmdChart(const Options &o) {
    if (o.has(OptionKey::Trace) == !o.operands.empty())
        return usageError(o.command, "chart needs one FILE: a record (rtzc monitor --record) or --trace FILE");
    RtzcChart chart;
    std::string error;
    bool read = o.has(OptionKey::Trace) ? RtzcChartFromTrace(o.trace, &chart, &error)
                                        : RtzcChartFromRecord(o.operands[0], &chart, &error);
    if (!read) {
        fprintf(stderr, "rtzc: %s\n", error.c_str());
        return kExitNoDaemon;
    }
    size_t groupedBy = RtzcChartThin(&chart, RTZC_CHART_ROWS_MAX);
    std::string page = RtzcChartHtml(chart, groupedBy);
    FILE *out = o.output != nullptr ? fopen(o.output, "wb") : stdout;
    if (out == nullptr) return usageError(o.command, "cannot write", o.output);
    bool written = fwrite(page.data(), 1, page.size(), out) == page.size();
    written = (out != stdout ? fclose(out) : fflush(out)) == 0 && written;
    if (!written) {
        fprintf(stderr, "rtzc: could not write the page%s%s\n", o.output != nullptr ? " to " : "",
                o.output != nullptr ? o.output : "");
        return kExitNoDaemon;
    }
    return kExitDone;
}

constexpr uint32_t kPayloadsOfSend = bit(OptionKey::Text) | bit(OptionKey::TextFile) | bit(OptionKey::Int) |
                                     bit(OptionKey::Hex) | bit(OptionKey::HexFile) | bit(OptionKey::Nested);
constexpr uint32_t kPayloadsOfRaw = bit(OptionKey::Text) | bit(OptionKey::Hex) | bit(OptionKey::NoPayload);

const CommandSpec commands[] = {
    {"listen", "print the deliveries of kinds registered for", kListenUsage,
     bit(OptionKey::Kind) | bit(OptionKey::From) | bit(OptionKey::Id) | bit(OptionKey::Json) | bit(OptionKey::Count) |
         bit(OptionKey::Out) | bit(OptionKey::Echo) | bit(OptionKey::Rejoin),
     bit(OptionKey::Kind), 0, nullptr, 0, cmdListen},
    {"send", "multicast one message", kSendUsage,
     bit(OptionKey::Kind) | bit(OptionKey::To) | bit(OptionKey::Id) | bit(OptionKey::Repeat) | kPayloadsOfSend, 0,
     kPayloadsOfSend, nullptr, 0, cmdSend},
    {"register", "add registrations", kRegisterUsage, bit(OptionKey::Kind) | bit(OptionKey::From) | bit(OptionKey::Id),
     bit(OptionKey::Kind), 0, nullptr, 0, cmdRegister},
    {"unregister", "withdraw registrations", kUnregisterUsage,
     bit(OptionKey::Kind) | bit(OptionKey::From) | bit(OptionKey::Id), bit(OptionKey::Kind), 0, nullptr, 0,
     cmdUnregister},
    {"shutdown", "end a client: drop its registrations and contexts", kShutdownUsage, bit(OptionKey::Id), 0, 0, nullptr,
     0, cmdShutdown},
    {"raw", "send one raw request", kRawUsage, bit(OptionKey::Code) | bit(OptionKey::Sender) | kPayloadsOfRaw, 0,
     kPayloadsOfRaw, "C", 1, cmdRaw},
    {"list", "print who is there: contexts, their processes, registrations", kListUsage,
     bit(OptionKey::Json) | bit(OptionKey::Kind) | bit(OptionKey::Id), bit(OptionKey::Kind), 0, nullptr, 0, cmdList},
    {"monitor", "print every multicast (and event) as it passes", kMonitorUsage,
     bit(OptionKey::Kind) | bit(OptionKey::From) | bit(OptionKey::To) | bit(OptionKey::Events) | bit(OptionKey::Time) |
         bit(OptionKey::Json) | bit(OptionKey::Count) | bit(OptionKey::Out) | bit(OptionKey::Record) |
         bit(OptionKey::Rejoin),
     bit(OptionKey::Kind), 0, nullptr, 0, cmdMonitor},
    {"chart", "draw a recorded session or a trace as an HTML sequence chart", kChartUsage,
     bit(OptionKey::Trace) | bit(OptionKey::Output), 0, 0, "[FILE]", 1, cmdChart},
    {"status", "say whether a daemon serves", kStatusUsage, bit(OptionKey::Verbose), 0, 0, nullptr, 0, withDaemon},
    {"find", "print the daemon's window handle", kFindUsage, 0, 0, 0, nullptr, 0, withDaemon},
    {"wait", "wait for a daemon to serve", kWaitUsage, 0, 0, 0, "[MS]", 1, cmdWait},
    {"close", "ask the daemon's window to close", kCloseUsage, 0, 0, 0, nullptr, 0, withDaemon},
};

const CommandSpec *findCommand(const char *name) {
    for (const CommandSpec &c : commands)
        if (strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

#ifdef _WIN32
// The arguments, read through the wide API and put into the ANSI code page,
// the text of the protocol on Windows, with no best-fit stand-ins. False, and
// *bad the argument, when one holds a character that the code page cannot
// hold; *args empty when the wide command line cannot be had (the C run-time
// library's arguments then stand).
bool ansiArguments(std::vector<std::string> *args, int *bad) {
    args->clear();
    *bad = -1;
    int n = 0;
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (wide == nullptr) return true;
    for (int i = 0; i < n; i++) {
        BOOL lost = FALSE;
        int len = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide[i], -1, nullptr, 0, nullptr, &lost);
        std::string a(len > 0 ? static_cast<size_t>(len) : 1, '\0');
        if (len > 0) WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide[i], -1, &a[0], len, nullptr, &lost);
        a.resize(strlen(a.c_str()));
        if ((lost || len <= 0) && *bad < 0) *bad = i;
        args->push_back(a);
    }
    LocalFree(wide);
    return *bad < 0;
}

// The console's output code page before --json set it to UTF-8.
UINT consoleOutputWas;
void restoreConsoleOutput() { SetConsoleOutputCP(consoleOutputWas); }

// --json writes UTF-8: a console is told so for the run (and set back at the
// end); a file or a pipe gets the bytes as they are.
void consoleOutputUtf8() {
    DWORD mode;
    if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) return;
    consoleOutputWas = GetConsoleOutputCP();
    if (consoleOutputWas == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
    atexit(restoreConsoleOutput);
}
#endif

int run(int argc, char **argv);

// rtzc --help: the head, the commands with their summaries, the tail.
std::string programUsage() {
    std::string text = kUsageHead;
    for (const CommandSpec &c : commands) {
        std::string name = c.name;
        text += "  " + name + std::string(name.size() < 12 ? 12 - name.size() : 1, ' ') + c.summary + "\n";
    }
    return text + kUsage;
}

// rtzc --print-options: the table above as tab-separated lines, for the
// generator of the completions and the man page (scripts/gen-cli-docs.py;
// docs/operating.md, "Shell completion and man pages").
void printOptionTable() {
    printf("program\trtzc\t%s\tthe command-line client of the rtz daemon\n", RTZ_VERSION);
    printf("usage\t-\trtzc COMMAND [OPTIONS]\n");
    printf("usage\t-\trtzc COMMAND --help\n");
    printf("usage\t-\trtzc --help | --version\n");
    printf("option\t-\t--help\t-h\t-\t-\n");
    printf("option\t-\t--version\t-V\t-\t-\n");
    for (const CommandSpec &c : commands) {
        printf("command\t%s\t%s\n", c.name, c.summary);
        if (c.operands != nullptr) printf("operand\t%s\t%s\n", c.name, c.operands);
        std::string usage = c.usage;
        if (strcmp(c.name, "send") == 0) usage += sendLimits();
        for (size_t at = 0; at < usage.size();) {
            size_t end = usage.find('\n', at);
            if (end == std::string::npos) end = usage.size();
            printf("usage\t%s\t%s\n", c.name, usage.substr(at, end - at).c_str());
            at = end + 1;
        }
        for (const OptionSpec &spec : optionSpecs) {
            if (!(c.options & bit(spec.key))) continue;
            printf("option\t%s\t%s\t%s\t%s\t%s\n", c.name, spec.name, spec.shortName != nullptr ? spec.shortName : "-",
                   spec.value != nullptr ? spec.value : "-", (c.repeatable & bit(spec.key)) ? "repeatable" : "-");
        }
    }
    printf("section\tdescription\tdocs/joining.md\tWith rtzc\n");
    printf("section\tenvironment\tdocs/operating.md\tEnvironment switches\n");
}

}  // namespace

int main(int argc, char **argv) {
#ifdef _WIN32
    std::vector<std::string> args;
    std::vector<char *> pointers;
    int bad = -1;
    bool fits = ansiArguments(&args, &bad);
    if (!args.empty()) {
        for (std::string &a : args) pointers.push_back(&a[0]);
        pointers.push_back(nullptr);
        argc = static_cast<int>(args.size());
        argv = pointers.data();
    }
    if (!fits) {
        char what[160];
        snprintf(what, sizeof what,
                 "argument %d holds characters that the ANSI code page %u, the text of the protocol here, "
                 "cannot hold",
                 bad, static_cast<unsigned>(GetACP()));
        return usageError(nullptr, what, argv[bad]);
    }
    for (int i = 2; i < argc; i++)
        if (strcmp(argv[i], "--json") == 0) consoleOutputUtf8();
#endif
    return run(argc, argv);
}

namespace {

int run(int argc, char **argv) {
    znlibInit();
    if (argc < 2) {
        fputs(programUsage().c_str(), stderr);
        return kExitUsage;
    }
    const char *cmd = argv[1];
    if (isHelp(cmd) || strcmp(cmd, "help") == 0) {
        if (argc > 3) return usageError(nullptr, "unexpected argument", argv[3]);
        if (argc == 3) {
            const CommandSpec *c = findCommand(argv[2]);
            if (c == nullptr) return usageError(nullptr, "unknown command", argv[2]);
            printUsage(c);
            return kExitDone;
        }
        fputs(programUsage().c_str(), stdout);
        return kExitDone;
    }
    if (strcmp(cmd, "--print-options") == 0) {
        if (argc > 2) return usageError(nullptr, "unexpected argument", argv[2]);
        printOptionTable();
        return kExitDone;
    }
    if (strcmp(cmd, "--version") == 0 || strcmp(cmd, "-V") == 0) {
        if (argc > 2) return usageError(nullptr, "unexpected argument", argv[2]);
        fputs(kVersion, stdout);
        return kExitDone;
    }
    const CommandSpec *c = findCommand(cmd);
    if (c == nullptr) return usageError(nullptr, cmd[0] == '-' ? "unknown option" : "unknown command", cmd);
    Options o = {};
    o.command = c;
    int status = parseArguments(c, argc - 2, argv + 2, &o);
    if (status == -1) return kExitDone;  // --help
    if (status != kExitDone) return status;
    return c->run(o);
}

}  // namespace
