# Cross-building for Windows with Debian's mingw-w64 (the POSIX thread
# model, for std::thread), tests run through Wine; for the processor that
# KVTIFF_MINGW_PROCESSOR names (mingw-w64-x86_64.cmake, mingw-w64-i686.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${KVTIFF_MINGW_PROCESSOR})

set(triplet ${KVTIFF_MINGW_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)
set(CMAKE_DLLTOOL ${triplet}-dlltool)
set(CMAKE_OBJDUMP ${triplet}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program and library carries its own C++ and GCC run-time, and the
# thread library, so that nothing but Windows' own DLLs is needed beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
set(ZLIB_USE_STATIC_LIBS ON)

# Tests and tools built here run under Wine.
find_program(KVTIFF_WINE NAMES wine NO_CMAKE_FIND_ROOT_PATH)
if(KVTIFF_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KVTIFF_WINE})
endif()
