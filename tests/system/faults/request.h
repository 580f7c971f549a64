// What the fault tests share: one request to the daemon, as a client's
// WM_COPYDATA reaches it (through HandleCopyData, which traces it and hands
// it to its handler), and pointing QDIR at catalog folders.
// (A helper of this folder only: tests/system/faults/<what>.h; shared ones are in
// tests/support.)
#pragma once

#include "daemon/rtzdispatch.h"

#include "tests/support/basic.h"

#include <cstdint>
#include <string>
#include <vector>

inline void faultRequest(uint32_t sender, uint32_t code, const std::vector<unsigned char> &payload) {
    PlatCopyData request{code, static_cast<uint32_t>(payload.size()), payload.empty() ? nullptr : payload.data()};
    HandleCopyData(sender, &request);
}

// Points QDIR at dir (folders separated by ';'), written with this build's
// separators.
inline void setQdir(std::string dir) {
#ifdef _WIN32
    for (char &c : dir)
        if (c == '/') c = '\\';
#endif
    setEnv("QDIR", dir.c_str());
}
