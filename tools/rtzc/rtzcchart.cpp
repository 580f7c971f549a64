// The record file of `rtzc monitor --record`, its reader and the trace's
// reader into one chart, the grouping that keeps a long chart readable, and
// the chart as a self-contained HTML page with an SVG sequence chart.
#include "tools/rtzc/rtzcchart.h"

#include "tools/rtzc/rtzcjson.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

namespace {

// --- texts ---

// Escapes a text for one field of a record line.
std::string escapeField(const std::string &s) {
    std::string out;
    // Iterating as unsigned char matters: with a signed char, bytes from 0x80 up would compare
    // below 0x20 and be escaped. As it is, UTF-8 text passes through unchanged.
    for (unsigned char c : s) {
        // A raw tab or newline would break the line into wrong fields or records. The backslash
        // must be escaped as well, or a text that really holds a backslash followed by t would
        // come back as a tab.
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Gives 0 to 15 for a hex digit of either case and -1 for anything else, which unescapeField uses
// as its sign of a malformed escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Undoes escapeField; an escape it does not know is kept as it is.
std::string unescapeField(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        // A backslash that is the last character has nothing to escape and is copied as it stands.
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out += s[i];
            continue;
        }
        char e = s[++i];
        // \xHH: its two digits, -1 where there is none.
        int hi = e == 'x' && i + 2 < s.size() ? hexValue(s[i + 1]) : -1;
        // The low digit is read only after the high one was accepted, and that also proves i + 2
        // is inside the string. For \x1F this gives hi = 1 and lo = 15, so the byte 31.
        int lo = hi >= 0 ? hexValue(s[i + 2]) : -1;
        if (e == '\\') {
            out += '\\';
        } else if (e == 't') {
            out += '\t';
        } else if (e == 'n') {
            out += '\n';
        } else if (e == 'r') {
            out += '\r';
        } else if (hi >= 0 && lo >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            // Skips the two digits; the loop's own i++ then moves past the last of them.
            i += 2;
        } else {
            // For \x with bad digits only the backslash and the x are written here; the characters
            // after them are handled as ordinary text on the next turns.
            out += '\\';
            out += e;
        }
    }
    return out;
}

// Empty fields are kept, so positions stay fixed: "a", tab, tab, "b" gives three fields. The
// result holds at least one element even for an empty line, which lets RtzcChartFromRecord look at
// f[0] without a check. Fields come back still escaped; splitting has to happen before
// unescapeField, which may bring tabs back.
std::vector<std::string> splitTabs(const std::string &line) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        size_t tab = line.find('\t', at);
        out.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) break;
        at = tab + 1;
    }
    return out;
}

std::string idText(const IpcContextId *id) {
    char text[IpcContextIdTextMax];
    IpcContextIdFormat(id, text, sizeof text);
    return text;
}

// Reads the leading digits and ignores what follows; a text without digits gives 0 rather than an
// error. Callers that store a window or pid cast the result down to 32 bits.
uint64_t number(const std::string &s) { return std::strtoull(s.c_str(), nullptr, 10); }
// Kinds and results are written with %d and may be negative, so they need the signed parse.
int32_t signedNumber(const std::string &s) { return static_cast<int32_t>(std::strtoll(s.c_str(), nullptr, 10)); }

// Reads the lines of a file; false when it cannot be opened.
bool readLines(const char *path, std::vector<std::string> *lines, std::string *error) {
    // Binary mode keeps the bytes as they are on every platform, which is why the carriage return
    // of a CRLF line end is taken off by hand below.
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        *error = std::string("cannot read ") + path + ": " + strerror(errno);
        return false;
    }
    std::string line;
    // An int, not a char, so that EOF stays distinct from the byte 0xFF.
    int c;
    while ((c = fgetc(f)) != EOF) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines->push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    // A last line without a newline still counts. An empty remainder does not, so a file ending in
    // a newline yields no extra empty line.
    if (!line.empty()) lines->push_back(line);
    fclose(f);
    return true;
}

// --- building a chart ---

// A chart under construction: the lifelines by window.
struct Builder {
    RtzcChart *chart;
    std::map<uint32_t, size_t> byWindow;  // window -> lifeline

