// Hex text for the pixel tests' tables of cases: the tests' one hex parser,
// with W and K for a whole white (FF FF FF 00) or black (00 00 00 00) pixel.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "harness/hex.h"

namespace kvtiff::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Hex(std::string_view text) {
  return ParseHex(text, {{"W", {0xFF, 0xFF, 0xFF, 0x00}}, {"K", {0x00, 0x00, 0x00, 0x00}}});
}

}  // namespace kvtiff::testing
