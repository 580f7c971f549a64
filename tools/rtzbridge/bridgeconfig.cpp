// rtzbridge's settings: one table of keys, shared by the file and the
// options, and the checks that tie the settings together.
#include "tools/rtzbridge/bridgeconfig.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

namespace {

// Formats a reason into why, cut to size bytes with the ending zero included. A size of 0 writes
// nothing, so a caller that wants no text can pass that.
void say(char *why, size_t size, const char *fmt, ...) {
    if (size == 0) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(why, size, fmt, ap);
    va_end(ap);
}

// A whole decimal number in [min, max].
bool number(const char *text, long long min, long long max, long long *out) {
    // strtoll would skip a leading space and take a '+', so both are refused before it runs. A '-'
    // stays allowed, since kinds can be negative.
    if (text == nullptr || *text == '\0' || *text == ' ' || *text == '+') return false;
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    // errno reports a value outside long long, and *end a tail such as the "x" of "12x". On
    // failure *out keeps its old value.
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    *out = v;
    return true;
}

// Works in place: the start moves forward and trailing blanks and line ends are overwritten with
// zeros. The text must therefore be writable, and the result points into it and lives only as long
// as it does.
const char *trim(char *text) {
    while (*text == ' ' || *text == '\t') text++;
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\r' || text[n - 1] == '\n'))
        text[--n] = '\0';
    return text;
}

// MQTT topic levels of the prefix: not empty, no wildcard, no leading or
// trailing '/', no empty level, no zero byte (the text has none).
bool prefixOk(const char *p) {
    size_t n = strlen(p);
    if (n == 0 || n > 200 || p[0] == '/' || p[n - 1] == '/' || strstr(p, "//") != nullptr) return false;
    return strpbrk(p, "+#") == nullptr;
}

// A setter returns false with the reason in why, or stores the value and returns true.
typedef bool (*Setter)(BridgeConfig *c, const char *value, char *why, size_t size);

// An empty value is refused before the field is touched, so the default or an earlier setting
// survives the failure.
bool setString(std::string *field, const char *value, const char *what, char *why, size_t size) {
    if (*value == '\0') {
        say(why, size, "%s is empty", what);
        return false;
    }
    *field = value;
    return true;
}

// min and max must lie within uint32_t, as the ranges in the settings table do; the cast then
// loses nothing.
bool setCount(uint32_t *field, const char *value, long long min, long long max, const char *what, char *why,
              size_t size) {
    long long v = 0;
    if (!number(value, min, max, &v)) {
        say(why, size, "%s must be a number from %lld to %lld, not \"%s\"", what, min, max, value);
        return false;
    }
    *field = static_cast<uint32_t>(v);
    return true;
}

bool setHost(BridgeConfig *c, const char *v, char *w, size_t n) { return setString(&c->host, v, "broker", w, n); }
bool setPort(BridgeConfig *c, const char *v, char *w, size_t n) {
    // port is an int in the configuration while setCount fills a uint32_t, hence the detour. The
    // minimum of 1 leaves 0 free to mean "not set", which BridgeConfigFinish relies on.
    uint32_t port = 0;
    if (!setCount(&port, v, 1, 65535, "port", w, n)) return false;
    c->port = static_cast<int>(port);
    return true;
}
bool setCa(BridgeConfig *c, const char *v, char *w, size_t n) { return setString(&c->caFile, v, "ca-file", w, n); }
bool setUser(BridgeConfig *c, const char *v, char *w, size_t n) { return setString(&c->user, v, "user", w, n); }
bool setPasswordFile(BridgeConfig *c, const char *v, char *w, size_t n) {
    return setString(&c->passwordFile, v, "password-file", w, n);
}
// Stores nothing and fails for every value, so the key gets this advice instead of "unknown
// setting". BridgeConfigOption also recognises the entry by this function's address.
bool refusePassword(BridgeConfig *, const char *, char *w, size_t n) {
    say(w, n, "a password is never taken here: write it into a file (mode 0600) and name the file with password-file");
    return false;
}
bool setPrefix(BridgeConfig *c, const char *v, char *w, size_t n) {
    if (!prefixOk(v)) {
        say(w, n, "prefix \"%s\" is not a topic prefix (non-empty levels, no '+' or '#', no '/' at either end)", v);
        return false;
    }
    // A broker that maps MQTT onto AMQP (RabbitMQ) turns each '.' into '/'
    // and hands the topic back so: nothing would match the prefix again.
    if (strchr(v, '.') != nullptr) {
        say(w, n,
            "prefix \"%s\" has a '.', which some brokers (RabbitMQ) turn into '/' so that nothing would come back "
            "under it: use '/' or '-' instead",
            v);
        return false;
    }
    c->prefix = v;
    return true;
}
bool setKinds(BridgeConfig *c, const char *v, char *w, size_t n) {
    // kindsText changes only after the list has parsed, so the text and the parsed ranges stay in
    // step.
    if (!BridgeKindsParse(v, &c->kinds, w, n)) return false;
    c->kindsText = v;
    return true;
}
bool setClientId(BridgeConfig *c, const char *v, char *w, size_t n) {
    if (strlen(v) > 200) {
        say(w, n, "client-id is longer than 200 characters");
        return false;
    }
    return setString(&c->clientId, v, "client-id", w, n);
}
bool setJournal(BridgeConfig *c, const char *v, char *w, size_t n) {
    return setString(&c->journal, v, "journal", w, n);
}
// Every setting, by the name it has in the file and (with "--") as an option.
// A count is checked against its range and stored in its field; every other
// setting has a setter of its own.
struct Setting {
    const char *key;                // the name in the file; "--key" as an option
    Setter set;                     // the setter of a setting that is not a count, or null
    uint32_t BridgeConfig::*count;  // a count's field (when set is null)
    long long min, max;             // a count's range
};
// Lookups compare the exact key from top to bottom. The order of the entries is also the order in
// which BridgeConfigOption numbers them.
const Setting settings[] = {
    {"broker", setHost, nullptr, 0, 0},
    {"port", setPort, nullptr, 0, 0},
    {"ca-file", setCa, nullptr, 0, 0},
    {"user", setUser, nullptr, 0, 0},
    {"password-file", setPasswordFile, nullptr, 0, 0},
    {"password", refusePassword, nullptr, 0, 0},
    {"prefix", setPrefix, nullptr, 0, 0},
    {"kinds", setKinds, nullptr, 0, 0},
    {"client-id", setClientId, nullptr, 0, 0},
    {"journal", setJournal, nullptr, 0, 0},
    {"queue-limit", nullptr, &BridgeConfig::queueLimit, 1, 10000000},
    {"keepalive", nullptr, &BridgeConfig::keepalive, 5, 65535},
    {"reconnect-min", nullptr, &BridgeConfig::reconnectMin, 1, 3600},
    {"reconnect-max", nullptr, &BridgeConfig::reconnectMax, 1, 3600},
    {"daemon-poll", nullptr, &BridgeConfig::daemonPoll, 10, 60000},
    {"stats-interval", nullptr, &BridgeConfig::statsInterval, 0, 86400},
    {"inflight", nullptr, &BridgeConfig::inflight, 1, 65535},
};

// The first line of the password file, without its line end.
bool readPassword(const char *path, std::string *out, char *why, size_t size) {
    FILE *f = fopen(path, "r");
    if (f == nullptr) {
        say(why, size, "cannot read the password file %s: %s", path, strerror(errno));
        return false;
    }
    // Like a secure shell's private key: a password that others may read
    // is no secret, and the file is refused until it is its owner's only.
    struct stat st;
    // The mode is taken from the open file, so it belongs to the same file that is read below. 077
    // covers the group and other bits: 0640 leaves 040 and is refused, 0600 leaves 0 and passes.
    if (fstat(fileno(f), &st) == 0 && (st.st_mode & 077) != 0) {
        fclose(f);
        say(why, size,
            "the password file %s is open to others (mode %04o): make it readable by its owner only "
            "(chmod 600 %s)",
            path, static_cast<unsigned>(st.st_mode & 07777), path);
        return false;
    }
    char line[1024];
    bool got = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    // fgets leaves line unset when the file is empty, so its length may be taken only after a
    // successful read. Just the line end is cut; blanks count as part of the password.
    size_t n = got ? strlen(line) : 0;
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    if (n == 0) {
        say(why, size, "the password file %s is empty (the password is its first line)", path);
        return false;
    }
    *out = line;
    return true;
}

}  // namespace

