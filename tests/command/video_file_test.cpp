// export to a video file (-o clip.mp4) and to a stream through the
// command: ffmpeg run
// without a shell, the container's codec and the stream's colour tags,
// --ffmpeg-args split into words with nothing expanded, ffmpeg missing or
// failing, the output's folder made, odd sizes made even.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/linked_plugin.h"
#include "tests/command/kvtiff_run.h"
#include "writer/tiff_writer.h"

namespace kvtiff::tools {
namespace {

class VideoFileTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return dir_.File(name); }

  void SetUp() override { WriteFrames("V", 32, 16); }

  // STEM000.TIF to STEM002.TIF, each pixel of its own colour.
  void WriteFrames(const std::string& stem, int width, int height) {
    for (int n = 0; n < 3; ++n) {
      TiffImage im;
      im.width = width;
      im.height = height;
      im.compression = kWriterLzw;
      for (int i = 0; i < width * height; ++i) {
        im.rows.insert(im.rows.end(),
                       {static_cast<std::uint8_t>(n * 80 + i), static_cast<std::uint8_t>(i * 7),
                        static_cast<std::uint8_t>(255 - i)});
      }
      std::string error;
      ASSERT_TRUE(WriteTiffFile(File(stem + "00" + std::to_string(n) + ".TIF"), im, &error))
          << error;
    }
  }

  std::string Clip() const { return File("V%03d.TIF"); }

  // kvtiff run in the test's folder, so that outputs can be named as they
  // stand.
  ToolRun KvtiffHere(const std::vector<std::string>& args) const {
    return Shell("cd " + Quote(File("")) + " && " + KvtiffLine(args));
  }

  // What ffprobe says of a file's video stream and container: key=value
  // lines.
  static std::string Probe(const std::string& file) {
    return Shell(
               "ffprobe -v error -show_entries stream=codec_name,color_space,color_range,"
               "color_primaries,color_transfer,nb_read_frames:format=format_name:format_tags="
               "title -count_frames -of default=noprint_wrappers=1 " +
               Quote(file))
        .out;
  }

