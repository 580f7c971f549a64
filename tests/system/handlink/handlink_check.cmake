# cmake -P script: compiles SOURCE against the tree's headers and links it with
# LIB_DIR's archives by hand, then runs it twice under ZN_MEMDBG: with "init"
# the bad free must come through the error layer (the fatal report on the
# console and an entry in the error log), without it the ground floor's plain
# text. Both end with status 3.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/logs)
set(program ${WORK_DIR}/badfree)
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
execute_process(
  COMMAND ${CXX} -std=c++17 ${flags} -I${TREE} -I${TREE}/lib ${SOURCE} -o ${program}
          ${LIB_DIR}/libznlib.a ${LIB_DIR}/libznground.a ${LIB_DIR}/libznplatform.a
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "linking by hand failed (${rc}):\n${out}")
endif()

set(lead "znMem: Internal Error: Attempt to free unallocated space - ")
foreach(mode init plain)
  file(REMOVE ${WORK_DIR}/logs/unknown.err)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ZN_MEMDBG=1 ZN_LOGDIR=${WORK_DIR}/logs ${program} ${mode}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 3)
    message(FATAL_ERROR "${mode}: status ${rc}, not 3:\n${err}")
  endif()
  if(mode STREQUAL "init")
    set(want "^\n\\*\\*\\* Fatal error encountered \\*\\*\\*\n${lead}[0-9A-F]+\nAbnormal program termination\n$")
  else()
    set(want "^${lead}[0-9A-F]+\nAbnormal program termination\n$")
  endif()
  if(NOT err MATCHES "${want}")
    message(FATAL_ERROR "${mode}: standard error was:\n[${err}]")
  endif()
  if(mode STREQUAL "init")
    if(NOT EXISTS ${WORK_DIR}/logs/unknown.err)
      message(FATAL_ERROR "init: the error layer logged nothing")
    endif()
    file(READ ${WORK_DIR}/logs/unknown.err log)
    if(NOT log MATCHES "^${lead}[0-9A-F]+\n$")
      message(FATAL_ERROR "init: the error log holds:\n[${log}]")
    endif()
  elseif(EXISTS ${WORK_DIR}/logs/unknown.err)
    message(FATAL_ERROR "plain: the ground floor alone wrote an error log")
  endif()
endforeach()
message(STATUS "a bad free reports through the error layer after znlibInit, plainly without it")
