// Pictures drawn upright by the command: each of the eight orientations of
// one picture (tiffset on copies), in both byte orders and for every kind
// of image, equal to the orientation-1 picture turned as Pillow's
// exif_transpose table turns it, and to ImageMagick's -auto-orient; and
// --orientation stored drawing the rows as they lie.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "harness/linked_plugin.h"
#include "harness/tiff_builder.h"
#include "tests/command/kvtiff_run.h"
#include "tests/command/tool_pictures.h"
#include "writer/tiff_writer.h"

namespace kvtiff::tools {
namespace {

class OrientationCommandTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return dir_.File(name); }

  // Runs a shell line that must succeed.
  void Run(const std::string& line) {
    const ToolRun run = Shell(line);
    ASSERT_EQ(run.status, 0) << line << "\n" << run.err;
  }

  Png Read(const std::string& name) {
    std::optional<Png> png = ReadPng(File(name), PNG_FORMAT_RGB);
    EXPECT_TRUE(png) << name;
    return png.value_or(Png{});
  }

  // The orientation-1 picture turned by each tag value with Pillow's
  // transpose, by the table its exif_transpose applies: name.N.png.
  void PillowTurns(const std::string& upright, const std::string& name) {
    Run("/usr/bin/python3 -c \"import sys; from PIL import Image; T = Image.Transpose; "
        "m = {2: T.FLIP_LEFT_RIGHT, 3: T.ROTATE_180, 4: T.FLIP_TOP_BOTTOM, 5: T.TRANSPOSE, "
        "6: T.ROTATE_270, 7: T.TRANSVERSE, 8: T.ROTATE_90}; "
        "im = Image.open(sys.argv[1]).convert('RGB'); "
        "[(im.transpose(m[o]) if o in m else im).save(sys.argv[2] + '.%d.png' % o) "
        "for o in range(1, 9)]\" " +
        Quote(File(upright)) + " " + Quote(File(name)));
  }

  kvtiff::testing::ScratchDrive dir_{"OrientationCommand"};
};

// An image of random samples, 13 x 7 so that every turn shows.
TiffImage RandomImage(int samples, int bits, int photometric, bool bigEndian, std::uint32_t seed) {
  TiffImage im;
  im.width = 13;
  im.height = 7;
  im.samplesPerPixel = samples;
  im.bitsPerSample = bits;
  im.photometric = photometric;
  im.compression = kWriterLzw;
  im.rowsPerStrip = 3;
  im.bigEndian = bigEndian;
  std::mt19937 random(seed);
  im.rows.resize(StoredRowBytes(im) * im.height);
  for (auto& b : im.rows) b = static_cast<std::uint8_t>(random());
  if (photometric == 3) {
    // 8-bit entries stored as v x 257, which every reader scales alike.
    im.colorMap.resize(3u << bits);
    for (auto& v : im.colorMap) v = static_cast<std::uint16_t>((random() & 0xFF) * 257);
  }
  return im;
}

TEST_F(OrientationCommandTest, EveryOrientationIsDrawnUpright) {
  struct Kind {
    const char* name;
    int samples, bits, photometric;
  };
  const Kind kinds[] = {
      {"rgb", 3, 8, 2}, {"grey", 1, 8, 1}, {"palette", 1, 8, 3}, {"bilevel", 1, 1, 0}};
  for (const Kind& kind : kinds) {
    for (const bool bigEndian : {false, true}) {
      const std::string base = std::string(kind.name) + (bigEndian ? "-mm" : "-ii");
      SCOPED_TRACE(base);
      std::string error;
      ASSERT_TRUE(WriteTiffFile(File(base + ".tif"),
                                RandomImage(kind.samples, kind.bits, kind.photometric, bigEndian,
                                            static_cast<std::uint32_t>(kind.bits + bigEndian)),
                                &error))
          << error;
      ASSERT_EQ(Kvtiff({"render", "-o", File(base + ".png"), File(base + ".tif")}).status, 0);
      PillowTurns(base + ".png", base + ".pillow");
      const Png stored = Read(base + ".png");
      for (int o = 1; o <= 8; ++o) {
        const std::string copy = base + "." + std::to_string(o);
        std::filesystem::copy_file(File(base + ".tif"), File(copy + ".tif"),
                                   std::filesystem::copy_options::overwrite_existing);
        Run("tiffset -s 274 " + std::to_string(o) + " " + Quote(File(copy + ".tif")));
        const ToolRun upright = Kvtiff({"render", "-o", File(copy + ".png"), File(copy + ".tif")});
        ASSERT_EQ(upright.status, 0) << upright.err;
        const ToolRun asStored = Kvtiff({"render", "--orientation", "stored", "-o",
                                         File(copy + ".stored.png"), File(copy + ".tif")});
        ASSERT_EQ(asStored.status, 0) << asStored.err;
        Run("convert " + Quote(File(copy + ".tif")) + " -auto-orient " +
            Quote(File(copy + ".magick.png")));

        const Png drawn = Read(copy + ".png");
        const Png pillow = Read(base + ".pillow." + std::to_string(o) + ".png");
        const Png magick = Read(copy + ".magick.png");
        EXPECT_EQ(drawn.width, o >= 5 ? 7 : 13) << o;
        EXPECT_EQ(drawn.samples, pillow.samples) << "orientation " << o << " against Pillow";
        EXPECT_EQ(drawn.samples, magick.samples) << "orientation " << o << " against ImageMagick";
        EXPECT_EQ(Read(copy + ".stored.png").samples, stored.samples) << "stored, " << o;
      }
    }
  }
}

