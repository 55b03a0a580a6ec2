// The directory parser reads through the host's file services only, and
// keeps no host pointer across a host call: the record is a relocatable
// block, reached through its handle each time it is written.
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

// A value of the file's byte order, converted.
std::uint16_t Convert16(const std::uint8_t* p, bool swapBytes) {
  std::uint8_t b[2] = {p[0], p[1]};
  if (swapBytes) SwapShort(b);
  return LoadU16(b);
}
std::uint32_t Convert32(const std::uint8_t* p, bool swapBytes) {
  std::uint8_t b[4] = {p[0], p[1], p[2], p[3]};
  if (swapBytes) SwapLong(b);
  return LoadU32(b);
}

// Reads exactly count bytes at position into plug-in memory.
bool ReadAt(std::int16_t fileRef, std::uint32_t position, void* buffer, std::int32_t count) {
  if (position > 0x7FFFFFFFu) return false;
  if (HostSetFilePosition(fileRef, kFromStart, static_cast<std::int32_t>(position)) != 0) {
    return false;
  }
  std::int32_t n = count;
  return HostReadFile(fileRef, &n, buffer) == 0;
}

class Parser {
 public:
  Parser(std::int16_t fileRef, std::int16_t readStrips)
      : fileRef_(fileRef), readStrips_(readStrips != 0) {}

  std::int16_t Run(HostHandle* place);

 private:
  TiffInfoView Record() const {
    return TiffInfoView(BlockBytes(record_.get(), tiff_info::kBaseSize));
  }
  std::uint8_t* StripTable() const {
    return HostResolve(strips_.get(), static_cast<std::uint32_t>(stripCount_) * 8);
  }

  std::int16_t VisitEntry(const std::uint8_t* entry);
  std::int16_t ReadBitsPerSample(const std::uint8_t* entry);
  std::int16_t ReadStripTag(const std::uint8_t* entry, std::uint16_t tag);
  std::int16_t ReadColorMap(const std::uint8_t* entry);
  std::int16_t Complete();

  std::int16_t fileRef_;
  bool readStrips_;
  bool swapBytes_ = false;
  HostPointerGuard directory_;
  HostPointerGuard strips_;  // temporary strip table, stripCount_ entries
  HostHandleGuard record_;
  std::int32_t stripCount_ = 0;
};

std::int16_t Parser::Run(HostHandle* place) {
  std::uint8_t header[8];
  if (!ReadAt(fileRef_, 0, header, sizeof header)) return kParseNotTiff;
  if (header[0] == 'M' && header[1] == 'M') {
    swapBytes_ = true;
  } else if (!(header[0] == 'I' && header[1] == 'I')) {
    return kParseNotTiff;
  }
  if (Convert16(header + 2, swapBytes_) != 42) return kParseNotTiff;
  const std::uint32_t directoryOffset = Convert32(header + 4, swapBytes_);

  std::uint8_t countBytes[2];
  if (!ReadAt(fileRef_, directoryOffset, countBytes, 2)) return kParseNotTiff;
  // The entry count is taken as the unsigned number TIFF defines; the block
  // holds every entry, so none is visited that was not read.
  const std::uint32_t entryCount = Convert16(countBytes, swapBytes_);
  if (entryCount == 0) return kParseNotTiff;  // no ImageWidth
  const std::uint32_t directoryBytes = entryCount * kEntryBytes;

  directory_.reset(HostNewPointer(static_cast<std::int32_t>(directoryBytes)));
  if (directory_.get() == kNullAddress) return kParseNoMemory;
  {
    std::int32_t n = static_cast<std::int32_t>(directoryBytes);
    if (HostReadFile(fileRef_, &n, HostResolve(directory_.get(), directoryBytes)) != 0) {
      return kParseNotTiff;
    }
  }
  if (swapBytes_) {
    std::uint8_t* entries = HostResolve(directory_.get(), directoryBytes);
    for (std::uint32_t i = 0; i < entryCount; ++i) {
      std::uint8_t* e = entries + i * kEntryBytes;
      SwapShort(e);
      SwapShort(e + 2);
      SwapLong(e + 4);
    }
  }

  record_.reset(HostNewHandle(static_cast<std::int32_t>(tiff_info::kBaseSize)));
  if (record_.get() == kNullAddress) return kParseNoMemory;
  {
    const TiffInfoView info = Record();
    info.setHeight(-1);
    info.setWidth(-1);
    info.setRowsPerStrip(-1);
    info.setCompression(1);
    info.setPredictor(1);
    info.setPhotometric(1);
    info.setPlanarConfig(1);
    info.setBitsPerSample(1);
    info.setSamplesPerPixel(1);
    info.setStripCount(0);
    info.setFillOrder(1);
  }

  for (std::uint32_t i = 0; i < entryCount; ++i) {
    std::uint8_t entry[kEntryBytes];
    std::memcpy(entry, HostResolve(directory_.get() + i * kEntryBytes, kEntryBytes), kEntryBytes);
    if (const std::int16_t result = VisitEntry(entry); result != kParseDone) return result;
  }

  if (const std::int16_t result = Complete(); result != kParseDone) return result;
  *place = record_.release();
  return kParseDone;
}

