# cmake -P script: runs PROGRAM with the one argument ARG and writes its
# standard output to OUT; fails when the program does.
execute_process(COMMAND ${PROGRAM} ${ARG} OUTPUT_FILE ${OUT}.new RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ${ARG} failed (${rc})")
endif()
file(RENAME ${OUT}.new ${OUT})
