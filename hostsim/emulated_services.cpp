// The emulated host's definition of the host's services, as the plug-in calls them.
//
// Each service counts itself, may be failed on demand, checks its arguments
// (a bad one is the caller's bug and stops the process with a message) and,
// when relocation is on, moves every relocatable block as its last act, so
// that nothing the caller kept of a block's address outlives the call.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/bytes.h"
#include "host/services.h"
#include "hostsim/host_state.h"
#include "platform/control.h"
#include "platform/local_file.h"

namespace kvtiff::hostsim {
namespace {

// Frames one service call. Each service function declares one first, so counting and the
// armed-failure decision come before its own checks, and relocation comes after its body,
// whichever return it takes. A service that can fail has to ask fail() itself; building the object
// only records the answer.
class ServiceCall {
 public:
  explicit ServiceCall(Service service)
      : service_(service), host_(CurrentHost(ServiceName(service))) {
    // Counting happens once per object, and the result is kept, so a service can check the
    // arguments it must and ask fail() later without counting again.
    fail_ = CountServiceCall(host_, service);
    host_.currentService = ServiceName(service);
  }
  // Runs after the return expression has been evaluated, so a service may read blocks and host
  // state up to and including its return statement. The name is cleared only after the move, and
  // from then on HostResolve labels its accesses as the plug-in's own.
  ~ServiceCall() {
    if (host_.relocate) {
      host_.space.Relocate(std::string(ServiceName(service_)) + ", service call " +
                           std::to_string(host_.serviceCallNumber));
    }
    host_.currentService = nullptr;
  }
  // A second copy would relocate the blocks again and clear the current service's name early.
  ServiceCall(const ServiceCall&) = delete;
  ServiceCall& operator=(const ServiceCall&) = delete;

  EmulatedHost::Impl& host() { return host_; }
  bool fail() const { return fail_; }
  // Never returns, which the checks rely on: OpenFileOf, for one, dereferences its iterator
  // straight after the test that calls this.
  [[noreturn]] void Bug(const std::string& what) const {
    Fatal(std::string(ServiceName(service_)) + ": " + what);
  }

 private:
  Service service_;
  EmulatedHost::Impl& host_;
  bool fail_ = false;
};

// Returns the entry in the host's own table, not a copy, so a position changed through the
// reference lasts into later calls. An unknown reference stops the process instead of giving an
// error code.
OpenFileState& OpenFileOf(ServiceCall& call, std::int16_t fileRef) {
  auto it = call.host().files.find(fileRef);
  if (it == call.host().files.end()) {
    call.Bug("file reference " + std::to_string(fileRef) + " is not open");
  }
  return it->second;
}

// The live PixelMap record at address, its header as the host wrote it.
const PixelMapState& PixelMapOf(ServiceCall& call, HostAddress address, const char* which) {
  EmulatedHost::Impl& h = call.host();
  const PixelMapState* map = h.PixelMapAt(address);
  if (map == nullptr) {
    call.Bug(std::string(which) + " map " + Hex(address) +
             " is not the current address of a PixelMap; " + h.space.Describe(address));
  }
  // Resolves only the bytes before the pixels; the caller resolves the pixels themselves, which
  // start at offset kPixels from the same address.
  const std::uint8_t* p = h.space.Resolve(address, pixel_map::kPixels, "HostCopyPixels");
  // The copy takes its sizes from the host's own state, not from this header. The comparison is
  // there so that a plug-in that wrote over the header is stopped here instead of going unnoticed.
  if (LoadI16(p + pixel_map_header::kWidth) != map->width ||
      LoadI16(p + pixel_map_header::kHeight) != map->height ||
      LoadI16(p + pixel_map_header::kPixelSize) != 32 ||
      LoadI16(p + pixel_map_header::kBottomUp) != 1 ||
      LoadU32(p + pixel_map_header::kPixelBytes) != map->pixelBytes ||
      LoadI16(p + pixel_map::kRowBytes) != map->rowBytes ||
      LoadI16(p + pixel_map_header::kReserved) != 0) {
    call.Bug(std::string(which) + " map " + Hex(address) + ": its header was overwritten");
  }
  return *map;
}

}  // namespace
}  // namespace kvtiff::hostsim

using kvtiff::HostAddress;
using kvtiff::HostHandle;
using kvtiff::Rect;
using namespace kvtiff::hostsim;

