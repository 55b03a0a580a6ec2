// The kvtiff command around a clip, run as a person runs it: sequences named
// by pattern and cut by range, pieces that join to the whole, existing
// outputs kept, what standard error says at each verbosity, the options'
// forms and each command's help, and the colours of the README's pipe into
// ffmpeg and libx264.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness/linked_plugin.h"
#include "tests/command/kvtiff_run.h"
#include "tests/command/tool_pictures.h"
#include "writer/tiff_writer.h"

namespace kvtiff::tools {
namespace {

std::string ReadWhole(const std::string& path) {
  std::string bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    bytes = ReadText(f);
    std::fclose(f);
  }
  return bytes;
}

// Every file under dir, by name, with its bytes.
std::map<std::string, std::string> Folder(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    files[e.path().filename().string()] = ReadWhole(e.path().string());
  }
  return files;
}

class KvtiffClip : public ::testing::Test {
 protected:
  KvtiffClip()
      : dir_(std::string("KvtiffClip.") +
             ::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

  std::string File(const std::string& name) const { return dir_.File(name); }

  // A small RGB frame whose colour tells its number.
  void WriteFrame(const std::string& name, int n, int width = 6, int height = 4) {
    TiffImage im;
    im.width = width;
    im.height = height;
    im.compression = kWriterLzw;
    for (int i = 0; i < width * height; ++i) {
      im.rows.insert(im.rows.end(),
                     {static_cast<std::uint8_t>(n * 37), static_cast<std::uint8_t>(n),
                      static_cast<std::uint8_t>(255 - n - i)});
    }
    std::string error;
    ASSERT_TRUE(WriteTiffFile(File(name), im, &error)) << error;
  }

  // CLIP000.TIF .. for the numbers given.
  void WriteClip(const std::string& stem, const char* format, const std::vector<int>& numbers) {
    for (int n : numbers) {
      char name[64];
      std::snprintf(name, sizeof name, format, n);
      WriteFrame(stem + name, n);
    }
  }

  std::string Mkdir(const std::string& name) {
    std::filesystem::create_directories(File(name));
    return File(name);
  }

 private:
  kvtiff::testing::ScratchDrive dir_;
};

std::vector<int> Range(int first, int last) {
  std::vector<int> v;
  for (int n = first; n <= last; ++n) v.push_back(n);
  return v;
}

std::string JsonField(const std::string& json, const std::string& field) {
  std::smatch m;
  if (!std::regex_search(json, m, std::regex("\"" + field + "\": (\"[^\"]*\"|[^,}\n]*)"))) {
    return "(none)";
  }
  return m[1];
}

TEST_F(KvtiffClip, PatternNamesTheSequenceFromItsLowestNumber) {
  WriteClip("CLIP", "%03d.TIF", Range(3, 9));
  WriteClip("C", "%d.TIF", Range(7, 11));      // C9 to C10 is a roll-over
  WriteClip("GAP", "%02d.TIF", {0, 1, 2, 4});  // GAP03 is missing
  const std::string clip = File("CLIP%03d.TIF");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string first, frames;  // from the JSON
    std::string err;
  } cases[] = {
      {{clip}, 0, File("CLIP003.TIF"), "7", ""},
      {{"--start-number", "5", clip}, 0, File("CLIP005.TIF"), "5", ""},
      {{"--start-number=9", clip}, 0, File("CLIP009.TIF"), "1", ""},
      {{"--start-number", "2", clip},
       3,
       "",
       "null",
       "kvtiff: " + File("CLIP002.TIF") + ": cannot be opened: No such file or directory\n"},
      {{File("C%d.TIF")},
       0,
       File("C7.TIF"),
       "3",
       "kvtiff: " + File("C7.TIF") +
           ": the sequence ends at C9.TIF: the count keeps its 1 digit and does not go on to "
           "C10.TIF\n"},
      {{File("GAP%02d.TIF")},
       0,
       File("GAP00.TIF"),
       "3",
       "kvtiff: " + File("GAP00.TIF") +
           ": the sequence ends at GAP02.TIF: GAP03.TIF is missing, though GAP04.TIF is there\n"},
      {{"-q", File("GAP%02d.TIF")}, 0, File("GAP00.TIF"), "3", ""},
      {{File("NONE%03d.TIF")},
       3,
       "(none)",
       "(none)",
       "kvtiff: " + File("NONE%03d.TIF") + ": no file in " + File("") +
           " has a name of this pattern; the nearest numbered files there are " +
           File("CLIP%03d.TIF") + ", 3 to 9: kvtiff info " + File("CLIP%03d.TIF") + "\n"},
      {{File("CLIP%03d_x.TIF")},
       2,
       "(none)",
       "(none)",
       "kvtiff: " + File("CLIP%03d_x.TIF") +
           ": the number must come just before the file's extension (as in CLIP%03d.TIF)\n"},
      {{"--start-number", "3", File("CLIP003.TIF")},
       2,
       "(none)",
       "(none)",
       "kvtiff: --start-number needs a pattern FILE (such as CLIP%03d.TIF), not " +
           File("CLIP003.TIF") + "\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"info", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = Kvtiff(args);
    SCOPED_TRACE(KvtiffLine(args));
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    if (c.status == 0) {
      EXPECT_EQ(JsonField(run.out, "first"), "\"" + c.first + "\"");
      EXPECT_EQ(JsonField(run.out, "frames"), c.frames);
    }
  }
}

// Names whose host form (D:\ and the name) is longer than the 127
// characters the plug-in counts files by: the note says so, not that a file
// that is there is missing. Up to 127 the count goes on.
TEST_F(KvtiffClip, LongNamesEndTheCountAndTheNoteSaysWhy) {
  const struct {
    std::size_t stem;  // 'n's before the number
    int frames;
  } cases[] = {{117, 3}, {118, 1}, {200, 1}};
  for (const auto& c : cases) {
    const std::string stem(c.stem, 'n');
    SCOPED_TRACE(c.stem);
    WriteClip(stem, "%03d.TIF", {1, 2, 3});
    const std::string first = stem + "001.TIF";
    const ToolRun run = Kvtiff({"info", "--json", File(stem + "%03d.TIF")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(JsonField(run.out, "frames"), std::to_string(c.frames));
    const std::size_t hostName = std::string("D:\\").size() + first.size();
    if (c.frames == 3) {
      EXPECT_EQ(hostName, 127u);
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.err, "kvtiff: " + File(first) + ": the sequence ends at " + first + ": " +
                             stem +
                             "002.TIF is there, but the plug-in counts files by names of at most "
                             "127 characters, and its name on the host has " +
                             std::to_string(hostName) + "\n");
    }
    // Following counts on by the same rule.
    const std::string out = Mkdir("follow" + std::to_string(c.stem));
    const ToolRun follow =
        Kvtiff({"export", "-q", "--follow", "0.2", "-o", out + "/f%d.ppm", File(first)});
    EXPECT_EQ(follow.status, 0) << follow.err;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), {}), c.frames);
  }
}

