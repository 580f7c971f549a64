# Runs the layer check on the fixture tree and wants exit status 1 and exactly
# the planted faults, one per line, in the check's order: the floors first,
# then the private headers of the platform layer reached from outside it.
# -DPYTHON=... -DSCRIPT=... -DFIXTURE=...
execute_process(COMMAND ${PYTHON} ${SCRIPT} ${FIXTURE} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(want
  "platform/platup.cpp:2: #include \"ipc/ipcrec.h\" goes up from platform to ipc\n"
  "lib/znlib/mem/znmem.cpp:3: #include \"znlib/err/znerr.h\" goes up from znground to znlib\n"
  "daemon/rtzmain.cpp:4: #include \"rtz/client/rtzsession.h\" goes sideways from daemon to client\n"
  "daemon/rtzqueue.cpp:2: #include \"daemon/rtzhandlers.h\" goes up from the daemon's rtzqueue (floor 2) to rtzhandlers (floor 4)\n"
  "daemon/rtzqueue.cpp:4: #include \"daemon/rtzmembers.h\" goes sideways from the daemon's rtzqueue (floor 2) to rtzmembers (floor 2)\n"
  "client/rtzlocal.cpp:2: #include \"../platform/win32/w32.h\" reaches under the platform layer (only platform/ and tests/platform/ may)\n"
  "tests/system/wire_test.cpp:2: #include <platform/win32/w32.h> reaches under the platform layer (only platform/ and tests/platform/ may)\n"
  "tools/peek.cpp:2: #include \"platform/posix/pwin.h\" reaches under the platform layer (only platform/ and tests/platform/ may)\n")
string(CONCAT want ${want})
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "layer check on the fixture: exit ${rc}, want 1\n${out}${err}")
endif()
if(NOT out STREQUAL want)
  message(FATAL_ERROR "layer check on the fixture reported:\n${out}\nwant:\n${want}")
endif()
if(NOT err MATCHES "8 include\\(s\\) break the floors")
  message(FATAL_ERROR "layer check on the fixture: no count in\n${err}")
endif()
