// Every band decoder, given its strip in pieces cut anywhere and asked for
// bands of any size, gives the bytes its whole-strip decoder gives, damaged
// strips included, and nothing once it has ended.
#include "codec/band_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/lzw.h"
#include "codec/modified_huffman.h"
#include "codec/packbits.h"
#include "codec/uncompressed.h"
#include "harness/band_decoding.h"
#include "harness/generated_bytes.h"
#include "harness/old_style_lzw.h"

namespace kvtiff {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The strip decoded band by band, pieces of `piece` bytes; the decoder
// keeps its contract on the way.
Bytes DecodeInBands(const BandDecoder& decoder, const Bytes& source, const BandStrip& strip,
                    std::size_t piece, std::uint32_t bandBytes) {
  const testing::BandDecoding d = testing::DecodeInBands(
      decoder, source, strip, [&](int) { return piece; }, bandBytes);
  EXPECT_EQ(d.fault, "");
  return d.bytes;
}

struct Codec {
  const char* name;
  const BandDecoder& decoder;
  std::uint16_t compression;  // whose whole-strip decoder gives the bytes
};

Bytes Encoded(const Bytes& data) {
  Bytes out(LzwEncodeBound(static_cast<std::uint32_t>(data.size())));
  std::vector<std::uint32_t> area(kLzwTableBytes / 4 + 1);
  std::uint32_t length = 0;
  EXPECT_TRUE(LzwEncode(data.data(), out.data(), static_cast<std::uint32_t>(data.size()),
                        static_cast<std::uint32_t>(out.size()), length, area.data()));
  out.resize(length);
  return out;
}

Bytes PackBitsOf(const Bytes& data) {
  Bytes out(PackBitsRowBound(static_cast<std::int32_t>(data.size())));
  std::uint8_t* to = out.data();
  const std::uint8_t* end = out.data() + out.size();
  EXPECT_EQ(EncodePackBitsRows(data.data(), &to, &end, 1, static_cast<std::int16_t>(data.size()),
                               static_cast<std::uint16_t>(data.size())),
            1);
  out.resize(static_cast<std::size_t>(to - out.data()));
  return out;
}

// The damaged forms of a strip: cut short, and a byte changed in its middle.
std::vector<Bytes> WithDamage(const Bytes& strip) {
  Bytes changed = strip;
  if (!changed.empty()) changed[changed.size() / 2] ^= 0xA5;
  return {strip,
          Bytes(strip.begin(), strip.begin() + static_cast<std::ptrdiff_t>(strip.size() / 2)),
          changed};
}

TEST(BandDecoders, GiveTheWholeStripDecodersBytesForAnyPiecesAndBands) {
  const Bytes rows = testing::Runs(3000, 7);
  const BandStrip strip{3000, 100, 100};
  // One row of 8 pixels, 2 white, 3 black, 3 white (0x7A 0x00), thirty
  // times: rows of 1 byte.
  Bytes fax;
  for (int r = 0; r < 30; ++r) fax.insert(fax.end(), {0x7A, 0x00});
  struct Case {
    Codec codec;
    Bytes source;
    BandStrip strip;
  };
  const Case cases[] = {
      {{"PackBits", kPackBitsBands, 32773},
       // The runs of 100-byte rows, and a strip that claims more rows than
       // its runs give.
       PackBitsOf(rows),
       strip},
      {{"PackBits, a run past the strip", kPackBitsBands, 32773},
       {0xF0, 0x11, 0x7F, 0x01, 0x02},
       BandStrip{10, 5, 5}},
      {{"LZW", kLzwBands, 5}, Encoded(rows), strip},
      {{"LZW, an early writer's", kLzwBands, 5}, testing::EncodeOldStyleLzw(rows), strip},
      {{"Modified Huffman", kModifiedHuffmanBands, 2}, fax, BandStrip{30, 1, 8}},
  };
  for (const Case& c : cases) {
    for (const Bytes& source : WithDamage(c.source)) {
      Bytes want;
      ASSERT_TRUE(testing::DecodeWholeStrip(c.codec.compression, source, c.strip, &want));
      for (std::size_t piece :
           {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{129}, source.size() + 1}) {
        for (std::uint32_t band : {1u, 3u, c.strip.rowBytes * 16u, c.strip.bytes}) {
          SCOPED_TRACE(std::string(c.codec.name) + ", " + std::to_string(source.size()) +
                       " bytes in pieces of " + std::to_string(piece) + ", bands of " +
                       std::to_string(band));
          EXPECT_EQ(DecodeInBands(c.codec.decoder, source, c.strip, piece, band), want);
        }
      }
    }
  }
}

TEST(BandDecoders, UncompressedStripsAreTheirBytesAndEndWithTheLastPiece) {
  const Bytes stored = testing::Runs(50, 3);
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
    Bytes want = stored;
    want.resize(60);  // the strip's bytes end before the rows asked for
    EXPECT_EQ(DecodeInBands(kUncompressedBands, stored, BandStrip{60, 10, 10}, piece, 16), want);
  }
}

}  // namespace
}  // namespace kvtiff