// An output name that is the file of another of the clip's frames, named
// in any way, is refused before any frame is drawn, at every -j and with
// -y: what that frame showed would depend on whether it was drawn before
// its file was replaced. (A frame over its own file is written once drawn.)
TEST_F(KvtiffClip, OutputsThatAreTheClipsFilesAreRefused) {
  WriteClip("P", "%d.ppm", Range(0, 5));
  std::vector<std::vector<std::uint8_t>> before;
  for (int n = 0; n <= 5; ++n) before.push_back(ReadBytes(File("P" + std::to_string(n) + ".ppm")));
  const std::string sub = Mkdir("sub");
  const struct {
    std::vector<std::string> args;
    std::string refused;  // the output name refused, and its frame
    int frame;
  } cases[] = {
      {{"--output-start", "1", "-o", File("P%d.ppm"), File("P%d.ppm")}, File("P1.ppm"), 1},
      {{"--frames", "2-3", "--output-start", "3", "-o", sub + "/../P%d.ppm", File("P0.ppm"),
        "--sequence"},
       sub + "/../P3.ppm",
       3},
      {{"--frames", "4", "--output-start", "0", "-o", File("P%d.ppm"), File("P%d.ppm")},
       File("P0.ppm"),
       0},
      // Following, the files still to come are the clip's too.
      {{"--follow", "0.2", "--output-start", "6", "-o", File("P%d.ppm"), File("P0.ppm")},
       File("P6.ppm"),
       6},
  };
  for (const auto& c : cases) {
    for (const char* jobs : {"1", "4"}) {
      std::vector<std::string> args = {"export", "-y", "-j", jobs};
      args.insert(args.end(), c.args.begin(), c.args.end());
      SCOPED_TRACE(KvtiffLine(args));
      const ToolRun run = Kvtiff(args);
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.err, "kvtiff: " + c.refused + ": is the clip's own file for frame " +
                             std::to_string(c.frame) + " (" + File("P") + std::to_string(c.frame) +
                             ".ppm); an export writes a frame over its own file only\n");
      for (int n = 0; n <= 5; ++n) {
        EXPECT_EQ(ReadBytes(File("P" + std::to_string(n) + ".ppm")), before[n]) << n;
      }
      EXPECT_FALSE(std::filesystem::exists(File("P6.ppm")));
    }
  }
  // Names of the same form that are none of the clip's files are written.
  const ToolRun other = Kvtiff({"export", "-q", "-o", File("P%02d.ppm"), File("P%d.ppm")});
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_TRUE(std::filesystem::exists(File("P05.ppm")));
}

