# Installation: the programs, the public headers, the static libraries with a
# CMake package (find_package(rtz) gives rtz::znlib, rtz::ipc, rtz::rtzclient
# and rtz::znplatform), and on POSIX a systemd user unit for the daemon.
# zmbc and the catalogs install themselves (tools/zmbc, catalogs/).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(RTZ_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/rtz)
set(RTZ_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/rtz)
set(RTZ_INSTALL_CATALOGDIR ${CMAKE_INSTALL_DATADIR}/rtz/catalogs)

foreach(prog rtz rtzc)
  if(TARGET ${prog})
    install(TARGETS ${prog} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# Libraries, lowest first; a library is exported only with everything it links.
set(rtz_export_libs)
foreach(lib znplatform znground znlib ipc rtzclient)
  if(TARGET ${lib})
    list(APPEND rtz_export_libs ${lib})
  endif()
endforeach()
if(rtz_export_libs)
  install(TARGETS ${rtz_export_libs} EXPORT rtzTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(EXPORT rtzTargets NAMESPACE rtz:: FILE rtzTargets.cmake
    DESTINATION ${RTZ_INSTALL_CMAKEDIR})
endif()

# Headers keep the layout they are included with in the tree:
# "znlib/mem/znmem.h", "platform/platform.h", "ipc/ipcrec.h", "tools/rtzc/rtzclient.h".
install(DIRECTORY ${CMAKE_SOURCE_DIR}/lib/znlib DESTINATION ${RTZ_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h" PATTERN "*int.h" EXCLUDE)
install(FILES ${CMAKE_SOURCE_DIR}/platform/platform.h ${CMAKE_SOURCE_DIR}/platform/platwin.h
  ${CMAKE_SOURCE_DIR}/platform/platfs.h DESTINATION ${RTZ_INSTALL_INCLUDEDIR}/platform)
if(TARGET ipc)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/ipc/ DESTINATION ${RTZ_INSTALL_INCLUDEDIR}/ipc
    FILES_MATCHING PATTERN "*.h")
endif()
if(TARGET rtzclient)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/tools/rtzc/ DESTINATION ${RTZ_INSTALL_INCLUDEDIR}/tools/rtzc
    FILES_MATCHING PATTERN "*.h")
endif()

configure_package_config_file(${CMAKE_SOURCE_DIR}/packaging/rtzConfig.cmake.in
  ${CMAKE_BINARY_DIR}/packaging/rtzConfig.cmake
  INSTALL_DESTINATION ${RTZ_INSTALL_CMAKEDIR}
  PATH_VARS RTZ_INSTALL_INCLUDEDIR RTZ_INSTALL_CATALOGDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/rtzConfigVersion.cmake
  VERSION 1.0.0 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/rtzConfig.cmake
  ${CMAKE_BINARY_DIR}/packaging/rtzConfigVersion.cmake DESTINATION ${RTZ_INSTALL_CMAKEDIR})

# The daemon as a systemd user service, searching the installed catalogs. The
# unit is written at install time, so that it names the prefix actually used
# (cmake --install --prefix).
if(NOT WIN32 AND TARGET rtz)
  install(CODE "
    set(CMAKE_INSTALL_FULL_DOCDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\")
    set(RTZ_UNIT_BINARY \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/rtz\")
    set(RTZ_UNIT_QDIR \"\${CMAKE_INSTALL_PREFIX}/${RTZ_INSTALL_CATALOGDIR}\")
    configure_file(\"${CMAKE_SOURCE_DIR}/packaging/rtz.service.in\"
      \"${CMAKE_BINARY_DIR}/packaging/unit/rtz.service\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\" TYPE FILE
      FILES \"${CMAKE_BINARY_DIR}/packaging/unit/rtz.service\")
  ")
endif()

if(EXISTS ${CMAKE_SOURCE_DIR}/docs/operating.md)
  install(FILES ${CMAKE_SOURCE_DIR}/docs/operating.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
