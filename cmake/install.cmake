# What `cmake --install` and the Debian package put in place: the kvtiff
# command in bin/ with its man page and bash completion, the plug-in module in lib/kvtiff/, the host
# library (libkvtiff_host.so, its one header <kvtiff/host_api/kvtiff_host.h>), the codec and pixel
# libraries with their headers under include/kvtiff/, the CMake package
# (kvtiff::host, kvtiff::codec, kvtiff::pixels, kvtiff::tiff_info, kvtiff::common) and a
# pkg-config file.
include(CMakePackageConfigHelpers)
# What has no component of its own is the kvtiff package's.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME main)

install(TARGETS kvtiff RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/command/share/kvtiff.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/command/share/kvtiff.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kvtiff)
install(TARGETS kvtiff_module LIBRARY DESTINATION ${KVTIFF_INSTALL_MODULEDIR})

install(TARGETS kv_common kv_tiff_info kv_codec kv_pixels kvtiff_host EXPORT kvtiffTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The headers keep their folders under include/kvtiff/, and a consumer
# includes them by the library's name: <kvtiff/codec/lzw.h>. Their includes
# of each other ("common/bytes.h" in the tree) are written the same way in
# the installed copies, made here at configure time.
set(KVTIFF_STAGED_HEADERS ${PROJECT_BINARY_DIR}/installed-headers)
function(kvtiff_install_header header relative)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  file(READ ${header} text)
  string(REGEX REPLACE "#include \"((codec|pixels|common|host|tiff)/[^\"]+|kvtiff_version\\.h)\""
         "#include <kvtiff/\\1>" text "${text}")
  set(staged ${KVTIFF_STAGED_HEADERS}/${relative})
  set(old "")
  if(EXISTS ${staged})
    file(READ ${staged} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${staged} "${text}")
  endif()
  get_filename_component(folder ${relative} DIRECTORY)
  install(FILES ${staged} DESTINATION ${KVTIFF_INSTALL_INCLUDEDIR}/${folder})
endfunction()

set(installed_headers)
foreach(target kv_codec kv_pixels)
  get_target_property(headers ${target} KVTIFF_HEADERS)
  list(APPEND installed_headers ${headers})
endforeach()
file(GLOB common_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/common/*.h)
list(APPEND installed_headers ${common_headers} ${PROJECT_SOURCE_DIR}/host/tiff_info.h
     ${PROJECT_SOURCE_DIR}/tiff/tiff_tags.h ${PROJECT_SOURCE_DIR}/host_api/kvtiff_host.h)
foreach(header ${installed_headers})
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${header})
  kvtiff_install_header(${header} ${relative})
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/generated/kvtiff_version.h
        DESTINATION ${KVTIFF_INSTALL_INCLUDEDIR})

install(EXPORT kvtiffTargets NAMESPACE kvtiff:: DESTINATION ${KVTIFF_INSTALL_CMAKEDIR})
configure_package_config_file(cmake/kvtiffConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/kvtiffConfig.cmake
  INSTALL_DESTINATION ${KVTIFF_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR KVTIFF_INSTALL_MODULEDIR)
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

# cpack -G DEB: the package kvtiff with the command, the module, the host
# library and the development files; beside it, where they are built, the
# editors' modules each in a package of its own, so that kvtiff itself
# needs neither framework: kvtiff-mlt (MLT's producer) and
# kvtiff-gstreamer (GStreamer's element).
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
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL main)
set(CPACK_DEBIAN_MAIN_PACKAGE_NAME kvtiff)
if(TARGET mltkvtiff)
  list(APPEND CPACK_COMPONENTS_ALL mlt)
  set(CPACK_DEBIAN_MLT_PACKAGE_NAME kvtiff-mlt)
  set(CPACK_COMPONENT_MLT_DESCRIPTION "kvtiff's producer for MLT (melt, Shotcut, Kdenlive)")
endif()
if(TARGET gstkvtiff)
  list(APPEND CPACK_COMPONENTS_ALL gstreamer)
  set(CPACK_DEBIAN_GSTREAMER_PACKAGE_NAME kvtiff-gstreamer)
  set(CPACK_COMPONENT_GSTREAMER_DESCRIPTION "kvtiff's source element for GStreamer (gst-launch, Pitivi)")
endif()
# The editors' modules use the host library of the kvtiff package: their
# own dependencies are the frameworks' (from dpkg-shlibdeps) and kvtiff.
set(CPACK_DEBIAN_MLT_PACKAGE_DEPENDS "kvtiff (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_DEPENDS "kvtiff (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
include(CPack)
