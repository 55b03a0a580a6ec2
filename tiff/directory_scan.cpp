// The entries are visited with no read between them; the values that lie
// elsewhere in the file are read afterwards, once for the last entry of each
// tag, so a directory's cost is its size however often a tag repeats.
#include "tiff/directory_scan.h"

#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "common/checked.h"
#include "host/tiff_info.h"
#include "tiff/tiff_tags.h"

namespace kvtiff {
namespace {

// Strip values are read in pieces of at most this many bytes.
constexpr std::uint32_t kChunkBytes = 1024;

class Scanner {
 public:
  Scanner(ByteSource& source, bool readStrips, DirectoryScan* scan)
      : source_(source), readStrips_(readStrips), scan_(*scan) {}

  [[nodiscard]] ScanResult Run();

 private:
  [[nodiscard]] ScanResult Refuse(RefusalKind kind, std::uint16_t tag = 0,
                                  std::uint32_t value = 0) {
    scan_.why = Refusal{};
    scan_.why.kind = kind;
    scan_.why.tag = tag;
    scan_.why.value = value;
    return ScanResult::kRefused;
  }
  [[nodiscard]] ScanResult Unreadable(const ValuesEntry& kept) {
    return Refuse(RefusalKind::kUnreadable, LoadU16(kept.bytes));
  }
  [[nodiscard]] ScanResult ReadBitsPerSample();
  [[nodiscard]] ScanResult ReadColorMap();
  [[nodiscard]] ScanResult ReadStripValues(const ValuesEntry& kept, std::uint32_t field);
  [[nodiscard]] ScanResult CompleteStrips();

  std::uint8_t* StripEntry(std::uint32_t i) const {
    return scan_.strips + i * tiff_info::kStripEntrySize;
  }

