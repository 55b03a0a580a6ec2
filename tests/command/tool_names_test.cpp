// Clips named as video tools name them, through the command: '#' and '@'
// runs, what a shell makes of "shots/*.tif", a folder of numbered files, a
// numbered file with others beside it; and the lines that give the next
// step when a name leads nowhere; frames numbered as on the files.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "harness/linked_plugin.h"
#include "tests/command/kvtiff_run.h"
#include "writer/tiff_writer.h"

namespace kvtiff::tools {
namespace {

class ToolNamesTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return dir_.File(name); }

  // A small frame at each of the names, in folders made as needed.
  void Write(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      std::filesystem::create_directories(std::filesystem::path(File(name)).parent_path());
      TiffImage im;
      im.width = 4;
      im.height = 2;
      im.rows.assign(4 * 2 * 3, 77);
      std::string error;
      ASSERT_TRUE(WriteTiffFile(File(name), im, &error)) << error;
    }
  }

  // kvtiff's command line run by the shell in the test's folder, the
  // arguments as they stand (so that the shell expands them).
  ToolRun ShellHere(const std::string& args) const {
    return Shell("cd " + Quote(File("")) + " && env -u KVTIFF_PLUGIN " + Quote(KVTIFF_TOOL) + " " +
                 args);
  }

  // What info says of the clip: its first file and its frames.
  static std::string Clip(const ToolRun& run) {
    std::smatch file, frames;
    std::regex_search(run.out, file, std::regex("file +([^\n]*)"));
    std::regex_search(run.out, frames, std::regex("frames +([0-9]+)"));
    return std::string(file[1]) + " " + std::string(frames[1]);
  }

 private:
  kvtiff::testing::ScratchDrive dir_{
      std::string("ToolNames.") + ::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

// '#' and '@' runs are frame numbers at their width, one of them %d; a
// file that has such a name is that file.
TEST_F(ToolNamesTest, HashAndAtRunsAreFrameNumbers) {
  Write({"shot.1001.tif", "shot.1002.tif", "shot.1003.tif", "f1.tif", "f2.tif", "g01.tif",
         "g02.tif", "odd#.tif"});
  const struct {
    std::string operand;
    std::string clip;
  } cases[] = {
      {"shot.####.tif", "shot.1001.tif 3"},
      {"shot.@@@@.tif", "shot.1001.tif 3"},
      {"f#.tif", "f1.tif 2"},
      {"f@.tif", "f1.tif 2"},
      {"g##.tif", "g01.tif 2"},
      {"odd#.tif", "odd#.tif 1"},
  };
  for (const auto& c : cases) {
    const ToolRun run = ShellHere("info " + Quote(c.operand));
    EXPECT_EQ(run.status, 0) << c.operand << ": " << run.err;
    EXPECT_EQ(Clip(run), c.clip) << c.operand;
  }
  const ToolRun two = ShellHere("info 'f#_#.tif'");
  EXPECT_EQ(two.status, 3);
}

// Unquoted, shots/*.tif is the run it lists, with a note; a list that is
// no run gets one line saying to quote a pattern.
TEST_F(ToolNamesTest, ShellExpandedRunIsThatRun) {
  Write({"shots/f0007.tif", "shots/f0008.tif", "shots/f0009.tif", "gaps/a01.tif", "gaps/a03.tif"});
  const ToolRun run = ShellHere("info shots/*.tif");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Clip(run), "shots/f0007.tif 3");
  EXPECT_EQ(run.err,
            "kvtiff: 3 files given, one numbered run: taken as the sequence shots/f%04d.tif from "
            "shots/f0007.tif (the pattern names it in one word: kvtiff info shots/f%04d.tif)\n");
  const ToolRun exported = ShellHere("export -q -o 'out/%d.png' shots/*.tif");
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_TRUE(std::filesystem::exists(File("out/2.png")));
  const ToolRun gaps = ShellHere("info gaps/*.tif");
  EXPECT_EQ(gaps.status, 2);
  EXPECT_EQ(gaps.err,
            "kvtiff: kvtiff info takes one FILE, not 2: for a numbered sequence, quote its "
            "pattern so that the shell leaves it whole, as in gaps/a%02d.tif\n");
}

// A folder of one numbered run of TIFF files is that run; of several, one
// line lists them; of none, one line says what to give.
TEST_F(ToolNamesTest, FolderIsItsOneRun) {
  Write({"one/s_0001.tif", "one/s_0002.tif", "one/notes01.txt", "two/a1.tif", "two/a2.tif",
         "two/b 01.TIF", "none/x.tif"});
  const ToolRun one = ShellHere("info one");
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(Clip(one), "one/s_0001.tif 2");
  const ToolRun two = ShellHere("info two/");
  EXPECT_EQ(two.status, 2);
  EXPECT_EQ(two.err,
            "kvtiff: two/: is a folder with 2 numbered runs of TIFF files; name one: two/a%d.tif, "
            "'two/b %02d.TIF'\n");
  const ToolRun none = ShellHere("info none");
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err,
            "kvtiff: none: is a folder, and holds no numbered TIFF files (name a file, or a "
            "pattern such as none/CLIP%03d.TIF)\n");
}

