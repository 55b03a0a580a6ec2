// The Windows calls the plug-in makes, one line each: its name, its kind
// (WindowsCall::kKind of platform/control.h), its result, its parameters and their names as
// arguments, whether it reports failure (then the counting layer can be told to fail it, and does
// so with the answer of Failed in platform/windows.cpp), and the call beneath it on
// Windows: the module and the name of the real call, or none. The declarations of
// platform/windows.h and platform/native_calls.h, the call kinds of platform/control.h, the
// counting layer of platform/windows.cpp and the forwarding to kernel32 and user32 of
// platform/kernel32_calls.cpp all come from here: a new call is one line, plus our own in
// platform/emulated_calls.cpp.
//
// The types are those of platform/windows_types.h: Win32's shapes on
// Windows, the 16-bit ones of the plug-in's own platform elsewhere.
#pragma once

#include <cstdint>

#include "host/types.h"
#include "platform/windows_types.h"

// SetRect fills user32's 32-bit RECT on Windows (platform/windows.h narrows
// it into the host's Rect for the plug-in), the host's Rect elsewhere.
#if defined(_WIN32)
#define KVTIFF_WINDOWS_SET_RECT(CALL)                                          \
  CALL(SetRect, SetRect, int,                                                  \
       (kvtiff::WindowsRect * rect, int left, int top, int right, int bottom), \
       (rect, left, top, right, bottom), false, user32, SetRect)
#else
#define KVTIFF_WINDOWS_SET_RECT(CALL)                                                 \
  CALL(SetRect, SetRect, void,                                                        \
       (kvtiff::Rect * rect, std::int16_t left, std::int16_t top, std::int16_t right, \
        std::int16_t bottom),                                                         \
       (rect, left, top, right, bottom), false, user32, SetRect)
#endif

// clang-format off
#define KVTIFF_WINDOWS_CALLS(CALL) \
  CALL(GlobalAlloc, GlobalAlloc, kvtiff::HGLOBAL, (kvtiff::WindowsFlags flags, kvtiff::WindowsSize bytes), \
       (flags, bytes), true, kernel32, GlobalAlloc) \
  CALL(GlobalLock, GlobalLock, void*, (kvtiff::HGLOBAL block), (block), true, kernel32, GlobalLock) \
  CALL(GlobalUnlock, GlobalUnlock, int, (kvtiff::HGLOBAL block), (block), false, kernel32, GlobalUnlock) \
  CALL(GlobalFree, GlobalFree, kvtiff::HGLOBAL, (kvtiff::HGLOBAL block), (block), false, kernel32, GlobalFree) \
  CALL(OpenFile, OpenFile, kvtiff::HFILE, (const char* fileName, kvtiff::OFSTRUCT* reOpenBuff, \
       kvtiff::WindowsFlags style), (fileName, reOpenBuff, style), true, kernel32, OpenFile) \
  CALL(lstrlen, Lstrlen, int, (const char* string), (string), false, kernel32, lstrlenA) \
  CALL(lstrcpy, Lstrcpy, char*, (char* destination, const char* source), (destination, source), false, \
       kernel32, lstrcpyA) \
  KVTIFF_WINDOWS_SET_RECT(CALL) \
  /* Win32 has no such call: nothing beneath. */ \
  CALL(UnlockSegment, UnlockSegment, void, (std::uint16_t segment), (segment), false, none, UnlockSegment)
// clang-format on
