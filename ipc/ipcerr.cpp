// IPC error posting: error objects from the catalog "zipc" (or a fixed text
// while it cannot be opened), kept newest first on IpcErrorList.
#include "ipc/ipcerr.h"

#include <cerrno>
#include <cstdio>

#include "znlib/msg/znerrbuild.h"
#include "znlib/msg/znmsg.h"

ErrorObject *IpcErrorList = nullptr;

namespace {

// The catalog "zipc" once it has opened; kept for the life of the process.
MessageCatalog *ipcCatalog = nullptr;

// Cuts the list after its IpcErrorListMax newest objects and releases the
// rest. Nothing reads the old errors, and a client that repeats a refused
// request would otherwise grow the list until memory runs out.
void trimErrorList() {
    ErrorObject *last = IpcErrorList;
    for (int kept = 1; last != nullptr && kept < IpcErrorListMax; kept++) last = last->next;
    if (last == nullptr || last->next == nullptr) return;
    ErrorObject *old = last->next;
    last->next = nullptr;
    znErrFree(old);
}

}  // namespace

MessageCatalog *IpcCatalogGet() {
    if (ipcCatalog != nullptr) return ipcCatalog;
    int savedErrno = errno;
    // A failed open (missing, unreadable or malformed file) raises class 2;
    // the trap absorbs it and the errors it raised, and the next post tries
    // again. Other classes are misuse and go on to the caller's traps.
    znErrTry(
        znErrClassResource, [] { ipcCatalog = znMsgFileOpen("zipc", nullptr, nullptr, nullptr, nullptr); },
        [](int32_t, ErrorObject *) { return znErrAbsorb; });
    errno = savedErrno;
    return ipcCatalog;
}

void IpcErrorPost(int32_t number) {
    MessageCatalog *catalog = IpcCatalogGet();
    ErrorObject *err;
    if (catalog == nullptr) {
        char text[80];
        snprintf(text, sizeof text, "  Ipc Error: %d: Could not open message file zipc.zmb!\n",
                 static_cast<int>(number));
        err = znErrNewText(nullptr, znSevError, text);
    } else {
        err = znErrBuild(nullptr, catalog, number);
    }
    IpcErrorList = IpcErrorList == nullptr ? err : znErrChain(err, IpcErrorList);
    trimErrorList();
}
