// The daemon's entry on POSIX: runs in the foreground until SIGINT or SIGTERM
// (which destroy the window) or a WM_CLOSE. A refused start says why in one
// line on standard error and still ends with status 0.
#include "daemon/rtzmain.h"

#include "platform/platform.h"
#include "rtz_version.h"
#include "znlib/znlib.h"

#include <cstdio>
#include <cstring>

namespace {

void complain(const char *line) {
    if (platHasConsole()) platConsoleWrite(line);
}

}  // namespace

int main(int argc, char **argv) {
    // rtz --version (-V) prints the project's version; every other argument
    // is left alone, as ever.
    if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
        std::fputs("rtz " RTZ_VERSION "\n", stdout);
        return 0;
    }
    znlibInit();
    RtzStartHooks hooks{nullptr, complain};
    return RtzWinMainWith(&hooks);
}
