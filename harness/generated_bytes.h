// Generated data for codec tests: each function gives the same bytes for the
// same arguments on every run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kvtiff::testing {

inline std::vector<std::uint8_t> Text(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Bytes drawn evenly from 0 to alphabet - 1.
inline std::vector<std::uint8_t> Random(std::size_t length, unsigned seed,
                                        unsigned alphabet = 256) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(length);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random() % alphabet);
  return bytes;
}

// Runs of 1 to 300 equal bytes.
inline std::vector<std::uint8_t> Runs(std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes;
  while (bytes.size() < length) {
    bytes.insert(bytes.end(), std::min<std::size_t>(1 + random() % 300, length - bytes.size()),
                 static_cast<std::uint8_t>(random()));
  }
  return bytes;
}

// Bytes in which no two neighbours recur as a pair (up to 32768 of them), so
// an LZW encoder matches nothing longer than one byte: every byte is one
// code. Block j steps through all bytes by the odd stride 2j + 1, and the
// pair that joins it to the next block has that same stride.
inline std::vector<std::uint8_t> NoRepeatedPairs(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) {
    bytes[i] = static_cast<std::uint8_t>((i % 256) * (2 * (i / 256) + 1));
  }
  return bytes;
}

}  // namespace kvtiff::testing
