// The few Windows calls the plug-in makes, as this platform provides them.
//
// Global memory: flat, zero-filled blocks of any size (larger than 64 KiB
// allowed), reached through a handle that GlobalLock turns into a pointer.
// OpenFile takes drive-letter paths ("C:\clips\CLIP007.TIF") and maps them
// onto the local file system through the drive table of platform/control.h,
// the same table the emulated host uses.
//
// Every call is counted; the calls that can fail (GlobalAlloc, GlobalLock,
// OpenFile) can be made to fail on demand (platform/control.h).
#pragma once

#include <cstdint>

#include "host/types.h"

#define KVTIFF_WINDOWS_API extern "C" __attribute__((visibility("default")))

namespace kvtiff {

using HGLOBAL = std::uint32_t;  // 0 is no block
using HFILE = std::int16_t;     // -1 is failure

inline constexpr std::uint16_t GMEM_FIXED = 0x0000;
inline constexpr std::uint16_t GMEM_MOVEABLE = 0x0002;
inline constexpr std::uint16_t GMEM_ZEROINIT = 0x0040;

inline constexpr std::uint16_t OF_READ = 0x0000;
inline constexpr std::uint16_t OF_EXIST = 0x4000;
inline constexpr HFILE HFILE_ERROR = -1;

inline constexpr int kOfsPathNameSize = 128;
struct OFSTRUCT {
  std::uint8_t cBytes;
  std::uint8_t fFixedDisk;
  std::uint16_t nErrCode;
  std::uint8_t reserved[4];
  char szPathName[kOfsPathNameSize];
};

}  // namespace kvtiff

// A block of bytes bytes, zero-filled when flags has GMEM_ZEROINIT (else
// filled with 0xA5); 0 when bytes is 0, above 64 MiB, or there is no memory.
// GMEM_MOVEABLE and GMEM_FIXED blocks behave alike: a block never moves.
// Handles are small numbers, never reused.
KVTIFF_WINDOWS_API kvtiff::HGLOBAL GlobalAlloc(std::uint16_t flags, std::uint32_t bytes);
// The block's bytes, or null for a bad handle or on failure. Counts a lock.
KVTIFF_WINDOWS_API void* GlobalLock(kvtiff::HGLOBAL block);
// Releases one lock; nonzero while the block stays locked. 0 for a bad or
// unlocked handle.
KVTIFF_WINDOWS_API int GlobalUnlock(kvtiff::HGLOBAL block);
// Releases the block: 0 on success, the handle itself on failure (a bad or
// still locked handle).
KVTIFF_WINDOWS_API kvtiff::HGLOBAL GlobalFree(kvtiff::HGLOBAL block);
// With OF_EXIST: opens the file for reading and closes it again, to test
// that it exists as a regular file; a result other than HFILE_ERROR means it
// does. A directory, FIFO, socket or device (also behind a symbolic link)
// counts as no file: it is never waited on nor read. Fills *reOpenBuff:
// cBytes sizeof(OFSTRUCT), szPathName the name as given (cut to fit,
// zero-terminated), nErrCode 0, or 2 when the file or its drive is not
// found, 5 when it can't be opened or is no regular file, 4 for an injected
// failure. No other style is offered: another style, or a null
// argument, gives HFILE_ERROR and writes nothing.
KVTIFF_WINDOWS_API kvtiff::HFILE OpenFile(const char* fileName, kvtiff::OFSTRUCT* reOpenBuff,
                                          std::uint16_t style);
// 0 for a null string.
KVTIFF_WINDOWS_API int lstrlen(const char* string);
// Copies source with its terminating zero and returns destination; null when
// either is null. The strings must not overlap.
KVTIFF_WINDOWS_API char* lstrcpy(char* destination, const char* source);
// Does nothing for a null rect.
KVTIFF_WINDOWS_API void SetRect(kvtiff::Rect* rect, std::int16_t left, std::int16_t top,
                                std::int16_t right, std::int16_t bottom);
// Counted; has no effect on this platform.
KVTIFF_WINDOWS_API void UnlockSegment(std::uint16_t segment);
