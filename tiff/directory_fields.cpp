#include "tiff/directory_fields.h"

#include <utility>

#include "common/bytes.h"
#include "host/tiff_info.h"
#include "tiff/compressions.h"
#include "tiff/tiff_values.h"

namespace kvtiff {
namespace {

// Sizes in a record's int16 fields: a LONG above this does not fit.
constexpr std::uint32_t kMaxSizeValue = 0xFFFF;
// Rows per strip above this don't fit the signed field: they mean all rows.
constexpr std::uint32_t kMaxRowsPerStrip = 0x7FFF;

// A SHORT or LONG with count 1, as its 32-bit value. False otherwise.
[[nodiscard]] bool GetShortOrLong32(const std::uint8_t* entry, std::uint32_t* value,
                                    bool swapBytes) {
  const std::uint16_t type = LoadU16(entry + kEntryType);
  if (LoadU32(entry + kEntryCount) != 1) return false;
  if (type == kTypeShort) {
    *value = LoadU16(entry + kEntryValue, swapBytes);
  } else if (type == kTypeLong) {
    *value = LoadU32(entry + kEntryValue, swapBytes);
  } else {
    return false;
  }
  return true;
}

[[nodiscard]] bool Refuse(Refusal* why, RefusalKind kind, const std::uint8_t* entry,
                          std::uint32_t value = 0) {
  why->kind = kind;
  why->tag = LoadU16(entry);
  why->type = LoadU16(entry + kEntryType);
  why->count = LoadU32(entry + kEntryCount);
  why->value = value;
  return false;
}

[[nodiscard]] bool RefuseField(Refusal* why, RefusalKind kind, std::uint16_t tag,
                               std::int16_t value) {
  why->kind = kind;
  why->tag = tag;
  why->value = static_cast<std::uint16_t>(value);
  return false;
}

void Keep(ValuesEntry* kept, const std::uint8_t* entry) {
  kept->present = true;
  for (std::uint32_t i = 0; i < kEntryBytes; ++i) kept->bytes[i] = entry[i];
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

bool ReadHeader(const std::uint8_t* header, bool* swapBytes, std::uint32_t* directoryOffset) {
  if (header[0] == 'M' && header[1] == 'M') {
    *swapBytes = true;
  } else if (header[0] == 'I' && header[1] == 'I') {
    *swapBytes = false;
  } else {
    return false;
  }
  if (LoadU16(header + kHeaderVersion, *swapBytes) != kTiffVersion) return false;
  *directoryOffset = LoadU32(header + kHeaderDirectoryOffset, *swapBytes);
  return true;
}

std::int16_t GetShortValue(const std::uint8_t* entry, std::int16_t* value, bool swapBytes) {
  if (LoadU16(entry + kEntryType) != kTypeShort || LoadU32(entry + kEntryCount) != 1) return 1;
  *value = static_cast<std::int16_t>(LoadU16(entry + kEntryValue, swapBytes));
  return 0;
}

std::int16_t GetShortOrLongValue(const std::uint8_t* entry, std::int16_t* value, bool swapBytes) {
  std::uint32_t v = 0;
  if (!GetShortOrLong32(entry, &v, swapBytes)) return 1;
  *value = static_cast<std::int16_t>(v & 0xFFFF);
  return 0;
}

void ConvertEntryHead(std::uint8_t* entry, bool swapBytes) {
  if (!swapBytes) return;
  SwapShort(entry);
  SwapShort(entry + kEntryType);
  SwapLong(entry + kEntryCount);
}

std::uint16_t ValuesEntry::type() const {
  return LoadU16(bytes + kEntryType);
}
std::uint32_t ValuesEntry::count() const {
  return LoadU32(bytes + kEntryCount);
}
std::uint32_t ValuesEntry::valueBytes() const {
  return type() == kTypeShort ? kShortBytes : kLongBytes;
}

std::uint32_t ColorMapEntries(std::uint32_t count) {
  return count / 3;
}

bool HasColorMap(const DirectoryFields& f) {
  return f.colorMap.present && ColorMapEntries(f.colorMap.count()) > 0;
}

bool NeedsColorMap(const DirectoryFields& f) {
  return f.photometric == kPhotometricPalette && f.samplesPerPixel == 1 &&
         (f.bitsPerSample == 4 || f.bitsPerSample == 8);
}

bool VisitEntry(const std::uint8_t* entry, bool swapBytes, bool readStrips, DirectoryFields* fields,
                Refusal* why) {
  const std::uint16_t tag = LoadU16(entry);
  const std::uint16_t type = LoadU16(entry + kEntryType);
  const std::uint32_t count = LoadU32(entry + kEntryCount);
  // A SHORT with count 1 into a field; 0 stored as 1 where zeroIsOne.
  auto takeShort = [&](std::int16_t* field, bool zeroIsOne) {
    std::int16_t value = 0;
    if (GetShortValue(entry, &value, swapBytes) != 0) {
      return Refuse(why, RefusalKind::kEntryForm, entry);
    }
    *field = zeroIsOne && value == 0 ? std::int16_t{1} : value;
    return true;
  };
  // A size: SHORT or LONG with count 1, within 16 bits. 65535 reads as -1,
  // not given.
  auto takeSize = [&](std::int16_t* field, bool* readAsNotGiven) {
    std::uint32_t value = 0;
    if (!GetShortOrLong32(entry, &value, swapBytes)) {
      return Refuse(why, RefusalKind::kEntryForm, entry);
    }
    if (value > kMaxSizeValue) return Refuse(why, RefusalKind::kOver16Bits, entry, value);
    *field = static_cast<std::int16_t>(value);
    *readAsNotGiven = value == kMaxSizeValue;
    return true;
  };
  switch (tag) {
    case kTagImageWidth:
      return takeSize(&fields->width, &fields->widthReadAsNotGiven);
    case kTagImageLength:
      return takeSize(&fields->height, &fields->heightReadAsNotGiven);
    case kTagBitsPerSample:
      if (count == 3 || count == 4) {
        // The values lie at the offset in the value field, whatever the type.
        Keep(&fields->bitsPerSampleValues, entry);
        return true;
      }
      // One value for each sample: a count of 2, 5 or more is a number of
      // samples the plug-in does not take, not a broken entry.
      if (count == 0) return Refuse(why, RefusalKind::kEntryForm, entry);
      if (count != 1) return Refuse(why, RefusalKind::kSampleCount, entry, count);
      fields->bitsPerSampleValues.present = false;
      return takeShort(&fields->bitsPerSample, false);
    case kTagCompression:
      return takeShort(&fields->compression, true);
    case kTagPhotometric:
      return takeShort(&fields->photometric, false);
    case kTagFillOrder: {
      // Only a 2 changes how strips are read; any other value, type or
      // count is the usual order, and never a reason to refuse.
      std::uint32_t value = 0;
      const bool reversed = GetShortOrLong32(entry, &value, swapBytes) &&
                            value == static_cast<std::uint32_t>(kBitsReversed);
      fields->fillOrder = reversed ? kBitsReversed : std::int16_t{1};
      return true;
    }
    case kTagSamplesPerPixel:
      return takeShort(&fields->samplesPerPixel, false);
    case kTagRowsPerStrip: {
      std::uint32_t value = 0;
      if (!GetShortOrLong32(entry, &value, swapBytes)) {
        return Refuse(why, RefusalKind::kEntryForm, entry);
      }
      // 65535, 4294967295 and every other count of rows beyond the field
      // mean one strip of all rows.
      fields->rowsPerStrip =
          value > kMaxRowsPerStrip ? std::int16_t{-1} : static_cast<std::int16_t>(value);
      return true;
    }
    case kTagPlanarConfig:
      return takeShort(&fields->planarConfig, true);
    case kTagPredictor:
      return takeShort(&fields->predictor, false);
    case kTagStripOffsets:
    case kTagStripByteCounts:
      if (!readStrips) return true;
      if (fields->stripCount == 0) {
        // The first strip tag fixes the number of strips. A count of 0, or
        // more strips than the record can hold, is a file the plug-in does
        // not take.
        if (count == 0 || count > static_cast<std::uint32_t>(tiff_info::kMaxStrips)) {
          return Refuse(why, RefusalKind::kStripCounts, entry);
        }
        fields->stripCount = static_cast<std::int16_t>(count);
      } else if (count != static_cast<std::uint32_t>(fields->stripCount)) {
        return Refuse(why, RefusalKind::kStripCounts, entry);
      }
      if (type != kTypeShort && type != kTypeLong) {
        return Refuse(why, RefusalKind::kEntryForm, entry);
      }
      Keep(tag == kTagStripOffsets ? &fields->stripOffsets : &fields->stripByteCounts, entry);
      return true;
    case kTagColorMap:
      if (type != kTypeShort) return Refuse(why, RefusalKind::kEntryForm, entry);
      Keep(&fields->colorMap, entry);
      return true;
    case kTagTileWidth:
    case kTagTileLength:
    case kTagTileOffsets:
    case kTagTileByteCounts:
      return Refuse(why, RefusalKind::kTiles, entry);
    default:
      return true;
  }
}

bool TakeBitsPerSample(const std::uint8_t* values, bool swapBytes, DirectoryFields* fields,
                       Refusal* why) {
  const std::uint32_t count = fields->bitsPerSampleValues.count();
  // Compared as read: equal values are equal in either byte order.
  for (std::uint32_t i = 1; i < count; ++i) {
    if (LoadU16(values + kShortBytes * i) != LoadU16(values)) {
      // 8, 8, 8, 1 for three samples: a value too many, more than a value
      // that differs.
      const bool perSample = count == static_cast<std::uint32_t>(fields->samplesPerPixel);
      why->samples = static_cast<std::uint16_t>(fields->samplesPerPixel);
      return Refuse(why, perSample ? RefusalKind::kUnequalValues : RefusalKind::kValueCount,
                    fields->bitsPerSampleValues.bytes,
                    LoadU16(values + kShortBytes * i, swapBytes));
    }
  }
  fields->bitsPerSample = static_cast<std::int16_t>(LoadU16(values, swapBytes));
  return true;
}

bool CompleteFields(DirectoryFields* f, bool readStrips, Refusal* why) {
  if (f->width == -1) {
    return RefuseField(why, f->widthReadAsNotGiven ? RefusalKind::kNotGiven : RefusalKind::kMissing,
                       kTagImageWidth, -1);
  }
  if (f->height == -1) {
    return RefuseField(why,
                       f->heightReadAsNotGiven ? RefusalKind::kNotGiven : RefusalKind::kMissing,
                       kTagImageLength, -1);
  }
  if (f->rowsPerStrip == -1) f->rowsPerStrip = f->height;
  if (!IsAcceptedCompression(f->compression)) {
    return RefuseField(why, RefusalKind::kValue, kTagCompression, f->compression);
  }
  if (!IsTaken(kPredictors, f->predictor)) {
    return RefuseField(why, RefusalKind::kValue, kTagPredictor, f->predictor);
  }
  if (!IsTaken(kPhotometrics, f->photometric)) {
    return RefuseField(why, RefusalKind::kValue, kTagPhotometric, f->photometric);
  }
  if (!IsTaken(kPlanarConfigs, f->planarConfig)) {
    return RefuseField(why, RefusalKind::kValue, kTagPlanarConfig, f->planarConfig);
  }
  const std::int16_t bits = f->bitsPerSample;
  if (bits != 1 && bits != 4 && bits != 8) {
    return RefuseField(why, RefusalKind::kValue, kTagBitsPerSample, bits);
  }
  const std::int16_t samples = f->samplesPerPixel;
  if (samples != 1 && samples != 3 && samples != 4) {
    return RefuseField(why, RefusalKind::kValue, kTagSamplesPerPixel, samples);
  }
  // One 4- or 8-bit sample marked as palette is drawn through the map:
  // without one (or with one that gives no entry) there is nothing to draw
  // it with. Other palette layouts draw their samples, or, with one bit and
  // no map, black and white.
  if (NeedsColorMap(*f) && !HasColorMap(*f)) {
    return RefuseField(why, RefusalKind::kMissing, kTagColorMap, 0);
  }
  // Byte counts alone have no strips to count.
  if (readStrips && !f->stripOffsets.present) {
    return RefuseField(why, RefusalKind::kMissing, kTagStripOffsets, 0);
  }
  return true;
}

}  // namespace kvtiff
