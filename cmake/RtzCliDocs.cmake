# Shell completion (bash and zsh) and man pages for rtz, rtzc and rtzbridge,
# written at build time by scripts/gen-cli-docs.py from each program's option
# table (rtzc and rtzbridge print theirs: --print-options; the daemon, which
# takes no options, has packaging/man/rtz.table) and from sections of the
# docs; installed under share/man/man1, share/bash-completion/completions
# and share/zsh/site-functions. Native builds only: the programs must run
# here, and the Windows build has neither shell.
if(CMAKE_CROSSCOMPILING)
  return()
endif()
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(STATUS "no python3: no completions or man pages")
  return()
endif()

set(RTZ_CLIDOCS_DIR ${CMAKE_BINARY_DIR}/clidocs)  # tests/tools/clidocs checks them here
set(gen ${CMAKE_SOURCE_DIR}/scripts/gen-cli-docs.py)
# The docs the pages take their sections from.
set(docs ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/operating.md ${CMAKE_SOURCE_DIR}/docs/joining.md
  ${CMAKE_SOURCE_DIR}/docs/bridge.md)
set(programs rtz rtzc)
if(TARGET rtzbridge)
  list(APPEND programs rtzbridge)
endif()
# The pages carry the date of the source, not of the build, when one is set.
set(RTZ_CLIDOCS_DATE "" CACHE STRING "date of the man pages (YYYY-MM-DD); empty: SOURCE_DATE_EPOCH or today")
set(date_args)
if(RTZ_CLIDOCS_DATE)
  set(date_args --date ${RTZ_CLIDOCS_DATE})
endif()

configure_file(${CMAKE_SOURCE_DIR}/packaging/man/rtz.table.in ${RTZ_CLIDOCS_DIR}/rtz.table @ONLY)
set(outputs)
foreach(prog ${programs})
  set(table ${RTZ_CLIDOCS_DIR}/${prog}.table)
  if(NOT prog STREQUAL "rtz")
    add_custom_command(OUTPUT ${table}
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${prog}> -DARG=--print-options -DOUT=${table}
        -P ${CMAKE_SOURCE_DIR}/cmake/RtzRunToFile.cmake
      DEPENDS ${prog} ${CMAKE_SOURCE_DIR}/cmake/RtzRunToFile.cmake
      COMMENT "The option table of ${prog}" VERBATIM)
  endif()
  set(made ${RTZ_CLIDOCS_DIR}/${prog}.1 ${RTZ_CLIDOCS_DIR}/${prog}.bash ${RTZ_CLIDOCS_DIR}/_${prog})
  add_custom_command(OUTPUT ${made}
    COMMAND ${Python3_EXECUTABLE} ${gen} --table ${table} --root ${CMAKE_SOURCE_DIR} --out ${RTZ_CLIDOCS_DIR} ${date_args}
    DEPENDS ${table} ${gen} ${docs}
    COMMENT "Completion and man page of ${prog}" VERBATIM)
  list(APPEND outputs ${made})
  install(FILES ${RTZ_CLIDOCS_DIR}/${prog}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${RTZ_CLIDOCS_DIR}/${prog}.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME ${prog})
  install(FILES ${RTZ_CLIDOCS_DIR}/_${prog} DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
endforeach()
add_custom_target(clidocs ALL DEPENDS ${outputs})
