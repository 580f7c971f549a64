// Finding files along the search path QDIR: first relative to the current
// directory, then in each directory of QDIR (';'-separated), each preceded by
// its version subdirectory "latest".
#pragma once

#include "znlib/znenv.h"  // znGetEnvCopy, long found here

// Searches name as an object of kind (2 directory, 3 file, 4 either): the
// version candidate (latest inside the name's directory) and the name itself,
// then, for names without a drive or an absolute directory, under each QDIR
// element in order. Returns 0 with the canonical path of what was found in out
// (256 bytes); 4 when nothing was found, with name copied to out (cut to 255
// characters); 7 for a name that cannot be split (255 characters or more),
// out untouched. QDIR is read at the first search of the process, and each
// element's presence is checked once and kept.
int znQdirFindKind(const char *name, int kind, char *out);
// znQdirFindKind for a file.
int znQdirFind(const char *name, char *out);
// The version subdirectory placed before every search directory ("latest").
const char *znQdirVersionName();