    // Finds the lifeline of a window or appends a new one, so columns stand in the order in which
    // windows are first mentioned. Window 0 is the daemon, whose line startChart puts at index 0.
    // Callers hold indexes rather than references, because a push_back here may move the whole
    // vector.
    size_t line(uint32_t window) {
        if (window == 0) return 0;
        auto it = byWindow.find(window);
        if (it != byWindow.end()) return it->second;
        RtzcChartLine l{window, "", 0, ""};
        chart->lines.push_back(l);
        byWindow[window] = chart->lines.size() - 1;
        return chart->lines.size() - 1;
    }
    // A pid of 0 or an empty name means not known and leaves the earlier value alone; otherwise
    // the latest value wins.
    void name(size_t i, uint32_t pid, const std::string &n) {
        RtzcChartLine &l = chart->lines[i];
        if (pid != 0) l.pid = pid;
        if (!n.empty()) l.name = n;
    }
    // A new step stands for itself only: first and last time are equal and the count is 1, until
    // RtzcChartThin merges it with others. Deliveries are counted here, so the total is not
    // changed by later thinning.
    void step(uint64_t ms, RtzcStepKind kind, size_t from, size_t to, int32_t kindNo, const std::string &text) {
        chart->steps.push_back(RtzcChartStep{ms, ms, kind, from, to, kindNo, text, 1});
        if (kind == RtzcStepKind::Arrow) chart->deliveries++;
    }
    // The lifelines whose context is id.
    std::vector<size_t> withContext(const std::string &id) {
        std::vector<size_t> out;
        // Starts at 1 to leave out the daemon, whose context field holds a description and not an
        // id.
        for (size_t i = 1; i < chart->lines.size(); i++)
            if (chart->lines[i].context == id) out.push_back(i);
        return out;
    }
};

// Must run before a Builder is used: it empties the chart and puts the daemon at index 0, the
// index that Builder::line returns for window 0 and that RtzcChartHtml treats specially.
void startChart(RtzcChart *chart, const char *path, bool wallClock) {
    *chart = RtzcChart{};
    chart->lines.push_back(RtzcChartLine{0, "rtz", 0, "the daemon"});
    chart->wallClock = wallClock;
    chart->source = path;
}

// A multicast's copy waiting for its DELIVERED event.
struct Pending {
    uint64_t ms;       // when it came
    uint32_t sender;   // its sending window
    int32_t kind;      // its outer kind
    std::string text;  // its payload text
};

// Turns one E line, already split, into steps. The fields are taken by position and must match the
// order in which RtzcRecordEvent prints them. Eleven fields are enough because the last one, the
// total, is not used; a shorter line is dropped. The order of the branches counts, since FORGOT
// means a registration when its kind is not 0 and a whole context when it is 0.
void recordEvent(Builder *b, const std::vector<std::string> &f, std::vector<Pending> *pending) {
    // E ms WHAT sender window kind result pid name context receivers total
    if (f.size() < 11) return;
    uint64_t ms = number(f[1]);
    const std::string &what = f[2];
    uint32_t sender = static_cast<uint32_t>(number(f[3])), window = static_cast<uint32_t>(number(f[4]));
    int32_t kind = signedNumber(f[5]), result = signedNumber(f[6]);
    uint32_t pid = static_cast<uint32_t>(number(f[7]));
    std::string name = unescapeField(f[8]), context = unescapeField(f[9]);
    if (what == "INIT") {
        size_t l = b->line(window);
        b->name(l, pid, name);
        b->step(ms, RtzcStepKind::Mark, l, l, 0, "INIT");
    } else if (what == "CONTEXT") {
        size_t l = b->line(window);
        // A refused context gets its mark, but the lifeline's name and context stay as they were,
        // so withContext does not find the window under an id it was never given.
        if (result != 0) {
            b->step(ms, RtzcStepKind::Mark, l, l, 0, "CONTEXT refused");
            return;
        }
        b->name(l, pid, name);
        b->chart->lines[l].context = context;
        b->step(ms, RtzcStepKind::Join, l, l, 0, "CONTEXT " + context);
    } else if (what == "REGISTER" || what == "UNREGISTER" || (what == "FORGOT" && kind != 0)) {
        // The event carries a context, so the mark goes on the first lifeline known to have it.
        // Only when there is none is the sender's window used, and line() may then create a
        // lifeline for it.
        std::vector<size_t> ls = b->withContext(context);
        size_t l = !ls.empty() ? ls[0] : b->line(sender);
        std::string label = what == "FORGOT" ? "forgot registration" : what;
        // The parts are joined in this order: a refused registration of kind 7 reads "REGISTER
        // refused 7".
        if (result != 0) label += " refused";
        b->step(ms, RtzcStepKind::Mark, l, l, kind, label + " " + std::to_string(kind));
    } else if (what == "SHUTDOWN") {
        // Several windows can share one context, and a shutdown ends all their lifelines, not just
        // the first.
        std::vector<size_t> ls = b->withContext(context);
        if (ls.empty()) ls.push_back(b->line(sender));
        for (size_t l : ls) b->step(ms, RtzcStepKind::Leave, l, l, 0, "SHUTDOWN");
    } else if (what == "FORGOT") {
        size_t l = b->line(window);
        b->step(ms, RtzcStepKind::Leave, l, l, 0, "forgotten");
    } else if (what == "DELIVERED") {
        size_t from = b->line(sender);
        b->name(from, pid, name);
        // The context in the event only fills a gap; one learned earlier is not overwritten.
        if (b->chart->lines[from].context.empty()) b->chart->lines[from].context = context;
        std::string text;
        // The payload text is not in the event but in an earlier D line, so the oldest waiting
        // copy with the same sender and kind is taken and removed. With copies "a" and "b" waiting
        // from window 5 with kind 2, the first delivery shows "a" and the second "b". If none
        // matches, the text stays empty.
        for (size_t i = 0; i < pending->size(); i++) {
            if ((*pending)[i].sender != sender || (*pending)[i].kind != kind) continue;
            text = (*pending)[i].text;
            // Erasing shifts the later elements down, so the loop has to end right after it.
            pending->erase(pending->begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
        std::vector<std::string> receivers;
        // An empty list must skip the split: it would yield one empty string, which number() reads
        // as 0, and an arrow to the daemon would be drawn.
        if (!f[10].empty()) {
            size_t at = 0;
            for (;;) {
                size_t comma = f[10].find(',', at);
                receivers.push_back(f[10].substr(at, comma == std::string::npos ? std::string::npos : comma - at));
                if (comma == std::string::npos) break;
                at = comma + 1;
            }
        }
        // One arrow for each receiver, all with the same time and text. Looking up a receiver may
        // add a lifeline, but from is an index and stays valid.
        for (const std::string &r : receivers)
            b->step(ms, RtzcStepKind::Arrow, from, b->line(static_cast<uint32_t>(number(r))), kind, text);
        if (receivers.empty()) b->step(ms, RtzcStepKind::Stub, from, from, kind, text);
    }
}

}  // namespace

// Milliseconds of the system clock since its epoch. That clock can be set back, so later calls may
// return smaller values; RtzcChartFromRecord sorts its steps by time.
uint64_t RtzcNowMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Formats a time as UTC with a fixed layout; 1500 gives "1970-01-01T00:00:01.500Z". timeLabel cuts
// the time of day out by position, so a change of layout here must be followed there.
std::string RtzcIsoTime(uint64_t ms) {
    time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm t = {};
#ifdef _WIN32
    // The two variants take their arguments in opposite order.
    gmtime_s(&t, &seconds);
#else
    gmtime_r(&seconds, &t);
#endif
    char text[80];
    snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03uZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
             t.tm_hour, t.tm_min, t.tm_sec, static_cast<unsigned>(ms % 1000));
    return text;
}

