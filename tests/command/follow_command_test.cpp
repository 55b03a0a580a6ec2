// export --follow through the command: a clip that grows while it is
// exported, by a writer process adding a file every 100 ms (some written in
// place slowly, some renamed into place, some copied at once), giving every
// frame once and in order, as the finished clip gives them; the quiet spell
// that ends it; an interrupt; a late frame that stays cut short.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "harness/linked_plugin.h"
#include "system/file_bytes.h"
#include "tests/command/kvtiff_run.h"
#include "tests/command/tool_pictures.h"
#include "writer/tiff_writer.h"

namespace kvtiff::tools {
namespace {

constexpr int kFrames = 12;

class FollowCommandTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return dir_.File(name); }

  void SetUp() override {
    std::filesystem::create_directories(File("src"));
    for (int f = 0; f < kFrames; ++f) {
      TiffImage im;
      im.width = 24;
      im.height = 16;
      im.compression = f % 2 == 0 ? kWriterLzw : kWriterNoCompression;
      im.rowsPerStrip = 3;
      im.bigEndian = f % 3 == 0;
      std::mt19937 random(static_cast<std::uint32_t>(f) + 1);
      im.rows.resize(StoredRowBytes(im) * im.height);
      for (auto& b : im.rows) b = static_cast<std::uint8_t>(random());
      std::string error;
      ASSERT_TRUE(WriteTiffFile(Source(f), im, &error)) << error;
    }
  }

  std::string Source(int f) const { return File("src/clip" + Number(f) + ".tif"); }
  static std::string Number(int f) { return (f < 10 ? "0" : "") + std::to_string(f); }

  // A fresh folder holding the clip's first `present` frames.
  std::string Live(const std::string& name, int present) {
    const std::string live = File(name);
    std::filesystem::create_directories(live);
    for (int f = 0; f < present; ++f) {
      std::filesystem::copy_file(Source(f), live + "/clip" + Number(f) + ".tif");
    }
    return live;
  }

  // The shell line of a writer that adds frames from..to-1 to the folder,
  // one every 100 ms: by rename from a temporary name, written in place in
  // pieces 30 ms apart, or copied in place at once, in turn. A frame listed
  // in cut is written without its last 40 bytes and never finished.
  std::string Writer(const std::string& live, int from, int to, int cut = -1) {
    const std::string script = File("writer.py");
    if (!std::filesystem::exists(script)) {
      std::FILE* f = std::fopen(script.c_str(), "w");
      std::fputs(
          "import os, sys, time\n"
          "src, live, first, end, cut = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:6])\n"
          "for f in range(first, end):\n"
          "    time.sleep(0.1)\n"
          "    data = open('%s/clip%02d.tif' % (src, f), 'rb').read()\n"
          "    name = '%s/clip%02d.tif' % (live, f)\n"
          "    if f == cut:\n"
          "        open(name, 'wb').write(data[:-40])\n"
          "    elif f % 3 == 0:\n"
          "        open(name + '.part', 'wb').write(data)\n"
          "        os.rename(name + '.part', name)\n"
          "    elif f % 3 == 1:\n"
          "        with open(name, 'wb') as out:\n"
          "            for at in range(0, len(data), 300):\n"
          "                out.write(data[at:at + 300])\n"
          "                out.flush()\n"
          "                time.sleep(0.03)\n"
          "    else:\n"
          "        open(name, 'wb').write(data)\n",
          f);
      std::fclose(f);
    }
    return "/usr/bin/python3 " + Quote(script) + " " + Quote(File("src")) + " " + Quote(live) +
           " " + std::to_string(from) + " " + std::to_string(to) + " " + std::to_string(cut);
  }

  // The files of a folder whose names start with prefix, by name.
  std::map<std::string, std::vector<std::uint8_t>> Outputs(const std::string& dir,
                                                           const std::string& prefix) {
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with(prefix)) files[name] = ReadBytes(e.path().string());
    }
    return files;
  }

  kvtiff::testing::ScratchDrive dir_{"FollowCommand"};
};

// At one process and at several: a test each, since each waits out its
// writer.
class GrowingClipTest : public FollowCommandTest,
                        public ::testing::WithParamInterface<const char*> {};