// A numbered file alone is a still, with one note naming --sequence and
// the pattern; not with -q, nor when it has no numbered neighbour.
TEST_F(ToolNamesTest, NumberedFileWithSiblingsIsAStillWithANote) {
  Write({"in here/0001.tif", "in here/0002.tif", "in here/0003.tif", "lone7.tif"});
  const std::string note =
      "kvtiff: in here/0001.tif: taken as a still; 2 more numbered like it (1 to 3) lie beside "
      "it: --sequence, or the pattern 'in here/%04d.tif', takes them as one clip\n";
  const ToolRun info = ShellHere("info 'in here/0001.tif'");
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(Clip(info), "in here/0001.tif 1");
  EXPECT_EQ(info.err, note);
  const ToolRun render = ShellHere("render -o one.png 'in here/0001.tif'");
  EXPECT_EQ(render.err, note);
  EXPECT_EQ(ShellHere("info -q 'in here/0001.tif'").err, "");
  EXPECT_EQ(ShellHere("info --sequence 'in here/0001.tif'").err, "");
  EXPECT_EQ(ShellHere("info lone7.tif").err, "");
}

// Where a name leads nowhere, one line gives the command that would work,
// a name with a space quoted in it.
TEST_F(ToolNamesTest, DeadEndsGiveTheNextStep) {
  Write({"my shots/take_01.tif", "my shots/take_02.tif", "my shots/take 1.png"});
  const ToolRun wrong = ShellHere("info 'my shots/take%03d.tif'");
  EXPECT_EQ(wrong.status, 3);
  EXPECT_EQ(wrong.err,
            "kvtiff: my shots/take%03d.tif: no file in my shots/ has a name of this pattern; the "
            "nearest numbered files there are my shots/take_%02d.tif, 1 to 2: kvtiff info 'my "
            "shots/take_%02d.tif'\n");
  std::filesystem::create_directories(File("frames out"));
  const ToolRun folder = ShellHere("export -o 'frames out' 'my shots/take_%02d.tif'");
  EXPECT_EQ(folder.status, 2);
  EXPECT_EQ(folder.err,
            "kvtiff: frames out: is a folder; name the files in it: -o 'frames out/%04d.png'\n");
  const ToolRun slash = ShellHere("render -o new/ 'my shots/take_01.tif'");
  EXPECT_EQ(slash.status, 2);
  EXPECT_EQ(slash.err, "kvtiff: new/: is a folder; name the files in it: -o new/frame.png\n");
}

// --numbers file counts --frames and the outputs as the files do; the
// default stays the clip's count from 0, whose refusal of a file's number
// names --numbers file; info shows both; A- reaches the end either way.
TEST_F(ToolNamesTest, NumbersAsOnTheFiles) {
  Write({"shot.1001.tif", "shot.1002.tif", "shot.1003.tif"});
  const ToolRun info = ShellHere("info 'shot.%04d.tif'");
  EXPECT_NE(info.out.find("numbers        0-2; on the files (--numbers file) 1001-1003\n"),
            std::string::npos)
      << info.out;
  EXPECT_NE(ShellHere("info --json 'shot.%04d.tif'")
                .out.find("\"numbers\": {\"clip\": [0, 2], \"file\": [1001, 1003]},"),
            std::string::npos);
  const struct {
    std::string args;
    int status;
    std::string out;  // or, for a refusal, standard error
  } cases[] = {
      {"--numbers file --frames 1001-1002", 0, "2 frames: o/out.1001.png to o/out.1002.png\n"},
      {"--numbers=file --frames 1002-", 0, "2 frames: o/out.1002.png to o/out.1003.png\n"},
      {"--numbers file --frames -1001", 0, "1 frame: o/out.1001.png\n"},
      {"--frames 1-", 0, "2 frames: o/out.0001.png to o/out.0002.png\n"},
      {"--numbers clip --frames 0-0", 0, "1 frame: o/out.0000.png\n"},
      {"--numbers file --frames 1001- --part 2/2", 0,
       "2 frames: o/out.1002.png to o/out.1003.png\n"},
      {"--numbers file --frames 1002-1004", 2,
       "kvtiff: frames 1002-1004: the clip has frames 1001-1003\n"},
      {"--numbers file --frames 5-7", 2, "kvtiff: frames 5-7: the clip has frames 1001-1003\n"},
      {"--frames 1001-1002", 2,
       "kvtiff: frames 1001-1002: the clip has frames 0-2; with --numbers file it counts by the "
       "files' numbers (frames 1001-1003)\n"},
      {"--numbers files", 2, "kvtiff: --numbers takes clip or file, not files\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(File("o"));
    const ToolRun run = ShellHere("export " + c.args + " -o 'o/out.%04d.png' 'shot.%04d.tif'");
    EXPECT_EQ(run.status, c.status) << c.args << ": " << run.err;
    EXPECT_EQ(c.status == 0 ? run.out : run.err, c.out) << c.args;
  }
  const ToolRun still = ShellHere("export --numbers file -o 'o/%d.png' shot.1001.tif");
  EXPECT_EQ(still.status, 2);
  EXPECT_NE(still.err.find("kvtiff: --numbers file: shot.1001.tif is no numbered sequence's "
                           "first file (give a pattern, or --sequence)\n"),
            std::string::npos)
      << still.err;
}

}  // namespace
}  // namespace kvtiff::tools
