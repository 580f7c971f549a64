// The POSIX window system's own entry points, beyond platwin.h: the runtime
// directory and windows reached by socket path. Tests use them to check the
// directory rules and the peer-credential check apart from each other; the
// wire protocol is described in docs/posix-window-system.md.
#pragma once

#include "platform/platwin.h"

#include <cstddef>

// Frame kinds and flags of the wire protocol.
enum : uint8_t {
    PWIN_SEND = 1,   // a sent message; the receiver answers with REPLY or FAIL
    PWIN_POST = 2,   // a posted message; no answer
    PWIN_REPLY = 3,  // the result of a sent message
    PWIN_FAIL = 4,   // a sent message was not delivered; carries the reason text
};
enum : uint8_t {
    PWIN_F_COPYDATA = 1,  // the message is WM_COPYDATA with a request
    PWIN_F_HASDATA = 2,   // the request carries payload bytes (lpData not null)
};
enum : uint32_t {
    PWIN_HEADER = 12,                        // bytes of a frame header
    PWIN_BODY_MAX = PLAT_COPYDATA_MAX + 64,  // the largest frame body accepted
};

// Checks that path is a directory (not a symbolic link) owned by the effective
// user and closed to group and others. Returns true when it is; otherwise
// writes the reason into why (size bytes) and returns false.
bool platPosixCheckDir(const char *path, char *why, size_t size);

// The runtime directory in use: RTZ_RUNTIME_DIR when set, else
// $XDG_RUNTIME_DIR/rtz, else /tmp/rtz-<uid>; created with mode 0700 on first
// use. Returns null (and platWinError says why) when it is refused.
const char *platPosixRuntimeDir();

// Creates an untitled window of a registered class whose endpoint is the
// socket at socketPath, outside the runtime directory. Returns 0 on failure.
PlatHwnd platPosixCreateWindowAt(const char *socketPath, const char *className);

// Sends WM_COPYDATA to the window listening at socketPath, like
// platSendCopyData (the frame is addressed to window to).
intptr_t platPosixSendCopyDataAt(const char *socketPath, PlatHwnd to, PlatHwnd from, uint32_t code, const void *data,
                                 uint32_t length);
