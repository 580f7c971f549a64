// Small helpers that the test programs of several folders share, on both
// builds: setting the environment, and a deterministic random generator.
// (Shared test helpers: tests/support/<what>.h, <what>.cpp where there is code.)
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

// Sets (value null: removes) an environment variable of this process. On
// Windows both the process environment, which children inherit, and the C
// library's copy, which getenv reads, are changed.
inline void setEnv(const char *name, const char *value) {
#ifdef _WIN32
    SetEnvironmentVariableA(name, value);
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

inline void setEnv(const char *name, const std::string &value) { setEnv(name, value.c_str()); }

// A small deterministic generator (xorshift), so that generated cases and
// their failures reproduce.
struct TestRng {
    uint64_t state;
    unsigned next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<unsigned>(state >> 11);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<unsigned>(n)); }
};
