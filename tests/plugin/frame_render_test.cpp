#include "plugin/frame_render.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>

#include "codec/lzw.h"
#include "codec/lzw_old_style.h"
#include "codec/packbits.h"
#include "codec/predictor.h"
#include "harness/old_style_lzw.h"
#include "harness/tiff_builder.h"
#include "harness/tiff_fixtures.h"
#include "host/tiff_info.h"
#include "platform/control.h"
#include "tests/host_fixture.h"
#include "tests/plugin/marked_destination.h"
#include "writer/tiff_writer.h"

namespace kvtiff {
namespace {

using hostsim::Picture;

class FrameRenderTest : public testing::HostTest {
 protected:
  // Draws the frame at time into a new w x h picture at destRect (the whole
  // picture by default).
  // The picture starts as the marker (marked_destination.h) in every pixel.
  Picture Draw(std::int16_t id, std::int32_t time, int w, int h, std::uint8_t* result,
               std::optional<Rect> destRect = std::nullopt) {
    const std::int16_t map = testing::NewMarkedPixelMap(host(), w, h);
    *result = host().GetVideo(
        id, time, map,
        destRect.value_or(Rect{0, 0, static_cast<std::int16_t>(w), static_cast<std::int16_t>(h)}));
    Picture picture = host().ReadPixelMap(map);
    host().DisposePixelMap(map);
    return picture;
  }

  // Imports a file, describes it and draws frame 0 at its own size; a frame
  // drawn leaves no pixel undrawn. before runs between the two on the
  // import's id.
  Picture DrawAtOneToOne(const std::string& name, std::uint8_t* result,
                         const std::function<void(std::int16_t)>& before = {}) {
    const std::int16_t id = ImportExisting(name);
    const hostsim::ImageInfo info = host().GetInfo(id);
    EXPECT_EQ(info.result, 0);
    if (before) before(id);
    Picture p = Draw(id, 0, info.bounds.right, info.bounds.bottom, result);
    if (*result == 0) {
      EXPECT_EQ(testing::MarkedPixels(p), 0) << name;
    }
    ExpectNothingOutstanding();
    RemoveImport(id);
    return p;
  }

