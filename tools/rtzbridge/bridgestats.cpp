// The counter line of rtzbridge: one table of names and fields.
#include "tools/rtzbridge/bridgestats.h"

#include <cstdio>

namespace {

// Every counter by the name the line gives it, in the order of the line.
const struct {
    const char *name;
    // A pointer to member, so the table serves whichever BridgeCounters is passed in. A counter
    // without a row here is missing from the line.
    std::atomic<uint64_t> BridgeCounters::*field;
} names[] = {
    {"seen", &BridgeCounters::seen},
    {"carried", &BridgeCounters::carried},
    {"not-carried", &BridgeCounters::notCarried},
    {"not-local", &BridgeCounters::notLocal},
    {"monitor-bad", &BridgeCounters::monBad},
    {"overflow", &BridgeCounters::overflow},
    {"published", &BridgeCounters::published},
    {"publish-failed", &BridgeCounters::pubFailed},
    {"received", &BridgeCounters::received},
    {"delivered", &BridgeCounters::delivered},
    {"own", &BridgeCounters::own},
    {"mismatch", &BridgeCounters::mismatch},
    {"forged", &BridgeCounters::forged},
    {"duplicate", &BridgeCounters::duplicate},
    {"oversize", &BridgeCounters::oversize},
    {"malformed", &BridgeCounters::malformed},
    {"in-overflow", &BridgeCounters::inOverflow},
    {"send-failed", &BridgeCounters::sendFailed},
    {"missing", &BridgeCounters::missing},
    {"connects", &BridgeCounters::connects},
    {"takeovers", &BridgeCounters::takeovers},
    {"joins", &BridgeCounters::joins},
};

}  // namespace

// Each counter is loaded on its own while other threads may be adding, so the line is not a
// snapshot of one moment.
void BridgeCountersFormat(const BridgeCounters *c, char *out, size_t size) {
    if (size == 0) return;
    size_t at = 0;
    int n = snprintf(out, size, "counters");
    at = n > 0 ? static_cast<size_t>(n) : 0;
    for (const auto &e : names) {
        // snprintf returns the length it wanted, so at can pass size, and size - at would then
        // wrap. With size 16 and zero counters, "counters" and " seen=0" bring at to 15; "
        // carried=0" has room for its zero byte only, at becomes 25, and the loop ends.
        if (at >= size) break;
        n = snprintf(out + at, size - at, " %s=%llu", e.name, static_cast<unsigned long long>((c->*e.field).load()));
        if (n < 0) break;
        at += static_cast<size_t>(n);
    }
}