HostAddress KVTIFF_FAR_CALL HostGetGlobals() {
  ServiceCall call(Service::kHostGetGlobals);
  return call.host().globals;
}

// An armed failure and an unknown import both give 0, so the caller can't tell them apart.
HostHandle KVTIFF_FAR_CALL HostGetFileRecord(std::int16_t importId) {
  ServiceCall call(Service::kHostGetFileRecord);
  if (call.fail()) return 0;
  auto it = call.host().imports.find(importId);
  return it == call.host().imports.end() ? 0 : it->second.record;
}

// Gives the new file reference on success and an error code otherwise, both through the same
// return value. An import has at most one file open through this call: openRef holds it, and a
// second open before HostCloseImportFile stops the process.
std::int16_t KVTIFF_FAR_CALL HostOpenImportFile(std::int16_t importId, std::int16_t mode) {
  ServiceCall call(Service::kHostOpenImportFile);
  if (mode != 0) call.Bug("mode " + std::to_string(mode) + ", not 0");
  // An armed failure is answered before the import is looked up, so it leaves openRef as it was
  // and the caller may try again.
  if (call.fail()) return kIoError;
  auto it = call.host().imports.find(importId);
  if (it == call.host().imports.end()) return kFileNotFound;
  if (it->second.openRef != 0) {
    call.Bug("import " + std::to_string(importId) + " is already open (reference " +
             std::to_string(it->second.openRef) + ")");
  }
  const std::optional<std::string> local = kvtiff::platform::LocalPath(it->second.dosName.c_str());
  if (!local) return kNoSuchVolume;
  std::int16_t ref = 0;
  // The import's id is kept with the open file; HostCloseFile uses it to refuse a file that
  // belongs to an import.
  const std::int16_t result = call.host().OpenLocalFile(*local, importId, &ref);
  if (result != 0) return result;
  it->second.openRef = ref;
  return ref;
}

// Closing an unknown import, or one with no open file, does nothing. Setting openRef back to 0
// makes a repeated close harmless and lets the import be opened again.
void KVTIFF_FAR_CALL HostCloseImportFile(std::int16_t importId) {
  ServiceCall call(Service::kHostCloseImportFile);
  auto it = call.host().imports.find(importId);
  if (it == call.host().imports.end() || it->second.openRef == 0) return;
  call.host().CloseFile(it->second.openRef);
  it->second.openRef = 0;
}

std::int16_t KVTIFF_FAR_CALL HostOpenNamedFile(std::int16_t volumeRef, std::int32_t directoryId,
                                               const char* name, std::int16_t permission,
                                               std::int16_t* fileRef) {
  ServiceCall call(Service::kHostOpenNamedFile);
  if (name == nullptr || fileRef == nullptr) call.Bug("a null name or reference address");
  if (permission != kvtiff::kReadPermission) {
    call.Bug("permission " + std::to_string(permission) + ", not 3");
  }
  bool given = false;
  // The volume and directory serve only as a check that the plug-in passes back a pair that some
  // import holds; the path itself comes from name alone.
  for (const auto& [id, import] : call.host().imports) {
    given = given || (import.volumeRef == volumeRef && import.directoryId == directoryId);
  }
  if (!given) {
    call.Bug("volumeRef " + std::to_string(volumeRef) + " and directoryId " +
             Hex(static_cast<std::uint32_t>(directoryId)) + " belong to no live import");
  }
  // strnlen gives the limit itself when it meets no zero, so the name is never read beyond its
  // field and is known to be terminated before LocalPath takes it.
  if (::strnlen(name, kvtiff::file_spec::kNameSize) == kvtiff::file_spec::kNameSize) {
    call.Bug("the name has no terminating zero within 260 bytes");
  }
  if (call.fail()) return kIoError;
  const std::optional<std::string> local = kvtiff::platform::LocalPath(name);
  if (!local) return kNoSuchVolume;
  // Import id 0 marks a named file, the only kind HostCloseFile accepts.
  return call.host().OpenLocalFile(*local, 0, fileRef);
}

void KVTIFF_FAR_CALL HostCloseFile(std::int16_t fileRef) {
  ServiceCall call(Service::kHostCloseFile);
  const OpenFileState& file = OpenFileOf(call, fileRef);
  // Closing an import's file here would leave the import's openRef naming a closed reference;
  // HostCloseImportFile clears both.
  if (file.importId != 0) {
    call.Bug("reference " + std::to_string(fileRef) + " is import " +
             std::to_string(file.importId) + "'s file: close it with HostCloseImportFile");
  }
  call.host().CloseFile(fileRef);
}

