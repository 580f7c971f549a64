// What rtzc listeners printed, read as it grows and checked as it is read:
// every delivery "P.N" must be the next number due of sender prefix P (once
// each, in order per sender); other texts are markers, each expected once.
// The load, soak and flood tests count and check their deliveries with it.
// (Shared test helpers: tests/support/<what>.h, <what>.cpp where there is code.)
#pragma once

#include "platform/platwin.h"
#include "tests/support/procs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

// One rtzc listener (of kind 7) and what it has printed so far. The output
// file is read from where the last read stopped, whole lines only.
struct Listener {
    Proc proc{0, -1};
    std::string out;
    long offset = 0;
    std::string partial;
    bool ready = false;
    long deliveries = 0;
    std::map<std::string, int> next;               // prefix to its next number due
    std::map<std::string, std::set<int>> refused;  // numbers of a prefix never due (the daemon refused them)
    std::set<std::string> markers;
    std::string fault;  // the first delivery out of order, if any

    void read() {
        FILE *f = fopen(out.c_str(), "rb");
        if (f == nullptr) return;
        fseek(f, offset, SEEK_SET);
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
            offset += static_cast<long>(n);
            partial.append(buf, n);
        }
        fclose(f);
        size_t start = 0, end;
        while ((end = partial.find('\n', start)) != std::string::npos) {
            line(partial.substr(start, end - start));
            start = end + 1;
        }
        partial.erase(0, start);
    }

    // The next number due of prefix, past those refused.
    int due(const std::string &prefix) {
        int &want = next[prefix];
        auto r = refused.find(prefix);
        while (r != refused.end() && r->second.count(want) > 0) want++;
        return want;
    }

    void line(std::string l) {
        while (!l.empty() && l.back() == '\r') l.pop_back();
        if (l.rfind("ready ", 0) == 0) {
            ready = true;
            return;
        }
        size_t at = l.find(" text=\"");
        if (l.rfind("kind=7 ", 0) != 0 || at == std::string::npos || l.back() != '"') return;
        std::string text = l.substr(at + 7, l.size() - at - 8);
        deliveries++;
        size_t dot = text.rfind('.');
        if (dot == std::string::npos) {
            if (!markers.insert(text).second && fault.empty()) fault = "marker twice: " + text;
            return;
        }
        std::string prefix = text.substr(0, dot);
        int seq = atoi(text.c_str() + dot + 1);
        int want = due(prefix);
        if (seq != want && fault.empty()) fault = text + " where " + prefix + "." + std::to_string(want) + " was due";
        next[prefix] = seq + 1;
    }
};

// Waits up to ms for cond, reading every listener before each test of it.
inline bool waitFor(std::vector<Listener> &ls, uint32_t ms, const std::function<bool()> &cond) {
    for (uint32_t t = platTickCount();; platWinSleep(5)) {
        for (Listener &l : ls) l.read();
        if (cond()) return true;
        if (platTickCount() - t >= ms) return false;
    }
}

inline bool allHave(const std::vector<Listener> &ls, const std::string &marker) {
    return std::all_of(ls.begin(), ls.end(), [&](const Listener &l) { return l.markers.count(marker) > 0; });
}