TEST_P(GrowingClipTest, GivesEveryFrameOnceInOrder) {
  // The finished clip, exported as it stands: the reference.
  const std::string done = Live("done", kFrames);
  ASSERT_EQ(
      Kvtiff({"export", "--sequence", "-o", done + "/out%02d.png", done + "/clip00.tif"}).status,
      0);
  const ToolRun stream = Kvtiff({"export", "--sequence", "-o", "-", done + "/clip00.tif"});
  ASSERT_EQ(stream.status, 0) << stream.err;
  const auto want = Outputs(done, "out");
  ASSERT_EQ(want.size(), static_cast<std::size_t>(kFrames));

  const char* jobs = GetParam();
  const std::string files = Live(std::string("files-j") + jobs, 2);
  const ToolRun toFiles = Shell("{ " + Writer(files, 2, kFrames) + " & } ; " +
                                KvtiffLine({"export", "--follow", "1", "-j", jobs, "-o",
                                            files + "/out%02d.png", files + "/clip00.tif"}) +
                                "; status=$?; wait; exit $status");
  ASSERT_EQ(toFiles.status, 0) << toFiles.err;
  EXPECT_EQ(toFiles.out, "12 frames: " + files + "/out00.png to " + files + "/out11.png\n");
  EXPECT_EQ(Outputs(files, "out"), want);

  const std::string piped = Live(std::string("stream-j") + jobs, 2);
  const ToolRun toStream =
      Shell("{ " + Writer(piped, 2, kFrames) + " & } ; " +
            KvtiffLine({"export", "--follow", "1", "-j", jobs, "-o", "-", piped + "/clip00.tif"}) +
            "; status=$?; wait; exit $status");
  ASSERT_EQ(toStream.status, 0) << toStream.err;
  EXPECT_TRUE(toStream.out == stream.out) << "the stream differs from the finished clip's";
}

INSTANTIATE_TEST_SUITE_P(Jobs, GrowingClipTest, ::testing::Values("1", "4"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string("j") + info.param;
                         });

TEST_F(FollowCommandTest, EndsAfterTheQuietSpellAtTheFirstMissingFrame) {
  // Frames 0 to 2 and 4: frame 3 never comes, so the clip ends before it
  // and frame 4 is not written, at any number of processes.
  for (const char* jobs : {"1", "3"}) {
    const std::string live = Live(std::string("gap-j") + jobs, 3);
    std::filesystem::copy_file(Source(4), live + "/clip04.tif");
    const ToolRun run = Kvtiff({"export", "--follow", "0.4", "-j", jobs, "-o",
                                live + "/out%02d.png", live + "/clip00.tif"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "3 frames: " + live + "/out00.png to " + live + "/out02.png\n");
    EXPECT_EQ(Outputs(live, "out").size(), 3u) << jobs;
  }
}

TEST_F(FollowCommandTest, AnInterruptEndsTheStreamCleanlyAfterTheFrameInHand) {
  const std::string done = Live("done", 3);
  const ToolRun whole = Kvtiff({"export", "--sequence", "-o", "-", done + "/clip00.tif"});
  ASSERT_EQ(whole.status, 0);
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const std::string live = Live(std::string("interrupt-j") + jobs, 3);
    const std::string out = live + "/out.y4m";
    // Once the three frames there are have been written, Ctrl-C's signal
    // comes while the export waits for a fourth.
    const ToolRun run = Shell(
        KvtiffLine({"export", "--follow", "60", "-j", jobs, "-o", "-", live + "/clip00.tif"}) +
        " > " + Quote(out) + " & pid=$!; n=0; while [ $(stat -c %s " + Quote(out) +
        " 2>/dev/null || echo 0) -lt " + std::to_string(whole.out.size()) +
        " ] && [ $n -lt 400 ]; do n=$((n + 1)); sleep 0.05; done; sleep 0.2; kill -INT $pid; " +
        "wait $pid");
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_EQ(run.err, "kvtiff: interrupted: 3 frames written\n");
    const std::vector<std::uint8_t> stream = ReadBytes(out);
    EXPECT_TRUE(std::string(stream.begin(), stream.end()) == whole.out);
  }
}

TEST_F(FollowCommandTest, ALateFrameThatStaysCutShortEndsTheExportWithItsReason) {
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const std::string live = Live(std::string("cut-j") + jobs, 2);
    const ToolRun run = Shell("{ " + Writer(live, 2, 6, 4) + " & } ; " +
                              KvtiffLine({"export", "--follow", "0.5", "-j", jobs, "-o",
                                          live + "/out%02d.png", live + "/clip00.tif"}) +
                              "; status=$?; wait; exit $status");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("kvtiff: " + live +
                           "/clip04.tif: frame 4: still incomplete after 500 "
                           "ms without a change: strip "),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("past the end of the file"), std::string::npos) << run.err;
    // The frames before it, and none after.
    const auto written = Outputs(live, "out");
    EXPECT_EQ(written.size(), 4u);
    EXPECT_EQ(written.count("out03.png"), 1u);
  }
}

