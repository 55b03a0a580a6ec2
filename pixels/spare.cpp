// Further pixel converters and content tests. Every row walk computes its
// row's start once and touches only the bytes its contract names.
#include "pixels/spare.h"

#include <cstddef>

#include "common/bytes.h"

namespace kvtiff {
namespace {

// Scans a block for the first pixel on which `decides` is true; returns
// `found` there, or !found when no pixel decides (and for an empty block).
template <typename Decides>
std::int16_t ScanPixels(const std::uint8_t* buffer, std::uint16_t rowCount, std::uint16_t rowWidth,
                        std::uint16_t rowBytes, std::int16_t found, Decides decides) {
  // With found = 0 the scan hunts for a counterexample and answers 1 if there is none. With found
  // = 1 it hunts for a witness and answers 0 if there is none.
  const std::int16_t none = found != 0 ? 0 : 1;
  if (rowCount == 0 || rowWidth == 0) return none;
  for (std::uint32_t r = 0; r < rowCount; ++r) {
    // The row start is computed from r rather than carried over from p, so any bytes between the
    // last pixel and the next row are skipped.
    const std::uint8_t* p = buffer + static_cast<std::ptrdiff_t>(r) * rowBytes;
    for (std::uint32_t k = 0; k < rowWidth; ++k, p += 4) {
      if (decides(p)) return found;
    }
  }
  return none;
}

// Sample i of a packed run of `bits`-bit samples (1, 2 or 4), unscaled.
template <unsigned bits>
inline unsigned Sample(const std::uint8_t* run, std::uint32_t i) {
  constexpr unsigned kPerByte = 8 / bits;
  constexpr unsigned kMask = (1u << bits) - 1;
  // Example: 1-bit sample 10 lies in byte 1 with shift 8 - 1 - 2 = 5, the third bit from the top.
  const unsigned shift = 8 - bits - bits * (i % kPerByte);
  return (run[i / kPerByte] >> shift) & kMask;
}

// Nothing is checked here: the caller must provide source bytes through the one holding sample
// start + sampleCount - 1, and sampleCount destination bytes. A count of 0 never enters the loop.
template <unsigned bits>
void Unpack(const std::uint8_t* source, std::uint8_t* destination, std::uint16_t sampleCount,
            std::uint16_t start) {
  for (std::uint32_t t = 0; t < sampleCount; ++t) {
    destination[t] = static_cast<std::uint8_t>(Sample<bits>(source, start + t));
  }
}

// Copies a grid of samples row by row, the source and destination strides being independent, so
// opposite signs flip the picture vertically.
template <unsigned bits>
void Extract(const std::uint8_t* source, std::uint8_t* destination, std::uint16_t rowCount,
             std::uint16_t sampleCount, std::uint16_t start, std::uint16_t step,
             std::int32_t sourceRowBytes, std::int32_t destinationRowBytes, std::uint8_t scale) {
  if (rowCount == 0 || sampleCount == 0) return;
  // Gives 17, 85 or 255 for 4, 2 or 1 bits, so the highest sample always scales to exactly 255 and
  // the product fits a byte.
  constexpr unsigned kFactor = 255 / ((1u << bits) - 1);
  const unsigned factor = scale != 0 ? kFactor : 1;
  for (std::uint32_t r = 0; r < rowCount; ++r) {
    // Row 0 lies at the pointer itself, so a negative stride needs a pointer to the highest row:
    // stride -8 gives offsets 0, -8, -16. The cast keeps the product signed; multiplying the
    // unsigned r directly would turn a negative stride into a large positive one.
    const std::uint8_t* s = source + static_cast<std::ptrdiff_t>(r) * sourceRowBytes;
    std::uint8_t* d = destination + static_cast<std::ptrdiff_t>(r) * destinationRowBytes;
    std::uint16_t i = start;
    for (std::uint32_t t = 0; t < sampleCount; ++t) {
      d[t] = static_cast<std::uint8_t>(Sample<bits>(s, i) * factor);
      // The index wraps at 16 bits: 65535 with step 2 goes on to sample 1 of the same row.
      i = static_cast<std::uint16_t>(i + step);
    }
  }
}

// Repeats the top three bits of x below its five bits, so 8 (01000) becomes 01000010 = 66. A value
// above 31 would lose its upper bits in the cast.
inline std::uint8_t Widen5(unsigned x) {
  return static_cast<std::uint8_t>((x << 3) | (x >> 2));
}

}  // namespace

// Looks for one pixel that is not grey. Two comparisons against byte 1 settle all three bytes; a
// pixel 09 40 40 41 ends the scan with 0.
std::int16_t AllPixelsGrey(const std::uint8_t* buffer, std::uint16_t rowCount,
                           std::uint16_t rowWidth, std::uint16_t rowBytes) {
  return ScanPixels(buffer, rowCount, rowWidth, rowBytes, 0,
                    [](const std::uint8_t* p) { return p[1] != p[2] || p[1] != p[3]; });
}

// The first in-between value, such as 80, ends the scan with 0.
std::int16_t FirstBytesBilevel(const std::uint8_t* buffer, std::uint16_t rowCount,
                               std::uint16_t rowWidth, std::uint16_t rowBytes) {
  return ScanPixels(buffer, rowCount, rowWidth, rowBytes, 0,
                    [](const std::uint8_t* p) { return p[0] != 0x00 && p[0] != 0xFF; });
}

// Here a hit proves the answer instead of refuting it, so `found` is 1, the reverse of the two
// queries above.
std::int16_t AnyFirstByteSet(const std::uint8_t* buffer, std::uint16_t rowCount,
                             std::uint16_t rowWidth, std::uint16_t rowBytes) {
  return ScanPixels(buffer, rowCount, rowWidth, rowBytes, 1,
                    [](const std::uint8_t* p) { return p[0] != 0; });
}

void ExpandBitRows(const std::uint8_t* source, std::uint8_t* destination, std::uint16_t rowWidth,
                   std::uint16_t rowCount, std::uint16_t sourceRowBytes, std::uint16_t rowBytes,
                   std::int16_t invert) {
  if (rowWidth == 0 || rowCount == 0) return;
  const std::uint8_t m = invert != 0 ? 0xFF : 0x00;
  for (std::uint32_t r = 0; r < rowCount; ++r) {
    // The source walks down while the destination walks up, which turns a bottom-up bitmap into
    // top-down rows.
    const std::uint8_t* s = source - static_cast<std::ptrdiff_t>(r) * sourceRowBytes;
    std::uint8_t* d = destination + static_cast<std::ptrdiff_t>(r) * rowBytes;
    for (std::uint32_t k = 0; k < rowWidth; ++k, d += 4) {
      // Pixel 10 reads byte 1, bit 5. Subtracting the bit from 0 gives all ones or all zeros, and
      // the cast keeps FF or 00; XOR with m = FF swaps the two.
      const std::uint8_t level =
          static_cast<std::uint8_t>((0u - ((s[k >> 3] >> (7 - (k & 7))) & 1u)) ^ m);
      d[0] = level;
      d[1] = level;
      d[2] = level;
      d[3] = 0;
    }
  }
}

void ScatterToPixels(const std::uint8_t* source, std::uint16_t rowWidth, std::uint16_t rowCount,
                     std::uint8_t* destination, std::uint16_t rowBytes) {
  if (rowWidth == 0 || rowCount == 0) return;
  // The source advances by rowWidth, as its rows are packed without gaps, while the destination
  // steps back by rowBytes.
  for (std::uint32_t r = 0; r < rowCount; ++r, source += rowWidth) {
    std::uint8_t* d = destination - static_cast<std::ptrdiff_t>(r) * rowBytes;
    for (std::uint32_t k = 0; k < rowWidth; ++k) d[4 * k] = source[k];
  }
}

void SpreadFirstBytes(std::uint8_t* blockEnd, std::uint16_t rowWidth, std::uint16_t rowCount,
                      std::uint16_t rowBytes) {
  if (rowWidth == 0 || rowCount == 0) return;
  for (std::uint32_t r = 0; r < rowCount; ++r) {
    // blockEnd is one past the highest row, hence r + 1. With rowBytes 16 the rows start 16, 32,
    // 48 bytes below it.
    std::uint8_t* d = blockEnd - static_cast<std::ptrdiff_t>(r + 1) * rowBytes;
    for (std::uint32_t k = 0; k < rowWidth; ++k, d += 4) {
      // Byte 0 is read but not changed, so a second run over the same rows gives the same pixels.
      // It must already hold the grey level, as ScatterToPixels leaves it.
      d[1] = d[0];
      d[2] = d[0];
      d[3] = 0;
    }
  }
}

void UnpackNibbles(const std::uint8_t* source, std::uint8_t* destination, std::uint16_t sampleCount,
                   std::uint16_t start) {
  Unpack<4>(source, destination, sampleCount, start);
}

void UnpackBitPairs(const std::uint8_t* source, std::uint8_t* destination,
                    std::uint16_t sampleCount, std::uint16_t start) {
  Unpack<2>(source, destination, sampleCount, start);
}

void PackNibbles(const std::uint8_t* source, std::uint8_t* destination, std::uint16_t sampleCount) {
  const std::uint32_t pairs = sampleCount / 2u;
  // Going forward, each write lands at or before the bytes just read, so source and destination
  // may start at the same address.
  for (std::uint32_t i = 0; i < pairs; ++i) {
    // The masks drop the upper halves, which would otherwise spill into the neighbouring sample:
    // 1A and 2B pack to AB.
    destination[i] =
        static_cast<std::uint8_t>(((source[2 * i] & 0x0Fu) << 4) | (source[2 * i + 1] & 0x0Fu));
  }
  // The unpaired last sample goes to the high half, where Sample<4> looks for an even index.
  if (sampleCount & 1u) {
    destination[pairs] = static_cast<std::uint8_t>((source[2 * pairs] & 0x0Fu) << 4);
  }
}

void ExtractNibbles(const std::uint8_t* source, std::uint8_t* destination, std::uint16_t rowCount,
                    std::uint16_t sampleCount, std::uint16_t start, std::uint16_t step,
                    std::int32_t sourceRowBytes, std::int32_t destinationRowBytes,
                    std::uint8_t scale) {
  Extract<4>(source, destination, rowCount, sampleCount, start, step, sourceRowBytes,
             destinationRowBytes, scale);
}

void ExtractBitPairs(const std::uint8_t* source, std::uint8_t* destination, std::uint16_t rowCount,
                     std::uint16_t sampleCount, std::uint16_t start, std::uint16_t step,
                     std::int32_t sourceRowBytes, std::int32_t destinationRowBytes,
                     std::uint8_t scale) {
  Extract<2>(source, destination, rowCount, sampleCount, start, step, sourceRowBytes,
             destinationRowBytes, scale);
}

void ExtractBits(const std::uint8_t* source, std::uint8_t* destination, std::uint16_t rowCount,
                 std::uint16_t sampleCount, std::uint16_t start, std::uint16_t step,
                 std::int32_t sourceRowBytes, std::int32_t destinationRowBytes,
                 std::uint8_t scale) {
  Extract<1>(source, destination, rowCount, sampleCount, start, step, sourceRowBytes,
             destinationRowBytes, scale);
}

void AccumulateBitPlane(const std::uint8_t* plane, std::uint8_t* accumulator,
                        std::uint16_t rowCount, std::uint16_t rowWidth, std::uint16_t rowBytes) {
  if (rowWidth == 0 || rowCount == 0) return;
  for (std::uint32_t r = 0; r < rowCount; ++r) {
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(r) * rowBytes;
    const std::uint8_t* p = plane + at;
    std::uint8_t* a = accumulator + at;
    for (std::uint32_t k = 0; k < rowWidth; ++k) {
      // Each call shifts the value up one bit and adds the new one, so planes 1, 1, 0 build 6 from
      // a zeroed byte. Feeding them in another order builds a different number.
      a[k] = static_cast<std::uint8_t>(2u * a[k] + p[k]);
    }
  }
}

void FlipSignBits(std::uint8_t* buffer, std::uint16_t step, std::uint32_t sampleCount) {
  // XOR undoes itself, so a second call restores the samples. For the same reason step 0 changes
  // its byte only when sampleCount is odd.
  for (std::size_t k = 0; k < sampleCount; ++k) buffer[k * step] ^= 0x80;
}

void Split555Pixels(const std::uint8_t* source, std::uint8_t* firstPlane, std::uint8_t* secondPlane,
                    std::uint8_t* thirdPlane, std::uint16_t sampleCount) {
  for (std::uint32_t k = 0; k < sampleCount; ++k) {
    // Example: 03E0 has only bits 5-9 set, so the planes receive 0, 255 and 0.
    const unsigned w = LoadU16(source + 2 * k);
    firstPlane[k] = Widen5((w >> 10) & 31u);
    secondPlane[k] = Widen5((w >> 5) & 31u);
    thirdPlane[k] = Widen5(w & 31u);
  }
}

}  // namespace kvtiff
