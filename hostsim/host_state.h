// The emulated host's state, shared by its control interface
// (emulated_host.cpp) and its services (emulated_services.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "hostsim/address_space.h"
#include "hostsim/emulated_host.h"

namespace kvtiff::hostsim {

inline constexpr int kServiceKinds = static_cast<int>(Service::kHostCopyPixels) + 1;

const char* ServiceName(Service service);

struct PixelMapState {
  HostHandle handle = 0;
  int width = 0;
  int height = 0;
  std::int16_t rowBytes = 0;
  std::uint32_t pixelBytes = 0;
};

struct ImportState {
  std::string dosName;  // the host's own copy: the record's may be changed
  HostHandle record = 0;
  std::int16_t volumeRef = 0;
  std::int32_t directoryId = 0;
  std::int16_t openRef = 0;  // the file HostOpenImportFile opened, or 0
};

struct OpenFileState {
  int fd = -1;  // -1 for a file served from memory
  EmulatedHost::ServedBytes served;
  std::int64_t position = 0;
  std::int16_t importId = 0;  // the import whose file this is; 0: a named file
};

struct EmulatedHost::Impl {
  PluginModule plugin;
#if defined(KVTIFF_MACHINE_ADDRESSES)
  // The plug-in takes a host address for a pointer here.
  AddressSpace space{MachineAddresses{}};
#else
  AddressSpace space;
#endif
  HostAddress globals = 0;
  HostHandle typeTable = 0;
  std::int16_t bandMapId = 0;

  std::map<std::int16_t, PixelMapState> pixelMaps;
  std::int16_t nextPixelMapId = 1;
  std::map<std::int16_t, ImportState> imports;
  std::int16_t nextImportId = 1;
  std::map<std::int16_t, OpenFileState> files;
  std::int16_t nextFileRef = kFirstFileRef;
  EmulatedHost::FileServer fileServer;

  std::array<int, kServiceKinds> calls{};
  // The last calls, as a ring: call n (from 0) at n % kLastCallsKept.
  std::array<Service, EmulatedHost::kLastCallsKept> lastCalls{};
  int failableCalls = 0;
  Service failService = Service::kAny;
  int failCountdown = 0;  // 0: disarmed
  bool relocate = false;
  std::uint64_t serviceCallNumber = 0;  // since construction, for messages
  const char* currentService = nullptr;

  // Opens a regular file for reading (or takes the bytes the file server
  // gives for it) and gives it a new reference. 0 on success;
  // kFileNotFound for anything else at the path (nothing there, a
  // directory, FIFO, socket or device), which is never waited on nor read.
  std::int16_t OpenLocalFile(const std::string& localPath, std::int16_t importId,
                             std::int16_t* fileRef);
  // Keeps an opened file (its descriptor, or -1 with the bytes served for
  // it) under a new file reference in *fileRef; 0.
  std::int16_t KeepOpenFile(int fd, EmulatedHost::ServedBytes served, std::int16_t importId,
                            std::int16_t* fileRef);
  void CloseFile(std::int16_t fileRef);
  // The pixel map whose record block starts at address, or null.
  const PixelMapState* PixelMapAt(HostAddress address) const;
  std::int16_t AddPixelMap(int width, int height, std::int16_t rowBytes, std::uint8_t fill);
  // True when handle is the description stored in a live import's record.
  bool IsStoredDescription(HostHandle handle) const;
};

// The host the services reach; the process stops when there is none.
EmulatedHost::Impl& CurrentHost(const char* service);
// Counts a call of service; true when it is the call armed to fail.
bool CountServiceCall(EmulatedHost::Impl& host, Service service);

}  // namespace kvtiff::hostsim