  // Writes `strip` as the one strip of an image of plain's size and kind
  // (8-bit RGB, or 1-bit white-is-zero), with the compression and perhaps
  // the predictor, and expects it to draw as plain, its rows stored
  // uncompressed in 5-row strips.
  void ExpectOneStripDrawsAsPlain(testing::TiffImage plain, const std::vector<std::uint8_t>& strip,
                                  std::uint16_t compression, bool predictor) {
    plain.rowsPerStrip = 5;
    testing::WriteFile(drive().File("PLAIN.TIF"), testing::SimpleTiff(plain).Build());
    testing::TiffBuilder b;
    const std::uint32_t at = b.AddData(strip);
    b.Long(256, {static_cast<std::uint32_t>(plain.width)})
        .Long(257, {static_cast<std::uint32_t>(plain.height)});
    if (plain.bitsPerSample == 1) {
      b.Short(258, {1}).Short(262, {0}).Short(277, {1});
    } else {
      b.Short(258, {8, 8, 8}).Short(262, {2}).Short(277, {3});
    }
    b.Short(259, {compression});
    b.Long(278, {static_cast<std::uint32_t>(plain.height)});
    b.Long(273, {at}).Long(279, {static_cast<std::uint32_t>(strip.size())});
    if (predictor) b.Short(317, {2});
    testing::WriteFile(drive().File("BANDS.TIF"), b.Build());

    std::uint8_t result = 99;
    const Picture want = DrawAtOneToOne("PLAIN.TIF", &result);
    ASSERT_EQ(result, 0);
    const Picture got = DrawAtOneToOne("BANDS.TIF", &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(got.pixels, want.pixels);
  }

  // Sets a field of the description stored in the import's record.
  void EditStoredDescription(std::int16_t id,
                             const std::function<void(const TiffInfoView&)>& edit) {
    const HostHandle stored = host().StoredDescription(id);
    ASSERT_NE(stored, kNullAddress);
    edit(TiffInfoView(BlockBytes(stored, tiff_info::kBaseSize)));
  }
};

// Pixels that differ between our picture (blue, green, red, fourth) and
// libtiff's RGBA, the fourth byte compared only with alpha; the first few are
// reported as failures when report is set.
int Mismatches(const Picture& got, const testing::Rgba& want, bool alpha, bool report) {
  if (got.width != want.width || got.height != want.height) {
    if (report)
      ADD_FAILURE() << "drew " << got.width << "x" << got.height << ", libtiff " << want.width
                    << "x" << want.height;
    return got.width * got.height + 1;
  }
  int mismatches = 0;
  for (std::size_t i = 0; i < got.pixels.size() / 4; ++i) {
    const std::uint8_t* g = &got.pixels[4 * i];
    const std::uint8_t* w = &want.pixels[4 * i];
    if (g[2] == w[0] && g[1] == w[1] && g[0] == w[2] && (!alpha || g[3] == w[3])) continue;
    if (report && ++mismatches <= 5) {
      ADD_FAILURE() << "pixel " << i % static_cast<std::size_t>(got.width) << ","
                    << i / static_cast<std::size_t>(got.width) << ": drew B" << int{g[0]} << " G"
                    << int{g[1]} << " R" << int{g[2]} << " A" << int{g[3]} << ", libtiff R"
                    << int{w[0]} << " G" << int{w[1]} << " B" << int{w[2]} << " A" << int{w[3]};
    } else if (!report) {
      ++mismatches;
    }
  }
  return mismatches;
}

// What libtiff decodes, we draw: every layout the reader takes, at 1:1,
// pixel for pixel. (1-bit palette images: bilevel_palette_test.cpp.)
TEST_P(FrameRenderTest, MatchesLibtiff) {
  const testing::ImageShape layouts[] = {
      // uncompressed
      {3, 8, 2, 1, 1, 0, 17, 9},
      {3, 8, 2, 1, 1, 1, 31, 40},
      {4, 8, 2, 1, 1, 7, 20, 33},
      {1, 8, 1, 1, 1, 16, 13, 50},
      {1, 8, 0, 1, 1, 17, 13, 50},
      {1, 8, 3, 1, 1, 5, 64, 20},
      {1, 1, 0, 1, 1, 3, 10, 20},
      {1, 1, 1, 1, 1, 0, 77, 21},
      {1, 4, 1, 1, 1, 4, 9, 9},
      {1, 4, 0, 1, 1, 0, 10, 9},
      {1, 4, 3, 1, 1, 2, 11, 5},
      {3, 4, 2, 1, 1, 0, 7, 5},
      {3, 8, 2, 1, 1, 0, 2000, 17},
      // LZW
      {3, 8, 2, 5, 1, 0, 40, 30},
      {3, 8, 2, 5, 2, 8, 41, 30},
      {4, 8, 2, 5, 2, 16, 33, 33},
      {1, 8, 1, 5, 2, 3, 50, 10},
      {1, 8, 3, 5, 1, 4, 30, 30},
      {1, 1, 0, 5, 1, 9, 100, 20},
      {3, 8, 2, 5, 2, 1, 2000, 4},
      {1, 4, 1, 5, 1, 0, 9, 9},
      // PackBits
      {3, 8, 2, 32773, 1, 0, 40, 30},
      {3, 8, 2, 32773, 2, 5, 40, 30},
      {1, 8, 0, 32773, 1, 7, 9, 20},
      {1, 1, 0, 32773, 1, 4, 70, 9},
      {4, 8, 2, 32773, 1, 40, 500, 60},
      // CCITT Modified Huffman
      {1, 1, 0, 2, 1, 0, 8, 5},
      {1, 1, 0, 2, 1, 3, 1, 10},
      {1, 1, 0, 2, 1, 10, 1728, 30},
      {1, 1, 0, 2, 1, 16, 2000, 40},
  };
  for (bool bigEndian : {false, true}) {
    for (const testing::ImageShape& l : layouts) {
      SCOPED_TRACE(::testing::Message()
                   << l.samples << "x" << l.bits << " photometric " << l.photometric
                   << " compression " << l.compression << " predictor " << l.predictor
                   << " rows/strip " << l.rowsPerStrip << " " << l.width << "x" << l.height
                   << (bigEndian ? " MM" : " II"));
      testing::TiffImage image = testing::ImageOf(l, bigEndian);
      for (int i = 0; i < 3 << l.bits && l.photometric == 3; ++i) {
        // 16-bit maps scaled by 257 in little-endian files, by 256 in the
        // others: both are read as 8-bit intensities.
        image.colorMap.push_back(
            static_cast<std::uint16_t>((i * 89 + 3) % 256 * (bigEndian ? 256 : 257)));
      }
      // Bilevel fax-like content compresses; random content tests literals.
      image.rows =
          (l.compression == 2 || (l.bits == 1 && l.width > 50))
              ? testing::GradientRows(image)
              : testing::RandomRows(image, static_cast<std::uint32_t>(l.width * 31 + l.height));
      const std::string path = drive().File("layout.tif");
      ASSERT_EQ(testing::WriteTiff(path, image), "");
      std::optional<testing::Rgba> want = testing::ReadReferenceRgba(path);
      if (!want && l.bits == 4 && l.samples == 3) {
        // libtiff's RGBA reading has no 4-bit RGB: each sample is v x 17.
        want = testing::Rgba{l.width, l.height, {}};
        for (int y = 0; y < l.height; ++y) {
          for (int x = 0; x < l.width * 3; ++x) {
            const std::uint8_t b =
                image.rows[static_cast<std::size_t>(y) * testing::StoredRowBytes(image) + x / 2];
            want->pixels.push_back(static_cast<std::uint8_t>((x % 2 ? b & 15 : b >> 4) * 17));
            if (x % 3 == 2) want->pixels.push_back(255);
          }
        }
      }
      ASSERT_TRUE(want.has_value());
      std::uint8_t result = 99;
      const Picture got = DrawAtOneToOne("layout.tif", &result);
      ASSERT_EQ(result, 0);
      ASSERT_EQ(got.width, l.width);
      ASSERT_EQ(got.height, l.height);
      Mismatches(got, *want, l.samples == 4, true);
    }
  }
  ExpectNothingOutstanding();
}

// Files as other writers make them: tiffcp's conversions and Pillow's own
// writer, drawn as libtiff decodes them.
TEST_P(FrameRenderTest, OtherWritersFiles) {
  const std::string source = drive().File("source.tif");
  testing::TiffImage image = testing::ImageOf({3, 8, 2, 1, 1, 0, 45, 37}, false);
  image.rows = testing::RandomRows(image, 11);
  ASSERT_EQ(testing::WriteTiff(source, image), "");
  const std::string dir = drive().path();
  const char* python =
      "/usr/bin/python3 -c \"from PIL import Image; import sys; "
      "im = Image.open(sys.argv[1]); ";
  const std::string commands[] = {
      "tiffcp -B -c lzw:2 -r 5 " + source + " " + dir + "/out.tif",
      "tiffcp -L -c packbits -s -r 7 " + source + " " + dir + "/out.tif",
      "tiffcp -c none -r 1 " + source + " " + dir + "/out.tif",
      std::string(python) + "im.save(sys.argv[2])\" " + source + " " + dir + "/out.tif",
      std::string(python) + "im.convert('L').save(sys.argv[2], compression='packbits')\" " +
          source + " " + dir + "/out.tif",
      std::string(python) + "im.convert('P').save(sys.argv[2], compression='tiff_lzw')\" " +
          source + " " + dir + "/out.tif",
      std::string(python) + "im.convert('1').save(sys.argv[2], compression='tiff_ccitt')\" " +
          source + " " + dir + "/out.tif",
      std::string(python) + "im.convert('RGBA').save(sys.argv[2], compression='tiff_lzw')\" " +
          source + " " + dir + "/out.tif",
  };
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0)
        << "the writer failed (scripts/setup.sh installs it)";
    const std::optional<testing::Rgba> want = testing::ReadReferenceRgba(dir + "/out.tif");
    ASSERT_TRUE(want.has_value());
    std::uint8_t result = 99;
    const Picture got = DrawAtOneToOne("out.tif", &result);
    ASSERT_EQ(result, 0);
    ASSERT_EQ(got.width, want->width);
    ASSERT_EQ(got.height, want->height);
    ASSERT_EQ(Mismatches(got, *want, false, true), 0);
  }
  ExpectNothingOutstanding();
}

// The fill order a file's directory gives (1 when it gives none), as libtiff
// reads it; 0 when libtiff can't open the file.
int LibtiffFillOrder(const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return 0;
  std::uint16_t fillOrder = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
  TIFFClose(tif);
  return fillOrder;
}

// Files whose strips store each byte's bits least significant first, from
// tiffcp, Pillow and fax2tiff, at 1, 4 and 8 bits, uncompressed, LZW,
// PackBits and Modified Huffman, drawn as libtiff decodes them. Each is drawn
// twice from a description that says fill order 1 and then 2: the first
// picture must differ (the file's bits really are reversed) and the second
// match. The test sets the stored description's fill order itself, so it
// shows the drawing whatever the parser records.
TEST_P(FrameRenderTest, FillOrderTwoMatchesLibtiff) {
  const std::string dir = drive().path();
  struct Source {
    const char* name;
    testing::ImageShape layout;
    bool gradient;
  } sources[] = {
      {"bilevel.tif", {1, 1, 0, 1, 1, 0, 61, 23}, false},
      {"grey4.tif", {1, 4, 1, 1, 1, 0, 21, 9}, false},
      {"grey8.tif", {1, 8, 1, 1, 1, 5, 19, 17}, false},
      {"rgb.tif", {3, 8, 2, 1, 1, 4, 23, 13}, false},
      {"fax.tif", {1, 1, 0, 2, 1, 8, 61, 23}, true},
  };
  for (const Source& source : sources) {
    testing::TiffImage image = testing::ImageOf(source.layout, false);
    image.rows =
        source.gradient
            ? testing::GradientRows(image)
            : testing::RandomRows(image, static_cast<std::uint32_t>(source.layout.width * 7 + 1));
    ASSERT_EQ(testing::WriteTiff(drive().File(source.name), image), "");
  }
  const std::string out = dir + "/out.tif";
  auto tiffcp = [&](const std::string& options, const char* source) {
    return "tiffcp -f lsb2msb " + options + " " + dir + "/" + source + " " + out;
  };
  auto pillow = [&](const std::string& save, const char* source) {
    return "/usr/bin/python3 -c \"from PIL import Image; import sys; "
           "Image.open(sys.argv[1])." +
           save + "\" " + dir + "/" + source + " " + out;
  };
  // fax2tiff takes a raw fax stream: the strip of a Group 3 file, which
  // Pillow finds by the file's own strip tags.
  const std::string rawFax = "tiffcp -c g3:1d " + dir + "/bilevel.tif " + dir +
                             "/g3.tif && /usr/bin/python3 -c \""
                             "from PIL import Image; import sys; im = Image.open(sys.argv[1]); "
                             "data = open(sys.argv[1], 'rb').read(); "
                             "open(sys.argv[2], 'wb').write(b''.join(data[o:o + n] for o, n in "
                             "zip(im.tag_v2[273], im.tag_v2[279])))\" " +
                             dir + "/g3.tif " + dir + "/raw.g3 && ";
  const std::string commands[] = {
      tiffcp("-c none", "bilevel.tif"),
      tiffcp("-c none", "grey4.tif"),
      tiffcp("-c none -r 3", "grey8.tif"),
      tiffcp("-c none", "rgb.tif"),
      tiffcp("-c lzw", "bilevel.tif"),
      tiffcp("-c lzw", "grey4.tif"),
      tiffcp("-c lzw:2", "rgb.tif"),
      tiffcp("-c packbits", "grey8.tif"),
      tiffcp("", "fax.tif"),  // Modified Huffman, as the source has it
      pillow("save(sys.argv[2], compression='tiff_ccitt', tiffinfo={266: 2})", "fax.tif"),
      pillow("save(sys.argv[2], compression='tiff_lzw', tiffinfo={266: 2})", "rgb.tif"),
      rawFax + "fax2tiff -M -X 61 -z -o " + out + " " + dir + "/raw.g3",
  };
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    std::filesystem::remove(out);
    ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0)
        << "the writer failed (scripts/setup.sh installs it)";
    ASSERT_EQ(LibtiffFillOrder(out), 2);
    const std::optional<testing::Rgba> want = testing::ReadReferenceRgba(out);
    ASSERT_TRUE(want.has_value());
    for (std::int16_t fillOrder : {1, 2}) {
      SCOPED_TRACE(fillOrder);
      std::uint8_t result = 99;
      const Picture got = DrawAtOneToOne("out.tif", &result, [&](std::int16_t id) {
        EditStoredDescription(id, [&](const TiffInfoView& d) {
          // The parser stores the file's own fill order; 1 is forced only to
          // show that the reversal is what makes the picture right.
          EXPECT_EQ(d.fillOrder(), 2);
          d.setFillOrder(fillOrder);
        });
      });
      ASSERT_EQ(result, 0);
      if (fillOrder == 1) {
        EXPECT_GT(Mismatches(got, *want, false, false), 0);
      } else {
        EXPECT_EQ(Mismatches(got, *want, false, true), 0);
      }
    }
  }
  ExpectNothingOutstanding();
}

