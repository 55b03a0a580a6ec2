// fuzz_stream_lzw_decode: StreamLzwDecode, checked against itself and
// LzwDecode; see targets.h.
#include "fuzz/targets.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/harness.h"

namespace kvtiff::fuzz {

int FuzzStreamLzwDecode(const std::uint8_t* data, std::size_t size) {
  CheckLzwDecoders("fuzz_stream_lzw_decode", data, size, true);
  return 0;
}

}  // namespace kvtiff::fuzz
