// fuzz_lzw_old_style_decode: bytes 0-2 the destination length
// (little-endian, cut to 18 bits), then the code stream, as for
// fuzz_lzw_decode (MakeLzwDecodeInput writes it). LzwDecodeOldStyle must
// not depend on what its memory held, must write a prefix of its
// destination and leave the rest alone, and must give the result and the
// bytes of a direct reading of the format's rules.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "codec/lzw.h"
#include "codec/lzw_old_style.h"
#include "fuzz/targets.h"
#include "tests/support/old_style_lzw.h"

namespace kvtiff::fuzz {
namespace {

constexpr const char* kTarget = "fuzz_lzw_old_style_decode";
constexpr std::uint32_t kMaxDestination = (1u << 18) - 1;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", kTarget, what.c_str());
  std::fflush(stderr);
  std::abort();
}

// A heap block of exactly size bytes, so that AddressSanitizer reports the
// first access past either end.
struct Exact {
  Exact(std::size_t size, std::uint8_t fill) : bytes(new std::uint8_t[size]), size(size) {
    std::memset(bytes.get(), fill, size);
  }
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size;
};

struct Run {
  int result;
  Exact destination;
};

Run Decode(const Exact& source, std::uint32_t destinationLength, std::uint8_t fill) {
  Exact workArea(kLzwTableBytes, fill);
  Exact destination(destinationLength, fill);
  const int result = LzwDecodeOldStyle(source.bytes.get(), destination.bytes.get(),
                                       static_cast<std::uint32_t>(source.size), destinationLength,
                                       workArea.bytes.get());
  return {result, std::move(destination)};
}

}  // namespace

int FuzzLzwOldStyleDecode(const std::uint8_t* data, std::size_t size) {
  std::uint32_t destinationLength = 0;
  for (std::size_t i = 0; i < 3 && i < size; ++i) {
    destinationLength |= std::uint32_t{data[i]} << (8 * i);
  }
  destinationLength &= kMaxDestination;
  const std::size_t headerBytes = size < 3 ? size : 3;
  Exact source(size - headerBytes, 0);
  if (source.size > 0) std::memcpy(source.bytes.get(), data + headerBytes, source.size);

  const Run zeros = Decode(source, destinationLength, 0x00);
  const Run ones = Decode(source, destinationLength, 0xFF);
  if (zeros.result != 0 && zeros.result != 1) Fail("result neither 0 nor 1");
  if (zeros.result != ones.result) Fail("result depends on the memory's contents");
  std::size_t written = 0;
  while (written < destinationLength &&
         zeros.destination.bytes[written] == ones.destination.bytes[written]) {
    ++written;
  }
  for (std::size_t i = written; i < destinationLength; ++i) {
    if (zeros.destination.bytes[i] != 0x00 || ones.destination.bytes[i] != 0xFF) {
      Fail("a byte written at " + std::to_string(i) + " after bytes left alone from " +
           std::to_string(written));
    }
  }

  const testing::OldStyleModelResult model =
      testing::ModelDecodeOldStyle(source.bytes.get(), source.size, destinationLength);
  if (model.result != zeros.result) {
    Fail("result " + std::to_string(zeros.result) + ", the format's rules give " +
         std::to_string(model.result));
  }
  // Every byte written is alike in both runs and every byte left alone is
  // not, so `written` counts exactly the bytes written.
  if (model.written.size() != written) {
    Fail(std::to_string(written) + " bytes written, the format's rules give " +
         std::to_string(model.written.size()));
  }
  if (written > 0 &&
      std::memcmp(model.written.data(), zeros.destination.bytes.get(), written) != 0) {
    Fail("bytes other than the format's rules give");
  }
  return 0;
}

}  // namespace kvtiff::fuzz