// Uncompressed rows are read 16 at a time across strips that end mid-row,
// in whatever order the strips lie in the file.
TEST_P(FrameRenderTest, UncompressedFillsRunAcrossStrips) {
  testing::TiffImage image;
  image.width = 100;  // 300 bytes a row
  image.height = 37;
  const auto pixels = testing::SimplePixels(image);
  testing::TiffBuilder b;
  std::vector<std::uint32_t> offsets, counts;
  std::vector<std::vector<std::uint8_t>> strips;
  for (std::size_t at = 0; at < pixels.size(); at += 1000) {
    const std::size_t n = std::min<std::size_t>(1000, pixels.size() - at);
    strips.emplace_back(pixels.begin() + static_cast<std::ptrdiff_t>(at),
                        pixels.begin() + static_cast<std::ptrdiff_t>(at + n));
    counts.push_back(static_cast<std::uint32_t>(n));
  }
  offsets.resize(strips.size());
  for (std::size_t i = strips.size(); i-- > 0;) offsets[i] = b.AddData(strips[i]);
  b.Long(256, {100}).Long(257, {37}).Short(258, {8, 8, 8}).Short(262, {2}).Short(277, {3});
  b.Long(273, offsets).Long(279, counts);
  Import("strips.tif", b.Build());
  std::uint8_t result = 99;
  const Picture p = DrawAtOneToOne("strips.tif", &result);
  ASSERT_EQ(result, 0);
  for (std::size_t i = 0; i < 100u * 37; ++i) {
    ASSERT_EQ(p.pixels[4 * i + 2], pixels[3 * i]) << i;
    ASSERT_EQ(p.pixels[4 * i + 1], pixels[3 * i + 1]) << i;
    ASSERT_EQ(p.pixels[4 * i], pixels[3 * i + 2]) << i;
  }
  ExpectNothingOutstanding();
}

