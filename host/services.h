// The host's service module as the plug-in imports it.
//
// The services keep the names and argument lists of the host's module, and
// are listed in host/service_list.h. The Windows build imports them from the
// service module RODAZUDA.DLL by the ordinals that plugin/kvtiff.def
// records. On Linux they are resolved by name from the process that loads
// the plug-in: the kvtiff tool and the tests link the emulated host
// (hostsim/), which defines them.
//
// Plug-in memory (locals, strip buffers) is passed as C++ pointers; host
// memory is passed and stored as 32-bit addresses. No service keeps a pointer
// it was given beyond the call.
#pragma once

#include <cstdint>

#include "host/service_list.h"
#include "host/types.h"

#define KVTIFF_HOST_API extern "C" __attribute__((visibility("default")))

namespace kvtiff {

inline constexpr std::int16_t kFromStart = 1;       // HostSetFilePosition mode
inline constexpr std::int16_t kReadPermission = 3;  // HostOpenNamedFile permission

}  // namespace kvtiff

// The services of host/service_list.h, far functions (KVTIFF_FAR_CALL);
// those that report failure are [[nodiscard]].
#define KVTIFF_DECLARE_SERVICE(name, ordinal, result, arguments, fails)           \
  extern "C" KVTIFF_SERVICE_RESULT_##fails __attribute__((visibility("default"))) \
  result KVTIFF_FAR_CALL name arguments;
#define KVTIFF_SERVICE_RESULT_true [[nodiscard]]
#define KVTIFF_SERVICE_RESULT_false
KVTIFF_HOST_SERVICES(KVTIFF_DECLARE_SERVICE)
#undef KVTIFF_DECLARE_SERVICE

#if defined(_WIN32) && defined(KVTIFF_MACHINE_ADDRESSES)
namespace kvtiff {
// The import library names each service by 4 bytes an argument
// (plugin/CMakeLists.txt): so no argument may take more.
template <typename Result, typename... Arguments>
constexpr bool EveryArgumentOneWord(Result(KVTIFF_FAR_CALL*)(Arguments...)) {
  return ((sizeof(Arguments) <= 4) && ...);
}
#define KVTIFF_CHECK_SERVICE_ARGUMENTS(name, ordinal, result, arguments, fails) \
  static_assert(EveryArgumentOneWord(&::name));
KVTIFF_HOST_SERVICES(KVTIFF_CHECK_SERVICE_ARGUMENTS)
#undef KVTIFF_CHECK_SERVICE_ARGUMENTS
}  // namespace kvtiff
#endif

// Dereferences a host address: the bytes [address, address + length), which
// must lie inside one live block. The pointer is good until the next service
// call, which may move relocatable blocks.
#if defined(KVTIFF_MACHINE_ADDRESSES)
// A host address is the machine pointer: nothing to ask the host.
inline std::uint8_t* HostResolve(kvtiff::HostAddress address, std::uint32_t /*length*/) {
  return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address));
}
#else
// A 64-bit host's addresses are its own 32-bit numbers, which it resolves
// with a bounds check: the one call a 64-bit host provides beyond its
// services (the Windows module imports it from RODAZUDA.DLL by name). A bad
// address is a bug, not input: the host stops the process with a message.
KVTIFF_HOST_API std::uint8_t* HostResolve(kvtiff::HostAddress address, std::uint32_t length);
#endif

namespace kvtiff {

// The current address of a relocatable block: its master pointer.
inline HostAddress MasterPointer(HostHandle handle) {
  const std::uint8_t* p = HostResolve(handle, 4);
  return static_cast<HostAddress>(p[0] | (p[1] << 8) | (p[2] << 16)) |
         (static_cast<HostAddress>(p[3]) << 24);
}

// The first length bytes of a relocatable block, reached anew.
inline std::uint8_t* BlockBytes(HostHandle handle, std::uint32_t length) {
  return HostResolve(MasterPointer(handle), length);
}

}  // namespace kvtiff
