# Configures the project in a folder of its own with trace folders written as a
# person writes them, and checks the C string that rtz_config.h makes of each.
# cmake -DSOURCE=<tree> -DWORK=<scratch folder> -P trace_dir_check.cmake
set(cases "D:\\logs" "C:\\rtz" "/var/tmp/rtz" "E:\\a \"b\"")
set(wanted "D:\\\\logs" "C:\\\\rtz" "/var/tmp/rtz" "E:\\\\a \\\"b\\\"")
list(LENGTH cases n)
math(EXPR last "${n} - 1")
foreach(i RANGE ${last})
  list(GET cases ${i} dir)
  list(GET wanted ${i} want)
  file(REMOVE_RECURSE "${WORK}")
  execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${WORK}" -DRTZ_TESTS=OFF -DRTZ_BENCH=OFF
                          "-DRTZ_TRACE_DIR=${dir}"
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configure with RTZ_TRACE_DIR=${dir} failed: ${err}")
  endif()
  file(STRINGS "${WORK}/generated/rtz_config.h" line REGEX "^#define RTZ_TRACE_DIR ")
  if(NOT line STREQUAL "#define RTZ_TRACE_DIR \"${want}\"")
    message(FATAL_ERROR "RTZ_TRACE_DIR=${dir} gave: ${line}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
message(STATUS "every trace folder came out as written")
