// The eight 32-bit pixels of each byte of a 1-bit row, shared by the 1-bit
// converters.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace kvtiff::bit_pixels {

// A white pixel, the bytes FF FF FF 00 in memory, as a word.
inline constexpr std::uint32_t kWhite =
    std::endian::native == std::endian::little ? 0x00FFFFFFu : 0xFFFFFF00u;

using EightPixels = std::array<std::uint32_t, 8>;

constexpr std::array<EightPixels, 256> MakeTable() {
  std::array<EightPixels, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    for (unsigned k = 0; k < 8; ++k) table[b][k] = (b >> (7 - k)) & 1u ? kWhite : 0u;
  }
  return table;
}

// kTable[b][k]: pixel k of the byte b, most significant bit first; white
// for a set bit, black (0) for a clear one. One 32-byte copy converts a
// byte; the 8 KiB stay in the first-level cache. Aligned so that no entry
// straddles two cache lines.
alignas(64) inline constexpr std::array<EightPixels, 256> kTable = MakeTable();

}  // namespace kvtiff::bit_pixels