// Turns a list such as "5, 10-20" into lo {5, 10}, hi {5, 20} and count 2. The ranges are gathered
// in out and copied to *kinds only on success, so a bad list leaves the caller's kinds as they
// were.
bool BridgeKindsParse(const char *text, BridgeKinds *kinds, char *why, size_t size) {
    BridgeKinds out = {};
    char copy[1024];
    if (text == nullptr || strlen(text) >= sizeof copy) {
        say(why, size, "kinds: the list is too long");
        return false;
    }
    snprintf(copy, sizeof copy, "%s", text);
    if (strcmp(trim(copy), "none") == 0) {
        *kinds = out;
        return true;
    }
    char *save = nullptr;
    // strtok_r treats a run of commas as one, so "1,,2" gives two items. In "1, ,2" the middle
    // item is a blank, which trims to nothing and fails as a number.
    for (char *part = strtok_r(copy, ",", &save); part != nullptr; part = strtok_r(nullptr, ",", &save)) {
        char *item = const_cast<char *>(trim(part));
        // A range's '-' is the first one after the first character (a leading
        // '-' is the sign of the first kind).
        char *dash = *item != '\0' ? strchr(item + 1, '-') : nullptr;
        long long lo = 0, hi = 0;
        bool ok;
        if (dash != nullptr) {
            *dash = '\0';
            // In "-5--2" the search from the second character finds the middle '-', giving -5 and
            // -2. The int32 limits make the casts below exact.
            ok = number(trim(item), INT32_MIN, INT32_MAX, &lo) && number(trim(dash + 1), INT32_MIN, INT32_MAX, &hi);
        } else {
            ok = number(item, INT32_MIN, INT32_MAX, &lo);
            hi = lo;
        }
        if (!ok || lo > hi) {
            say(why, size, "kinds: \"%s\" is not a kind or a range LO-HI (in \"%s\")", item, text);
            return false;
        }
        // Tested before the store, so count never goes beyond BRIDGE_KIND_RANGES.
        if (out.count == BRIDGE_KIND_RANGES) {
            say(why, size, "kinds: more than %d ranges", BRIDGE_KIND_RANGES);
            return false;
        }
        out.lo[out.count] = static_cast<int32_t>(lo);
        out.hi[out.count] = static_cast<int32_t>(hi);
        out.count++;
    }
    // Reached with no item for an empty text or one made only of commas.
    if (out.count == 0) {
        say(why, size, "kinds: no kind given (\"none\" carries nothing)");
        return false;
    }
    *kinds = out;
    return true;
}

