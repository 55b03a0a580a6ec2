// The types and constants of the Windows calls the plug-in makes
// (platform/windows.h), in the shapes of the platform built for: Win32's on
// Windows, the 16-bit ones of the plug-in's own platform elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/types.h"

#if defined(_WIN32)
#define KVTIFF_WINAPI __stdcall
#else
#define KVTIFF_WINAPI
#endif

namespace kvtiff {

#if defined(_WIN32)
using HGLOBAL = void*;  // null is no block
using HFILE = int;      // -1 is failure
using WindowsFlags = unsigned int;
using WindowsSize = std::size_t;
// A Win32 RECT: four 32-bit fields, where the host's Rect has 16-bit ones.
struct WindowsRect {
  std::int32_t left;
  std::int32_t top;
  std::int32_t right;
  std::int32_t bottom;
};
#else
using HGLOBAL = std::uint32_t;  // 0 is no block
using HFILE = std::int16_t;     // -1 is failure
using WindowsFlags = std::uint16_t;
using WindowsSize = std::uint32_t;
using WindowsRect = Rect;
#endif

inline constexpr WindowsFlags GMEM_FIXED = 0x0000;
inline constexpr WindowsFlags GMEM_MOVEABLE = 0x0002;
inline constexpr WindowsFlags GMEM_ZEROINIT = 0x0040;

inline constexpr WindowsFlags OF_READ = 0x0000;
inline constexpr WindowsFlags OF_EXIST = 0x4000;
inline constexpr HFILE HFILE_ERROR = -1;

inline constexpr int kOfsPathNameSize = 128;
struct OFSTRUCT {
  std::uint8_t cBytes;
  std::uint8_t fFixedDisk;
  std::uint16_t nErrCode;
  std::uint8_t reserved[4];
  char szPathName[kOfsPathNameSize];
};
static_assert(sizeof(OFSTRUCT) == 136);

}  // namespace kvtiff
