// Row expanders. Every walk checks its block against its buffers once,
// then computes each row's start once and touches only the bytes its
// contract names.
#include "pixels/expand_rows.h"

#include <bit>
#include <cstring>

#include "pixels/bit_pixels.h"
#include "pixels/row_extent.h"

namespace kvtiff {
namespace {

// The pixel v v v 0 as a word, for one 32-bit store.
inline std::uint32_t GreyWord(std::uint8_t v) {
  // The byte order decides where the zero byte of the word goes: level 0x20 becomes 0x00202020 on
  // a little-endian processor and 0x20202000 on a big-endian one, and both land in memory as 20 20
  // 20 00.
  if constexpr (std::endian::native == std::endian::little) return v * 0x00010101u;
  return v * 0x01010100u;
}

// Copies through memcpy because rowBytes may be any value, so a pixel need not start on a 4-byte
// boundary.
inline void StoreWord(std::uint8_t* d, std::uint32_t word) {
  std::memcpy(d, &word, 4);
}

#if defined(__has_builtin)
#if __has_builtin(__builtin_shufflevector)
// Without this macro GreyRow still gives the same bytes, since its one-level loop then handles the
// whole row.
#define KVTIFF_GREY_BY_SIXTEEN 1
#endif
#endif

// One grey row: rowWidth levels to pixels v' v' v' 0.
void GreyRow(const std::uint8_t* s, std::uint8_t* d, std::uint32_t rowWidth, std::uint8_t m) {
  // Shared by both loops: the one-level loop goes on from where the sixteen-level loop stopped.
  std::uint32_t k = 0;
#ifdef KVTIFF_GREY_BY_SIXTEEN
  // Sixteen levels a step, by byte and word interleaves (plain SSE2 on
  // x86-64): v with v gives v v, v with 0 gives v 0, and the two pairs
  // interleaved give v v v 0.
  using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
  Bytes16 flip;
  // Sixteen copies of m, so one XOR treats all levels of a step alike: 0x00 keeps v and 0xFF gives
  // 255 - v.
  std::memset(&flip, m, 16);
  const Bytes16 zero = {};
  // Runs only while sixteen whole levels remain, so neither the 16-byte load nor the 64-byte store
  // passes the row's end. A row of 20 takes one step here and leaves 4 levels for the loop below.
  for (; k + 16 <= rowWidth; k += 16, d += 64) {
    Bytes16 v;
    std::memcpy(&v, s + k, 16);
    v ^= flip;
    // Indices 0 to 15 pick from the first operand and 16 to 31 from the second, so this gives v0
    // v0 v1 v1 up to v7 v7.
    const Bytes16 twiceLow =
        __builtin_shufflevector(v, v, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const Bytes16 twiceHigh =
        __builtin_shufflevector(v, v, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    const Bytes16 zeroLow =
        __builtin_shufflevector(v, zero, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const Bytes16 zeroHigh = __builtin_shufflevector(v, zero, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28,
                                                     13, 29, 14, 30, 15, 31);
    // Alternates byte pairs from the two inputs: v0 v0 from twiceLow, then v0 0 from zeroLow, make
    // pixel 0. The four vectors hold pixels 0-3, 4-7, 8-11 and 12-15, so their order here is the
    // order in memory.
    const Bytes16 out[4] = {
        __builtin_shufflevector(twiceLow, zeroLow, 0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7,
                                22, 23),
        __builtin_shufflevector(twiceLow, zeroLow, 8, 9, 24, 25, 10, 11, 26, 27, 12, 13, 28, 29, 14,
                                15, 30, 31),
        __builtin_shufflevector(twiceHigh, zeroHigh, 0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7,
                                22, 23),
        __builtin_shufflevector(twiceHigh, zeroHigh, 8, 9, 24, 25, 10, 11, 26, 27, 12, 13, 28, 29,
                                14, 15, 30, 31),
    };
    std::memcpy(d, out, 64);
  }
#endif
  for (; k < rowWidth; ++k, d += 4) StoreWord(d, GreyWord(static_cast<std::uint8_t>(s[k] ^ m)));
}

}  // namespace

void ExpandGreyRows(const std::uint8_t* source, std::size_t sourceLength, std::uint8_t* destination,
                    std::size_t destinationLength, std::uint16_t rowWidth, std::uint16_t rowCount,
                    std::uint16_t sourceRowBytes, std::uint16_t rowBytes, std::int16_t invert) {
  if (rowWidth == 0 || rowCount == 0) return;
  std::ptrdiff_t sourceFirst = 0;
  std::ptrdiff_t destinationFirst = 0;
  // The negative source stride against the positive destination stride is what flips the block.
  // With three rows and sourceRowBytes 100, sourceFirst is 200 and the loop reads offsets 200, 100
  // and 0 while the destination advances.
  if (!row_extent::FirstRow(sourceLength, rowCount, -std::int64_t{sourceRowBytes}, rowWidth,
                            sourceFirst) ||
      !row_extent::FirstRow(destinationLength, rowCount, rowBytes, 4u * rowWidth,
                            destinationFirst)) {
    return;
  }
  const std::uint8_t m = invert != 0 ? 0xFF : 0x00;
  for (std::uint32_t r = 0; r < rowCount; ++r) {
    const std::uint8_t* s = source + sourceFirst - static_cast<std::ptrdiff_t>(r) * sourceRowBytes;
    GreyRow(s, destination + destinationFirst + static_cast<std::ptrdiff_t>(r) * rowBytes, rowWidth,
            m);
  }
}

void ExpandPaletteRows(const std::uint8_t* source, std::size_t sourceLength, std::uint16_t rowWidth,
                       std::uint16_t rowCount, std::uint8_t* destination,
                       std::size_t destinationLength, std::uint16_t rowBytes,
                       const std::uint8_t* maps, std::size_t mapsLength) {
  if (rowWidth == 0 || rowCount == 0) return;
  std::ptrdiff_t sourceFirst = 0;
  std::ptrdiff_t destinationFirst = 0;
  // The map length is tested along with both extents, before the table reads maps, so a short map
  // leaves the destination untouched.
  if (mapsLength < 768 ||
      !row_extent::FirstRow(sourceLength, rowCount, rowWidth, rowWidth, sourceFirst) ||
      !row_extent::FirstRow(destinationLength, rowCount, -std::int64_t{rowBytes}, 4u * rowWidth,
                            destinationFirst)) {
    return;
  }
  // Each palette entry is assembled once per call as a ready pixel, which leaves one lookup and
  // one store per index. Building it from bytes in memory order makes it independent of the
  // processor's byte order. All 256 entries are filled, so no index can fall outside the table.
  std::uint32_t table[256];
  for (unsigned i = 0; i < 256; ++i) {
    const std::uint8_t pixel[4] = {maps[512 + i], maps[256 + i], maps[i], 0};
    std::memcpy(&table[i], pixel, 4);
  }
  for (std::uint32_t r = 0; r < rowCount; ++r) {
    const std::uint8_t* s = source + sourceFirst + static_cast<std::ptrdiff_t>(r) * rowWidth;
    std::uint8_t* d = destination + destinationFirst - static_cast<std::ptrdiff_t>(r) * rowBytes;
    for (std::uint32_t k = 0; k < rowWidth; ++k, d += 4) StoreWord(d, table[s[k]]);
  }
}

void ExpandBitRows(const std::uint8_t* source, std::size_t sourceLength, std::uint8_t* destination,
                   std::size_t destinationLength, std::uint16_t rowWidth, std::uint16_t rowCount,
                   std::uint16_t sourceRowBytes, std::uint16_t rowBytes, std::int16_t invert) {
  if (rowWidth == 0 || rowCount == 0) return;
  std::ptrdiff_t sourceFirst = 0;
  std::ptrdiff_t destinationFirst = 0;
  if (!row_extent::FirstRow(sourceLength, rowCount, -std::int64_t{sourceRowBytes},
                            (rowWidth + 7u) / 8u, sourceFirst) ||
      !row_extent::FirstRow(destinationLength, rowCount, rowBytes, 4u * rowWidth,
                            destinationFirst)) {
    return;
  }
  // A complemented level is the pixel of the complemented bit.
  const std::uint8_t m = invert != 0 ? 0xFF : 0x00;
  const std::uint32_t wholeBytes = rowWidth / 8u;
  // A rowWidth of 20 gives 2 whole bytes and 4 last pixels: two copies of 32 bytes, then one of
  // 16.
  const std::uint32_t lastPixels = rowWidth % 8u;
  for (std::uint32_t r = 0; r < rowCount; ++r) {
    const std::uint8_t* s = source + sourceFirst - static_cast<std::ptrdiff_t>(r) * sourceRowBytes;
    std::uint8_t* d = destination + destinationFirst + static_cast<std::ptrdiff_t>(r) * rowBytes;
    for (std::uint32_t i = 0; i < wholeBytes; ++i, d += 32) {
      // Each table entry holds the 32 bytes of eight finished pixels. Both operands of the XOR are
      // bytes, so the index stays within 0 to 255.
      std::memcpy(d, bit_pixels::kTable[s[i] ^ m].data(), 32);
    }
    // When rowWidth is a multiple of 8, s[wholeBytes] lies beyond the bytes checked for the row,
    // so it must not be read.
    if (lastPixels != 0) {
      std::memcpy(d, bit_pixels::kTable[s[wholeBytes] ^ m].data(), 4 * lastPixels);
    }
  }
}

void ScatterToPixels(const std::uint8_t* source, std::size_t sourceLength, std::uint16_t rowWidth,
                     std::uint16_t rowCount, std::uint8_t* destination,
                     std::size_t destinationLength, std::uint16_t rowBytes) {
  // This must come before the extent check: with a rowWidth of 0, the unsigned 4u * rowWidth - 3u
  // would wrap to a huge length.
  if (rowWidth == 0 || rowCount == 0) return;
  std::ptrdiff_t sourceFirst = 0;
  std::ptrdiff_t destinationFirst = 0;
  if (!row_extent::FirstRow(sourceLength, rowCount, rowWidth, rowWidth, sourceFirst) ||
      !row_extent::FirstRow(destinationLength, rowCount, -std::int64_t{rowBytes},
                            4u * rowWidth - 3u, destinationFirst)) {
    return;
  }
  const std::uint8_t* s = source + sourceFirst;
  for (std::uint32_t r = 0; r < rowCount; ++r, s += rowWidth) {
    std::uint8_t* d = destination + destinationFirst - static_cast<std::ptrdiff_t>(r) * rowBytes;
    // The last byte written is at 4 x rowWidth - 4, which is why the check asks for 3 bytes less
    // than whole pixels. Three pixels write offsets 0, 4 and 8 and need 9 bytes.
    for (std::uint32_t k = 0; k < rowWidth; ++k) d[4 * k] = s[k];
  }
}

void SpreadFirstBytes(std::uint8_t* block, std::size_t blockLength, std::uint16_t rowWidth,
                      std::uint16_t rowCount, std::uint16_t rowBytes) {
  if (rowWidth == 0 || rowCount == 0) return;
  std::ptrdiff_t first = 0;
  // Asks for whole pixels, 3 bytes more than ScatterToPixels needs in its last row. A single row
  // of three pixels in a 9-byte block passes there but is left alone here; it takes 12.
  if (!row_extent::FirstRow(blockLength, rowCount, -std::int64_t{rowBytes}, 4u * rowWidth, first)) {
    return;
  }
  for (std::uint32_t r = 0; r < rowCount; ++r) {
    std::uint8_t* d = block + first - static_cast<std::ptrdiff_t>(r) * rowBytes;
    // d[0] is read before the store replaces all four bytes, and no pixel depends on another, so
    // working in place is sound. Whatever bytes 1 to 3 held is overwritten.
    for (std::uint32_t k = 0; k < rowWidth; ++k, d += 4) StoreWord(d, GreyWord(d[0]));
  }
}

}  // namespace kvtiff
