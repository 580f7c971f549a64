// Helpers shared by the IPC tests (and the IPC benchmark): the worked
// example's message, expected encodings written cell by cell, and a count of
// the platform blocks that are live.
// (Shared test helpers: tests/support/<what>.h, <what>.cpp where there is code.)
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "platform/platbytes.h"
#include "ipc/ipcrec.h"
#include "platform/platform.h"
#include "tests/support/basic.h"
#include "znlib/mem/znmem.h"

// A copy of s in a block of the library's allocator, as message texts are.
inline char *dupText(const char *s) {
    size_t n = strlen(s) + 1;
    char *t = static_cast<char *>(znMalloc(static_cast<uint32_t>(n), "test text"));
    memcpy(t, s, n);
    return t;
}

// The message of the encoding's worked example: kind 5, source
// (1,2,3,4,"ab",6,7), no destination, size 0, the text "hi", trailer 0.
inline IpcMessage *exampleMessage() {
    IpcMessage *m = IpcMessageNew();
    m->kind = 5;
    m->source = IpcContextIdNew(1, 2, 3, 4, "ab", 6, 7);
    m->type = IpcTypeString;
    m->payload.text = dupText("hi");
    return m;
}

// Builds an expected byte sequence: cells little-endian, texts padded with
// zero bytes, raw bytes as given.
class Bytes {
  public:
    Bytes &cell(uint32_t v) {
        b_.resize(b_.size() + 4);
        platStoreLe32(b_.data() + b_.size() - 4, v);
        return *this;
    }
    Bytes &cells(std::initializer_list<uint32_t> vs) {
        for (uint32_t v : vs) cell(v);
        return *this;
    }
    // A text as the encoder writes it into a zeroed buffer.
    Bytes &text(const std::string &s) {
        uint32_t padded = static_cast<uint32_t>(s.size() / 4 + 1) * 4;
        cell(padded);
        raw(s);
        for (uint32_t i = static_cast<uint32_t>(s.size()); i < padded; i++) b_.push_back(0);
        return *this;
    }
    Bytes &raw(const std::string &s) {
        b_.insert(b_.end(), s.begin(), s.end());
        return *this;
    }
    // A context id: four words, the host name text, two words.
    Bytes &context(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, const std::string &host, uint32_t w4,
                   uint32_t w5) {
        return cells({w0, w1, w2, w3}).text(host).cells({w4, w5});
    }
    Bytes &zeroContext() { return context(0, 0, 0, 0, "", 0, 0); }
    const std::vector<uint8_t> &vec() const { return b_; }
    const uint8_t *data() const { return b_.data(); }
    uint32_t size() const { return static_cast<uint32_t>(b_.size()); }

  private:
    std::vector<uint8_t> b_;
};

// Counts the blocks obtained from the platform allocator and not yet given
// back, by wrapping the platform hooks for the life of the object.
class LiveBlocks {
  public:
    LiveBlocks() {
        saved_ = platAlloc;
        live_ = 0;
        platAlloc.malloc = [](size_t n) {
            void *p = saved_.malloc(n);
            if (p != nullptr) live_++;
            return p;
        };
        platAlloc.calloc = [](size_t c, size_t n) {
            void *p = saved_.calloc(c, n);
            if (p != nullptr) live_++;
            return p;
        };
        platAlloc.realloc = [](void *b, size_t n) {
            void *p = saved_.realloc(b, n);
            if (p != nullptr && b == nullptr) live_++;
            return p;
        };
        platAlloc.free = [](void *b) {
            if (b != nullptr) live_--;
            saved_.free(b);
        };
    }
    ~LiveBlocks() { platAlloc = saved_; }
    long live() const { return live_; }

  private:
    static inline PlatAllocHooks saved_;
    static inline long live_;
};

// Live bytes per memory tag and the current total, as the tracker reports
// them. The tracker must have been switched on (ZN_MEMDBG set before the
// process's first allocation).
struct TrackerReport {
    long current = 0;                   // requested bytes of all live blocks
    std::map<std::string, long> byTag;  // tags with live bytes
};

inline TrackerReport trackerReport() {
    static TrackerReport *report;
    TrackerReport r;
    report = &r;
    znMemStats([](const char *line) {
        long maximum, current, total;
        char name[64];
        if (sscanf(line, "Maximum memory usage=%ld, current memory usage=%ld", &maximum, &current) == 2) {
            report->current = current;
        } else if (sscanf(line, " %63[^:]:%ld", name, &total) == 2) {
            report->byTag[name] = total;
        }
    });
    report = nullptr;
    return r;
}
