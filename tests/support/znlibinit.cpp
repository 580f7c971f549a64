// Calls znlibInit before main in every test program that links the messages
// floor, as the programs of bin/ do at the start of theirs, so that the
// allocator's reports take the error layer's path in the tests too.
#include "znlib/znlib.h"

namespace {

struct Start {
    Start() { znlibInit(); }
};
Start start;

}  // namespace
