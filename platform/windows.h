// The few Windows calls the plug-in makes, as this platform provides them.
//
// Built for Linux, the calls are our own (platform/emulated_calls.cpp):
// global memory is flat, zero-filled blocks of any size (larger than 64 KiB
// allowed), reached through a handle that GlobalLock turns into a pointer;
// OpenFile takes drive-letter paths ("C:\clips\CLIP007.TIF") and maps them
// onto the local file system through the drive table of platform/control.h,
// the same table the emulated host uses. Built for Windows, the plug-in's
// module imports the real ones from kernel32 and user32, with their 32- and
// 64-bit shapes: a handle the size of a pointer, a 32-bit HFILE, a RECT of
// four 32-bit fields (which the SetRect below narrows into the host's
// 16-bit Rect). Win32 has no UnlockSegment: the module's start-up defines it
// as nothing.
//
// In the tests and the tools, every call goes through platform/windows.cpp,
// which counts it and can make it fail on demand (platform/control.h)
// before it reaches the calls beneath, our own or kernel32's.
#pragma once

#include <cstdint>

#include "host/types.h"
#include "platform/call_list.h"
#include "platform/windows_types.h"

// The calls of platform/call_list.h. What follows says what they do on
// Linux; on Windows they are kernel32's and user32's, which the README's
// behaviour table compares with these.
//
// GlobalAlloc: a block of bytes bytes, zero-filled when flags has
// GMEM_ZEROINIT (else filled with 0xA5); 0 above 64 MiB or when there is no
// memory. A block of 0 bytes is a handle that can be freed but not locked.
// GMEM_MOVEABLE and GMEM_FIXED blocks behave alike: a block never moves.
// Handles are small numbers, never reused.
//
// GlobalLock: the block's bytes, or null for a bad or freed handle, a block
// of 0 bytes, or on failure. Counts a lock.
//
// GlobalUnlock: releases one lock; nonzero while the block stays locked. 0
// for a bad or unlocked handle.
//
// GlobalFree: releases the block, locked or not: 0 on success (and for the
// null handle), the handle itself for a bad one. The locks of a block freed
// while locked stay outstanding (platform/control.h).
//
// OpenFile, with OF_EXIST: opens the file for reading and closes it again,
// to test that it exists as a regular file; a result other than HFILE_ERROR
// means it does. A directory, FIFO, socket or device (also behind a
// symbolic link) counts as no file: it is never waited on nor read. A name
// of 128 characters or more, which the structure can't hold, is never
// found. The last component's trailing dots and spaces are dropped, as
// Windows drops them, and '/' separates like '\'. Fills *reOpenBuff: cBytes
// sizeof(OFSTRUCT), szPathName the name so written ('\' for '/'), nErrCode
// 0, or 2 when the file or its drive is not found, 5 when it can't be opened
// or is no regular file, 13 for a name too long for the structure, 206 for
// one longer than 259 characters, 4 for an injected failure. No other style
// is offered: another style, or a null argument, gives HFILE_ERROR and
// writes nothing.
//
// lstrlen: 0 for a null string.
//
// lstrcpy: copies source with its terminating zero and returns destination;
// null when either is null. The strings must not overlap.
//
// SetRect: sets *rect; does nothing for a null rect (on Windows, user32's
// on its own RECT: FALSE for a null rect).
//
// UnlockSegment: counted; has no effect on this platform (nor on Windows,
// which has no such call).
#define KVTIFF_DECLARE_WINDOWS_CALL(name, kind, result, parameters, arguments, fails, module, \
                                    real)                                                     \
  extern "C" __attribute__((visibility("default"))) result KVTIFF_WINAPI name parameters;
KVTIFF_WINDOWS_CALLS(KVTIFF_DECLARE_WINDOWS_CALL)
#undef KVTIFF_DECLARE_WINDOWS_CALL

#if defined(_WIN32)
// Sets the host's Rect through user32's SetRect, which the plug-in's calls
// take. Does nothing for a null rect.
inline void SetRect(kvtiff::Rect* rect, std::int16_t left, std::int16_t top, std::int16_t right,
                    std::int16_t bottom) {
  if (rect == nullptr) return;
  kvtiff::WindowsRect wide{};
  ::SetRect(&wide, left, top, right, bottom);
  *rect =
      kvtiff::Rect{static_cast<std::int16_t>(wide.left), static_cast<std::int16_t>(wide.top),
                   static_cast<std::int16_t>(wide.right), static_cast<std::int16_t>(wide.bottom)};
}
#endif