TEST(MapRectTest, BandsTileTheDestination) {
  const Rect image{0, 0, 320, 100};
  const Rect dest{100, 50, 420, 250};
  std::int16_t expectedTop = 50;
  for (int row = 0; row < 100; row += 16) {
    const int g = std::min(16, 100 - row);
    Rect band{0, static_cast<std::int16_t>(row), 320, static_cast<std::int16_t>(row + g)};
    MapRect(band, image, dest);
    EXPECT_EQ(band.left, 100);
    EXPECT_EQ(band.right, 420);
    EXPECT_EQ(band.top, expectedTop) << row;
    EXPECT_EQ(band.bottom, 50 + 200 * (row + g) / 100);
    expectedTop = band.bottom;
  }
  EXPECT_EQ(expectedTop, 250);
  Rect second{0, 16, 320, 32};
  MapRect(second, image, dest);
  EXPECT_EQ(second.top, 82);
  EXPECT_EQ(second.bottom, 114);
  // Shrinking, and a destination that runs right to left.
  Point p{7, 3};
  MapPoint(p, Rect{0, 0, 10, 10}, Rect{0, 0, 3, 3});
  EXPECT_EQ(p.x, 2);
  EXPECT_EQ(p.y, 0);
  Point q{2, 0};
  MapPoint(q, Rect{0, 0, 10, 10}, Rect{100, 0, 0, 10});
  EXPECT_EQ(q.x, 80);
}

// A 320 x 100 image drawn into 100,50 - 420,250: seven bands that cover the
// rectangle exactly, and nothing outside it.
TEST_P(FrameRenderTest, ScaledIntoDestination) {
  testing::TiffImage image;
  image.width = 320;
  image.height = 100;
  image.rows.assign(320 * 100 * 3, 0);
  for (std::size_t i = 0; i < image.rows.size(); ++i)
    image.rows[i] = static_cast<std::uint8_t>(1 + i / 960 % 200);
  const std::int16_t id = Import("wide.tif", testing::SimpleTiff(image).Build());
  ASSERT_EQ(host().GetInfo(id).result, 0);
  host().ResetCounters();
  std::uint8_t result = 99;
  const Picture p = Draw(id, 0, 500, 300, &result, Rect{100, 50, 420, 250});
  ASSERT_EQ(result, 0);
  EXPECT_EQ(host().CallCount(hostsim::Service::kHostCopyPixels), 7);
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 500; ++x) {
      const bool inside = x >= 100 && x < 420 && y >= 50 && y < 250;
      ASSERT_EQ(!testing::IsMarked(p, x, y), inside) << x << "," << y;
      // Nearest-neighbour rows stay within the band they come from.
      if (inside) {
        const std::uint8_t red = p.pixels[4 * (static_cast<std::size_t>(y) * 500 + x) + 2];
        ASSERT_EQ(red, 1 + (y - 50) / 2) << x << "," << y;
      }
    }
  }
  ExpectNothingOutstanding();
  RemoveImport(id);
}

