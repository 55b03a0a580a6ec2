// What the command reads of a frame's file by itself: the Orientation tag,
// and whether a file that a renderer may still be writing is whole.

#include "diagnostics/frame_file.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness/linked_plugin.h"
#include "harness/tiff_builder.h"
#include "harness/tiff_fixtures.h"
#include "system/file_bytes.h"
#include "tiff/tiff_tags.h"
#include "writer/tiff_writer.h"

namespace kvtiff::tools {
namespace {

// The end of the strip that ends furthest into the file, as libtiff reads
// the strip tags.
std::size_t StripDataEnd(const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return 0;
  std::uint64_t* offsets = nullptr;
  std::uint64_t* counts = nullptr;
  std::size_t end = 0;
  if (TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) == 1 &&
      TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) == 1) {
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
      end = std::max<std::size_t>(end, offsets[s] + counts[s]);
    }
  }
  TIFFClose(tif);
  return end;
}

class FrameFileTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return drive_.File(name); }
  testing::ScratchDrive drive_{"frame_file"};
};

TEST_F(FrameFileTest, ReadsTheOrientationTagInEitherByteOrder) {
  for (const bool bigEndian : {false, true}) {
    TiffImage image = testing::ImageOf({3, 8, 2, 1, 1, 2, 5, 4}, bigEndian);
    image.rows = testing::RandomRows(image, 1);
    const std::string path = File("libtiff.tif");
    ASSERT_EQ(testing::WriteTiff(path, image), "");
    EXPECT_EQ(InspectFrameFile(path).orientation, std::nullopt);
    for (int o = 1; o <= 8; ++o) {
      const std::string line = "tiffset -s 274 " + std::to_string(o) + " " + path;
      ASSERT_EQ(std::system(line.c_str()), 0);
      const FrameFileFacts facts = InspectFrameFile(path);
      EXPECT_EQ(facts.orientation, o) << (bigEndian ? "MM " : "II ") << o;
      EXPECT_TRUE(facts.whole) << facts.reason;
    }
  }
}

TEST_F(FrameFileTest, TakesTheOrientationOfEachFormTheParserWouldTake) {
  struct Case {
    const char* name;
    void (*add)(testing::TiffBuilder&);
    std::optional<int> want;
  };
  const Case cases[] = {
      {"SHORT", [](testing::TiffBuilder& b) { b.Short(kTagOrientation, {6}); }, 6},
      {"LONG", [](testing::TiffBuilder& b) { b.Long(kTagOrientation, {8}); }, 8},
      {"last of two",
       [](testing::TiffBuilder& b) { b.Short(kTagOrientation, {2}).Short(kTagOrientation, {3}); },
       3},
      {"count 2",
       [](testing::TiffBuilder& b) {
         b.Short(kTagOrientation, {6, 6});
       },
       std::nullopt},
      {"RATIONAL", [](testing::TiffBuilder& b) { b.Raw(kTagOrientation, 5, 1, 0); }, std::nullopt},
      {"out of range kept", [](testing::TiffBuilder& b) { b.Short(kTagOrientation, {9}); }, 9},
      {"in a file the scan refuses",
       [](testing::TiffBuilder& b) { b.Short(kTagOrientation, {6}).Short(kTagCompression, {7}); },
       std::nullopt},
  };
  for (const bool bigEndian : {false, true}) {
    for (const Case& c : cases) {
      TiffImage image = testing::ImageOf({1, 8, 1, 1, 1, 2, 3, 4}, bigEndian);
      testing::TiffBuilder builder = testing::SimpleTiff(image);
      c.add(builder);
      const std::string path = File("built.tif");
      builder.Write(path);
      EXPECT_EQ(InspectFrameFile(path).orientation, c.want)
          << c.name << (bigEndian ? " MM" : " II");
    }
  }
}

