// TiffInfo: the image description record.
//
// One relocatable host block. The fields and the strip table keep their
// fixed offsets: strips at 794, 794 + 8 x max(1, stripCount) bytes in all,
// which is 802 while stripCount is at most 1. The fill order follows the
// strip table as a 2-byte trailer, so the block is 804 bytes, or 796 + 8 x
// stripCount for more than one strip (at most 8092 strips, so the record
// stays within 64 KiB). Fields are little-endian, in the machine's order.
#pragma once

#include <algorithm>
#include <cstdint>

#include "common/bytes.h"

namespace kvtiff {

// The record's scalar fields, one line each: name, accessor name, offset,
// type, how a person is shown the value, its value before a directory sets
// it (0 for one the parser computes or never sets), and its meaning. The offsets, the
// view's accessors, the plain value type (host/tiff_info_values.h) and the
// kvtiff command's printers all come from this list. The colour maps and
// the strip table, which are not scalars, follow it by hand.
//
// The fill order lies past the strip table; its offset is kAfterStrips,
// which stands for FillOrderOffset(stripCount) and is no offset itself.
#define KVTIFF_TIFF_INFO_FIELDS(X)                                                                 \
  X(height, Height, 0, std::int16_t, kSigned, -1, "rows in the image (ImageLength); -1 not given") \
  X(width, Width, 2, std::int16_t, kSigned, -1, "pixels in a row (ImageWidth); -1 not given")      \
  X(bytesPerRow, BytesPerRow, 4, std::int16_t, kSigned, 0, "bytes of one decoded row")             \
  X(rowsPerStrip, RowsPerStrip, 6, std::int16_t, kSigned, -1,                                      \
    "rows in each strip (RowsPerStrip); -1 not given, replaced by height")                         \
  X(compression, Compression, 8, std::int16_t, kCode, 1,                                           \
    "1 none, 2 CCITT Modified Huffman, 5 LZW, 32773 PackBits (Compression)")                       \
  X(predictor, Predictor, 10, std::int16_t, kSigned, 1, "1 none, 2 horizontal differencing")       \
  X(photometric, Photometric, 12, std::int16_t, kSigned, 1,                                        \
    "0 white is zero, 1 black is zero, 2 RGB, 3 palette")                                          \
  X(planarConfig, PlanarConfig, 14, std::int16_t, kSigned, 1, "1 contiguous samples")              \
  X(bitsPerSample, BitsPerSample, 16, std::int16_t, kSigned, 1, "bits in one sample: 1, 4 or 8")   \
  X(samplesPerPixel, SamplesPerPixel, 18, std::int16_t, kSigned, 1,                                \
    "samples in one pixel: 1, 3 or 4")                                                             \
  X(stripCount, StripCount, 788, std::int16_t, kSigned, 0, "entries in the strip table")           \
  X(frameCount, FrameCount, 790, std::int32_t, kSigned, 0,                                         \
    "frames in the clip: 1, or the numbered files of a sequence")                                  \
  X(fillOrder, FillOrder, tiff_info::kAfterStrips, std::int16_t, kSigned, 1,                       \
    "1, or 2 for strips whose bits are reversed in each byte (FillOrder)")

namespace tiff_info {
// Stands for the offset just past the strip table, which follows stripCount.
inline constexpr std::uint32_t kAfterStrips = 0xFFFFFFFF;
#define KVTIFF_FIELD_OFFSET(name, Name, offset, type, shown, initial, meaning) \
  inline constexpr std::uint32_t k##Name = offset;
KVTIFF_TIFF_INFO_FIELDS(KVTIFF_FIELD_OFFSET)
#undef KVTIFF_FIELD_OFFSET
inline constexpr std::uint32_t kRedMap = 20;     // 256 x uint8
inline constexpr std::uint32_t kGreenMap = 276;  // 256 x uint8
inline constexpr std::uint32_t kBlueMap = 532;   // 256 x uint8
inline constexpr std::uint32_t kMapEntries = 256;
inline constexpr std::uint32_t kStrips = 794;  // max(1, stripCount) x StripEntry
inline constexpr std::uint32_t kStripEntrySize = 8;
inline constexpr std::uint32_t kStripByteCount = 0;  // in a StripEntry, int32
inline constexpr std::uint32_t kStripOffset = 4;     // in a StripEntry, int32
// The fields and room for one strip: every record holds at least these.
inline constexpr std::uint32_t kBaseSize = 802;
// After the strip table: int16, 1, or 2 for strips whose bits are reversed.
inline constexpr std::uint32_t kFillOrderSize = 2;
inline constexpr std::int32_t kMaxStrips = 8092;
inline constexpr std::int16_t kCompressionNone = 1;
inline constexpr std::int16_t kCompressionModifiedHuffman = 2;
inline constexpr std::int16_t kCompressionLzw = 5;
inline constexpr std::int16_t kCompressionPackBits = static_cast<std::int16_t>(32773);

// Offset of the fill order, just past the strip table of a strip count.
constexpr std::uint32_t FillOrderOffset(std::int32_t stripCount) {
  return stripCount > 1 ? kStrips + kStripEntrySize * static_cast<std::uint32_t>(stripCount)
                        : kBaseSize;
}
// Size of the block for a strip count.
constexpr std::uint32_t BlockSize(std::int32_t stripCount) {
  return FillOrderOffset(stripCount) + kFillOrderSize;
}
static_assert(BlockSize(kMaxStrips) <= 65536, "the largest record stays within 64 KiB");

// How a field's value is shown to a person.
enum class Shown : std::uint8_t {
  kSigned,  // the number as the field holds it
  kCode,    // an int16 that holds a 16-bit code: 32773 for PackBits
};

// A line of the field list, for what goes over every field.
struct Field {
  const char* name;
  std::uint32_t offset;  // kAfterStrips for the fill order
  std::uint32_t size;    // 2 or 4
  Shown shown;
  const char* meaning;
};
inline constexpr Field kFields[] = {
#define KVTIFF_FIELD_LINE(name, Name, offset, type, shown, initial, meaning) \
  {#name, offset, sizeof(type), Shown::shown, meaning},
    KVTIFF_TIFF_INFO_FIELDS(KVTIFF_FIELD_LINE)
#undef KVTIFF_FIELD_LINE
};

// Loads and stores a field of type T (int16 or int32) at p.
template <typename T>
T LoadField(const std::uint8_t* p) {
  if constexpr (sizeof(T) == 2) {
    return LoadI16(p);
  } else {
    return LoadI32(p);
  }
}
template <typename T>
void StoreField(std::uint8_t* p, T v) {
  if constexpr (sizeof(T) == 2) {
    StoreI16(p, v);
  } else {
    StoreI32(p, v);
  }
}
}  // namespace tiff_info

// A strip table in memory: count StripEntry records (the byte count, then
// the offset, int32 each), as the record and the directory scan lay them
// out. Counts and offsets from 2^31 up read as negative. Like the view
// below, it holds a plain pointer.
class StripTable {
 public:
  StripTable(const std::uint8_t* entries, std::int32_t count)
      : p_(entries), count_(entries == nullptr ? 0 : std::max<std::int32_t>(count, 0)) {}
  std::int32_t count() const { return count_; }
  // Strip i, from 0 to below count().
  std::int32_t byteCount(std::int32_t i) const {
    return LoadI32(Entry(i) + tiff_info::kStripByteCount);
  }
  std::int32_t offset(std::int32_t i) const { return LoadI32(Entry(i) + tiff_info::kStripOffset); }

