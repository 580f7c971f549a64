// rtzbridge's journal: every message the broker handed over (and so counts
// delivered) is written to a file before the message callback returns, and
// marked taken once the daemon side has dealt with it; a bridge that was
// killed finds the rest at its next start and hands them on first. The file
// also names the latest runs of the bridge, whose echoes are its own. Safe
// between the MQTT thread (appends) and the loop (takes).
#pragma once

#include "tools/rtzbridge/bridgequeue.h"

#include <cstddef>
#include <cstdint>
#include <mutex>

// The file, numbers little-endian:
//   0  4  magic "RZJ1"
//   4  4  runs named (at most BRIDGE_JOURNAL_RUNS)
//   8  8  records taken: the first ones of the file
//  16 64  run ids, the latest first
//  80 16  zero
//  96     records: 4 bytes topic length, 4 bytes payload length, the topic,
//         the payload. A record cut short at the end (a kill in the middle
//         of a write) is dropped.
constexpr int BRIDGE_JOURNAL_RUNS = 8;
constexpr uint32_t BRIDGE_JOURNAL_HEADER = 96;
constexpr uint64_t BRIDGE_JOURNAL_COMPACT = 1u << 20;  // bytes past which a file with everything taken starts again

struct BridgeJournal {
    std::mutex lock;                     // guards everything below
    int fd;                              // the file, -1 when there is none
    uint64_t records;                    // records in the file
    uint64_t taken;                      // of them, the first ones dealt with
    uint64_t size;                       // bytes in the file
    uint64_t runs[BRIDGE_JOURNAL_RUNS];  // this run's id first, then the earlier ones
    int runCount;                        // entries in runs
    bool failed;                         // a write failed (said once)
};

// Opens or makes the journal at path for the run runId, which it names
// first among the runs, and locks it (flock) while it is open: a journal
// that another process holds is refused. Every record not taken is pushed onto replay (beyond
// its limit), in order; each taken one is shown to seen (for the duplicate
// filter; may be null). Returns false with the reason in why when the file
// cannot be opened, read or written; j then has no file (fd -1) and every
// call below does nothing.
bool BridgeJournalOpen(BridgeJournal *j, const char *path, uint64_t runId, BridgeQueue *replay,
                       void (*seen)(void *context, const BridgeItem *item), void *context, char *why, size_t size);
// Appends a record (topic and length bytes at payload) before returning.
// False when it could not be written (the first failure says so on
// standard error).
bool BridgeJournalAppend(BridgeJournal *j, const char *topic, const void *payload, uint32_t length);
// Marks the oldest record not taken as taken; when every record is taken
// and the file is past BRIDGE_JOURNAL_COMPACT bytes, it starts again empty.
void BridgeJournalTake(BridgeJournal *j);
// Records not yet taken.
uint64_t BridgeJournalPending(BridgeJournal *j);
// Closes the file (kept for the next start).
void BridgeJournalClose(BridgeJournal *j);