std::int16_t Parser::VisitEntry(const std::uint8_t* entry) {
  const std::uint16_t tag = LoadU16(entry);
  std::int16_t value = 0;
  // Stores a SHORT (or SHORT-or-LONG) value into the record's field.
  auto storeShort = [&](auto get, std::uint32_t field, bool zeroIsOne) -> std::int16_t {
    if (get(entry, &value, swapBytes_) != 0) return kParseNotTiff;
    if (zeroIsOne && value == 0) value = 1;
    StoreI16(BlockBytes(record_.get(), tiff_info::kBaseSize) + field, value);
    return kParseDone;
  };
  switch (tag) {
    case kTagImageWidth:
      return storeShort(GetShortOrLongValue, tiff_info::kWidth, false);
    case kTagImageLength:
      return storeShort(GetShortOrLongValue, tiff_info::kHeight, false);
    case kTagBitsPerSample:
      return ReadBitsPerSample(entry);
    case kTagCompression:
      return storeShort(GetShortValue, tiff_info::kCompression, true);
    case kTagPhotometric:
      return storeShort(GetShortValue, tiff_info::kPhotometric, false);
    case kTagSamplesPerPixel:
      return storeShort(GetShortValue, tiff_info::kSamplesPerPixel, false);
    case kTagRowsPerStrip:
      return storeShort(GetShortOrLongValue, tiff_info::kRowsPerStrip, false);
    case kTagPlanarConfig:
      return storeShort(GetShortValue, tiff_info::kPlanarConfig, true);
    case kTagPredictor:
      return storeShort(GetShortValue, tiff_info::kPredictor, false);
    case kTagStripOffsets:
    case kTagStripByteCounts:
      return readStrips_ ? ReadStripTag(entry, tag) : kParseDone;
    case kTagColorMap:
      return ReadColorMap(entry);
    default:
      return kParseDone;
  }
}

std::int16_t Parser::ReadBitsPerSample(const std::uint8_t* entry) {
  const std::uint32_t count = LoadU32(entry + 4);
  std::int16_t value = 0;
  if (count == 1) {
    if (GetShortValue(entry, &value, swapBytes_) != 0) return kParseNotTiff;
  } else if (count == 3 || count == 4) {
    // The values lie at the offset in the value field, whatever the type;
    // they must all be equal, compared as read.
    std::uint8_t values[8];
    if (!ReadAt(fileRef_, Convert32(entry + 8, swapBytes_), values,
                static_cast<std::int32_t>(count * 2))) {
      return kParseNotTiff;
    }
    const auto raw = [&](int i) { return LoadU16(values + 2 * i); };
    if (raw(1) != raw(0) || raw(2) != raw(1) || (count == 4 && raw(3) != raw(0))) {
      return kParseNotTiff;
    }
    value = static_cast<std::int16_t>(Convert16(values, swapBytes_));
  } else {
    return kParseNotTiff;
  }
  Record().setBitsPerSample(value);
  return kParseDone;
}

