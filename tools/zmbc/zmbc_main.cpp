// zmbc: compiles catalog sources into binary message catalogs; see zmbc_core.h.
#include "zmbc_core.h"

int main(int argc, char **argv) { return ZmbcMain(argc, argv, stdout, stderr); }
