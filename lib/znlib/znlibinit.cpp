// The allocator's reports through the error layer: a bad free becomes the
// Internal Error "Attempt to free unallocated space - %lX" of the facility
// "znMem", dispatched, and the usage report's lines are formatted by the
// library's formatter. Installed while the program starts.
#include "znlib/err/znerrdisp.h"
#include "znlib/format/znformat.h"
#include "znlib/mem/znmem.h"

#include <cstdint>

namespace {

void dispatchUnallocated(const void *block) {
    znErrDispatchText("znMem", znSevInternal,
                      znStaticSprintf("Attempt to free unallocated space - %lX",
                                      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(block))));
}

constexpr ZnMemReportHooks kErrorLayerReports = {dispatchUnallocated, znVsnprintf};

// Installs the hooks before main, so that they are in place before any report
// can fire; the link option of the znlib target keeps this file in every
// program that links the library.
struct Installer {
    Installer() { znErrMemInstall(); }
};
Installer installer;

}  // namespace

extern "C" void znErrMemInstall() { znMemSetReportHooks(&kErrorLayerReports); }
