#include "codec/stream_lzw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

// Streams shared with the first LZW codec (exact encodings, round trips, and
// truncated and damaged strips against LzwDecode) are tested with it; these
// are the stream codec's own cases.

#include "harness/code_streams.h"
#include "harness/generated_bytes.h"

namespace kvtiff {
namespace {

using Bytes = std::vector<std::uint8_t>;

using testing::Code;
using testing::NineBit;
using testing::Pack;
using testing::Random;
using testing::Text;

// The caller's nodes, holding junk from before.
StreamLzwNode* Nodes() {
  static auto* nodes = new std::array<StreamLzwNode, kStreamLzwNodeCount>;
  static std::uint8_t junk = 0;
  std::memset(static_cast<void*>(nodes->data()), ++junk, sizeof(*nodes));
  return nodes->data();
}

using Outcome = testing::DecodeOutcome;

// The stream decoder between guard bands (see DecodeGuarded).
Outcome Decode(const Bytes& source, std::uint32_t destinationLength) {
  return testing::DecodeGuarded(
      [](const std::uint8_t* in, std::uint8_t* out, std::uint32_t inLength,
         std::uint32_t outLength) {
        return StreamLzwDecode(in, out, inLength, outLength, Nodes());
      },
      source, destinationLength);
}

Bytes Encode(const Bytes& source) {
  const auto length = static_cast<std::uint32_t>(source.size());
  Bytes stream(StreamLzwEncodeBound(length));
  std::uint32_t count = 0;
  EXPECT_TRUE(StreamLzwEncode(source.data(), stream.data(), length,
                              static_cast<std::uint32_t>(stream.size()), count, Nodes()));
  stream.resize(count);
  return stream;
}

TEST(StreamLzwDecodeTest, HandMadeStreams) {
  const Bytes abc = NineBit({256, 97, 98, 99, 257});
  struct Case {
    const char* name;
    Bytes source;
    std::uint32_t destinationLength;
    int result;
    Bytes written;
  };
  const Case cases[] = {
      {"abc, rest untouched", abc, 8, 1, Text("abc")},
      {"first code 258: nothing written", NineBit({256, 258, 257}), 8, 0, {}},
      {"first code after a mid-stream clear above 257", NineBit({256, 97, 256, 300}), 8, 0,
       Text("a")},
      {"next code: previous string and its first byte", NineBit({256, 97, 98, 259, 257}), 8, 1,
       Text("abbb")},
      {"clear code mid-stream restarts the table", NineBit({256, 97, 98, 256, 99, 258, 257}), 8, 1,
       Text("abccc")},
      {"code beyond the next code", NineBit({256, 97, 98, 260, 257}), 8, 0, Text("ab")},
      {"destination exactly as long as the data: no end code read", NineBit({256, 97, 98, 99}), 3,
       1, Text("abc")},
      {"destination full in the middle of a string", NineBit({256, 97, 98, 258, 257}), 3, 1,
       Text("aba")},
      {"cut in the middle of a code", Bytes(abc.begin(), abc.begin() + 4), 8, 0, Text("ab")},
      {"empty stream", {}, 8, 0, {}},
      // Unlike LzwDecode, nothing at all is read then.
      {"destination of 0 bytes, good stream", abc, 0, 1, {}},
      {"destination of 0 bytes, bad stream", NineBit({256, 300}), 0, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(c.source, c.destinationLength), (Outcome{c.result, c.written}));
  }
}

// Short of capacity, the encoder writes the start of its stream and says so.
TEST(StreamLzwEncodeTest, StopsAtTheCapacity) {
  for (const Bytes& source : {Text("abc"), Random(1500, 4), Bytes(5000, 1), Random(6000, 5, 3)}) {
    const Bytes whole = Encode(source);
    const auto sourceLength = static_cast<std::uint32_t>(source.size());
    for (std::uint32_t capacity = 0; capacity <= whole.size(); ++capacity) {
      SCOPED_TRACE(::testing::Message() << source.size() << " bytes into " << capacity);
      auto destination = std::make_unique<std::uint8_t[]>(capacity);
      std::uint32_t count = 0xDEADBEEF;
      const bool fits =
          StreamLzwEncode(source.data(), destination.get(), sourceLength, capacity, count, Nodes());
      EXPECT_EQ(fits, capacity == whole.size());
      // A code that does not fit is not begun; the last byte written may
      // hold the start of the stream's next byte only.
      ASSERT_LE(count, capacity);
      EXPECT_GE(count + 1, capacity);
      if (count > 0) {
        EXPECT_TRUE(std::equal(destination.get(), destination.get() + count - 1, whole.begin()));
      }
    }
  }
}

}  // namespace
}  // namespace kvtiff
