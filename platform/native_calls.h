// The calls beneath the counting layer of platform/windows.cpp: our own on
// Linux (platform/emulated_calls.cpp), kernel32's and user32's on Windows
// (platform/kernel32_calls.cpp). Each is a call of platform/call_list.h and
// behaves as the call of the same name in platform/windows.h, without
// counting or injected failures.
#pragma once

#include "platform/call_list.h"
#include "platform/windows_types.h"

namespace kvtiff::platform::native {

#define KVTIFF_DECLARE_NATIVE_CALL(name, kind, result, parameters, arguments, fails, module, real) \
  result name parameters;
KVTIFF_WINDOWS_CALLS(KVTIFF_DECLARE_NATIVE_CALL)
#undef KVTIFF_DECLARE_NATIVE_CALL

// The storage that freed blocks left for reuse goes back to the system
// (nothing on Windows, whose heap keeps its own).
void DropFreedStorage();

}  // namespace kvtiff::platform::native
