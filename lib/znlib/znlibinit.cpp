// znlibInit: the allocator's reports through the error layer. A bad free
// becomes the Internal Error "Attempt to free unallocated space - %lX" of the
// facility "znMem", dispatched, and the usage report's lines are formatted by
// the library's formatter.
#include "znlib/znlib.h"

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

}  // namespace

void znlibInit() { znMemSetReportHooks(&kErrorLayerReports); }
