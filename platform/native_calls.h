// The calls beneath the counting layer of platform/windows.cpp: our own on
// Linux (platform/emulated_calls.cpp), kernel32's and user32's on Windows
// (platform/kernel32_calls.cpp). Each behaves as the call of the same name
// in platform/windows.h, without counting or injected failures.
#pragma once

#include "platform/windows_types.h"

namespace kvtiff::platform::native {

HGLOBAL GlobalAlloc(WindowsFlags flags, WindowsSize bytes);
void* GlobalLock(HGLOBAL block);
int GlobalUnlock(HGLOBAL block);
HGLOBAL GlobalFree(HGLOBAL block);
HFILE OpenFile(const char* fileName, OFSTRUCT* reOpenBuff, WindowsFlags style);
int lstrlen(const char* string);
char* lstrcpy(char* destination, const char* source);
// Sets *rect; nothing for a null rect.
void SetRect(Rect* rect, std::int16_t left, std::int16_t top, std::int16_t right,
             std::int16_t bottom);

// The storage that freed blocks left for reuse goes back to the system
// (nothing on Windows, whose heap keeps its own).
void DropFreedStorage();

}  // namespace kvtiff::platform::native
