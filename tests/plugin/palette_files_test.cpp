// Palette files as real writers make them, and files the plug-in must refuse
// rather than draw wrongly, through the whole import: XGETINFO and XGETVIDEO
// of the linked plug-in on the emulated host, against libtiff's decoding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "harness/tiff_builder.h"
#include "harness/tiff_fixtures.h"
#include "tests/host_fixture.h"

namespace kvtiff {
namespace {

using hostsim::Picture;

// An RGB image in one strip whose directory has tile tags as well, as some
// writers leave them: read as strips, its tiles would be drawn as noise.
testing::TiffBuilder StripsAndTiles() {
  testing::TiffImage image;
  image.width = 32;
  image.height = 32;
  testing::TiffBuilder b = testing::SimpleTiff(image);
  b.Long(322, {16}).Long(323, {16}).Long(324, {8, 8, 8, 8}).Long(325, {768, 768, 768, 768});
  return b;
}

class PaletteFilesTest : public testing::HostTest {
 protected:
  // Imports the file, asks what it is and draws frame 0 at 1:1; the
  // result of XGETINFO, then of XGETVIDEO when the first was 0.
  std::uint8_t Draw(const std::string& name, Picture* picture) {
    const std::int16_t id = ImportExisting(name);
    const hostsim::ImageInfo info = host().GetInfo(id);
    std::uint8_t result = info.result;
    if (result == 0) {
      const int w = info.bounds.right - info.bounds.left;
      const int h = info.bounds.bottom - info.bounds.top;
      const std::int16_t map = host().NewPixelMap(w, h);
      result = host().GetVideo(
          id, 0, map, Rect{0, 0, static_cast<std::int16_t>(w), static_cast<std::int16_t>(h)});
      *picture = host().ReadPixelMap(map);
      host().DisposePixelMap(map);
    }
    RemoveImport(id);
    return result;
  }

  // Runs a writer's command line; the test fails when it does not succeed.
  void Run(const std::string& command) {
    ASSERT_EQ(std::system((command + " 2>&1").c_str()), 0) << command;
  }

  // The drawing of name equals libtiff's decoding of it, pixel for pixel.
  void ExpectDrawnAsLibtiff(const std::string& name) {
    const std::optional<testing::Rgba> want = testing::ReadReferenceRgba(drive().File(name));
    ASSERT_TRUE(want.has_value());
    Picture got;
    ASSERT_EQ(Draw(name, &got), 0);
    ASSERT_EQ(got.width, want->width);
    ASSERT_EQ(got.height, want->height);
    int mismatches = 0;
    for (std::size_t i = 0; i < got.pixels.size() / 4 && mismatches < 5; ++i) {
      const std::uint8_t* g = &got.pixels[4 * i];
      const std::uint8_t* w = &want->pixels[4 * i];
      if (g[2] != w[0] || g[1] != w[1] || g[0] != w[2]) {
        ++mismatches;
        ADD_FAILURE() << "pixel " << i % static_cast<std::size_t>(got.width) << ","
                      << i / static_cast<std::size_t>(got.width) << ": drew " << int{g[2]} << ","
                      << int{g[1]} << "," << int{g[0]} << ", libtiff " << int{w[0]} << ","
                      << int{w[1]} << "," << int{w[2]};
      }
    }
  }

  // A palette image written by libtiff: bits per index, a map of full
  // 16-bit values (65535 is full intensity; low bytes carry no meaning).
  void WritePalette(const std::string& name, int bits, bool bigEndian, int compression) {
    testing::TiffImage image = testing::ImageOf({1, bits, 3, compression, 1, 5, 37, 23}, bigEndian);
    std::mt19937 random(static_cast<std::uint32_t>(bits * 7 + compression));
    for (int i = 0; i < 3 << bits; ++i)
      image.colorMap.push_back(static_cast<std::uint16_t>(random()));
    image.rows = testing::RandomRows(image, static_cast<std::uint32_t>(bits));
    ASSERT_EQ(testing::WriteTiff(drive().File(name), image), "");
  }

