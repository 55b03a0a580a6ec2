// The host's services, one line each, in the order the emulated host counts
// them: its name, its ordinal in the host's service module, its result, its
// arguments, and whether it reports failure (then its result must be
// looked at, and a host can be told to fail it). The declarations of
// host/services.h, the emulated host's list of services, the service
// module's exports and the check of the plug-in's imports in
// plugin/kvtiff.def all come from here: a new service is one line, plus its
// code in hostsim/emulated_services.cpp.
//
// The arguments' contracts are those of the host's module; where a result
// or argument needs a word, it is said in a comment on its line.
#pragma once

// clang-format off
#define KVTIFF_HOST_SERVICES(SERVICE) \
  /* Address of HostGlobals; never null. */ \
  SERVICE(HostGetGlobals, 31, kvtiff::HostAddress, (), false) \
  /* Handle of the ImportFileRecord of importId, or 0 when there is none. */ \
  SERVICE(HostGetFileRecord, 225, kvtiff::HostHandle, (std::int16_t importId), true) \
  /* Opens the imported file for reading: a file reference, negative on failure. */ \
  SERVICE(HostOpenImportFile, 246, std::int16_t, (std::int16_t importId, std::int16_t mode), true) \
  /* Closes what HostOpenImportFile opened; harmless when nothing is open. */ \
  SERVICE(HostCloseImportFile, 248, void, (std::int16_t importId), false) \
  /* Opens a named file for reading; 0 on success, with the reference in *fileRef. */ \
  SERVICE(HostOpenNamedFile, 267, std::int16_t, (std::int16_t volumeRef, std::int32_t directoryId, \
          const char* name, std::int16_t permission, std::int16_t* fileRef), true) \
  SERVICE(HostCloseFile, 263, void, (std::int16_t fileRef), false) \
  /* mode 1: position from the start of the file. 0 on success. */ \
  SERVICE(HostSetFilePosition, 269, std::int16_t, (std::int16_t fileRef, std::int16_t mode, \
          std::int32_t position), true) \
  /* Reads *count bytes at the current position and advances it. 0 when all */ \
  /* were read; nonzero when the read failed or ended early, and then *count */ \
  /* holds the number of bytes read. */ \
  SERVICE(HostReadFile, 264, std::int16_t, (std::int16_t fileRef, std::int32_t* count, \
          void* buffer), true) \
  SERVICE(HostGetFileLength, 270, std::int16_t, (std::int16_t fileRef, std::int32_t* length), \
          true) \
  /* A relocatable block of size bytes, or 0 when no memory. */ \
  SERVICE(HostNewHandle, 156, kvtiff::HostHandle, (std::int32_t size), true) \
  /* A fixed block of size bytes, or 0 when no memory. */ \
  SERVICE(HostNewPointer, 157, kvtiff::HostAddress, (std::int32_t size), true) \
  SERVICE(HostDisposeHandle, 158, void, (kvtiff::HostHandle handle), false) \
  SERVICE(HostDisposePointer, 168, void, (kvtiff::HostAddress address), false) \
  /* Handle of the PixelMap with that id; never null for the ids the host gave. */ \
  SERVICE(HostGetPixelMap, 187, kvtiff::HostHandle, (std::int16_t pixelMapId), false) \
  /* Copies sourceRect of the source map into destinationRect of the */ \
  /* destination map, scaling when the sizes differ, clipped to both maps. The */ \
  /* maps are the addresses of their PixelMap records. */ \
  SERVICE(HostCopyPixels, 1, void, (kvtiff::HostAddress sourceMap, \
          kvtiff::HostAddress destinationMap, const kvtiff::Rect* sourceRect, \
          const kvtiff::Rect* destinationRect, std::int16_t mode, std::int16_t mask), false)
// clang-format on
