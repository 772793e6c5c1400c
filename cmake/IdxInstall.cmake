include(CMakePackageConfigHelpers)

install(TARGETS IdxPlatform IdxCommon EXPORT IdxCommonTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# Headers keep their place relative to the source root, so that
# #include "Utils/ConfigLoader.h" works the same for a consumer.
foreach(dir platform Utils storage comm actionlog sort web collections)
  install(DIRECTORY ${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${dir}
    FILES_MATCHING PATTERN "*.h")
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