// Gives the payload as one plain text, unescaped; escaping is left to whoever writes it out. A
// null message and null payload pointers give an empty text. A message within a message is written
// as its kind, a colon and its own text, by recursion: an integer 5 in an inner message of kind 3
// reads "3:5".
std::string RtzcPayloadText(const IpcMessage *m) {
    if (m == nullptr) return "";
    char text[64];
    switch (m->type) {
    case IpcTypeString:
        return m->payload.text != nullptr ? m->payload.text : "";
    case IpcTypeInt:
    case IpcTypeLong:
        snprintf(text, sizeof text, "%d", static_cast<int>(m->payload.intValue));
        return text;
    case IpcTypeUInt:
    case IpcTypeULong:
        snprintf(text, sizeof text, "%u", static_cast<unsigned>(m->payload.uintValue));
        return text;
    case IpcTypeRaw: {
        std::string hex;
        const unsigned char *p = static_cast<const unsigned char *>(m->payload.raw);
        // Two lower-case digits for each byte, so 0x0A 0xFF becomes "0aff". A null pointer or a
        // size of 0 leaves the text empty.
        for (int32_t i = 0; p != nullptr && i < m->size; i++) {
            snprintf(text, sizeof text, "%02x", p[i]);
            hex += text;
        }
        return hex;
    }
    case IpcTypeMessage:
        return m->payload.message != nullptr
                   ? std::to_string(m->payload.message->kind) + ":" + RtzcPayloadText(m->payload.message)
                   : "";
    case IpcTypeVoid:
        return "";
    default: {
        // A type without a name still gets a text, made from its number.
        const char *name = IpcDataTypeName(m->type);
        return name != nullptr ? name : "type " + std::to_string(m->type);
    }
    }
}

// Has to be written before any other record line: RtzcChartFromRecord accepts a file only if its
// first line equals this text exactly.
void RtzcRecordStart(FILE *f) {
    fprintf(f, "%s\n", RTZC_RECORD_MAGIC);
    fflush(f);
}

// Writes a C line for a context that was listed rather than seen arriving; the reader draws it as
// a join. Name and id are escaped, since either may hold a tab. The flush after each line hands it
// to the system at once, so a monitor that is stopped does not lose lines left in the stdio
// buffer.
void RtzcRecordContext(FILE *f, uint64_t ms, const RtzListContext *c) {
    fprintf(f, "C\t%llu\t%u\t%u\t%s\t%s\n", static_cast<unsigned long long>(ms), static_cast<unsigned>(c->window),
            static_cast<unsigned>(c->pid), escapeField(c->name).c_str(), escapeField(idText(&c->id)).c_str());
    fflush(f);
}

