#include "plugin/image_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/bytes.h"
#include "harness/tiff_builder.h"
#include "host/records.h"
#include "host/tiff_info.h"
#include "platform/control.h"
#include "tests/host_fixture.h"

namespace kvtiff {
namespace {

using testing::SimpleTiff;
using testing::TiffImage;

class ImageInfoTest : public testing::HostTest {
 protected:
  // The defaults matter to the callers: the bounds of 4 by 3 and the depth of 24 expected below
  // come from them.
  std::vector<std::uint8_t> Tiff(std::uint32_t width = 4, std::uint32_t height = 3,
                                 std::uint16_t samples = 3) {
    TiffImage image;
    image.width = width;
    image.height = height;
    image.samplesPerPixel = samples;
    return SimpleTiff(image).Build();
  }
  // Writes both ends of the range. The width is only a minimum number of digits: 7 at width 3
  // gives CLIP007.TIF, while 10 at width 1 gives CLIP10.TIF, a longer name than CLIP9.TIF.
  void WriteSequence(const std::string& stem, int first, int last, int width = 3) {
    for (int i = first; i <= last; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "%s%0*d.TIF", stem.c_str(), width, i);
      testing::WriteFile(drive().File(name), Tiff());
    }
  }
  std::uint8_t StillImageFlag(std::int16_t id) {
    return host().RecordBytes(id)[import_record::kStillImage];
  }
};

TEST_P(ImageInfoTest, StillImage) {
  // Files 8 and 9 are there to be ignored: counted as a sequence, the three would last 3 * 600 =
  // 1800 instead of kStillDuration.
  WriteSequence("CLIP", 7, 9);
  const std::int16_t id = ImportExisting("CLIP007.TIF");
  const hostsim::ImageInfo info = host().GetInfo(id);
  EXPECT_EQ(info.result, 0);
  EXPECT_EQ(info.bounds.right, 4);
  EXPECT_EQ(info.bounds.bottom, 3);
  EXPECT_EQ(info.duration, kStillDuration);
  EXPECT_EQ(info.depth, 24);
  EXPECT_EQ(info.readFromFile, 1);
  EXPECT_EQ(StillImageFlag(id), 1);
  EXPECT_EQ(platform::CallCount(platform::WindowsCall::kOpenFile), 0)
      << "no other file is looked at";
  // The record must carry the same duration and flag that the call returned, so both are read from
  // its raw bytes.
  const auto record = host().RecordBytes(id);
  EXPECT_EQ(LoadI32(record.data() + import_record::kInfo + image_info::kDuration), kStillDuration);
  EXPECT_EQ(LoadI16(record.data() + import_record::kInfo + image_info::kReadFromFile), 1);
  EXPECT_NE(host().StoredDescription(id), 0u);
  // Nothing is outstanding but the stored description, which the host owns
  // (and doesn't count).
  ExpectNothingOutstanding();
  RemoveImport(id);
}

TEST_P(ImageInfoTest, Sequences) {
  struct Case {
    const char* name;
    std::function<void()> files;
    const char* imported;
    std::int32_t frames;
  } cases[] = {
      {"six files from the seventh", [&] { WriteSequence("CLIP", 7, 12); }, "CLIP007.TIF", 6},
      {"numbers below are not looked at", [&] { WriteSequence("CLIP", 1, 10); }, "CLIP005.TIF", 6},
      {"a carry", [&] { WriteSequence("CLIP", 8, 11); }, "CLIP008.TIF", 4},
      {"the first gap ends it",
       [&] {
         WriteSequence("CLIP", 1, 3);
         WriteSequence("CLIP", 5, 9);
       },
       "CLIP001.TIF", 3},
      {"fixed width: CLIP9 is not followed by CLIP10", [&] { WriteSequence("CLIP", 1, 12, 1); },
       "CLIP1.TIF", 9},
      {"not numbered", [&] { testing::WriteFile(drive().File("CLIP.TIF"), Tiff()); }, "CLIP.TIF",
       1},
      {"long names", [&] { WriteSequence("render_of_the_final_shot_", 1, 3, 4); },
       "render_of_the_final_shot_0001.TIF", 3},
  };
  // Each frame adds 600 to the duration, so files 7 to 12 give 6 * 600 = 3600.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Most cases share the stem CLIP, so files left from one would change the count of the next:
    // CLIP004.TIF from an earlier case would fill the gap that has to end the sequence at three
    // frames.
    std::filesystem::remove_all(drive().path());
    std::filesystem::create_directories(drive().path());
    c.files();
    const std::int16_t id = ImportExisting(c.imported, true);
    hostsim::ImageInfo info = host().GetInfo(id);
    EXPECT_EQ(info.result, 0);
    EXPECT_EQ(info.duration, c.frames * 600);
    EXPECT_EQ(info.readFromFile, 1);
    EXPECT_EQ(StillImageFlag(id), 0);
    // Later calls answer the same from the stored description, opening
    // nothing; a one-file sequence keeps its 600.
    const int calls = host().CallCount(hostsim::Service::kHostOpenImportFile);
    info = host().GetInfo(id);
    EXPECT_EQ(info.result, 0);
    EXPECT_EQ(info.duration, c.frames * 600);
    EXPECT_EQ(info.readFromFile, 0);
    EXPECT_EQ(info.bounds.right, 4);
    EXPECT_EQ(host().CallCount(hostsim::Service::kHostOpenImportFile), calls);
    ExpectNothingOutstanding();
    RemoveImport(id);
  }
  ExpectNothingOutstanding();
}

