// The directory parser reads through the host's file services only, and
// keeps no host pointer across a host call: the record is a relocatable
// block, reached through its handle each time it is written.
//
// The entries are visited with no host call between them (tiff/
// directory_fields.h holds their rules); the values that lie elsewhere in
// the file are read afterwards, once for each tag.
#include "tiff/read_tiff_info.h"

#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "common/checked.h"
#include "host/guards.h"
#include "host/services.h"
#include "tiff/tiff_info.h"
#include "tiff/tiff_tags.h"

namespace kvtiff {
namespace {

// Values are read from the file in pieces of at most this many bytes.
constexpr std::uint32_t kChunkBytes = 1024;
// Entries of each colour map in the record.
constexpr std::uint32_t kMapEntries = 256;
constexpr std::uint32_t kMaps[3] = {tiff_info::kRedMap, tiff_info::kGreenMap, tiff_info::kBlueMap};

// Reads exactly count bytes at position into plug-in memory.
[[nodiscard]] bool ReadAt(std::int16_t fileRef, std::uint32_t position, void* buffer,
                          std::uint32_t count) {
  if (position > 0x7FFFFFFFu || count > 0x7FFFFFFFu) return false;
  if (HostSetFilePosition(fileRef, kFromStart, static_cast<std::int32_t>(position)) != 0) {
    return false;
  }
  std::int32_t n = static_cast<std::int32_t>(count);
  return HostReadFile(fileRef, &n, buffer) == 0;
}

class Parser {
 public:
  Parser(std::int16_t fileRef, std::int16_t readStrips)
      : fileRef_(fileRef), readStrips_(readStrips != 0) {}

  [[nodiscard]] std::int16_t Run(HostHandle* place);

 private:
  TiffInfoView Record() const {
    return TiffInfoView(BlockBytes(record_.get(), tiff_info::kBaseSize));
  }
  // The temporary strip table: stripCount_ entries, at most kMaxStrips.
  std::uint8_t* StripTable() const {
    static_assert(static_cast<std::uint64_t>(tiff_info::kMaxStrips) * tiff_info::kStripEntrySize <
                  0x7FFFFFFF);
    return HostResolve(strips_.get(), StripTableBytes());
  }
  std::uint32_t StripTableBytes() const {
    return static_cast<std::uint32_t>(stripCount_) * tiff_info::kStripEntrySize;
  }

  [[nodiscard]] std::int16_t ReadBitsPerSample();
  [[nodiscard]] std::int16_t ReadStripValues(const ValuesEntry& kept, std::uint32_t field);
  [[nodiscard]] std::int16_t ReadColorMap();
  [[nodiscard]] std::int16_t Complete();

