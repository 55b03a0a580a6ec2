/*
 * Builds and runs the host side of a plug-in: the globals, type table and band map are laid out in
 * an AddressSpace, and imports, pixel maps and open files are kept in maps by int16 id. All state
 * lives in one Impl, which the constructor publishes through g_current at the end of set-up, so
 * that a service called from inside the plug-in finds it with CurrentHost. The maps hold handles
 * rather than byte pointers, because relocatable blocks can move while the plug-in runs. A
 * caller's mistake ends in Fatal; a shortage comes back as 0, a result code or an empty optional,
 * except where Must turns it into Fatal.
 */
#include "hostsim/emulated_host.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "common/bytes.h"
#include "host/services.h"
#include "hostsim/host_state.h"
#include "platform/control.h"
#include "platform/local_file.h"

namespace kvtiff::hostsim {
namespace {

// Borrowed from the living host's impl_, which owns the state; null before a constructor finishes
// and after a destructor runs.
EmulatedHost::Impl* g_current = nullptr;

constexpr std::uint32_t kGlobalsSize = 160;
static_assert(kGlobalsSize >= host_globals::kSize);
constexpr std::int16_t kXrefId = 1000;
constexpr std::uint32_t kBandMapMinimumPixelBytes = 32764;
// 8191 x 4 = 32764 still fits an int16, whose maximum is 32767; 8192 x 4 = 32768 would not.
constexpr int kMaxPixelMapWidth = 8191;  // rowBytes, an int16, holds width x 4

// A block of the host's own that it can't do without: a few bytes, which
// only a machine already out of memory can't give.
template <typename A>
A Must(A address, const char* what) {
  // Works for addresses, handles and map ids alike, since each uses 0 for failure.
  if (address == 0) Fatal(std::string("no memory for ") + what);
  return address;
}

// A new id for a map of live ids: the first free one from *next on (so
// that an id just released is not given again soon), and *next after it;
// 0 when every id is taken.
template <typename Map>
std::int16_t TakeId(const Map& live, std::int16_t first, std::int16_t* next) {
  // The live ids must all lie in first to INT16_MAX. This test then proves that a free one exists,
  // without which the search below would never end. With first 1 the limit is 32767 ids.
  if (live.size() >= static_cast<std::size_t>(INT16_MAX - first + 1)) return 0;
  // A counter still below first, as one that starts at zero is, begins at first. The search and
  // the step after it wrap from INT16_MAX back to first, so no id becomes negative.
  std::int16_t id = *next < first ? first : *next;
  while (live.count(id) != 0) id = id == INT16_MAX ? first : static_cast<std::int16_t>(id + 1);
  *next = id == INT16_MAX ? first : static_cast<std::int16_t>(id + 1);
  return id;
}

bool Failable(Service service) {
  switch (service) {
// Each row of the service list becomes one case that returns the row's fails column, so a service
// added to the list is covered here without an edit.
#define KVTIFF_SERVICE_FAILS(name, ordinal, result, arguments, fails) \
  case Service::k##name:                                              \
    return fails;
    KVTIFF_HOST_SERVICES(KVTIFF_SERVICE_FAILS)
#undef KVTIFF_SERVICE_FAILS
    case Service::kAny:
      break;
  }
  return false;
}

}  // namespace

// The names are the list's own spellings, turned into text by the preprocessor; the last return
// serves a value that is no enumerator.
const char* ServiceName(Service service) {
  switch (service) {
    case Service::kAny:
      return "any service";
#define KVTIFF_SERVICE_NAME(name, ordinal, result, arguments, fails) \
  case Service::k##name:                                             \
    return #name;
      KVTIFF_HOST_SERVICES(KVTIFF_SERVICE_NAME)
#undef KVTIFF_SERVICE_NAME
  }
  return "a service";
}

EmulatedHost::Impl& CurrentHost(const char* service) {
  if (g_current == nullptr) Fatal(std::string(service) + " called while no EmulatedHost lives");
  return *g_current;
}

// --- Impl ---

std::int16_t EmulatedHost::Impl::OpenLocalFile(const std::string& localPath, std::int16_t importId,
                                               std::int16_t* fileRef) {
  // Checked before the server is asked or a descriptor opened, so a refused open leaves nothing to
  // undo. KeepOpenFile also relies on this limit to find a free reference.
  if (files.size() >= kMaxOpenFiles) return kTooManyFiles;
  if (fileServer) {
    // The server's failure (memory short) fails the open, as a file the
    // system can't open would; nothing is thrown through the plug-in.
    EmulatedHost::ServedBytes served;
    try {
      served = fileServer(localPath);
    } catch (...) {
      return kIoError;
    }
    // A served file has no descriptor, and -1 marks that. A null answer from the server falls
    // through to the disk.
    if (served) return KeepOpenFile(-1, std::move(served), importId, fileRef);
  }
  const int fd = platform::OpenRegularFile(localPath, nullptr);
  // errno has to be read straight after the failed open, before another call can overwrite it.
  // Running out of descriptors is told apart from every other cause, which counts as a missing
  // file.
  if (fd < 0) return errno == EMFILE || errno == ENFILE ? kTooManyFiles : kFileNotFound;
  return KeepOpenFile(fd, nullptr, importId, fileRef);
}

std::int16_t EmulatedHost::Impl::KeepOpenFile(int fd, EmulatedHost::ServedBytes served,
                                              std::int16_t importId, std::int16_t* fileRef) {
  // The result needs no test for 0: references 256 to 32767 make 32512 ids, more than the 32000
  // files that OpenLocalFile lets be open.
  const std::int16_t ref = TakeId(files, kFirstFileRef, &nextFileRef);
  files.emplace(ref, OpenFileState{fd, std::move(served), 0, importId});
  *fileRef = ref;
  return 0;
}

// fileRef must be open, because the lookup is not checked here. Erasing the entry also drops the
// host's share of any served bytes.
void EmulatedHost::Impl::CloseFile(std::int16_t fileRef) {
  auto it = files.find(fileRef);
  if (it->second.fd >= 0) platform::CloseLocalFile(it->second.fd);
  files.erase(it);
}

const PixelMapState* EmulatedHost::Impl::PixelMapAt(HostAddress address) const {
  const Block* block = space.BlockAt(address);
  // Finds a map from the address of its block's start; an address further inside gives null. The
  // role test turns away other blocks before the search, and the match is by handle because a
  // map's address changes when it is relocated.
  if (block == nullptr || block->role != BlockRole::kPixelMap) return nullptr;
  for (const auto& [id, map] : pixelMaps) {
    if (map.handle == block->handle) return &map;
  }
  return nullptr;
}

std::int16_t EmulatedHost::Impl::AddPixelMap(int width, int height, std::int16_t rowBytes,
                                             std::uint8_t fill) {
  // rowBytes must be positive and at least width x 4, which the callers see to. For 100 x 50
  // pixels with rowBytes 400 this is 20000 bytes, and the block below takes 16 more for the
  // header.
  const std::uint32_t pixelBytes = static_cast<std::uint32_t>(rowBytes) * height;
  const std::int16_t id = TakeId(pixelMaps, 1, &nextPixelMapId);
  if (id == 0) return 0;
  const HostHandle handle = space.NewRelocatable(pixel_map::kPixels + pixelBytes, BlockOwner::kHost,
                                                 BlockRole::kPixelMap, fill);
  // The id taken above is not in the map yet, so giving up here leaks nothing; the counter has
  // merely moved past it.
  if (handle == 0) return 0;
  // This pointer holds as long as no block moves, and nothing from here to the end of the method
  // allocates or relocates.
  std::uint8_t* p = space.BytesOf(handle);
  StoreI16(p + pixel_map_header::kWidth, static_cast<std::int16_t>(width));
  StoreI16(p + pixel_map_header::kHeight, static_cast<std::int16_t>(height));
  StoreI16(p + pixel_map_header::kPixelSize, 32);
  StoreI16(p + pixel_map_header::kBottomUp, 1);
  StoreU32(p + pixel_map_header::kPixelBytes, pixelBytes);
  StoreI16(p + pixel_map::kRowBytes, rowBytes);
  StoreI16(p + pixel_map_header::kReserved, 0);
  pixelMaps.emplace(id, PixelMapState{handle, width, height, rowBytes, pixelBytes});
  return id;
}

bool EmulatedHost::Impl::IsStoredDescription(HostHandle handle) const {
  for (const auto& [id, import] : imports) {
    // Read from the record's bytes each time, since the plug-in writes the description there
    // itself and the host keeps no copy that could go stale.
    if (LoadU32(space.BytesOf(import.record) + import_record::kDescription) == handle) return true;
  }
  return false;
}

// --- EmulatedHost ---

EmulatedHost::EmulatedHost(const PluginModule& plugin, std::int16_t bandMapRowBytes)
    : impl_(std::make_unique<Impl>()) {
  if (g_current != nullptr) Fatal("a second EmulatedHost while one lives");
  Impl& h = *impl_;
  h.plugin = plugin;

  std::uint32_t xrefSize = 0;
  const std::uint8_t* xref =
      plugin.FindPluginResource ? plugin.FindPluginResource("XREF", kXrefId, &xrefSize) : nullptr;
  // At least 4 bytes leaves a table of 2 or more once the first 2 are dropped, so the subtraction
  // below can't wrap around. A resource of 10 bytes gives a table of 8.
  if (xref == nullptr || xrefSize < 4) {
    Fatal("the plug-in has no XREF resource of id 1000 (of at least 4 bytes)");
  }
  h.typeTable = Must(
      h.space.NewRelocatable(xrefSize - 2, BlockOwner::kHost, BlockRole::kTypeTable, kNewBlockFill),
      "the type table");
  std::memcpy(h.space.BytesOf(h.typeTable), xref + 2, xrefSize - 2);

  // The sign is tested first, as a negative value would turn into a huge unsigned one and pass.
  // With 32 rows, a rowBytes of 1024 gives 32768 bytes and is enough, while 1020 gives 32640 and
  // is not.
  if (bandMapRowBytes <= 0 ||
      static_cast<std::uint32_t>(bandMapRowBytes) * pixel_map::kBandMapRows <
          kBandMapMinimumPixelBytes) {
    Fatal("a band map of rowBytes " + std::to_string(bandMapRowBytes) +
          " holds less than 32764 bytes of pixel data");
  }
  // Made before any destination map, so it gets the first id. The default rowBytes of 8000 makes
  // it 2000 pixels wide.
  h.bandMapId = Must(
      h.AddPixelMap(bandMapRowBytes / 4, pixel_map::kBandMapRows, bandMapRowBytes, kNewBlockFill),
      "the band map");

  h.globals =
      Must(h.space.NewFixed(kGlobalsSize, BlockOwner::kHost, BlockRole::kGlobals, kNewBlockFill),
           "the globals");
  std::uint8_t* g = h.space.Resolve(h.globals, kGlobalsSize, "the host's set-up");
  // The globals hold the table's handle, not its address, so they stay right when the table is
  // relocated.
  StoreU32(g + host_globals::kTypeTable, h.typeTable);
  StoreI16(g + host_globals::kBandMapId, h.bandMapId);
  // Set last, so that CurrentHost can't hand out a host whose globals, type table or band map are
  // still to be made.
  g_current = impl_.get();
}

EmulatedHost::~EmulatedHost() {
  for (auto& [ref, file] : impl_->files) platform::CloseLocalFile(file.fd);
  impl_->files.clear();
  g_current = nullptr;
}

const PluginModule& EmulatedHost::plugin() const {
  return impl_->plugin;
}

std::optional<std::int16_t> EmulatedHost::ImportFile(const std::string& dosName,
                                                     std::int32_t typeCode) {
  Impl& h = *impl_;
  // The size must stay below kNameSize to leave room for the closing zero. A zero inside the name
  // would end it early for anyone reading it as a C string.
  if (dosName.empty() || dosName.size() >= file_spec::kNameSize ||
      dosName.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  const std::int16_t id = TakeId(h.imports, 1, &h.nextImportId);
  if (id == 0) return std::nullopt;
  ImportState import;
  import.dosName = dosName;
  import.volumeRef = kImportVolumeRef;
  import.directoryId = kImportDirectoryBase + id;
  import.record = Must(h.space.NewRelocatable(import_record::kSize, BlockOwner::kHost,
                                              BlockRole::kImportRecord, kNewBlockFill),
                       "an import record");
  std::uint8_t* r = h.space.BytesOf(import.record);
  std::uint8_t* fileSpec = r + import_record::kFileSpec;
  StoreI16(fileSpec + file_spec::kVolumeRef, import.volumeRef);
  StoreI32(fileSpec + file_spec::kDirectoryId, import.directoryId);
  std::memcpy(fileSpec + file_spec::kName, dosName.c_str(), dosName.size() + 1);
  StoreI32(r + import_record::kTypeCode, typeCode);
  // Has to be written, because the block is filled with 0xA5: RemoveImport and IsStoredDescription
  // would otherwise take the fill for a handle.
  StoreU32(r + import_record::kDescription, 0);
  h.imports.emplace(id, std::move(import));
  return id;
}

std::optional<std::int16_t> EmulatedHost::ImportLocalFile(const std::string& localPath,
                                                          bool sequence) {
  const std::optional<std::string> dos = platform::DosPath(localPath);
  if (!dos) return std::nullopt;
  return ImportFile(*dos, sequence ? kSequenceTypeCode : kStillTypeCode);
}

void EmulatedHost::RemoveImport(std::int16_t importId) {
  Impl& h = *impl_;
  auto it = h.imports.find(importId);
  if (it == h.imports.end()) Fatal("RemoveImport of unknown importId " + std::to_string(importId));
  // Every request closes the import's file before it returns, so a file
  // still open here is one the plug-in left behind.
  if (it->second.openRef != 0) {
    Fatal("RemoveImport of import " + std::to_string(importId) + " while its file (reference " +
          std::to_string(it->second.openRef) + ") is still open: HostCloseImportFile was missed");
  }
  // Fetched before the record is disposed of, since the record holds the sole copy of this handle
  // that the host reads.
  const HostHandle description =
      LoadU32(h.space.BytesOf(it->second.record) + import_record::kDescription);
  if (description != 0) {
    // The value was written by the plug-in, so it is checked before DisposeRelocatable, which
    // requires a live handle.
    if (h.space.BlockOf(description) == nullptr) {
      Fatal("the description stored in import " + std::to_string(importId) + ", " +
            Hex(description) + ", is no live handle; " + h.space.Describe(description));
    }
    h.space.DisposeRelocatable(description);
  }
  h.space.DisposeRelocatable(it->second.record);
  h.imports.erase(it);
}

ImageInfo EmulatedHost::GetInfo(std::int16_t importId) {
  Impl& h = *impl_;
  if (h.plugin.XGETINFO == nullptr) Fatal("the plug-in has no XGETINFO");
  // A fixed block, so the address given to the plug-in stays good even if its service calls
  // relocate everything else.
  const HostAddress block =
      Must(h.space.NewFixed(image_info::kSize, BlockOwner::kHost, BlockRole::kPlain, kNewBlockFill),
           "an ImageInfoBlock");
  ImageInfo info;
  info.result = h.plugin.XGETINFO(importId, block);
  const std::uint8_t* p = h.space.Resolve(block, image_info::kSize, "GetInfo");
  // The fields are read whatever result says. One the plug-in left unwritten shows the fill: an
  // int16 of 0xA5A5 reads as -23131.
  info.bounds = LoadRect(p + image_info::kBounds);
  info.duration = LoadI32(p + image_info::kDuration);
  info.depth = LoadI16(p + image_info::kDepth);
  info.readFromFile = LoadI16(p + image_info::kReadFromFile);
  h.space.DisposeFixed(block);
  return info;
}

std::uint8_t EmulatedHost::GetVideo(std::int16_t importId, std::int32_t time,
                                    std::int16_t destMapId, const Rect& destRect) {
  Impl& h = *impl_;
  if (h.plugin.XGETVIDEO == nullptr) Fatal("the plug-in has no XGETVIDEO");
  const HostAddress rect =
      Must(h.space.NewFixed(kRectSize, BlockOwner::kHost, BlockRole::kPlain, kNewBlockFill),
           "a destination rectangle");
  StoreRect(h.space.Resolve(rect, kRectSize, "GetVideo"), destRect);
  VideoRequest request;
  // Bytes of the request that the stores below don't set keep the fill, so a plug-in that reads
  // them gets no convenient zeros.
  std::memset(request.bytes, kNewBlockFill, sizeof(request.bytes));
  StoreU32(request.bytes + video_request::kDestRect, rect);
  StoreI16(request.bytes + video_request::kDestMapId, destMapId);
  StoreI16(request.bytes + video_request::kImportId, importId);
  StoreI32(request.bytes + video_request::kTime, time);
  const std::uint8_t result = h.plugin.XGETVIDEO(request);
  h.space.DisposeFixed(rect);
  return result;
}

std::int16_t EmulatedHost::NewPixelMap(int width, int height) {
  // The product is taken in 64 bits, so that a large height can't overflow before the comparison.
  // At width 8191 a row is 32764 bytes, and the 64 MiB limit allows 2048 rows.
  if (width < 1 || width > kMaxPixelMapWidth || height < 1 ||
      static_cast<std::int64_t>(width) * 4 * height > kMaxHostBlock) {
    Fatal("NewPixelMap of " + std::to_string(width) + " x " + std::to_string(height));
  }
  return impl_->AddPixelMap(width, height, static_cast<std::int16_t>(width * 4), 0);
}

void EmulatedHost::DisposePixelMap(std::int16_t pixelMapId) {
  Impl& h = *impl_;
  auto it = h.pixelMaps.find(pixelMapId);
  // The band map is refused because the globals go on naming its id for as long as the host lives.
  if (it == h.pixelMaps.end() || pixelMapId == h.bandMapId) {
    Fatal("DisposePixelMap of id " + std::to_string(pixelMapId) + ", not a destination map");
  }
  h.space.DisposeRelocatable(it->second.handle);
  h.pixelMaps.erase(it);
}

Picture EmulatedHost::ReadPixelMap(std::int16_t pixelMapId) const {
  const Impl& h = *impl_;
  auto it = h.pixelMaps.find(pixelMapId);
  if (it == h.pixelMaps.end()) Fatal("ReadPixelMap of unknown id " + std::to_string(pixelMapId));
  const PixelMapState& map = it->second;
  Picture picture;
  picture.width = map.width;
  picture.height = map.height;
  picture.pixels.resize(static_cast<std::size_t>(map.width) * map.height * 4);
  const std::uint8_t* pixels = h.space.BytesOf(map.handle) + pixel_map::kPixels;
  for (int y = 0; y < map.height; ++y) {
    // Turns the bottom-up rows over: with height 3, picture row 0 comes from stored row 2. Only
    // width x 4 bytes are copied, so padding at the end of a stored row stays out of the picture.
    std::memcpy(picture.pixels.data() + static_cast<std::size_t>(y) * map.width * 4,
                pixels + static_cast<std::size_t>(map.height - 1 - y) * map.rowBytes,
                static_cast<std::size_t>(map.width) * 4);
  }
  return picture;
}

PixelMapView EmulatedHost::ViewPixelMap(std::int16_t pixelMapId) const {
  const Impl& h = *impl_;
  auto it = h.pixelMaps.find(pixelMapId);
  if (it == h.pixelMaps.end()) Fatal("ViewPixelMap of unknown id " + std::to_string(pixelMapId));
  const PixelMapState& map = it->second;
  const std::uint8_t* pixels = h.space.BytesOf(map.handle) + pixel_map::kPixels;
  PixelMapView view;
  view.width = map.width;
  view.height = map.height;
  // The top row is stored last. With height 3 and rowBytes 400 it starts 800 bytes into the
  // pixels, and steps of -400 lead to 400 and then 0.
  view.top = pixels + static_cast<std::ptrdiff_t>(map.height - 1) * map.rowBytes;
  view.rowStep = -static_cast<std::ptrdiff_t>(map.rowBytes);
  return view;
}

void EmulatedHost::ClearPixelMap(std::int16_t pixelMapId) {
  Impl& h = *impl_;
  auto it = h.pixelMaps.find(pixelMapId);
  if (it == h.pixelMaps.end() || pixelMapId == h.bandMapId) {
    Fatal("ClearPixelMap of id " + std::to_string(pixelMapId) + ", not a destination map");
  }
  // Starts after the header, which must keep its values for the map to remain usable.
  std::memset(h.space.BytesOf(it->second.handle) + pixel_map::kPixels, 0, it->second.pixelBytes);
}

std::int16_t EmulatedHost::bandMapId() const {
  return impl_->bandMapId;
}

std::vector<std::uint8_t> EmulatedHost::RecordBytes(std::int16_t importId) const {
  auto it = impl_->imports.find(importId);
  if (it == impl_->imports.end())
    Fatal("RecordBytes of unknown importId " + std::to_string(importId));
  const std::uint8_t* r = impl_->space.BytesOf(it->second.record);
  return std::vector<std::uint8_t>(r, r + import_record::kSize);
}

HostHandle EmulatedHost::StoredDescription(std::int16_t importId) const {
  auto it = impl_->imports.find(importId);
  if (it == impl_->imports.end()) {
    Fatal("StoredDescription of unknown importId " + std::to_string(importId));
  }
  return LoadU32(impl_->space.BytesOf(it->second.record) + import_record::kDescription);
}

HostAddress EmulatedHost::NewFixedBlock(std::uint32_t size) {
  if (size == 0 || size > static_cast<std::uint32_t>(kMaxHostBlock)) {
    Fatal("NewFixedBlock of " + std::to_string(size) + " bytes");
  }
  return Must(impl_->space.NewFixed(size, BlockOwner::kHost, BlockRole::kPlain, kNewBlockFill),
              "NewFixedBlock");
}

void EmulatedHost::DisposeFixedBlock(HostAddress address) {
  const Block* block = impl_->space.BlockAt(address);
  // Owner and role together keep out the plug-in's own pointers and the globals, which are fixed
  // blocks too.
  if (block == nullptr || block->kind != BlockKind::kFixed || block->owner != BlockOwner::kHost ||
      block->role != BlockRole::kPlain) {
    Fatal("DisposeFixedBlock of " + Hex(address) + ", no block of NewFixedBlock; " +
          impl_->space.Describe(address));
  }
  impl_->space.DisposeFixed(address);
}

std::uint8_t* EmulatedHost::Resolve(HostAddress address, std::uint32_t length) const {
  return impl_->space.Resolve(address, length, "a host access");
}

void EmulatedHost::FailCall(int n, Service service) {
  impl_->failService = service;
  // One service and one countdown are held, so a new call replaces whatever was armed before. A
  // negative n disarms as 0 does.
  impl_->failCountdown = n > 0 ? n : 0;
}

void EmulatedHost::SetRelocateEveryCall(bool on) {
  impl_->relocate = on;
}

int EmulatedHost::CallCount(Service service) const {
  return impl_->calls[static_cast<int>(service)];
}

int EmulatedHost::FailableCallCount() const {
  return impl_->failableCalls;
}

std::vector<Service> EmulatedHost::LastCalls() const {
  const int made = impl_->calls[static_cast<int>(Service::kAny)];
  std::vector<Service> last;
  // The total under kAny tells how much of the ring is filled and where it starts. After 20 calls,
  // n runs from 4 to 19, which reads slots 4 to 15 and then 0 to 3.
  for (int n = std::max(0, made - kLastCallsKept); n < made; ++n) {
    last.push_back(impl_->lastCalls[static_cast<std::size_t>(n % kLastCallsKept)]);
  }
  return last;
}

void EmulatedHost::ResetCounters() {
  // Zeroing the total also empties LastCalls, whose old slots are then out of reach.
  // serviceCallNumber is left to run on.
  impl_->calls.fill(0);
  impl_->failableCalls = 0;
}

int EmulatedHost::OutstandingHandles() const {
  int count = 0;
  impl_->space.ForEach([&](const Block& b) {
    // Master pointers have a kind of their own, so a handle counts once and not again for its
    // 4-byte block.
    if (b.kind == BlockKind::kRelocatable && b.owner == BlockOwner::kPlugin &&
        !impl_->IsStoredDescription(b.handle)) {
      ++count;
    }
  });
  return count;
}

int EmulatedHost::OutstandingPointers() const {
  int count = 0;
  impl_->space.ForEach([&](const Block& b) {
    if (b.kind == BlockKind::kFixed && b.owner == BlockOwner::kPlugin) ++count;
  });
  return count;
}

int EmulatedHost::OpenFiles() const {
  return static_cast<int>(impl_->files.size());
}

int EmulatedHost::OpenServedFiles() const {
  int n = 0;
  for (const auto& [ref, file] : impl_->files) n += file.served != nullptr ? 1 : 0;
  return n;
}

void EmulatedHost::SetFileServer(FileServer server) {
  // Affects later opens; a file already open keeps the bytes or descriptor it was opened with.
  impl_->fileServer = std::move(server);
}

// Counting and failing, for the services.
bool CountServiceCall(EmulatedHost::Impl& h, Service service) {
  // The old total is this call's place in the ring, the same numbering that LastCalls uses to read
  // it back.
  const int made = h.calls[static_cast<int>(Service::kAny)]++;
  h.lastCalls[static_cast<std::size_t>(made % EmulatedHost::kLastCallsKept)] = service;
  ++h.calls[static_cast<int>(service)];
  ++h.serviceCallNumber;
  if (!Failable(service)) return false;
  ++h.failableCalls;
  if (h.failCountdown == 0) return false;
  if (h.failService != Service::kAny && h.failService != service) return false;
  // True on the call that brings the countdown to 0, and 0 means disarmed from then on. After
  // FailCall(2), the first matching call goes from 2 to 1 and proceeds; the second reaches 0 and
  // is to fail.
  return --h.failCountdown == 0;
}

}  // namespace kvtiff::hostsim
