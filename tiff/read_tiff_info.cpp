// The directory parser reads through the host's file services only, and
// keeps no host pointer to a relocatable block across a host call: the
// record is reached through its handle each time it is written. The walk
// itself is the directory scan's (tiff/directory_scan.h); here the host is
// its byte source, and the record is built from what it found.
#include "tiff/read_tiff_info.h"

#include <cstring>

#include "common/bytes.h"
#include "host/guards.h"
#include "host/services.h"
#include "host/tiff_info.h"
#include "tiff/directory_scan.h"

namespace kvtiff {
namespace {

constexpr std::uint32_t kMaps[3] = {tiff_info::kRedMap, tiff_info::kGreenMap, tiff_info::kBlueMap};

// A file opened through the host as the scan's byte source; its memory is
// fixed host blocks from HostNewPointer, released when the source goes.
class HostFileSource final : public ByteSource {
 public:
  explicit HostFileSource(std::int16_t fileRef) : fileRef_(fileRef) {}

  bool ReadAt(std::uint32_t position, void* buffer, std::uint32_t count) override {
    if (position > 0x7FFFFFFFu) return false;
    if (HostSetFilePosition(fileRef_, kFromStart, static_cast<std::int32_t>(position)) != 0) {
      return false;
    }
    return ReadOn(buffer, count);
  }
  bool ReadOn(void* buffer, std::uint32_t count) override {
    if (count > 0x7FFFFFFFu) return false;
    std::int32_t n = static_cast<std::int32_t>(count);
    return HostReadFile(fileRef_, &n, buffer) == 0;
  }
  bool Length(std::uint32_t* length) override {
    std::int32_t n = 0;
    if (HostGetFileLength(fileRef_, &n) != 0) return false;
    *length = static_cast<std::uint32_t>(n);
    return true;
  }
  // A fixed block never moves, so its bytes stay where they were resolved.
  std::uint8_t* Obtain(std::uint32_t bytes) override {
    HostPointerGuard& block = blocks_[used_ < 1 ? 0 : 1];
    if (bytes > 0x7FFFFFFFu) return nullptr;
    block.reset(HostNewPointer(static_cast<std::int32_t>(bytes)));
    if (block.get() == kNullAddress) return nullptr;
    ++used_;
    return HostResolve(block.get(), bytes);
  }

 private:
  std::int16_t fileRef_;
  HostPointerGuard blocks_[2];  // the directory block, the temporary strip table
  int used_ = 0;
};

// The record from a scanned directory: a new block of the size its strips
// need, or null when memory ran out.
HostHandle BuildRecord(const DirectoryScan& scan) {
  const DirectoryFields& f = scan.fields;
  const std::int32_t strips = scan.strips == nullptr ? 0 : f.stripCount;
  HostHandleGuard record(HostNewHandle(static_cast<std::int32_t>(tiff_info::BlockSize(0))));
  if (record.get() == kNullAddress) return kNullAddress;
  {
    std::uint8_t* block = BlockBytes(record.get(), tiff_info::kBaseSize);
    // Map entries that the file's ColorMap does not give are black, never
    // what the host's block held. Values of 0 to 255 are intensities as
    // they stand; a map with any value above 255 holds 16-bit intensities
    // (65535 full), whose high-order bytes are drawn, which takes maps of
    // bytes times 257 or times 256 to those bytes too.
    std::memset(block + tiff_info::kRedMap, 0, 3 * kColorMapEntries);
    bool wide = false;
    for (const auto& channel : scan.mapValues) {
      for (std::uint32_t j = 0; j < scan.mapEntries; ++j) wide = wide || channel[j] > 0xFF;
    }
    for (std::uint32_t c = 0; c < 3; ++c) {
      for (std::uint32_t j = 0; j < scan.mapEntries; ++j) {
        const std::uint16_t v = scan.mapValues[c][j];
        block[kMaps[c] + j] = static_cast<std::uint8_t>(wide ? v >> 8 : v);
      }
    }
    // A 1-bit palette image without a map is drawn black and white: its
    // index 1 is white, its index 0 black as cleared.
    if (scan.mapEntries == 0 && f.photometric == 3 && f.samplesPerPixel == 1 &&
        f.bitsPerSample == 1) {
      for (const std::uint32_t map : kMaps) block[map + 1] = 0xFF;
    }
    // The fields as the directory gave them, the fill order after the strip
    // table once the block has its size.
    TiffInfoFields fields = f;
    fields.bytesPerRow = ComputeBytesPerRow(f.width, f.bitsPerSample, f.samplesPerPixel);
    fields.stripCount = static_cast<std::int16_t>(strips);
    fields.Store(TiffInfoView(block), false);
  }
  const std::uint32_t size = tiff_info::BlockSize(strips);
  if (strips > 1) {
    HostHandleGuard grown(HostNewHandle(static_cast<std::int32_t>(size)));
    if (grown.get() == kNullAddress) return kNullAddress;
    std::memcpy(BlockBytes(grown.get(), size), BlockBytes(record.get(), tiff_info::kBaseSize),
                tiff_info::kBaseSize);
    record.reset(grown.release());
  }
  std::uint8_t* block = BlockBytes(record.get(), size);
  if (strips > 0) {
    std::memcpy(block + tiff_info::kStrips, scan.strips,
                static_cast<std::uint32_t>(strips) * tiff_info::kStripEntrySize);
  }
  TiffInfoView(block).setFillOrder(f.fillOrder);
  return record.release();
}

}  // namespace

std::int16_t ReadTiffInfo(std::int16_t fileRef, HostHandle* place, std::int16_t readStrips,
                          Refusal* why) {
  HostFileSource source(fileRef);
  DirectoryScan scan;
  const ScanResult scanned = ScanDirectory(source, readStrips != 0, &scan);
  if (why != nullptr) *why = scan.why;
  if (scanned == ScanResult::kNoMemory) return kParseNoMemory;
  if (scanned == ScanResult::kRefused) return kParseNotTiff;
  const HostHandle record = BuildRecord(scan);
  if (record == kNullAddress) return kParseNoMemory;
  *place = record;
  return kParseDone;
}

std::int16_t ReadTiffInfo(std::int16_t fileRef, HostHandle* place, std::int16_t readStrips) {
  return ReadTiffInfo(fileRef, place, readStrips, nullptr);
}

}  // namespace kvtiff