std::int16_t Parser::ReadStripTag(const std::uint8_t* entry, std::uint16_t tag) {
  const std::uint16_t type = LoadU16(entry + 2);
  const std::uint32_t count = LoadU32(entry + 4);
  if (stripCount_ == 0) {
    // The first strip tag fixes the number of strips. A count of 0, or more
    // strips than the record can hold, is a file the plug-in does not take.
    if (count == 0 || count > static_cast<std::uint32_t>(tiff_info::kMaxStrips)) {
      return kParseNotTiff;
    }
    stripCount_ = static_cast<std::int32_t>(count);
    strips_.reset(HostNewPointer(stripCount_ * 8));
    if (strips_.get() == kNullAddress) {
      stripCount_ = 0;
      return kParseNoMemory;
    }
    // The table is read back whole, so it starts as zeros: a byte count of 0
    // is what tells that StripByteCounts is missing.
    std::memset(StripTable(), 0, static_cast<std::size_t>(stripCount_) * 8);
  } else if (count != static_cast<std::uint32_t>(stripCount_)) {
    return kParseNotTiff;
  }
  if (type != kTypeShort && type != kTypeLong) return kParseNotTiff;

  const std::uint32_t field =
      tag == kTagStripOffsets ? tiff_info::kStripOffset : tiff_info::kStripByteCount;
  const std::uint32_t valueBytes = type == kTypeShort ? 2 : 4;
  auto store = [&](std::uint32_t i, const std::uint8_t* p) {
    const std::uint32_t v =
        type == kTypeShort ? Convert16(p, swapBytes_) : Convert32(p, swapBytes_);
    StoreU32(StripTable() + i * 8 + field, v);
  };
  if (count * valueBytes <= 4) {
    // One LONG, or one or two SHORTs, lie in the entry itself.
    for (std::uint32_t i = 0; i < count; ++i) store(i, entry + 8 + i * valueBytes);
    return kParseDone;
  }
  // Otherwise the value field is the offset of the values.
  std::uint32_t position = Convert32(entry + 8, swapBytes_);
  std::uint8_t chunk[kChunkBytes];
  for (std::uint32_t i = 0; i < count;) {
    const std::uint32_t n = std::min(count - i, kChunkBytes / valueBytes);
    if (!ReadAt(fileRef_, position, chunk, static_cast<std::int32_t>(n * valueBytes))) {
      return kParseNotTiff;
    }
    for (std::uint32_t k = 0; k < n; ++k) store(i + k, chunk + k * valueBytes);
    i += n;
    if (!CheckedAdd(position, n * valueBytes, position)) return kParseNotTiff;
  }
  return kParseDone;
}

std::int16_t Parser::ReadColorMap(const std::uint8_t* entry) {
  if (LoadU16(entry + 2) != kTypeShort) return kParseNotTiff;
  const std::uint32_t perChannel = LoadU32(entry + 4) / 3;
  const std::uint32_t offset = Convert32(entry + 8, swapBytes_);
  // A map holds 256 entries; values beyond them are not read. Each channel's
  // values start 2 x perChannel bytes after the previous channel's.
  const std::uint32_t stored = std::min<std::uint32_t>(perChannel, 256);
  constexpr std::uint32_t kMaps[3] = {tiff_info::kRedMap, tiff_info::kGreenMap,
                                      tiff_info::kBlueMap};
  // First pass: low-order bytes. When every stored byte was 0, the map holds
  // its intensities in the high bytes (values c x 256): read it again for them.
  for (int pass = 0; pass < 2; ++pass) {
    bool anyNonZero = false;
    for (std::uint32_t c = 0; c < 3 && stored > 0; ++c) {
      std::uint64_t start = offset + static_cast<std::uint64_t>(c) * 2 * perChannel;
      if (start > 0x7FFFFFFFu) return kParseNotTiff;
      std::uint8_t values[512];
      if (!ReadAt(fileRef_, static_cast<std::uint32_t>(start), values,
                  static_cast<std::int32_t>(stored * 2))) {
        return kParseNotTiff;
      }
      std::uint8_t* map = BlockBytes(record_.get(), tiff_info::kBaseSize) + kMaps[c];
      for (std::uint32_t j = 0; j < stored; ++j) {
        const std::uint16_t v = Convert16(values + 2 * j, swapBytes_);
        map[j] = static_cast<std::uint8_t>(pass == 0 ? v & 0xFF : v >> 8);
        anyNonZero = anyNonZero || map[j] != 0;
      }
    }
    if (anyNonZero) break;
  }
  return kParseDone;
}