// Both ends of a range belong to it. With a count of 0, as "none" gives, no kind matches.
bool BridgeKindsHas(const BridgeKinds *kinds, int32_t kind) {
    for (int i = 0; i < kinds->count; i++)
        if (kind >= kinds->lo[i] && kind <= kinds->hi[i]) return true;
    return false;
}

// Replaces the whole configuration, so it has to run before any setting is applied.
// BridgeConfigFinish later fills in the port and client id if they are still unset.
void BridgeConfigDefaults(BridgeConfig *c) {
    *c = BridgeConfig{};
    c->host = "127.0.0.1";
    c->prefix = "rtz";
    c->kindsText = "none";
    c->queueLimit = 10000;
    c->keepalive = 30;
    c->reconnectMin = 1;
    c->reconnectMax = 30;
    c->daemonPoll = 500;
    c->inflight = 100;
}

// Lets a caller walk the options from 0 until null. Skipped entries do not use up an index: 4 is
// "password-file" and 5 is "prefix", although "password" stands between them.
const char *BridgeConfigOption(size_t i) {
    for (const Setting &s : settings) {
        if (s.set == refusePassword) continue;  // a setting of the file, refused as an option
        if (i-- == 0) return s.key;
    }
    return nullptr;
}

// Unlike BridgeConfigOption, this also answers true for "password", so a caller can pass that key
// on and get its refusal.
bool BridgeConfigKnows(const char *key) {
    for (const Setting &s : settings)
        if (strcmp(s.key, key) == 0) return true;
    return false;
}

