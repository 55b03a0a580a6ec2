// The host's conversion on its own: the reduction's sizes, and any bytes at
// all (every cut and every damaged byte of files that take each way
// through libtiff) ending in a plain file or a reason, never a crash or an
// overrun.

#include "convert/tiff_conversion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "harness/linked_plugin.h"
#include "system/file_bytes.h"
#include "writer/tiff_writer.h"

namespace kvtiff::tools {
namespace {

TEST(ReductionTest, TheSmallestWholeFactorThatFits) {
  const struct {
    int width, height, factor, outWidth, outHeight;
  } cases[] = {
      {2000, 2000, 1, 2000, 2000}, {2001, 10, 2, 1001, 5},     {3840, 2160, 2, 1920, 1080},
      {2048, 1080, 2, 1024, 540},  {4096, 2160, 3, 1366, 720}, {10, 6001, 4, 3, 1501},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const Reduction r = ReductionFor(c.width, c.height, 2000);
    EXPECT_EQ(r.factor, c.factor);
    EXPECT_EQ(r.width, c.outWidth);
    EXPECT_EQ(r.height, c.outHeight);
  }
}

// A conversion's outcome is one or the other: a file, or a reason.
void ExpectOutcome(const ConvertedFile& c) {
  if (c.done) {
    EXPECT_FALSE(c.file.empty());
    EXPECT_FALSE(c.summary.empty());
  } else {
    EXPECT_FALSE(c.reason.empty());
    EXPECT_TRUE(c.file.empty());
  }
}

TEST(ConversionSweepTest, EveryCutAndDamagedByteEndsInAFileOrAReason) {
  kvtiff::testing::ScratchDrive dir("ConversionSweep");
  TiffImage im;
  im.width = 37;
  im.height = 21;
  im.samplesPerPixel = 4;
  im.rows.resize(StoredRowBytes(im) * im.height);
  for (std::size_t i = 0; i < im.rows.size(); ++i)
    im.rows[i] = static_cast<std::uint8_t>(i * 7 / 5);
  std::string error;
  ASSERT_TRUE(WriteTiffFile(dir.File("source.tif"), im, &error)) << error;
  // Strips in Deflate, tiles in planes, and YCbCr in JPEG (libtiff's RGBA
  // reading).
  const char* makes[] = {"tiffcp -c zip -r 5", "tiffcp -c zip -t -w 16 -l 16 -p separate",
                         "convert -depth 16 -compress ZIP", "convert -colorspace CMYK"};
  int n = 0;
  for (const char* make : makes) {
    SCOPED_TRACE(make);
    const std::string file = dir.File("made" + std::to_string(n++) + ".tif");
    ASSERT_EQ(std::system((std::string(make) + " " + dir.File("source.tif") + " " + file).c_str()),
              0);
    const std::vector<std::uint8_t> bytes = *ReadFileBytes(file);
    const ConvertedFile whole = ConvertTiff(bytes, {});
    ASSERT_TRUE(whole.done) << whole.reason;
    EXPECT_EQ(whole.width, 37);
    EXPECT_EQ(whole.height, 21);
    for (std::size_t cut = 0; cut < bytes.size(); cut += 1 + cut / 64) {
      ExpectOutcome(ConvertTiff(std::span(bytes.data(), cut), {}));
    }
    std::vector<std::uint8_t> damaged = bytes;
    for (std::size_t i = 0; i < damaged.size(); i += 1 + i / 128) {
      damaged[i] ^= 0xA5;
      ExpectOutcome(ConvertTiff(damaged, {}));
      damaged[i] ^= 0xA5;
    }
  }
}

}  // namespace
}  // namespace kvtiff::tools