void RtzcRecordEvent(FILE *f, uint64_t ms, const IpcMonEvent *e) {
    const char *what = IpcMonEventName(e->what);
    // An event without a name is left out altogether, as the reader recognises events by their
    // name.
    if (what == nullptr) return;
    // Window numbers joined by commas, for example "12,40"; with no receivers the field is empty,
    // which the reader draws as a stub. Only digits and commas occur, so no escaping is needed.
    std::string receivers;
    for (uint32_t i = 0; i < e->receiverCount; i++) {
        if (i > 0) receivers += ',';
        receivers += std::to_string(e->receivers[i]);
    }
    fprintf(f, "E\t%llu\t%s\t%u\t%u\t%d\t%d\t%u\t%s\t%s\t%s\t%u\n", static_cast<unsigned long long>(ms), what,
            static_cast<unsigned>(e->sender), static_cast<unsigned>(e->window), static_cast<int>(e->kind),
            static_cast<int>(e->result), static_cast<unsigned>(e->pid), escapeField(e->name).c_str(),
            escapeField(idText(&e->context)).c_str(), receivers.c_str(), static_cast<unsigned>(e->receiverTotal));
    fflush(f);
}

// Writes a D line, the payload of a copied message. It should come before the DELIVERED event of
// the same message, because the reader matches an event only with copies already read. The message
// must not be null here, although RtzcPayloadText would accept that.
void RtzcRecordData(FILE *f, uint64_t ms, int32_t outerKind, uint32_t sender, const IpcMessage *m) {
    fprintf(f, "D\t%llu\t%d\t%u\t%s\t%s\t%d\t%s\n", static_cast<unsigned long long>(ms), static_cast<int>(outerKind),
            static_cast<unsigned>(sender), escapeField(idText(m->source)).c_str(),
            escapeField(idText(m->destination)).c_str(), static_cast<int>(m->type),
            escapeField(RtzcPayloadText(m)).c_str());
    fflush(f);
}

// Reads a record line by line into steps, holding back payload copies until their delivery event
// names the receivers. On failure it returns false with the reason in error and leaves the chart
// untouched, since startChart runs only after both checks.
bool RtzcChartFromRecord(const char *path, RtzcChart *chart, std::string *error) {
    std::vector<std::string> lines;
    if (!readLines(path, &lines, error)) return false;
    if (lines.empty() || lines[0] != RTZC_RECORD_MAGIC) {
        *error = std::string(path) + " is not a record file (it does not start with \"" + RTZC_RECORD_MAGIC + "\")";
        return false;
    }
    startChart(chart, path, true);
    Builder b{chart, {}};
    std::vector<Pending> pending;
    for (size_t i = 1; i < lines.size(); i++) {
        std::vector<std::string> f = splitTabs(lines[i]);
        // The field count is tested before any field is used, so a line cut short is skipped and
        // not misread. Lines with other letters are skipped too.
        if (f[0] == "C" && f.size() >= 6) {
            size_t l = b.line(static_cast<uint32_t>(number(f[2])));
            b.name(l, static_cast<uint32_t>(number(f[3])), unescapeField(f[4]));
            chart->lines[l].context = unescapeField(f[5]);
            b.step(number(f[1]), RtzcStepKind::Join, l, l, 0, "listed " + chart->lines[l].context);
        } else if (f[0] == "E") {
            recordEvent(&b, f, &pending);
        } else if (f[0] == "D" && f.size() >= 8) {
            pending.push_back(
                Pending{number(f[1]), static_cast<uint32_t>(number(f[3])), signedNumber(f[2]), unescapeField(f[7])});
        }
    }
    // Copies never told of (a daemon without events): to the daemon.
    for (const Pending &p : pending)
        b.step(p.ms, RtzcStepKind::Arrow, b.line(p.sender), 0, p.kind, p.text + " (receivers not known)");
    // The left-over copies were appended at the end and have to move to their place in time. The
    // sort must be stable: steps of the same millisecond, such as the arrows of one multicast,
    // keep the order of the file.
    std::stable_sort(chart->steps.begin(), chart->steps.end(),
                     [](const RtzcChartStep &x, const RtzcChartStep &y) { return x.ms < y.ms; });
    return true;
}

