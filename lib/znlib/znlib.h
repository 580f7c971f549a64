// The utility library's start for a program: what a program that links znlib
// (the messages floor) calls before it uses the library.
#pragma once

// Installs the messages floor's report hooks in the allocator (ZnMemReportHooks
// of mem/znmem.h): a free of an address that is no live block is then
// dispatched as the Internal Error "Attempt to free unallocated space - ADDR"
// of the facility "znMem" (logged, shown as a fatal report, status 3), and the
// lines of the usage report are formatted by the library's formatter. Call it
// at the start of main. A program that does not call it keeps the ground
// floor's plain reports (the bare text on the console or in a box, status 3).
// Allocates nothing and reads no switch; calling it again does no harm.
void znlibInit();
