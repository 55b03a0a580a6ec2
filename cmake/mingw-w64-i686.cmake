# Cross-building for 32-bit Windows, tests run through Wine:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
set(KVTIFF_MINGW_PROCESSOR i686)
# SSE2, which every processor that runs today's 32-bit Windows has, for the
# vector code and for floating point computed as on x86-64.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