// Only absolute positions are taken. One beyond the end is accepted without a look at the length,
// and a refused call leaves the old position in place.
std::int16_t KVTIFF_FAR_CALL HostSetFilePosition(std::int16_t fileRef, std::int16_t mode,
                                                 std::int32_t position) {
  ServiceCall call(Service::kHostSetFilePosition);
  OpenFileState& file = OpenFileOf(call, fileRef);
  if (call.fail()) return kIoError;
  if (mode != kvtiff::kFromStart) return kBadParameter;
  if (position < 0) return kBadPosition;
  file.position = position;
  return 0;
}

// On entry *count is the number of bytes wanted, on return the number delivered. A short read
// still delivers its bytes and moves the position past them, but returns an error code, so the
// caller must look at both.
std::int16_t KVTIFF_FAR_CALL HostReadFile(std::int16_t fileRef, std::int32_t* count, void* buffer) {
  ServiceCall call(Service::kHostReadFile);
  OpenFileState& file = OpenFileOf(call, fileRef);
  if (count == nullptr) call.Bug("a null count address");
  if (call.fail()) {
    *count = 0;
    return kIoError;
  }
  const std::int32_t wanted = *count;
  if (wanted < 0) {
    *count = 0;
    return kBadParameter;
  }
  // Comes before the buffer check, so a null buffer is allowed when nothing is wanted; *count is
  // already 0.
  if (wanted == 0) return 0;
  if (buffer == nullptr) call.Bug("a null buffer for " + std::to_string(wanted) + " bytes");
  std::int32_t done = 0;
  bool ioError = false;
  if (file.served != nullptr) {
    const auto size = static_cast<std::int64_t>(file.served->size());
    // The lower bound covers a position past the end, where the difference is negative. With 100
    // bytes served, position 90 and 20 wanted, n is 10 and the call ends with kEndOfFile; from
    // position 120, n is 0.
    const std::int64_t n = std::clamp<std::int64_t>(size - file.position, 0, wanted);
    if (n > 0)
      std::memcpy(buffer, file.served->data() + file.position, static_cast<std::size_t>(n));
    done = static_cast<std::int32_t>(n);
    file.position += n;
  }
  // A local read may give fewer bytes than asked, so it is repeated from where the last one
  // stopped until the count is met, the file ends (0) or the read fails (negative).
  while (file.served == nullptr && done < wanted) {
    const std::int64_t n =
        kvtiff::platform::ReadLocalFile(file.fd, static_cast<std::uint8_t*>(buffer) + done,
                                        static_cast<std::size_t>(wanted - done), file.position);
    if (n < 0) ioError = true;
    if (n <= 0) break;
    done += static_cast<std::int32_t>(n);
    file.position += n;
  }
  *count = done;
  if (done == wanted) return 0;
  // An error after some bytes were read is reported as kIoError, with those bytes still counted in
  // *count.
  return ioError ? kIoError : kEndOfFile;
}

std::int16_t KVTIFF_FAR_CALL HostGetFileLength(std::int16_t fileRef, std::int32_t* length) {
  ServiceCall call(Service::kHostGetFileLength);
  const OpenFileState& file = OpenFileOf(call, fileRef);
  if (length == nullptr) call.Bug("a null length address");
  if (call.fail()) return kIoError;
  const std::int64_t end = file.served != nullptr ? static_cast<std::int64_t>(file.served->size())
                                                  : kvtiff::platform::LocalFileLength(file.fd);
  // The length has to fit the caller's 32-bit signed value: a file of 3 GiB gives kIoError, not a
  // wrapped number. *length is written only on success.
  if (end < 0 || end > INT32_MAX) return kIoError;
  *length = static_cast<std::int32_t>(end);
  return 0;
}

HostHandle KVTIFF_FAR_CALL HostNewHandle(std::int32_t size) {
  ServiceCall call(Service::kHostNewHandle);
  // A size that is zero, negative or above kMaxHostBlock is answered like a failed allocation,
  // with 0, and doesn't stop the process.
  if (call.fail() || size <= 0 || size > kMaxHostBlock) return 0;
  // Marking the block as the plug-in's is what later lets HostDisposeHandle accept it.
  return call.host().space.NewRelocatable(static_cast<std::uint32_t>(size), BlockOwner::kPlugin,
                                          BlockRole::kPlain, kNewBlockFill);
}

