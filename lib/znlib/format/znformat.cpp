// The formatting entry points: the two-pass core znSprintf, the caller-buffer
// wrappers, the static formatter whose buffers grow to fit, and the
// static-area growth that the engine's work areas share.
#include "znlib/format/znformat.h"

#include <climits>
#include <cstring>

#include "znlib/exit/znonexit.h"
#include "znlib/format/znprint.h"
#include "znlib/mem/znmem.h"

namespace {

// The static formatter's buffers: attempts go to the work buffer, the result
// is copied to the result buffer. Both only grow.
char *workBuffer;
int32_t workSize;
char *resultBuffer;
int32_t resultSize;

// Ends the argument copy of a formatting call and gives back the 64-bit boxes
// of its table, however the call ends (a raise unwinds through here).
struct StateGuard {
    PrintState *state;
    ~StateGuard() {
        for (int i = 0; i < state->collected; i++)
            if (state->argType[i] == ArgInt64) znMemFlFree(state->argPtr[i], 8);
        va_end(state->args);
    }
};

// A copy of an argument list that is ended however the scope is left.
struct ArgsCopy {
    va_list args;
    ~ArgsCopy() { va_end(args); }
};

}  // namespace

void znStaticGrow(char **area, int32_t *size, int32_t newSize) {
    if (*size >= newSize) return;
    *size = newSize;
    if (*area != nullptr) znOnExitRemove(znFree, *area);
    *area = static_cast<char *>(znRealloc(*area, static_cast<uint32_t>(newSize), "znStaticBuffer"));
    znOnExit(znFree, *area);
}

int znSprintf(char *buffer, int size, int *needed, const char *format, va_list args) {
    if (buffer == nullptr || size <= 0 || format == nullptr) return -1;
    PrintState state;
    va_copy(state.args, args);
    state.buffer = buffer;
    state.out = buffer;
    state.capacity = size - 1;
    state.length = 0;
    state.numbered = 0;
    state.replay = 0;
    state.collected = 0;
    state.highest = 0;
    state.truncated = 0;
    // argType is cleared by the first numbered directive (znPrintCollect): a
    // sequential format never reads it.
    StateGuard guard{&state};

    znPrintScan(format, znPrintEmit, &state);
    if (state.numbered) {
        state.numbered = 0;
        state.length = 0;
        state.replay = 1;
        state.out = buffer;
        znPrintScan(format, znPrintEmit, &state);
    }
    if (needed != nullptr) *needed = state.length + 1;
    if (state.length < size) buffer[state.length] = '\0';
    return state.truncated ? -1 : 0;
}

int znVsnprintf(char *buffer, int size, const char *format, va_list args) {
    return znSprintf(buffer, size, nullptr, format, args);
}

int znSnprintf(char *buffer, int size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int result = znVsnprintf(buffer, size, format, args);
    va_end(args);
    return result;
}

char *znStaticVsprintf(const char *format, va_list args) {
    if (format == nullptr) return nullptr;
    znStaticGrow(&workBuffer, &workSize, 512);
    int64_t k = 1;
    int needed = 0;
    for (;;) {
        ArgsCopy attempt;
        va_copy(attempt.args, args);
        if (znSprintf(workBuffer, workSize, &needed, format, attempt.args) == 0) break;
        if (static_cast<int64_t>(needed) * k > workSize) {
            int64_t grown = static_cast<int64_t>(needed) * (k + 1);
            znStaticGrow(&workBuffer, &workSize, grown > INT32_MAX ? needed : static_cast<int32_t>(grown));
            k += 2;
        } else {
            k += 1;
        }
    }
    znStaticGrow(&resultBuffer, &resultSize, workSize);
    memcpy(resultBuffer, workBuffer, static_cast<size_t>(needed));
    return resultBuffer;
}

char *znStaticSprintf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    char *result = znStaticVsprintf(format, args);
    va_end(args);
    return result;
}
