// Questions and actions on file-system objects by path: existence of a file
// or directory, modification time, size and kind, and removal. Status codes
// are those of znpath.h (0, 2 invalid path, 4 not found, 7 access denied).
#pragma once

#include <cstdint>

// Kinds of object.
constexpr int znKindDir = 2;     // a directory
constexpr int znKindFile = 3;    // anything that is not a directory
constexpr int znKindEither = 4;  // either (as an argument only)

// 0 when path names an existing object of kind; 4 when it does not (and at
// once, without touching the disk, for a path containing '*' or '?'); 2 for
// an invalid path, or a path ending in a separator asked for as a file. An
// object whose local modification time is 1 or less counts as missing. The
// directory part is made canonical before the query.
int znFileCheck(const char *path, int kind);
// As znFileCheck; on success writes znPathCanon of path to out (256 bytes) and
// returns its status. Every failure of the check gives 4.
int znFileCheckCanon(const char *path, int kind, char *out);
// Queries path: modification time in local standard time (seconds since 1970
// minus the time-zone offset), size in bytes and kind (2 or 3); each output
// may be null. A trailing separator is ignored and a final ".." component is
// queried as "." (so x\.. is x itself). Returns 0 or 4.
int znFileStat(const char *path, int64_t *mtime, int64_t *size, int *kind);
// Kind 3 deletes a file; any other kind removes an empty directory. Returns 0;
// 2 for a path of 255 characters or more; 7 when access is denied or the
// object is a file without owner-write permission (nothing is tried then); 4
// when it does not exist or cannot be removed for another reason.
int znFileRemove(const char *path, int kind);
