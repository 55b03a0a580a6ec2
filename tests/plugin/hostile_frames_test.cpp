// Frames made to hurt: sizes that wrap or read as negative, strip tables that
// lie, times far past the clip. Each ends with the right result code at a
// cost that does not follow the numbers in the file, leaves nothing
// outstanding, and puts no pixel into the destination that it did not draw.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "harness/tiff_builder.h"
#include "harness/tiff_fixtures.h"
#include "host/records.h"
#include "host/tiff_info.h"
#include "platform/control.h"
#include "plugin/entry_points.h"
#include "tests/host_fixture.h"
#include "tests/plugin/marked_destination.h"

namespace kvtiff {
namespace {

using hostsim::Picture;
using hostsim::Service;
using platform::WindowsCall;

constexpr int kPictureWidth = 12;
constexpr int kPictureHeight = 10;

// A small good still image: 4 x 3 RGB in one strip.
std::vector<std::uint8_t> GoodImage() {
  return testing::SimpleTiff({}).Build();
}

// An RGB(A) frame of the given width and rows whose one strip holds a few
// bytes: enough to parse, far too few to draw.
std::vector<std::uint8_t> WideFrame(std::uint32_t width, std::uint16_t samples) {
  testing::TiffBuilder b;
  const std::uint32_t strip = b.AddData(std::vector<std::uint8_t>(64, 0x77));
  b.Long(256, {width}).Long(257, {2});
  b.Short(258, std::vector<std::uint16_t>(samples, 8)).Short(262, {2}).Short(277, {samples});
  if (samples == 4) b.Short(338, {2});
  b.Long(273, {strip}).Long(279, {64});
  return b.Build();
}

// 4 x 20 RGB rows in strips of 10 rows (120 bytes), the second of which
// claims the given byte count.
std::vector<std::uint8_t> SecondStripClaims(std::uint32_t byteCount, std::uint16_t compression) {
  testing::TiffBuilder b;
  std::vector<std::uint8_t> strip;
  if (compression == tiff_info::kCompressionNone) {
    strip.assign(120, 0x40);
  } else {  // PackBits: ten rows of 12 bytes, each one run
    for (int row = 0; row < 10; ++row) strip.insert(strip.end(), {0xF5, 0x40});
  }
  const std::uint32_t first = b.AddData(strip);
  const std::uint32_t second = b.AddData(strip);
  b.Long(256, {4}).Long(257, {20}).Short(258, {8, 8, 8}).Short(259, {compression});
  b.Short(262, {2}).Short(277, {3}).Long(278, {10});
  b.Long(273, {first, second}).Long(279, {static_cast<std::uint32_t>(strip.size()), byteCount});
  return b.Build();
}

class HostileFrameTest : public testing::HostTest {
 protected:
  // Edits the description stored in the import's record.
  void EditStored(std::int16_t id, const std::function<void(const TiffInfoView&)>& edit) {
    const HostHandle stored = host().StoredDescription(id);
    ASSERT_NE(stored, kNullAddress);
    edit(TiffInfoView(BlockBytes(stored, tiff_info::BlockSize(1))));
  }

