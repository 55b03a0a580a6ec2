# Cross-building for 32-bit Windows, tests run through Wine:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
set(KVTIFF_MINGW_PROCESSOR i686)
# Every processor 32-bit Windows has run on since 2001 has SSE2; with it the
# vector code (the PNG filter's lanes) is compiled as vectors, and passed as
# the 64-bit build passes it, rather than split into scalars.
set(CMAKE_C_FLAGS_INIT "-msse2")
set(CMAKE_CXX_FLAGS_INIT "-msse2")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