// A side of 2000 is accepted and 2001 is refused with result 1, in either direction. Four samples
// give depth 32; one or three give 24.
TEST_P(ImageInfoTest, SizesAndDepth) {
  struct Case {
    std::uint32_t width, height;
    std::uint16_t samples;
    std::uint8_t result;
    std::int16_t depth;
  } cases[] = {
      {2000, 2000, 1, 0, 24}, {2001, 1, 1, 1, 24},  {1, 2001, 1, 1, 24},  {1, 1, 4, 0, 32},
      {1, 1, 3, 0, 24},       {40000, 1, 1, 1, 24}, {1, 40000, 1, 1, 24}, {0, 5, 1, 0, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    // One byte of strip data serves even the 2000 x 2000 case, because the info depends on the
    // tags and not on the pixels.
    testing::TiffBuilder b;
    const std::uint32_t strip = b.AddData({0});
    b.Long(256, {c.width}).Long(257, {c.height}).Short(277, {c.samples});
    b.Long(273, {strip}).Long(279, {1});
    const std::int16_t id = Import("size.tif", b.Build());
    const hostsim::ImageInfo info = host().GetInfo(id);
    EXPECT_EQ(info.result, c.result);
    // The bounds are filled in even when the size is refused, cut to 16 bits: 40000 becomes 40000
    // - 65536 = -25536. Comparing only that signed value with 2000 would let the image through.
    EXPECT_EQ(info.bounds.right, static_cast<std::int16_t>(c.width)) << "bounds stay";
    EXPECT_EQ(info.bounds.bottom, static_cast<std::int16_t>(c.height));
    if (c.result == 0) {
      EXPECT_EQ(info.depth, c.depth);
    } else {
      EXPECT_EQ(host().StoredDescription(id), 0u);
    }
    ExpectNothingOutstanding();
    RemoveImport(id);
  }
}

TEST_P(ImageInfoTest, Refusals) {
  const std::int16_t notTiff =
      Import("text.tif", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
  EXPECT_EQ(host().GetInfo(notTiff).result, 3);
  const std::int16_t missing = ImportExisting("missing.tif");
  EXPECT_EQ(host().GetInfo(missing).result, 3);
  EXPECT_EQ(host().GetInfo(999).result, 3) << "no record";
  // A failed first call leaves the record as it was; the next call parses.
  testing::WriteFile(drive().File("text.tif"), Tiff());
  // This is the same import as before, now with a good file under its name; readFromFile of 1
  // shows that the failure was not remembered.
  const hostsim::ImageInfo info = host().GetInfo(notTiff);
  EXPECT_EQ(info.result, 0);
  EXPECT_EQ(info.readFromFile, 1);
  ExpectNothingOutstanding();
  RemoveImport(notTiff);
  RemoveImport(missing);
  ExpectNothingOutstanding();
}

// Failing each host and Windows call of a first XGETINFO in turn: a result
// of 3 or 4 (or 0 when the call's failure only shortens the count), nothing
// outstanding, and the record untouched when the call failed.
TEST_P(ImageInfoTest, FailureSweep) {
  WriteSequence("CLIP", 1, 4);
  const std::int16_t id = ImportExisting("CLIP001.TIF", true);
  // Taken before the first GetInfo, since a successful call writes to the record.
  const std::vector<std::uint8_t> untouched = host().RecordBytes(id);
  host().ResetCounters();
  platform::ResetCounters();
  ASSERT_EQ(host().GetInfo(id).result, 0);
  // Read before the import is removed, so that the sweep covers the calls of GetInfo and not those
  // of the cleanup.
  const int hostCalls = host().FailableCallCount();
  const int windowsCalls = platform::FailableCallCount();
  ExpectNothingOutstanding();
  RemoveImport(id);
  // With counts of zero the loops below would run no round and the test would pass without
  // checking anything.
  ASSERT_GT(hostCalls, 3);
  ASSERT_GT(windowsCalls, 2);

  for (int layer = 0; layer < 2; ++layer) {
    const int calls = layer == 0 ? hostCalls : windowsCalls;
    for (int n = 1; n <= calls; ++n) {
      SCOPED_TRACE(::testing::Message() << (layer == 0 ? "host" : "windows") << " call " << n);
      // Every round needs a new import: once a call has succeeded, the stored description would
      // answer the next one and the parsing calls would not be reached.
      const std::int16_t again = ImportExisting("CLIP001.TIF", true);
      if (layer == 0) {
        host().FailCall(n);
      } else {
        platform::FailCall(n);
      }
      const hostsim::ImageInfo info = host().GetInfo(again);
      // Disarmed before the checks and the cleanup, so that a failure still pending can't strike
      // their calls.
      host().FailCall(0);
      platform::FailCall(0);
      if (info.result == 0) {
        EXPECT_EQ(layer, 1) << "only a failed existence test may still succeed";
        // A count cut short gives a smaller duration, such as 1200 when it ends after two of the
        // four files.
        EXPECT_LE(info.duration, 4 * 600);
      } else {
        EXPECT_TRUE(info.result == 3 || info.result == 4) << int{info.result};
        auto record = host().RecordBytes(again);
        // The plug-in's part of the record, from the file's name to the
        // description (the volume and directory numbers are each import's).
        EXPECT_EQ(std::vector<std::uint8_t>(record.begin() + 12, record.begin() + 338),
                  std::vector<std::uint8_t>(untouched.begin() + 12, untouched.begin() + 338));
      }
      ExpectNothingOutstanding();
      RemoveImport(again);
    }
  }
}

KVTIFF_HOST_TEST_SUITE(ImageInfoTest);

}  // namespace
}  // namespace kvtiff