// Every cut of a file our writer makes (header, directory, values, then the
// strips, and a pad byte after an odd last strip) is a file still being
// written: none is whole but the file without its pad byte.
TEST_F(FrameFileTest, NoCutOfAFileIsWhole) {
  struct Shape {
    testing::ImageShape shape;
    bool longFields;
  };
  const Shape shapes[] = {
      {{3, 8, 2, 1, 1, 2, 7, 5}, false},
      {{1, 8, 3, 1, 1, 3, 6, 5}, true},   // palette: the ColorMap's values
      {{3, 8, 2, 5, 2, 1, 9, 4}, false},  // LZW, a strip per row
  };
  for (const bool bigEndian : {false, true}) {
    for (const Shape& s : shapes) {
      TiffImage image = testing::ImageOf(s.shape, bigEndian);
      image.longFields = s.longFields;
      image.rows = testing::RandomRows(image, 2);
      if (image.photometric == 3) image.colorMap.assign(3 * 256, 1234);
      std::vector<std::uint8_t> bytes;
      std::string error;
      ASSERT_TRUE(EncodeTiff(image, &bytes, &error)) << error;
      const std::string path = File("cut.tif");
      ASSERT_TRUE(WriteFileBytes(path, bytes, nullptr));
      const FrameFileFacts whole = InspectFrameFile(path);
      ASSERT_TRUE(whole.whole) << whole.reason;
      EXPECT_EQ(whole.size, bytes.size());
      const std::size_t last = StripDataEnd(path);
      ASSERT_GE(last + 1, bytes.size());
      for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        ASSERT_TRUE(WriteFileBytes(path, {bytes.data(), cut}, nullptr));
        const FrameFileFacts facts = InspectFrameFile(path);
        EXPECT_EQ(facts.whole, cut >= last) << "cut at " << cut << " of " << bytes.size();
        EXPECT_EQ(facts.reason.empty(), cut >= last) << cut << ": " << facts.reason;
      }
    }
  }
}

TEST_F(FrameFileTest, SaysWhichPartLiesPastTheEnd) {
  TiffImage image = testing::ImageOf({1, 8, 1, 1, 1, 1, 8, 3}, false);
  image.rows = testing::RandomRows(image, 3);
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(EncodeTiff(image, &bytes, nullptr));
  const std::string path = File("short.tif");
  ASSERT_TRUE(WriteFileBytes(path, {bytes.data(), bytes.size() - 9}, nullptr));
  // Three strips of 8 bytes, the last 9 bytes cut: the frame's read of
  // strip 1 comes up short (drawn, but the file is not whole yet).
  const FrameFileFacts facts = InspectFrameFile(path);
  EXPECT_TRUE(facts.directoryRead);
  EXPECT_FALSE(facts.whole);
  EXPECT_EQ(facts.reason, "strip 1 (8 bytes at " + std::to_string(bytes.size() - 16) +
                              ") runs past the end of the file (" +
                              std::to_string(bytes.size() - 9) + " bytes)");
}

TEST_F(FrameFileTest, AFileThatIsNotThereOrNotTiffIsNotWhole) {
  const FrameFileFacts missing = InspectFrameFile(File("missing.tif"));
  EXPECT_FALSE(missing.whole);
  EXPECT_FALSE(missing.directoryRead);
  EXPECT_NE(missing.reason.find("No such file"), std::string::npos) << missing.reason;
  ASSERT_TRUE(WriteFileBytes(File("empty.tif"), {}, nullptr));
  EXPECT_FALSE(InspectFrameFile(File("empty.tif")).whole);
  // A whole directory whose file the plug-in refuses is whole: drawing it
  // gives the refusal.
  TiffImage image = testing::ImageOf({1, 8, 1, 1, 1, 1, 2, 2}, false);
  testing::TiffBuilder refused = testing::SimpleTiff(image);
  refused.Short(kTagCompression, {7});
  refused.Write(File("jpeg.tif"));
  const FrameFileFacts facts = InspectFrameFile(File("jpeg.tif"));
  EXPECT_TRUE(facts.whole);
  EXPECT_NE(facts.reason.find("compression 7"), std::string::npos) << facts.reason;
}

}  // namespace
}  // namespace kvtiff::tools