std::int16_t Parser::Complete() {
  {
    const TiffInfoView info = Record();
    if (info.height() == -1 || info.width() == -1) return kParseNotTiff;
    if (info.rowsPerStrip() == -1) info.setRowsPerStrip(info.height());
    const std::int16_t compression = info.compression();
    if (compression != tiff_info::kCompressionNone &&
        compression != tiff_info::kCompressionModifiedHuffman &&
        compression != tiff_info::kCompressionLzw &&
        compression != tiff_info::kCompressionPackBits) {
      return kParseNotTiff;
    }
    if (info.predictor() != 1 && info.predictor() != 2) return kParseNotTiff;
    if (info.photometric() < 0 || info.photometric() > 3) return kParseNotTiff;
    if (info.planarConfig() != 1) return kParseNotTiff;
    const std::int16_t bits = info.bitsPerSample();
    if (bits != 1 && bits != 4 && bits != 8) return kParseNotTiff;
    const std::int16_t samples = info.samplesPerPixel();
    if (samples != 1 && samples != 3 && samples != 4) return kParseNotTiff;
  }

  if (readStrips_) {
    if (stripCount_ == 0) return kParseNotTiff;
    const std::uint8_t* table = StripTable();
    if (LoadI32(table + tiff_info::kStripOffset) == 0) return kParseNotTiff;
    if (LoadI32(table + tiff_info::kStripByteCount) == 0) {
      // No byte counts: each strip runs to the next one's offset, the last to
      // the end of the file. The differences are not checked; frame
      // rendering reads only what the file holds.
      std::int32_t length = 0;
      if (HostGetFileLength(fileRef_, &length) != 0) return kParseNotTiff;
      std::uint8_t* t = StripTable();
      for (std::int32_t i = 0; i + 1 < stripCount_; ++i) {
        const std::uint32_t next = LoadU32(t + (i + 1) * 8 + tiff_info::kStripOffset);
        const std::uint32_t self = LoadU32(t + i * 8 + tiff_info::kStripOffset);
        StoreU32(t + i * 8 + tiff_info::kStripByteCount, next - self);
      }
      const std::uint32_t last = LoadU32(t + (stripCount_ - 1) * 8 + tiff_info::kStripOffset);
      StoreU32(t + (stripCount_ - 1) * 8 + tiff_info::kStripByteCount,
               static_cast<std::uint32_t>(length) - last);
    }
  }

  {
    const TiffInfoView info = Record();
    info.setBytesPerRow(
        ComputeBytesPerRow(info.width(), info.bitsPerSample(), info.samplesPerPixel()));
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
  if (stripCount_ > 0) {
    const std::uint32_t bytes = static_cast<std::uint32_t>(stripCount_) * 8;
    std::uint8_t* record = BlockBytes(record_.get(), tiff_info::BlockSize(stripCount_));
    std::memcpy(record + tiff_info::kStrips, StripTable(), bytes);
  }
  return kParseDone;
}

}  // namespace

void SwapShort(void* value) {
  auto* b = static_cast<std::uint8_t*>(value);
  std::swap(b[0], b[1]);
}

void SwapLong(void* value) {
  auto* b = static_cast<std::uint8_t*>(value);
  std::swap(b[0], b[3]);
  std::swap(b[1], b[2]);
}

std::int16_t GetShortValue(const std::uint8_t* entry, std::int16_t* value, bool swapBytes) {
  if (LoadU16(entry + 2) != kTypeShort || LoadU32(entry + 4) != 1) return 1;
  *value = static_cast<std::int16_t>(Convert16(entry + 8, swapBytes));
  return 0;
}

std::int16_t GetShortOrLongValue(const std::uint8_t* entry, std::int16_t* value, bool swapBytes) {
  const std::uint16_t type = LoadU16(entry + 2);
  std::uint32_t v = 0;
  if (type == kTypeShort) {
    v = Convert16(entry + 8, swapBytes);
  } else if (type == kTypeLong) {
    v = Convert32(entry + 8, swapBytes);
  } else {
    return 1;
  }
  if (LoadU32(entry + 4) != 1) return 1;
  *value = static_cast<std::int16_t>(v & 0xFFFF);
  return 0;
}

std::int16_t ReadTiffInfo(std::int16_t fileRef, HostHandle* place, std::int16_t readStrips) {
  Parser parser(fileRef, readStrips);
  return parser.Run(place);
}

}  // namespace kvtiff
