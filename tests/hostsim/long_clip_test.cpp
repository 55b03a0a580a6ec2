// A clip longer than the host's 16-bit ids count: every frame drawn as the
// command draws it (a new pixel map, the frame, the map disposed), with
// nothing left outstanding at the end.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/types.h"
#include "system/file_bytes.h"
#include "tests/host_fixture.h"
#include "writer/tiff_writer.h"

namespace kvtiff::testing {
namespace {

class LongClipTest : public HostTest {};

TEST_P(LongClipTest, MoreFramesThanIdsDrawWithNothingOutstanding) {
  constexpr int kFrames = 33000;  // past 32767, the last 16-bit id
  tools::TiffImage image;
  image.width = 2;
  image.height = 2;
  image.rows = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(tools::EncodeTiff(image, &bytes, nullptr));
  for (int f = 0; f < kFrames; ++f) {
    char name[16];
    std::snprintf(name, sizeof name, "L%05d.TIF", f);
    ASSERT_TRUE(tools::WriteFileBytes(drive().File(name), bytes, nullptr)) << name;
  }
  const std::int16_t id = ImportExisting("L00000.TIF", true);
  const hostsim::ImageInfo info = host().GetInfo(id);
  ASSERT_EQ(info.result, kResultDone);
  ASSERT_EQ(info.duration, kFrames * kTimeUnitsPerFrame);
  const Rect dest{0, 0, 2, 2};
  for (int f = 0; f < kFrames; ++f) {
    const std::int16_t map = host().NewPixelMap(2, 2);
    ASSERT_GT(map, 0) << f;
    ASSERT_EQ(host().GetVideo(id, f * kTimeUnitsPerFrame, map, dest), kResultDone) << f;
    if (f == kFrames - 1) {
      const hostsim::Picture last = host().ReadPixelMap(map);
      EXPECT_EQ(last.pixels[0], 30);  // blue of the first pixel
      EXPECT_EQ(last.pixels[2], 10);  // red
    }
    host().DisposePixelMap(map);
  }
  ExpectNothingOutstanding();
  RemoveImport(id);
}

// Relocating every block at every call would make this a test of time.
INSTANTIATE_TEST_SUITE_P(Blocks, LongClipTest, ::testing::Values(false), RelocationName);

}  // namespace
}  // namespace kvtiff::testing
