// Every band decoder, given its strip in pieces cut anywhere and asked for
// bands of any size, gives the bytes its whole-strip decoder gives, damaged
// strips included, and nothing once it has ended.
#include "codec/band_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codec/lzw.h"
#include "codec/lzw_old_style.h"
#include "codec/modified_huffman.h"
#include "codec/packbits.h"
#include "codec/uncompressed.h"
#include "harness/generated_bytes.h"
#include "harness/old_style_lzw.h"

namespace kvtiff {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The strip decoded band by band, pieces of `piece` bytes given as the
// decoder asks, the window grown as it asks; the bytes a band was not
// decoded for are zero.
Bytes DecodeInBands(const BandDecoder& decoder, const Bytes& source, const BandStrip& strip,
                    std::size_t piece, std::uint32_t bandBytes) {
  std::vector<std::uint64_t> state((decoder.stateBytes + 7) / 8);
  decoder.begin(state.data(), strip);
  Bytes window(decoder.windowBytes(strip, bandBytes));
  Bytes held;
  std::size_t given = 0;
  BandIo io;
  const auto give = [&] {
    held.erase(held.begin(), held.begin() + io.sourceUsed);
    const std::size_t n = std::min(piece, source.size() - given);
    held.insert(held.end(), source.begin() + static_cast<std::ptrdiff_t>(given),
                source.begin() + static_cast<std::ptrdiff_t>(given + n));
    given += n;
    io.source = held.data();
    io.sourceLength = static_cast<std::uint32_t>(held.size());
    io.sourceUsed = 0;
    io.sourceLast = given == source.size();
  };
  give();
  io.window = window.data();
  io.windowBytes = static_cast<std::uint32_t>(window.size());
  Bytes out(strip.bytes);
  bool over = false;
  for (std::uint32_t at = 0; at < strip.bytes; at += bandBytes) {
    io.band = out.data() + at;
    io.bandBytes = std::min(bandBytes, strip.bytes - at);
    io.written = 0;
    for (;;) {
      const BandStep step = decoder.next(state.data(), io);
      if (step == BandStep::kNeedsSource) {
        EXPECT_FALSE(io.sourceLast);
        if (io.sourceLast) return out;
        give();
      } else if (step == BandStep::kNeedsRoom) {
        EXPECT_GT(io.needed, window.size());
        window.resize(io.needed);
        io.window = window.data();
        io.windowBytes = io.needed;
      } else {
        if (over) {
          EXPECT_EQ(io.written, 0u) << "a band after the strip ended, at " << at;
        }
        if (step != BandStep::kBandFull) over = true;
        break;
      }
    }
  }
  return out;
}

struct Codec {
  const char* name;
  const BandDecoder& decoder;
  // The strip decoded whole into its bytes, zero where nothing was written.
  std::function<Bytes(const Bytes&, const BandStrip&)> whole;
};

Bytes PackBitsWhole(const Bytes& source, const BandStrip& strip) {
  Bytes out(strip.bytes);
  const std::uint8_t* in = source.data();
  std::uint8_t* to = out.data();
  DecodePackBits(in, source.data() + source.size(), to, out.data() + out.size(),
                 static_cast<std::int32_t>(strip.bytes));
  return out;
}

Bytes LzwWhole(const Bytes& source, const BandStrip& strip) {
  Bytes out(strip.bytes);
  std::vector<std::uint32_t> area(kLzwTableBytes / 4 + 1);
  const auto decode = IsOldStyleLzw(source.data(), static_cast<std::uint32_t>(source.size()))
                          ? LzwDecodeOldStyle
                          : LzwDecode;
  (void)decode(source.data(), out.data(), static_cast<std::uint32_t>(source.size()), strip.bytes,
               area.data());
  return out;
}

Bytes ModifiedHuffmanWhole(const Bytes& source, const BandStrip& strip) {
  Bytes out(strip.bytes);
  (void)DecodeModifiedHuffman(source.data(), out.data(), static_cast<std::int32_t>(source.size()),
                              static_cast<std::int16_t>(strip.bytes / strip.rowBytes), strip.width,
                              out.size());
  return out;
}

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
      {{"PackBits", kPackBitsBands, PackBitsWhole},
       // The runs of 100-byte rows, and a strip that claims more rows than
       // its runs give.
       PackBitsOf(rows),
       strip},
      {{"PackBits, a run past the strip", kPackBitsBands, PackBitsWhole},
       {0xF0, 0x11, 0x7F, 0x01, 0x02},
       BandStrip{10, 5, 5}},
      {{"LZW", kLzwBands, LzwWhole}, Encoded(rows), strip},
      {{"LZW, an early writer's", kLzwBands, LzwWhole}, testing::EncodeOldStyleLzw(rows), strip},
      {{"Modified Huffman", kModifiedHuffmanBands, ModifiedHuffmanWhole}, fax, BandStrip{30, 1, 8}},
  };
  for (const Case& c : cases) {
    for (const Bytes& source : WithDamage(c.source)) {
      const Bytes want = c.codec.whole(source, c.strip);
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