TEST_P(FrameRenderTest, SequenceFrames) {
  // Three files of different sizes, colours 10, 20, 30.
  const int sizes[][2] = {{8, 4}, {16, 8}, {3, 30}};
  for (int i = 0; i < 3; ++i) {
    testing::TiffImage image;
    image.width = sizes[i][0];
    image.height = sizes[i][1];
    image.rows.assign(image.width * image.height * 3, static_cast<std::uint8_t>(10 * (i + 1)));
    char name[32];
    std::snprintf(name, sizeof name, "SEQ%02d.TIF", i + 1);
    testing::WriteFile(drive().File(name), testing::SimpleTiff(image).Build());
  }
  const std::int16_t id = ImportExisting("SEQ01.TIF", true);
  ASSERT_EQ(host().GetInfo(id).duration, 1800);
  struct Case {
    std::int32_t time;
    std::uint8_t result;
    std::uint8_t colour;
  } cases[] = {{0, 0, 10},   {599, 0, 10}, {600, 0, 20},  {1199, 0, 20},    {1200, 0, 30},
               {1800, 1, 0}, {-1, 0, 10},  {-600, 0, 10}, {600 * 500, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    std::uint8_t result = 99;
    // Every frame is scaled to the whole destination, whatever its size.
    const Picture p = Draw(id, c.time, 8, 4, &result);
    ASSERT_EQ(result, c.result);
    if (c.result != 0) {
      EXPECT_EQ(testing::MarkedPixels(p), 8 * 4) << "a failed frame draws nothing";
    } else {
      for (std::size_t i = 0; i < 8 * 4; ++i) ASSERT_EQ(p.pixels[4 * i], c.colour) << i;
    }
    ExpectNothingOutstanding();
  }
  // -600 is frame -1: the imported file, opened by its name and parsed anew.
  host().ResetCounters();
  std::uint8_t result = 99;
  Draw(id, -600, 8, 4, &result);
  EXPECT_EQ(host().CallCount(hostsim::Service::kHostOpenNamedFile), 1);
  EXPECT_EQ(host().CallCount(hostsim::Service::kHostOpenImportFile), 0);
  ExpectNothingOutstanding();
  RemoveImport(id);
}

TEST_P(FrameRenderTest, StillImageIgnoresTime) {
  testing::TiffImage image;
  const std::int16_t id = Import("STILL01.TIF", testing::SimpleTiff(image).Build());
  testing::WriteFile(drive().File("STILL02.TIF"), {1, 2, 3});
  ASSERT_EQ(host().GetInfo(id).result, 0);
  for (std::int32_t time : {0, 600, 6000, -600}) {
    std::uint8_t result = 99;
    Draw(id, time, 4, 3, &result);
    EXPECT_EQ(result, 0) << time;
  }
  ExpectNothingOutstanding();
  RemoveImport(id);
}

// Descriptions the request can't draw, or draws as nothing.
TEST_P(FrameRenderTest, UnusualDescriptions) {
  struct Case {
    const char* name;
    std::function<void(testing::TiffBuilder&)> build;
    std::uint8_t result;
  } cases[] = {
      {"height 0",
       [](testing::TiffBuilder& b) {
         b.Long(256, {4}).Long(257, {0}).Long(273, {8}).Long(279, {1});
       },
       0},
      {"width 0",
       [](testing::TiffBuilder& b) {
         b.Long(256, {0}).Long(257, {4}).Long(273, {8}).Long(279, {1});
       },
       1},
      {"width 0 and height 0",
       [](testing::TiffBuilder& b) {
         b.Long(256, {0}).Long(257, {0}).Long(273, {8}).Long(279, {1});
       },
       1},
      {"rows per strip 0, compressed",
       [](testing::TiffBuilder& b) {
         b.Long(256, {4})
             .Long(257, {4})
             .Short(259, {32773})
             .Long(278, {0})
             .Long(273, {8})
             .Long(279, {4});
       },
       1},
      {"rows per strip 32767 for 10 rows",
       [](testing::TiffBuilder& b) {
         b.Long(256, {4}).Long(257, {10}).Short(259, {32773}).Long(278, {32767});
         b.Long(273, {8}).Long(279, {4});
       },
       0},
      {"fewer strips than rows, compressed",
       [](testing::TiffBuilder& b) {
         b.Long(256, {4}).Long(257, {10}).Short(259, {32773}).Long(278, {2});
         b.Long(273, {8}).Long(279, {4});
       },
       0},
      {"predictor with 1-bit samples",
       [](testing::TiffBuilder& b) {
         b.Long(256, {8}).Long(257, {2}).Short(259, {32773}).Short(317, {2});
         b.Long(273, {8}).Long(279, {4});
       },
       1},
      {"strip larger than the file",
       [](testing::TiffBuilder& b) {
         b.Long(256, {4}).Long(257, {4}).Short(259, {5}).Long(273, {8}).Long(279, {100000});
       },
       1},
      {"strip of negative size",
       [](testing::TiffBuilder& b) {
         b.Long(256, {4}).Long(257, {4}).Short(259, {5}).Long(273, {8}).Long(279, {0x80000000u});
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TiffBuilder b;
    b.AddData({0x03, 1, 2, 3, 4, 0x80, 0x80, 0x80});
    c.build(b);
    const std::int16_t id = Import("odd.tif", b.Build());
    ASSERT_EQ(host().GetInfo(id).result, 0);
    std::uint8_t result = 99;
    Draw(id, 0, 10, 10, &result);
    EXPECT_EQ(result, c.result);
    ExpectNothingOutstanding();
    RemoveImport(id);
  }
}

// A file cut short in its strip data. The first fill reads rows 0 to 15;
// the second read comes back short with rows 16 to 19 and 10 bytes of row
// 20, which are drawn over what the buffer held from the first fill (rows 4
// to 15 from the 11th byte of row 4 on); the third read returns nothing and
// ends the request with 1, leaving rows 32 to 39 undrawn.
TEST_P(FrameRenderTest, TruncatedStripData) {
  testing::TiffImage image;
  image.width = 10;
  image.height = 40;
  auto bytes = testing::SimpleTiff(image).Build();
  const std::int16_t id = Import("cut.tif", bytes);
  ASSERT_EQ(host().GetInfo(id).result, 0);
  // Cut the file in the middle of row 20: strip data starts at 8.
  constexpr std::size_t kRowBytes = 30;
  bytes.resize(8 + 20 * kRowBytes + 10);
  testing::WriteFile(drive().File("cut.tif"), bytes);
  host().ResetCounters();
  std::uint8_t result = 99;
  const Picture p = Draw(id, 0, 10, 40, &result);
  // Two reads: the second, which the end of the file cuts short, is drawn;
  // the third would begin at the end of the file, so the frame fails there
  // without it.
  EXPECT_EQ(result, 1);
  EXPECT_EQ(host().CallCount(hostsim::Service::kHostReadFile), 2);
  EXPECT_EQ(host().CallCount(hostsim::Service::kHostCopyPixels), 2);
  const auto pixels = testing::SimplePixels(image);
  // The file byte that each byte of the 32 rows drawn comes from.
  auto source = [&](std::size_t drawnByte) {
    const std::size_t secondFill = 16 * kRowBytes;
    if (drawnByte < secondFill + 4 * kRowBytes + 10) return drawnByte;
    return drawnByte - secondFill;  // left from the first fill
  };
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 10; ++x) {
      SCOPED_TRACE(::testing::Message() << x << "," << y);
      const std::size_t at = 4 * (static_cast<std::size_t>(y) * 10 + x);
      if (y >= 32) {
        ASSERT_TRUE(testing::IsMarked(p, x, y));
        continue;
      }
      const std::size_t drawn = static_cast<std::size_t>(y) * kRowBytes + 3 * x;
      ASSERT_EQ(p.pixels[at + 2], pixels[source(drawn)]);
      ASSERT_EQ(p.pixels[at + 1], pixels[source(drawn + 1)]);
      ASSERT_EQ(p.pixels[at], pixels[source(drawn + 2)]);
    }
  }
  ExpectNothingOutstanding();
  RemoveImport(id);
}

// A converted row wider than a row of the host's band map is refused
// before anything is drawn: numbered files have no size limit.
// A one-strip PackBits image is decoded a band at a time. Its picture must
// be the one the whole strip decoded at once gives (runs across band
// edges, -128 headers, data that ends early or runs past the image, the
// predictor, strips read in several pieces), drawn here from the same rows
// stored uncompressed.
TEST_P(FrameRenderTest, OnePackBitsStripDrawsAsTheWholeStripDecoded) {
  // Runs of random kinds and lengths until at least `bytes` bytes decode,
  // with a -128 header now and then when noOps is set.
  const auto runs = [](std::size_t bytes, unsigned seed, bool noOps) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> out;
    std::size_t made = 0;
    while (made < bytes) {
      if (noOps && random() % 5 == 0) out.push_back(0x80);
      const int n = 1 + static_cast<int>(random() % 128);
      if (random() % 2 != 0) {
        out.push_back(static_cast<std::uint8_t>(n - 1));
        for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(random()));
      } else {
        out.push_back(static_cast<std::uint8_t>(1 - n));
        out.push_back(static_cast<std::uint8_t>(random()));
      }
      made += static_cast<std::size_t>(n);
    }
    return out;
  };
  struct Case {
    const char* name;
    int width, height;
    bool noOps;
    double keep;  // the share of the runs' bytes the strip keeps
    bool predictor;
  };
  const Case cases[] = {
      {"whole", 7, 40, false, 1.0, false},
      {"with -128 headers", 7, 40, true, 1.0, false},
      {"cut in the second band", 7, 40, false, 0.5, false},
      {"cut in the first band", 7, 40, true, 0.2, false},
      {"one-pixel rows: bands shorter than a run", 1, 45, false, 1.0, false},
      {"one-pixel rows, cut", 1, 45, true, 0.6, false},
      {"predictor", 9, 37, false, 1.0, true},
      {"predictor, cut", 9, 37, true, 0.7, true},
      {"exactly a band", 5, 17, false, 1.0, false},
      // Strips of about 2.7 MB, read in several 1 MiB pieces.
      {"read in pieces", 2000, 450, true, 1.0, false},
      {"read in pieces, predictor, cut", 2000, 450, false, 0.8, true},
  };
  unsigned seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t rowBytes = static_cast<std::size_t>(c.width) * 3;
    const std::size_t imageBytes = rowBytes * static_cast<std::size_t>(c.height);
    std::vector<std::uint8_t> strip = runs(imageBytes, seed++, c.noOps);
    strip.resize(std::max<std::size_t>(1, static_cast<std::size_t>(strip.size() * c.keep)));

    // The whole strip decoded at once into a zeroed buffer of the image's
    // rows, then restored.
    std::vector<std::uint8_t> decoded(imageBytes, 0);
    const std::uint8_t* from = strip.data();
    std::uint8_t* to = decoded.data();
    DecodePackBits(from, strip.data() + strip.size(), to, decoded.data() + decoded.size(),
                   static_cast<std::int32_t>(imageBytes));
    if (c.predictor) {
      UndoHorizontalDifferencing(decoded.data(), static_cast<std::uint16_t>(c.height),
                                 static_cast<std::uint16_t>(c.width), 3, decoded.size());
    }
    testing::TiffImage plain;
    plain.width = c.width;
    plain.height = c.height;
    plain.rows = decoded;
    ExpectOneStripDrawsAsPlain(plain, strip, 32773, c.predictor);
  }
}

