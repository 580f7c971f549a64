// A tool written against the earlier header paths of the client library: it
// still builds, and opens a session that finds no daemon.
#include "tools/rtzc/rtzclient.h"
#include "tools/rtzc/rtzsession.h"

const char *OldPathNoDaemonText() {
    RtzSession s = {};
    int status = RtzSessionOpen(&s, nullptr);
    if (status == RTZ_OK) RtzSessionClose(&s);
    return RtzClientFindDaemon() == 0 ? RtzStatusText(status) : "a daemon was found";
}
