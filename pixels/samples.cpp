// Sample routines. Each checks its buffers once, before it touches a byte;
// row walks compute their row's start once.
#include "pixels/samples.h"

#include "common/bytes.h"
#include "pixels/row_extent.h"

namespace kvtiff {
namespace {

// Sample i of a packed run of `bits`-bit samples (1, 2 or 4), unscaled.
template <unsigned bits>
inline unsigned Sample(const std::uint8_t* run, std::uint32_t i) {
  constexpr unsigned kPerByte = 8 / bits;
  constexpr unsigned kMask = (1u << bits) - 1;
  // The first sample of a byte gets the largest shift. With 2-bit samples in byte 1B, i = 2 gives
  // shift 8 - 2 - 4 = 2, and (1B >> 2) & 3 = 2.
  const unsigned shift = 8 - bits - bits * (i % kPerByte);
  return (run[i / kPerByte] >> shift) & kMask;
}

// Bytes of a packed run through the one that holds sample i.
template <unsigned bits>
constexpr std::uint64_t RunBytesThrough(std::uint64_t i) {
  // A length, one more than the index of the byte: 2-bit sample 5 lies in byte 1, so 5 / 4 + 1 = 2
  // bytes are needed.
  return i / (8 / bits) + 1;
}

// Writes one unscaled byte per sample, walking forward from `start`. Source and destination must
// not begin at the same address: destination byte 0 would overwrite samples not yet read from
// source byte 0.
template <unsigned bits>
void Unpack(const std::uint8_t* source, std::size_t sourceLength, std::uint8_t* destination,
            std::size_t destinationLength, std::uint16_t sampleCount, std::uint16_t start) {
  if (sampleCount == 0) return;
  // The sum is 64-bit, so it cannot wrap at 65535. Example: 4-bit samples with start 3 and
  // sampleCount 4 end at index 6, which needs 4 source bytes.
  if (RunBytesThrough<bits>(std::uint64_t{start} + sampleCount - 1) > sourceLength ||
      sampleCount > destinationLength) {
    return;
  }
  for (std::uint32_t t = 0; t < sampleCount; ++t) {
    destination[t] = static_cast<std::uint8_t>(Sample<bits>(source, start + t));
  }
}

// Checks both walks in full, then fills each destination row from its source row. Start 1 with
// step 3 picks samples 1, 4, 7 and so on.
template <unsigned bits>
void Extract(const std::uint8_t* source, std::size_t sourceLength, std::uint8_t* destination,
             std::size_t destinationLength, std::uint16_t rowCount, std::uint16_t sampleCount,
             std::uint16_t start, std::uint16_t step, std::int32_t sourceRowBytes,
             std::int32_t destinationRowBytes, std::uint8_t scale) {
  if (rowCount == 0 || sampleCount == 0) return;
  // Indices are 16-bit sums: when the last one would pass 65535 they wrap,
  // and any index up to 65535 may be reached.
  const std::uint64_t last = std::uint64_t{start} + std::uint64_t{sampleCount - 1u} * step;
  // Example: start 65534, step 1 and 3 samples visit 65534, 65535 and 0, so the last index visited
  // is not the highest one.
  const std::uint64_t highest = last > 0xFFFFu ? 0xFFFFu : last;
  std::ptrdiff_t sourceFirst = 0;
  std::ptrdiff_t destinationFirst = 0;
  // Both calls come before the first write, so a destination that is too short is left untouched.
  // The source span counts packed bytes, the destination span one byte per sample.
  if (!row_extent::FirstRow(sourceLength, rowCount, sourceRowBytes, RunBytesThrough<bits>(highest),
                            sourceFirst) ||
      !row_extent::FirstRow(destinationLength, rowCount, destinationRowBytes, sampleCount,
                            destinationFirst)) {
    return;
  }
  // The division is exact for 15, 3 and 1, so the highest sample lands on 255 without rounding.
  constexpr unsigned kFactor = 255 / ((1u << bits) - 1);
  const unsigned factor = scale != 0 ? kFactor : 1;
  for (std::uint32_t r = 0; r < rowCount; ++r) {
    // `source` is the lowest byte of the buffer whatever the stride's sign. With 4 rows at stride
    // -6, sourceFirst is 18 and the rows start at 18, 12, 6 and 0.
    const std::uint8_t* s = source + sourceFirst + static_cast<std::ptrdiff_t>(r) * sourceRowBytes;
    std::uint8_t* d =
        destination + destinationFirst + static_cast<std::ptrdiff_t>(r) * destinationRowBytes;
    std::uint16_t i = start;
    for (std::uint32_t t = 0; t < sampleCount; ++t) {
      d[t] = static_cast<std::uint8_t>(Sample<bits>(s, i) * factor);
      // The cast brings the sum back to 16 bits. The bound in `highest` relies on this: a wider
      // index could run past the bytes checked.
      i = static_cast<std::uint16_t>(i + step);
    }
  }
}

// Fills the low three bits with the top three of x, so 16 (10000) becomes 10000100 = 132. x must
// be at most 31, which the masks at the calls ensure.
inline std::uint8_t Widen5(unsigned x) {
  return static_cast<std::uint8_t>((x << 3) | (x >> 2));
}

}  // namespace

void UnpackNibbles(const std::uint8_t* source, std::size_t sourceLength, std::uint8_t* destination,
                   std::size_t destinationLength, std::uint16_t sampleCount, std::uint16_t start) {
  Unpack<4>(source, sourceLength, destination, destinationLength, sampleCount, start);
}

void UnpackBitPairs(const std::uint8_t* source, std::size_t sourceLength, std::uint8_t* destination,
                    std::size_t destinationLength, std::uint16_t sampleCount, std::uint16_t start) {
  Unpack<2>(source, sourceLength, destination, destinationLength, sampleCount, start);
}

void PackNibbles(const std::uint8_t* source, std::size_t sourceLength, std::uint8_t* destination,
                 std::size_t destinationLength, std::uint16_t sampleCount) {
  if (sampleCount == 0) return;
  // An odd count rounds up: 5 samples need 3 bytes.
  if (sampleCount > sourceLength || (sampleCount + 1u) / 2u > destinationLength) return;
  const std::uint32_t pairs = sampleCount / 2u;
  // Byte i is written after source bytes 2i and 2i + 1 are read and never lies beyond them, so
  // packing also works when both buffers start at the same address.
  for (std::uint32_t i = 0; i < pairs; ++i) {
    destination[i] =
        static_cast<std::uint8_t>(((source[2 * i] & 0x0Fu) << 4) | (source[2 * i + 1] & 0x0Fu));
  }
  if (sampleCount & 1u) {
    destination[pairs] = static_cast<std::uint8_t>((source[2 * pairs] & 0x0Fu) << 4);
  }
}

void ExtractNibbles(const std::uint8_t* source, std::size_t sourceLength, std::uint8_t* destination,
                    std::size_t destinationLength, std::uint16_t rowCount,
                    std::uint16_t sampleCount, std::uint16_t start, std::uint16_t step,
                    std::int32_t sourceRowBytes, std::int32_t destinationRowBytes,
                    std::uint8_t scale) {
  Extract<4>(source, sourceLength, destination, destinationLength, rowCount, sampleCount, start,
             step, sourceRowBytes, destinationRowBytes, scale);
}

void ExtractBitPairs(const std::uint8_t* source, std::size_t sourceLength,
                     std::uint8_t* destination, std::size_t destinationLength,
                     std::uint16_t rowCount, std::uint16_t sampleCount, std::uint16_t start,
                     std::uint16_t step, std::int32_t sourceRowBytes,
                     std::int32_t destinationRowBytes, std::uint8_t scale) {
  Extract<2>(source, sourceLength, destination, destinationLength, rowCount, sampleCount, start,
             step, sourceRowBytes, destinationRowBytes, scale);
}

void ExtractBits(const std::uint8_t* source, std::size_t sourceLength, std::uint8_t* destination,
                 std::size_t destinationLength, std::uint16_t rowCount, std::uint16_t sampleCount,
                 std::uint16_t start, std::uint16_t step, std::int32_t sourceRowBytes,
                 std::int32_t destinationRowBytes, std::uint8_t scale) {
  Extract<1>(source, sourceLength, destination, destinationLength, rowCount, sampleCount, start,
             step, sourceRowBytes, destinationRowBytes, scale);
}

void AccumulateBitPlane(const std::uint8_t* plane, std::size_t planeLength,
                        std::uint8_t* accumulator, std::size_t accumulatorLength,
                        std::uint16_t rowCount, std::uint16_t rowWidth, std::uint16_t rowBytes) {
  if (rowWidth == 0 || rowCount == 0) return;
  std::ptrdiff_t first = 0;
  // rowBytes is unsigned, so both calls set `first` to 0 and the rows can be addressed from the
  // pointers themselves. Only the two results matter.
  if (!row_extent::FirstRow(planeLength, rowCount, rowBytes, rowWidth, first) ||
      !row_extent::FirstRow(accumulatorLength, rowCount, rowBytes, rowWidth, first)) {
    return;
  }
  for (std::uint32_t r = 0; r < rowCount; ++r) {
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(r) * rowBytes;
    const std::uint8_t* p = plane + at;
    std::uint8_t* a = accumulator + at;
    for (std::uint32_t k = 0; k < rowWidth; ++k) {
      // Planes 1, 0, 1 take a zero byte through 1, 2 and 5. Earlier content is doubled as well, so
      // the accumulator must start at 0 unless eight planes follow and push it out.
      a[k] = static_cast<std::uint8_t>(2u * a[k] + p[k]);
    }
  }
}

void FlipSignBits(std::uint8_t* buffer, std::size_t bufferLength, std::uint16_t step,
                  std::uint32_t sampleCount) {
  if (sampleCount == 0) return;
  std::ptrdiff_t first = 0;
  // Treats each sample as a row of one byte, so the last one checked is at (sampleCount - 1) x
  // step. Step 0 needs a single byte.
  if (!row_extent::FirstRow(bufferLength, sampleCount, step, 1, first)) return;
  // Toggling the top bit equals adding 128 mod 256: FF (-1) becomes 7F and 80 (-128) becomes 00.
  for (std::size_t k = 0; k < sampleCount; ++k) buffer[k * step] ^= 0x80;
}

void Split555Pixels(const std::uint8_t* source, std::size_t sourceLength, std::uint8_t* firstPlane,
                    std::size_t firstLength, std::uint8_t* secondPlane, std::size_t secondLength,
                    std::uint8_t* thirdPlane, std::size_t thirdLength, std::uint16_t sampleCount) {
  if (sampleCount == 0) return;
  // All four lengths are tested before the loop, so either every plane is filled or none is
  // touched.
  if (2u * sampleCount > sourceLength || sampleCount > firstLength || sampleCount > secondLength ||
      sampleCount > thirdLength) {
    return;
  }
  for (std::uint32_t k = 0; k < sampleCount; ++k) {
    // Example: 7C1F holds the fields 31, 0 and 31, giving 255, 0 and 255.
    const unsigned w = LoadU16(source + 2 * k);
    firstPlane[k] = Widen5((w >> 10) & 31u);
    secondPlane[k] = Widen5((w >> 5) & 31u);
    thirdPlane[k] = Widen5(w & 31u);
  }
}

}  // namespace kvtiff
