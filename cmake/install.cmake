# What `cmake --install` and the Debian package put in place: the kvtiff
# command in bin/, the plug-in module in lib/kvtiff/, the codec and pixel
# libraries with their headers under include/kvtiff/, the CMake package
# (kvtiff::codec, kvtiff::pixels, kvtiff::tiff_info, kvtiff::common) and a
# pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS kvtiff RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS kvtiff_module LIBRARY DESTINATION ${KVTIFF_INSTALL_MODULEDIR})

install(TARGETS kv_common kv_tiff_info kv_codec kv_pixels EXPORT kvtiffTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${KVTIFF_INSTALL_INCLUDEDIR})

# The headers keep their folders, since they include each other by path.
foreach(target kv_codec kv_pixels)
  get_target_property(headers ${target} KVTIFF_HEADERS)
  foreach(header ${headers})
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${header})
    get_filename_component(folder ${relative} DIRECTORY)
    install(FILES ${header} DESTINATION ${KVTIFF_INSTALL_INCLUDEDIR}/${folder})
  endforeach()
endforeach()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/common/ DESTINATION ${KVTIFF_INSTALL_INCLUDEDIR}/common
        FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_SOURCE_DIR}/tiff/tiff_info.h ${PROJECT_SOURCE_DIR}/tiff/tiff_tags.h
        DESTINATION ${KVTIFF_INSTALL_INCLUDEDIR}/tiff)
install(FILES ${PROJECT_BINARY_DIR}/generated/kvtiff_version.h
        DESTINATION ${KVTIFF_INSTALL_INCLUDEDIR})

install(EXPORT kvtiffTargets NAMESPACE kvtiff:: DESTINATION ${KVTIFF_INSTALL_CMAKEDIR})
configure_package_config_file(cmake/kvtiffConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/kvtiffConfig.cmake
  INSTALL_DESTINATION ${KVTIFF_INSTALL_CMAKEDIR}
  PATH_VARS KVTIFF_INSTALL_INCLUDEDIR KVTIFF_INSTALL_MODULEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/kvtiffConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/kvtiffConfig.cmake
        ${PROJECT_BINARY_DIR}/cmake/kvtiffConfigVersion.cmake
        DESTINATION ${KVTIFF_INSTALL_CMAKEDIR})

# The pkg-config file finds the prefix from its own folder, as the CMake
# package does, so a moved prefix works for both.
set(KVTIFF_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH KVTIFF_PC_PREFIX_FROM_PCDIR /prefix/${KVTIFF_PC_DIR} /prefix)
configure_file(cmake/kvtiff.pc.in ${PROJECT_BINARY_DIR}/cmake/kvtiff.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/cmake/kvtiff.pc DESTINATION ${KVTIFF_PC_DIR})

# cpack -G DEB: one package with the command, the module and the
# development files.
set(CPACK_PACKAGE_NAME kvtiff)
set(CPACK_PACKAGE_VENDOR "kvtiff")
set(CPACK_PACKAGE_CONTACT "kvtiff maintainers <kvtiff@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "TIFF import plug-in on an emulated host, its codecs and the kvtiff command")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}_${PROJECT_VERSION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
include(CPack)
