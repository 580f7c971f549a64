// znGetEnv: one shared 512-byte buffer, filled through the platform's lookup;
// znGetEnvCopy: a value copied out of it into a path-sized buffer.
#include "znlib/znenv.h"

#include "platform/platform.h"
#include "znlib/fs/znpath.h"
#include "znlib/strings/znstr.h"

namespace {
char envBuffer[512];  // the value of the latest lookup
}

char *znGetEnv(const char *name) {
    envBuffer[0] = '\0';
    if (platGetEnv(name, envBuffer, sizeof envBuffer) == 0) return nullptr;
    return envBuffer;
}

int znGetEnvCopy(const char *name, char *out) {
    const char *value = znGetEnv(name);
    if (value == nullptr || value[0] == '\0' || out == nullptr) return znPathNotFound;
    znStrCopyN(out, value, znPathSize - 1);
    return znPathOk;
}
