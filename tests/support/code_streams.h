// LZW code streams built by hand: codes of given widths packed most
// significant bit first, as TIFF's LZW writes them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace kvtiff::testing {

struct Code {
  std::uint16_t value;
  unsigned width;
};

inline std::vector<std::uint8_t> Pack(const std::vector<Code>& codes) {
  std::vector<std::uint8_t> bytes;
  std::uint64_t bits = 0;
  unsigned pending = 0;
  for (const Code& code : codes) {
    bits = (bits << code.width) | code.value;
    pending += code.width;
    while (pending >= 8) {
      pending -= 8;
      bytes.push_back(static_cast<std::uint8_t>(bits >> pending));
    }
  }
  if (pending > 0) bytes.push_back(static_cast<std::uint8_t>(bits << (8 - pending)));
  return bytes;
}

// A stream of 9-bit codes, as all are until the next free code reaches 511.
inline std::vector<std::uint8_t> NineBit(std::initializer_list<std::uint16_t> values) {
  std::vector<Code> codes;
  for (std::uint16_t value : values) codes.push_back({value, 9});
  return Pack(codes);
}

}  // namespace kvtiff::testing
