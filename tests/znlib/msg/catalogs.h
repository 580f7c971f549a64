// Helpers of the catalog tests: scratch directories, catalog files written
// with the compiler's code, QDIR, and catching raised errors.
// (A helper of this folder only: tests/znlib/msg/<what>.h; shared ones are in
// tests/support.)
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tools/zmbc/zmbc_core.h"
#include "znlib/err/znerr.h"
#include "znlib/msg/znmsg.h"

// A fresh directory for the running test, with a trailing separator.
std::string ScratchDir();
// The build tree's catalog folder and the fixtures folder (trailing separator).
std::string BuiltCatalogDir();
std::string FixtureDir();
void SetEnv(const char *name, const char *value);
// QDIR = dirs joined by ';'.
void SetQdir(const std::string &a, const std::string &b = "");
void WriteBytes(const std::string &path, const std::string &bytes);
std::string ReadBytes(const std::string &path);
bool FileExists(const std::string &path);
// Compiles source into dir/name.zmb; returns the path.
std::string WriteCatalog(const std::string &dir, const std::string &name, const std::string &source,
                         const char *release = nullptr, const ZmbcLayout &layout = ZmbcLayout());

// What a raise delivered to a trap.
struct Caught {
    bool raised = false;         // false when body returned
    int32_t errClass = 0;        // class of the raise
    ErrorObject *err = nullptr;  // the pending chain (one reference held)
    ~Caught();
    int32_t Number() const { return znErrGetNumber(err); }
    std::string Text() const;  // text of the first object
    std::string Catalog() const;
    std::string Routine() const;
};
// Runs body under a trap of mask -1 and absorbs what it raises.
void CatchRaise(const std::function<void()> &body, Caught *caught);
// znMsgGenerateStatic with the arguments given here; its static text.
char *Generate(MessageCatalog *cat, int32_t number, ...);
