// Private to the error module: the process-wide raise state shared by the
// raise and the dispatch.
#pragma once

#include "znlib/err/znerr.h"

// The pending chain variable itself (the raise and the dispatch update it).
ErrorObject **znErrPendingSlot();
