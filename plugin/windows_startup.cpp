// The run-time start-up of the plug-in's Windows module, KV-TIFF.DLL: when
// Windows loads the library it runs the library initialisation, as the
// start-up of the plug-in's own platform did, with a local heap of 1024
// bytes. Linked into the module only; the tests link the plug-in's objects
// without it.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// <windows.h> spells the old call as a macro of its own.
#undef UnlockSegment

#include <cstdint>

#include "plugin/entry_points.h"

// Win32 has no segments to unlock: the call the initialisation makes does
// nothing here.
extern "C" void __stdcall UnlockSegment(std::uint16_t) {}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  constexpr std::uint16_t kLocalHeapSize = 1024;
  return LibMain(0, 0, kLocalHeapSize, "") == 1 ? TRUE : FALSE;
}
