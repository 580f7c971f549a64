// The drive-letter path style over host directories: each drive letter is
// mapped to a directory of the host, with a current directory per drive and
// a current drive, so that the drive-letter behaviour of the path and file
// layer can be run and tested on any host. Installed in the platform's file
// services table; znFsDrivesEnd puts the build's own services back.
#pragma once

// Installs the emulation ('\' separators, '/' accepted on input, drive
// letters) with no drive mapped yet and no current drive.
void znFsDrivesBegin();
// Maps letter (A to Z, either case) to the host directory hostRoot, with cwd
// (a path from the drive's root such as "\work\src", or "\") as the drive's
// current directory. The first drive mapped becomes the current drive.
// Returns false for a bad letter, a null or overlong text, or a cwd that does
// not begin with a separator.
bool znFsDrivesMap(char letter, const char *hostRoot, const char *cwd);
// Makes letter the current drive; false when it is not mapped.
bool znFsDrivesSetCurrent(char letter);
// Translates a path of the emulated style to the host path it stands for
// (relative paths are taken from the current directory of their drive) into
// out (size bytes); false for an unmapped drive or a result that does not fit.
bool znFsDrivesHostPath(const char *path, char *out, int size);
// Removes the emulation and puts the build's own file services back.
void znFsDrivesEnd();