  // A 16-bit-per-channel PPM of colours random in all 16 bits, each pixel
  // one of colours: ImageMagick's palette files keep those values.
  void WriteDeepPpm(const std::string& name, int colours) {
    constexpr int kWidth = 41;
    constexpr int kHeight = 19;
    std::mt19937 random(static_cast<std::uint32_t>(colours));
    std::vector<std::uint16_t> palette(3 * static_cast<std::size_t>(colours));
    for (auto& v : palette) v = static_cast<std::uint16_t>(random());
    std::ofstream out(drive().File(name), std::ios::binary);
    out << "P6\n" << kWidth << " " << kHeight << "\n65535\n";
    for (int i = 0; i < kWidth * kHeight; ++i) {
      const std::size_t c = random() % static_cast<std::size_t>(colours);
      for (int ch = 0; ch < 3; ++ch) {
        const std::uint16_t v = palette[3 * c + static_cast<std::size_t>(ch)];
        out.put(static_cast<char>(v >> 8)).put(static_cast<char>(v & 0xFF));
      }
    }
  }
};

// Palette files with 16-bit colour maps, 4 and 8 bits per index, both byte
// orders, from libtiff, tiffcp, ImageMagick and Pillow.
TEST_P(PaletteFilesTest, SixteenBitMapsDrawnAsLibtiff) {
  const std::string dir = drive().path() + "/";
  struct Written {
    int bits;
    bool bigEndian;
    int compression;
    const char* name;
  } written[] = {
      {8, false, 1, "lt8.tif"},  {8, true, 1, "lt8mm.tif"},     {4, false, 1, "lt4.tif"},
      {4, true, 5, "lt4mm.tif"}, {8, true, 32773, "lt8pb.tif"}, {8, false, 5, "lt8lzw.tif"},
  };
  for (const Written& w : written) {
    SCOPED_TRACE(w.name);
    WritePalette(w.name, w.bits, w.bigEndian, w.compression);
    ExpectDrawnAsLibtiff(w.name);
  }
  WriteDeepPpm("few.ppm", 12);
  WriteDeepPpm("many.ppm", 200);
  const std::string magick = "/usr/bin/convert ";
  const std::string python = "/usr/bin/python3 -c \"from PIL import Image; import sys; ";
  const struct {
    std::string command;
    const char* name;
  } commands[] = {
      {"tiffcp -B -c lzw " + dir + "lt8.tif " + dir + "cp8.tif", "cp8.tif"},
      {"tiffcp -L -c packbits -r 3 " + dir + "lt4mm.tif " + dir + "cp4.tif", "cp4.tif"},
      {"tiffcp -B -c none -r 1 " + dir + "lt4.tif " + dir + "cp4mm.tif", "cp4mm.tif"},
      // 12 colours: a 4-bit palette; 200: an 8-bit one.
      {magick + dir + "few.ppm -type Palette " + dir + "im4.tif", "im4.tif"},
      {magick + dir + "many.ppm -type Palette " + dir + "im8.tif", "im8.tif"},
      {magick + dir + "few.ppm -type Palette -define tiff:endian=msb -compress lzw " + dir +
           "im4mm.tif",
       "im4mm.tif"},
      {magick + dir + "many.ppm -type Palette -define tiff:endian=msb " + dir + "im8mm.tif",
       "im8mm.tif"},
      {python + "Image.open(sys.argv[1]).convert('RGB').convert('P').save(sys.argv[2])\" " + dir +
           "many.ppm " + dir + "pil8.tif",
       "pil8.tif"},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c.command);
    Run(c.command);
    ExpectDrawnAsLibtiff(c.name);
  }
  ExpectNothingOutstanding();
}

// Files that would be drawn wrongly are refused with 3 by XGETINFO: tiles
// from tiffcp, tiles beside strip tags that would draw them as noise, a
// one-sample palette of 8 bits without a map, a LONG size beyond 16 bits.
TEST_P(PaletteFilesTest, RefusedFiles) {
  const std::string dir = drive().path() + "/";
  testing::TiffImage rgb = testing::ImageOf({3, 8, 2, 1, 1, 0, 40, 35}, false);
  rgb.rows = testing::RandomRows(rgb, 5);
  ASSERT_EQ(testing::WriteTiff(drive().File("rgb.tif"), rgb), "");
  WritePalette("pal.tif", 8, true, 1);
  Run("tiffcp -t -w 16 -l 16 " + dir + "rgb.tif " + dir + "tiled.tif");
  Run("tiffcp -t -w 32 -l 16 -c lzw " + dir + "pal.tif " + dir + "tiledpal.tif");
  Run("tiffcp -B -t -w 16 -l 32 -c packbits " + dir + "rgb.tif " + dir + "tiledmm.tif");

  testing::TiffImage plain;
  plain.samplesPerPixel = 1;
  plain.photometric = 3;
  testing::SimpleTiff(plain).Write(drive().File("nomap.tif"));
  StripsAndTiles().Write(drive().File("both.tif"));
  {
    // Read as 16 bits, 65552 would be a width of 16 that the strip fills.
    testing::TiffBuilder wide;
    const std::uint32_t strip = wide.AddData(std::vector<std::uint8_t>(16, 0x80));
    wide.Long(256, {65552}).Long(257, {1}).Long(273, {strip}).Long(279, {16});
    wide.Short(258, {8}).Write(drive().File("wide.tif"));
  }
  for (const char* name :
       {"tiled.tif", "tiledpal.tif", "tiledmm.tif", "both.tif", "nomap.tif", "wide.tif"}) {
    SCOPED_TRACE(name);
    Picture unused;
    EXPECT_EQ(Draw(name, &unused), 3);
  }
  ExpectNothingOutstanding();
}

// Layouts that are drawn as another file is: a palette image whose map is
// never read draws as its samples say (three samples as RGB, one bit as
// black is zero), and a FillOrder other than 2 is the usual order.
TEST_P(PaletteFilesTest, DrawnAsTheirPlainTwins) {
  testing::TiffImage rgb = testing::ImageOf({3, 8, 2, 1, 1, 0, 9, 5}, false);
  rgb.rows = testing::RandomRows(rgb, 3);
  testing::TiffImage bits = testing::ImageOf({1, 1, 1, 1, 1, 0, 21, 6}, false);
  bits.rows = testing::RandomRows(bits, 4);
  struct Case {
    const char* name;
    testing::TiffBuilder file;
    testing::TiffBuilder twin;
  } cases[] = {
      {"three samples marked palette", testing::SimpleTiff(rgb).Short(262, {3}),
       testing::SimpleTiff(rgb)},
      {"one bit marked palette, no map", testing::SimpleTiff(bits).Short(262, {3}),
       testing::SimpleTiff(bits)},
      {"fill order 3", testing::SimpleTiff(rgb).Short(266, {3}), testing::SimpleTiff(rgb)},
      {"fill order 0", testing::SimpleTiff(rgb).Short(266, {0}), testing::SimpleTiff(rgb)},
      {"fill order 1 as LONG", testing::SimpleTiff(rgb).Long(266, {1}), testing::SimpleTiff(rgb)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.file.Write(drive().File("file.tif"));
    c.twin.Write(drive().File("twin.tif"));
    Picture got;
    Picture want;
    ASSERT_EQ(Draw("file.tif", &got), 0);
    ASSERT_EQ(Draw("twin.tif", &want), 0);
    EXPECT_EQ(got.pixels, want.pixels);
  }
  ExpectNothingOutstanding();
}

// Tiled frames within a sequence: their requests fail with 1, the others
// draw.
TEST_P(PaletteFilesTest, TiledFrameOfASequence) {
  const std::string dir = drive().path() + "/";
  testing::TiffImage rgb = testing::ImageOf({3, 8, 2, 1, 1, 0, 32, 32}, false);
  rgb.rows = testing::RandomRows(rgb, 9);
  ASSERT_EQ(testing::WriteTiff(drive().File("CLIP000.TIF"), rgb), "");
  Run("tiffcp -t -w 16 -l 16 " + dir + "CLIP000.TIF " + dir + "CLIP001.TIF");
  Run("tiffcp " + dir + "CLIP000.TIF " + dir + "CLIP002.TIF");
  StripsAndTiles().Write(drive().File("CLIP003.TIF"));
  const std::int16_t id = ImportExisting("CLIP000.TIF", true);
  ASSERT_EQ(host().GetInfo(id).result, 0);
  const std::int16_t map = host().NewPixelMap(32, 32);
  for (int frame = 0; frame < 4; ++frame) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(host().GetVideo(id, frame * 600, map, Rect{0, 0, 32, 32}), frame % 2 ? 1 : 0);
  }
  host().DisposePixelMap(map);
  RemoveImport(id);
  ExpectNothingOutstanding();
}

KVTIFF_HOST_TEST_SUITE(PaletteFilesTest);

}  // namespace
}  // namespace kvtiff