  std::int16_t fileRef_;
  bool readStrips_;
  bool swapBytes_ = false;
  DirectoryFields fields_;
  Refusal why_;  // the rule a refused directory broke; the result code reports it
  HostPointerGuard directory_;
  HostPointerGuard strips_;  // temporary strip table, stripCount_ entries
  HostHandleGuard record_;
  std::int32_t stripCount_ = 0;
};

std::int16_t Parser::Run(HostHandle* place) {
  std::uint8_t header[kHeaderBytes];
  if (!ReadAt(fileRef_, 0, header, sizeof header)) return kParseNotTiff;
  std::uint32_t directoryOffset = 0;
  if (!ReadHeader(header, &swapBytes_, &directoryOffset)) return kParseNotTiff;

  std::uint8_t countBytes[kShortBytes];
  if (!ReadAt(fileRef_, directoryOffset, countBytes, sizeof countBytes)) return kParseNotTiff;
  // The entry count is taken as the unsigned number TIFF defines; the block
  // holds every entry, so none is visited that was not read.
  const std::uint32_t entryCount = Convert16(countBytes, swapBytes_);
  if (entryCount == 0) return kParseNotTiff;  // no ImageWidth
  static_assert(0xFFFFu * kEntryBytes < 0x7FFFFFFFu, "the largest directory fits a host block");
  const std::uint32_t directoryBytes = entryCount * kEntryBytes;

  directory_.reset(HostNewPointer(static_cast<std::int32_t>(directoryBytes)));
  if (directory_.get() == kNullAddress) return kParseNoMemory;
  {
    std::int32_t n = static_cast<std::int32_t>(directoryBytes);
    if (HostReadFile(fileRef_, &n, HostResolve(directory_.get(), directoryBytes)) != 0) {
      return kParseNotTiff;
    }
  }

  record_.reset(HostNewHandle(static_cast<std::int32_t>(tiff_info::BlockSize(0))));
  if (record_.get() == kNullAddress) return kParseNoMemory;
  {
    // Map entries that the file's ColorMap does not give are black, never
    // what the host's block held. The other fields are written once the
    // directory is complete; a record refused before then is disposed.
    std::uint8_t* record = BlockBytes(record_.get(), tiff_info::kBaseSize);
    std::memset(record + tiff_info::kRedMap, 0, 3 * kMapEntries);
  }

  {
    // No host call happens in this loop, so the fixed block's bytes stay
    // where they were resolved.
    std::uint8_t* entries = HostResolve(directory_.get(), directoryBytes);
    for (std::uint32_t i = 0; i < entryCount; ++i) {
      std::uint8_t* entry = entries + i * kEntryBytes;
      ConvertEntryHead(entry, swapBytes_);
      if (!VisitEntry(entry, swapBytes_, readStrips_, &fields_, &why_)) return kParseNotTiff;
    }
  }

  if (const std::int16_t r = ReadBitsPerSample(); r != kParseDone) return r;
  if (const std::int16_t r = ReadColorMap(); r != kParseDone) return r;
  if (readStrips_ && fields_.stripCount > 0) {
    stripCount_ = fields_.stripCount;
    strips_.reset(HostNewPointer(static_cast<std::int32_t>(StripTableBytes())));
    if (strips_.get() == kNullAddress) {
      stripCount_ = 0;
      return kParseNoMemory;
    }
    // A byte count of 0 is what tells that StripByteCounts is missing.
    std::memset(StripTable(), 0, StripTableBytes());
    if (const std::int16_t r = ReadStripValues(fields_.stripOffsets, tiff_info::kStripOffset);
        r != kParseDone) {
      return r;
    }
    if (const std::int16_t r = ReadStripValues(fields_.stripByteCounts, tiff_info::kStripByteCount);
        r != kParseDone) {
      return r;
    }
  }

  if (const std::int16_t result = Complete(); result != kParseDone) return result;
  *place = record_.release();
  return kParseDone;
}

std::int16_t Parser::ReadBitsPerSample() {
  const ValuesEntry& kept = fields_.bitsPerSampleValues;
  if (!kept.present) return kParseDone;
  std::uint8_t values[4 * kShortBytes];
  if (!ReadAt(fileRef_, Convert32(kept.bytes + kEntryValue, swapBytes_), values,
              kept.count() * kShortBytes)) {
    return kParseNotTiff;
  }
  return TakeBitsPerSample(values, swapBytes_, &fields_, &why_) ? kParseDone : kParseNotTiff;
}

std::int16_t Parser::ReadStripValues(const ValuesEntry& kept, std::uint32_t field) {
  if (!kept.present) return kParseDone;
  const std::uint16_t type = kept.type();
  const std::uint32_t count = kept.count();  // stripCount_, checked at the visit
  const std::uint32_t valueBytes = kept.valueBytes();
  auto store = [&](std::uint32_t i, const std::uint8_t* p) {
    const std::uint32_t v =
        type == kTypeShort ? Convert16(p, swapBytes_) : Convert32(p, swapBytes_);
    StoreU32(StripTable() + i * tiff_info::kStripEntrySize + field, v);
  };
  if (count * valueBytes <= kLongBytes) {
    // One LONG, or one or two SHORTs, lie in the entry itself.
    for (std::uint32_t i = 0; i < count; ++i) store(i, kept.bytes + kEntryValue + i * valueBytes);
    return kParseDone;
  }
  // Otherwise the value field is the offset of the values.
  std::uint32_t position = Convert32(kept.bytes + kEntryValue, swapBytes_);
  std::uint8_t chunk[kChunkBytes];
  for (std::uint32_t i = 0; i < count;) {
    const std::uint32_t n = std::min(count - i, kChunkBytes / valueBytes);
    if (!ReadAt(fileRef_, position, chunk, n * valueBytes)) return kParseNotTiff;
    for (std::uint32_t k = 0; k < n; ++k) store(i + k, chunk + k * valueBytes);
    i += n;
    if (!CheckedAdd(position, n * valueBytes, position)) return kParseNotTiff;
  }
  return kParseDone;
}

std::int16_t Parser::ReadColorMap() {
  const ValuesEntry& kept = fields_.colorMap;
  if (!HasColorMap(fields_)) {
    // A 1-bit palette image without a map is drawn black and white: its
    // index 1 is white, its index 0 black as cleared.
    if (fields_.photometric == 3 && fields_.samplesPerPixel == 1 && fields_.bitsPerSample == 1) {
      std::uint8_t* record = BlockBytes(record_.get(), tiff_info::kBaseSize);
      for (const std::uint32_t map : kMaps) record[map + 1] = 0xFF;
    }
    return kParseDone;
  }
  // n red values, then n green, then n blue. A map holds 256 entries; values
  // beyond them are not read.
  const std::uint32_t perChannel = ColorMapEntries(kept.count());
  const std::uint32_t stored = std::min(perChannel, kMapEntries);
  if (stored == 0) return kParseDone;
  const std::uint32_t offset = Convert32(kept.bytes + kEntryValue, swapBytes_);
  std::uint16_t values[3][kMapEntries];
  bool wide = false;
  for (std::uint32_t c = 0; c < 3; ++c) {
    // Each channel starts 2 x perChannel bytes after the previous one.
    std::uint32_t channelBytes = 0;
    std::uint32_t skip = 0;
    std::uint32_t start = 0;
    if (!CheckedMul(perChannel, kShortBytes, channelBytes) || !CheckedMul(channelBytes, c, skip) ||
        !CheckedAdd(offset, skip, start)) {
      return kParseNotTiff;
    }
    std::uint8_t bytes[kMapEntries * kShortBytes];
    if (!ReadAt(fileRef_, start, bytes, stored * kShortBytes)) return kParseNotTiff;
    for (std::uint32_t j = 0; j < stored; ++j) {
      values[c][j] = Convert16(bytes + kShortBytes * j, swapBytes_);
      wide = wide || values[c][j] > 0xFF;
    }
  }
  // Values of 0 to 255 are intensities as they stand. A map with any value
  // above 255 holds 16-bit intensities (65535 full), whose high-order bytes
  // are what is drawn: this takes maps of bytes times 257 or times 256 to
  // those bytes too.
  std::uint8_t* record = BlockBytes(record_.get(), tiff_info::kBaseSize);
  for (std::uint32_t c = 0; c < 3; ++c) {
    for (std::uint32_t j = 0; j < stored; ++j) {
      record[kMaps[c] + j] = static_cast<std::uint8_t>(wide ? values[c][j] >> 8 : values[c][j]);
    }
  }
  return kParseDone;
}

std::int16_t Parser::Complete() {
  if (!CompleteFields(&fields_, readStrips_, &why_)) return kParseNotTiff;

  if (readStrips_) {
    const std::uint8_t* table = StripTable();
    if (LoadI32(table + tiff_info::kStripOffset) == 0) return kParseNotTiff;
    if (LoadI32(table + tiff_info::kStripByteCount) == 0) {
      // No byte counts: each strip runs to the next one's offset, the last to
      // the end of the file. The differences are not checked; frame
      // rendering reads only what the file holds.
      std::int32_t length = 0;
      if (HostGetFileLength(fileRef_, &length) != 0) return kParseNotTiff;
      std::uint8_t* t = StripTable();
      auto entry = [&](std::int32_t i) {
        return t + static_cast<std::uint32_t>(i) * tiff_info::kStripEntrySize;
      };
      for (std::int32_t i = 0; i + 1 < stripCount_; ++i) {
        const std::uint32_t next = LoadU32(entry(i + 1) + tiff_info::kStripOffset);
        const std::uint32_t self = LoadU32(entry(i) + tiff_info::kStripOffset);
        StoreU32(entry(i) + tiff_info::kStripByteCount, next - self);
      }
      const std::uint32_t last = LoadU32(entry(stripCount_ - 1) + tiff_info::kStripOffset);
      StoreU32(entry(stripCount_ - 1) + tiff_info::kStripByteCount,
               static_cast<std::uint32_t>(length) - last);
    }
  }

  {
    const TiffInfoView info = Record();
    const DirectoryFields& f = fields_;
    info.setHeight(f.height);
    info.setWidth(f.width);
    info.setRowsPerStrip(f.rowsPerStrip);
    info.setCompression(f.compression);
    info.setPredictor(f.predictor);
    info.setPhotometric(f.photometric);
    info.setPlanarConfig(f.planarConfig);
    info.setBitsPerSample(f.bitsPerSample);
    info.setSamplesPerPixel(f.samplesPerPixel);
    info.setBytesPerRow(ComputeBytesPerRow(f.width, f.bitsPerSample, f.samplesPerPixel));
    info.setStripCount(static_cast<std::int16_t>(stripCount_));
  }

  if (stripCount_ > 1) {
    const std::uint32_t size = tiff_info::BlockSize(stripCount_);
    HostHandleGuard grown(HostNewHandle(static_cast<std::int32_t>(size)));
    if (grown.get() == kNullAddress) return kParseNoMemory;
    std::memcpy(BlockBytes(grown.get(), size), BlockBytes(record_.get(), tiff_info::kBaseSize),
                tiff_info::kBaseSize);
    record_.reset(grown.release());
  }
  {
    std::uint8_t* record = BlockBytes(record_.get(), tiff_info::BlockSize(stripCount_));
    if (stripCount_ > 0) {
      std::memcpy(record + tiff_info::kStrips, StripTable(), StripTableBytes());
    }
    TiffInfoView(record).setFillOrder(fields_.fillOrder);
  }
  return kParseDone;
}

}  // namespace

std::int16_t ReadTiffInfo(std::int16_t fileRef, HostHandle* place, std::int16_t readStrips) {
  Parser parser(fileRef, readStrips);
  return parser.Run(place);
}

}  // namespace kvtiff