  // XGETVIDEO as the host calls it, but with the address of the
  // destination rectangle given: 0 names no block, and the host stops the
  // process if the plug-in reads it.
  std::uint8_t GetVideoWithRectAt(std::int16_t id, std::int32_t time, std::int16_t map,
                                  HostAddress destRect) {
    VideoRequest request{};
    StoreU32(request.bytes + video_request::kDestRect, destRect);
    StoreI16(request.bytes + video_request::kDestMapId, map);
    StoreI16(request.bytes + video_request::kImportId, id);
    StoreI32(request.bytes + video_request::kTime, time);
    return XGETVIDEO(request);
  }
};

struct Case {
  const char* name;
  // Files written before the import; the first is imported, as a sequence
  // when there are several.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
  // Changes after XGETINFO: to the stored description, or to the drive.
  std::function<void(const TiffInfoView&)> editStored;
  std::function<void(testing::ScratchDrive&)> afterImport;
  std::int32_t time;
  std::uint8_t result;
  // Costs: Windows buffers obtained, file reads (-1: not counted, where a
  // numbered file is parsed and the parser reads it too), bands copied, and
  // names stepped (each step measures the name with lstrlen).
  int buffers;
  int reads;
  int bands;
  bool namesStepped;
};

TEST_P(HostileFrameTest, EndsWithTheRightResultAtBoundedCost) {
  const std::vector<std::uint8_t> good = GoodImage();
  const Case cases[] = {
      // Rows that don't fit their 16-bit field or the band map: refused
      // before any buffer.
      {"RGBA row of 16400 pixels, 65600 bytes, stored as 64",
       {{"WA1.TIF", good}, {"WA2.TIF", WideFrame(16400, 4)}},
       {},
       {},
       600,
       1,
       0,
       -1,
       0,
       true},
      {"RGBA row of 8192 pixels, 32768 bytes, stored as -32768",
       {{"WB1.TIF", good}, {"WB2.TIF", WideFrame(8192, 4)}},
       {},
       {},
       600,
       1,
       0,
       -1,
       0,
       true},
      {"RGB row of 2001 pixels: wider than the band map",
       {{"WC1.TIF", good}, {"WC2.TIF", WideFrame(2001, 3)}},
       {},
       {},
       600,
       1,
       0,
       -1,
       0,
       true},
      {"stored bytesPerRow not the row's size",
       {{"ROW.TIF", good}},
       [](const TiffInfoView& d) { d.setBytesPerRow(11); },
       {},
       0,
       1,
       0,
       0,
       0,
       false},
      // Sizes from 32768 up read as negative.
      {"negative width",
       {{"NW.TIF", good}},
       [](const TiffInfoView& d) { d.setWidth(-32768); },
       {},
       0,
       1,
       0,
       0,
       0,
       false},
      {"negative height",
       {{"NH.TIF", good}},
       [](const TiffInfoView& d) { d.setHeight(-1); },
       {},
       0,
       1,
       0,
       0,
       0,
       false},
      {"negative height of a compressed image with a large strip",
       {{"NC.TIF", SecondStripClaims(20, tiff_info::kCompressionPackBits)}},
       [](const TiffInfoView& d) {
         d.setHeight(-2);
         d.setRowsPerStrip(32767);
       },
       {},
       0,
       1,
       0,
       0,
       0,
       false},
      // A row of 0 bytes asks for a buffer of 0 bytes, which can't be had.
      {"width 0 fails before any buffer",
       {{"ZW.TIF", good}},
       [](const TiffInfoView& d) { d.setWidth(0); },
       {},
       0,
       1,
       0,
       0,
       0,
       false},
      {"height 0 draws nothing",
       {{"ZH.TIF", good}},
       [](const TiffInfoView& d) { d.setHeight(0); },
       {},
       0,
       0,
       0,
       0,
       0,
       false},
      // Strip tables that lie.
      {"uncompressed strip of byte count 2^31",
       {{"SU.TIF", SecondStripClaims(0x80000000u, tiff_info::kCompressionNone)}},
       {},
       {},
       0,
       1,
       1,
       1,
       0,
       false},
      {"uncompressed strip of byte count 2^32 - 1",
       {{"SV.TIF", SecondStripClaims(0xFFFFFFFFu, tiff_info::kCompressionNone)}},
       {},
       {},
       0,
       1,
       1,
       1,
       0,
       false},
      {"PackBits strip of byte count 2^31, after one drawn",
       {{"SP.TIF", SecondStripClaims(0x80000000u, tiff_info::kCompressionPackBits)}},
       {},
       {},
       0,
       1,
       2,
       1,
       1,
       false},
      // A strip the frame never reads, claiming more than a buffer can be:
      // the read buffer is as long as what the file holds, and the frame is
      // drawn (its one strip of 20 rows decodes to 10, the rest zero).
      {"PackBits strip never read that claims 64 MiB and a byte",
       {{"SN.TIF", SecondStripClaims(0x4000001u, tiff_info::kCompressionPackBits)}},
       [](const TiffInfoView& d) { d.setRowsPerStrip(20); },
       {},
       0,
       0,
       2,
       1,
       2,
       false},
      // Times past the clip: one name made, no file opened.
      {"time 2^31 - 1 in a clip of two frames",
       {{"TA1.TIF", good}, {"TA2.TIF", good}},
       {},
       {},
       2147483647,
       1,
       0,
       0,
       0,
       true},
      // The frame is found by its name, not by the count taken at import.
      {"the frame after the last, added since the import",
       {{"TB1.TIF", good}, {"TB2.TIF", good}},
       {},
       [](testing::ScratchDrive& drive) { testing::WriteFile(drive.File("TB3.TIF"), GoodImage()); },
       1200,
       0,
       1,
       -1,
       1,
       true},
      {"a frame of the clip whose file is gone",
       {{"TC1.TIF", good}, {"TC2.TIF", good}},
       {},
       [](testing::ScratchDrive& drive) { std::filesystem::remove(drive.File("TC2.TIF")); },
       600,
       1,
       0,
       0,
       0,
       true},
      {"the last frame of the clip",
       {{"TD1.TIF", good}, {"TD2.TIF", good}},
       {},
       {},
       1199,
       0,
       1,
       -1,
       1,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, bytes] : c.files) testing::WriteFile(drive().File(name), bytes);
    const std::int16_t id = ImportExisting(c.files[0].first, c.files.size() > 1);
    ASSERT_EQ(host().GetInfo(id).result, 0);
    if (c.editStored) EditStored(id, c.editStored);
    if (c.afterImport) c.afterImport(drive());
    const std::int16_t map = testing::NewMarkedPixelMap(host(), kPictureWidth, kPictureHeight);
    host().ResetCounters();
    platform::ResetCounters();
    EXPECT_EQ(host().GetVideo(id, c.time, map, Rect{0, 0, kPictureWidth, kPictureHeight}),
              c.result);
    EXPECT_EQ(platform::CallCount(WindowsCall::kGlobalAlloc), c.buffers);
    if (c.reads >= 0) {
      EXPECT_EQ(host().CallCount(Service::kHostReadFile), c.reads);
    }
    EXPECT_EQ(host().CallCount(Service::kHostCopyPixels), c.bands);
    EXPECT_EQ(platform::CallCount(WindowsCall::kLstrlen) > 0, c.namesStepped);
    const Picture picture = host().ReadPixelMap(map);
    if (c.bands == 0) {
      EXPECT_EQ(testing::MarkedPixels(picture), kPictureWidth * kPictureHeight);
      // Nothing drawn, so the destination rectangle is never read: the
      // request ends the same way when its address names nothing.
      EXPECT_EQ(GetVideoWithRectAt(id, c.time, map, kNullAddress), c.result);
    } else if (c.result == 0) {
      EXPECT_EQ(testing::MarkedPixels(picture), 0);
    } else {
      // Only the first strip's ten rows of twenty are drawn: the top half.
      for (int y = 0; y < kPictureHeight; ++y) {
        for (int x = 0; x < kPictureWidth; ++x) {
          ASSERT_EQ(testing::IsMarked(picture, x, y), y >= kPictureHeight / 2) << x << "," << y;
        }
      }
    }
    host().DisposePixelMap(map);
    ExpectNothingOutstanding();
    RemoveImport(id);
  }
}

// A far time costs one name, made in one addition, and one open: never a
// step for each frame between.
TEST_P(HostileFrameTest, FarTimeCostsOneNameAndOneOpen) {
  const std::vector<std::uint8_t> good = GoodImage();
  // A long number: stepping it to the frame asked for would take millions of
  // steps.
  testing::WriteFile(drive().File("CLIP0000000001.TIF"), good);
  testing::WriteFile(drive().File("CLIP0000000002.TIF"), good);
  testing::WriteFile(drive().File("CLIP0000000003.TIF"), good);
  const std::int16_t id = ImportExisting("CLIP0000000001.TIF", true);
  ASSERT_EQ(host().GetInfo(id).duration, 1800);
  const std::int16_t map = testing::NewMarkedPixelMap(host(), 4, 3);
  for (std::int32_t time : {1800, 2399, 600 * 3500000, 2147483647}) {
    SCOPED_TRACE(time);
    host().ResetCounters();
    platform::ResetCounters();
    EXPECT_EQ(host().GetVideo(id, time, map, Rect{0, 0, 4, 3}), 1);
    EXPECT_EQ(host().CallCount(), 2);
    EXPECT_EQ(host().CallCount(Service::kHostGetFileRecord), 1);
    EXPECT_EQ(host().CallCount(Service::kHostOpenNamedFile), 1);
    EXPECT_LE(platform::CallCount(WindowsCall::kLstrlen), 2);
    EXPECT_EQ(testing::MarkedPixels(host().ReadPixelMap(map)), 4 * 3);
  }
  // The frame 2^31 - 1 time units name, 3579139 numbers on, is drawn once
  // its file is there.
  testing::WriteFile(drive().File("CLIP0003579140.TIF"), good);
  platform::ResetCounters();
  EXPECT_EQ(host().GetVideo(id, 2147483647, map, Rect{0, 0, 4, 3}), 0);
  EXPECT_EQ(testing::MarkedPixels(host().ReadPixelMap(map)), 0);
  EXPECT_LE(platform::CallCount(WindowsCall::kLstrlen), 2);
  host().DisposePixelMap(map);
  ExpectNothingOutstanding();
  RemoveImport(id);
}

KVTIFF_HOST_TEST_SUITE(HostileFrameTest);

}  // namespace
}  // namespace kvtiff
