// The daemon's entry on Win32. Two rtz.exe started at once could both find no
// "RTZ" window and both serve (FindWindowA and CreateWindowExA are two steps),
// so the start takes a named mutex first and holds it for the process's life;
// a daemon that finds it taken does not start. Refusals stay silent here.
#include "daemon/rtzmain.h"
#include "znlib/znlib.h"

#include <windows.h>

namespace {

// The mutex's name, in the session's namespace (as the "RTZ" window is).
constexpr char kStartMutexName[] = "Local\\RTZ daemon";

bool takeStartMutex() {
    HANDLE m = CreateMutexA(nullptr, TRUE, kStartMutexName);
    if (m == nullptr) return false;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(m);
        return false;
    }
    return true;  // never closed: the process's end releases it
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    znlibInit();
    RtzStartHooks hooks{takeStartMutex, nullptr};
    return RtzWinMainWith(&hooks);
}
