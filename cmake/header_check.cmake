# Every header of the product's folders compiles on its own, under the
# product's strict warnings, wherever it is included from: a translation
# unit of its own for each, built with the tests. A header that leans on
# another it does not include, or that warns only in code outside the
# product's libraries (its inline functions, its templates), fails here.
set(kvtiff_checked_folders codec pixels tiff resources plugin host common)
set(kvtiff_header_units)
foreach(folder ${kvtiff_checked_folders})
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
       ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  foreach(header ${headers})
    string(MAKE_C_IDENTIFIER ${header} unit)
    set(unit ${PROJECT_BINARY_DIR}/header-check/${unit}.cpp)
    file(CONFIGURE OUTPUT ${unit} CONTENT "#include \"${header}\"\n")
    list(APPEND kvtiff_header_units ${unit})
  endforeach()
endforeach()
add_library(kv_header_check OBJECT ${kvtiff_header_units})
kvtiff_add_includes(kv_header_check PRIVATE)
kvtiff_strict_warnings(kv_header_check)
