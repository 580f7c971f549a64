// Uses the installed headers and libraries: formats with the library, reads a
// message from the installed znlib catalog along QDIR, and looks for a daemon
// through the client library (its headers by their installed path; oldpath.cpp
// uses the earlier forwarding path). Prints what it found; exits non-zero on a
// fault.
#include "rtz/client/rtzclient.h"
#include "rtz/client/rtzsession.h"
#include "znlib/format/znformat.h"
#include "znlib/msg/znmsg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// In oldpath.cpp: the status text of a session that found no daemon.
const char *OldPathNoDaemonText();

static char delivered[256];

static int32_t Keep(void *, const char *text) {
    std::snprintf(delivered, sizeof delivered, "%s", text);
    return 0;
}

int main() {
    char buffer[64];
    znSnprintf(buffer, sizeof buffer, "%2$s-%1$05d", 42, "rtz");
    if (std::strcmp(buffer, "rtz-00042") != 0) {
        std::printf("format gave '%s'\n", buffer);
        return 1;
    }
    setenv("QDIR", RTZ_CATALOG_DIR, 1);
    MessageCatalog *catalog = znMsgLibCatalog();
    znMsgText(catalog, 1003, Keep, nullptr);
    if (std::strstr(delivered, "was not found along QDIR") == nullptr) {
        std::printf("catalog gave '%s'\n", delivered);
        return 1;
    }
    // No daemon runs under the test's private runtime directory.
    if (RtzClientFindDaemon() != 0) {
        std::printf("found a daemon\n");
        return 1;
    }
    if (std::strcmp(OldPathNoDaemonText(), RtzStatusText(RTZ_ERR_NO_DAEMON)) != 0) {
        std::printf("the earlier header path gave '%s'\n", OldPathNoDaemonText());
        return 1;
    }
    std::printf("consumer ok: %s | %s | %s\n", buffer, delivered, OldPathNoDaemonText());
    return 0;
}
