// Files whose LZW strips are in the old form (codes lowest bit first, no
// early change), as early TIFF writers made them: drawn through the linked
// plug-in exactly as libtiff decodes them.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "harness/old_style_lzw.h"
#include "harness/tiff_builder.h"
#include "harness/tiff_fixtures.h"
#include "tests/host_fixture.h"

namespace kvtiff {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The test's table fills these by position, so their order matters. Content and the predictor step
// handle bits of 8 or 1, and predictor 2 is paired with 8-bit samples.
struct OldFile {
  const char* name;
  std::uint16_t samples;
  std::uint16_t bits;
  std::uint16_t photometric;
  std::uint16_t predictor;
  std::uint32_t rowsPerStrip;
  std::uint32_t width;
  std::uint32_t height;
  bool bigEndian;
};

// Rows end on a whole byte: 100 bilevel pixels take (100 + 7) / 8 = 13 bytes, the last four bits
// being padding.
std::uint32_t RowBytes(const OldFile& f) {
  return (f.width * f.samples * f.bits + 7) / 8;
}

// Smooth content with a little noise, so that strings grow long, or marks
// on white for bilevel rows.
Bytes Content(const OldFile& f) {
  // Seeding from the dimensions gives a case the same bytes on each run, so a mismatch can be
  // reproduced.
  std::mt19937 random(f.width * 7 + f.height);
  const std::uint32_t rowBytes = RowBytes(f);
  Bytes rows(static_cast<std::size_t>(rowBytes) * f.height);
  for (std::uint32_t y = 0; y < f.height; ++y) {
    for (std::uint32_t x = 0; x < rowBytes; ++x) {
      // Eight-bit values climb by one every two bytes and by three a row, wrapping at 256. Bilevel
      // rows are zero except for every ninth byte, a column of marks that shifts left by one byte
      // every four rows.
      rows[y * rowBytes + x] = f.bits == 8
                                   ? static_cast<std::uint8_t>((x / 2 + y * 3) + random() % 5)
                                   : static_cast<std::uint8_t>((x + y / 4) % 9 == 0 ? random() : 0);
    }
  }
  return rows;
}

// The file as an early writer stored it: each strip's rows, differenced
// when the predictor is 2, in old-style LZW.
Bytes OldStyleFile(const OldFile& f, const Bytes& rows) {
  testing::TiffBuilder b(f.bigEndian);
  const std::uint32_t rowBytes = RowBytes(f);
  std::vector<std::uint32_t> offsets, counts;
  for (std::uint32_t y = 0; y < f.height; y += f.rowsPerStrip) {
    // The last strip holds what is left: 30 rows at 7 a strip give four strips of 7 and one of 2.
    const std::uint32_t n = std::min(f.rowsPerStrip, f.height - y);
    Bytes strip(rows.begin() + y * rowBytes, rows.begin() + (y + n) * rowBytes);
    if (f.predictor == 2) {
      for (std::uint32_t r = 0; r < n; ++r) {
        // Runs from right to left because each byte needs its left neighbour's original value: 10
        // 12 15 becomes 10 2 3, where the other direction would give 10 2 13. Stopping at samples
        // keeps the first pixel whole and the unsigned x from going below zero.
        for (std::uint32_t x = rowBytes - 1; x >= f.samples; --x) {
          strip[r * rowBytes + x] = static_cast<std::uint8_t>(strip[r * rowBytes + x] -
                                                              strip[r * rowBytes + x - f.samples]);
        }
      }
    }
    const Bytes coded = testing::EncodeOldStyleLzw(strip);
    offsets.push_back(b.AddData(coded));
    counts.push_back(static_cast<std::uint32_t>(coded.size()));
  }
  // Compression is given as 5, the ordinary LZW value, so no tag tells the old form apart; a
  // reader has to see it in the strip data. Offsets and counts are listed in the same strip order.
  b.Long(256, {f.width}).Long(257, {f.height});
  b.Short(258, std::vector<std::uint16_t>(f.samples, f.bits));
  b.Short(259, {5}).Short(262, {f.photometric});
  b.Long(273, offsets).Short(277, {f.samples}).Long(278, {f.rowsPerStrip});
  b.Long(279, counts).Short(284, {1});
  if (f.predictor == 2) b.Short(317, {2});
  return b.Build();
}

class OldStyleLzwFrameTest : public testing::HostTest {};

TEST_P(OldStyleLzwFrameTest, DrawnAsLibtiffDecodesThem) {
  // The cases vary strip division, byte order and sample layout. The 700-wide grey image puts
  // 70000 bytes into its first strip, enough to fill the code table again and again.
  const OldFile files[] = {
      {"RGB", 3, 8, 2, 1, 16, 120, 40, false},
      {"RGB, predictor", 3, 8, 2, 2, 7, 61, 30, true},
      {"RGBA, predictor", 4, 8, 2, 2, 40, 33, 40, false},
      {"grey, strips of many tables", 1, 8, 1, 1, 100, 700, 120, false},
      {"grey, predictor", 1, 8, 1, 2, 5, 50, 12, true},
      {"white is zero", 1, 8, 0, 1, 64, 30, 64, false},
      {"bilevel", 1, 1, 0, 1, 9, 100, 20, false},
      {"bilevel, black is zero", 1, 1, 1, 1, 32, 1728, 40, true},
  };
  for (const OldFile& f : files) {
    SCOPED_TRACE(f.name);
    const Bytes file = OldStyleFile(f, Content(f));
    testing::WriteFile(drive().File("old.tif"), file);
    // libtiff has to accept the file first, or there would be nothing to compare the drawing with.
    const std::optional<testing::Rgba> want = testing::ReadReferenceRgba(drive().File("old.tif"));
    ASSERT_TRUE(want.has_value());

    const std::int16_t id = ImportExisting("old.tif");
    const hostsim::ImageInfo info = host().GetInfo(id);
    ASSERT_EQ(info.result, 0);
    const int w = static_cast<int>(f.width), h = static_cast<int>(f.height);
    const std::int16_t map = host().NewPixelMap(w, h);
    // The rectangle has the image's own size, so pixels map one to one and can be compared
    // exactly, without scaling.
    EXPECT_EQ(
        host().GetVideo(id, 0, map,
                        Rect{0, 0, static_cast<std::int16_t>(w), static_cast<std::int16_t>(h)}),
        0);
    const hostsim::Picture got = host().ReadPixelMap(map);
    host().DisposePixelMap(map);
    RemoveImport(id);
    // The loop below indexes the picture by w and h, so a wrong size must end the test before any
    // pixel is read.
    ASSERT_EQ(got.width, w);
    ASSERT_EQ(got.height, h);
    int mismatches = 0;
    // Stops after five differences, which keeps the log readable when a whole image is wrong.
    for (int i = 0; i < w * h && mismatches < 5; ++i) {
      const std::uint8_t* g = &got.pixels[4 * static_cast<std::size_t>(i)];
      const std::uint8_t* r = &want->pixels[4 * static_cast<std::size_t>(i)];
      // The picture stores blue, green, red, alpha and the reference red, green, blue, alpha,
      // hence the crossed indices. Alpha is compared just for four-sample files.
      if (g[2] != r[0] || g[1] != r[1] || g[0] != r[2] || (f.samples == 4 && g[3] != r[3])) {
        ++mismatches;
        ADD_FAILURE() << "pixel " << i % w << "," << i / w << ": drew B" << int{g[0]} << " G"
                      << int{g[1]} << " R" << int{g[2]} << " A" << int{g[3]} << ", libtiff R"
                      << int{r[0]} << " G" << int{r[1]} << " B" << int{r[2]} << " A" << int{r[3]};
      }
    }
  }
  ExpectNothingOutstanding();
}

KVTIFF_HOST_TEST_SUITE(OldStyleLzwFrameTest);

}  // namespace
}  // namespace kvtiff