bool BridgeConfigSet(BridgeConfig *c, const char *key, const char *value, char *why, size_t size) {
    // Setters dereference the value at once, so a missing one becomes an empty text, which they
    // then report in their own words.
    const char *v = value != nullptr ? value : "";
    for (const Setting &s : settings) {
        if (strcmp(s.key, key) != 0) continue;
        if (s.set != nullptr) return s.set(c, v, why, size);
        return setCount(&(c->*s.count), v, s.min, s.max, s.key, why, size);
    }
    say(why, size, "unknown setting \"%s\"", key);
    return false;
}

// Each line is applied as it is read. When one fails, reading stops, but the settings from the
// lines before it stay in c.
bool BridgeConfigReadFile(BridgeConfig *c, const char *path, char *why, size_t size) {
    FILE *f = fopen(path, "r");
    if (f == nullptr) {
        say(why, size, "cannot read the configuration file %s: %s", path, strerror(errno));
        return false;
    }
    char line[2048];
    int number = 0;
    bool ok = true;
    while (ok && fgets(line, sizeof line, f) != nullptr) {
        number++;
        size_t len = strlen(line);
        // A full buffer without a line end means that fgets stopped midway; the remainder would
        // otherwise be read as a setting of its own.
        if (len == sizeof line - 1 && line[len - 1] != '\n') {
            say(why, size, "%s:%d: line too long", path, number);
            ok = false;
            break;
        }
        char *text = const_cast<char *>(trim(line));
        // '#' starts a comment only at the beginning of a line; in "user = a#1" it belongs to the
        // value.
        if (*text == '\0' || *text == '#') continue;
        // The first '=' splits the line, so a value may itself contain '='.
        char *eq = strchr(text, '=');
        if (eq == nullptr) {
            say(why, size, "%s:%d: expected \"key = value\"", path, number);
            ok = false;
            break;
        }
        *eq = '\0';
        const char *key = trim(text);
        const char *value = trim(eq + 1);
        // The setter's reason needs its own buffer because it becomes part of the text written to
        // why, after the path and line number.
        char reason[512];
        if (!BridgeConfigSet(c, key, value, reason, sizeof reason)) {
            say(why, size, "%s:%d: %s", path, number, reason);
            ok = false;
        }
    }
    fclose(f);
    return ok;
}

// Call this once the file and the options have been applied: these checks compare settings with
// each other, and the defaults depend on what was left unset.
bool BridgeConfigFinish(BridgeConfig *c, const char *localHost, char *why, size_t size) {
    if (!c->passwordFile.empty() && c->user.empty()) {
        say(why, size, "password-file is set but user is not");
        return false;
    }
    // Defaults count too: setting only reconnect-min to 60 fails against the default maximum of
    // 30.
    if (c->reconnectMin > c->reconnectMax) {
        say(why, size, "reconnect-min (%u) is above reconnect-max (%u)", c->reconnectMin, c->reconnectMax);
        return false;
    }
    if (!c->caFile.empty()) {
        struct stat st;
        // stat also succeeds on a directory, so the type is checked as well.
        if (stat(c->caFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            say(why, size, "cannot read the CA file %s", c->caFile.c_str());
            return false;
        }
    }
    if (!c->passwordFile.empty() && !readPassword(c->passwordFile.c_str(), &c->password, why, size)) return false;
    // These are the usual MQTT ports, 1883 for plain connections and 8883 for TLS; a CA file
    // selects the latter unless a port was given.
    if (c->port == 0) c->port = c->caFile.empty() ? 1883 : 8883;
    // An MQTT broker drops an existing connection when another arrives with the same client id, so
    // the host name keeps bridges on different hosts apart.
    if (c->clientId.empty()) c->clientId = std::string("rtzbridge-") + localHost;
    return true;
}
