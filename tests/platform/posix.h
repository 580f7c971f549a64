// Helpers of the POSIX window-system tests: a runtime directory per test,
// child processes with windows of their own, and waiting for titles.
// (A helper of this folder only: tests/platform/<what>.h; shared ones are in
// tests/support.)
#pragma once

#include "platform/platform.h"
#include "platform/platwin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Every test gets its own runtime directory, so parallel tests never meet.
class PosixWin : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/rtzw-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        runDir = tmpl;
        setenv("RTZ_RUNTIME_DIR", tmpl, 1);
    }
    std::string runDir;
};

// Registers class name with proc; fails the test when it cannot.
inline void registerClass(const char *name, PlatWndProc proc) {
    PlatWindowClass cls{name, proc, 0, nullptr};
    ASSERT_TRUE(platRegisterClass(&cls)) << platWinError();
}

// The default handling of the tests' windows: destroying one (WM_CLOSE does)
// ends its process's loop.
inline intptr_t testDefProc(PlatHwnd hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (msg == PLAT_WM_DESTROY) platPostQuitMessage(0);
    return platDefWindowProc(hwnd, msg, wParam, lParam);
}

// Runs the message loop until the quit message; returns exitCode.
inline int serveUntilQuit(int exitCode) {
    PlatMsg m;
    while (platGetMessage(&m) > 0) platDispatchMessage(&m);
    return exitCode;
}

// Forks a child that runs body and ends with its result. Fork before this
// process makes windows of its own, so that the child inherits none.
inline pid_t forkChild(int (*body)()) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
}

// The exit status of child, or 128 + the signal that ended it.
inline int waitChild(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits up to 10 s for a window with the title; 0 when none appears.
inline PlatHwnd waitForTitle(const char *title) {
    for (int i = 0; i < 5000; i++) {
        PlatHwnd h = platFindWindow(title);
        if (h != 0) return h;
        platWinSleep(2);
    }
    return 0;
}
