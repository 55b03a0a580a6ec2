// Bytes written as hex text, for the pixel tests' tables of cases.
#pragma once

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace kvtiff::testing {

using Bytes = std::vector<std::uint8_t>;

// Hex bytes separated by spaces; W and K stand for a whole white
// (FF FF FF 00) or black (00 00 00 00) pixel.
inline Bytes Hex(const std::string& text) {
  std::istringstream in(text);
  Bytes out;
  std::string token;
  while (in >> token) {
    if (token == "W" || token == "K") {
      const std::uint8_t v = token == "W" ? 0xFF : 0x00;
      out.insert(out.end(), {v, v, v, 0});
    } else {
      out.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
    }
  }
  return out;
}

inline std::string ToHex(const Bytes& bytes) {
  std::string out;
  char buf[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", b);
    out += buf;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

}  // namespace kvtiff::testing
