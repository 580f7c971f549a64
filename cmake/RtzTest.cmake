# rtz_add_test(NAME src...): a GoogleTest executable linked with every project
# library that exists, each test run as its own process (the library's modules
# fix their switches at first use, so tests must not share a process).
#
# Every test runs through `env`, which hands it RTZ_SOURCE_DIR and (natively)
# RTZ_BINARY_DIR; ctest's ENVIRONMENT property cannot carry two variables
# through test discovery. Under Wine a test process has no console, so an
# error shown to the user becomes a message box: DISPLAY is cleared so that the
# box returns at once instead of waiting on the screen. Tests that need real
# windows (tests/e2e) set themselves up.
function(rtz_add_test name)
  add_executable(${name} ${ARGN})
  foreach(lib rtzcore rtzclient ipc znlib znplatform_fake znplatform)
    if(TARGET ${lib})
      target_link_libraries(${name} PRIVATE ${lib})
    endif()
  endforeach()
  target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock)
  if(CMAKE_CROSSCOMPILING)
    # The build tree's Unix path is no drive-letter path for the Windows build:
    # its tests find the build tree relative to their working folder instead.
    set(launcher env "RTZ_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "DISPLAY=" ${CMAKE_CROSSCOMPILING_EMULATOR})
  else()
    set(launcher env "RTZ_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "RTZ_BINARY_DIR=${CMAKE_BINARY_DIR}")
  endif()
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()
