# The catalog compiler's files, named once for the two builds that make it:
# tools/zmbc (the zmbc target) and, in a cross build, catalogs/ (a copy for
# the build machine). zmbc needs only the standard library and the catalog
# file's constants (lib/znlib/msg/zncatfmt.h, free of dependencies).
set(zmbc_dir ${CMAKE_SOURCE_DIR}/tools/zmbc)
set(zmbc_sources ${zmbc_dir}/zmbc_core.cpp ${zmbc_dir}/zmbc_main.cpp)
set(zmbc_headers ${zmbc_dir}/zmbc_core.h ${CMAKE_SOURCE_DIR}/lib/znlib/msg/zncatfmt.h)
