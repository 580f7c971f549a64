// Environment lookup for the whole library and the daemon.
#pragma once

// Returns the value of the environment variable name in one shared static
// buffer of 512 bytes, or null when the variable is unset or empty. Every call
// overwrites the buffer: copy a value before the next call from anywhere. A
// value of 512 characters or more yields the empty text.
char *znGetEnv(const char *name);
// Copies the value of the environment variable name, cut to 254 characters,
// into out (256 bytes). Returns 0 (znPathOk), or 4 (znPathNotFound) when it is unset or empty (out
// untouched).
int znGetEnvCopy(const char *name, char *out);