 private:
  kvtiff::testing::ScratchDrive dir_{
      std::string("VideoFile.") + ::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

// Each container gets the codec it suits and every frame, tagged BT.709 at
// limited range; a name ffmpeg would take for an option or a protocol is a
// file all the same.
TEST_F(VideoFileTest, EachContainerGetsItsCodecAndTheColourTags) {
  const struct {
    std::string name;
    std::string codec;
  } cases[] = {{"clip.mp4", "h264"}, {"clip.MKV", "h264"},  {"clip.mov", "h264"},
               {"clip.webm", "vp9"}, {"-dash.mp4", "h264"}, {"a:b.mkv", "h264"}};
  for (const auto& c : cases) {
    const ToolRun run = KvtiffHere({"export", "-o", c.name, Clip()});
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, "3 frames: " + c.name + "\n");
    const std::string probe = Probe(File(c.name));
    for (const std::string& line :
         {"codec_name=" + c.codec, std::string("color_range=tv"), std::string("color_space=bt709"),
          std::string("color_transfer=bt709"), std::string("color_primaries=bt709"),
          std::string("nb_read_frames=3")}) {
      EXPECT_NE(probe.find(line + "\n"), std::string::npos) << c.name << ": " << probe;
    }
  }
  // --codec and --chroma reach ffmpeg.
  const ToolRun other =
      Kvtiff({"export", "--codec", "ffv1", "--chroma", "444", "-o", File("c.mkv"), Clip()});
  ASSERT_EQ(other.status, 0) << other.err;
  EXPECT_NE(Probe(File("c.mkv")).find("codec_name=ffv1\n"), std::string::npos);
}

// --ffmpeg-args is split into words as documented, and nothing in it is
// run or expanded: quotes keep spaces, '$(...)' and '*' stay text.
TEST_F(VideoFileTest, FfmpegArgsAreWordsWithNothingExpanded) {
  const ToolRun run =
      KvtiffHere({"export", "--ffmpeg-args",
                  "-metadata 'title=a  b;$(touch made)' -metadata:s:v \"language=e\\\"n\" "
                  "-metadata comment=\\*",
                  "-o", "t.mkv", Clip()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(Probe(File("t.mkv")).find("TAG:title=a  b;$(touch made)\n"), std::string::npos)
      << Probe(File("t.mkv"));
  EXPECT_FALSE(std::filesystem::exists(File("made")));
  const ToolRun unclosed =
      KvtiffHere({"export", "--ffmpeg-args", "-metadata 'x", "-o", "u.mkv", Clip()});
  EXPECT_EQ(unclosed.status, 2);
  EXPECT_EQ(unclosed.err, "kvtiff: --ffmpeg-args: an unclosed ' at character 11\n");
  EXPECT_FALSE(std::filesystem::exists(File("u.mkv")));
}

// Without ffmpeg, one line says what to do; a failing ffmpeg shows its own
// lines and its failure is the command's; an existing file is kept
// without -y, replaced with it.
TEST_F(VideoFileTest, MissingOrFailingFfmpegIsSaid) {
  const std::string out = File("clip.mp4");
  std::filesystem::create_directories(File("empty"));
  std::string line = KvtiffLine({"export", "-o", out, Clip()});
  const std::string env = "env -u KVTIFF_PLUGIN ";
  ASSERT_TRUE(line.starts_with(env));
  line.insert(env.size(), "PATH=" + Quote(File("empty")) + " ");
  const ToolRun missing = Shell(line);
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err,
            "kvtiff: ffmpeg is not on PATH: install it (apt-get install ffmpeg), give --ffmpeg "
            "PATH, or write a stream with -o - for another encoder\n");
  const ToolRun named = Kvtiff({"export", "--ffmpeg", File("empty/ffmpeg"), "-o", out, Clip()});
  EXPECT_EQ(named.status, 2);
  EXPECT_EQ(named.err,
            "kvtiff: " + File("empty/ffmpeg") + ": no program there (--ffmpeg names ffmpeg)\n");
  EXPECT_FALSE(std::filesystem::exists(out));

  const ToolRun failing = Kvtiff({"export", "--codec", "no-such-codec", "-o", out, Clip()});
  EXPECT_EQ(failing.status, 2);
  EXPECT_NE(failing.err.find("no-such-codec"), std::string::npos) << failing.err;
  EXPECT_TRUE(failing.err.ends_with("kvtiff: ffmpeg failed (exit status 1) making " + out +
                                    ": its lines above say why\n"))
      << failing.err;

  // ffmpeg named by its path.
  std::string ffmpeg = Shell("command -v ffmpeg").out;
  ffmpeg.resize(ffmpeg.find_last_not_of('\n') + 1);
  const ToolRun found = Kvtiff({"export", "--ffmpeg", ffmpeg, "-o", out, Clip()});
  ASSERT_EQ(found.status, 0) << found.err;
  const ToolRun again = Kvtiff({"export", "-o", out, Clip()});
  EXPECT_EQ(again.status, 2);
  EXPECT_EQ(again.err, "kvtiff: " + out + ": exists already (-y replaces it)\n");
  EXPECT_EQ(Kvtiff({"export", "-y", "-o", out, Clip()}).status, 0);
}

// ffmpeg writes beside the video file, which is renamed into place once
// ffmpeg has finished it: a failing ffmpeg leaves an older file as it was,
// and an export ended by a signal while ffmpeg writes leaves no file and
// nothing beside it (ffmpeg is ended first, so it makes nothing anew).
TEST_F(VideoFileTest, AFailedOrStoppedExportLeavesTheFileAsItWas) {
  const auto litter = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(File(""))) {
      const std::string name = entry.path().filename().string();
      if (name.find(".part") != std::string::npos) names.push_back(name);
    }
    return names;
  };
  const std::string out = File("clip.mp4");
  ASSERT_EQ(Kvtiff({"export", "-o", out, Clip()}).status, 0);
  const std::string before = Shell("cksum < " + Quote(out)).out;
  const ToolRun failing = Kvtiff({"export", "-y", "--codec", "no-such-codec", "-o", out, Clip()});
  EXPECT_EQ(failing.status, 2);
  EXPECT_EQ(Shell("cksum < " + Quote(out)).out, before);
  EXPECT_EQ(litter(), std::vector<std::string>{});

  // --follow waits for a fourth frame that never comes: the signal finds
  // ffmpeg with three frames in hand.
  const ToolRun stopped =
      Shell("cd " + Quote(File("")) + " && { " +
            KvtiffLine({"export", "-q", "--follow", "60", "-o", "late.mp4", "V%03d.TIF"}) +
            " & pid=$!; sleep 2; kill -TERM $pid; wait $pid; echo $?; }");
  EXPECT_EQ(stopped.out, "143\n") << stopped.err;
  EXPECT_FALSE(std::filesystem::exists(File("late.mp4")));
  EXPECT_EQ(litter(), std::vector<std::string>{});
}