// A 100-frame clip cut into ranges, exported apart (and in worker
// processes), joins byte for byte into what one export of the whole writes:
// the files side by side, the streams after the first one's header.
TEST_F(KvtiffClip, PiecesJoinToTheWhole) {
  WriteClip("F", "%03d.TIF", Range(0, 99));
  const std::string clip = File("F%03d.TIF");
  const std::string whole = Mkdir("whole");
  const std::string pieces = Mkdir("pieces");
  ASSERT_EQ(Kvtiff({"export", "-q", "-o", whole + "/f%03d.ppm", clip}).status, 0);
  const ToolRun wholeStream = Kvtiff({"export", "--chroma", "444", "-o", "-", clip});
  ASSERT_EQ(wholeStream.status, 0) << wholeStream.err;
  const std::string header = wholeStream.out.substr(0, wholeStream.out.find('\n') + 1);
  std::string joined;
  const struct {
    const char* range;
    const char* jobs;
  } ranges[] = {{"-39", "1"}, {"40-40", "1"}, {"41-79", "3"}, {"80-", "2"}};
  for (const auto& r : ranges) {
    SCOPED_TRACE(r.range);
    const ToolRun files =
        Kvtiff({"export", "--frames", r.range, "-j", r.jobs, "-o", pieces + "/f%03d.ppm", clip});
    EXPECT_EQ(files.status, 0) << files.err;
    const ToolRun stream =
        Kvtiff({"export", "--frames=" + std::string(r.range), "--jobs=" + std::string(r.jobs),
                "--chroma", "444", "-o", "-", clip});
    ASSERT_EQ(stream.status, 0) << stream.err;
    ASSERT_EQ(stream.out.substr(0, header.size()), header);
    joined += joined.empty() ? stream.out : stream.out.substr(header.size());
  }
  EXPECT_TRUE(Folder(pieces) == Folder(whole)) << "the pieces' files differ from the whole's";
  EXPECT_TRUE(joined == wholeStream.out) << "the joined streams differ from the whole";

  // --output-start numbers a piece's files from N, frame for frame.
  const std::string renumbered = Mkdir("renumbered");
  const ToolRun run = Kvtiff(
      {"export", "--frames", "90-99", "--output-start", "1", "-o", renumbered + "/g%d.ppm", clip});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "10 frames: " + renumbered + "/g1.ppm to " + renumbered + "/g10.ppm\n");
  EXPECT_EQ(ReadWhole(renumbered + "/g1.ppm"), ReadWhole(whole + "/f090.ppm"));
  EXPECT_EQ(ReadWhole(renumbered + "/g10.ppm"), ReadWhole(whole + "/f099.ppm"));

  const struct {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"--frames", "95-100"}, "kvtiff: frames 95-100: the clip has frames 0-99\n"},
      {{"--frames", "100-"}, "kvtiff: frames 100-: the clip has frames 0-99\n"},
      {{"--frames", "9-3"}, "kvtiff: --frames 9-3 runs backwards\n"},
      {{"--output-start", "-1"}, "kvtiff: --output-start takes a number, 0 or more, not -1\n"},
  };
  for (const auto& r : refused) {
    std::vector<std::string> args = {"export", "-o", File("never%d.ppm")};
    args.insert(args.end(), r.args.begin(), r.args.end());
    args.push_back(clip);
    const ToolRun refusal = Kvtiff(args);
    EXPECT_EQ(refusal.status, 2) << r.err;
    EXPECT_EQ(refusal.err, r.err);
  }
  EXPECT_FALSE(std::filesystem::exists(File("never95.ppm")));
}

