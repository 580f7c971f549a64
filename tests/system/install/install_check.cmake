# cmake -P script: install BUILD_DIR into WORK_DIR/prefix, check the installed
# layout, build CONSUMER_DIR against it and run the consumer.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(missing)
foreach(f bin/rtz bin/rtzc bin/zmbc
          share/rtz/catalogs/znlib.zmb share/rtz/catalogs/zipc.zmb
          include/rtz/znlib/mem/znmem.h include/rtz/znlib/format/znformat.h
          include/rtz/znlib/znenv.h include/rtz/platform/platform.h
          include/rtz/ipc/ipcwire.h include/rtz/tools/rtzc/rtzclient.h
          include/rtz/client/rtzclient.h include/rtz/client/rtzsession.h
          include/rtz/tools/rtzc/rtzsession.h
          lib/systemd/user/rtz.service
          share/man/man1/rtz.1 share/man/man1/rtzc.1
          share/bash-completion/completions/rtz share/bash-completion/completions/rtzc
          share/zsh/site-functions/_rtz share/zsh/site-functions/_rtzc)
  if(NOT EXISTS ${prefix}/${f})
    list(APPEND missing ${f})
  endif()
endforeach()
file(GLOB_RECURSE cfg ${prefix}/*/rtzConfig.cmake)
if(NOT cfg)
  list(APPEND missing rtzConfig.cmake)
endif()
if(missing)
  message(FATAL_ERROR "not installed: ${missing}")
endif()

# The earlier header paths only forward to the client library's headers.
foreach(h rtzclient rtzsession)
  file(READ ${prefix}/include/rtz/tools/rtzc/${h}.h text)
  if(NOT text MATCHES "#include \"rtz/client/${h}.h\"")
    message(FATAL_ERROR "tools/rtzc/${h}.h does not forward to rtz/client/${h}.h:\n${text}")
  endif()
endforeach()

# The unit runs the installed daemon on the installed catalogs.
file(READ ${prefix}/lib/systemd/user/rtz.service unit)
foreach(line "ExecStart=${prefix}/bin/rtz" "Environment=QDIR=${prefix}/share/rtz/catalogs")
  string(FIND "${unit}" "${line}\n" at)
  if(at LESS 0)
    message(FATAL_ERROR "unit lacks '${line}':\n${unit}")
  endif()
endforeach()

# Each catalog installed once, under share/rtz/catalogs only.
file(GLOB_RECURSE zmbs RELATIVE ${prefix} ${prefix}/*.zmb)
list(SORT zmbs)
if(NOT zmbs STREQUAL "share/rtz/catalogs/zipc.zmb;share/rtz/catalogs/znlib.zmb")
  message(FATAL_ERROR "catalogs installed as: ${zmbs}")
endif()

# One version, the project's, in every installed program and in the package.
set(programs rtz rtzc zmbc)
if(EXISTS ${prefix}/bin/rtzbridge)
  list(APPEND programs rtzbridge)
endif()
foreach(p ${programs})
  run(${prefix}/bin/${p} --version)
  if(NOT last_output STREQUAL "${p} ${VERSION}\n")
    message(FATAL_ERROR "${p} --version said '${last_output}', not '${p} ${VERSION}'")
  endif()
endforeach()
file(GLOB_RECURSE cfgversion ${prefix}/*/rtzConfigVersion.cmake)
file(READ "${cfgversion}" text)
if(NOT text MATCHES "set\\(PACKAGE_VERSION \"${VERSION}\"\\)")
  message(FATAL_ERROR "the package is not version ${VERSION}:\n${text}")
endif()

run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_COMPILER=${CC}
  "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
# A private runtime directory, so that a daemon of the user is not found.
file(MAKE_DIRECTORY ${WORK_DIR}/run)
file(CHMOD ${WORK_DIR}/run PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
run(${CMAKE_COMMAND} -E env RTZ_RUNTIME_DIR=${WORK_DIR}/run ${WORK_DIR}/consumer/consumer)
message(STATUS "${last_output}")
if(NOT last_output MATCHES "consumer ok: rtz-00042 [|] .* [|] no daemon is running")
  message(FATAL_ERROR "consumer said: ${last_output}")
endif()
