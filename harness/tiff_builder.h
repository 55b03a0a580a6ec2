// Hand-made TIFF files, entry by entry, for the cases no TIFF writer makes:
// odd types and counts, damaged directories, hostile values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "writer/tiff_writer.h"

namespace kvtiff::testing {

using tools::TiffImage;

inline constexpr std::uint16_t kShort = 3;
inline constexpr std::uint16_t kLong = 4;

class TiffBuilder {
 public:
  explicit TiffBuilder(bool bigEndian = false);

  // Appends bytes to the file's data area (right after the header, in call
  // order) and returns their offset.
  std::uint32_t AddData(const std::vector<std::uint8_t>& bytes);

  // Directory entries, in the order given. Values that fit 4 bytes lie in
  // the entry; others are appended to the data area.
  TiffBuilder& Short(std::uint16_t tag, const std::vector<std::uint16_t>& values);
  TiffBuilder& Long(std::uint16_t tag, const std::vector<std::uint32_t>& values);
  // An entry as given: the value field is the 32-bit number valueField, or
  // for a SHORT value, the 16-bit number in the field's first two bytes.
  TiffBuilder& Raw(std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                   std::uint32_t valueField);
  TiffBuilder& RawShortValue(std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                             std::uint16_t value);

  // Header fields to damage.
  TiffBuilder& Mark(const char* twoBytes);
  TiffBuilder& Version(std::uint16_t version);

  std::size_t EntryCount() const { return entries_.size(); }

  std::vector<std::uint8_t> Build() const;
  void Write(const std::string& path) const;

  // Values in the file's byte order.
  std::vector<std::uint8_t> Bytes16(const std::vector<std::uint16_t>& values) const;
  std::vector<std::uint8_t> Bytes32(const std::vector<std::uint32_t>& values) const;

 private:
  // An entry whose values (bytes in file order) lie in it when they fit,
  // else in the data area.
  TiffBuilder& Values(std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                      const std::vector<std::uint8_t>& bytes);

  struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::uint8_t value[4];
  };
  bool bigEndian_;
  char mark_[2];
  std::uint16_t version_ = 42;
  std::vector<std::uint8_t> data_;
  std::vector<Entry> entries_;
};

// A valid uncompressed image as a hand-made file: the image's rows (or a
// pattern when it has none) in strips of rowsPerStrip rows right after the
// header, then the directory, with every size and strip field LONG. Only
// the image's size, samples, bits, photometric, rowsPerStrip, byte order and
// rows count; its compression, predictor and colour map are not written.
TiffBuilder SimpleTiff(const TiffImage& image);
// The rows SimpleTiff writes for the image.
std::vector<std::uint8_t> SimplePixels(const TiffImage& image);

// Writes bytes as the whole file at path (tools::WriteFileBytes); throws
// std::runtime_error when it can't.
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace kvtiff::testing
