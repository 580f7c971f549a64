// File services below the library's path and file layer: status, removal,
// current directory and drive, the time-zone offset, and the path style (the
// separator, whether there are drive letters). One swappable table, so that
// tests can run the drive-letter style on any host.
#pragma once

#include <cstdint>
#include <cstdio>

// What a status query reports.
struct PlatFsStat {
    int64_t mtime;    // modification time, seconds since 1970 (UTC)
    int64_t size;     // size in bytes
    bool isDir;       // the object is a directory
    bool ownerWrite;  // the owner may write it
};

// The file services in force. Paths given to and returned by the routines are
// in the table's own style. Errors are errno values (EACCES, ENOENT, ...).
struct PlatFsServices {
    char separator;     // the canonical separator: '\\' with drives, '/' without
    char altSeparator;  // also a separator on input to canonicalisation, or 0
    bool drives;        // paths may begin with a drive letter and a colon
    // Current directory of the current drive (with the drive when there are
    // drives) into buf; 0, or an errno value (ERANGE when it does not fit).
    int (*getCwd)(char *buf, int size);
    // Current directory of drive (1 for A) with its drive; 0 or an errno value.
    // Without drives every drive number fails.
    int (*getDriveCwd)(int drive, char *buf, int size);
    // Number of the current drive (1 for A); 0 without drives.
    int (*getDrive)();
    // Status of path; 0 or an errno value.
    int (*stat)(const char *path, PlatFsStat *out);
    // Deletes a file; 0 or an errno value.
    int (*unlink)(const char *path);
    // Removes an empty directory; 0 or an errno value.
    int (*rmdir)(const char *path);
    // Opens a file with a C library mode; null (errno set) on failure.
    FILE *(*open)(const char *path, const char *mode);
    // Seconds west of UTC of local standard time.
    long (*timezone)();
};

// The services in force. Tests may replace the table (or single routines)
// and put the build's own back with platFsRestore.
extern PlatFsServices platFs;
// The build's own services: POSIX style ('/', no drives) on POSIX, the
// drive-letter style of the C run-time on Windows.
const PlatFsServices &platFsNative();
void platFsRestore();
