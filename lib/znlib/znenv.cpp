// znGetEnv: one shared 512-byte buffer, filled through the platform's lookup.
#include "znlib/znenv.h"

#include "platform/platform.h"

namespace {
char envBuffer[512];  // the value of the latest lookup
}

char *znGetEnv(const char *name) {
    envBuffer[0] = '\0';
    if (platGetEnv(name, envBuffer, sizeof envBuffer) == 0) return nullptr;
    return envBuffer;
}
