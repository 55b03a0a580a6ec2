#include "pixels/expand_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/pixels/buffer_sweep.h"
#include "tests/pixels/hex.h"

namespace kvtiff {
namespace {

using testing::Bytes;
using testing::Hex;
using testing::ToHex;

constexpr std::uint8_t kGuard = 0xA5;

TEST(ExpandGreyRowsTest, ReadsSourceUpwardsAndWritesDestinationUpwards) {
  // Source rows 10 11 / 20 21 / 30 31, 3 bytes apart.
  const Bytes source = Hex("10 11 FF 20 21 FF 30 31");
  Bytes destination(3 * 12, kGuard);
  ExpandGreyRows(source.data(), source.size(), destination.data(), destination.size(), 2, 3, 3, 12,
                 0);
  EXPECT_EQ(ToHex(destination),
            "30 30 30 00 31 31 31 00 A5 A5 A5 A5 20 20 20 00 21 21 21 00 A5 A5 A5 A5 "
            "10 10 10 00 11 11 11 00 A5 A5 A5 A5");
  Bytes inverted(8, kGuard);
  ExpandGreyRows(source.data(), source.size(), inverted.data(), inverted.size(), 2, 1, 3, 8, -2);
  EXPECT_EQ(ToHex(inverted), "EF EF EF 00 EE EE EE 00");
  Bytes none(8, kGuard);
  ExpandGreyRows(source.data(), source.size(), none.data(), none.size(), 0, 1, 3, 8, 0);
  ExpandGreyRows(source.data(), source.size(), none.data(), none.size(), 2, 0, 3, 8, 0);
  EXPECT_EQ(none, Bytes(8, kGuard));
}

using RowExpander = void (*)(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t,
                             std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t,
                             std::int16_t);
// The level of pixel k of source row s, both polarities.
using LevelRule = std::uint8_t (*)(const std::uint8_t* s, int k, bool invert);

// Three rows of every width from 1 to 40, both polarities, with spare
// source bytes and a spare pixel after each row: the destination, written
// bottom row first, holds each pixel's level as grey with a 0 byte 3 and
// nothing else.
void ExpectEveryWidthMatches(RowExpander expand, LevelRule level, unsigned bitsPerPixel,
                             unsigned spareBytes) {
  for (std::uint16_t width = 1; width <= 40; ++width) {
    for (std::int16_t invert : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << "width " << width << " invert " << invert);
      constexpr std::uint16_t kRows = 3;
      const auto sourceRowData = static_cast<std::uint16_t>((width * bitsPerPixel + 7) / 8);
      const auto sourceRowBytes = static_cast<std::uint16_t>(sourceRowData + spareBytes);
      const std::uint16_t rowBytes = static_cast<std::uint16_t>(4 * width + 4);
      Bytes source((kRows - 1) * sourceRowBytes + sourceRowData);
      for (std::size_t i = 0; i < source.size(); ++i) {
        source[i] = static_cast<std::uint8_t>(i * 73 + width * 29 + 5);
      }
      Bytes want((kRows - 1) * rowBytes + 4 * width, kGuard);
      for (int r = 0; r < kRows; ++r) {
        const std::uint8_t* s = source.data() + (kRows - 1 - r) * sourceRowBytes;
        for (int k = 0; k < width; ++k) {
          std::uint8_t* d = want.data() + r * rowBytes + 4 * k;
          d[0] = d[1] = d[2] = level(s, k, invert != 0);
          d[3] = 0;
        }
      }
      Bytes got(want.size(), kGuard);
      expand(source.data(), source.size(), got.data(), got.size(), width, kRows, sourceRowBytes,
             rowBytes, invert);
      EXPECT_EQ(ToHex(got), ToHex(want));
    }
  }
}

// Sixteen levels a step where the compiler offers byte shuffles, the rest
// one by one: every width from 1 to 40 (none, one and two whole steps, each
// with every tail) against the rule v' = v or 255 - v, both polarities.
TEST(ExpandGreyRowsTest, MatchesLevelRuleForEveryWidth) {
  ExpectEveryWidthMatches(
      ExpandGreyRows,
      [](const std::uint8_t* s, int k, bool invert) {
        return static_cast<std::uint8_t>(invert ? 255 - s[k] : s[k]);
      },
      8, 3);
}

TEST(ExpandPaletteRowsTest, ReadsOneRunAndWritesDestinationDownwards) {
  Bytes maps(768);
  for (int i = 0; i < 256; ++i) {
    maps[i] = static_cast<std::uint8_t>(i);            // red
    maps[256 + i] = static_cast<std::uint8_t>(i + 1);  // green
    maps[512 + i] = static_cast<std::uint8_t>(i + 2);  // blue
  }
  const Bytes source = Hex("00 FF 10");
  Bytes destination(3 * 8, kGuard);
  ExpandPaletteRows(source.data(), source.size(), 1, 3, destination.data(), destination.size(), 8,
                    maps.data(), maps.size());
  EXPECT_EQ(ToHex(destination),
            "12 11 10 00 A5 A5 A5 A5 01 00 FF 00 A5 A5 A5 A5 02 01 00 00 A5 A5 A5 A5");
  Bytes none(8, kGuard);
  ExpandPaletteRows(source.data(), source.size(), 0, 1, none.data(), none.size(), 8, maps.data(),
                    maps.size());
  ExpandPaletteRows(source.data(), source.size(), 1, 0, none.data(), none.size(), 8, maps.data(),
                    maps.size());
  EXPECT_EQ(none, Bytes(8, kGuard));
}

TEST(ExpandBitRowsTest, UsesOnlyRowWidthBitsOfEachRow) {
  // Rows FF 01 (top) and 00 80, two bytes apart.
  const Bytes source = Hex("FF 01 00 80");
  const std::string white = "FF FF FF 00 ";
  const std::string black = "00 00 00 00 ";
  std::string last;  // 00 80: eight black, one white, one black
  std::string first;
  for (int k = 0; k < 10; ++k) last += k == 8 ? white : black;
  for (int k = 0; k < 10; ++k) first += k < 8 ? white : black;
  Bytes destination(2 * 48, kGuard);
  ExpandBitRows(source.data(), source.size(), destination.data(), destination.size(), 10, 2, 2, 48,
                0);
  EXPECT_EQ(ToHex(destination),
            last + "A5 A5 A5 A5 A5 A5 A5 A5 " + first + "A5 A5 A5 A5 A5 A5 A5 A5");

  Bytes inverted(8, kGuard);
  ExpandBitRows(source.data() + 3, 1, inverted.data(), inverted.size(), 2, 1, 2, 8, 1);
  EXPECT_EQ(ToHex(inverted), "00 00 00 00 FF FF FF 00");
}

// Whole bytes go eight pixels at a time, a last part byte pixel by pixel:
// every width from 1 to 40 against the bit-by-bit rule, both polarities.
TEST(ExpandBitRowsTest, MatchesBitRuleForEveryWidth) {
  ExpectEveryWidthMatches(
      ExpandBitRows,
      [](const std::uint8_t* s, int k, bool invert) -> std::uint8_t {
        const bool set = (s[k / 8] >> (7 - k % 8)) & 1;
        return set != invert ? 0xFF : 0x00;
      },
      1, 1);
}

TEST(ScatterToPixelsTest, FillsByteZeroOfRowsWalkingDown) {
  Bytes block(2 * 16, 0xEE);
  const Bytes source = Hex("01 02 03 04 05 06");
  ScatterToPixels(source.data(), source.size(), 3, 2, block.data(), block.size(), 16);
  EXPECT_EQ(ToHex(block),
            "04 EE EE EE 05 EE EE EE 06 EE EE EE EE EE EE EE "
            "01 EE EE EE 02 EE EE EE 03 EE EE EE EE EE EE EE");
}

TEST(SpreadFirstBytesTest, MakesRowsGreyWalkingDown) {
  Bytes block = Hex("10 EE EE EE 77 77 77 77 20 EE EE EE 77 77 77 77 99 99 99 99");
  SpreadFirstBytes(block.data(), 16, 1, 2, 8);
  EXPECT_EQ(ToHex(block), "10 10 10 00 77 77 77 77 20 20 20 00 77 77 77 77 99 99 99 99");
}

TEST(SpreadFirstBytesTest, WithScatterBuildsBottomUpGrey) {
  Bytes block(3 * 8, 0x33);
  const Bytes source = Hex("01 02 03 04 05 06");
  ScatterToPixels(source.data(), source.size(), 2, 3, block.data(), block.size(), 8);
  SpreadFirstBytes(block.data(), block.size(), 2, 3, 8);
  EXPECT_EQ(ToHex(block),
            "05 05 05 00 06 06 06 00 03 03 03 00 04 04 04 00 01 01 01 00 02 02 02 00");
}

// Each expander with buffers of exactly the size its counts need (rows with
// gaps, so that the last row's end is what counts), then with each buffer
// one byte or more short.
TEST(ExpandRowsTest, BuffersShorterThanTheBlockAreNotTouched) {
  const Bytes maps(768, 0x42);
  const testing::BufferCall calls[] = {
      {"ExpandGreyRows",
       {Bytes(2 * 5 + 3, 0x11), Bytes(2 * 16 + 12, kGuard)},
       [](std::vector<Bytes>& b) {
         ExpandGreyRows(b[0].data(), b[0].size(), b[1].data(), b[1].size(), 3, 3, 5, 16, 1);
       }},
      {"ExpandPaletteRows",
       {Bytes(3 * 3, 0x11), Bytes(2 * 16 + 12, kGuard), maps},
       [](std::vector<Bytes>& b) {
         ExpandPaletteRows(b[0].data(), b[0].size(), 3, 3, b[1].data(), b[1].size(), 16,
                           b[2].data(), b[2].size());
       }},
      {"ExpandBitRows",
       {Bytes(2 * 4 + 2, 0x5A), Bytes(2 * 48 + 40, kGuard)},
       [](std::vector<Bytes>& b) {
         ExpandBitRows(b[0].data(), b[0].size(), b[1].data(), b[1].size(), 10, 3, 4, 48, 0);
       }},
      {"ScatterToPixels",
       {Bytes(3 * 3, 0x11), Bytes(2 * 16 + 9, kGuard)},
       [](std::vector<Bytes>& b) {
         ScatterToPixels(b[0].data(), b[0].size(), 3, 3, b[1].data(), b[1].size(), 16);
       }},
      {"SpreadFirstBytes",
       {Bytes(2 * 16 + 12, 0x11)},
       [](std::vector<Bytes>& b) { SpreadFirstBytes(b[0].data(), b[0].size(), 3, 3, 16); }},
  };
  for (const testing::BufferCall& c : calls) testing::ExpectShortBuffersUntouched(c);
}

}  // namespace
}  // namespace kvtiff
