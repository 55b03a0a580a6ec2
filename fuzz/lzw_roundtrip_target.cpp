// fuzz_lzw_roundtrip: both LZW encoders and decoders on the same data; see
// targets.h.
#include "fuzz/targets.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/lzw.h"
#include "codec/stream_lzw.h"
#include "fuzz/harness.h"

namespace kvtiff::fuzz {
namespace {

// Checks two LZW encoders and two decoders against one another on arbitrary bytes. The input goes
// through LzwEncode and then StreamLzwEncode; once their streams are known to match, the first
// stands for both in the later checks. Both decoders must turn it back into the input, then each
// encoder runs again with a room picked by the input's first byte.
constexpr const char* kLzwRoundTrip = "fuzz_lzw_roundtrip";

// Decodes a stream with both decoders into exactly the data's length and
// into more room than that, where the end code must stop them.
void CheckLzwDecodesBack(const std::uint8_t* data, std::size_t size, const ExactBuffer& stream,
                         std::size_t streamLength) {
  // The caller's buffer is as large as the bound, so the stream is copied into one of its own
  // length and the decoders get none of the unused tail.
  const ExactBuffer code(stream.data(), streamLength);
  for (const std::size_t slack : {std::size_t{0}, std::size_t{64}}) {
    const auto room = static_cast<std::uint32_t>(size + slack);
    const Decoded a = RunLzwDecode(code, room, 0xA5);
    const Decoded b = RunStreamLzwDecode(code, room, 0xA5);
    Require(a.result == 1, kLzwRoundTrip, "LzwDecode fails on LzwEncode's stream");
    Require(b.result == 1, kLzwRoundTrip, "StreamLzwDecode fails on the encoders' stream");
    Require(a.output.Equals(data, size), kLzwRoundTrip, "LzwDecode gives other data back");
    Require(b.output.Equals(data, size), kLzwRoundTrip, "StreamLzwDecode gives other data back");
    // Bytes past the data must still hold the 0xA5 fill. With no slack the loop is empty; with 64
    // it covers the 64 bytes from size on.
    for (std::size_t i = size; i < room; ++i) {
      Require(a.output[i] == 0xA5, kLzwRoundTrip, "LzwDecode writes past the end code");
      Require(b.output[i] == 0xA5, kLzwRoundTrip, "StreamLzwDecode writes past the end code");
    }
  }
}

// An encoder given less room than the stream needs reports false and
// leaves a prefix of the stream (whole bytes only for LzwEncode).
template <typename Encode>
void CheckShortRoom(const char* name, Encode encode, const ExactBuffer& full,
                    std::uint32_t fullLength, std::uint32_t room, bool lastBytePartial) {
  ExactBuffer out(room);
  // Starts at the largest value so that an encoder that returns without setting count fails the
  // comparisons below.
  std::uint32_t count = 0xFFFFFFFF;
  const bool ok = encode(out, room, count);
  if (ok != (room >= fullLength)) {
    Fail(kLzwRoundTrip, std::string(name) + (ok ? " succeeds" : " fails") + " with room " +
                            std::to_string(room) + " for a stream of " +
                            std::to_string(fullLength));
  }
  if (ok) {
    Require(count == fullLength && out.Equals(full.data(), fullLength), kLzwRoundTrip,
            "an encoder's stream depends on its room");
    return;
  }
  Require(count <= room && count <= fullLength, kLzwRoundTrip,
          "an encoder reports more bytes than it had room for");
  // With lastBytePartial the last counted byte may be incomplete, so a count of 10 compares 9
  // bytes. The test for zero keeps the unsigned count from wrapping.
  const std::uint32_t whole = lastBytePartial && count > 0 ? count - 1 : count;
  Require(out.Equals(full.data(), whole), kLzwRoundTrip,
          "an encoder out of room wrote other than the stream's start");
}

}  // namespace

int FuzzLzwRoundTrip(const std::uint8_t* data, std::size_t size) {
  const auto n = static_cast<std::uint32_t>(size);
  const std::uint32_t bound = LzwEncodeBound(n);
  Require(bound == StreamLzwEncodeBound(n), kLzwRoundTrip, "the encoders' bounds differ");
  const ExactBuffer input(data, size);

  ExactBuffer table(kLzwTableBytes, 0xA5);
  ExactBuffer encoded(bound);
  std::uint32_t length = 0;
  Require(LzwEncode(input.data(), encoded.data(), n, bound, length, table.data()), kLzwRoundTrip,
          "LzwEncode fails within its bound");
  Require(length <= bound, kLzwRoundTrip, "LzwEncode reports more than its bound");

  auto nodes = std::make_unique<StreamLzwNode[]>(kStreamLzwNodeCount);
  ExactBuffer streamEncoded(bound);
  std::uint32_t streamLength = 0;
  Require(StreamLzwEncode(input.data(), streamEncoded.data(), n, bound, streamLength, nodes.get()),
          kLzwRoundTrip, "StreamLzwEncode fails within its bound");
  if (streamLength != length || !streamEncoded.Equals(encoded.data(), length)) {
    Fail(kLzwRoundTrip, "the encoders' streams differ: " + std::to_string(length) + " and " +
                            std::to_string(streamLength) + " bytes");
  }
  CheckLzwDecodesBack(input.data(), size, encoded, length);

  // The first byte scales the room: for a stream of 100 bytes, 0 gives 0, 64 gives 50, 128 gives
  // exactly 100 and 255 gives 199, so both outcomes are reached. The product is taken in 64 bits
  // so it cannot overflow, and empty input has no first byte to read.
  const std::uint32_t room =
      size == 0 ? 0 : static_cast<std::uint32_t>(std::uint64_t{length} * data[0] / 128);
  CheckShortRoom(
      "LzwEncode",
      [&](ExactBuffer& out, std::uint32_t capacity, std::uint32_t& count) {
        // The table still holds what the first run left in it; a stream that depended on those
        // contents could differ from the one compared against.
        return LzwEncode(input.data(), out.data(), n, capacity, count, table.data());
      },
      encoded, length, room, false);
  CheckShortRoom(
      "StreamLzwEncode",
      [&](ExactBuffer& out, std::uint32_t capacity, std::uint32_t& count) {
        return StreamLzwEncode(input.data(), out.data(), n, capacity, count, nodes.get());
      },
      encoded, length, room, true);
  return 0;
}

}  // namespace kvtiff::fuzz
