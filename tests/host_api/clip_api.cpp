// The host API as another program sees it: linked against the shared
// library alone, the module found beside it, the sample clip (written by
// the kvtiff command) opened by its pattern, its facts read and its frames
// drawn in both layouts.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host_api/kvtiff_host.h"
#include "writer/sample.h"

namespace {

using kvtiff::host::Clip;
using kvtiff::host::Failure;
using kvtiff::host::PixelFormat;

class ClipApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A folder of this process's own: ctest runs each test in a process of
    // its own, several at once.
    std::string folder =
        (std::filesystem::temp_directory_path() / "kvtiff-clip-api-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    dir_ = folder + "/clip";
    const std::string command = std::string("'") + KVTIFF_TOOL + "' sample -q '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(std::filesystem::path(dir_).parent_path());
  }
  static std::string dir_;
};

std::string ClipApiTest::dir_;

TEST_F(ClipApiTest, APatternOpensAndEveryFrameDraws) {
  Failure failure;
  std::unique_ptr<Clip> clip = Clip::Open(dir_ + "/CLIP%03d.TIF", {}, &failure);
  ASSERT_NE(clip, nullptr) << failure.message;
  EXPECT_EQ(clip->width(), kvtiff::tools::kSampleWidth);
  EXPECT_EQ(clip->height(), kvtiff::tools::kSampleHeight);
  EXPECT_EQ(clip->frameCount(), kvtiff::tools::kSampleFrames);
  EXPECT_FALSE(clip->still());
  EXPECT_EQ(clip->frameRate().numerator, 25);
  EXPECT_EQ(clip->file(), dir_ + "/CLIP000.TIF");

  const kvtiff::host::FrameFacts facts = clip->Facts(5);
  EXPECT_EQ(facts.name, dir_ + "/CLIP005.TIF");
  EXPECT_TRUE(facts.whole) << facts.reason;
  EXPECT_EQ(facts.orientation, 1);

  // The same frame in both layouts, at a scaled size, into rows with room
  // to spare: RGB is RGBA without its fourth byte.
  const int w = 80, h = 60;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w * 4 + 8) * h, 7);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w * 3 + 5) * h, 7);
  for (int n = 0; n < clip->frameCount(); ++n) {
    ASSERT_TRUE(clip->Draw(n, w, h, PixelFormat::kRgba, rgba.data(), w * 4 + 8, &failure))
        << failure.message;
    ASSERT_TRUE(clip->Draw(n, w, h, PixelFormat::kRgb, rgb.data(), w * 3 + 5, &failure))
        << failure.message;
    bool varied = false;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const std::uint8_t* p = rgba.data() + y * (w * 4 + 8) + x * 4;
        const std::uint8_t* q = rgb.data() + y * (w * 3 + 5) + x * 3;
        ASSERT_EQ(p[0], q[0]);
        ASSERT_EQ(p[1], q[1]);
        ASSERT_EQ(p[2], q[2]);
        ASSERT_EQ(p[3], 255) << "the sample has no alpha";
        varied |= p[0] != rgba[0];
      }
      // The bytes past a row are the caller's.
      ASSERT_EQ(rgba[static_cast<std::size_t>(y * (w * 4 + 8) + w * 4)], 7);
    }
    EXPECT_TRUE(varied) << "frame " << n;
  }
}

TEST_F(ClipApiTest, FailuresAreAnsweredNotFatal) {
  Failure failure;
  EXPECT_EQ(Clip::Open(dir_ + "/MISSING%03d.TIF", {}, &failure), nullptr);
  EXPECT_EQ(failure.result, 3) << failure.message;
  EXPECT_NE(failure.message.find("no file"), std::string::npos) << failure.message;

  kvtiff::host::OpenOptions options;
  options.modulePath = dir_ + "/no-module.so";
  EXPECT_EQ(Clip::Open(dir_ + "/CLIP000.TIF", options, &failure), nullptr);
  EXPECT_EQ(failure.result, 0);
  EXPECT_NE(failure.message.find("can't load"), std::string::npos) << failure.message;

  std::string error;
  std::unique_ptr<Clip> clip = Clip::Open(dir_ + "/CLIP000.TIF", {}, &error);
  ASSERT_NE(clip, nullptr) << error;
  EXPECT_TRUE(clip->still());
  EXPECT_EQ(clip->frameCount(), 1);
  // A second clip shares the process's host, each an import of its own;
  // one of another module is refused while they are open.
  {
    std::unique_ptr<Clip> again = Clip::Open(dir_ + "/CLIP000.TIF", {}, &error);
    ASSERT_NE(again, nullptr) << error;
    std::vector<std::uint8_t> first(4 * 8 * 8), second(4 * 8 * 8);
    ASSERT_TRUE(clip->Draw(0, 8, 8, kvtiff::host::PixelFormat::kRgba, first.data(), 32, &error));
    ASSERT_TRUE(again->Draw(0, 8, 8, kvtiff::host::PixelFormat::kRgba, second.data(), 32, &error));
    EXPECT_EQ(first, second);
    EXPECT_EQ(Clip::Open(dir_ + "/CLIP000.TIF", options, &error), nullptr);
    EXPECT_NE(error.find("another plug-in module"), std::string::npos) << error;
  }

  std::vector<std::uint8_t> buffer(64 * 64 * 4);
  struct Case {
    int n, width, height;
    std::ptrdiff_t stride;
    const char* says;
  };
  for (const Case& c : {Case{1, 8, 8, 32, "frame 0 alone"}, Case{-1, 8, 8, 32, "frame 0 alone"},
                        Case{0, 0, 8, 32, "1 to 8191"}, Case{0, 8, 9000, 32, "1 to 8191"},
                        Case{0, 8, 8, 31, "at least 4 bytes"}}) {
    EXPECT_FALSE(
        clip->Draw(c.n, c.width, c.height, PixelFormat::kRgba, buffer.data(), c.stride, &error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  EXPECT_TRUE(clip->Draw(0, 8, 8, PixelFormat::kRgba, buffer.data(), 32, &error)) << error;
  // Closed, a clip opens again. A sequence's frame past its files is one
  // the plug-in can't open; past the host's time, none at all.
  clip.reset();
  clip = Clip::Open(dir_ + "/CLIP%03d.TIF", {}, &failure);
  ASSERT_NE(clip, nullptr) << failure.message;
  EXPECT_FALSE(clip->Draw(12, 8, 8, PixelFormat::kRgba, buffer.data(), 32, &failure));
  EXPECT_EQ(failure.result, 1) << failure.message;
  EXPECT_NE(failure.message.find("CLIP012.TIF"), std::string::npos) << failure.message;
  EXPECT_FALSE(clip->Draw(1 << 30, 8, 8, PixelFormat::kRgba, buffer.data(), 32, &failure));
  EXPECT_EQ(failure.result, 0);
  EXPECT_NE(failure.message.find("numbered 0 to 3579139"), std::string::npos) << failure.message;
  EXPECT_EQ(clip->FileOf(1 << 30), "");
}

}  // namespace
