// rtzbridge's settings: the broker, TLS, the user and the password file, the
// topic prefix, the kinds to carry and the limits, from a small file of
// "key = value" lines and from options of the same names. See docs/bridge.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The kinds a bridge carries: up to BRIDGE_KIND_RANGES ranges lo..hi.
constexpr int BRIDGE_KIND_RANGES = 64;
struct BridgeKinds {
    int32_t lo[BRIDGE_KIND_RANGES];  // first kind of each range
    int32_t hi[BRIDGE_KIND_RANGES];  // last kind of each range (lo <= hi)
    int count;                       // ranges in use
};

// Parses "5", "1,2,7", "10-20,40" (blanks allowed around the parts; kinds
// are decimal, may be negative; "none" is the empty set) into *kinds. Returns
// false, with the reason in why (size bytes) and *kinds as it was, otherwise.
bool BridgeKindsParse(const char *text, BridgeKinds *kinds, char *why, size_t size);
// True when kind lies in one of the ranges.
bool BridgeKindsHas(const BridgeKinds *kinds, int32_t kind);

// Everything the bridge is told. Strings are empty when not set.
struct BridgeConfig {
    std::string host;          // broker host name or address ("127.0.0.1")
    int port;                  // broker port; 0: 1883, or 8883 with TLS
    std::string caFile;        // CA certificate file; set: TLS with the broker
    std::string user;          // user name at the broker
    std::string passwordFile;  // file whose first line is the password
    std::string password;      // read from passwordFile by BridgeConfigFinish
    std::string prefix;        // topic prefix ("rtz"): topics are <prefix>/<kind>
    BridgeKinds kinds;         // kinds carried from this host to the broker
    std::string kindsText;     // the kinds as they were given ("none" when not)
    std::string clientId;      // MQTT client id; "rtzbridge-<host>" by default
    std::string journal;       // the journal's file; empty: rtzbridge.journal in the runtime folder; "none"
    uint32_t queueLimit;       // messages each queue holds (default 10000)
    uint32_t keepalive;        // MQTT keepalive in seconds (default 30)
    uint32_t reconnectMin;     // first reconnect delay in seconds (default 1)
    uint32_t reconnectMax;     // longest reconnect delay in seconds (default 30)
    uint32_t daemonPoll;       // ms between looks for the daemon (default 500)
    uint32_t statsInterval;    // seconds between counter lines; 0: none (default)
    uint32_t inflight;         // publications awaiting the broker's ack (default 100)
};

// Fills *c with the defaults (no kinds, no TLS, no user).
void BridgeConfigDefaults(BridgeConfig *c);
// Sets one setting by its name as in the file and the options ("port",
// "ca-file", ...). Returns false with the reason in why when the key is
// unknown, refused ("password") or the value is invalid.
bool BridgeConfigSet(BridgeConfig *c, const char *key, const char *value, char *why, size_t size);
// Reads a configuration file of "key = value" lines ('#' starts a comment
// line; blank lines are skipped). Returns false with the file, the line
// number and the reason in why on the first bad line or when it cannot be read.
bool BridgeConfigReadFile(BridgeConfig *c, const char *path, char *why, size_t size);
// Completes the settings after the file and the options: checks what belongs
// together, reads the password file, and fills the defaults that depend on
// other settings (port, client id from localHost). Returns false with the
// reason in why.
bool BridgeConfigFinish(BridgeConfig *c, const char *localHost, char *why, size_t size);
// True when key names a setting (used to tell options from settings).
bool BridgeConfigKnows(const char *key);
// The key of the i-th setting that is also an option (--password is not:
// it is refused), in the order of the table; null past the last one.
const char *BridgeConfigOption(size_t i);
