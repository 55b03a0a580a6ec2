// The host's service module as the plug-in imports it.
//
// The services keep the names and argument lists of the host's module; the
// Windows build imports them by the ordinals that plugin/kvtiff.def records.
// On this platform they are resolved by name from the process that loads the
// plug-in: the kvtiff tool and the tests link the emulated host (hostsim/),
// which defines them.
//
// Plug-in memory (locals, strip buffers) is passed as C++ pointers; host
// memory is passed and stored as 32-bit addresses. No service keeps a pointer
// it was given beyond the call.
#pragma once

#include <cstdint>

#include "host/types.h"

#define KVTIFF_HOST_API extern "C" __attribute__((visibility("default")))
// A service whose result is a result code, a success or what was asked for.
#define KVTIFF_HOST_RESULT extern "C" [[nodiscard]] __attribute__((visibility("default")))

namespace kvtiff {

inline constexpr std::int16_t kFromStart = 1;       // HostSetFilePosition mode
inline constexpr std::int16_t kReadPermission = 3;  // HostOpenNamedFile permission

}  // namespace kvtiff

// Address of HostGlobals; never null.
KVTIFF_HOST_API kvtiff::HostAddress HostGetGlobals();
// Handle of the ImportFileRecord of importId, or 0 when there is none.
KVTIFF_HOST_RESULT kvtiff::HostHandle HostGetFileRecord(std::int16_t importId);
// Opens the imported file for reading: a file reference, negative on failure.
KVTIFF_HOST_RESULT std::int16_t HostOpenImportFile(std::int16_t importId, std::int16_t mode);
// Closes what HostOpenImportFile opened; harmless when nothing is open.
KVTIFF_HOST_API void HostCloseImportFile(std::int16_t importId);
// Opens a named file for reading; 0 on success, with the reference in *fileRef.
KVTIFF_HOST_RESULT std::int16_t HostOpenNamedFile(std::int16_t volumeRef, std::int32_t directoryId,
                                                  const char* name, std::int16_t permission,
                                                  std::int16_t* fileRef);
KVTIFF_HOST_API void HostCloseFile(std::int16_t fileRef);
// mode 1: position from the start of the file. 0 on success.
KVTIFF_HOST_RESULT std::int16_t HostSetFilePosition(std::int16_t fileRef, std::int16_t mode,
                                                    std::int32_t position);
// Reads *count bytes at the current position and advances it. 0 when all
// were read; nonzero when the read failed or ended early, and then *count
// holds the number of bytes read.
KVTIFF_HOST_RESULT std::int16_t HostReadFile(std::int16_t fileRef, std::int32_t* count,
                                             void* buffer);
KVTIFF_HOST_RESULT std::int16_t HostGetFileLength(std::int16_t fileRef, std::int32_t* length);
// A relocatable block of size bytes, or 0 when no memory.
KVTIFF_HOST_RESULT kvtiff::HostHandle HostNewHandle(std::int32_t size);
// A fixed block of size bytes, or 0 when no memory.
KVTIFF_HOST_RESULT kvtiff::HostAddress HostNewPointer(std::int32_t size);
KVTIFF_HOST_API void HostDisposeHandle(kvtiff::HostHandle handle);
KVTIFF_HOST_API void HostDisposePointer(kvtiff::HostAddress address);
// Handle of the PixelMap with that id; never null for the ids the host gave.
KVTIFF_HOST_API kvtiff::HostHandle HostGetPixelMap(std::int16_t pixelMapId);
// Copies sourceRect of the source map into destinationRect of the
// destination map, scaling when the sizes differ, clipped to both maps. The
// maps are the addresses of their PixelMap records.
KVTIFF_HOST_API void HostCopyPixels(kvtiff::HostAddress sourceMap,
                                    kvtiff::HostAddress destinationMap,
                                    const kvtiff::Rect* sourceRect,
                                    const kvtiff::Rect* destinationRect, std::int16_t mode,
                                    std::int16_t mask);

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
