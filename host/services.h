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

// The services of host/service_list.h; those that report failure are
// [[nodiscard]].
#define KVTIFF_DECLARE_SERVICE(name, ordinal, result, arguments, fails)           \
  extern "C" KVTIFF_SERVICE_RESULT_##fails __attribute__((visibility("default"))) \
  result name arguments;
#define KVTIFF_SERVICE_RESULT_true [[nodiscard]]
#define KVTIFF_SERVICE_RESULT_false
KVTIFF_HOST_SERVICES(KVTIFF_DECLARE_SERVICE)
#undef KVTIFF_DECLARE_SERVICE

// Dereferences a host address: the bytes [address, address + length), which
// must lie inside one live block. A bad address is a bug, not input: the host
// stops the process with a message. The pointer is good until the next
// service call, which may move relocatable blocks.
KVTIFF_HOST_API std::uint8_t* HostResolve(kvtiff::HostAddress address, std::uint32_t length);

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
