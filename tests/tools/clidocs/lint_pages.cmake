# cmake -P script: mandoc -Tlint -Wall on DIR/PROGRAM.1 for each of PROGRAMS;
# fails on any message (style suggestions included) and when mandoc is
# missing (Debian's mandoc, in scripts/packages.txt).
if(NOT MANDOC)
  message(FATAL_ERROR "no mandoc: install it (scripts/packages.txt; scripts/setup.sh)")
endif()
foreach(prog ${PROGRAMS})
  set(page ${DIR}/${prog}.1)
  if(NOT EXISTS ${page})
    message(FATAL_ERROR "no man page ${page}")
  endif()
  execute_process(COMMAND ${MANDOC} -Tlint -Wall ${page} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
    message(FATAL_ERROR "mandoc -Tlint -Wall ${page} (${rc}):\n${out}")
  endif()
  # And it formats, with the sections a page needs.
  execute_process(COMMAND ${MANDOC} -Thtml ${page} RESULT_VARIABLE rc OUTPUT_VARIABLE text)
  foreach(section NAME SYNOPSIS DESCRIPTION)
    if(NOT text MATCHES "id=\"${section}\"")
      message(FATAL_ERROR "${page} has no ${section} section")
    endif()
  endforeach()
endforeach()