// Rebuilds the traffic from the daemon's trace, where one request is spread over several lines.
// The variables below carry what earlier lines said, such as the sender, to the lines that need
// it, so the lines must be taken in file order. A usable line has the form "RTZ:  TEXT   FIELD
// VALUE at time MS"; others are skipped. A readable file without such lines still gives true, with
// only the daemon in the chart.
bool RtzcChartFromTrace(const char *path, RtzcChart *chart, std::string *error) {
    std::vector<std::string> lines;
    if (!readLines(path, &lines, error)) return false;
    startChart(chart, path, false);
    Builder b{chart, {}};
    uint32_t sender = 0;            // of the request being traced
    std::string request;            // its type line
    std::string sendText;           // a SEND's text
    int32_t sendKind = 0;           // and kind
    bool sendOpen = false;          // a SEND's lines are being read
    size_t sendArrows = 0;          // its deliveries so far
    bool initSeen = false;          // the INIT's first AppWindow line was taken
    const std::string sep = "   ";  // between the three values
    for (const std::string &raw : lines) {
        if (raw.compare(0, 6, "RTZ:  ") != 0) continue;
        // Searched from the end, because a message text in the line may itself contain these
        // words. The 9 below is the length of this text and the 6 that of the prefix.
        size_t at = raw.rfind(" at time ");
        if (at == std::string::npos) continue;
        uint64_t ms = number(raw.substr(at + 9));
        std::string body = raw.substr(6, at - 6);
        // Also from the end: the value is the last part, and the field before it may hold three
        // spaces of its own.
        size_t last = body.rfind(sep);
        if (last == std::string::npos) continue;
        uint32_t value = static_cast<uint32_t>(number(body.substr(last + 3)));
        std::string head = body.substr(0, last);  // TEXT   FIELD
        auto starts = [&head](const char *p) { return head.compare(0, strlen(p), p) == 0; };
        // What follows a text of n characters and the separator, or an empty string if nothing
        // does.
        auto field = [&head](size_t n) { return head.size() > n + 3 ? head.substr(n + 3) : std::string(); };
        if (starts("Got WM_COPYDATA")) {
            sender = value;
            // The type of the previous request must not be applied to this one before its own
            // COPYDATA line is read.
            request.clear();
        } else if (starts("COPYDATA is ")) {
            // Takes what lies between the 12 characters of "COPYDATA is " and the separator, or
            // the end if there is none, for example "a REGISTER".
            request = head.substr(12, head.find(sep) == std::string::npos ? std::string::npos : head.find(sep) - 12);
            initSeen = false;
            if (request == "a REGISTER" || request == "an UNREGISTER") {
                size_t l = b.line(sender);
                b.step(ms, RtzcStepKind::Mark, l, l, 0, request == "a REGISTER" ? "REGISTER" : "UNREGISTER");
            }
        } else if (starts("HandleInit()") && !initSeen && request == "an INIT") {
            initSeen = true;
            size_t l = b.line(value);
            b.step(ms, RtzcStepKind::Mark, l, l, 0, "INIT");
        } else if (starts("In HandleContext()")) {
            // The value stands in as the sender only when no earlier line named one. The lifeline
            // is created at once, so the window has its column even if no new context follows.
            sender = sender != 0 ? sender : value;
            b.line(value);
            // The line about a new context is not used for its window, so the window is kept here:
            // "context of 1234" is read back by dropping its first 11 characters.
            request = "context of " + std::to_string(value);
        } else if (starts("HandleContext(): New Context") && request.compare(0, 11, "context of ") == 0) {
            size_t l = b.line(static_cast<uint32_t>(number(request.substr(11))));
            b.step(ms, RtzcStepKind::Join, l, l, 0, "CONTEXT");
        } else if (starts("In HandleShutdown()")) {
            size_t l = b.line(sender);
            b.step(ms, RtzcStepKind::Leave, l, l, 0, "SHUTDOWN");
        } else if (starts("HandleSend")) {
            // Opens a SEND; the arrows come from the "to window" lines that follow, all with this
            // kind and text, until the "Leaving" line closes it.
            sendOpen = true;
            sendArrows = 0;
            sendKind = static_cast<int32_t>(value);
            sendText = field(strlen("HandleSend"));
        } else if (starts("   to window") && sendOpen) {
            b.step(ms, RtzcStepKind::Arrow, b.line(sender), b.line(value), sendKind, sendText);
            sendArrows++;
        } else if (starts("Leaving HandleSend()") && sendOpen) {
            // Only when the SEND is left is it certain that nobody received it, so the stub is
            // drawn here.
            if (sendArrows == 0) {
                size_t l = b.line(sender);
                b.step(ms, RtzcStepKind::Stub, l, l, sendKind, sendText);
            }
            sendOpen = false;
        } else if (starts("Forgot context of vanished window")) {
            size_t l = b.line(value);
            chart->lines[l].context = field(strlen("Forgot context of vanished window"));
            b.step(ms, RtzcStepKind::Leave, l, l, 0, "forgotten");
        }
    }
    return true;
}