// The options that only a video file takes are refused elsewhere.
TEST_F(VideoFileTest, VideoOptionsNeedAVideoFile) {
  for (const char* option : {"--codec=ffv1", "--ffmpeg=ffmpeg", "--ffmpeg-args=-an"}) {
    const ToolRun run = Kvtiff({"export", option, "-o", File("f%d.png"), Clip()});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("only with a video file (-o clip.mp4, .mkv, .mov or .webm)"),
              std::string::npos)
        << run.err;
  }
}

// A missing last folder of -o is made, for picture files, a video file and
// render's picture; a missing parent is refused before anything is drawn.
TEST_F(VideoFileTest, TheOutputsFolderIsMade) {
  ASSERT_EQ(Kvtiff({"export", "-o", File("frames/%04d.png"), Clip()}).status, 0);
  EXPECT_TRUE(std::filesystem::exists(File("frames/0002.png")));
  ASSERT_EQ(Kvtiff({"export", "-o", File("video/clip.mkv"), Clip()}).status, 0);
  EXPECT_TRUE(std::filesystem::exists(File("video/clip.mkv")));
  ASSERT_EQ(Kvtiff({"render", "-o", File("still/one.png"), Clip()}).status, 0);
  EXPECT_TRUE(std::filesystem::exists(File("still/one.png")));
  const ToolRun deep = Kvtiff({"export", "-o", File("no/such/%d.png"), Clip()});
  EXPECT_EQ(deep.status, 2);
  EXPECT_EQ(deep.err,
            "kvtiff: " + File("no/such") + ": its folder " + File("no") + " does not exist\n");
  EXPECT_FALSE(std::filesystem::exists(File("no")));
}

// An odd size to a 4:2:0 stream is refused with --even named first;
// --even pad repeats the last column and row, crop drops them, the rest of
// the picture as the stream at its own size has it.
TEST_F(VideoFileTest, EvenPadsOrCropsAnOddSize) {
  WriteFrames("O", 7, 5);
  const std::string clip = File("O%03d.TIF");
  const ToolRun odd = Kvtiff({"export", "-o", "-", clip});
  EXPECT_EQ(odd.status, 2);
  EXPECT_EQ(odd.err,
            "kvtiff: a 4:2:0 stream needs an even width and height, not 7x5; give --even pad (or "
            "crop), --size WxH or --chroma 444\n");
  EXPECT_EQ(odd.out, "");
  // The planes of the first frame of a 4:4:4 stream: Y, Cb, Cr, each
  // width x height.
  const auto planes = [&](const std::vector<std::string>& even, int* width, int* height) {
    std::vector<std::string> args = {"export", "--chroma", "444", "-o", "-", clip};
    args.insert(args.begin() + 1, even.begin(), even.end());
    const ToolRun run = Kvtiff(args);
    EXPECT_EQ(run.status, 0) << run.err;
    std::sscanf(run.out.c_str(), "YUV4MPEG2 W%d H%d", width, height);
    const std::size_t frame = run.out.find("FRAME\n") + 6;
    return run.out.substr(frame, static_cast<std::size_t>(*width * *height * 3));
  };
  int w = 0, h = 0;
  const std::string own = planes({}, &w, &h);
  ASSERT_EQ(w * 10 + h, 75);
  const struct {
    const char* how;
    int width, height;
  } cases[] = {{"pad", 8, 6}, {"crop", 6, 4}};
  for (const auto& c : cases) {
    int ew = 0, eh = 0;
    const std::string even = planes({"--even", c.how}, &ew, &eh);
    ASSERT_EQ(ew, c.width) << c.how;
    ASSERT_EQ(eh, c.height) << c.how;
    for (int p = 0; p < 3; ++p) {
      for (int y = 0; y < eh; ++y) {
        for (int x = 0; x < ew; ++x) {
          const int sx = std::min(x, 6), sy = std::min(y, 4);
          ASSERT_EQ(even[static_cast<std::size_t>(p * ew * eh + y * ew + x)],
                    own[static_cast<std::size_t>(p * 35 + sy * 7 + sx)])
              << c.how << " plane " << p << " at " << x << "," << y;
        }
      }
    }
  }
  // 4:2:0 to a video file, padded.
  const ToolRun video = Kvtiff({"export", "--even", "pad", "-o", File("odd.mp4"), clip});
  ASSERT_EQ(video.status, 0) << video.err;
  EXPECT_NE(Shell("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " +
                  Quote(File("odd.mp4")))
                .out.find("8,6"),
            std::string::npos);
  EXPECT_EQ(Kvtiff({"export", "--even", "pad", "-o", File("f%d.png"), clip}).status, 2);
}

}  // namespace
}  // namespace kvtiff::tools
