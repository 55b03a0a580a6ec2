// The calls beneath the counting layer on Windows: kernel32's and user32's
// own, as the plug-in's module imports them, one for each line of
// platform/call_list.h. A program that links the counting layer defines
// functions of the same names, which take the place of the import
// libraries' for the linker; so the real ones are found here in their
// modules by name, once, when first called.

// First, before <windows.h> defines the constants' names as macros.
#include "platform/native_calls.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// Here the names are our functions', not <windows.h>'s macros for the
// ANSI calls and the old UnlockSegment.
#undef lstrlen
#undef lstrcpy
#undef UnlockSegment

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

}  // namespace

// Our types have Win32's layouts, so each call is made through a pointer of
// its own list line's type.
static_assert(sizeof(::OFSTRUCT) == sizeof(kvtiff::OFSTRUCT));
static_assert(sizeof(::RECT) == sizeof(kvtiff::WindowsRect));

#define KVTIFF_BENEATH_kernel32(name, result, parameters, arguments, real)               \
  result name parameters {                                                               \
    static const auto beneath = Real<result(WINAPI*) parameters>("kernel32.dll", #real); \
    return beneath arguments;                                                            \
  }
#define KVTIFF_BENEATH_user32(name, result, parameters, arguments, real)               \
  result name parameters {                                                             \
    static const auto beneath = Real<result(WINAPI*) parameters>("user32.dll", #real); \
    return beneath arguments;                                                          \
  }
// A call Win32 lacks does nothing.
#define KVTIFF_BENEATH_none(name, result, parameters, arguments, real) \
  result name parameters {                                             \
    static_cast<void> arguments;                                       \
  }
#define KVTIFF_NATIVE_CALL(name, kind, result, parameters, arguments, fails, module, real) \
  KVTIFF_BENEATH_##module(name, result, parameters, arguments, real)
KVTIFF_WINDOWS_CALLS(KVTIFF_NATIVE_CALL)
#undef KVTIFF_NATIVE_CALL

void DropFreedStorage() {}

}  // namespace kvtiff::platform::native