// Groups the steps in runs of 2, 4, 8 and so on, doubling while there are more rows than maxRows,
// and returns the run length, 1 if nothing was grouped. Ten steps that are all alike with a limit
// of 4 give 5 rows at run 2, then 3 rows at run 4, so 4 is returned. RtzcChartHtml wants this
// number as groupedBy.
size_t RtzcChartThin(RtzcChart *chart, size_t maxRows) {
    // A chart with steps always keeps at least one row, so a limit of 0 is taken as 1.
    if (maxRows == 0) maxRows = 1;
    size_t run = 1;
    std::vector<RtzcChartStep> thinned = chart->steps;
    while (thinned.size() > maxRows) {
        run *= 2;
        // Each round starts again from the chart's own steps, not from the last round's rows, so
        // no count is added twice.
        thinned.clear();
        for (size_t start = 0; start < chart->steps.size(); start += run) {
            size_t end = std::min(chart->steps.size(), start + run);
            // Marks where the rows of this run begin; the search for a match goes no further back,
            // so a step is never merged into an earlier run.
            size_t first = thinned.size();
            for (size_t i = start; i < end; i++) {
                const RtzcChartStep &s = chart->steps[i];
                bool merged = false;
                for (size_t k = first; k < thinned.size() && !merged; k++) {
                    RtzcChartStep &t = thinned[k];
                    if (t.kind != s.kind || t.from != s.from || t.to != s.to || t.kindNo != s.kindNo) continue;
                    if (t.count == 1 && t.text != s.text) t.text += " \xE2\x80\xA6";
                    t.count += s.count;
                    // The row keeps the time of its first step in ms and moves lastMs on; the page
                    // shows both as a span.
                    t.lastMs = s.lastMs;
                    merged = true;
                }
                if (!merged) thinned.push_back(s);
            }
        }
    }
    chart->steps = thinned;
    return run;
}

namespace {

// --- the page ---

// Text for HTML, attribute or content: the markup characters as entities,
// bytes that are not UTF-8 as U+FFFD, control characters as U+FFFD too.
std::string html(const std::string &s) {
    std::string out;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data());
    size_t n = s.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        if (c < 0x80) {
            // The double quote is replaced because the result is also put into attributes. The
            // single quote is not, so attributes filled from here must be written in double
            // quotes.
            if (c == '&')
                out += "&amp;";
            else if (c == '<')
                out += "&lt;";
            else if (c == '>')
                out += "&gt;";
            else if (c == '"')
                out += "&quot;";
            else if (c < 0x20 || c == 0x7F)
                out += "\xEF\xBF\xBD";
            else
                out += static_cast<char>(c);
            i++;
            continue;
        }
        size_t len = RtzcUtf8Sequence(p + i, n - i);
        bool ok = len != 0;
        if (ok) {
            out.append(s, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is given up, so a valid sequence starting right after it is still
            // recognised.
            i++;
        }
    }
    return out;
}

// At most n characters' worth of bytes (not splitting a UTF-8 sequence), with
// an ellipsis when cut.
std::string cut(const std::string &s, size_t n) {
    if (s.size() <= n) return s;
    // Steps back while the first byte to be dropped is a continuation byte. For the bytes 61 C3 A9
    // and n = 2, s[2] is A9, so end becomes 1 and the result is "a" with the ellipsis. Callers cut
    // before calling html(), or an entity could be split.
    size_t end = n;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) end--;
    return s.substr(0, end) + "\xE2\x80\xA6";
}

// A record shows the time of day, a trace the distance from its first step: origin 1000 and ms
// 3500 give "+2.500s".
std::string timeLabel(const RtzcChart &chart, uint64_t ms, uint64_t origin) {
    if (chart.wallClock) return RtzcIsoTime(ms).substr(11, 12);  // HH:MM:SS.mmm
    char text[32];
    // A time before the origin counts as 0, as the unsigned difference would wrap to a huge
    // number.
    uint64_t d = ms >= origin ? ms - origin : 0;
    snprintf(text, sizeof text, "+%llu.%03us", static_cast<unsigned long long>(d / 1000),
             static_cast<unsigned>(d % 1000));
    return text;
}

// Falls back on the window number while no name is known, for example "window 7", and adds the pid
// in brackets only when there is one.
std::string lineLabel(const RtzcChartLine &l) {
    if (l.window == 0) return "rtz (the daemon)";
    std::string s = l.name.empty() ? "window " + std::to_string(l.window) : l.name;
    if (l.pid != 0) s += " [" + std::to_string(l.pid) + "]";
    return s;
}

}  // namespace