// --part I/N: the parts of a clip, exported apart, are the files and the
// stream of one export, numbered as the whole is (--output-start included),
// and of --frames they split only the range.
TEST_F(KvtiffClip, PartsJoinToTheWhole) {
  WriteClip("F", "%03d.TIF", Range(0, 9));
  const std::string clip = File("F%03d.TIF");
  const std::string whole = Mkdir("whole");
  const std::string parts = Mkdir("parts");
  ASSERT_EQ(
      Kvtiff({"export", "-q", "--output-start", "1", "-o", whole + "/f%02d.ppm", clip}).status, 0);
  const ToolRun wholeStream = Kvtiff({"export", "-o", "-", clip});
  ASSERT_EQ(wholeStream.status, 0) << wholeStream.err;
  const std::size_t header = wholeStream.out.find('\n') + 1;
  std::string joined;
  for (int i = 1; i <= 3; ++i) {
    const std::string part = std::to_string(i) + "/3";
    SCOPED_TRACE(part);
    const ToolRun files = Kvtiff({"export", "--part", part, "--output-start", "1", "-j", "2", "-o",
                                  parts + "/f%02d.ppm", clip});
    EXPECT_EQ(files.status, 0) << files.err;
    const ToolRun stream = Kvtiff({"export", "--part=" + part, "-o", "-", clip});
    ASSERT_EQ(stream.status, 0) << stream.err;
    joined += i == 1 ? stream.out : stream.out.substr(header);
  }
  EXPECT_TRUE(Folder(parts) == Folder(whole)) << "the parts' files differ from the whole's";
  EXPECT_TRUE(joined == wholeStream.out) << "the joined parts differ from the whole";

  const struct {
    std::vector<std::string> args;
    std::string said;  // standard output, or the line on standard error
    int status;
  } cases[] = {
      {{"--part", "1/3"}, "3 frames: %/f00.ppm to %/f02.ppm\n", 0},
      {{"--part", "3/3"}, "4 frames: %/f06.ppm to %/f09.ppm\n", 0},
      {{"--frames", "2-8", "--part", "2/2"}, "4 frames: %/f05.ppm to %/f08.ppm\n", 0},
      {{"--frames", "4-", "--part", "1/6"}, "1 frame: %/f04.ppm\n", 0},
      {{"--frames", "2-3", "--part", "2/2", "--output-start", "7"}, "1 frame: %/f08.ppm\n", 0},
      {{"--part", "0/3"}, "kvtiff: --part 0/3: the parts of 3 are numbered 1 to 3\n", 2},
      {{"--part", "4/3"}, "kvtiff: --part 4/3: the parts of 3 are numbered 1 to 3\n", 2},
      {{"--part", "3"}, "kvtiff: --part takes I/N, the I-th of N parts from 1 (3/8), not 3\n", 2},
      {{"--part", "1/0"},
       "kvtiff: --part takes I/N, the I-th of N parts from 1 (3/8), not 1/0\n",
       2},
      {{"--part", "2/11"}, "kvtiff: --part 2/11: 10 frames can't make 11 parts\n", 2},
      {{"--frames", "8-", "--part", "1/3"}, "kvtiff: --part 1/3: 2 frames can't make 3 parts\n", 2},
      {{"--frames", "8-12", "--part", "1/3"}, "kvtiff: frames 8-12: the clip has frames 0-9\n", 2},
      {{"--follow", "1", "--part", "1/3"},
       "kvtiff: --part splits the frames the clip has; it can't follow a growing clip\n",
       2},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string out = Mkdir("case" + std::to_string(n++));
    std::vector<std::string> args = {"export", "-o", out + "/f%02d.ppm"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(clip);
    const ToolRun run = Kvtiff(args);
    std::string said = c.said;
    if (const std::size_t at = said.find('%'); at != std::string::npos) said.replace(at, 1, out);
    if (const std::size_t at = said.find('%'); at != std::string::npos) said.replace(at, 1, out);
    EXPECT_EQ(run.status, c.status) << c.said << run.err;
    EXPECT_EQ(c.status == 0 ? run.out : run.err, said);
    if (c.status != 0) {
      EXPECT_TRUE(std::filesystem::is_empty(out)) << c.said;
    }
  }
}

// An existing output is kept unless -y is given: the refusal names it and
// comes before any frame is drawn.
TEST_F(KvtiffClip, ExistingOutputsAreKeptWithoutY) {
  WriteClip("F", "%d.TIF", Range(1, 3));
  const std::string out = Mkdir("out");
  // Frames are numbered from 0: frame 2, the file F3.TIF, is f2.png.
  std::FILE* f = std::fopen((out + "/f2.png").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("keep me", f);
  std::fclose(f);
  const std::string clip = File("F%d.TIF");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
    std::size_t files;  // in out/ afterwards
    bool kept;          // f2.png still "keep me"
  } cases[] = {
      {{"export", "-o", out + "/f%d.png", clip},
       2,
       "kvtiff: " + out + "/f2.png: exists already (-y replaces it)\n",
       1,
       true},
      {{"render", "--frame", "2", "-o", out + "/f2.png", clip},
       2,
       "kvtiff: " + out + "/f2.png: exists already (-y replaces it)\n",
       1,
       true},
      {{"render", "-y", "--frame", "2", "-o", out + "/f2.png", clip}, 0, "", 1, false},
      {{"export", "--overwrite", "-o", out + "/f%d.png", clip}, 0, "", 3, false},
      {{"export", "-o", out + "/f%d.png", clip},
       2,
       "kvtiff: " + out + "/f0.png: exists already (-y replaces it)\n",
       3,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(KvtiffLine(c.args));
    const ToolRun run = Kvtiff(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(Folder(out).size(), c.files);
    EXPECT_EQ(ReadWhole(out + "/f2.png") == "keep me", c.kept);
  }
}

// -q says only failures; -v a line for the import and for each frame; the
// progress bar is erased before any line and never leaves a line's start
// to another text.
TEST_F(KvtiffClip, StandardErrorAtEachVerbosity) {
  WriteClip("G", "%d.TIF", {1, 2, 3, 5});
  const std::string clip = File("G%d.TIF");
  const std::string gap = "kvtiff: " + File("G1.TIF") +
                          ": the sequence ends at G3.TIF: G4.TIF is missing, though G5.TIF is "
                          "there\n";
  const std::string out = Mkdir("out");
  const ToolRun quiet = Kvtiff({"export", "-q", "-y", "-o", out + "/q%d.ppm", clip});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.out, "");

  std::string verboseLines =
      "kvtiff: imported " + File("G1.TIF") + " as a sequence: 3 frames\n" + gap;
  for (int f = 0; f < 3; ++f) {
    verboseLines += "kvtiff: frame " + std::to_string(f) + ": " +
                    File("G" + std::to_string(f + 1) + ".TIF") + " drawn to " + out + "/v" +
                    std::to_string(f) + ".ppm\n";
  }
  for (const char* jobs : {"1", "3"}) {
    const ToolRun verbose = Kvtiff(
        {"export", "-v", "-j", jobs, "-y", "-o", out + "/v%d.ppm", File("G1.TIF"), "--sequence"});
    EXPECT_EQ(verbose.status, 0);
    EXPECT_EQ(verbose.err, verboseLines) << "-j " << jobs;
  }

  // Standard error is no terminal here: --progress auto shows no bar,
  // always shows one, redrawn from the line's start.
  const ToolRun automatic = Kvtiff({"export", "-y", "-o", out + "/a%d.ppm", clip});
  EXPECT_EQ(automatic.err, gap);
  const struct {
    std::string output;
    std::string end;  // what the bar leaves
  } bars[] = {{out + "/b%d.ppm", "] 3/3\n"},
              {"-", std::string(20, ' ') + "\r"},
              {out + "/b.mkv", "] 3/3\n"}};
  for (const auto& b : bars) {
    const ToolRun bar = Kvtiff(
        {"export", "-v", "--progress", "always", "--size", "6x4", "-y", "-o", b.output, clip});
    ASSERT_EQ(bar.status, 0) << bar.err;
    // Each line of the command's own starts a line: the bar before it was
    // blanked and the cursor taken back.
    for (std::size_t at = bar.err.find("kvtiff: "); at != std::string::npos;
         at = bar.err.find("kvtiff: ", at + 1)) {
      EXPECT_TRUE(at == 0 || bar.err[at - 1] == '\n' || bar.err[at - 1] == '\r')
          << b.output << ": " << bar.err;
      if (at > 0 && bar.err[at - 1] == '\r') {
        EXPECT_NE(bar.err.rfind(std::string(20, ' ') + "\r", at), std::string::npos);
      }
    }
    EXPECT_NE(bar.err.find("\r[########"), std::string::npos) << bar.err;
    EXPECT_TRUE(bar.err.ends_with(b.end)) << b.output << ": " << bar.err;
  }
  const ToolRun never = Kvtiff({"export", "--progress=never", "-y", "-o", out + "/n%d.ppm", clip});
  EXPECT_EQ(never.err.find('\r'), std::string::npos);
}

// On a terminal the bar is cleared with the terminal's own erase; beside a
// stream it is cleared at the end rather than left on a line.
TEST_F(KvtiffClip, ProgressOnATerminalIsErasedBesideAStream) {
  WriteClip("T", "%d.TIF", Range(1, 4));
  const std::string script = File("run.sh");
  std::FILE* f = std::fopen(script.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // Standard output to a file, standard error to the terminal script makes.
  std::fprintf(f, "%s >%s\n",
               KvtiffLine({"export", "--chroma", "444", "-o", "-", File("T%d.TIF")}).c_str(),
               Quote(File("stream.y4m")).c_str());
  std::fclose(f);
  const ToolRun run = Shell("script -qec " + Quote("sh " + Quote(script)) + " /dev/null");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\r\033[K[##########"), std::string::npos) << run.out;
  EXPECT_TRUE(run.out.ends_with("4/4\r\033[K")) << run.out;
  EXPECT_EQ(ReadWhole(File("stream.y4m")).substr(0, 9), "YUV4MPEG2");
}

TEST_F(KvtiffClip, EveryOptionTakesItsValueAfterAnEqualsSign) {
  WriteClip("E", "%d.TIF", Range(1, 2));
  const std::string clip = File("E%d.TIF");
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"info", "--fps=24.5", "--start-number=2", "--json", clip}, 0},
      {{"render", "--frame=1", "--size=3x2", "--output=" + File("r.ppm"), "--overwrite", clip}, 0},
      {{"render", "--time=1s", "--fps=1", "-o" + File("t.ppm"), clip}, 0},
      {{"export", "--frames=0-1", "--jobs=2", "--progress=never", "--output-start=5",
        "--output=" + File("x%d.ppm"), clip},
       0},
      {{"export", "--chroma=444", "--fps=30000/1001", "-j2", "--output=-", clip}, 0},
      {{"info", "--plugin=" + File("none.so"), clip}, 2},
      {{"info", "--json=yes", clip}, 2},
      {{"info", "--quiet=1", clip}, 2},
      {{"export", "--frames=", "-o", "-", clip}, 2},
  };
  for (const auto& c : cases) {
    const ToolRun run = Kvtiff(c.args);
    EXPECT_EQ(run.status, c.status) << KvtiffLine(c.args) << "\n" << run.err;
  }
  EXPECT_TRUE(std::filesystem::exists(File("x6.ppm")));
}

TEST_F(KvtiffClip, EachCommandHasItsOwnHelp) {
  const struct {
    const char* command;
    std::vector<std::string> has, hasNot;
  } cases[] = {
      {"info",
       {"--json", "--strips", "--fps", "--start-number"},
       {"--jobs", "--frames", "-o,", "stream", "--time"}},
      {"render",
       {"--frame", "--time", "2.5s", "-y, --overwrite", "OUT.png or OUT.ppm"},
       {"--jobs", "--json", "stream", "frame%04d"}},
      {"export",
       {"--frames", "--output-start", "--progress", "-j, --jobs", "--chroma", "- for a stream",
        "frame%04d.png"},
       {"--time T", "--strips"}},
      {"sample",
       {"kvtiff sample [OPTIONS] DIR", "-y, --overwrite", "-q, --quiet"},
       {"--sequence", "-o,"}},
  };
  for (const auto& c : cases) {
    const ToolRun run = Kvtiff({c.command, "--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.starts_with(std::string("kvtiff ") + c.command)) << run.out;
    for (const std::string& s : c.has) EXPECT_NE(run.out.find(s), std::string::npos) << s;
    for (const std::string& s : c.hasNot) EXPECT_EQ(run.out.find(s), std::string::npos) << s;
  }
}

// With --convert never, a file refused for what a well-known tool converts:
// the one line names the file, the reason and the command, and the
// command's output is taken.
TEST_F(KvtiffClip, RefusalsNameAConversionThatWorks) {
  WriteFrame("source.tif", 3, 40, 30);
  const std::string source = Quote(File("source.tif"));
  const struct {
    std::string make;  // from source.tif to the refused file
    const char* hint;
  } cases[] = {
      {"tiffcp -c zip", "tiffcp -c lzw IN OUT"},
      {"tiffcp -c jpeg", "tiffcp -c lzw IN OUT"},
      {"tiffcp -c lzma", "tiffcp -c lzw IN OUT"},
      {"tiffcp -c zstd", "tiffcp -c lzw IN OUT"},
      {"convert -monochrome -compress group4", "tiffcp -c lzw IN OUT"},
      {"tiffcp -t -w 16 -l 16", "tiffcp -s -c lzw IN OUT"},
      {"tiffcp -p separate", "convert IN -interlace none OUT"},
      {"convert -depth 16", "convert IN -depth 8 OUT"},
      // YCbCr as ffmpeg writes it (4:2:0, limited range) and as Pillow does.
      {"sh -c 'ffmpeg -v error -i \"$0\" -pix_fmt yuv420p \"$1\"'", "tiff2rgba -n IN OUT"},
      {"/usr/bin/python3 -c \"import sys; from PIL import Image; "
       "Image.open(sys.argv[1]).convert('YCbCr').save(sys.argv[2])\"",
       "tiff2rgba -n IN OUT"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.make);
    const std::string refused = File("refused" + std::to_string(n) + ".tif");
    const std::string converted = File("converted" + std::to_string(n++) + ".tif");
    ASSERT_EQ(Shell(c.make + " " + source + " " + Quote(refused)).status, 0);
    const ToolRun run = Kvtiff({"info", "--convert", "never", refused});
    EXPECT_NE(run.status, 0);
    const std::string tail = std::string(" (to convert: ") + c.hint + ")\n";
    EXPECT_TRUE(run.err.starts_with("kvtiff: " + refused + ": ")) << run.err;
    EXPECT_TRUE(run.err.ends_with(tail)) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    std::string command = c.hint;
    command.replace(command.find("IN"), 2, Quote(refused));
    command.replace(command.find("OUT"), 3, Quote(converted));
    ASSERT_EQ(Shell(command).status, 0) << command;
    const ToolRun taken = Kvtiff({"info", converted});
    EXPECT_EQ(taken.status, 0) << command << ": " << taken.err;
  }
}

// The man page and the bash completion know every option each command's
// help lists, and the completion offers them for that command.
TEST(KvtiffDocs, ManPageAndCompletionKnowEveryOption) {
  const std::string manPage = ReadWhole(KVTIFF_SOURCE_DIR "/command/share/kvtiff.1");
  const std::string completion = KVTIFF_SOURCE_DIR "/command/share/kvtiff.bash";
  ASSERT_FALSE(manPage.empty());
  // In the man page's source a '-' is written "\-".
  std::string man;
  for (std::size_t i = 0; i < manPage.size(); ++i) {
    if (manPage.compare(i, 2, "\\-") == 0) {
      man += '-';
      ++i;
    } else {
      man += manPage[i];
    }
  }
  const ToolRun warnings =
      Shell("man --warnings -l " + Quote(KVTIFF_SOURCE_DIR "/command/share/kvtiff.1") +
            " 2>&1 >/dev/null");
  EXPECT_EQ(warnings.out, "");
  for (const char* command : {"info", "render", "export"}) {
    const ToolRun help = Kvtiff({command, "--help"});
    // The option lines: "  -o, --output OUT  ..." and "      --json  ...".
    const std::regex line("^  (?:(-[a-z]), )? *(--[a-z-]+)");
    std::set<std::string> options;
    std::istringstream lines(help.out);
    for (std::string l; std::getline(lines, l);) {
      std::smatch m;
      if (!std::regex_search(l, m, line)) continue;
      if (m[1].matched) options.insert(m[1]);
      options.insert(m[2]);
    }
    EXPECT_GT(options.size(), 5u) << help.out;
    const ToolRun offered =
        Shell("bash -c " + Quote("source " + Quote(completion) + "; COMP_WORDS=(kvtiff " + command +
                                 " -); COMP_CWORD=2; _kvtiff; echo \"${COMPREPLY[*]}\""));
    const std::string words = " " + offered.out.substr(0, offered.out.find('\n')) + " ";
    for (const std::string& o : options) {
      if (o == "--help") continue;
      EXPECT_NE(man.find(o), std::string::npos) << o << " is not in the man page";
      EXPECT_NE(words.find(" " + o + " "), std::string::npos)
          << o << " is not offered for " << command << ": " << words;
    }
  }
}

// --- the pipe into ffmpeg ---

// The PSNR of each channel and their average, as ffmpeg's psnr filter finds
// them between the video and the source frames, both turned into RGB by
// ffmpeg with no colour flags of ours.
struct Psnr {
  double r = 0, g = 0, b = 0, average = 0;
};
Psnr MeasurePsnr(const std::string& video, const std::string& frames, const std::string& vf) {
  const ToolRun run =
      Shell("ffmpeg -nostdin -v info -i " + Quote(video) + " -i " + Quote(frames) +
            " -lavfi '[0:v]" + vf + "format=rgb24[a];[1:v]format=rgb24[b];[a][b]psnr' -f null -");
  Psnr p;
  std::smatch m;
  if (std::regex_search(run.err, m,
                        std::regex("PSNR r:([0-9.]+) g:([0-9.]+) b:([0-9.]+) average:([0-9.]+)"))) {
    p = {std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])};
  } else {
    ADD_FAILURE() << "no PSNR from ffmpeg: " << run.err;
  }
  return p;
}

// Ten frames of ffmpeg's testsrc2, 320x240, as LZW TIFF files from 0.
void WriteTestFrames(const std::string& pattern) {
  ASSERT_EQ(Shell("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v "
                  "10 -pix_fmt rgb24 -compression_algo lzw -start_number 0 " +
                  Quote(pattern))
                .status,
            0);
}

constexpr const char kPipeRecipe[] =
    "ffmpeg -i - -c:v libx264 -colorspace bt709 -color_primaries bt709 -color_trc bt709 "
    "-color_range tv";

// The recipe the README and --help give, through libx264 at its defaults:
// decoded by ffmpeg with no flags, its colours are as close to the source
// as ffmpeg's own TIFF-to-x264 path gets them; and a 4:4:4 stream read back
// as BT.709 at limited range is within 8-bit rounding of the source.
TEST_F(KvtiffClip, PipeRecipeKeepsTheSourceColours) {
  const std::string recipe = kPipeRecipe;
  const ToolRun help = Kvtiff({"--help"});
  std::string helpText = help.out;
  for (std::size_t at; (at = helpText.find("\\\n")) != std::string::npos;) {
    const std::size_t next = helpText.find_first_not_of(' ', at + 2);
    helpText.replace(at, next - at, "");
  }
  EXPECT_NE(helpText.find(recipe), std::string::npos) << help.out;

  const std::string frames = File("S%03d.TIF");
  WriteTestFrames(frames);
  const std::string ours = File("ours.mkv");
  const std::string theirs = File("theirs.mkv");
  const ToolRun encode = Shell(KvtiffLine({"export", "-o", "-", frames}) + " | " + recipe +
                               " -nostdin -v error " + Quote(ours));
  ASSERT_EQ(encode.status, 0) << encode.err;
  ASSERT_EQ(Shell("ffmpeg -nostdin -v error -i " + Quote(frames) + " -c:v libx264 " + Quote(theirs))
                .status,
            0);
  const Psnr got = MeasurePsnr(ours, frames, "");
  const Psnr reference = MeasurePsnr(theirs, frames, "");
  EXPECT_GE(got.average, reference.average - 2);
  EXPECT_GE(got.r, reference.r - 2);
  EXPECT_GE(got.g, reference.g - 2);
  EXPECT_GE(got.b, reference.b - 2);

  const std::string full = File("full.y4m");
  ASSERT_EQ(Shell(KvtiffLine({"export", "--chroma", "444", "-o", "-", frames}) + " >" + Quote(full))
                .status,
            0);
  const Psnr back = MeasurePsnr(
      full, frames, "scale=in_color_matrix=bt709:in_range=tv:flags=accurate_rnd+full_chroma_int,");
  EXPECT_GE(back.average, 50);
}

// The one-word form, -o clip.mp4, decodes as close to the source as the
// pipe recipe's video does.
TEST_F(KvtiffClip, VideoFileMatchesThePipeRecipe) {
  const std::string frames = File("S%03d.TIF");
  WriteTestFrames(frames);
  const std::string piped = File("piped.mkv");
  const ToolRun encode = Shell(KvtiffLine({"export", "-o", "-", frames}) + " | " + kPipeRecipe +
                               " -nostdin -v error " + Quote(piped));
  ASSERT_EQ(encode.status, 0) << encode.err;
  const ToolRun direct = Kvtiff({"export", "-o", File("clip.mp4"), frames});
  ASSERT_EQ(direct.status, 0) << direct.err;
  const Psnr reference = MeasurePsnr(piped, frames, "");
  const Psnr got = MeasurePsnr(File("clip.mp4"), frames, "");
  EXPECT_GE(got.average, reference.average - 1);
  EXPECT_GE(got.r, reference.r - 1);
  EXPECT_GE(got.g, reference.g - 1);
  EXPECT_GE(got.b, reference.b - 1);
}

}  // namespace
}  // namespace kvtiff::tools
