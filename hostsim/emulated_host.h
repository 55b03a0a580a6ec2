// The emulated host: a real host for the plug-in on this machine.
//
// It owns a 32-bit address space of separately allocated blocks (so that
// AddressSanitizer sees every overrun), relocatable blocks behind master
// pointers, imported files on the local file system, the type table read
// from the plug-in's XREF resource, the band map and destination pixel maps,
// and the scaled pixel copy. It implements every service of host/services.h.
//
// One EmulatedHost is current at a time (the services reach it); creating a
// second while one lives is a bug and stops the process.
//
// Controls for tests: fail the nth service call, move every relocatable
// block at every service call, and count what is outstanding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/records.h"
#include "host/service_list.h"
#include "host/types.h"

namespace kvtiff::hostsim {

// --- What this host chooses where the plug-in's view leaves it open ---

// Memory services: HostNewHandle and HostNewPointer refuse (0) a size of 0
// or less and one above kMaxHostBlock. New blocks are not zero-filled: they
// hold kNewBlockFill (0xA5) in every byte, so reliance on zeroed memory
// shows. A block the machine's memory (or the 32-bit space) can't hold is
// refused (0) too; the plug-in sees it as memory running out. Disposing 0, a block that is not
// live, a handle as a pointer (or the reverse), one of the host's own blocks, or the description
// stored in an import's record stops the process with a message.
inline constexpr std::int32_t kMaxHostBlock = 64 << 20;

// Every host address resolved with a bounds check (HostResolve) must lie in
// one live block; a bad address stops the process with a message naming the
// service (or "a plug-in access"), the range, the nearest live block and,
// when the address lay in a block freed or moved away lately, that block.

// File references: positive int16, counted up from kFirstFileRef, unique
// while open and not reused soon (a closed one comes round again after the
// others). At most kMaxOpenFiles are open at once; an open beyond them, or
// one the system refuses for want of descriptors, gives kTooManyFiles.
// Result codes of the file services:
inline constexpr std::int16_t kFirstFileRef = 256;
inline constexpr std::size_t kMaxOpenFiles = 32000;
inline constexpr std::int16_t kTooManyFiles = -42;
inline constexpr std::int16_t kNoSuchVolume = -35;  // drive not in the drive table
inline constexpr std::int16_t kIoError = -36;       // an injected failure, or I/O
inline constexpr std::int16_t kEndOfFile = -39;     // a read ended early
inline constexpr std::int16_t kBadPosition = -40;   // negative position
inline constexpr std::int16_t kFileNotFound = -43;  // missing or not a regular file
inline constexpr std::int16_t kBadParameter = -50;  // mode not 1, negative count
// HostOpenImportFile gives kFileNotFound for an unknown importId too. Only
// regular files open (symbolic links followed): a directory, FIFO, socket or
// device gives kFileNotFound at once, without a wait or a read.
// HostSetFilePosition may position past the end; a read there reads 0 bytes
// and reports kEndOfFile. HostReadFile of 0 bytes reads nothing and gives 0;
// a negative count gives kBadParameter with *count 0. HostCloseFile of a
// reference that is not open, or that HostOpenImportFile gave, and any file
// service on a reference that is not open, stop the process. So does
// HostOpenImportFile for an import whose file is already open, a mode other
// than 0, and HostOpenNamedFile with a permission other than 3, a null
// argument, a name without its zero within 260 bytes, or a volumeRef and
// directoryId that the host gave no live import.

// Every import's FileSpec holds volumeRef kImportVolumeRef and directoryId
// kImportDirectoryBase + importId; importIds count up from 1 and, as file
// references do, come round again once released.
inline constexpr std::int16_t kImportVolumeRef = -7;
inline constexpr std::int32_t kImportDirectoryBase = 0x24680000;

// PixelMap records: a relocatable block of a 16-byte header and the pixel
// data, rows rowBytes apart, stored bottom-up (the row m x rowBytes into the
// pixel data is row height - 1 - m), 32-bit pixels: bytes blue, green, red,
// fourth. The plug-in reads rowBytes; HostCopyPixels checks that the rest of
// the header still holds what the host wrote.
namespace pixel_map_header {
inline constexpr std::uint32_t kWidth = 0;       // int16
inline constexpr std::uint32_t kHeight = 2;      // int16
inline constexpr std::uint32_t kPixelSize = 4;   // int16, 32
inline constexpr std::uint32_t kBottomUp = 6;    // int16, 1
inline constexpr std::uint32_t kPixelBytes = 8;  // int32: rowBytes x height
static_assert(pixel_map::kRowBytes == 12 && pixel_map::kPixels == 16);
inline constexpr std::uint32_t kReserved = 14;  // int16, 0
}  // namespace pixel_map_header

// The plug-in as a host sees it: its exported entry points (far functions,
// KVTIFF_FAR_CALL) and resources.
struct PluginModule {
  std::int16_t(KVTIFF_FAR_CALL* WEP)(std::int16_t exitType) = nullptr;
  std::uint8_t(KVTIFF_FAR_CALL* XGETFILEPREF)(std::int16_t, std::int16_t, std::int16_t) = nullptr;
  std::uint8_t(KVTIFF_FAR_CALL* XSETFILEPREF)(std::int16_t, std::int16_t, std::int16_t) = nullptr;
  std::uint8_t(KVTIFF_FAR_CALL* XOPEN)(std::int16_t) = nullptr;
  std::uint8_t(KVTIFF_FAR_CALL* XQUIET)(std::int16_t) = nullptr;
  std::uint8_t(KVTIFF_FAR_CALL* XCLOSE)(std::int16_t) = nullptr;
  std::uint8_t(KVTIFF_FAR_CALL* XGETINFO)(std::int16_t importId, HostAddress info) = nullptr;
  std::uint8_t(KVTIFF_FAR_CALL* XGETVIDEO)(VideoRequest request) = nullptr;
  std::uint8_t(KVTIFF_FAR_CALL* XGETAUDIO)(std::int16_t, std::int16_t, std::int16_t, std::int16_t,
                                           std::int16_t) = nullptr;
  // Library initialisation, as the run-time start-up calls it on loading.
  std::int16_t (*LibMain)(std::uint16_t instance, std::uint16_t dataSegment, std::uint16_t heapSize,
                          const char* commandLine) = nullptr;
  // Finds a resource by type name and id: its bytes and size, or null.
  const std::uint8_t* (*FindPluginResource)(const char* typeName, std::int16_t id,
                                            std::uint32_t* size) = nullptr;
  void* library = nullptr;  // dlopen handle when loaded from a file
};

// Loads the plug-in's shared library (dlopen with RTLD_NOW | RTLD_LOCAL),
// resolves its entry points and FindPluginResource by name and runs its
// initialisation as the run-time start-up would: LibMain(instance, data
// segment, 1024, ""), which must return 1. Nothing, with a message in *error
// (which may be null), on failure; the library is closed again then.
// UnloadPluginModule calls WEP(0), closes the library and clears module.
std::optional<PluginModule> LoadPluginModule(const std::string& path, std::string* error);
void UnloadPluginModule(PluginModule& module);

// The services, for fault injection and counting.
enum class Service {
  kAny,
#define KVTIFF_SERVICE_ENUM(name, ordinal, result, arguments, fails) k##name,
  KVTIFF_HOST_SERVICES(KVTIFF_SERVICE_ENUM)
#undef KVTIFF_SERVICE_ENUM
};

// What XGETINFO answered, as the host reads it from its ImageInfoBlock.
struct ImageInfo {
  std::uint8_t result = 0;
  Rect bounds{};
  std::int32_t duration = 0;
  std::int16_t depth = 0;
  std::int16_t readFromFile = 0;
};

// A destination picture: 32-bit pixels, bytes blue, green, red, fourth.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // top row first, 4 bytes a pixel
};

