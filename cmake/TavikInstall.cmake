# The installed package: libtavik_physics.so, the public headers and the exported target
# tavik::tavik_physics, found with find_package(tavik).
include(CMakePackageConfigHelpers)

set(TAVIK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tavik)
install(TARGETS tavik_physics EXPORT tavikTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tavik DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT tavikTargets NAMESPACE tavik:: DESTINATION ${TAVIK_CMAKE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tavikConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/tavikConfig.cmake INSTALL_DESTINATION ${TAVIK_CMAKE_DIR})
# 0.x: minor versions may break the interface
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tavikConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tavikConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/tavikConfigVersion.cmake
  DESTINATION ${TAVIK_CMAKE_DIR})