 private:
  const std::uint8_t* Entry(std::int32_t i) const {
    return p_ + tiff_info::kStripEntrySize * static_cast<std::uint32_t>(i);
  }

  const std::uint8_t* p_;
  std::int32_t count_;
};

// A typed view of a TiffInfo block in memory. It holds a plain pointer, so it
// must not outlive the host call after which the block may move: make a new
// view from the handle after every host call.
//
// Every field accessor reads or writes at the field's offset; the fill
// order's, past the strip table, needs stripCount set and the view over a
// block of BlockSize(stripCount()) bytes.
class TiffInfoView {
 public:
  explicit TiffInfoView(std::uint8_t* block) : p_(block) {}
  std::uint8_t* data() const { return p_; }

#define KVTIFF_FIELD_ACCESSORS(name, Name, offset, type, shown, initial, meaning) \
  type name() const {                                                             \
    return tiff_info::LoadField<type>(p_ + At(offset));                           \
  }                                                                               \
  void set##Name(type v) const {                                                  \
    tiff_info::StoreField<type>(p_ + At(offset), v);                              \
  }
  KVTIFF_TIFF_INFO_FIELDS(KVTIFF_FIELD_ACCESSORS)
#undef KVTIFF_FIELD_ACCESSORS

  const std::uint8_t* redMap() const {
    return p_ + tiff_info::kRedMap;
  }
  const std::uint8_t* greenMap() const {
    return p_ + tiff_info::kGreenMap;
  }
  const std::uint8_t* blueMap() const {
    return p_ + tiff_info::kBlueMap;
  }
  std::uint8_t* redMap() {
    return p_ + tiff_info::kRedMap;
  }
  // The strip table; the view over a block of BlockSize(stripCount) bytes.
  StripTable strips() const {
    return StripTable(p_ + tiff_info::kStrips, stripCount());
  }
  // Strip i; the caller keeps i below stripCount and the view over a block
  // of BlockSize(stripCount) bytes.
  std::int32_t stripByteCount(int i) const {
    return LoadI32(stripEntry(i) + tiff_info::kStripByteCount);
  }
  std::int32_t stripOffset(int i) const {
    return LoadI32(stripEntry(i) + tiff_info::kStripOffset);
  }
  void setStrip(int i, std::int32_t byteCount, std::int32_t offset) const {
    std::uint8_t* e = stripEntry(i);
    StoreI32(e + tiff_info::kStripByteCount, byteCount);
    StoreI32(e + tiff_info::kStripOffset, offset);
  }