// A destination map's pixels where the host holds them, for reading in
// place: height rows of width 32-bit pixels (blue, green, red, fourth), the
// top row at top and each next row rowStep bytes on (negative: the map is
// stored bottom-up). Valid until the next call into the host or the
// plug-in, which may move the map.
struct PixelMapView {
  int width = 0;
  int height = 0;
  const std::uint8_t* top = nullptr;
  std::ptrdiff_t rowStep = 0;
};

class EmulatedHost {
 public:
  // Builds the host for a plug-in: the global block (fixed, 160 bytes, 0xA5
  // but for typeTable and bandMapId), the type table (relocatable: the XREF
  // resource's bytes from its offset 2 on) and the band map (32 rows of
  // bandMapRowBytes, rowBytes / 4 pixels wide, pixel data first filled with
  // 0xA5; default rowBytes enough for 2000 converted pixels). Stops the
  // process when the plug-in has no XREF resource of id 1000 of at least 4
  // bytes, or when 32 rows of bandMapRowBytes are less than 32764 bytes.
  // The host keeps a copy of plugin. Relocation starts off.
  explicit EmulatedHost(const PluginModule& plugin, std::int16_t bandMapRowBytes = 8000);
  ~EmulatedHost();
  EmulatedHost(const EmulatedHost&) = delete;
  EmulatedHost& operator=(const EmulatedHost&) = delete;

