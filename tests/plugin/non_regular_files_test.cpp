// Directories, FIFOs, sockets and devices where the plug-in expects a TIFF
// file: as the imported file, as a numbered file of a sequence, as the file
// of a frame, directly and behind symbolic links. None is ever waited on or
// read: the imported one can't be opened (3 from XGETINFO, 1 from
// XGETVIDEO), and a numbered one counts as no file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "harness/non_regular_files.h"
#include "harness/tiff_builder.h"
#include "platform/control.h"
#include "tests/host_fixture.h"

namespace kvtiff {
namespace {

using testing::SpecialKind;

struct Special {
  SpecialKind kind;
  bool behindLink;
};

std::vector<Special> AllSpecials() {
  std::vector<Special> all;
  for (SpecialKind kind : testing::kSpecialKinds) {
    all.push_back({kind, false});
    if (kind != SpecialKind::kDevice) all.push_back({kind, true});  // a device is a link already
  }
  return all;
}

std::string Describe(const Special& s) {
  return std::string(testing::SpecialKindName(s.kind)) + (s.behindLink ? " behind a link" : "");
}

std::string ClipName(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "CLIP%03d.TIF", number);
  return name;
}

class SpecialFilesTest : public testing::HostTest {
 protected:
  // Starts the drive anew, empty.
  void ClearDrive() {
    std::filesystem::remove_all(drive().path());
    std::filesystem::create_directories(drive().path());
    fifos_.clear();
  }
  void WriteTiff(const std::string& name) {
    testing::TiffImage image;
    image.rows.assign(4 * 3 * 3, 0x40);
    testing::WriteFile(drive().File(name), testing::SimpleTiff(image).Build());
  }
  void MakeSpecial(const std::string& name, const Special& s) {
    const std::string path = drive().File(name);
    ASSERT_EQ(testing::MakeSpecialFile(path, s.kind, s.behindLink), "");
    if (s.kind == SpecialKind::kFifo) fifos_.push_back(s.behindLink ? path + ".target" : path);
  }
  // The call, released should it wait on one of the drive's FIFOs; a wait
  // fails the test.
  void Guarded(const std::function<void()>& call) {
    EXPECT_FALSE(testing::CallReleasingFifos(fifos_, call)) << "the call waited on a FIFO";
  }
  hostsim::ImageInfo GuardedInfo(std::int16_t id) {
    hostsim::ImageInfo info;
    Guarded([&] { info = host().GetInfo(id); });
    return info;
  }
  // Draws the frame at time into a 4 x 3 picture that starts all zero; the
  // result and whether any pixel changed.
  std::uint8_t GuardedVideo(std::int16_t id, std::int32_t time, bool* drawn) {
    const std::int16_t map = host().NewPixelMap(4, 3);
    std::uint8_t result = 99;
    Guarded([&] { result = host().GetVideo(id, time, map, Rect{0, 0, 4, 3}); });
    const hostsim::Picture picture = host().ReadPixelMap(map);
    *drawn = false;
    for (std::uint8_t byte : picture.pixels) *drawn = *drawn || byte != 0;
    host().DisposePixelMap(map);
    return result;
  }

