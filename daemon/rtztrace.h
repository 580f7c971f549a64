// The daemon's trace writer: one line per request and handler step, appended
// to the trace file rtz.out.
#pragma once

#include <cstdint>

// Characters of a line's field that the trace shows; the rest is cut.
constexpr uint32_t RtzTraceFieldMax = 50;

// Appends "RTZ:  text   field   number at time tick" and CR LF to the trace
// file when it exists. field may be null ("(null)"); only its first 50
// characters are written. Never allocates and never reports; the first failed
// open turns tracing off for the rest of the process.
void RtzTrace(const char *text, const char *field, uint32_t number);

// The trace file's path: RTZ_TRACE_DIR and "rtz.out", a build setting.
const char *RtzTracePath();
// For tests only: points the trace writer at another file, which gets a fresh
// try even where the last one failed to open.
void RtzTraceSetPath(const char *path);
