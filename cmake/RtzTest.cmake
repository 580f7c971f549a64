# rtz_add_test(NAME src...): a GoogleTest executable linked with every project
# library that exists, each test run as its own process (the library's modules
# fix their switches at first use, so tests must not share a process).
function(rtz_add_test name)
  add_executable(${name} ${ARGN})
  foreach(lib rtzcore rtzclient ipc znlib znplatform_fake znplatform)
    if(TARGET ${lib})
      target_link_libraries(${name} PRIVATE ${lib})
    endif()
  endforeach()
  target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "RTZ_SOURCE_DIR=${CMAKE_SOURCE_DIR}\\;RTZ_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()
