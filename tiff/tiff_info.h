// TiffInfo: the image description record.
//
// One relocatable host block. The fields and the strip table keep their
// fixed offsets: strips at 794, 794 + 8 x max(1, stripCount) bytes in all,
// which is 802 while stripCount is at most 1. The fill order follows the
// strip table as a 2-byte trailer, so the block is 804 bytes, or 796 + 8 x
// stripCount for more than one strip (at most 8092 strips, so the record
// stays within 64 KiB). Fields are little-endian, in the machine's order.
#pragma once

#include <cstdint>

#include "common/bytes.h"

namespace kvtiff {

namespace tiff_info {
inline constexpr std::uint32_t kHeight = 0;            // int16, -1 not given
inline constexpr std::uint32_t kWidth = 2;             // int16, -1 not given
inline constexpr std::uint32_t kBytesPerRow = 4;       // int16
inline constexpr std::uint32_t kRowsPerStrip = 6;      // int16
inline constexpr std::uint32_t kCompression = 8;       // int16: 1, 2, 5, 32773
inline constexpr std::uint32_t kPredictor = 10;        // int16: 1, 2
inline constexpr std::uint32_t kPhotometric = 12;      // int16: 0..3
inline constexpr std::uint32_t kPlanarConfig = 14;     // int16: 1
inline constexpr std::uint32_t kBitsPerSample = 16;    // int16: 1, 4, 8
inline constexpr std::uint32_t kSamplesPerPixel = 18;  // int16: 1, 3, 4
inline constexpr std::uint32_t kRedMap = 20;           // 256 x uint8
inline constexpr std::uint32_t kGreenMap = 276;        // 256 x uint8
inline constexpr std::uint32_t kBlueMap = 532;         // 256 x uint8
inline constexpr std::uint32_t kStripCount = 788;      // int16
inline constexpr std::uint32_t kFrameCount = 790;      // int32
inline constexpr std::uint32_t kStrips = 794;          // max(1, stripCount) x StripEntry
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
}  // namespace tiff_info

// A typed view of a TiffInfo block in memory. It holds a plain pointer, so it
// must not outlive the host call after which the block may move: make a new
// view from the handle after every host call.
class TiffInfoView {
 public:
  explicit TiffInfoView(std::uint8_t* block) : p_(block) {}
  std::uint8_t* data() const { return p_; }

  std::int16_t height() const { return LoadI16(p_ + tiff_info::kHeight); }
  std::int16_t width() const { return LoadI16(p_ + tiff_info::kWidth); }
  std::int16_t bytesPerRow() const { return LoadI16(p_ + tiff_info::kBytesPerRow); }
  std::int16_t rowsPerStrip() const { return LoadI16(p_ + tiff_info::kRowsPerStrip); }
  std::int16_t compression() const { return LoadI16(p_ + tiff_info::kCompression); }
  std::int16_t predictor() const { return LoadI16(p_ + tiff_info::kPredictor); }
  std::int16_t photometric() const { return LoadI16(p_ + tiff_info::kPhotometric); }
  std::int16_t planarConfig() const { return LoadI16(p_ + tiff_info::kPlanarConfig); }
  std::int16_t bitsPerSample() const { return LoadI16(p_ + tiff_info::kBitsPerSample); }
  std::int16_t samplesPerPixel() const { return LoadI16(p_ + tiff_info::kSamplesPerPixel); }
  const std::uint8_t* redMap() const { return p_ + tiff_info::kRedMap; }
  const std::uint8_t* greenMap() const { return p_ + tiff_info::kGreenMap; }
  const std::uint8_t* blueMap() const { return p_ + tiff_info::kBlueMap; }
  std::int16_t stripCount() const { return LoadI16(p_ + tiff_info::kStripCount); }
  std::int32_t frameCount() const { return LoadI32(p_ + tiff_info::kFrameCount); }
  // The fill order lies past the strip table: the view must be over a block
  // of BlockSize(stripCount()) bytes.
  std::int16_t fillOrder() const { return LoadI16(p_ + tiff_info::FillOrderOffset(stripCount())); }
  // Strip i; the caller keeps i below stripCount and the view over a block
  // of BlockSize(stripCount) bytes.
  std::int32_t stripByteCount(int i) const {
    return LoadI32(stripEntry(i) + tiff_info::kStripByteCount);
  }
  std::int32_t stripOffset(int i) const { return LoadI32(stripEntry(i) + tiff_info::kStripOffset); }

  void setHeight(std::int16_t v) const { StoreI16(p_ + tiff_info::kHeight, v); }
  void setWidth(std::int16_t v) const { StoreI16(p_ + tiff_info::kWidth, v); }
  void setBytesPerRow(std::int16_t v) const { StoreI16(p_ + tiff_info::kBytesPerRow, v); }
  void setRowsPerStrip(std::int16_t v) const { StoreI16(p_ + tiff_info::kRowsPerStrip, v); }
  void setCompression(std::int16_t v) const { StoreI16(p_ + tiff_info::kCompression, v); }
  void setPredictor(std::int16_t v) const { StoreI16(p_ + tiff_info::kPredictor, v); }
  void setPhotometric(std::int16_t v) const { StoreI16(p_ + tiff_info::kPhotometric, v); }
  void setPlanarConfig(std::int16_t v) const { StoreI16(p_ + tiff_info::kPlanarConfig, v); }
  void setBitsPerSample(std::int16_t v) const { StoreI16(p_ + tiff_info::kBitsPerSample, v); }
  void setSamplesPerPixel(std::int16_t v) const { StoreI16(p_ + tiff_info::kSamplesPerPixel, v); }
  std::uint8_t* redMap() { return p_ + tiff_info::kRedMap; }
  void setStripCount(std::int16_t v) const { StoreI16(p_ + tiff_info::kStripCount, v); }
  void setFrameCount(std::int32_t v) const { StoreI32(p_ + tiff_info::kFrameCount, v); }
  // As fillOrder(): after stripCount is set, over the whole block.
  void setFillOrder(std::int16_t v) const {
    StoreI16(p_ + tiff_info::FillOrderOffset(stripCount()), v);
  }
  void setStrip(int i, std::int32_t byteCount, std::int32_t offset) const {
    std::uint8_t* e = stripEntry(i);
    StoreI32(e + tiff_info::kStripByteCount, byteCount);
    StoreI32(e + tiff_info::kStripOffset, offset);
  }

 private:
  // i is a strip index, from 0 to below stripCount, so never negative.
  std::uint8_t* stripEntry(int i) const {
    return p_ + tiff_info::kStrips + tiff_info::kStripEntrySize * static_cast<std::uint32_t>(i);
  }

  std::uint8_t* p_;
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