 private:
  // stripCount is read only for the fill order: a view over the fields
  // alone (788 bytes, say) never reads past them.
  std::uint32_t At(std::uint32_t offset) const {
    return offset == tiff_info::kAfterStrips ? tiff_info::FillOrderOffset(stripCount()) : offset;
  }
  // i is a strip index, from 0 to below stripCount, so never negative.
  std::uint8_t* stripEntry(int i) const {
    return p_ + tiff_info::kStrips + tiff_info::kStripEntrySize * static_cast<std::uint32_t>(i);
  }

  std::uint8_t* p_;
};

// The record's scalar fields as a plain value, each at its value before a
// directory sets it.
struct TiffInfoFields {
#define KVTIFF_FIELD_MEMBER(name, Name, offset, type, shown, initial, meaning) type name = initial;
  KVTIFF_TIFF_INFO_FIELDS(KVTIFF_FIELD_MEMBER)
#undef KVTIFF_FIELD_MEMBER

  bool operator==(const TiffInfoFields&) const = default;

  // From a view; the fill order, past the strip table, only with
  // withFillOrder (the view then over a block of BlockSize(stripCount)).
  static TiffInfoFields Load(const TiffInfoView& view, bool withFillOrder) {
    TiffInfoFields f;
#define KVTIFF_FIELD_LOAD(name, Name, offset, type, shown, initial, meaning) \
  if (offset != tiff_info::kAfterStrips || withFillOrder) f.name = view.name();
    KVTIFF_TIFF_INFO_FIELDS(KVTIFF_FIELD_LOAD)
#undef KVTIFF_FIELD_LOAD
    return f;
  }
  // Into a view, stripCount first; the fill order as for Load.
  void Store(const TiffInfoView& view, bool withFillOrder) const {
    view.setStripCount(stripCount);
#define KVTIFF_FIELD_STORE(name, Name, offset, type, shown, initial, meaning) \
  if (offset != tiff_info::kAfterStrips || withFillOrder) view.set##Name(name);
    KVTIFF_TIFF_INFO_FIELDS(KVTIFF_FIELD_STORE)
#undef KVTIFF_FIELD_STORE
  }
};

// bytesPerRow from its fields: the low 16 bits of
// (width x bitsPerSample x samplesPerPixel + 7) >> 3, formed in 32 bits.
inline std::int16_t ComputeBytesPerRow(std::int16_t width, std::int16_t bitsPerSample,
                                       std::int16_t samplesPerPixel) {
  const std::uint32_t bits =
      static_cast<std::uint32_t>(static_cast<std::int32_t>(width) * bitsPerSample) *
      static_cast<std::uint32_t>(static_cast<std::int32_t>(samplesPerPixel));
  const std::int32_t sum = static_cast<std::int32_t>(bits + 7u);
  return static_cast<std::int16_t>(sum >> 3);
}

}  // namespace kvtiff
