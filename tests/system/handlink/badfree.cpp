// An outside program: with the argument "init" it calls znlibInit first; then,
// under ZN_MEMDBG, it frees an address that is no live block.
#include "znlib/mem/znmem.h"
#include "znlib/znlib.h"

#include <cstring>

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "init") == 0) znlibInit();
    void *kept = znMalloc(8, "kept");
    static char notABlock[32];
    znFree(notABlock + 8);
    znFree(kept);  // not reached: the bad free ends the process
    return 0;
}
