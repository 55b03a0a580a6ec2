/*
 * Collects directory entries and a data area separately, through calls that can be chained, and
 * joins them only in Build. The data area starts at the fixed offset 8, so an offset is final as
 * soon as AddData returns it, while the directory's own position is worked out last. Numbers
 * become bytes in the file's order when they are added, which is why that order is settled at
 * construction. SimpleTiff drives the builder to make a whole image in strips, and WriteFile turns
 * a failed write into an exception.
 */
#include "harness/tiff_builder.h"

#include <cstring>
#include <stdexcept>

#include "common/bytes.h"
#include "system/file_bytes.h"

namespace kvtiff::testing {

// The mark is kept apart from bigEndian_, so Mark can make the header's letters contradict the
// order the numbers are really stored in.
TiffBuilder::TiffBuilder(bool bigEndian) : bigEndian_(bigEndian) {
  mark_[0] = mark_[1] = bigEndian ? 'M' : 'I';
}

std::vector<std::uint8_t> TiffBuilder::Bytes16(const std::vector<std::uint16_t>& values) const {
  std::vector<std::uint8_t> out(2 * values.size());
  for (std::size_t i = 0; i < values.size(); ++i) StoreU16(&out[2 * i], values[i], bigEndian_);
  return out;
}

std::vector<std::uint8_t> TiffBuilder::Bytes32(const std::vector<std::uint32_t>& values) const {
  std::vector<std::uint8_t> out(4 * values.size());
  for (std::size_t i = 0; i < values.size(); ++i) StoreU32(&out[4 * i], values[i], bigEndian_);
  return out;
}

std::uint32_t TiffBuilder::AddData(const std::vector<std::uint8_t>& bytes) {
  // The header takes 8 bytes: mark 2, version 2, directory offset 4. After a first block of 3
  // bytes at offset 8, padded to 4, the next block lies at 12.
  const std::uint32_t offset = 8 + static_cast<std::uint32_t>(data_.size());
  data_.insert(data_.end(), bytes.begin(), bytes.end());
  // TIFF wants values and directories at even offsets; the pad byte belongs to no block and is
  // counted in no length.
  if (data_.size() % 2 != 0) data_.push_back(0);
  return offset;
}

TiffBuilder& TiffBuilder::Values(std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                                 const std::vector<std::uint8_t>& bytes) {
  Entry e{tag, type, count, {}};
  // Two SHORTs (4 bytes) stay in the entry; three (6 bytes) go to the data area and the field
  // holds their offset. A lone SHORT fills the first two bytes and leaves the others 0.
  if (bytes.size() <= 4) {
    std::memcpy(e.value, bytes.data(), bytes.size());
  } else {
    const auto field = Bytes32({AddData(bytes)});
    std::memcpy(e.value, field.data(), 4);
  }
  entries_.push_back(e);
  return *this;
}

TiffBuilder& TiffBuilder::Short(std::uint16_t tag, const std::vector<std::uint16_t>& values) {
  return Values(tag, kShort, static_cast<std::uint32_t>(values.size()), Bytes16(values));
}

TiffBuilder& TiffBuilder::Long(std::uint16_t tag, const std::vector<std::uint32_t>& values) {
  return Values(tag, kLong, static_cast<std::uint32_t>(values.size()), Bytes32(values));
}

// Nothing is checked or added to the data area, so valueField may be an offset from AddData or one
// that points outside the file.
TiffBuilder& TiffBuilder::Raw(std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                              std::uint32_t valueField) {
  Entry e{tag, type, count, {}};
  const auto field = Bytes32({valueField});
  std::memcpy(e.value, field.data(), 4);
  entries_.push_back(e);
  return *this;
}

// In a big-endian file Raw would store 1 as 00 00 00 01, which reads as SHORT 0; this stores 00 01
// 00 00.
TiffBuilder& TiffBuilder::RawShortValue(std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                                        std::uint16_t value) {
  Entry e{tag, type, count, {}};
  const auto field = Bytes16({value});
  std::memcpy(e.value, field.data(), 2);
  entries_.push_back(e);
  return *this;
}

TiffBuilder& TiffBuilder::Mark(const char* twoBytes) {
  mark_[0] = twoBytes[0];
  mark_[1] = twoBytes[1];
  return *this;
}

TiffBuilder& TiffBuilder::Version(std::uint16_t version) {
  version_ = version;
  return *this;
}

std::vector<std::uint8_t> TiffBuilder::Build() const {
  std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(mark_[0]),
                                   static_cast<std::uint8_t>(mark_[1])};
  const auto version = Bytes16({version_});
  out.insert(out.end(), version.begin(), version.end());
  // The directory follows the data: with 10 bytes of data it starts at 18.
  const auto ifd = Bytes32({8 + static_cast<std::uint32_t>(data_.size())});
  out.insert(out.end(), ifd.begin(), ifd.end());
  out.insert(out.end(), data_.begin(), data_.end());
  const auto count = Bytes16({static_cast<std::uint16_t>(entries_.size())});
  out.insert(out.end(), count.begin(), count.end());
  // Entries of 12 bytes each, in call order and not sorted. TIFF asks for ascending tags, so a
  // caller wanting a valid file must add them that way, as SimpleTiff does.
  for (const Entry& e : entries_) {
    const auto head = Bytes16({e.tag, e.type});
    const auto n = Bytes32({e.count});
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), n.begin(), n.end());
    out.insert(out.end(), e.value, e.value + 4);
  }
  // A next-directory offset of 0 ends the chain.
  const auto next = Bytes32({0});
  out.insert(out.end(), next.begin(), next.end());
  return out;
}