  ByteSource& source_;
  const bool readStrips_;
  DirectoryScan& scan_;
};

ScanResult Scanner::Run() {
  std::uint8_t header[kHeaderBytes];
  std::uint32_t directoryOffset = 0;
  if (!source_.ReadAt(0, header, sizeof header) ||
      !ReadHeader(header, &scan_.swapBytes, &directoryOffset)) {
    return Refuse(RefusalKind::kNotTiff);
  }
  const bool swap = scan_.swapBytes;

  std::uint8_t countBytes[kShortBytes];
  if (!source_.ReadAt(directoryOffset, countBytes, sizeof countBytes)) {
    return Refuse(RefusalKind::kUnreadable, 0, kUnreadableEntryCount);
  }
  // The entry count is taken as the unsigned number TIFF defines; the block
  // holds every entry, so none is visited that was not read.
  const std::uint32_t entryCount = LoadU16(countBytes, swap);
  if (entryCount == 0) return Refuse(RefusalKind::kNoEntries);
  static_assert(0xFFFFu * kEntryBytes < 0x7FFFFFFFu, "the largest directory fits one block");
  const std::uint32_t directoryBytes = entryCount * kEntryBytes;
  std::uint8_t* entries = source_.Obtain(directoryBytes);
  if (entries == nullptr) return ScanResult::kNoMemory;
  if (!source_.ReadOn(entries, directoryBytes)) {
    return Refuse(RefusalKind::kUnreadable, 0, kUnreadableEntries);
  }
  scan_.entries = entries;
  scan_.entryCount = entryCount;

  for (std::uint32_t i = 0; i < entryCount; ++i) {
    std::uint8_t* entry = entries + i * kEntryBytes;
    ConvertEntryHead(entry, swap);
    if (!VisitEntry(entry, swap, readStrips_, &scan_.fields, &scan_.why)) {
      return ScanResult::kRefused;
    }
  }

  if (const ScanResult r = ReadBitsPerSample(); r != ScanResult::kDone) return r;
  if (const ScanResult r = ReadColorMap(); r != ScanResult::kDone) return r;
  if (readStrips_ && scan_.fields.stripCount > 0) {
    // At most kMaxStrips entries, checked at the visit.
    const std::uint32_t bytes =
        static_cast<std::uint32_t>(scan_.fields.stripCount) * tiff_info::kStripEntrySize;
    scan_.strips = source_.Obtain(bytes);
    if (scan_.strips == nullptr) return ScanResult::kNoMemory;
    // A byte count of 0 is what tells that StripByteCounts is missing.
    std::memset(scan_.strips, 0, bytes);
    if (const ScanResult r = ReadStripValues(scan_.fields.stripOffsets, tiff_info::kStripOffset);
        r != ScanResult::kDone) {
      return r;
    }
    if (const ScanResult r =
            ReadStripValues(scan_.fields.stripByteCounts, tiff_info::kStripByteCount);
        r != ScanResult::kDone) {
      return r;
    }
  }
  if (!CompleteFields(&scan_.fields, readStrips_, &scan_.why)) return ScanResult::kRefused;
  return readStrips_ ? CompleteStrips() : ScanResult::kDone;
}

ScanResult Scanner::ReadBitsPerSample() {
  const ValuesEntry& kept = scan_.fields.bitsPerSampleValues;
  if (!kept.present) return ScanResult::kDone;
  std::uint8_t values[4 * kShortBytes];
  if (!source_.ReadAt(LoadU32(kept.bytes + kEntryValue, scan_.swapBytes), values,
                      kept.count() * kShortBytes)) {
    return Unreadable(kept);
  }
  return TakeBitsPerSample(values, scan_.swapBytes, &scan_.fields, &scan_.why)
             ? ScanResult::kDone
             : ScanResult::kRefused;
}

ScanResult Scanner::ReadColorMap() {
  const ValuesEntry& kept = scan_.fields.colorMap;
  if (!HasColorMap(scan_.fields)) return ScanResult::kDone;
  // n red values, then n green, then n blue. A map holds 256 entries; values
  // beyond them are not read.
  const std::uint32_t perChannel = ColorMapEntries(kept.count());
  const std::uint32_t stored = std::min(perChannel, kColorMapEntries);
  const std::uint32_t offset = LoadU32(kept.bytes + kEntryValue, scan_.swapBytes);
  for (std::uint32_t c = 0; c < 3; ++c) {
    // Each channel starts 2 x perChannel bytes after the previous one.
    std::uint32_t channelBytes = 0;
    std::uint32_t skip = 0;
    std::uint32_t start = 0;
    std::uint8_t bytes[kColorMapEntries * kShortBytes];
    if (!CheckedMul(perChannel, kShortBytes, channelBytes) || !CheckedMul(channelBytes, c, skip) ||
        !CheckedAdd(offset, skip, start) || !source_.ReadAt(start, bytes, stored * kShortBytes)) {
      return Unreadable(kept);
    }
    for (std::uint32_t j = 0; j < stored; ++j) {
      scan_.mapValues[c][j] = LoadU16(bytes + kShortBytes * j, scan_.swapBytes);
    }
  }
  scan_.mapEntries = stored;
  return ScanResult::kDone;
}

ScanResult Scanner::ReadStripValues(const ValuesEntry& kept, std::uint32_t field) {
  if (!kept.present) return ScanResult::kDone;
  const std::uint16_t type = kept.type();
  const std::uint32_t count = kept.count();  // stripCount, checked at the visit
  const std::uint32_t valueBytes = kept.valueBytes();
  auto store = [&](std::uint32_t i, const std::uint8_t* p) {
    const std::uint32_t v =
        type == kTypeShort ? LoadU16(p, scan_.swapBytes) : LoadU32(p, scan_.swapBytes);
    StoreU32(StripEntry(i) + field, v);
  };
  if (count * valueBytes <= kLongBytes) {
    // One LONG, or one or two SHORTs, lie in the entry itself.
    for (std::uint32_t i = 0; i < count; ++i) store(i, kept.bytes + kEntryValue + i * valueBytes);
    return ScanResult::kDone;
  }
  // Otherwise the value field is the offset of the values.
  std::uint32_t position = LoadU32(kept.bytes + kEntryValue, scan_.swapBytes);
  std::uint8_t chunk[kChunkBytes];
  for (std::uint32_t i = 0; i < count;) {
    const std::uint32_t n = std::min(count - i, kChunkBytes / valueBytes);
    if (!source_.ReadAt(position, chunk, n * valueBytes)) return Unreadable(kept);
    for (std::uint32_t k = 0; k < n; ++k) store(i + k, chunk + k * valueBytes);
    i += n;
    if (!CheckedAdd(position, n * valueBytes, position)) return Unreadable(kept);
  }
  return ScanResult::kDone;
}

ScanResult Scanner::CompleteStrips() {
  const std::uint32_t strips = static_cast<std::uint32_t>(scan_.fields.stripCount);
  if (LoadU32(StripEntry(0) + tiff_info::kStripOffset) == 0) {
    return Refuse(RefusalKind::kFirstStripOffset, kTagStripOffsets);
  }
  if (LoadU32(StripEntry(0) + tiff_info::kStripByteCount) != 0) return ScanResult::kDone;
  // No byte counts: each strip runs to the next one's offset, the last to
  // the end of the file. The differences are not checked; frame rendering
  // reads only what the file holds.
  std::uint32_t length = 0;
  if (!source_.Length(&length)) return Refuse(RefusalKind::kUnreadable, 0, kUnreadableLength);
  for (std::uint32_t i = 0; i + 1 < strips; ++i) {
    const std::uint32_t next = LoadU32(StripEntry(i + 1) + tiff_info::kStripOffset);
    const std::uint32_t self = LoadU32(StripEntry(i) + tiff_info::kStripOffset);
    StoreU32(StripEntry(i) + tiff_info::kStripByteCount, next - self);
  }
  const std::uint32_t last = LoadU32(StripEntry(strips - 1) + tiff_info::kStripOffset);
  StoreU32(StripEntry(strips - 1) + tiff_info::kStripByteCount, length - last);
  return ScanResult::kDone;
}

}  // namespace

ScanResult ScanDirectory(ByteSource& source, bool readStrips, DirectoryScan* scan) {
  Scanner scanner(source, readStrips, scan);
  return scanner.Run();
}

std::optional<std::uint32_t> EntryValue(const DirectoryScan& scan, std::uint16_t tag) {
  std::optional<std::uint32_t> value;
  for (std::uint32_t i = 0; i < scan.entryCount; ++i) {
    const std::uint8_t* entry = scan.entries + i * kEntryBytes;
    if (LoadU16(entry) != tag) continue;
    const std::uint16_t type = LoadU16(entry + kEntryType);
    if (LoadU32(entry + kEntryCount) != 1 || (type != kTypeShort && type != kTypeLong)) {
      value.reset();
      continue;
    }
    value = type == kTypeShort ? LoadU16(entry + kEntryValue, scan.swapBytes)
                               : LoadU32(entry + kEntryValue, scan.swapBytes);
  }
  return value;
}

}  // namespace kvtiff