HostAddress KVTIFF_FAR_CALL HostNewPointer(std::int32_t size) {
  ServiceCall call(Service::kHostNewPointer);
  if (call.fail() || size <= 0 || size > kMaxHostBlock) return 0;
  return call.host().space.NewFixed(static_cast<std::uint32_t>(size), BlockOwner::kPlugin,
                                    BlockRole::kPlain, kNewBlockFill);
}

// Takes only a live handle to a block the plug-in owns. The description stored in an import's
// record is refused even when the plug-in allocated it, since the record still refers to it.
void KVTIFF_FAR_CALL HostDisposeHandle(HostHandle handle) {
  ServiceCall call(Service::kHostDisposeHandle);
  EmulatedHost::Impl& h = call.host();
  const Block* block = h.space.BlockOf(handle);
  if (block == nullptr) {
    call.Bug(Hex(handle) + " is no live handle; " + h.space.Describe(handle));
  }
  if (block->owner != BlockOwner::kPlugin) call.Bug(Hex(handle) + " is one of the host's blocks");
  if (h.IsStoredDescription(handle)) {
    call.Bug(Hex(handle) + " is the description stored in an import's record");
  }
  h.space.DisposeRelocatable(handle);
}

void KVTIFF_FAR_CALL HostDisposePointer(HostAddress address) {
  ServiceCall call(Service::kHostDisposePointer);
  EmulatedHost::Impl& h = call.host();
  const Block* block = h.space.BlockAt(address);
  // A relocatable block's address is refused even when it is the block's exact start: such a block
  // is disposed of through its handle.
  if (block == nullptr || block->kind == BlockKind::kRelocatable) {
    call.Bug(Hex(address) + " is not the start of a live fixed block; " +
             h.space.Describe(address));
  }
  // A handle is itself the address of a master pointer block, so it passes the test above and
  // needs its own message.
  if (block->kind == BlockKind::kMasterPointer) call.Bug(Hex(address) + " is a handle");
  if (block->owner != BlockOwner::kPlugin) call.Bug(Hex(address) + " is one of the host's blocks");
  h.space.DisposeFixed(address);
}

HostHandle KVTIFF_FAR_CALL HostGetPixelMap(std::int16_t pixelMapId) {
  ServiceCall call(Service::kHostGetPixelMap);
  auto it = call.host().pixelMaps.find(pixelMapId);
  if (it == call.host().pixelMaps.end()) call.Bug("unknown id " + std::to_string(pixelMapId));
  // Gives the handle, not the block's address, which the relocation at the end of this very call
  // could make stale.
  return it->second.handle;
}

