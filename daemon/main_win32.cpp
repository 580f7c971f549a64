// The daemon's entry on Win32.
#include "daemon/rtz.h"

#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return RtzWinMain(); }
