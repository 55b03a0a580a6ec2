// 1-bit palette images (photometric 3, one 1-bit sample) drawn through their
// colour maps, as libtiff draws them: index 0 and index 1 each take their
// own colour. Files come from two writers, ImageMagick and libtiff, in the
// compressions the plug-in reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "harness/tiff_fixtures.h"
#include "tests/host_fixture.h"

namespace kvtiff {
namespace {

using hostsim::Picture;

class BilevelPaletteTest : public testing::HostTest {
 protected:
  // Imports the file, draws frame 0 at its own size and checks every pixel
  // against libtiff's TIFFReadRGBAImage of the same file.
  void ExpectDrawnAsLibtiff(const std::string& name) {
    const std::optional<testing::Rgba> want = testing::ReadReferenceRgba(drive().File(name));
    ASSERT_TRUE(want.has_value());
    const std::int16_t id = ImportExisting(name);
    const hostsim::ImageInfo info = host().GetInfo(id);
    ASSERT_EQ(info.result, 0);
    ASSERT_EQ(info.bounds.right, want->width);
    ASSERT_EQ(info.bounds.bottom, want->height);
    const std::int16_t map = host().NewPixelMap(want->width, want->height);
    const std::uint8_t result = host().GetVideo(id, 0, map,
                                                Rect{0, 0, static_cast<std::int16_t>(want->width),
                                                     static_cast<std::int16_t>(want->height)});
    const Picture got = host().ReadPixelMap(map);
    host().DisposePixelMap(map);
    RemoveImport(id);
    ASSERT_EQ(result, 0);
    ASSERT_EQ(got.pixels.size(), want->pixels.size());
    int colours = 0;  // pixels that are not grey: the maps were used
    int mismatches = 0;
    for (std::size_t i = 0; i < got.pixels.size() / 4 && mismatches < 5; ++i) {
      const std::uint8_t* g = &got.pixels[4 * i];    // blue, green, red, 0
      const std::uint8_t* w = &want->pixels[4 * i];  // red, green, blue, alpha
      if (g[2] != w[0] || g[1] != w[1] || g[0] != w[2]) {
        ++mismatches;
        ADD_FAILURE() << "pixel " << i % static_cast<std::size_t>(want->width) << ","
                      << i / static_cast<std::size_t>(want->width) << ": drew R" << int{g[2]}
                      << " G" << int{g[1]} << " B" << int{g[0]} << ", libtiff R" << int{w[0]}
                      << " G" << int{w[1]} << " B" << int{w[2]};
      }
      if (w[0] != w[1] || w[1] != w[2]) ++colours;
    }
    EXPECT_GT(colours, 0) << "the fixture has no colour to show";
  }
};

// ImageMagick writes a two-colour picture as a 1-bit palette image with
// 16-bit map values (each byte x 257).
TEST_P(BilevelPaletteTest, ImageMagickFilesDrawnThroughTheirMaps) {
  const std::string commands[] = {
      // a width of 37: rows end in padding bits
      "-size 37x23 xc:'#1e90ff' -fill '#ff6a10' -draw 'circle 18,11 18,2' "
      "-draw 'line 0,0 36,22' -compress none",
      "-size 37x23 xc:'#1e90ff' -fill '#ff6a10' -draw 'circle 18,11 18,2' -compress lzw "
      "-define tiff:rows-per-strip=5",
      "-size 64x40 xc:'#20c040' -fill '#c02080' -draw 'rectangle 5,3 50,30' -compress rle "
      "-define tiff:rows-per-strip=16",
      "-size 9x70 xc:'#80ff00' -fill '#4000c0' -draw 'line 0,0 8,69' -compress lzw -define "
      "tiff:endian=msb",
  };
  for (const std::string& options : commands) {
    SCOPED_TRACE(options);
    const std::string command = "/usr/bin/convert +antialias " + options + " -type Palette " +
                                drive().File("PAL1.TIF") + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "ImageMagick (scripts/setup.sh installs it)";
    ExpectDrawnAsLibtiff("PAL1.TIF");
  }
  ExpectNothingOutstanding();
}

// libtiff's own writer, both byte orders, every compression that a 1-bit
// image can have here; map values byte x 257.
TEST_P(BilevelPaletteTest, LibtiffFilesDrawnThroughTheirMaps) {
  struct Case {
    int compression;
    int rowsPerStrip;
    int width;
    int height;
  };
  const Case cases[] = {{1, 0, 13, 7},     {1, 3, 77, 20}, {5, 4, 100, 21},
                        {32773, 5, 70, 9}, {2, 0, 40, 11}, {2, 16, 2000, 33}};
  for (bool bigEndian : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << "compression " << c.compression << " rows/strip " << c.rowsPerStrip << " "
                   << c.width << "x" << c.height << (bigEndian ? " MM" : " II"));
      testing::TiffImage image = testing::ImageOf(
          {1, 1, 3, c.compression, 1, c.rowsPerStrip, c.width, c.height}, bigEndian);
      // red 0xC0, 0x10; green 0x20, 0xE0; blue 0x70, 0x30
      for (int v : {0xC0, 0x10, 0x20, 0xE0, 0x70, 0x30}) {
        image.colorMap.push_back(static_cast<std::uint16_t>(v * 257));
      }
      image.rows =
          c.compression == 2
              ? testing::GradientRows(image)
              : testing::RandomRows(image, static_cast<std::uint32_t>(c.width * 7 + c.height));
      ASSERT_EQ(testing::WriteTiff(drive().File("PAL1.TIF"), image), "");
      ExpectDrawnAsLibtiff("PAL1.TIF");
    }
  }
  ExpectNothingOutstanding();
}

KVTIFF_HOST_TEST_SUITE(BilevelPaletteTest);

}  // namespace
}  // namespace kvtiff
