// Band conversion. Each layout has a row converter that turns one source row
// of n pixels into 4 x n destination bytes; one driver walks the band's rows,
// computing each row's start once, source rows downwards from `source` and
// destination rows upwards from the band's lowest-addressed row.
#include "pixels/convert_band.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>

#include "common/bytes.h"
#include "host/tiff_info.h"
#include "pixels/bit_pixels.h"
#include "pixels/expand_rows.h"

namespace kvtiff {
namespace {

// How one source row becomes pixels, chosen once per band from the record.
enum class Conversion {
  kNone,
  kRgb8,
  kRgba8,
  kPalette8,
  kGrey8,
  kBilevel,
  kPalette1,
  kGrey4,
  kPalette4,
  kRgb4,
  kRgba4,
  kRgb1,
  kRgba1,
};

struct Plan {
  Conversion conversion = Conversion::kNone;
  std::int32_t pixels = 0;  // per row; > 0 whenever conversion is not kNone
  bool invert = false;      // white is zero
};

Conversion ChooseConversion(std::int16_t samples, std::int16_t bits, std::int16_t photometric) {
  const bool grey = photometric == 1 || photometric == 2;
  switch (bits) {
    case 8:
      if (samples == 3) return Conversion::kRgb8;
      if (samples == 4) return Conversion::kRgba8;
      if (samples == 1 && photometric == 3) return Conversion::kPalette8;
      if (samples == 1 && (photometric == 0 || grey)) return Conversion::kGrey8;
      return Conversion::kNone;
    case 4:
      if (samples == 3) return Conversion::kRgb4;
      if (samples == 4) return Conversion::kRgba4;
      if (samples == 1 && photometric == 3) return Conversion::kPalette4;
      if (samples == 1 && (photometric == 0 || grey)) return Conversion::kGrey4;
      return Conversion::kNone;
    case 1:
      if (samples == 3) return Conversion::kRgb1;
      if (samples == 4) return Conversion::kRgba1;
      if (samples == 1 && photometric == 3) return Conversion::kPalette1;
      if (samples == 1 && (photometric == 0 || grey)) return Conversion::kBilevel;
      return Conversion::kNone;
    default:
      return Conversion::kNone;
  }
}

Plan MakePlan(const std::uint8_t* image) {
  const std::int32_t width = LoadI16(image + tiff_info::kWidth);
  const std::int32_t bytesPerRow = LoadI16(image + tiff_info::kBytesPerRow);
  const std::int16_t photometric = LoadI16(image + tiff_info::kPhotometric);
  Plan plan;
  if (width < 1 || bytesPerRow < 1) return plan;
  const Conversion conversion =
      ChooseConversion(LoadI16(image + tiff_info::kSamplesPerPixel),
                       LoadI16(image + tiff_info::kBitsPerSample), photometric);
  // Pixel counts that follow width are cut to what one source row holds, so
  // an inconsistent record never draws from beyond its row.
  const std::int32_t bits = 8 * bytesPerRow;
  std::int32_t pixels = 0;
  switch (conversion) {
    case Conversion::kNone:
      return plan;
    case Conversion::kRgb8:
      pixels = bytesPerRow / 3;
      break;
    case Conversion::kRgba8:
      pixels = bytesPerRow / 4;
      break;
    case Conversion::kPalette8:
      pixels = bytesPerRow;
      break;
    case Conversion::kGrey8:
      pixels = std::min(width, bytesPerRow);
      break;
    case Conversion::kBilevel:
    case Conversion::kPalette1:
      pixels = bits;
      break;
    case Conversion::kGrey4:
    case Conversion::kPalette4:
      pixels = std::min(width, bits / 4);
      break;
    case Conversion::kRgb4:
      pixels = std::min(width, bits / 12);
      break;
    case Conversion::kRgba4:
      pixels = std::min(width, bits / 16);
      break;
    case Conversion::kRgb1:
      pixels = std::min(width, bits / 3);
      break;
    case Conversion::kRgba1:
      pixels = std::min(width, bits / 4);
      break;
  }
  if (pixels < 1) return plan;
  plan.conversion = conversion;
  plan.pixels = pixels;
  plan.invert = photometric == 0;
  return plan;
}

// Writes one pixel as a single 32-bit store of the word whose bytes in
// memory are b0 b1 b2 b3; compilers turn loops of these into vector stores
// where byte stores would stay scalar.
inline void Put(std::uint8_t* d, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2,
                std::uint8_t b3) {
  std::uint32_t word;
  if constexpr (std::endian::native == std::endian::little) {
    word = b0 | (std::uint32_t{b1} << 8) | (std::uint32_t{b2} << 16) | (std::uint32_t{b3} << 24);
  } else {
    word = (std::uint32_t{b0} << 24) | (std::uint32_t{b1} << 16) | (std::uint32_t{b2} << 8) | b3;
  }
  std::memcpy(d, &word, 4);
}

// Palette entry i of the 768-byte maps (red, green, blue) as the word whose
// bytes in memory are blue, green, red, 0.
inline std::uint32_t MapPixel(const std::uint8_t* maps, unsigned i) {
  const std::uint8_t pixel[4] = {maps[512 + i], maps[256 + i], maps[i], 0};
  std::uint32_t word;
  std::memcpy(&word, pixel, 4);
  return word;
}

// A 4-bit value in the low half spread over the byte range: v x 17.
inline std::uint8_t Spread4(unsigned v) {
  return static_cast<std::uint8_t>((v << 4) | v);
}
inline std::uint8_t High4(std::uint8_t b) {
  return Spread4(b >> 4);
}
inline std::uint8_t Low4(std::uint8_t b) {
  return Spread4(b & 0x0Fu);
}
// Bit i of a packed row (most significant bit first) as 0 or 255.
inline std::uint8_t Bit(const std::uint8_t* s, std::int32_t i) {
  return static_cast<std::uint8_t>(0u - ((s[i >> 3] >> (7 - (i & 7))) & 1u));
}

void RowRgb8Scalar(const std::uint8_t* s, std::uint8_t* d, std::int32_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    // One 4-byte load a pixel: the bytes r g b x, reversed and shifted,
    // are b g r 0. The last pixel is read by bytes, so as not to read a
    // byte past the row.
    for (std::int32_t k = 0; k + 1 < n; ++k, s += 3, d += 4) {
      std::uint32_t word;
      std::memcpy(&word, s, 4);
      word = __builtin_bswap32(word) >> 8;
      std::memcpy(d, &word, 4);
    }
    if (n > 0) Put(d, s[2], s[1], s[0], 0);
    return;
  }
  for (std::int32_t k = 0; k < n; ++k, s += 3, d += 4) Put(d, s[2], s[1], s[0], 0);
}

void RowRgba8Scalar(const std::uint8_t* s, std::uint8_t* d, std::int32_t n) {
  for (std::int32_t k = 0; k < n; ++k, s += 4, d += 4) Put(d, s[2], s[1], s[0], s[3]);
}

#if defined(__x86_64__) && defined(__has_builtin)
#if __has_builtin(__builtin_shufflevector)
#define KVTIFF_SHUFFLED_ROWS 1
#endif
#endif

std::atomic<bool> plainRowsOnly{false};

#ifdef KVTIFF_SHUFFLED_ROWS
// Four pixels a step with one byte shuffle, compiled for processors with
// SSSE3 and taken when the processor has it; RowRgb8Scalar and
// RowRgba8Scalar are the plain versions.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

__attribute__((target("ssse3"))) void RowRgb8Shuffled(const std::uint8_t* s, std::uint8_t* d,
                                                      std::int32_t n) {
  const Bytes16 zero = {};
  std::int32_t k = 0;
  // Each step loads 16 bytes and uses 12, so it stops while 4 more stay in
  // the row.
  for (; k + 6 <= n; k += 4, s += 12, d += 16) {
    Bytes16 rgb;
    std::memcpy(&rgb, s, 16);
    const Bytes16 bgr0 =
        __builtin_shufflevector(rgb, zero, 2, 1, 0, 16, 5, 4, 3, 16, 8, 7, 6, 16, 11, 10, 9, 16);
    std::memcpy(d, &bgr0, 16);
  }
  RowRgb8Scalar(s, d, n - k);
}

__attribute__((target("ssse3"))) void RowRgba8Shuffled(const std::uint8_t* s, std::uint8_t* d,
                                                       std::int32_t n) {
  std::int32_t k = 0;
  for (; k + 4 <= n; k += 4, s += 16, d += 16) {
    Bytes16 rgba;
    std::memcpy(&rgba, s, 16);
    const Bytes16 bgra =
        __builtin_shufflevector(rgba, rgba, 2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    std::memcpy(d, &bgra, 16);
  }
  RowRgba8Scalar(s, d, n - k);
}

bool ShuffledRows() {
  static const bool kProcessorHasSsse3 = __builtin_cpu_supports("ssse3") != 0;
  return kProcessorHasSsse3 && !plainRowsOnly.load(std::memory_order_relaxed);
}

void RowRgb8(const std::uint8_t* s, std::uint8_t* d, std::int32_t n, bool shuffled) {
  if (shuffled) {
    RowRgb8Shuffled(s, d, n);
  } else {
    RowRgb8Scalar(s, d, n);
  }
}
void RowRgba8(const std::uint8_t* s, std::uint8_t* d, std::int32_t n, bool shuffled) {
  if (shuffled) {
    RowRgba8Shuffled(s, d, n);
  } else {
    RowRgba8Scalar(s, d, n);
  }
}
#else
bool ShuffledRows() {
  return false;
}
void RowRgb8(const std::uint8_t* s, std::uint8_t* d, std::int32_t n, bool) {
  RowRgb8Scalar(s, d, n);
}
void RowRgba8(const std::uint8_t* s, std::uint8_t* d, std::int32_t n, bool) {
  RowRgba8Scalar(s, d, n);
}
#endif

// Works on the caller's source row in place when white is zero: the row is
// left complemented, and a set bit of the complement is white.
void RowBilevel(std::uint8_t* s, std::uint8_t* d, std::int32_t bytes, bool invert) {
  if (invert) {
    for (std::int32_t i = 0; i < bytes; ++i, d += 32) {
      const auto b = static_cast<std::uint8_t>(~s[i]);
      s[i] = b;
      std::memcpy(d, bit_pixels::kTable[b].data(), 32);
    }
    return;
  }
  for (std::int32_t i = 0; i < bytes; ++i, d += 32)
    std::memcpy(d, bit_pixels::kTable[s[i]].data(), 32);
}

// A 1-bit palette row: index 0 gives colour0, index 1 colour1 (both with a
// fourth byte of 0). Each pixel is colour0 with the bits in which the two
// colours differ taken from the white mask of its bit.
void RowPalette1(const std::uint8_t* s, std::uint8_t* d, std::int32_t bytes, std::uint32_t colour0,
                 std::uint32_t colour1) {
  const std::uint32_t differ = colour0 ^ colour1;
  for (std::int32_t i = 0; i < bytes; ++i, d += 32) {
    const bit_pixels::EightPixels& mask = bit_pixels::kTable[s[i]];
    bit_pixels::EightPixels out;
    for (std::size_t k = 0; k < 8; ++k) out[k] = colour0 ^ (mask[k] & differ);
    std::memcpy(d, out.data(), 32);
  }
}

void RowGrey4(const std::uint8_t* s, std::uint8_t* d, std::int32_t n, bool invert) {
  const std::uint8_t m = invert ? 0xFF : 0x00;
  const std::int32_t pairs = n / 2;
  for (std::int32_t i = 0; i < pairs; ++i, d += 8) {
    const std::uint8_t hi = static_cast<std::uint8_t>(High4(s[i]) ^ m);
    const std::uint8_t lo = static_cast<std::uint8_t>(Low4(s[i]) ^ m);
    Put(d, hi, hi, hi, 0);
    Put(d + 4, lo, lo, lo, 0);
  }
  if (n & 1) {
    const std::uint8_t hi = static_cast<std::uint8_t>(High4(s[pairs]) ^ m);
    Put(d, hi, hi, hi, 0);
  }
}

void RowPalette4(const std::uint8_t* s, std::uint8_t* d, std::int32_t n,
                 const std::uint32_t (&table)[16]) {
  const std::int32_t pairs = n / 2;
  for (std::int32_t i = 0; i < pairs; ++i, d += 8) {
    std::memcpy(d, &table[s[i] >> 4], 4);
    std::memcpy(d + 4, &table[s[i] & 0x0F], 4);
  }
  if (n & 1) std::memcpy(d, &table[s[pairs] >> 4], 4);
}

// Two pixels in three bytes: r0 g0 | b0 r1 | g1 b1.
void RowRgb4(const std::uint8_t* s, std::uint8_t* d, std::int32_t n) {
  const std::int32_t pairs = n / 2;
  for (std::int32_t i = 0; i < pairs; ++i, s += 3, d += 8) {
    Put(d, High4(s[1]), Low4(s[0]), High4(s[0]), 0);
    Put(d + 4, Low4(s[2]), High4(s[2]), Low4(s[1]), 0);
  }
  if (n & 1) Put(d, High4(s[1]), Low4(s[0]), High4(s[0]), 0);
}

void RowRgba4(const std::uint8_t* s, std::uint8_t* d, std::int32_t n) {
  for (std::int32_t k = 0; k < n; ++k, s += 2, d += 4) {
    Put(d, High4(s[1]), Low4(s[0]), High4(s[0]), Low4(s[1]));
  }
}

// Eight pixels in three bytes; a last group of fewer is read bit by bit.
void RowRgb1(const std::uint8_t* s, std::uint8_t* d, std::int32_t n) {
  const std::int32_t groups = n / 8;
  for (std::int32_t g = 0; g < groups; ++g, s += 3, d += 32) {
    const std::uint32_t w =
        (static_cast<std::uint32_t>(s[0]) << 16) | (static_cast<std::uint32_t>(s[1]) << 8) | s[2];
    for (unsigned k = 0; k < 8; ++k) {
      const unsigned at = 21u - 3u * k;  // bit of the pixel's third sample
      Put(d + 4 * k, static_cast<std::uint8_t>(0u - ((w >> at) & 1u)),
          static_cast<std::uint8_t>(0u - ((w >> (at + 1)) & 1u)),
          static_cast<std::uint8_t>(0u - ((w >> (at + 2)) & 1u)), 0);
    }
  }
  for (std::int32_t k = 0; k < n % 8; ++k, d += 4) {
    Put(d, Bit(s, 3 * k + 2), Bit(s, 3 * k + 1), Bit(s, 3 * k), 0);
  }
}

// Two pixels a byte: r0 g0 b0 a0 r1 g1 b1 a1.
void RowRgba1(const std::uint8_t* s, std::uint8_t* d, std::int32_t n) {
  const std::int32_t pairs = n / 2;
  for (std::int32_t i = 0; i < pairs; ++i, d += 8) {
    const std::uint8_t b = s[i];
    Put(d, Bit(&b, 2), Bit(&b, 1), Bit(&b, 0), Bit(&b, 3));
    Put(d + 4, Bit(&b, 6), Bit(&b, 5), Bit(&b, 4), Bit(&b, 7));
  }
  if (n & 1) {
    const std::uint8_t b = s[pairs];
    Put(d, Bit(&b, 2), Bit(&b, 1), Bit(&b, 0), Bit(&b, 3));
  }
}

// Calls row(sourceRow, destinationRow) for each band row, topmost first.
template <typename Row>
void ForEachRow(std::uint8_t* source, std::int32_t bytesPerRow, std::uint8_t* destination,
                std::int32_t rowBytes, std::int32_t rowCount, Row row) {
  for (std::int32_t q = 0; q < rowCount; ++q) {
    row(source + static_cast<std::ptrdiff_t>(q) * bytesPerRow,
        destination + static_cast<std::ptrdiff_t>(rowCount - 1 - q) * rowBytes);
  }
}

}  // namespace

void UsePlainRowsOnly(bool plain) {
  plainRowsOnly.store(plain, std::memory_order_relaxed);
}

bool ShuffledRowsInUse() {
  return ShuffledRows();
}

std::int32_t ConvertedRowBytes(const std::uint8_t* image) {
  return 4 * MakePlan(image).pixels;
}

void ConvertBand(const std::uint8_t* image, std::uint8_t* source, std::size_t sourceLength,
                 std::uint8_t* destination, std::size_t destinationLength, std::int16_t rowBytes,
                 std::int16_t rowCount) {
  const Plan plan = MakePlan(image);
  if (plan.conversion == Conversion::kNone || rowCount < 1) return;
  const std::int32_t n = plan.pixels;
  const std::int32_t converted = 4 * n;
  if (rowBytes < converted) return;
  // bytesPerRow >= 1 and rowBytes >= 4 here; both products stay below 2^31.
  const std::int32_t bytesPerRow = LoadI16(image + tiff_info::kBytesPerRow);
  const std::size_t sourceNeed =
      static_cast<std::size_t>(rowCount) * static_cast<std::size_t>(bytesPerRow);
  const std::size_t destinationNeed =
      static_cast<std::size_t>(rowCount - 1) * static_cast<std::size_t>(rowBytes) +
      static_cast<std::size_t>(converted);
  if (sourceNeed > sourceLength || destinationNeed > destinationLength) return;

  // The red, green and blue maps lie one after another in the record.
  const std::uint8_t* maps = image + tiff_info::kRedMap;
  constexpr std::size_t kMapsLength = 768;
  static_assert(tiff_info::kGreenMap == tiff_info::kRedMap + 256 &&
                tiff_info::kBlueMap == tiff_info::kRedMap + 512);
  switch (plan.conversion) {
    case Conversion::kNone:
      return;
    case Conversion::kRgb8: {
      const bool shuffled = ShuffledRows();
      ForEachRow(source, bytesPerRow, destination, rowBytes, rowCount,
                 [&](const std::uint8_t* s, std::uint8_t* d) { RowRgb8(s, d, n, shuffled); });
      return;
    }
    case Conversion::kRgba8: {
      const bool shuffled = ShuffledRows();
      ForEachRow(source, bytesPerRow, destination, rowBytes, rowCount,
                 [&](const std::uint8_t* s, std::uint8_t* d) { RowRgba8(s, d, n, shuffled); });
      return;
    }
    case Conversion::kPalette8:
      ExpandPaletteRows(source, sourceNeed, static_cast<std::uint16_t>(n),
                        static_cast<std::uint16_t>(rowCount), destination, destinationNeed,
                        static_cast<std::uint16_t>(rowBytes), maps, kMapsLength);
      return;
    case Conversion::kGrey8:
      ExpandGreyRows(source, sourceNeed, destination, destinationNeed,
                     static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(rowCount),
                     static_cast<std::uint16_t>(bytesPerRow), static_cast<std::uint16_t>(rowBytes),
                     plan.invert ? 1 : 0);
      return;
    case Conversion::kBilevel:
      ForEachRow(
          source, bytesPerRow, destination, rowBytes, rowCount,
          [&](std::uint8_t* s, std::uint8_t* d) { RowBilevel(s, d, bytesPerRow, plan.invert); });
      return;
    case Conversion::kPalette1: {
      const std::uint32_t colour0 = MapPixel(maps, 0);
      const std::uint32_t colour1 = MapPixel(maps, 1);
      ForEachRow(source, bytesPerRow, destination, rowBytes, rowCount,
                 [&](const std::uint8_t* s, std::uint8_t* d) {
                   RowPalette1(s, d, bytesPerRow, colour0, colour1);
                 });
      return;
    }
    case Conversion::kGrey4:
      ForEachRow(source, bytesPerRow, destination, rowBytes, rowCount,
                 [&](const std::uint8_t* s, std::uint8_t* d) { RowGrey4(s, d, n, plan.invert); });
      return;
    case Conversion::kPalette4: {
      std::uint32_t table[16];
      for (unsigned i = 0; i < 16; ++i) table[i] = MapPixel(maps, i);
      ForEachRow(source, bytesPerRow, destination, rowBytes, rowCount,
                 [&](const std::uint8_t* s, std::uint8_t* d) { RowPalette4(s, d, n, table); });
      return;
    }
    case Conversion::kRgb4:
      ForEachRow(source, bytesPerRow, destination, rowBytes, rowCount,
                 [n](const std::uint8_t* s, std::uint8_t* d) { RowRgb4(s, d, n); });
      return;
    case Conversion::kRgba4:
      ForEachRow(source, bytesPerRow, destination, rowBytes, rowCount,
                 [n](const std::uint8_t* s, std::uint8_t* d) { RowRgba4(s, d, n); });
      return;
    case Conversion::kRgb1:
      ForEachRow(source, bytesPerRow, destination, rowBytes, rowCount,
                 [n](const std::uint8_t* s, std::uint8_t* d) { RowRgb1(s, d, n); });
      return;
    case Conversion::kRgba1:
      ForEachRow(source, bytesPerRow, destination, rowBytes, rowCount,
                 [n](const std::uint8_t* s, std::uint8_t* d) { RowRgba1(s, d, n); });
      return;
  }
}

}  // namespace kvtiff
