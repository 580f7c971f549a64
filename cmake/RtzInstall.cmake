# Installation: the programs, the public headers, the static libraries with a
# CMake package (find_package(rtz) gives rtz::znlib, rtz::ipc, rtz::rtzclient
# and rtz::znplatform), and on POSIX a systemd user unit for the daemon.
# zmbc and the catalogs install themselves (tools/zmbc, catalogs/).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(RTZ_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/rtz)
set(RTZ_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/rtz)
set(RTZ_INSTALL_CATALOGDIR ${CMAKE_INSTALL_DATADIR}/rtz/catalogs)

install(TARGETS rtz rtzc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Libraries, lowest first; a library is exported only with everything it links.
install(TARGETS znplatform znground znlib ipc rtzclient EXPORT rtzTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT rtzTargets NAMESPACE rtz:: FILE rtzTargets.cmake
  DESTINATION ${RTZ_INSTALL_CMAKEDIR})

# Headers below include/rtz keep the layout they are included with in the
# tree: "znlib/mem/znmem.h", "platform/platform.h", "ipc/ipcrec.h". The client
# library's are included as "rtz/client/rtzsession.h" (include/rtz/client,
# found along include/, which rtz::rtzclient puts on the path); its earlier
# path "tools/rtzc/rtzsession.h" stays as a header that forwards there.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/lib/znlib DESTINATION ${RTZ_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h" PATTERN "*int.h" EXCLUDE)
install(FILES ${CMAKE_SOURCE_DIR}/platform/platform.h ${CMAKE_SOURCE_DIR}/platform/platwin.h
  ${CMAKE_SOURCE_DIR}/platform/platfs.h DESTINATION ${RTZ_INSTALL_INCLUDEDIR}/platform)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/ipc/ DESTINATION ${RTZ_INSTALL_INCLUDEDIR}/ipc
  FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${CMAKE_SOURCE_DIR}/client/include/rtz/client DESTINATION ${RTZ_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/tools/rtzc/rtzclient.h ${CMAKE_SOURCE_DIR}/tools/rtzc/rtzsession.h
  DESTINATION ${RTZ_INSTALL_INCLUDEDIR}/tools/rtzc)

configure_package_config_file(${CMAKE_SOURCE_DIR}/packaging/rtzConfig.cmake.in
  ${CMAKE_BINARY_DIR}/packaging/rtzConfig.cmake
  INSTALL_DESTINATION ${RTZ_INSTALL_CMAKEDIR}
  PATH_VARS RTZ_INSTALL_INCLUDEDIR RTZ_INSTALL_CATALOGDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/rtzConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/rtzConfig.cmake
  ${CMAKE_BINARY_DIR}/packaging/rtzConfigVersion.cmake DESTINATION ${RTZ_INSTALL_CMAKEDIR})

# The daemon as a systemd user service, searching the installed catalogs. The
# unit is written at install time, so that it names the prefix actually used
# (cmake --install --prefix).
if(NOT WIN32)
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

install(FILES ${CMAKE_SOURCE_DIR}/docs/operating.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
include(cmake/RtzCliDocs.cmake)
