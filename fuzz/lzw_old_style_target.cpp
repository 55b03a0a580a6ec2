// fuzz_lzw_old_style_decode: bytes 0-2 the destination length
// (little-endian, cut to 18 bits), then the code stream, as for
// fuzz_lzw_decode (MakeLzwDecodeInput writes it). LzwDecodeOldStyle must
// not depend on what its memory held, must write a prefix of its
// destination and leave the rest alone, and must give the result and the
// bytes of a direct reading of the format's rules.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "codec/lzw.h"
#include "codec/lzw_old_style.h"
#include "fuzz/harness.h"
#include "fuzz/targets.h"
#include "harness/old_style_lzw.h"

namespace kvtiff::fuzz {
namespace {

constexpr const char* kTarget = "fuzz_lzw_old_style_decode";

struct Run {
  int result;
  ExactBuffer destination;
};

Run Decode(const ExactBuffer& source, std::uint32_t destinationLength, std::uint8_t fill) {
  ExactBuffer workArea(kLzwTableBytes, fill);
  ExactBuffer destination(destinationLength, fill);
  const int result = LzwDecodeOldStyle(source.data(), destination.data(),
                                       static_cast<std::uint32_t>(source.size()), destinationLength,
                                       workArea.data());
  return {result, std::move(destination)};
}

}  // namespace

int FuzzLzwOldStyleDecode(const std::uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  const std::uint32_t destinationLength = in.U24() & kMaxDestination;
  const ExactBuffer source(in.rest(), in.restSize());

  const Run zeros = Decode(source, destinationLength, 0x00);
  const Run ones = Decode(source, destinationLength, 0xFF);
  Require(zeros.result == 0 || zeros.result == 1, kTarget, "result neither 0 nor 1");
  Require(zeros.result == ones.result, kTarget, "result depends on the memory's contents");
  std::size_t written = 0;
  while (written < destinationLength && zeros.destination[written] == ones.destination[written]) {
    ++written;
  }
  for (std::size_t i = written; i < destinationLength; ++i) {
    if (zeros.destination[i] != 0x00 || ones.destination[i] != 0xFF) {
      Fail(kTarget, "a byte written at " + std::to_string(i) + " after bytes left alone from " +
                        std::to_string(written));
    }
  }

  const testing::OldStyleModelResult model =
      testing::ModelDecodeOldStyle(source.data(), source.size(), destinationLength);
  if (model.result != zeros.result) {
    Fail(kTarget, "result " + std::to_string(zeros.result) + ", the format's rules give " +
                      std::to_string(model.result));
  }
  // Every byte written is alike in both runs and every byte left alone is
  // not, so `written` counts exactly the bytes written.
  if (model.written.size() != written) {
    Fail(kTarget, std::to_string(written) + " bytes written, the format's rules give " +
                      std::to_string(model.written.size()));
  }
  Require(zeros.destination.Equals(model.written.data(), written), kTarget,
          "bytes other than the format's rules give");
  return 0;
}

}  // namespace kvtiff::fuzz