  const PluginModule& plugin() const;

  // Imports: a record per file, with its FileSpec name in drive-letter form
  // (which must be 1 to 259 characters) and the type code the caller chose.
  // Returns the importId, or nothing when the name does not fit or every
  // importId is taken by a live import. The record
  // is a relocatable host block of exactly 338 bytes: FileSpec at 6 (name
  // zero-terminated, 0xA5 after it), typeCode at 314, description 0 at 334,
  // 0xA5 everywhere else (stillImage and info too, until the plug-in writes
  // them). HostOpenImportFile opens dosName through the drive table.
  // sequence chooses the type code: 'NTIF' when true, 'TIFF' otherwise.
  std::optional<std::int16_t> ImportFile(const std::string& dosName, std::int32_t typeCode);
  // Imports a local file: its path mapped to drive-letter form through the
  // drive table (platform/control.h). Nothing when no drive covers the path
  // or the name does not fit.
  std::optional<std::int16_t> ImportLocalFile(const std::string& localPath, bool sequence);
  // The host's end of an import: releases the record and the description
  // the plug-in stored in it (which must then be a live handle). The
  // import's file must be closed: one left open (a HostCloseImportFile
  // missed) stops the process, as does an unknown importId, here and in
  // RecordBytes and StoredDescription.
  void RemoveImport(std::int16_t importId);

  // Calls into the plug-in, on host memory as a host would pass it. GetInfo
  // passes a fixed 22-byte ImageInfoBlock (0xA5 until written) and reads it
  // back; GetVideo passes the VideoRequest (bytes 0 to 5 0xA5) with destRect
  // in a fixed host block. Both release their blocks afterwards.
  ImageInfo GetInfo(std::int16_t importId);
  std::uint8_t GetVideo(std::int16_t importId, std::int32_t time, std::int16_t destMapId,
                        const Rect& destRect);

  // Destination pixel maps: width x height 32-bit pixels, zero-filled,
  // rowBytes width x 4. width must be 1 to 8191 and height at least 1, with
  // at most kMaxHostBlock bytes of pixels; otherwise the process stops, as
  // for an unknown id or the band map's id in DisposePixelMap and an
  // unknown id in ReadPixelMap (which returns top row first). Ids count up
  // from 1, the band map taking the first, and a disposed map's id comes
  // round again after the others. NewPixelMap returns 0 when the memory
  // can't hold the map or all 32767 ids are in use.
  std::int16_t NewPixelMap(int width, int height);
  void DisposePixelMap(std::int16_t pixelMapId);
  Picture ReadPixelMap(std::int16_t pixelMapId) const;
  // ReadPixelMap without the copy; the same ids stop the process.
  PixelMapView ViewPixelMap(std::int16_t pixelMapId) const;
  // Sets every pixel of a destination map to zero, as NewPixelMap makes it,
  // so that a map can serve frame after frame; the same ids stop the
  // process as for DisposePixelMap.
  void ClearPixelMap(std::int16_t pixelMapId);
  std::int16_t bandMapId() const;