// Copies 32-bit pixels, scaling by nearest position when the rectangles differ in size and
// clipping to both maps. Both maps are given by current address, so the caller must look the
// addresses up again after any service call that relocates.
void KVTIFF_FAR_CALL HostCopyPixels(HostAddress sourceMap, HostAddress destinationMap,
                                    const Rect* sourceRect, const Rect* destinationRect,
                                    std::int16_t mode, std::int16_t mask) {
  ServiceCall call(Service::kHostCopyPixels);
  if (sourceRect == nullptr || destinationRect == nullptr) call.Bug("a null rectangle");
  if (mode != 0 || mask != 0) {
    call.Bug("mode " + std::to_string(mode) + " and mask " + std::to_string(mask) + ", not 0");
  }
  const PixelMapState& src = PixelMapOf(call, sourceMap, "source");
  const PixelMapState& dst = PixelMapOf(call, destinationMap, "destination");
  EmulatedHost::Impl& h = call.host();
  const Rect s = *sourceRect;
  const Rect d = *destinationRect;
  // Sides are worked out in 64 bits so that neither the subtractions nor the scaling products
  // below overflow.
  const std::int64_t sw = std::int64_t{s.right} - s.left;
  const std::int64_t sh = std::int64_t{s.bottom} - s.top;
  const std::int64_t dw = std::int64_t{d.right} - d.left;
  const std::int64_t dh = std::int64_t{d.bottom} - d.top;
  // An empty or inverted rectangle copies nothing; this also keeps dw and dh from being zero
  // divisors.
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;

  // These raw pointers hold for the whole copy, because blocks move only when call is destroyed.
  const std::uint8_t* srcPixels =
      h.space.Resolve(sourceMap + kvtiff::pixel_map::kPixels, src.pixelBytes, "HostCopyPixels");
  std::uint8_t* dstPixels = h.space.Resolve(destinationMap + kvtiff::pixel_map::kPixels,
                                            dst.pixelBytes, "HostCopyPixels");
  std::vector<std::uint8_t> copy;
  // Within one map, rows written early could be read later as source, and memcpy must not be given
  // overlapping ranges, so the source is read from a snapshot.
  if (sourceMap == destinationMap) {
    copy.assign(srcPixels, srcPixels + src.pixelBytes);
    srcPixels = copy.data();
  }
  // Every destination pixel of the rectangle inside the destination map
  // takes the source pixel its position scales to; one whose source pixel
  // lies outside the source map keeps what it held.
  const std::int64_t yBegin = std::max<std::int64_t>(d.top, 0);
  const std::int64_t yEnd = std::min<std::int64_t>(d.bottom, dst.height);
  const std::int64_t xBegin = std::max<std::int64_t>(d.left, 0);
  const std::int64_t xEnd = std::min<std::int64_t>(d.right, dst.width);
  // Must come before the column table is sized, since a negative width would turn into a huge
  // unsigned size.
  if (xBegin >= xEnd) return;
  // The source column of each destination column, worked out once per call
  // (-1 where it lies outside the source map). At the same width the
  // columns that land in both maps form one run, copied whole.
  std::int64_t runBegin = xEnd;
  std::int64_t runEnd = xBegin;
  std::vector<std::int64_t> columns;
  if (sw == dw) {
    // Source column 0 lands on destination column d.left - s.left. With s.left -2, d.left 0 and a
    // source map 5 wide, the run is at most columns 2 to 6; the columns left of it keep their
    // pixels.
    runBegin = std::max(xBegin, d.left - std::int64_t{s.left});
    runEnd = std::min(xEnd, d.left - std::int64_t{s.left} + src.width);
  } else {
    columns.resize(static_cast<std::size_t>(xEnd - xBegin));
    for (std::int64_t x = xBegin; x < xEnd; ++x) {
      // x is never less than d.left, so the division rounds down. Two source columns spread over
      // four give 0, 0, 1, 1; four squeezed into two give 0 and 2.
      const std::int64_t sx = s.left + (x - d.left) * sw / dw;
      columns[static_cast<std::size_t>(x - xBegin)] = sx >= 0 && sx < src.width ? sx : -1;
    }
  }
  for (std::int64_t y = yBegin; y < yEnd; ++y) {
    const std::int64_t sy = s.top + (y - d.top) * sh / dh;
    if (sy < 0 || sy >= src.height) continue;
    // Rows are stored bottom-up, so row 0, the top one, is last in memory: in a map 3 high it
    // starts at 2 * rowBytes.
    const std::uint8_t* srcRow = srcPixels + (src.height - 1 - sy) * src.rowBytes;
    std::uint8_t* dstRow = dstPixels + (dst.height - 1 - y) * dst.rowBytes;
    if (sw == dw) {
      // The run is empty when the shifted source map and the clipped destination share no column;
      // its length would then be zero or negative.
      if (runBegin < runEnd) {
        std::memcpy(dstRow + runBegin * 4, srcRow + (runBegin - d.left + s.left) * 4,
                    static_cast<std::size_t>(runEnd - runBegin) * 4);
      }
      continue;
    }
    for (std::int64_t x = xBegin; x < xEnd; ++x) {
      const std::int64_t sx = columns[static_cast<std::size_t>(x - xBegin)];
      if (sx >= 0) std::memcpy(dstRow + x * 4, srcRow + sx * 4, 4);
    }
  }
}

#if !defined(KVTIFF_MACHINE_ADDRESSES)
// Turns a host address into a real pointer for plug-in code. It is no service call, so it neither
// counts nor relocates; a later service call may move the block, and the pointer must not be kept
// across one.
std::uint8_t* HostResolve(HostAddress address, std::uint32_t length) {
  EmulatedHost::Impl& h = CurrentHost("HostResolve");
  return h.space.Resolve(address, length,
                         h.currentService != nullptr ? h.currentService : "a plug-in access");
}
#endif
