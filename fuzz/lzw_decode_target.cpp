// fuzz_lzw_decode: LzwDecode, checked against itself and StreamLzwDecode;
// see targets.h.
#include "fuzz/targets.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/harness.h"

namespace kvtiff::fuzz {

std::vector<std::uint8_t> MakeLzwDecodeInput(std::uint32_t destinationLength,
                                             const std::vector<std::uint8_t>& stream) {
  std::vector<std::uint8_t> out;
  Append24(out, std::min(destinationLength, kMaxDestination));
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

int FuzzLzwDecode(const std::uint8_t* data, std::size_t size) {
  CheckLzwDecoders("fuzz_lzw_decode", data, size, false);
  return 0;
}

}  // namespace kvtiff::fuzz