// A one-strip LZW image is decoded a band at a time into a window that
// keeps only what later codes copy from. Its picture must be the one the
// whole strip decoded at once gives: tables of short strings and of long
// ones (which make the window grow), strips cut or damaged, the predictor
// and white-is-zero bilevel rows (both changed where they are drawn, never
// in the window), an early writer's strip, drawn here from the same rows
// stored uncompressed.
TEST_P(FrameRenderTest, OneLzwStripDrawsAsTheWholeStripDecoded) {
  enum class Damage { kNone, kCut, kFlips };
  // Smooth with noise; long runs of one value, the longest strings; noise,
  // whose strip is longer than its rows and is read in several pieces.
  enum class Content { kSmooth, kFlat, kNoise };
  struct Case {
    const char* name;
    int width, height;
    bool bilevel;  // 1-bit white-is-zero, else RGB
    Content content;
    Damage damage;
    bool predictor;
    bool oldStyle;
  };
  const Case cases[] = {
      {"photo-like", 300, 90, false, Content::kSmooth, Damage::kNone, false, false},
      {"predictor", 300, 90, false, Content::kSmooth, Damage::kNone, true, false},
      {"predictor, cut", 300, 90, false, Content::kSmooth, Damage::kCut, true, false},
      {"flipped bytes", 300, 90, false, Content::kSmooth, Damage::kFlips, false, false},
      {"flat: the window grows", 2000, 200, false, Content::kFlat, Damage::kNone, false, false},
      {"flat, predictor, flipped", 2000, 200, false, Content::kFlat, Damage::kFlips, true, false},
      {"bilevel", 1000, 300, true, Content::kSmooth, Damage::kNone, false, false},
      {"bilevel, cut", 1000, 300, true, Content::kFlat, Damage::kCut, false, false},
      {"exactly a band and one row", 40, 17, false, Content::kSmooth, Damage::kNone, false, false},
      {"read in pieces", 2000, 250, false, Content::kNoise, Damage::kNone, false, false},
      {"read in pieces, cut", 2000, 250, false, Content::kNoise, Damage::kCut, true, false},
      {"early writer", 300, 90, false, Content::kSmooth, Damage::kNone, false, true},
      {"early writer, read in pieces", 2000, 250, false, Content::kNoise, Damage::kNone, false,
       true},
  };
  alignas(8) static std::uint8_t area[kLzwTableBytes];
  unsigned seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TiffImage image;
    image.width = c.width;
    image.height = c.height;
    if (c.bilevel) {
      image.samplesPerPixel = 1;
      image.bitsPerSample = 1;
      image.photometric = 0;
    }
    const std::size_t rowBytes = testing::StoredRowBytes(image);
    const std::size_t imageBytes = rowBytes * static_cast<std::size_t>(c.height);
    // Rows as a picture has them: smooth with noise, or runs of a value.
    std::mt19937 random(seed++);
    std::vector<std::uint8_t> rows(imageBytes);
    std::uint8_t value = 0;
    for (std::size_t i = 0; i < imageBytes; ++i) {
      if (c.content == Content::kFlat) {
        if (random() % 50000 == 0) value = static_cast<std::uint8_t>(random());
      } else if (c.content == Content::kNoise) {
        value = static_cast<std::uint8_t>(random());
      } else {
        value = static_cast<std::uint8_t>(i / 7 + random() % 6);
      }
      rows[i] = value;
    }
    std::vector<std::uint8_t> strip;
    if (c.oldStyle) {
      strip = testing::EncodeOldStyleLzw(rows);
    } else {
      strip.resize(LzwEncodeBound(static_cast<std::uint32_t>(imageBytes)));
      std::uint32_t count = 0;
      ASSERT_TRUE(LzwEncode(rows.data(), strip.data(), static_cast<std::uint32_t>(imageBytes),
                            static_cast<std::uint32_t>(strip.size()), count, area));
      strip.resize(count);
    }
    if (c.damage == Damage::kCut) strip.resize(strip.size() * 2 / 3);
    if (c.damage == Damage::kFlips) {
      for (int i = 0; i < 6; ++i) strip[random() % strip.size()] ^= 0x5C;
    }

    // The whole strip decoded at once into a zeroed buffer of the image's
    // rows, then restored.
    std::vector<std::uint8_t> decoded(imageBytes, 0);
    const auto decode = c.oldStyle ? LzwDecodeOldStyle : LzwDecode;
    (void)decode(strip.data(), decoded.data(), static_cast<std::uint32_t>(strip.size()),
                 static_cast<std::uint32_t>(imageBytes), area);
    if (c.predictor) {
      UndoHorizontalDifferencing(decoded.data(), static_cast<std::uint16_t>(c.height),
                                 static_cast<std::uint16_t>(c.width), 3, decoded.size());
    }
    testing::TiffImage plain = image;
    plain.rows = decoded;
    ExpectOneStripDrawsAsPlain(plain, strip, 5, c.predictor);
  }
}

