// The trace writer: one line per request and handler step, appended to the
// trace file, which is opened, written and closed for every line.
#include "daemon/rtztrace.h"

#include "daemon/rtz.h"

#include "platform/platform.h"
#include "rtz_config.h"

#include <cstdio>
#include <cstring>

namespace {

#ifdef _WIN32
#define RTZ_TRACE_SEP "\\"
#else
#define RTZ_TRACE_SEP "/"
#endif

constexpr size_t kTraceLineMax = 217;  // characters of a line before its CR LF

char tracePath[512] = RTZ_TRACE_DIR RTZ_TRACE_SEP "rtz.out";  // the trace file
void (*complain)(const char *line);                           // says that tracing went off

// Appends text to the line at *len, never beyond kTraceLineMax characters,
// and at most max characters of text.
void put(char *line, size_t *len, const char *text, size_t max) {
    for (size_t i = 0; i < max && text[i] != '\0' && *len < kTraceLineMax; i++) line[(*len)++] = text[i];
}

void putNumber(char *line, size_t *len, uint32_t n) {
    char digits[11];
    size_t k = sizeof digits;
    digits[--k] = '\0';
    do {
        digits[--k] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    put(line, len, digits + k, 10);
}

}  // namespace

void RtzTrace(const char *text, const char *field, uint32_t number) {
    if (RtzState.traceDisabled) return;
    int file = platTraceOpen(tracePath);
    if (file == -1) {
        RtzState.traceDisabled = true;
        // Once, as tracing goes off: a person looking for the trace learns why.
        if (complain != nullptr) {
            char say[sizeof tracePath + 200];
            snprintf(say, sizeof say, "rtz: tracing is off: cannot open the trace file %s: %s\n", tracePath,
                     platTraceOpenError());
            complain(say);
        }
        return;
    }
    platTraceSeekEnd(file);
    char line[kTraceLineMax + 2];
    size_t len = 0;
    put(line, &len, "RTZ:  ", 6);
    put(line, &len, text, kTraceLineMax);
    put(line, &len, "   ", 3);
    put(line, &len, field != nullptr ? field : "(null)", RtzTraceFieldMax);
    put(line, &len, "   ", 3);
    putNumber(line, &len, number);
    put(line, &len, " at time ", 9);
    putNumber(line, &len, platTickCount());
    line[len++] = '\r';
    line[len++] = '\n';
    platTraceWrite(file, line, static_cast<uint32_t>(len));
    platTraceClose(file);
}

const char *RtzTracePath() { return tracePath; }

void RtzTraceSetComplain(void (*say)(const char *line)) { complain = say; }

void RtzTraceSetPath(const char *path) {
    size_t n = std::strlen(path);
    if (n >= sizeof tracePath) n = sizeof tracePath - 1;
    std::memcpy(tracePath, path, n);
    tracePath[n] = '\0';
    RtzState.traceDisabled = false;
}
