// The calls beneath the counting layer on Windows: kernel32's and user32's
// own, as the plug-in's module imports them. A program that links the
// counting layer defines functions of the same names, which take the place
// of the import libraries' for the linker; so the real ones are found here
// in their modules by name, once, when first called.

// First, before <windows.h> defines the constants' names as macros.
#include "platform/native_calls.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// Here the names are our functions', not <windows.h>'s macros for the
// ANSI calls.
#undef lstrlen
#undef lstrcpy

namespace kvtiff::platform::native {
namespace {

// The function name exports from module (loaded already: every Windows
// program has kernel32, and user32 comes with the counting layer's users),
// or the process stops: without it there is no Windows layer.
template <typename F>
F Real(const char* module, const char* name) {
  HMODULE loaded = ::GetModuleHandleA(module);
  if (loaded == nullptr) loaded = ::LoadLibraryA(module);
  FARPROC found = loaded != nullptr ? ::GetProcAddress(loaded, name) : nullptr;
  if (found == nullptr) {
    ::FatalAppExitA(0, name);
  }
  return reinterpret_cast<F>(reinterpret_cast<void*>(found));
}

#define KVTIFF_REAL(module, name) static const auto real = Real<decltype(&::name)>(module, #name)

}  // namespace

static_assert(sizeof(::OFSTRUCT) == sizeof(kvtiff::OFSTRUCT));
static_assert(sizeof(::RECT) == sizeof(kvtiff::WindowsRect));

kvtiff::HGLOBAL GlobalAlloc(WindowsFlags flags, WindowsSize bytes) {
  KVTIFF_REAL("kernel32.dll", GlobalAlloc);
  return real(flags, bytes);
}

void* GlobalLock(kvtiff::HGLOBAL block) {
  KVTIFF_REAL("kernel32.dll", GlobalLock);
  return real(block);
}

int GlobalUnlock(kvtiff::HGLOBAL block) {
  KVTIFF_REAL("kernel32.dll", GlobalUnlock);
  return real(block);
}

kvtiff::HGLOBAL GlobalFree(kvtiff::HGLOBAL block) {
  KVTIFF_REAL("kernel32.dll", GlobalFree);
  return real(block);
}

kvtiff::HFILE OpenFile(const char* fileName, kvtiff::OFSTRUCT* reOpenBuff, WindowsFlags style) {
  KVTIFF_REAL("kernel32.dll", OpenFile);
  return real(fileName, reinterpret_cast<::OFSTRUCT*>(reOpenBuff), style);
}

int lstrlen(const char* string) {
  KVTIFF_REAL("kernel32.dll", lstrlenA);
  return real(string);
}

char* lstrcpy(char* destination, const char* source) {
  KVTIFF_REAL("kernel32.dll", lstrcpyA);
  return real(destination, source);
}

void SetRect(Rect* rect, std::int16_t left, std::int16_t top, std::int16_t right,
             std::int16_t bottom) {
  if (rect == nullptr) return;
  KVTIFF_REAL("user32.dll", SetRect);
  ::RECT wide{};
  real(&wide, left, top, right, bottom);
  *rect = Rect{static_cast<std::int16_t>(wide.left), static_cast<std::int16_t>(wide.top),
               static_cast<std::int16_t>(wide.right), static_cast<std::int16_t>(wide.bottom)};
}

void DropFreedStorage() {}

}  // namespace kvtiff::platform::native