TEST_P(FrameRenderTest, RowWiderThanTheBandMap) {
  testing::TiffImage small;
  testing::WriteFile(drive().File("BIG1.TIF"), testing::SimpleTiff(small).Build());
  testing::TiffImage big;
  big.width = 2001;
  big.height = 2;
  testing::WriteFile(drive().File("BIG2.TIF"), testing::SimpleTiff(big).Build());
  const std::int16_t id = ImportExisting("BIG1.TIF", true);
  ASSERT_EQ(host().GetInfo(id).duration, 1200);
  host().ResetCounters();
  std::uint8_t result = 99;
  Draw(id, 600, 10, 10, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(host().CallCount(hostsim::Service::kHostCopyPixels), 0);
  ExpectNothingOutstanding();
  RemoveImport(id);
}

// A band map whose pixel data can't hold the LZW work area refuses LZW
// frames before anything is drawn; other compressions don't need it.
TEST_P(FrameRenderTest, BandMapTooSmallForTheLzwTable) {
  testing::TiffImage image;
  image.compression = 5;
  image.rows = testing::SimplePixels(image);
  std::vector<std::uint8_t> file;
  std::string error;
  ASSERT_TRUE(tools::EncodeTiff(image, &file, &error)) << error;
  const std::int16_t id = Import("NARROW.TIF", file);
  ASSERT_EQ(host().GetInfo(id).result, 0);
  auto setRowBytes = [&](std::int16_t rowBytes) {
    std::uint8_t* map = BlockBytes(HostGetPixelMap(host().bandMapId()), pixel_map::kPixels);
    StoreI16(map + pixel_map::kRowBytes, rowBytes);
  };
  // 32 rows of 1000 bytes are less than the 32764 the table takes.
  setRowBytes(1000);
  host().ResetCounters();
  std::uint8_t result = 99;
  Draw(id, 0, 4, 4, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(host().CallCount(hostsim::Service::kHostCopyPixels), 0);
  setRowBytes(8000);
  Draw(id, 0, 4, 4, &result);
  EXPECT_EQ(result, 0);
  ExpectNothingOutstanding();
  RemoveImport(id);
}

TEST_P(FrameRenderTest, NoRecordOrNoDescription) {
  std::uint8_t result = 99;
  Draw(1234, 0, 4, 4, &result);
  EXPECT_EQ(result, 1);
  const std::int16_t id = Import("x.tif", testing::SimpleTiff({}).Build());
  Draw(id, 0, 4, 4, &result);
  EXPECT_EQ(result, 1) << "not described yet";
  ExpectNothingOutstanding();
  RemoveImport(id);
}

// Failing each host and Windows call of a request in turn ends it with 1
// and leaves nothing outstanding but the stored description.
TEST_P(FrameRenderTest, FailureSweep) {
  struct File {
    const char* name;
    testing::TiffImage image;
    bool sequence;
    std::int32_t time;
  };
  std::vector<File> files;
  auto add = [&](const char* name, int compression, int predictor, int rowsPerStrip, bool sequence,
                 std::int32_t time) {
    testing::TiffImage image;
    image.width = 21;
    image.height = 35;
    image.compression = compression;
    image.predictor = predictor;
    image.rowsPerStrip = rowsPerStrip;
    image.rows = testing::RandomRows(image, 3);
    files.push_back({name, image, sequence, time});
  };
  add("RAW1.TIF", 1, 1, 5, false, 0);
  add("LZW1.TIF", 5, 2, 8, false, 0);
  add("PKB1.TIF", 32773, 1, 0, true, 0);
  add("SEQ1.TIF", 1, 1, 0, true, 600);
  {
    testing::TiffImage fax;
    fax.width = 21;
    fax.height = 35;
    fax.samplesPerPixel = 1;
    fax.bitsPerSample = 1;
    fax.photometric = 0;
    fax.compression = 2;
    fax.rowsPerStrip = 10;
    fax.rows = testing::GradientRows(fax);
    files.push_back({"MH1.TIF", fax, false, 0});
  }
  testing::WriteFile(drive().File("SEQ2.TIF"), testing::SimpleTiff({}).Build());
  for (const File& f : files) {
    ASSERT_EQ(testing::WriteTiff(drive().File(f.name), f.image), "");
    const std::int16_t id = ImportExisting(f.name, f.sequence);
    ASSERT_EQ(host().GetInfo(id).result, 0);
    host().ResetCounters();
    platform::ResetCounters();
    std::uint8_t result = 99;
    Draw(id, f.time, 21, 35, &result);
    ASSERT_EQ(result, 0);
    const int calls[2] = {host().FailableCallCount(), platform::FailableCallCount()};
    for (int layer = 0; layer < 2; ++layer) {
      for (int n = 1; n <= calls[layer]; ++n) {
        SCOPED_TRACE(::testing::Message()
                     << f.name << (layer == 0 ? " host" : " windows") << " call " << n);
        const std::int16_t map = host().NewPixelMap(21, 35);
        if (layer == 0) {
          host().FailCall(n);
        } else {
          platform::FailCall(n);
        }
        EXPECT_EQ(host().GetVideo(id, f.time, map, Rect{0, 0, 21, 35}), 1);
        host().FailCall(0);
        platform::FailCall(0);
        host().DisposePixelMap(map);
        ExpectNothingOutstanding();
      }
    }
    ExpectNothingOutstanding();
    RemoveImport(id);
  }
  ExpectNothingOutstanding();
}

KVTIFF_HOST_TEST_SUITE(FrameRenderTest);

}  // namespace
}  // namespace kvtiff