  // Record access for tests: the import's record bytes (a copy).
  std::vector<std::uint8_t> RecordBytes(std::int16_t importId) const;
  // The stored description handle of an import (0 while none).
  HostHandle StoredDescription(std::int16_t importId) const;

  // Host memory for callers (tests, the tool): fixed host blocks (0xA5,
  // size at least 1), and resolving as HostResolve does. Fixed blocks never
  // move; resolve again after any service call for a relocatable one.
  HostAddress NewFixedBlock(std::uint32_t size);
  void DisposeFixedBlock(HostAddress address);
  std::uint8_t* Resolve(HostAddress address, std::uint32_t length) const;

  // --- Controls ---

  // Makes the nth call (1 for the next) of that service, counted from now,
  // fail the way the service reports failure: null for the memory services
  // and HostGetFileRecord, a negative reference for HostOpenImportFile, a
  // nonzero result (kIoError) with nothing done (and a count of 0 for
  // HostReadFile) for the file services. Only that one call fails. Services
  // that report no failure (HostGetGlobals, HostGetPixelMap, the closes and
  // disposes, HostCopyPixels) are counted but never failed, and with kAny
  // only failable calls count towards n. 0 disarms; ResetCounters does not.
  // A failed call still ends like any other (relocation included).
  void FailCall(int n, Service service = Service::kAny);
  // When on, every relocatable block (the host's too: records, type table,
  // pixel maps) moves to a new address at the end of every service call,
  // after the service did its work; the old storage is poisoned (0xDD) and
  // released, and the old address never names a block again soon after.
  // Handles stay. HostResolve and the host's own methods never move blocks.
  void SetRelocateEveryCall(bool on);
  int CallCount(Service service = Service::kAny) const;
  int FailableCallCount() const;
  // The last calls made (at most kLastCallsKept), oldest first, since
  // construction or ResetCounters: the order in which a request ended.
  static constexpr int kLastCallsKept = 16;
  std::vector<Service> LastCalls() const;
  void ResetCounters();

  // Outstanding, beyond what the host itself holds (its globals, type table,
  // band map, pixel maps, import records and the descriptions stored in
  // them, which the host owns): blocks the plug-in obtained through
  // HostNewHandle and HostNewPointer and did not release, and files open
  // (import files included).
  int OutstandingHandles() const;
  int OutstandingPointers() const;
  int OpenFiles() const;
  // Of the open files, those served from memory (SetFileServer).
  int OpenServedFiles() const;

  // --- Files served from memory ---

  // Bytes the host serves in place of a local file, or null to open the
  // file itself.
  using ServedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;
  using FileServer = std::function<ServedBytes(const std::string& localPath)>;
  // From now on every open of a local file (HostOpenImportFile and
  // HostOpenNamedFile alike) first asks server for the file at that path;
  // bytes it gives are the file for as long as it stays open: its length,
  // and what every read reads, bounds-checked as for a file on disk (a read
  // past the end reads what there is and reports kEndOfFile). The open
  // counts as an open file, is failed by FailCall as any other and closes
  // the same way; the host keeps the bytes until then. The server runs
  // inside the service call, on the host's thread, and must not call the
  // plug-in or the host's services; an exception it throws fails the open
  // with kIoError. An empty server (the default) opens every file from
  // disk.
  void SetFileServer(FileServer server);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kvtiff::hostsim
