// export --follow started before the renderer has written the clip's
// first file, through the command: the first file is waited for as every
// later one is, with a pattern and with a file's name; none coming ends it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness/linked_plugin.h"
#include "tests/command/kvtiff_run.h"
#include "writer/tiff_writer.h"

namespace kvtiff::tools {
namespace {

class FollowStartTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return dir_.File(name); }

  void SetUp() override {
    std::filesystem::create_directories(File("src"));
    std::filesystem::create_directories(File("clip"));
    for (int n = 0; n < 3; ++n) {
      TiffImage im;
      im.width = 8;
      im.height = 4;
      im.rows.assign(8 * 4 * 3, static_cast<std::uint8_t>(n * 60));
      std::string error;
      ASSERT_TRUE(WriteTiffFile(File("src/f00" + std::to_string(n) + ".tif"), im, &error)) << error;
    }
  }

  // The export and, beside it, a renderer that starts after it: a file
  // every 100 ms, the first 500 ms in.
  ToolRun ExportWhileRendering(const std::vector<std::string>& args) {
    const std::string renderer = "( sleep 0.5; for n in 0 1 2; do cp " + Quote(File("src")) +
                                 "/f00$n.tif " + Quote(File("clip")) + "/; sleep 0.1; done ) & ";
    return Shell(renderer + KvtiffLine(args) + "; status=$?; wait; exit $status");
  }

 private:
  kvtiff::testing::ScratchDrive dir_{
      std::string("FollowStart.") +
      ::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

TEST_F(FollowStartTest, TheFirstFileIsWaitedFor) {
  for (const std::string& operand : {File("clip/f%03d.tif"), File("clip/f000.tif")}) {
    std::filesystem::remove_all(File("clip"));
    std::filesystem::create_directories(File("clip"));
    std::filesystem::remove_all(File("out"));
    const ToolRun run = ExportWhileRendering(
        {"export", "--follow", "5", "--frames", "0-2", "-o", File("out/%d.png"), operand});
    ASSERT_EQ(run.status, 0) << operand << ": " << run.err;
    EXPECT_EQ(run.err, "kvtiff: " + operand + ": waiting up to 5 s for the first file\n");
    EXPECT_EQ(run.out, "3 frames: " + File("out/0.png") + " to " + File("out/2.png") + "\n");
  }
}

TEST_F(FollowStartTest, NoFirstFileEndsTheWait) {
  const ToolRun run =
      Kvtiff({"export", "--follow", "0.3", "-o", File("out/%d.png"), File("clip/f%03d.tif")});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err,
            "kvtiff: " + File("clip/f%03d.tif") +
                ": waiting up to 0.3 s for the first file\nkvtiff: " + File("clip/f%03d.tif") +
                ": no first file came in 0.3 s (--follow SECONDS waits longer)\n");
  EXPECT_FALSE(std::filesystem::exists(File("out")));
}

}  // namespace
}  // namespace kvtiff::tools
