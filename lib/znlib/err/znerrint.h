// Private to the error module: the process-wide raise state shared by the
// raise and the dispatch.
#pragma once

#include "znlib/err/znerr.h"

// The pending chain variable itself (the raise and the dispatch update it).
ErrorObject **znErrPendingSlot();

// True when obj is one of the objects of chain.
bool znErrInChain(const ErrorObject *chain, const ErrorObject *obj);
// The chain that results from putting err in front of the pending chain old:
// err with old appended behind it, unless one already holds the other (then
// the one that holds both), so that no chain ever loops.
ErrorObject *znErrJoinPending(ErrorObject *err, ErrorObject *old);
