include(CMakePackageConfigHelpers)

install(TARGETS IdxPlatform IdxCommon EXPORT IdxCommonTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# Public headers keep their place relative to the source root, so that
# #include "Utils/ConfigLoader.h" works the same for a consumer. Headers
# internal to the library (seams, codecs, wire layouts, store connections)
# are not installed: each says so in its header comment, and is listed here.
# No installed header may include one of them (CI checks the install).
set(IDX_INTERNAL_HEADERS
  platform/entity/EntityStoreSql.h
  platform/file/ZoFileSys.h
  platform/jobmgr/JobManagerTransport.h
  platform/msg/CNMessageCodec.h
  platform/msg/CNXmlDecoder.h
  platform/msg/CNXmlScan.h
  platform/net/CentralServerFormat.h
  platform/net/ZoSocketIo.h
  platform/net/ZoSocketSys.h
  platform/settings/SettingsDb.h)
set(idx_header_excludes "")
foreach(header ${IDX_INTERNAL_HEADERS})
  string(REPLACE "." "\\." pattern "/${header}$")
  list(APPEND idx_header_excludes REGEX ${pattern} EXCLUDE)
endforeach()
foreach(dir platform Utils storage comm actionlog sort web collections)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${dir})
    install(DIRECTORY ${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${dir}
      FILES_MATCHING PATTERN "*.h" ${idx_header_excludes})
  endif()
endforeach()

install(EXPORT IdxCommonTargets NAMESPACE IdxCommon::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/IdxCommon)
configure_package_config_file(cmake/IdxCommonConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/IdxCommonConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/IdxCommon)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/IdxCommonConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/IdxCommonConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/IdxCommonConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/IdxCommon)
