// The daemon's trace writer: one line per request and handler step, appended
// to the trace file rtz.out.
#pragma once

#include <cstdint>

// Characters of a line's field that the trace shows; the rest is cut.
constexpr uint32_t RtzTraceFieldMax = 50;

// Appends "RTZ:  text   field   number at time tick" and CR LF to the trace
// file when it exists. field may be null ("(null)"); only its first 50
// characters are written. Never allocates; the first failed open turns
// tracing off for the rest of the process and says so once through the hook
// of RtzTraceSetComplain: "rtz: tracing is off: cannot open the trace file
// PATH: WHY".
void RtzTrace(const char *text, const char *field, uint32_t number);

// The line that says tracing went off goes to say (POSIX: the daemon's
// standard error); null, the default, says nothing.
void RtzTraceSetComplain(void (*say)(const char *line));

// The trace file's path: RTZ_TRACE_DIR and "rtz.out", a build setting.
const char *RtzTracePath();
// For tests only: points the trace writer at another file, which gets a fresh
// try even where the last one failed to open.
void RtzTraceSetPath(const char *path);