 private:
  std::vector<std::string> fifos_;
};

TEST_P(SpecialFilesTest, ImportedFileCannotBeOpened) {
  for (const Special& s : AllSpecials()) {
    for (const bool sequence : {false, true}) {
      SCOPED_TRACE(Describe(s) + (sequence ? ", sequence" : ", still"));
      ClearDrive();
      MakeSpecial(ClipName(1), s);
      WriteTiff(ClipName(2));
      const std::int16_t id = ImportExisting(ClipName(1), sequence);
      host().ResetCounters();
      const hostsim::ImageInfo info = GuardedInfo(id);
      EXPECT_EQ(info.result, 3);
      EXPECT_EQ(info.bounds.right, 0);
      EXPECT_EQ(info.bounds.bottom, 0);
      EXPECT_EQ(info.readFromFile, 0);
      EXPECT_EQ(host().StoredDescription(id), 0u);
      EXPECT_EQ(host().CallCount(hostsim::Service::kHostReadFile), 0);
      ExpectNothingOutstanding();
      RemoveImport(id);
    }
  }
}

// A device named as it stands, not through a link: /dev as drive D:.
TEST_P(SpecialFilesTest, ImportedDeviceCannotBeOpened) {
  platform::MapDrive('D', "/dev");
  for (const char* name : {"D:\\null", "D:\\zero", "D:\\"}) {
    SCOPED_TRACE(name);
    const std::optional<std::int16_t> id = host().ImportFile(name, kStillTypeCode);
    ASSERT_TRUE(id.has_value());
    const hostsim::ImageInfo info = GuardedInfo(*id);
    EXPECT_EQ(info.result, 3);
    EXPECT_EQ(host().StoredDescription(*id), 0u);
    ExpectNothingOutstanding();
    RemoveImport(*id);
  }
}

TEST_P(SpecialFilesTest, NumberedFileEndsTheCount) {
  for (const Special& s : AllSpecials()) {
    SCOPED_TRACE(Describe(s));
    ClearDrive();
    WriteTiff(ClipName(1));
    WriteTiff(ClipName(2));
    MakeSpecial(ClipName(3), s);
    WriteTiff(ClipName(4));
    const std::int16_t id = ImportExisting(ClipName(1), true);
    platform::ResetCounters();
    const hostsim::ImageInfo info = GuardedInfo(id);
    EXPECT_EQ(info.result, 0);
    EXPECT_EQ(info.duration, 2 * 600);
    // CLIP002 and CLIP003 are looked at; nothing after the gap.
    EXPECT_EQ(platform::CallCount(platform::WindowsCall::kOpenFile), 2);
    ExpectNothingOutstanding();
    RemoveImport(id);
  }
}

// The files change after the import: a frame whose file has been replaced
// fails with 1 and draws nothing; the frames around it still draw.
TEST_P(SpecialFilesTest, FrameFileReplacedAfterTheImport) {
  for (const Special& s : AllSpecials()) {
    SCOPED_TRACE(Describe(s));
    ClearDrive();
    for (int i = 1; i <= 3; ++i) WriteTiff(ClipName(i));
    const std::int16_t sequence = ImportExisting(ClipName(1), true);
    const std::int16_t still = ImportExisting(ClipName(3), false);
    ASSERT_EQ(GuardedInfo(sequence).duration, 3 * 600);
    ASSERT_EQ(GuardedInfo(still).result, 0);

    std::filesystem::remove(drive().File(ClipName(2)));
    MakeSpecial(ClipName(2), s);
    std::filesystem::remove(drive().File(ClipName(3)));
    MakeSpecial(ClipName(3), s);
    struct Case {
      std::int16_t id;
      std::int32_t time;
      std::uint8_t result;
    } cases[] = {
        {sequence, 0, 0},     // CLIP001, the imported file, still there
        {sequence, 600, 1},   // CLIP002
        {sequence, 1200, 1},  // CLIP003
        {still, 0, 1},        // CLIP003 as a still image
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.time);
      bool drawn = false;
      EXPECT_EQ(GuardedVideo(c.id, c.time, &drawn), c.result);
      EXPECT_EQ(drawn, c.result == 0);
      ExpectNothingOutstanding();
    }
    // The imported file of the sequence replaced too: frame 0 fails.
    std::filesystem::remove(drive().File(ClipName(1)));
    MakeSpecial(ClipName(1), s);
    bool drawn = false;
    EXPECT_EQ(GuardedVideo(sequence, 0, &drawn), 1);
    EXPECT_FALSE(drawn);
    ExpectNothingOutstanding();
    RemoveImport(sequence);
    RemoveImport(still);
  }
}

KVTIFF_HOST_TEST_SUITE(SpecialFilesTest);

}  // namespace
}  // namespace kvtiff
