// fuzz_mh_decode: DecodeModifiedHuffman; see targets.h.
#include "fuzz/targets.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/modified_huffman.h"
#include "fuzz/harness.h"

namespace kvtiff::fuzz {
namespace {

// Runs the Modified Huffman decoder on a strip whose row count, row width and destination length
// come from the input's header, then checks its result and where it set bits.
// MakeModifiedHuffmanInput writes that header in the order FuzzModifiedHuffmanDecode reads it, so
// the two must change together.
constexpr const char* kModifiedHuffman = "fuzz_mh_decode";

}  // namespace

std::vector<std::uint8_t> MakeModifiedHuffmanInput(std::int16_t rowCount, std::int16_t rowWidth,
                                                   std::uint32_t destinationLength,
                                                   const std::vector<std::uint8_t>& strip) {
  std::vector<std::uint8_t> out;
  Append16(out, static_cast<std::uint16_t>(rowCount));
  Append16(out, static_cast<std::uint16_t>(rowWidth));
  // Capped here because the reader masks the length with kMaxDestination, which would drop high
  // bits of a larger value instead of limiting it.
  Append24(out, std::min(destinationLength, kMaxDestination));
  out.push_back(0);
  out.insert(out.end(), strip.begin(), strip.end());
  return out;
}

int FuzzModifiedHuffmanDecode(const std::uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  const std::int16_t rowCount = in.I16();
  const std::int16_t rowWidth = in.I16();
  const std::size_t destinationLength = in.U24() & kMaxDestination;
  const std::int32_t sourceLength = DeclaredLength(in.U8(), in.restSize());
  const ExactBuffer source = DeclaredSource(in.rest(), in.restSize(), sourceLength);
  // Zeroed so that a bit found set afterwards must come from the decoder.
  ExactBuffer destination(destinationLength, 0);
  const int result = DecodeModifiedHuffman(source.data(), destination.data(), sourceLength,
                                           rowCount, rowWidth, destinationLength);
  Require(result == 0 || result == 1, kModifiedHuffman, "result neither 0 nor 1");
  std::size_t rowsThatFit = 0;
  std::size_t rowBytes = 0;
  if (rowCount <= 0 || rowWidth <= 0) {
    if (sourceLength >= 0) Require(result == 1, kModifiedHuffman, "no rows, yet failure");
  } else {
    rowBytes = (static_cast<std::size_t>(rowWidth) + 7) / 8;
    // Counts whole rows: at width 13 a row takes 2 bytes, so 5 bytes hold 2 rows even if 4 are
    // asked for.
    rowsThatFit =
        std::min<std::size_t>(static_cast<std::size_t>(rowCount), destinationLength / rowBytes);
    if (result == 1) {
      Require(rowsThatFit == static_cast<std::size_t>(rowCount), kModifiedHuffman,
              "success although rows did not fit");
      Require(sourceLength >= 0, kModifiedHuffman, "success with a negative source length");
    }
  }
  // Black bits only within the rows' pixels: none in a row's padding bits,
  // none past the rows that fit.
  const unsigned padding = rowBytes == 0 ? 0 : static_cast<unsigned>(rowBytes * 8 - rowWidth);
  const std::uint8_t paddingMask = static_cast<std::uint8_t>((1u << padding) - 1);
  for (std::size_t r = 0; r < rowsThatFit; ++r) {
    if ((destination[r * rowBytes + rowBytes - 1] & paddingMask) != 0) {
      Fail(kModifiedHuffman, "a padding bit set in row " + std::to_string(r));
    }
  }
  // Includes a leftover too short for a row, and the whole destination when there are no rows.
  for (std::size_t i = rowsThatFit * rowBytes; i < destinationLength; ++i) {
    if (destination[i] != 0) {
      Fail(kModifiedHuffman, "byte " + std::to_string(i) + " written past the rows that fit");
    }
  }
  return 0;
}

}  // namespace kvtiff::fuzz
