// The memory manager: every allocation of the library and the daemon goes
// through znMalloc/znCalloc/znRealloc/znFree (tagged, optionally tracked) or,
// for small records, through the free lists znMemFlAlloc/znMemFlFree.
#pragma once

#include "platform/platform.h"

#include <cstdarg>
#include <cstdint>

// The allocator's contract, written once:
// - znMalloc, znCalloc and znRealloc never return null. When the platform
//   cannot give the memory, the registered purge routines are run and the
//   request is retried; after two purge rounds the program ends with
//   "Out of memory.\n" on standard error and exit status 3.
// - A request whose byte count cannot be represented (count x size, or the
//   tracking overhead, beyond 32 bits) is memory that cannot be had: it takes
//   the out-of-memory path; a short block is never handed out.
// - A tag is a constant text naming what the block is for ("Hash Entry"); it is
//   kept by address, never copied, and must live as long as the process.
// - The mode is chosen once, at the first call of any entry point: tracking
//   when ZN_MEMDBG is set and ZN_PURIFY is not (guard words, per-tag totals,
//   ZN_MEMWATCH traffic lines), plain otherwise. A damaged guard or the free of
//   an address that is not a live tracked block ends the program in tracking
//   mode; in plain mode znFree(nullptr) does nothing.
// - Single-threaded: no locks anywhere.

// Returns size bytes (uninitialised); never null.
inline void *znMalloc(uint32_t size, const char *tag);
// Returns count x size zero bytes; a zero count or size counts as 1 (count 0
// and size 5 give 5 bytes); never null.
void *znCalloc(uint32_t count, uint32_t size, const char *tag);
// Resizes block to size bytes, keeping the contents up to the smaller size;
// the block takes the new tag. A null block acts as znMalloc(size, tag).
// Never null; the old address is no longer valid afterwards.
void *znRealloc(void *block, uint32_t size, const char *tag);
// Gives a block back. Null is ignored in plain mode and an internal error in
// tracking mode.
inline void znFree(void *block);

// A routine that receives one report line (no line end).
typedef void (*ZnMemLineWriter)(const char *line);
// The default line writer: the line and a new line on standard output.
void znMemStatsDefaultWriter(const char *line);
// Writes the usage report line by line to writer (tracking mode only; in plain
// mode it writes nothing): maximum and current usage, live bytes per tag, and
// the serials of unfreed blocks of the watched tag.
void znMemStats(ZnMemLineWriter writer);

// A routine that may give memory back when an allocation fails.
typedef void (*ZnMemPurgeRoutine)();
// Registers a purge routine (most recent first). znOnExitRunAll empties the
// list at its end (znMemPurgeRelease).
void znMemPurgeAdd(ZnMemPurgeRoutine routine);
// Runs every registered purge routine, most recent first; keeps the list.
void znMemPurge();
// Runs each purge routine once more and empties the list (called at the end
// of znOnExitRunAll; the argument is ignored).
void znMemPurgeRelease(void *unused);

// The out-of-memory handler behind every entry point: attempt 0 and 1 run a
// purge round and return so that the caller retries; attempt 2 (or a purge
// routine that itself runs out of memory) prints the usage report and ends the
// program with status 3.
void znMemOutOfMemory(int attempt);
// Takes the out-of-memory path for a request that can never be met (a size
// that does not fit 32 bits): purge rounds, then the end of the program.
// Does not return.
[[noreturn]] void znMemExhausted();

// How the allocator reports what its own floor cannot: the free of an address
// that is no live tracked block, an Internal Error of the error layer, and the
// formatting of the usage report's serial lines, done by the library's
// formatter. The messages floor installs its table while the program starts
// (before main), so every report takes that floor's path. A program built on
// the ground floor alone keeps the defaults: the text "znMem: Internal Error:
// Attempt to free unallocated space - %lX" shown with znShowText, then
// znExitFatal (status 3); and the C library's vsnprintf.
struct ZnMemReportHooks {
    // Reports the free of block, which is no live tracked block; ends the
    // program (the allocator ends it with znExitFatal should it return).
    void (*unallocated)(const void *block);
    // Formats one report line into buffer (size bytes, always terminated);
    // returns what vsnprintf returns.
    int (*vformat)(char *buffer, int size, const char *format, va_list args);
};
// Installs the members of hooks that are not null (copied); null puts every
// default back.
void znMemSetReportHooks(const ZnMemReportHooks *hooks);

// Small-block free lists. Requests of up to 160 bytes are served from twenty
// size classes (8, 16, ..., 160 bytes) carved from chunks of ZN_BLOCKSIZE
// bytes (default 32000); larger requests, and every request when ZN_MEMDBG,
// ZN_PURIFY or ZN_MEMFLDISABLE is set, go to znMalloc with the class size.
// Returns a block of at least size bytes (contents not cleared); never null.
// The tag is used only when the request goes to znMalloc.
void *znMemFlAlloc(uint32_t size, const char *tag);
// Gives back a block of znMemFlAlloc; size must be the one given at allocation.
// The block is reused first by the next request of its class. Null is ignored
// while the lists are on and goes to znFree while they are off.
void znMemFlFree(void *block, uint32_t size);
// The last clean-up of znOnExitRunAll: releases the list heads and
// switches the lists off. Blocks handed back afterwards that lie inside chunks
// are kept (never passed to the platform's free); chunks are never released.
void znMemFlRelease(void *unused);

// The plain mode's common case of znMalloc and znFree, inline: one platform
// call for a size that needs no adjusting. Everything else (the first call,
// tracking, size 0, a failed request) goes to the allocator proper.
extern bool znMemPlainMode;  // set once the first call has chosen the plain mode
// znMalloc after `failures` failed platform requests of this one.
void *znMemMallocSlow(uint32_t size, const char *tag, int failures);
void znMemFreeSlow(void *block);

inline void *znMalloc(uint32_t size, const char *tag) {
    if (znMemPlainMode && size - 1 < 0x7FFFFFFFu) {
        void *p = platAlloc.malloc(size);
        if (p != nullptr) return p;
        return znMemMallocSlow(size, tag, 1);
    }
    return znMemMallocSlow(size, tag, 0);
}

inline void znFree(void *block) {
    if (znMemPlainMode) {
        if (block != nullptr) platAlloc.free(block);
        return;
    }
    znMemFreeSlow(block);
}
