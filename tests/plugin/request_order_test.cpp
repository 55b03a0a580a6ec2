// The order of the host calls that end a request, where the host can't take
// HostCloseImportFile for the last call: a refusal of an image over 2000
// pixels disposes of its description after closing the file, and a
// numbered file that isn't there ends the frame with no close at all.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "harness/tiff_builder.h"
#include "tests/host_fixture.h"

namespace kvtiff {
namespace {

using hostsim::Service;

class RequestOrderTest : public testing::HostTest {
 protected:
  std::vector<std::uint8_t> Tiff(std::uint32_t width, std::uint32_t height) {
    testing::TiffImage image;
    image.width = width;
    image.height = height;
    return testing::SimpleTiff(image).Build();
  }

  // The last calls of the request, count of them.
  std::vector<Service> Ending(std::size_t count) {
    const std::vector<Service> calls = host().LastCalls();
    EXPECT_GE(calls.size(), count);
    return {calls.end() - static_cast<std::ptrdiff_t>(std::min(count, calls.size())), calls.end()};
  }
};

TEST_P(RequestOrderTest, RefusalOver2000PixelsDisposesAfterTheClose) {
  for (const auto& [width, height] : {std::pair{2001u, 1u}, std::pair{1u, 2001u}}) {
    SCOPED_TRACE(::testing::Message() << width << "x" << height);
    const std::int16_t id = Import("BIG.TIF", Tiff(width, height));
    host().ResetCounters();
    EXPECT_EQ(host().GetInfo(id).result, 1);
    EXPECT_EQ(Ending(2),
              (std::vector<Service>{Service::kHostCloseImportFile, Service::kHostDisposeHandle}));
    EXPECT_EQ(host().StoredDescription(id), 0u);
    ExpectNothingOutstanding();
    RemoveImport(id);
  }
  // At 2000 the description is kept and the close ends the request.
  const std::int16_t id = Import("EDGE.TIF", Tiff(2000, 2000));
  host().ResetCounters();
  EXPECT_EQ(host().GetInfo(id).result, 0);
  EXPECT_EQ(Ending(1), std::vector<Service>{Service::kHostCloseImportFile});
  RemoveImport(id);
}

TEST_P(RequestOrderTest, MissingNumberedFileEndsWithNoClose) {
  for (int i = 1; i <= 3; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "SEQ%d.TIF", i);
    testing::WriteFile(drive().File(name), Tiff(4, 3));
  }
  const std::int16_t id = ImportExisting("SEQ1.TIF", true);
  ASSERT_EQ(host().GetInfo(id).duration, 1800);
  std::remove(drive().File("SEQ3.TIF").c_str());
  const std::int16_t map = host().NewPixelMap(4, 3);
  // Frame 2's file is gone: the record, the open that fails, nothing after.
  host().ResetCounters();
  EXPECT_EQ(host().GetVideo(id, 2 * 600, map, Rect{0, 0, 4, 3}), 1);
  EXPECT_EQ(host().LastCalls(),
            (std::vector<Service>{Service::kHostGetFileRecord, Service::kHostOpenNamedFile}));
  EXPECT_EQ(host().CallCount(Service::kHostCloseImportFile), 0);
  // Frame 1's is there: its description goes, then the close ends the request.
  host().ResetCounters();
  EXPECT_EQ(host().GetVideo(id, 600, map, Rect{0, 0, 4, 3}), 0);
  EXPECT_EQ(Ending(3), (std::vector<Service>{Service::kHostCloseFile, Service::kHostDisposeHandle,
                                             Service::kHostCloseImportFile}));
  host().DisposePixelMap(map);
  ExpectNothingOutstanding();
  RemoveImport(id);
}

KVTIFF_HOST_TEST_SUITE(RequestOrderTest);

}  // namespace
}  // namespace kvtiff