TEST_F(FollowCommandTest, FramesPicksWhereTheFollowingStartsAndEnds) {
  const std::string done = Live("done", kFrames);
  ASSERT_EQ(
      Kvtiff({"export", "--sequence", "-o", done + "/out%02d.png", done + "/clip00.tif"}).status,
      0);
  const auto all = Outputs(done, "out");
  // Frames 3 to 5 of a clip that has two frames at the start: the range
  // reaches past them, and the export ends after frame 5 without waiting
  // for the quiet spell's end.
  const std::string live = Live("range", 2);
  const ToolRun run = Shell("{ " + Writer(live, 2, 8) + " & } ; " +
                            KvtiffLine({"export", "--follow", "30", "--frames", "3-5", "-o",
                                        live + "/out%02d.png", live + "/clip00.tif"}) +
                            "; status=$?; wait; exit $status");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto written = Outputs(live, "out");
  ASSERT_EQ(written.size(), 3u);
  for (const char* name : {"out03.png", "out04.png", "out05.png"}) {
    EXPECT_EQ(written.at(name), all.at(name)) << name;
  }
  // A file that is there when its frame comes, after the start, is kept
  // without -y, and the export ends there.
  const std::string later = Live("later", 2);
  const std::vector<std::uint8_t> mine = {'m', 'i', 'n', 'e'};
  ASSERT_TRUE(WriteFileBytes(later + "/out03.png", mine, nullptr));
  const ToolRun kept = Shell(
      "{ " + Writer(later, 2, 6) + " & } ; " +
      KvtiffLine({"export", "--follow", "2", "-o", later + "/out%02d.png", later + "/clip00.tif"}) +
      "; status=$?; wait; exit $status");
  EXPECT_EQ(kept.status, 2);
  EXPECT_NE(kept.err.find("out03.png: exists already (-y replaces it)"), std::string::npos)
      << kept.err;
  EXPECT_EQ(ReadBytes(later + "/out03.png"), mine);
  EXPECT_EQ(Outputs(later, "out").size(), 4u);  // 0 to 2, and the one kept
}

// The host's time names frames up to 3579139 (600 ticks each in 32 bits):
// following from just before it ends there, each frame drawn from its own
// file, and a range past it is refused before anything is written.
TEST_F(FollowCommandTest, FollowingEndsAtTheHostsLastFrame) {
  const std::string live = File("far");
  std::filesystem::create_directories(live);
  const int files[][2] = {{0, 0}, {3579138, 1}, {3579139, 2}, {3579140, 3}};
  for (const auto& [number, source] : files) {
    std::filesystem::copy_file(Source(source), live + "/c" + std::to_string(number) + ".tif");
  }
  // The first file's number is 0000000, so that frame f's name is cf.tif.
  std::filesystem::rename(live + "/c0.tif", live + "/c0000000.tif");
  const std::string done = Live("done", 3);
  ASSERT_EQ(
      Kvtiff({"export", "--sequence", "-o", done + "/out%d.png", done + "/clip00.tif"}).status, 0);
  const ToolRun run = Kvtiff({"export", "--follow", "0.3", "--frames", "3579138-", "-o",
                              live + "/out%d.png", live + "/c0000000.tif"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto written = Outputs(live, "out");
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written.at("out3579138.png"), ReadBytes(done + "/out1.png"));
  EXPECT_EQ(written.at("out3579139.png"), ReadBytes(done + "/out2.png"));
  for (const char* range : {"3579140-3579142", "3579139-3579140"}) {
    const ToolRun beyond = Kvtiff({"export", "--follow", "0.3", "--frames", range, "-o",
                                   live + "/past%d.png", live + "/c0000000.tif"});
    EXPECT_EQ(beyond.status, 2);
    EXPECT_EQ(beyond.err, "kvtiff: --frames " + std::string(range) +
                              ": the host's time names frames 0-3579139 only (600 ticks a frame "
                              "in 32 bits)\n");
    EXPECT_EQ(Outputs(live, "past").size(), 0u);
  }
}

TEST_F(FollowCommandTest, AFileWithNoNumberIsItsOnlyFrame) {
  std::filesystem::copy_file(Source(0), File("still.tif"));
  const ToolRun run = Kvtiff({"export", "--follow", "-o", File("x%d.png"), File("still.tif")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "1 frame: " + File("x0.png") + "\n");
  EXPECT_EQ(Kvtiff({"render", "--follow", "-o", File("x.png"), Source(0)}).status, 2);
}

}  // namespace
}  // namespace kvtiff::tools