// Builds the page as one string, with a row for each step and a column for each lifeline. The
// chart must hold the daemon at index 0, as startChart leaves it. The note on grouping quotes
// RTZC_CHART_ROWS_MAX, so it is right only if the chart was thinned with that limit.
std::string RtzcChartHtml(const RtzcChart &chart, size_t groupedBy) {
    const int left = 130, colWidth = 190, top = 90, rowHeight = 24;
    // The daemon's lifeline only when a step is drawn to it.
    bool daemonUsed = false;
    for (const RtzcChartStep &s : chart.steps) daemonUsed = daemonUsed || s.from == 0 || s.to == 0;
    // Without the daemon all columns move one to the left. No step refers to index 0 in that case,
    // so colX is never asked for a hidden column.
    const size_t skip = daemonUsed ? 0 : 1;
    const size_t columns = chart.lines.size() - skip;
    const size_t rows = chart.steps.size();
    // Two tools without the daemon make 130 + 2 * 190 + 20 = 530 wide, and colX puts their
    // lifelines at 225 and 415.
    const int width = left + static_cast<int>(columns) * colWidth + 20;
    const int height = top + static_cast<int>(rows) * rowHeight + 40;
    auto colX = [&](size_t i) { return left + static_cast<int>(i - skip) * colWidth + colWidth / 2; };
    uint64_t origin = rows > 0 ? chart.steps[0].ms : 0;

    std::string o;
    o += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n";
    o += "<title>rtz traffic: " + html(chart.source) + "</title>\n";
    o += "<style>\n"
         "body{font-family:sans-serif;margin:12px;background:#fff;color:#222}\n"
         "svg text{font-size:11px}\n"
         ".life{stroke:#999;stroke-dasharray:4 3}\n"
         ".head rect{fill:#eef3fb;stroke:#5577aa}\n"
         ".arrow line{stroke:#1f5fbf;stroke-width:1.4}\n"
         ".arrow path{fill:none;stroke:#1f5fbf;stroke-width:1.4}\n"
         ".arrow text{fill:#123}\n"
         ".stub line{stroke:#aa6600;stroke-dasharray:3 2}\n"
         ".join circle{fill:#2a9d3a}\n"
         ".leave path{stroke:#c62828;stroke-width:2.5}\n"
         ".mark rect{fill:#888}\n"
         ".axis{stroke:#ccc}\n"
         ".time{fill:#666;font-family:monospace}\n"
         "</style></head><body>\n";
    o += "<h1>rtz traffic</h1>\n<p>From <code>" + html(chart.source) + "</code> (" +
         (chart.wallClock ? "a monitor's record; times are UTC" : "a daemon trace; times from its first line") +
         "): " + std::to_string(chart.lines.size() - 1) + " tools, " + std::to_string(chart.deliveries) +
         " deliveries, " + std::to_string(rows) + " rows.</p>\n";
    if (groupedBy > 1) {
        o += "<p id=\"thinning\"><strong>Grouped:</strong> the chart had more than " +
             std::to_string(RTZC_CHART_ROWS_MAX) + " steps, so every " + std::to_string(groupedBy) +
             " consecutive steps are taken together and, within them, the steps with the same sender, receiver and "
             "kind are drawn once; the number after \xC3\x97 is how many each one stands for.</p>\n";
    }
    o += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
         std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) + "\">\n";
    o += "<defs><marker id=\"head\" viewBox=\"0 0 10 10\" refX=\"10\" refY=\"5\" markerWidth=\"7\" "
         "markerHeight=\"7\" orient=\"auto-start-reverse\"><path d=\"M0,0 L10,5 L0,10 z\" fill=\"#1f5fbf\"/>"
         "</marker></defs>\n";
    // The time axis.
    o += "<g class=\"timeaxis\"><line class=\"axis\" x1=\"" + std::to_string(left - 8) + "\" y1=\"" +
         std::to_string(top) + "\" x2=\"" + std::to_string(left - 8) + "\" y2=\"" + std::to_string(height - 30) +
         "\"/><text x=\"4\" y=\"" + std::to_string(top - 10) + "\">time</text>\n";
    for (size_t r = 0; r < rows; r++) {
        // The middle of the row: 102 for the first, 126 for the second. The steps below use the
        // same formula, and both must change together for times and steps to stay level.
        int y = top + static_cast<int>(r) * rowHeight + rowHeight / 2;
        o += "<text class=\"time\" x=\"4\" y=\"" + std::to_string(y + 4) + "\">" +
             html(timeLabel(chart, chart.steps[r].ms, origin)) + "</text>\n";
    }
    o += "</g>\n";
    // The lifelines and their heads.
    for (size_t i = skip; i < chart.lines.size(); i++) {
        const RtzcChartLine &l = chart.lines[i];
        int x = colX(i);
        o += "<g class=\"head\" data-window=\"" + std::to_string(l.window) + "\"><rect x=\"" +
             std::to_string(x - colWidth / 2 + 6) + "\" y=\"8\" width=\"" + std::to_string(colWidth - 12) +
             "\" height=\"54\" rx=\"4\"/>";
        o += "<text x=\"" + std::to_string(x) + "\" y=\"24\" text-anchor=\"middle\" font-weight=\"bold\">" +
             html(cut(lineLabel(l), 28)) + "</text>";
        o += "<text x=\"" + std::to_string(x) + "\" y=\"38\" text-anchor=\"middle\">" + html(cut(l.context, 30)) +
             "</text>";
        if (l.window != 0)
            o += "<text x=\"" + std::to_string(x) + "\" y=\"52\" text-anchor=\"middle\">window " +
                 std::to_string(l.window) + "</text>";
        // The lifeline starts at 62, the lower edge of the head box (8 + 54), and ends level with
        // the time axis.
        o += "</g>\n<line class=\"life\" x1=\"" + std::to_string(x) + "\" y1=\"62\" x2=\"" + std::to_string(x) +
             "\" y2=\"" + std::to_string(height - 30) + "\"/>\n";
    }
    // The steps.
    for (size_t r = 0; r < rows; r++) {
        const RtzcChartStep &s = chart.steps[r];
        int y = top + static_cast<int>(r) * rowHeight + rowHeight / 2;
        int x1 = colX(s.from), x2 = colX(s.to);
        std::string times = timeLabel(chart, s.ms, origin);
        if (s.count > 1) times += " to " + timeLabel(chart, s.lastMs, origin);
        std::string count = s.count > 1 ? " \xC3\x97" + std::to_string(s.count) : "";
        // The tooltip carries the full text, which the visible label may show only in part.
        std::string title = "<title>" + html(times + ": " + s.text + count) + "</title>";
        if (s.kind == RtzcStepKind::Arrow) {
            // The count is added after the cut, so a long text cannot push it out of the label.
            std::string label = html(cut(std::to_string(s.kindNo) + ": " + s.text, 34) + count);
            o += "<g class=\"arrow\" data-from=\"" + std::to_string(chart.lines[s.from].window) + "\" data-to=\"" +
                 std::to_string(chart.lines[s.to].window) + "\" data-kind=\"" + std::to_string(s.kindNo) +
                 "\" data-count=\"" + std::to_string(s.count) + "\" data-text=\"" + html(s.text) + "\">" + title;
            // A window that sends to itself would give a line of no length, so a small loop is
            // drawn: 30 to the right, 12 down and back to the lifeline.
            if (s.from == s.to) {
                o += "<path d=\"M" + std::to_string(x1) + "," + std::to_string(y - 6) + " h30 v12 h-30\" " +
                     "marker-end=\"url(#head)\"/>";
                o += "<text x=\"" + std::to_string(x1 + 34) + "\" y=\"" + std::to_string(y) + "\">" + label + "</text>";
            } else {
                o += "<line x1=\"" + std::to_string(x1) + "\" y1=\"" + std::to_string(y) + "\" x2=\"" +
                     std::to_string(x2) + "\" y2=\"" + std::to_string(y) + "\" marker-end=\"url(#head)\"/>";
                // The midpoint is the same for arrows to the left and to the right, so the label
                // needs no case of its own.
                o += "<text x=\"" + std::to_string((x1 + x2) / 2) + "\" y=\"" + std::to_string(y - 4) +
                     "\" text-anchor=\"middle\">" + label + "</text>";
            }
            o += "</g>\n";
        } else if (s.kind == RtzcStepKind::Stub) {
            // A stub has no receiver, so it is a short dashed line of fixed length from the
            // sender, without an arrowhead.
            o += "<g class=\"stub\" data-from=\"" + std::to_string(chart.lines[s.from].window) + "\" data-kind=\"" +
                 std::to_string(s.kindNo) + "\" data-count=\"" + std::to_string(s.count) + "\">" + title +
                 "<line x1=\"" + std::to_string(x1) + "\" y1=\"" + std::to_string(y) + "\" x2=\"" +
                 std::to_string(x1 + 40) + "\" y2=\"" + std::to_string(y) + "\"/><text x=\"" + std::to_string(x1 + 44) +
                 "\" y=\"" + std::to_string(y + 4) + "\">" +
                 html(cut(std::to_string(s.kindNo) + ": " + s.text, 24) + " (no receiver)" + count) + "</text></g>\n";
        } else {
            // Joins, leaves and marks concern one lifeline; their from and to are equal, so x1
            // alone places them. They are drawn as a circle, a cross and a small square.
            const char *cls = s.kind == RtzcStepKind::Join ? "join" : s.kind == RtzcStepKind::Leave ? "leave" : "mark";
            o += std::string("<g class=\"") + cls + "\" data-window=\"" + std::to_string(chart.lines[s.from].window) +
                 "\" data-count=\"" + std::to_string(s.count) + "\">" + title;
            if (s.kind == RtzcStepKind::Join)
                o += "<circle cx=\"" + std::to_string(x1) + "\" cy=\"" + std::to_string(y) + "\" r=\"6\"/>";
            else if (s.kind == RtzcStepKind::Leave)
                o += "<path d=\"M" + std::to_string(x1 - 6) + "," + std::to_string(y - 6) + " l12,12 M" +
                     std::to_string(x1 + 6) + "," + std::to_string(y - 6) + " l-12,12\"/>";
            else
                o += "<rect x=\"" + std::to_string(x1 - 4) + "\" y=\"" + std::to_string(y - 4) +
                     "\" width=\"8\" height=\"8\"/>";
            o += "<text x=\"" + std::to_string(x1 + 10) + "\" y=\"" + std::to_string(y + 4) + "\">" +
                 html(cut(s.text, 30) + count) + "</text></g>\n";
        }
    }
    o += "</svg>\n</body></html>\n";
    return o;
}
