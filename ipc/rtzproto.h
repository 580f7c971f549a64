// The daemon's protocol in one place: the request codes a tool sends to the
// window "RTZ", the codes and word parameters the daemon sends back, the
// request buffer, the CONTEXT layout, the results of a request, and the
// requests of the monitor window. The daemon, the client library and the
// tests all take them from here.
#pragma once

#include <cstdint>

// The title and class of the daemon's window, which tools find it by. A
// macro, so that it can be pasted into a literal.
#define RTZ_DAEMON_TITLE "RTZ"

// Request codes (dwData of WM_COPYDATA to "RTZ").
constexpr uint32_t RTZ_REQ_INIT = 1824;
constexpr uint32_t RTZ_REQ_REGISTER = 1825;
constexpr uint32_t RTZ_REQ_UNREGISTER = 1826;
constexpr uint32_t RTZ_REQ_SEND = 1827;
constexpr uint32_t RTZ_REQ_SHUTDOWN = 1828;
constexpr uint32_t RTZ_REQ_CONTEXT = 1829;
constexpr uint32_t RTZ_REQ_DATA = 1833;  // daemon to client only (a delivery); unknown when received

// The INIT notice the daemon sends to every announced client: message number
// and word parameter (the long parameter is the announcing window).
constexpr uint32_t RTZ_MSG_INIT = 1824;
constexpr uint32_t RTZ_INIT_WPARAM = 5700;

// Sizes: every encoded request is received into (and every delivery is sent
// from) a buffer of RTZ_REQUEST_BUFFER bytes; a CONTEXT payload is the 60-byte
// image of the record: links 0-7, two words 8-15, window 16-19, context id
// 20-59.
constexpr uint32_t RTZ_REQUEST_BUFFER = 2048;
constexpr uint32_t RTZ_CONTEXT_PAYLOAD = 60;
constexpr uint32_t RTZ_CONTEXT_LINKS_OFFSET = 0;    // two links (ignored)
constexpr uint32_t RTZ_CONTEXT_WORDS_OFFSET = 8;    // two words (kept)
constexpr uint32_t RTZ_CONTEXT_WINDOW_OFFSET = 16;  // the window (the daemon takes its own)
constexpr uint32_t RTZ_CONTEXT_ID_OFFSET = 20;      // the context id image, to the end

// The WM_COPYDATA result of a request to the daemon: 0 when it was taken (as
// every request always was), RTZ_RESULT_REFUSED when the daemon could not take
// it (its queue or a total is full). A tool that ignores the result sees no
// change.
constexpr int32_t RTZ_RESULT_TAKEN = 0;
constexpr int32_t RTZ_RESULT_REFUSED = -1;

// The daemon's second window, of a class of its own: tools ask it who is there
// and join it as monitors of every multicast. See docs/joining.md; the
// records these codes carry are laid out and coded in ipc/ipcmon.h.
// A macro, so that it can be pasted into a literal.
#define RTZ_MONITOR_TITLE "RTZ monitor"
constexpr uint32_t RTZ_MON_LIST = 1840;       // to the monitor window: send me the lists
constexpr uint32_t RTZ_MON_LIST_PART = 1841;  // from it: a block of list records
constexpr uint32_t RTZ_MON_LIST_END = 1842;   // from it: the end of the lists (8 bytes: contexts, registrations)
constexpr uint32_t RTZ_MON_JOIN = 1843;       // to it: take my window (the word parameter) as a monitor
constexpr uint32_t RTZ_MON_LEAVE = 1844;      // to it: drop my window as a monitor
constexpr uint32_t RTZ_MON_DATA = 1845;       // from it: one multicast that passed (see joining.md)
constexpr uint32_t RTZ_MON_EVENT = 1846;      // from it: a join, leave or delivery (only to monitors that asked)
// The flags word a LIST or a JOIN may carry (4 bytes, little endian; an
// empty payload is flags 0, the answer as it always was).
constexpr uint32_t RTZ_MON_LIST_PROCESSES = 1;  // LIST: add a process record after each context record
constexpr uint32_t RTZ_MON_JOIN_EVENTS = 1;     // JOIN: send me RTZ_MON_EVENT as well
