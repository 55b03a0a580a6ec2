// fuzz_convert_band: ConvertBand against a direct reading of the layouts;
// see targets.h.
#include "fuzz/targets.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "host/tiff_info.h"
#include "pixels/convert_band.h"

namespace kvtiff::fuzz {
namespace {

constexpr const char* kConvertBand = "fuzz_convert_band";

// How a direct reading of the record's fields converts one row of a band.
struct ModelledBand {
  // Set only together with a pixel count above 0; a refused record leaves it false.
  bool converts = false;
  bool palette = false;  // one sample, photometric 3: an index into the maps
  bool invert = false;   // one sample, photometric 0: white is zero
  std::int32_t pixels = 0;
};

ModelledBand ModelBand(const TiffInfoView& d) {
  const std::int32_t width = d.width();
  const std::int32_t bytesPerRow = d.bytesPerRow();
  const int samples = d.samplesPerPixel();
  const int bits = d.bitsPerSample();
  const int photometric = d.photometric();
  ModelledBand l;
  if (width < 1 || bytesPerRow < 1) return l;
  if (bits != 1 && bits != 4 && bits != 8) return l;
  const std::int32_t rowBits = 8 * bytesPerRow;
  if (samples == 3 || samples == 4) {
    // Eight-bit samples fill the row whatever the width says: 10 bytes of 3 samples give 3 pixels
    // even at width 2. Smaller samples stop at the width, so 4 bytes of 3 four-bit samples give 32
    // / 12 = 2 pixels at most.
    l.pixels = bits == 8 ? bytesPerRow / samples : std::min(width, rowBits / (samples * bits));
  } else if (samples == 1) {
    if (photometric < 0 || photometric > 3) return l;
    l.palette = photometric == 3;
    l.invert = photometric == 0;
    if (bits == 1) {
      // One-bit rows convert to their last bit, padding included: 2 bytes give 16 pixels even at
      // width 10.
      l.pixels = rowBits;
    } else if (bits == 8 && l.palette) {
      l.pixels = bytesPerRow;
    } else {
      l.pixels = std::min(width, rowBits / bits);
    }
  } else {
    return l;
  }
  // A row too short for one pixel, such as 2 bytes for 3 eight-bit samples, is refused as well.
  l.converts = l.pixels > 0;
  if (!l.converts) l.pixels = 0;
  return l;
}

// Sample k (of bits bits) of a packed row, most significant bits first.
unsigned SampleAt(const std::uint8_t* row, std::int64_t k, int bits) {
  // Sample 5 of 4 bits starts at bit 20, in byte 2 with 4 bits before it, so the shift is 0 and
  // the low half is taken; sample 4 starts at bit 16 and is shifted down by 4.
  const std::int64_t bit = k * bits;
  const unsigned byte = row[bit / 8];
  return (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// Spreads a sample over 0 to 255: four-bit 15 becomes 15 * 17 = 255, one-bit 1 becomes 255.
std::uint8_t Level(unsigned v, int bits) {
  return static_cast<std::uint8_t>(bits == 8 ? v : bits == 4 ? v * 17 : v * 255);
}

// Writes the third, second and first sample, the order in which the maps give blue, green and red,
// then the fourth sample or 0. p must be below l.pixels, or SampleAt reads past the row.
void ModelPixel(const TiffInfoView& d, const ModelledBand& l, const std::uint8_t* row,
                std::int64_t p, std::uint8_t* out) {
  const int samples = d.samplesPerPixel();
  const int bits = d.bitsPerSample();
  if (samples >= 3) {
    out[0] = Level(SampleAt(row, p * samples + 2, bits), bits);
    out[1] = Level(SampleAt(row, p * samples + 1, bits), bits);
    out[2] = Level(SampleAt(row, p * samples, bits), bits);
    out[3] = samples == 4 ? Level(SampleAt(row, p * samples + 3, bits), bits) : 0;
    return;
  }
  const unsigned v = SampleAt(row, p, bits);
  // The index is the raw sample: a four-bit 9 looks up entry 9, not its scaled level 153.
  if (l.palette) {
    out[0] = d.blueMap()[v];
    out[1] = d.greenMap()[v];
    out[2] = d.redMap()[v];
  } else {
    std::uint8_t level = Level(v, bits);
    if (l.invert) level = static_cast<std::uint8_t>(255 - level);
    out[0] = out[1] = out[2] = level;
  }
  out[3] = 0;
}

}  // namespace

std::vector<std::uint8_t> MakeConvertBandInput(const std::vector<std::uint8_t>& record,
                                               std::int16_t rowBytes, std::int8_t rowCount,
                                               const std::vector<std::uint8_t>& rows) {
  std::vector<std::uint8_t> out = record;
  out.resize(kConvertBandControls, 0);
  Append16(out, static_cast<std::uint16_t>(rowBytes));
  out.push_back(static_cast<std::uint8_t>(rowCount));
  // With both extras zero, source and destination get exactly the bytes that the conversion needs.
  out.push_back(0);
  out.push_back(0);
  out.insert(out.end(), rows.begin(), rows.end());
  return out;
}

int FuzzConvertBand(const std::uint8_t* data, std::size_t size) {
  ExactBuffer image(tiff_info::kStripCount, 0);
  if (size > 0) std::memcpy(image.data(), data, std::min<std::size_t>(size, image.size()));
  const TiffInfoView d(image.data());
  InputReader in(data, size);
  for (std::size_t i = 0; i < kConvertBandControls; ++i) in.U8();
  const std::int16_t rowBytes = in.I16();
  std::int16_t rowCount = static_cast<std::int8_t>(in.U8());
  // Counts from 17 to 127 fold into 0 to 16, as 40 % 17 = 6; negative ones stay, for a call that
  // must write nothing.
  if (rowCount > 16) rowCount = static_cast<std::int16_t>(rowCount % 17);
  const int sourceExtra = static_cast<std::int8_t>(in.U8());
  const int destinationExtra = static_cast<std::int8_t>(in.U8());

  const ModelledBand layout = ModelBand(d);
  const std::int32_t n = layout.pixels * 4;
  Require(ConvertedRowBytes(image.data()) == n, kConvertBand,
          "ConvertedRowBytes differs from the layouts'");

  const std::int64_t bytesPerRow = d.bytesPerRow();
  const std::int64_t rows = std::max<std::int16_t>(rowCount, 0);
  const std::int64_t sourceNeed = rows * std::max<std::int64_t>(bytesPerRow, 0);
  // The last row needs its n converted bytes but no padding: 3 rows with rowBytes 40 and n 36 need
  // 2 * 40 + 36 = 116.
  const std::int64_t destinationNeed =
      rows == 0 ? 0 : (rows - 1) * std::max<std::int16_t>(rowBytes, 0) + n;
  const auto sourceLength =
      static_cast<std::size_t>(std::max<std::int64_t>(sourceNeed + sourceExtra, 0));
  const auto destinationLength =
      static_cast<std::size_t>(std::max<std::int64_t>(destinationNeed + destinationExtra, 0));

  ExactBuffer source(sourceLength);
  for (std::size_t i = 0; i < sourceLength && in.restSize() > 0; ++i) {
    source[i] = in.rest()[i % in.restSize()];
  }
  // Taken before the call, because ConvertBand may change its source; the model reads this copy.
  const ExactBuffer original(source.data(), sourceLength);
  ExactBuffer destination(destinationLength, 0xA5);
  ConvertBand(image.data(), source.data(), sourceLength, destination.data(), destinationLength,
              rowBytes, rowCount);

  // If one of these fails, the call must leave both buffers as they were. With rowBytes below n
  // the rows would overlap.
  const bool converts = layout.converts && rowCount >= 1 && rowBytes >= n &&
                        static_cast<std::int64_t>(sourceLength) >= sourceNeed &&
                        static_cast<std::int64_t>(destinationLength) >= destinationNeed;
  ExactBuffer expected(destinationLength, 0xA5);
  ExactBuffer expectedSource(original.data(), sourceLength);
  if (converts) {
    const bool bilevelInverted =
        layout.invert && d.samplesPerPixel() == 1 && d.bitsPerSample() == 1;
    for (std::int64_t q = 0; q < rows; ++q) {
      const std::uint8_t* s = original.data() + q * bytesPerRow;
      // Rows land bottom up: of 3 rows the first goes to offset 2 * rowBytes. Bytes between n and
      // rowBytes keep 0xA5.
      std::uint8_t* out = expected.data() + (rows - 1 - q) * rowBytes;
      for (std::int64_t p = 0; p < layout.pixels; ++p) ModelPixel(d, layout, s, p, out + 4 * p);
    }
    if (bilevelInverted) {
      // One-bit rows with white as zero are expected complemented in the source itself, over the
      // rows' bytes but not over extra bytes behind them.
      for (std::int64_t i = 0; i < sourceNeed; ++i) {
        expectedSource[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(~original[static_cast<std::size_t>(i)]);
      }
    }
  }
  for (std::size_t i = 0; i < destinationLength; ++i) {
    if (destination[i] != expected[i]) {
      Fail(kConvertBand, std::string(converts ? "converted" : "did not convert, yet wrote") +
                             ": destination byte " + std::to_string(i) + " is " +
                             std::to_string(destination[i]) + ", the layouts say " +
                             std::to_string(expected[i]));
    }
  }
  Require(source.Equals(expectedSource.data(), sourceLength), kConvertBand,
          "the source changed other than by the contract");
  return 0;
}

}  // namespace kvtiff::fuzz
