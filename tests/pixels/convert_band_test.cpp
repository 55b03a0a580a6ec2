/*
 * Checks ConvertBand, which turns a band of rows of 1, 4 or 8 bits a sample into four-byte,
 * blue-first pixels stored bottom row first. MakeImage builds the record that describes the rows,
 * Convert runs the call on buffers with guard bytes behind them, and the result is compared with
 * hand-written rows or with a sample-by-sample model made of ExpectedPixels and ReferencePixel.
 * Which row code runs is state shared between tests, so a test that forces the plain rows must
 * switch that off again before it ends. Other tests pass bands that do not fit, empty rows,
 * unsupported layouts and records whose fields disagree.
 */
#include "pixels/convert_band.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "host/tiff_info.h"
#include "tests/pixels/hex.h"

namespace kvtiff {
namespace {

using testing::Bytes;
using testing::Hex;
using testing::ToHex;

// Fills the destination before a call, so a byte still holding it counts as unwritten. Layouts
// without a fourth sample store 0 in byte 3 of a pixel, so a converted pixel of theirs cannot pass
// for four guard bytes.
constexpr std::uint8_t kGuard = 0xA5;

// The three record fields that pick a conversion. Photometric matters just for one-sample layouts:
// 0 inverts the level, 3 looks the sample up in the colour maps, 1 and 2 give plain grey. With
// three or four samples the value is ignored.
struct SourceFormat {
  const char* name;
  std::int16_t samples;
  std::int16_t bits;
  std::int16_t photometric;
};

// Every layout that converts, each photometric branch at least once.
constexpr SourceFormat kFormats[] = {
    {"rgb8", 3, 8, 2},
    {"rgb8-white-is-zero", 3, 8, 0},
    {"rgba8", 4, 8, 2},
    {"palette8", 1, 8, 3},
    {"grey8-white-is-zero", 1, 8, 0},
    {"grey8", 1, 8, 1},
    {"bilevel-white-is-zero", 1, 1, 0},
    {"bilevel", 1, 1, 1},
    {"bilevel-palette", 1, 1, 3},
    {"grey4-white-is-zero", 1, 4, 0},
    {"grey4", 1, 4, 2},
    {"palette4", 1, 4, 3},
    {"rgb4", 3, 4, 2},
    {"rgba4", 4, 4, 0},
    {"rgb1", 3, 1, 2},
    {"rgba1", 4, 1, 0},
};

// Maps with red[i] = i ^ 10, green[i] = i ^ 80, blue[i] = i ^ C0, so index 1
// is red 11, green 81, blue C1.
Bytes MakeImage(std::int16_t samples, std::int16_t bits, std::int16_t photometric,
                std::int16_t width) {
  // Zero-filled, so fields not set below read as 0.
  Bytes block(tiff_info::kBaseSize, 0);
  TiffInfoView view(block.data());
  view.setWidth(width);
  view.setHeight(16);
  view.setSamplesPerPixel(samples);
  view.setBitsPerSample(bits);
  view.setPhotometric(photometric);
  // Derived from the other fields, so the record is consistent; tests that want a row length at
  // odds with the width overwrite it afterwards.
  view.setBytesPerRow(ComputeBytesPerRow(width, bits, samples));
  for (int i = 0; i < 256; ++i) {
    block[tiff_info::kRedMap + i] = static_cast<std::uint8_t>(i ^ 0x10);
    block[tiff_info::kGreenMap + i] = static_cast<std::uint8_t>(i ^ 0x80);
    block[tiff_info::kBlueMap + i] = static_cast<std::uint8_t>(i ^ 0xC0);
  }
  return block;
}

Bytes MakeImage(const SourceFormat& layout, std::int16_t width) {
  return MakeImage(layout.samples, layout.bits, layout.photometric, width);
}

// Replaces the length MakeImage computed, which lets a test give a row length that is zero,
// negative or out of step with the width.
void SetBytesPerRow(Bytes& image, std::int16_t bytesPerRow) {
  TiffInfoView(image.data()).setBytesPerRow(bytesPerRow);
}

// Tests size their source buffers from this field and not from the width, because it is the
// distance between source rows.
std::int32_t BytesPerRow(const Bytes& image) {
  return LoadI16(image.data() + tiff_info::kBytesPerRow);
}

// The pixels a row gives, from the layout's rule.
std::int32_t ExpectedPixels(const SourceFormat& layout, std::int32_t width,
                            std::int32_t bytesPerRow) {
  // Comes first because the next three rules do not look at the width: a bilevel record of width 0
  // and 8 bytes a row must give 0 pixels, not 64.
  if (width < 1 || bytesPerRow < 1) return 0;
  // Whole bytes are converted, padding bits included: 10 pixels take 2 bytes and give 16 pixels.
  if (layout.samples == 1 && layout.bits == 1) return 8 * bytesPerRow;
  if (layout.samples == 1 && layout.bits == 8 && layout.photometric == 3) return bytesPerRow;
  if (layout.bits == 8 && layout.samples > 1) return bytesPerRow / layout.samples;
  // Grey8 and the layouts below 8 bits stop at the width or at the last whole pixel the bytes
  // hold, whichever is less. For rgb4 with width 2000 and 5 bytes a row that is min(2000, 40 / 12)
  // = 3.
  return std::min(width, 8 * bytesPerRow / (layout.bits * layout.samples));
}

// Pixel k of a source row, read sample by sample from the bit stream.
std::array<std::uint8_t, 4> ReferencePixel(const SourceFormat& layout, const Bytes& image,
                                           const std::uint8_t* row, std::int32_t k) {
  const int bits = layout.bits;
  // Sample j starts at bit j * bits, counted from the high end of the first byte. With 4 bits,
  // sample 1 starts at bit 4 and is shifted by 8 - 4 - 4 = 0, which is the low nibble. One byte is
  // enough because 1, 4 and 8 divide 8, so no sample straddles two bytes.
  auto sample = [&](std::int32_t j) {
    const std::int32_t at = j * bits;
    return (row[at / 8] >> (8 - bits - at % 8)) & ((1 << bits) - 1);
  };
  // Stretches the largest sample to 255: 15 * 17 for 4 bits, 1 * 255 for 1 bit.
  const int scale = bits == 8 ? 1 : bits == 4 ? 17 : 255;
  if (layout.samples == 1) {
    const int v = sample(k);
    // The map index is the raw sample, without the scale: a 4-bit F reads entry 15, giving CF 8F
    // 1F and not the entry for 255.
    if (layout.photometric == 3) {
      return {image[tiff_info::kBlueMap + v], image[tiff_info::kGreenMap + v],
              image[tiff_info::kRedMap + v], 0};
    }
    // White-is-zero inverts after scaling, so a 4-bit 1 becomes 255 - 17 = 238, or EE.
    const int level = layout.photometric == 0 ? 255 - v * scale : v * scale;
    const auto l = static_cast<std::uint8_t>(level);
    return {l, l, l, 0};
  }
  // The fourth entry stays 0 for three-sample layouts and so becomes their byte 3.
  std::uint8_t s[4] = {0, 0, 0, 0};
  for (int c = 0; c < layout.samples; ++c) {
    s[c] = static_cast<std::uint8_t>(sample(k * layout.samples + c) * scale);
  }
  return {s[2], s[1], s[0], s[3]};
}

// Keeps the source as well as the destination, since ConvertBand may write to both.
struct Outcome {
  Bytes source;       // after the call
  Bytes destination;  // destinationLength bytes, then guard bytes
};

// Converts with a source of exactly the given bytes (so the sanitizer sees
// any read past it) and a destination of destinationLength bytes followed by
// 64 guard bytes.
Outcome Convert(const Bytes& image, Bytes source, std::size_t destinationLength,
                std::int16_t rowBytes, std::int16_t rowCount) {
  // The source is taken by value and moved in here, so the caller's copy keeps its original bytes
  // for the model to read. ConvertBand is told destinationLength alone; the 64 bytes after it show
  // a write that runs past.
  Outcome run{std::move(source), Bytes(destinationLength + 64, kGuard)};
  ConvertBand(image.data(), run.source.data(), run.source.size(), run.destination.data(),
              destinationLength, rowBytes, rowCount);
  return run;
}

// A linear congruential sequence, so a seed gives the same bytes on each run and a failure can be
// repeated. The unsigned arithmetic wraps by definition. Bits 16 to 23 are used because the low
// bits of such a sequence repeat after short periods.
Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
  Bytes out(n);
  for (auto& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return out;
}

// One source row and the pixels it must give, both as text for Hex. The layout's own name is left
// empty, since the trace uses the name of the case.
struct RowCase {
  const char* name;
  SourceFormat layout;
  std::int16_t width;
  const char* in;
  const char* out;
};

// W is a white pixel and K a black one: A0 is 1010 0000, so with black as zero it reads W K W K K
// K K K. Samples run on across byte ends: in the rgb1 row 8F 80 the bits fall into 100, 011 and
// 111, the last taking two bits from 8F and one from 80, which gives red, cyan and white.
const RowCase kRowCases[] = {
    {"rgb8 swaps to blue first", {"", 3, 8, 2}, 2, "01 02 03 04 05 06", "03 02 01 00 06 05 04 00"},
    {"rgb8 ignores white-is-zero",
     {"", 3, 8, 0},
     2,
     "01 02 03 04 05 06",
     "03 02 01 00 06 05 04 00"},
    {"rgb8 ignores palette", {"", 3, 8, 3}, 1, "01 02 03", "03 02 01 00"},
    {"rgba8 keeps fourth sample",
     {"", 4, 8, 2},
     2,
     "01 02 03 04 05 06 07 08",
     "03 02 01 04 07 06 05 08"},
    {"grey8 white-is-zero inverts",
     {"", 1, 8, 0},
     3,
     "00 01 FF",
     "FF FF FF 00 FE FE FE 00 00 00 00 00"},
    {"grey8 black-is-zero", {"", 1, 8, 1}, 3, "00 01 FF", "00 00 00 00 01 01 01 00 FF FF FF 00"},
    {"grey8 rgb-marked is grey",
     {"", 1, 8, 2},
     3,
     "00 01 FF",
     "00 00 00 00 01 01 01 00 FF FF FF 00"},
    {"palette8 through maps", {"", 1, 8, 3}, 3, "01 00 FF", "C1 81 11 00 C0 80 10 00 3F 7F EF 00"},
    {"bilevel 10 wide gives 16", {"", 1, 1, 1}, 10, "A0 C0", "W K W K K K K K W W K K K K K K"},
    {"bilevel white-is-zero", {"", 1, 1, 0}, 10, "A0 C0", "K W K W W W W W K K W W W W W W"},
    {"bilevel rgb-marked", {"", 1, 1, 2}, 2, "01", "K K K K K K K W"},
    {"bilevel palette through maps",
     {"", 1, 1, 3},
     10,
     "80 40",
     "C1 81 11 00 C0 80 10 00 C0 80 10 00 C0 80 10 00 C0 80 10 00 C0 80 10 00 C0 80 10 00 "
     "C0 80 10 00 C0 80 10 00 C1 81 11 00 C0 80 10 00 C0 80 10 00 C0 80 10 00 C0 80 10 00 "
     "C0 80 10 00 C0 80 10 00"},
    {"grey4 white-is-zero", {"", 1, 4, 0}, 3, "0F 18", "FF FF FF 00 00 00 00 00 EE EE EE 00"},
    {"grey4 black-is-zero", {"", 1, 4, 1}, 3, "0F 18", "00 00 00 00 FF FF FF 00 11 11 11 00"},
    {"grey4 rgb-marked is grey", {"", 1, 4, 2}, 2, "F1", "FF FF FF 00 11 11 11 00"},
    {"palette4 through maps", {"", 1, 4, 3}, 3, "01 F0", "C0 80 10 00 C1 81 11 00 CF 8F 1F 00"},
    {"rgb4 scaled by 17",
     {"", 3, 4, 2},
     3,
     "12 34 56 78 9A",
     "33 22 11 00 66 55 44 00 99 88 77 00"},
    {"rgb4 ignores white-is-zero", {"", 3, 4, 0}, 1, "F0 80", "88 00 FF 00"},
    {"rgba4 scaled by 17", {"", 4, 4, 2}, 2, "12 34 56 78", "33 22 11 44 77 66 55 88"},
    {"rgb1 contiguous bits", {"", 3, 1, 2}, 3, "8F 80", "00 00 FF 00 FF FF 00 00 FF FF FF 00"},
    {"rgb1 ignores white-is-zero",
     {"", 3, 1, 0},
     3,
     "8F 80",
     "00 00 FF 00 FF FF 00 00 FF FF FF 00"},
    {"rgba1 fourth bit to byte 3",
     {"", 4, 1, 3},
     3,
     "B4 F0",
     "FF 00 FF FF 00 FF 00 00 FF FF FF FF"},
};

// Runs body with the row versions the processor chooses, then with the
// plain ones only.
template <typename Body>
void ForBothRowVersions(Body body) {
  // A failed ASSERT in body returns from body alone, so the second version still runs and the
  // reset after the loop is still reached.
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain rows only" : "rows as the processor chooses");
    UsePlainRowsOnly(plain);
    body();
  }
  // Later tests, PlainRowsCanBeForced among them, expect the processor's own choice to be back in
  // force.
  UsePlainRowsOnly(false);
}

TEST(ConvertBandTest, PlainRowsCanBeForced) {
#if defined(__x86_64__)
  // On a processor with SSSE3 (every one these tests run on) the shuffled
  // rows are chosen, so both versions run below.
  if (__builtin_cpu_supports("ssse3")) {
    EXPECT_TRUE(ShuffledRowsInUse());
  }
#endif
  UsePlainRowsOnly(true);
  // Holds on any processor, unlike the check above, which needs SSSE3.
  EXPECT_FALSE(ShuffledRowsInUse());
  UsePlainRowsOnly(false);
}

TEST(ConvertBandTest, ConvertsOneRowOfEachLayout) {
  ForBothRowVersions([] {
    for (const RowCase& c : kRowCases) {
      SCOPED_TRACE(c.name);
      const Bytes image = MakeImage(c.layout, c.width);
      Bytes in = Hex(c.in);
      // Brings the row to exactly the length the record states, with zeros if the text is shorter,
      // because a source shorter than the band needs is refused.
      in.resize(static_cast<std::size_t>(BytesPerRow(image)));
      const Bytes want = Hex(c.out);
      // The destination is sized from want, so a wrong pixel count has to stop the test here;
      // otherwise the call could be refused and the comparison below would hide the cause.
      ASSERT_EQ(ConvertedRowBytes(image.data()), static_cast<std::int32_t>(want.size()));
      const Outcome run =
          Convert(image, in, want.size(), static_cast<std::int16_t>(want.size()), 1);
      EXPECT_EQ(ToHex(Bytes(run.destination.begin(), run.destination.begin() + want.size())),
                ToHex(want));
      EXPECT_TRUE(std::all_of(run.destination.begin() + want.size(), run.destination.end(),
                              [](std::uint8_t b) { return b == kGuard; }));
    }
  });
}

// The conversion of this one layout flips the source bits in place: A0 C0 becomes 5F 3F. Callers
// cannot reuse such a source as it was. The second call shows that with photometric 1 the source
// keeps its bytes.
TEST(ConvertBandTest, WhiteIsZeroBilevelLeavesSourceComplemented) {
  const Bytes image = MakeImage(1, 1, 0, 10);
  EXPECT_EQ(ToHex(Convert(image, Hex("A0 C0"), 64, 64, 1).source), "5F 3F");
  EXPECT_EQ(ToHex(Convert(MakeImage(1, 1, 1, 10), Hex("A0 C0"), 64, 64, 1).source), "A0 C0");
}

TEST(ConvertBandTest, StoresBandBottomUp) {
  // Two grey rows of levels 01 and 02: the first lands one rowBytes up.
  const Bytes image = MakeImage(1, 8, 1, 1);
  // The extent is 1 * 8 + 4 = 12 bytes. Row 0 lands at offset 8, row 1 at offset 0, and the 4 gap
  // bytes between them keep the guard value.
  const Outcome run = Convert(image, Hex("01 02"), 12, 8, 2);
  EXPECT_EQ(ToHex(Bytes(run.destination.begin(), run.destination.begin() + 12)),
            "02 02 02 00 A5 A5 A5 A5 01 01 01 00");
  // Sixteen RGB rows: row q at (15 - q) x rowBytes.
  const Bytes rgb = MakeImage(3, 8, 2, 1);
  Bytes source;
  // The row number goes into the third sample, blue, which is byte 0 of the output pixel and so
  // can be read at the start of each row.
  for (int q = 0; q < 16; ++q) source.insert(source.end(), {0, 0, static_cast<std::uint8_t>(q)});
  const Outcome band = Convert(rgb, source, 15 * 20 + 4, 20, 16);
  for (int q = 0; q < 16; ++q) EXPECT_EQ(band.destination[(15 - q) * 20], q) << q;
}

// Every layout, widths 1..40 (whole and partial bytes, whole and partial
// groups of the unrolled paths), bands of 1, 2 and 16 rows, rows tightly
// packed and with gaps; compared byte for byte, gaps included, with a
// destination of exactly the band's extent; both row versions.
TEST(ConvertBandTest, MatchesSampleModelForEveryLayoutWidthAndBand) {
  ForBothRowVersions([] {
    for (const SourceFormat& layout : kFormats) {
      for (std::int16_t width = 1; width <= 40; ++width) {
        const Bytes image = MakeImage(layout, width);
        const std::int32_t bytesPerRow = BytesPerRow(image);
        const std::int32_t pixels = ExpectedPixels(layout, width, bytesPerRow);
        ASSERT_EQ(ConvertedRowBytes(image.data()), 4 * pixels) << layout.name << " " << width;
        for (std::int16_t rowCount : {1, 2, 16}) {
          for (int gap : {0, 4, 13}) {
            SCOPED_TRACE(::testing::Message() << layout.name << " width " << width << " rows "
                                              << rowCount << " gap " << gap);
            const auto rowBytes = static_cast<std::int16_t>(4 * pixels + gap);
            // The last row in memory needs no gap after it. For rgb8 at width 1 with 2 rows and a
            // gap of 13, rowBytes is 17 and the extent 17 + 4 = 21.
            const std::size_t extent =
                static_cast<std::size_t>(rowCount - 1) * rowBytes + 4 * pixels;
            const Bytes source =
                RandomBytes(static_cast<std::size_t>(rowCount) * bytesPerRow, width * 131u + gap);
            // Starts as all guard bytes, so comparing the whole buffer also covers the gaps and
            // the tail.
            Bytes want(extent + 64, kGuard);
            for (int q = 0; q < rowCount; ++q) {
              const std::uint8_t* row = source.data() + q * bytesPerRow;
              // Source row 0 goes highest, at (rowCount - 1) * rowBytes, and the last row at
              // offset 0.
              std::uint8_t* out = want.data() + (rowCount - 1 - q) * rowBytes;
              for (int k = 0; k < pixels; ++k) {
                const auto px = ReferencePixel(layout, image, row, k);
                std::copy(px.begin(), px.end(), out + 4 * k);
              }
            }
            const Outcome run = Convert(image, source, extent, rowBytes, rowCount);
            ASSERT_EQ(run.destination, want);
            Bytes wantSource = source;
            // White-is-zero bilevel is the one layout whose source comes back complemented; the
            // others must leave it alone.
            if (layout.samples == 1 && layout.bits == 1 && layout.photometric == 0) {
              for (auto& b : wantSource) b = static_cast<std::uint8_t>(~b);
            }
            ASSERT_EQ(run.source, wantSource);
          }
        }
      }
    }
  });
}

// A band that does not fit its buffers, or rows that do not fit rowBytes,
// converts nothing: destination and source keep every byte.
TEST(ConvertBandTest, RefusesBandsThatDoNotFit) {
  constexpr std::int16_t kRows = 3;
  for (const SourceFormat& layout : kFormats) {
    SCOPED_TRACE(layout.name);
    // At width 13 the 1-bit layouts, and the 4-bit ones with an odd sample count, end a row inside
    // a byte.
    const Bytes image = MakeImage(layout, 13);
    const std::size_t sourceNeed = kRows * static_cast<std::size_t>(BytesPerRow(image));
    const std::int32_t converted = ConvertedRowBytes(image.data());
    const auto rowBytes = static_cast<std::int16_t>(converted + 4);
    // For rgb8, converted is 52 and rowBytes 56, so the band needs 2 * 56 + 52 = 164 bytes.
    const std::size_t destinationNeed = (kRows - 1) * rowBytes + converted;
    const Bytes source = RandomBytes(sourceNeed, 7);
    const Bytes untouched(destinationNeed + 64, kGuard);
    // The source is compared with its own first bytes because some runs hold a shortened copy. For
    // white-is-zero bilevel this means the fit has to be decided before the first source byte is
    // flipped.
    auto expectNothing = [&](const Outcome& run) {
      EXPECT_EQ(run.destination, untouched);
      EXPECT_EQ(run.source, Bytes(source.begin(), source.begin() + run.source.size()));
    };
    for (std::size_t length = 0; length < sourceNeed; ++length) {
      Outcome run{Bytes(source.begin(), source.begin() + length), untouched};
      ConvertBand(image.data(), run.source.data(), length, run.destination.data(), destinationNeed,
                  rowBytes, kRows);
      expectNothing(run);
    }
    // Here the buffer keeps its full size and just the stated length shrinks, so a write beyond
    // that length shows up as a changed guard byte.
    for (std::size_t length = 0; length < destinationNeed; ++length) {
      Outcome run{source, untouched};
      ConvertBand(image.data(), run.source.data(), sourceNeed, run.destination.data(), length,
                  rowBytes, kRows);
      expectNothing(run);
    }
    // One byte less than a converted row is the nearest miss; zero and negative distances must be
    // refused too, down to the lowest 16-bit value.
    for (std::int16_t tooNarrow : {static_cast<std::int16_t>(converted - 1), std::int16_t{0},
                                   std::int16_t{-4}, std::int16_t{-32768}}) {
      Outcome run{source, untouched};
      ConvertBand(image.data(), run.source.data(), sourceNeed, run.destination.data(),
                  destinationNeed, tooNarrow, kRows);
      expectNothing(run);
    }
    for (std::int16_t rowCount : {std::int16_t{0}, std::int16_t{-1}, std::int16_t{-32768}}) {
      Outcome run{source, untouched};
      ConvertBand(image.data(), run.source.data(), sourceNeed, run.destination.data(),
                  destinationNeed, rowBytes, rowCount);
      expectNothing(run);
    }
    // The exact fit converts.
    Outcome run{source, untouched};
    // Shows that the refusals above came from the one value changed in each, and not from a record
    // or band that could not convert at all.
    ConvertBand(image.data(), run.source.data(), sourceNeed, run.destination.data(),
                destinationNeed, rowBytes, kRows);
    EXPECT_NE(run.destination, untouched);
  }
}

TEST(ConvertBandTest, ConvertsNothingForEmptyOrNegativeRows) {
  struct Fields {
    std::int16_t width;
    std::int16_t bytesPerRow;
  };
  for (const SourceFormat& layout : kFormats) {
    // Pairs a bad width with a usable row length and the reverse, so each of the two fields is
    // shown to stop the conversion by itself.
    for (Fields f : {Fields{0, 0}, Fields{0, 8}, Fields{-1, 8}, Fields{8, 0}, Fields{8, -1},
                     Fields{-32768, -32768}}) {
      SCOPED_TRACE(::testing::Message()
                   << layout.name << " width " << f.width << " bytesPerRow " << f.bytesPerRow);
      Bytes image = MakeImage(layout, 8);
      TiffInfoView(image.data()).setWidth(f.width);
      SetBytesPerRow(image, f.bytesPerRow);
      EXPECT_EQ(ConvertedRowBytes(image.data()), 0);
      // Buffers, rowBytes and rowCount are all ample here, which leaves the empty row as the
      // reason that nothing is written.
      const Outcome run = Convert(image, Bytes(4096, 0x5A), 4096, 1024, 2);
      EXPECT_EQ(run.destination, Bytes(4096 + 64, kGuard));
      EXPECT_EQ(run.source, Bytes(4096, 0x5A));
    }
  }
}

TEST(ConvertBandTest, LeavesOtherLayoutsUntouched) {
  // Unsupported photometric values appear with one sample, where the value selects the conversion;
  // the rest fail on their bit depth or sample count.
  const SourceFormat others[] = {{"two samples", 2, 8, 1},
                                 {"grey8 photometric 4", 1, 8, 4},
                                 {"bilevel photometric 5", 1, 1, 5},
                                 {"grey4 photometric -1", 1, 4, -1},
                                 {"2-bit", 1, 2, 1},
                                 {"16-bit", 1, 16, 1},
                                 {"16-bit rgb", 3, 16, 2},
                                 {"five samples", 5, 8, 2},
                                 {"no samples", 0, 8, 2}};
  for (const SourceFormat& layout : others) {
    SCOPED_TRACE(layout.name);
    const Bytes image = MakeImage(layout, 8);
    EXPECT_EQ(ConvertedRowBytes(image.data()), 0);
    const Outcome run = Convert(image, Bytes(4096, 0x5A), 4096, 1024, 2);
    EXPECT_EQ(run.destination, Bytes(4096 + 64, kGuard));
  }
}

// Records whose bytesPerRow disagrees with width: the row never draws from
// beyond bytesPerRow bytes, and the band stays within its stated extent.
TEST(ConvertBandTest, InconsistentRecordsStayWithinRows) {
  for (const SourceFormat& layout : kFormats) {
    for (std::int16_t width : {1, 5, 2000, 32767}) {
      for (std::int16_t bytesPerRow : {1, 2, 3, 5, 100, 4000}) {
        SCOPED_TRACE(::testing::Message()
                     << layout.name << " width " << width << " bytesPerRow " << bytesPerRow);
        Bytes image = MakeImage(layout, 1);
        // Set after MakeImage, which would otherwise have derived a row length to match this
        // width.
        TiffInfoView(image.data()).setWidth(width);
        SetBytesPerRow(image, bytesPerRow);
        const std::int32_t pixels = ExpectedPixels(layout, width, bytesPerRow);
        const std::int32_t converted = ConvertedRowBytes(image.data());
        ASSERT_EQ(converted, 4 * pixels);
        // The pixel count has been checked by now. A zero row has nothing to compare, as with rgb8
        // and 2 bytes a row, and rowBytes is a 16-bit value: bilevel with 4000 bytes a row gives
        // 32000 pixels, or 128000 bytes, which it cannot hold.
        if (converted == 0 || converted > 32767) continue;
        const auto rowBytes = static_cast<std::int16_t>(converted);
        const std::size_t extent = static_cast<std::size_t>(rowBytes) * 2;
        // Exactly two rows long, so a read beyond the second row leaves the buffer.
        const Bytes source = RandomBytes(2 * static_cast<std::size_t>(bytesPerRow), 3);
        const Outcome run = Convert(image, source, extent, rowBytes, 2);
        for (int k = 0; k < pixels; ++k) {
          const auto px = ReferencePixel(layout, image, source.data(), k);
          // Source row 0 is the upper of the two rows in memory, hence the offset of one rowBytes.
          ASSERT_TRUE(std::equal(px.begin(), px.end(), run.destination.begin() + rowBytes + 4 * k))
              << k;
        }
        EXPECT_TRUE(std::all_of(run.destination.begin() + extent, run.destination.end(),
                                [](std::uint8_t b) { return b == kGuard; }));
      }
    }
  }
}

}  // namespace
}  // namespace kvtiff
