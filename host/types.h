// Values that cross the host boundary.
#pragma once

#include <cstdint>

namespace kvtiff {

// A 32-bit address in the host's address space. Records store addresses in
// 4-byte fields. Where a pointer is 32 bits wide (KVTIFF_MACHINE_ADDRESSES),
// an address is the machine pointer itself, and HostResolve is a cast; on a
// 64-bit machine it is a number of the host's own, which the host turns into
// bytes with a bounds check (HostResolve, host/services.h) at the moment of
// use.
using HostAddress = std::uint32_t;

// The address of the host's master pointer to a relocatable block. The block
// is reached by reading that pointer anew at each use: the host may move the
// block at any service call.
using HostHandle = std::uint32_t;

inline constexpr HostAddress kNullAddress = 0;

}  // namespace kvtiff

#if UINTPTR_MAX == UINT32_MAX
#define KVTIFF_MACHINE_ADDRESSES 1
#endif

// The calling convention of the interface's far functions, the entry points
// and the host's services: arguments pushed last first and taken off the
// stack by the callee, which Win32 spells __stdcall (WINAPI). On x86_64
// Windows and elsewhere it is the one convention there is.
#if defined(_WIN32)
#define KVTIFF_FAR_CALL __stdcall
#else
#define KVTIFF_FAR_CALL
#endif

namespace kvtiff {

// RECT: four int16, left, top, right, bottom. In plug-in memory it is this
// struct; in host records it is 8 bytes read with LoadRect and StoreRect.
struct Rect {
  std::int16_t left;
  std::int16_t top;
  std::int16_t right;
  std::int16_t bottom;
};

// Four-character codes are 32-bit numbers whose first character is the most
// significant byte.
constexpr std::int32_t FourCharCode(const char (&code)[5]) {
  return static_cast<std::int32_t>(
      (static_cast<std::uint32_t>(static_cast<std::uint8_t>(code[0])) << 24) |
      (static_cast<std::uint32_t>(static_cast<std::uint8_t>(code[1])) << 16) |
      (static_cast<std::uint32_t>(static_cast<std::uint8_t>(code[2])) << 8) |
      static_cast<std::uint32_t>(static_cast<std::uint8_t>(code[3])));
}

inline constexpr std::int32_t kStillTypeCode = FourCharCode("TIFF");
inline constexpr std::int32_t kSequenceTypeCode = FourCharCode("NTIF");

// Time units per frame of a sequence, and the duration of a still image.
inline constexpr std::int32_t kTimeUnitsPerFrame = 600;
inline constexpr std::int32_t kStillDuration = 0xFFFFFF;

// Result codes of the X entry points.
inline constexpr std::uint8_t kResultDone = 0;
inline constexpr std::uint8_t kResultFailed = 1;
inline constexpr std::uint8_t kResultNotTiff = 3;
inline constexpr std::uint8_t kResultNoMemory = 4;

}  // namespace kvtiff
