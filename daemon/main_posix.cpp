// The daemon's entry on POSIX: runs in the foreground until SIGINT or SIGTERM
// (which destroy the window) or a WM_CLOSE.
#include "daemon/rtz.h"

int main() { return RtzWinMain(); }