TEST_F(OrientationCommandTest, InfoShowsTheTagAndWhatDrawingDoes) {
  ASSERT_TRUE(WriteTiffFile(File("a.tif"), RandomImage(3, 8, 2, false, 1), nullptr));
  ToolRun run = Kvtiff({"info", File("a.tif")});
  EXPECT_NE(run.out.find("orientation    none (drawn as stored)\n"), std::string::npos) << run.out;
  Run("tiffset -s 274 8 " + Quote(File("a.tif")));
  run = Kvtiff({"info", File("a.tif")});
  EXPECT_NE(run.out.find("orientation    8 (drawn turned a quarter turn anticlockwise)\n"),
            std::string::npos)
      << run.out;
  run = Kvtiff({"info", "--json", File("a.tif")});
  EXPECT_NE(run.out.find("\"orientation\": {\"tag\": 8, \"applied\": 8, \"meaning\": \"drawn "
                         "turned a quarter turn anticlockwise\"},"),
            std::string::npos)
      << run.out;
  // A value outside the eight, which tiffset won't write.
  TiffImage image = RandomImage(1, 8, 1, true, 2);
  kvtiff::testing::SimpleTiff(image).Short(274, {9}).Write(File("b.tif"));
  run = Kvtiff({"info", "--json", File("b.tif")});
  EXPECT_NE(run.out.find("{\"tag\": 9, \"applied\": 1, \"meaning\": \"drawn as stored\"}"),
            std::string::npos)
      << run.out;
}

// A sequence's frames each by their own file's tag: the clip is as large
// as its first frame stands upright; a turned later frame is asked of the
// plug-in at the swapped size, scaled as any frame is, then turned.
TEST_F(OrientationCommandTest, EachFrameOfASequenceByItsOwnTag) {
  const int tags[] = {6, 1, 3, 8};
  for (int f = 0; f < 4; ++f) {
    const std::string name = "clip0" + std::to_string(f) + ".tif";
    ASSERT_TRUE(WriteTiffFile(File(name), RandomImage(3, 8, 2, f % 2 == 1, 10 + f), nullptr));
    Run("tiffset -s 274 " + std::to_string(tags[f]) + " " + Quote(File(name)));
  }
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    const ToolRun run = Kvtiff({"export", "--sequence", "-j", jobs, "-o",
                                File(std::string("j") + jobs + "-%d.png"), File("clip00.tif")});
    ASSERT_EQ(run.status, 0) << run.err;
    for (int f = 0; f < 4; ++f) {
      // The frame's file drawn alone, as stored at the size it is asked at
      // (7 x 13 for an upright 13 x 7 once turned), then turned by Pillow.
      const std::string name = "clip0" + std::to_string(f) + ".tif";
      const bool swaps = tags[f] >= 5;
      const std::string size = swaps ? "13x7" : "7x13";
      ASSERT_EQ(Kvtiff({"render", "-y", "--orientation", "stored", "--size", size, "-o",
                        File("alone.png"), File(name)})
                    .status,
                0);
      PillowTurns("alone.png", "alone");
      const Png frame = Read(std::string("j") + jobs + "-" + std::to_string(f) + ".png");
      EXPECT_EQ(frame.width, 7) << f;
      EXPECT_EQ(frame.height, 13) << f;
      EXPECT_EQ(frame.samples, Read("alone." + std::to_string(tags[f]) + ".png").samples) << f;
      // render picks the frame's own tag too.
      ASSERT_EQ(Kvtiff({"render", "-y", "--sequence", "--frame", std::to_string(f), "-o",
                        File("one.png"), File("clip00.tif")})
                    .status,
                0);
      EXPECT_EQ(Read("one.png").samples, frame.samples) << f;
    }
  }
}

}  // namespace
}  // namespace kvtiff::tools
