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
#include <cstring>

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

// Reverses the order of the bits in each of the length bytes at bytes. Eight
// bytes at a time, swapping neighbouring bits, then pairs, then nibbles: each
// step stays within a byte, so the word's byte order does not matter. The
// last few bytes go through the table. About twice the table's speed alone.
inline void ReverseBits(std::uint8_t* bytes, std::size_t length) {
  constexpr std::uint64_t kOddBits = 0x5555555555555555u;
  constexpr std::uint64_t kOddPairs = 0x3333333333333333u;
  constexpr std::uint64_t kLowNibbles = 0x0F0F0F0F0F0F0F0Fu;
  std::size_t i = 0;
  for (; length - i >= sizeof(std::uint64_t); i += sizeof(std::uint64_t)) {
    std::uint64_t v;
    std::memcpy(&v, bytes + i, sizeof v);
    v = ((v >> 1) & kOddBits) | ((v & kOddBits) << 1);
    v = ((v >> 2) & kOddPairs) | ((v & kOddPairs) << 2);
    v = ((v >> 4) & kLowNibbles) | ((v & kLowNibbles) << 4);
    std::memcpy(bytes + i, &v, sizeof v);
  }
  for (; i < length; ++i) bytes[i] = kReversedBits[bytes[i]];
}

}  // namespace kvtiff
