# rtz_add_test(NAME [WINDOWS] SOURCES src... LIBS lib...): a GoogleTest
# executable linked with the libraries it names (and GoogleTest), each test run
# as its own process (the library's modules fix their switches at first use, so
# tests must not share a process).
#
# Every test runs through `env`, which hands it RTZ_SOURCE_DIR and (natively)
# RTZ_BINARY_DIR; ctest's ENVIRONMENT property cannot carry two variables
# through test discovery. Under Wine a test process has no console, so an
# error shown to the user becomes a message box: DISPLAY is cleared so that the
# box returns at once instead of waiting on the screen. A test that makes real
# windows of its own but starts no program says WINDOWS and keeps the display;
# tests that start the programs of bin/ (tests/system) are added with
# rtz_add_system_test instead. Every such test starts in the build tree's
# tests/ folder, whatever folder it is declared in: the Windows build finds the
# build tree from there.
# The libraries that stand on the messages floor: a test program that links
# one of them gets tests/support/znlibinit.cpp, which calls znlibInit before
# main as the programs of bin/ do.
set(rtz_znlib_users znlib ipc rtzcore rtzclient rtzbridgecore)
function(rtz_link_znlib_init name)
  foreach(lib ${ARGN})
    if(lib IN_LIST rtz_znlib_users AND TARGET rtztest_znlibinit)
      target_link_libraries(${name} PRIVATE rtztest_znlibinit)
      return()
    endif()
  endforeach()
endfunction()

function(rtz_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "WINDOWS" "" "SOURCES;LIBS")
  # LIBS is never left out: a test that links no library says so with a
  # bare LIBS.
  if(NOT arg_SOURCES OR arg_UNPARSED_ARGUMENTS OR (NOT arg_LIBS AND NOT "LIBS" IN_LIST arg_KEYWORDS_MISSING_VALUES))
    message(FATAL_ERROR "rtz_add_test(${name} SOURCES ... LIBS ...): ${arg_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest_main GTest::gmock)
  rtz_link_znlib_init(${name} ${arg_LIBS})
  if(CMAKE_CROSSCOMPILING)
    # The build tree's Unix path is no drive-letter path for the Windows build:
    # its tests find the build tree relative to their working folder instead.
    if(arg_WINDOWS)
      set(display)
    else()
      set(display "DISPLAY=")
    endif()
    set(launcher env "RTZ_SOURCE_DIR=${CMAKE_SOURCE_DIR}" ${display} ${CMAKE_CROSSCOMPILING_EMULATOR})
  else()
    set(launcher env "RTZ_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "RTZ_BINARY_DIR=${CMAKE_BINARY_DIR}")
  endif()
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endfunction()

# rtz_add_system_test(NAME SOURCES src... LIBS lib... DEPENDS target... TIMEOUT s):
# a GoogleTest executable that runs real processes of the build's bin/ folder
# (RTZ_BIN_DIR), with the child-process helpers of tests/support linked in.
# These tests share the build's trace file, so they never run at the same time
# as each other; each test may take TIMEOUT seconds.
function(rtz_add_system_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "SOURCES;LIBS;DEPENDS")
  if(NOT arg_SOURCES OR NOT arg_TIMEOUT OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "rtz_add_system_test(${name} SOURCES ... LIBS ... DEPENDS ... TIMEOUT s): ${arg_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE rtztest_procs ${arg_LIBS} GTest::gtest_main)
  rtz_link_znlib_init(${name} ${arg_LIBS})
  if(arg_DEPENDS)
    add_dependencies(${name} ${arg_DEPENDS})
  endif()
  target_compile_definitions(${name} PRIVATE RTZ_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    RTZ_CATALOG_DIR="${CMAKE_BINARY_DIR}/catalogs")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES RESOURCE_LOCK rtz_trace_file TIMEOUT ${arg_TIMEOUT})
endfunction()
