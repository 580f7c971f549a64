// IPC error posting: the record constructors do not raise, they post an
// error object built from the IPC catalog "zipc" and keep it on IpcErrorList.
#pragma once

#include <cstdint>

#include "znlib/err/znerr.h"

struct MessageCatalog;

// IPC error numbers (messages of the catalog "zipc").
constexpr int32_t IpcErrDispatchNew = 1037;   // IpcDispatchIdNew: kind not above 0, or no context
constexpr int32_t IpcErrDispatchCopy = 1038;  // IpcDispatchIdCopy: the copy was refused
constexpr int32_t IpcErrContextCopy = 1070;   // IpcContextIdCopy: the copy failed
constexpr int32_t IpcErrHandlerNew = 1073;    // IpcHandlerNew: the routine is 0

// How many posted errors IpcErrorList keeps; older ones are released.
constexpr int IpcErrorListMax = 100;

// The posted errors, newest first, linked through the objects' own chain;
// null while none has been posted. Holds at most IpcErrorListMax objects.
extern ErrorObject *IpcErrorList;

// Posts IPC error number: builds the error from the catalog's message of that
// number (text and severity from the catalog), or, while the catalog cannot
// be opened, a text error of severity Error with the text
// "  Ipc Error: <number>: Could not open message file zipc.zmb!\n", and puts
// it at the head of IpcErrorList. Raises nothing of its own; a catalog that is
// open but lacks the message raises class 2 from the build, to the caller's
// trap.
void IpcErrorPost(int32_t number);

// Returns the open catalog "zipc", opening it on the first call that can:
// the open runs under a trap of class 2, whose errors are absorbed (the
// library's pending error is left as it was), and errno is left as it was
// found. Returns null while it cannot be opened; every call tries again until
// an open succeeds, after which the catalog is kept and never searched again.
MessageCatalog *IpcCatalogGet();
