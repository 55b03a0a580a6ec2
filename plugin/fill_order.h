// Strips whose FillOrder is 2 store the bits of every byte the other way
// round: the first pixel, or the first code bit, in the least significant
// bit. The decoders and the band conversion all read from the most
// significant bit down, so such strip bytes are turned round once, as they
// are read, before anything else looks at them. Example: 0x01 0x80 0xC4 read
// as 0x80 0x01 0x23.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kvtiff {

inline constexpr std::array<std::uint8_t, 256> kReversedBits = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned v = 0; v < 256; ++v) {
    unsigned r = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if ((v >> bit) & 1u) r |= 0x80u >> bit;
    }
    table[v] = static_cast<std::uint8_t>(r);
  }
  return table;
}();

// Reverses the order of the bits in each of the length bytes at bytes.
inline void ReverseBits(std::uint8_t* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) bytes[i] = kReversedBits[bytes[i]];
}

}  // namespace kvtiff
