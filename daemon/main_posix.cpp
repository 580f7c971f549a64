// The daemon's entry on POSIX: runs in the foreground until SIGINT or SIGTERM
// (which destroy the window) or a WM_CLOSE. A refused start says why in one
// line on standard error and still ends with status 0.
#include "daemon/rtzmain.h"

#include "platform/platform.h"
#include "znlib/znlib.h"

namespace {

void complain(const char *line) {
    if (platHasConsole()) platConsoleWrite(line);
}

}  // namespace

int main() {
    znlibInit();
    RtzStartHooks hooks{nullptr, complain};
    return RtzWinMainWith(&hooks);
}
