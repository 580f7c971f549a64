// Paths of the library: split into drive, directory, base name and extension,
// composed again, made canonical (absolute, one separator style, no "." or
// ".." components, "~" from HOME). The separator and whether drive letters
// exist come from the platform's file services (platform/platfs.h): with
// drives the separator is '\' and '/' is accepted on input to
// canonicalisation; without them it is '/' and '\' is an ordinary character.
#pragma once

// Status codes of the file and path layer.
constexpr int znPathOk = 0;        // success
constexpr int znPathNoCwd = 1;     // the current directory cannot be read (znGetCwd)
constexpr int znPathInvalid = 2;   // too long, malformed, or a result that would not fit
constexpr int znPathNotFound = 4;  // the object does not exist, or a platform query failed
constexpr int znPathDenied = 7;    // access denied, or a name that cannot be split

// Size of every path buffer of the layer; texts are at most 254 characters.
constexpr int znPathSize = 256;

// Splits path into its drive letter (2 bytes: the letter alone, "" when none),
// directory (up to and including the last separator), base name and extension
// (after the last dot of the file name, without the dot; a leading dot and the
// names "." and ".." belong to the base name). Outputs of 256 bytes, each may
// be null. Returns 0, or 2 for a null path or one of 255 characters or more
// (outputs untouched).
int znPathSplit(const char *path, char *drive, char *dir, char *base, char *ext);

// Composes drive (with or without its colon), dir (a separator is added when it
// lacks one), base and "." ext (only when both are not empty) into out (256
// bytes). Every part is trimmed of white space first and may be null. Returns
// 0, or 2 when the result would reach 255 characters or out is null (out
// untouched).
int znPathCompose(char *out, const char *drive, const char *dir, const char *base, const char *ext);

// Appends the subdirectory sub and a separator to dir (a 256-byte buffer) in
// place; a separator goes between them unless dir is empty or ends in a
// separator (or, with drives, a colon). An empty sub changes nothing. Returns
// 0, or 2 when the result would not fit (dir untouched).
int znPathAppendDir(char *dir, const char *sub);

// Copies path to out (256 bytes) with every run of separators reduced to one
// canonical separator. Returns 0, or 2 for null arguments or a result of 255
// characters or more (out untouched).
int znPathNormSep(const char *path, char *out);

// Writes the current directory (with its drive) and a trailing separator to
// out (256 bytes). Returns 0, or 1 when it cannot be read (out untouched).
int znGetCwd(char *out);

// Writes the canonical form of path to out (256 bytes): absolute, with the
// drive when there are drives, canonical separators, "." and ".." resolved,
// a leading "~" replaced by HOME; a trailing separator is kept. Returns 0; 2
// for an invalid path or a result that would not fit; 4 when HOME is needed
// and not set or a current directory cannot be read. Out is written only on
// success. A ".." that climbs above the root stays at the root.
int znPathCanon(const char *path, char *out);

// Canonicalises path (a 256-byte buffer) in place. The result ends in a
// separator only when the input did (or when it is a root). Returns as
// znPathCanon; on failure path is unchanged.
int znPathCanonInPlace(char *path);
