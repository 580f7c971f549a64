// The registry of clean-ups: every module that holds a resource for the life of
// the process records a routine and its argument here (only while memory
// debugging is on), and may give its routine an order number.
#pragma once

#include <cstdint>

// A clean-up routine; it receives the argument recorded with it.
typedef void (*ZnExitRoutine)(void *argument);

// With memory debugging on (ZN_MEMDBG or ZN_PURIFY set at the first call of
// znOnExit or znOnExitRemove), records the pair; an equal pair already
// recorded is replaced, so a pair is recorded at most once. Otherwise nothing.
void znOnExit(ZnExitRoutine routine, void *argument);
// With memory debugging on, forgets the pair when it is recorded; otherwise,
// or when it is not, nothing.
void znOnExitRemove(ZnExitRoutine routine, void *argument);
// Gives routine an order number (always recorded, whatever the switches) and
// returns its previous one, or 0 when it had none.
int32_t znOnExitSetOrder(ZnExitRoutine routine, int32_t order);

// Runs every recorded clean-up, the highest order number first (a routine with
// no order reads as 0; among equal orders the sequence is unspecified), and
// forgets each pair just before its routine runs. A pair that a clean-up
// records while this runs is run too. Then, whatever the switches, the
// allocator's own last: znMemPurgeRelease, then znMemFlRelease. Nothing in the daemon calls this: it
// exists so that a test or a tool can release everything the library holds
// and then check, under ZN_MEMDBG, that nothing is left.
void znOnExitRunAll();
