// Paths as Windows gives them to the plug-in: a drive letter, backslashes,
// folders with spaces, and names at OpenFile's limit of 127 characters.
// The same cases run on Linux through the drive table and in the Windows
// build on the system's own drives.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "harness/tiff_builder.h"
#include "tests/host_fixture.h"

namespace kvtiff {
namespace {

using testing::SimpleTiff;
using testing::TiffImage;

class WindowsPathsTest : public testing::HostTest {
 protected:
  // CLIP007.TIF to CLIP009.TIF in folder (made), each 4 x 3.
  void WriteSequence(const std::string& folder) {
    std::filesystem::create_directories(drive().File(folder));
    TiffImage image;
    image.width = 4;
    image.height = 3;
    for (int i = 7; i <= 9; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/CLIP%03d.TIF", i);
      testing::WriteFile(drive().File(folder) + name, SimpleTiff(image).Build());
    }
  }
  // The frames of the sequence imported from folder/CLIP007.TIF, and
  // whether its third frame draws.
  std::pair<int, bool> Frames(const std::string& folder) {
    const std::int16_t id = ImportExisting(folder + "/CLIP007.TIF", true);
    const hostsim::ImageInfo info = host().GetInfo(id);
    EXPECT_EQ(info.result, 0);
    const std::int16_t map = host().NewPixelMap(4, 3);
    const bool drew = host().GetVideo(id, 2 * 600, map, Rect{0, 0, 4, 3}) == 0;
    host().DisposePixelMap(map);
    RemoveImport(id);
    return {info.duration / 600, drew};
  }
  // A folder name that makes the name of CLIP007.TIF in it length long.
  std::string FolderFor(std::size_t length) {
    const std::size_t used = drive().DosName("/CLIP007.TIF").size();
    return std::string(length - used, 'f');
  }
};

TEST_P(WindowsPathsTest, SequencesInFoldersWithSpaces) {
  WriteSequence("my clips/shot 1");
  EXPECT_EQ(Frames("my clips/shot 1"), std::make_pair(3, true));
}

// The numbered names are looked for with OpenFile, which finds no name of
// 128 characters or more: a sequence whose names are that long counts its
// first file only.
TEST_P(WindowsPathsTest, ASequenceStopsWhereOpenFileCanNoLongerHoldItsNames) {
  struct Case {
    std::size_t nameLength;
    int frames;
  };
  for (const Case c : {Case{127, 3}, Case{128, 1}, Case{200, 1}}) {
    SCOPED_TRACE(c.nameLength);
    const std::string folder = FolderFor(c.nameLength);
    WriteSequence(folder);
    ASSERT_EQ(drive().DosName(folder + "/CLIP007.TIF").size(), c.nameLength);
    EXPECT_EQ(Frames(folder).first, c.frames);
  }
}

KVTIFF_HOST_TEST_SUITE(WindowsPathsTest);

}  // namespace
}  // namespace kvtiff