void TiffBuilder::Write(const std::string& path) const {
  WriteFile(path, Build());
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::string error;
  if (!tools::WriteFileBytes(path, bytes, &error)) throw std::runtime_error(error);
}

std::vector<std::uint8_t> SimplePixels(const TiffImage& image) {
  if (!image.rows.empty()) return image.rows;
  const std::size_t rowBytes = tools::StoredRowBytes(image);
  std::vector<std::uint8_t> pixels(rowBytes * static_cast<std::size_t>(image.height));
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // The row number adds 13 per row, so that even rows of 256 bytes differ from each other. With
    // 10-byte rows, byte 23 lies in row 2: 161 + 26 = 187. Larger sums wrap at 256.
    pixels[i] = static_cast<std::uint8_t>(i * 7 + i / rowBytes * 13);
  }
  return pixels;
}

TiffBuilder SimpleTiff(const TiffImage& image) {
  TiffBuilder b(image.bigEndian);
  const auto pixels = SimplePixels(image);
  const auto width = static_cast<std::uint32_t>(image.width);
  const auto height = static_cast<std::uint32_t>(image.height);
  const auto samples = static_cast<std::uint16_t>(image.samplesPerPixel);
  const auto rowBytes = static_cast<std::uint32_t>(tools::StoredRowBytes(image));
  const std::uint32_t rowsPerStrip =
      image.rowsPerStrip > 0 ? static_cast<std::uint32_t>(image.rowsPerStrip) : height;
  std::vector<std::uint32_t> offsets, counts;
  // The last strip takes what is left: 10 rows in strips of 4 give 4, 4 and 2.
  for (std::uint32_t y = 0; y < height; y += rowsPerStrip) {
    const std::uint32_t rows = std::min(rowsPerStrip, height - y);
    std::vector<std::uint8_t> strip(pixels.begin() + y * rowBytes,
                                    pixels.begin() + (y + rows) * rowBytes);
    offsets.push_back(b.AddData(strip));
    counts.push_back(rows * rowBytes);
  }
  b.Long(256, {width}).Long(257, {height});
  // One value per sample: for three samples that is 6 bytes, which land in the data area behind
  // the strips.
  b.Short(258,
          std::vector<std::uint16_t>(samples, static_cast<std::uint16_t>(image.bitsPerSample)));
  b.Short(259, {1}).Short(262, {static_cast<std::uint16_t>(image.photometric)});
  b.Long(273, offsets).Short(277, {samples}).Long(278, {rowsPerStrip});
  b.Long(279, counts).Short(284, {1});
  return b;
}

}  // namespace kvtiff::testing
