// rtzc's picture of the traffic: the record file that `rtzc monitor
// --record` writes (every list entry, event and multicast with its time), its
// reader and the daemon trace's reader, both into one chart, and the chart
// drawn as one self-contained HTML page (an SVG sequence chart).
#pragma once

#include "ipc/ipcmon.h"
#include "ipc/ipcrec.h"
#include "rtz/client/rtzsession.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// --- the record file (docs/joining.md, "Recording and charts") ---

// The first line of a record file.
constexpr char RTZC_RECORD_MAGIC[] = "rtz-record 1";

// Milliseconds of the wall clock since 1970-01-01 UTC.
uint64_t RtzcNowMs();
// The wall-clock time ms as ISO 8601 UTC with milliseconds
// ("2027-01-03T08:16:58.123Z").
std::string RtzcIsoTime(uint64_t ms);
// A message's payload as a short text for people: a string as it is, a
// number in decimal, raw bytes in hex, a nested message as KIND:TEXT, else
// the type's name.
std::string RtzcPayloadText(const IpcMessage *m);

// Each writes one line to f (the caller opened it and wrote nothing yet but
// lines of these): the magic line; a context as listed at the start; an
// event; a multicast's monitor copy. Texts are escaped (\\, \t, \n, \r and
// other control bytes as \xHH), so a line never breaks.
void RtzcRecordStart(FILE *f);
void RtzcRecordContext(FILE *f, uint64_t ms, const RtzListContext *c);
void RtzcRecordEvent(FILE *f, uint64_t ms, const IpcMonEvent *e);
void RtzcRecordData(FILE *f, uint64_t ms, int32_t outerKind, uint32_t sender, const IpcMessage *m);

// --- the chart ---

// One lifeline: a tool's window (index 0 is the daemon, window 0).
struct RtzcChartLine {
    uint32_t window;      // the window (0: the daemon)
    std::string name;     // the process name ("" when not known)
    uint32_t pid;         // the process id (0 when not known)
    std::string context;  // the context id's text ("" when none seen)
};

enum class RtzcStepKind : uint8_t {
    Join,   // a CONTEXT (or a context listed at the start): the lifeline begins
    Leave,  // a SHUTDOWN or a forgotten window
    Mark,   // INIT, REGISTER, UNREGISTER: a note on the lifeline
    Arrow,  // one delivery: from the sender to a receiver
    Stub,   // a multicast nobody received
};

// One step of the chart, in time order.
struct RtzcChartStep {
    uint64_t ms;        // when (record: wall clock; trace: the daemon's tick)
    uint64_t lastMs;    // of a grouped step, when the last of the group was
    RtzcStepKind kind;  // what it is
    size_t from;        // its lifeline (an arrow's sender)
    size_t to;          // an arrow's receiver's lifeline (else as from)
    int32_t kindNo;     // the message kind (arrows, REGISTER, UNREGISTER; 0 otherwise)
    std::string text;   // the label: a payload's text, or the mark's name
    uint32_t count;     // how many steps it stands for (1 unless grouped)
};

struct RtzcChart {
    std::vector<RtzcChartLine> lines;  // the lifelines, the daemon first
    std::vector<RtzcChartStep> steps;  // in time order
    bool wallClock;                    // times are wall clock (a record), else the trace's tick
    std::string source;                // the file drawn
    uint64_t deliveries;               // the arrows' count in all (grouping keeps it)
};

// Reads a record file into *chart. False with *error set when the file
// cannot be read or is not a record file; lines it does not know are skipped.
bool RtzcChartFromRecord(const char *path, RtzcChart *chart, std::string *error);
// Reads a daemon trace file (rtz.out) into *chart: requests by their lines,
// a delivery per "   to window" line. False with *error set when it cannot
// be read.
bool RtzcChartFromTrace(const char *path, RtzcChart *chart, std::string *error);

// The most rows a page draws; beyond them steps are grouped.
constexpr size_t RTZC_CHART_ROWS_MAX = 1500;
// Groups the steps until at most maxRows remain: runs of consecutive steps
// are taken together, and within a run the steps of the same kind, lifelines
// and message kind become one with their count. Returns the run length used
// (1: nothing grouped).
size_t RtzcChartThin(RtzcChart *chart, size_t maxRows);
// The page: one HTML document with the chart as inline SVG, styles inline,
// no script and nothing fetched. Every delivery arrow is an element of class
// "arrow" with data-from, data-to (windows), data-kind, data-count and
// data-text; join and leave marks have the classes "join" and "leave"; the
// grouping, when there is one, is said in the element of id "thinning".
std::string RtzcChartHtml(const RtzcChart &chart, size_t groupedBy);
