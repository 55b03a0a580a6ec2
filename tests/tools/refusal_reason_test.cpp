// kvtiff's own account of why a file is refused: a table of files a user
// meets, made by real writers where one makes them, and the extra line and
// JSON member the command shows them in.
#include "tools/refusal_reason.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "harness/linked_plugin.h"
#include "harness/tiff_builder.h"
#include "harness/tiff_fixtures.h"
#include "host/services.h"
#include "tests/host_fixture.h"
#include "tiff/read_tiff_info.h"

namespace kvtiff::tools {
namespace {

// Fixture for the cases that need files on disk: Source writes one good image, Run turns it into
// variants with outside tools, and Kvtiff, where the tool is built, runs the command on the
// result.
class RefusalReasonTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return drive_.File(name); }
  void Run(const std::string& command) {
    // A failed ASSERT leaves only Run, not its caller, so the test goes on and may report a second
    // failure for the file that was not made. The tool's own output is dropped, so the command
    // text is the only clue.
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
  }
  // A small RGB image written by libtiff, the source of the conversions.
  std::string Source() {
    const std::string path = File("source.tif");
    testing::TiffImage image = testing::ImageOf({3, 8, 2, 1, 1, 0, 24, 20}, false);
    image.rows = testing::RandomRows(image, 3);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and cannot be used in a
    // function that returns a string.
    EXPECT_EQ(testing::WriteTiff(path, image), "");
    return path;
  }

#ifdef KVTIFF_TOOL
  // The command's exit status, standard output and standard error.
  struct Output {
    // Stays -1 when the command could not be started or did not exit normally, so it never looks
    // like a real exit status.
    int status = -1;
    std::string out, err;
  };
  // popen gives only one stream, so standard output comes through the pipe and standard error goes
  // by way of a file. The arguments reach a shell unquoted, so paths must not hold spaces or shell
  // characters.
  Output Kvtiff(const std::string& args) const {
    Output o;
    const std::string err = File("stderr.txt");
    const std::string command = std::string(KVTIFF_TOOL) + " " + args + " 2>" + err;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        o.out.append(buffer, n);
      // pclose waits for the command to end, so stderr.txt is complete when it is read below. It
      // returns a wait status, not the exit code: on Linux exit 3 arrives as 768, and WEXITSTATUS
      // turns it back into 3.
      const int wait = ::pclose(pipe);
      o.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    }
    std::ifstream in(err);
    o.err.assign(std::istreambuf_iterator<char>(in), {});
    return o;
  }
#endif

  testing::ScratchDrive drive_{"refusal_reason"};
};

// Each case makes its file, then compares a fragment of the wanted reason with what ExplainRefusal
// says. With the tool built, the command's verdict on the same file must match too.
TEST_F(RefusalReasonTest, SaysWhyForEachKindOfFile) {
  const std::string source = Source();
  // Opens a double-quoted shell argument that is not closed here: the case using it must finish
  // the script and add the closing quote before the file name.
  const std::string python = "/usr/bin/python3 -c \"from PIL import Image; import sys; ";
  struct Case {
    const char* name;
    std::function<void()> make;  // writes File(name), or nothing for a missing file
    const char* want;            // a part of the reason; "" for none
  };
  // The lambdas capture by reference, so source and python must outlive the table. An ASSERT
  // failing inside one ends only that lambda, and the loop still checks its case.
  const Case cases[] = {
      {"missing.tif", [] {}, "cannot be opened: No such file or directory"},
      {"dir.tif", [&] { ASSERT_EQ(::mkdir(File("dir.tif").c_str(), 0755), 0); },
       "is a directory, not a regular file"},
      // A FIFO with no writer: told without waiting for one.
      {"fifo.tif", [&] { ASSERT_EQ(::mkfifo(File("fifo.tif").c_str(), 0644), 0); },
       "is a FIFO, not a regular file"},
      {"empty.tif", [&] { std::ofstream(File("empty.tif")); }, "is empty"},
      {"photo.jpg", [&] { Run("/usr/bin/convert " + source + " " + File("photo.jpg")); },
       "is a JPEG file, not TIFF"},
      {"text.tif", [&] { std::ofstream(File("text.tif")) << "Hello, TIFF reader.\n"; },
       "is not a TIFF file"},
      {"big.tif", [&] { Run("tiffcp -8 " + source + " " + File("big.tif")); }, "BigTIFF"},
      {"zip.tif", [&] { Run("tiffcp -c zip " + source + " " + File("zip.tif")); },
       "compression 8 (Deflate) is not one the plug-in reads"},
      {"jpeg.tif", [&] { Run("tiffcp -c jpeg " + source + " " + File("jpeg.tif")); },
       "compression 7 (JPEG)"},
      {"huge.tif",
       [&] {
         testing::TiffImage image = testing::ImageOf({1, 1, 0, 1, 1, 0, 3000, 3000}, false);
         image.rows = testing::GradientRows(image);
         ASSERT_EQ(testing::WriteTiff(File("huge.tif"), image), "");
       },
       "3000 x 3000 pixels, over the 2000-pixel limit"},
      {"wide.tif",
       [&] {
         // Only ImageWidth, ImageLength and StripOffsets are written, and the size is still the
         // reason wanted. One side over the limit is enough: 2500 is, 10 is not.
         testing::TiffBuilder()
             .Long(256, {2500})
             .Long(257, {10})
             .Long(273, {8})
             .Write(File("wide.tif"));
       },
       "2500 x 10 pixels, over the 2000-pixel limit"},
      {"grey16.tif",
       [&] {
         // Closes the quote opened in python. The pixel value 300 does not fit in 8 bits, so the
         // image really needs its 16-bit mode.
         Run(python + "Image.new('I;16', (9, 7), 300).save(sys.argv[1])\" " + File("grey16.tif"));
       },
       "16 bits per sample: the plug-in takes 1, 4 and 8"},
      {"rgb16.tif", [&] { Run("/usr/bin/convert " + source + " -depth 16 " + File("rgb16.tif")); },
       "16 bits per sample"},
      {"planar.tif", [&] { Run("tiffcp -p separate " + source + " " + File("planar.tif")); },
       "planar configuration 2"},
      {"tiled.tif", [&] { Run("tiffcp -t -w 16 -l 16 " + source + " " + File("tiled.tif")); },
       "stored in tiles"},
      {"cmyk.tif",
       [&] { Run("/usr/bin/convert " + source + " -colorspace CMYK " + File("cmyk.tif")); },
       "photometric interpretation 5 (CMYK)"},
      {"nomap.tif",
       [&] {
         // One sample with photometric 3 makes a palette image, and no tag 320 (ColorMap) is added
         // here, unlike the palette file in the agreement test.
         testing::TiffImage image;
         image.samplesPerPixel = 1;
         image.photometric = 3;
         testing::SimpleTiff(image).Write(File("nomap.tif"));
       },
       "a palette image (photometric 3) without a ColorMap"},
      {"fill.tif", [&] { testing::SimpleTiff({}).Short(266, {3}).Write(File("fill.tif")); },
       "fill order 3"},
      {"long.tif",
       [&] {
         // 65552 is 65536 + 16, so a width cut to 16 bits would become a harmless 16. The case
         // holds only if the full value is checked before it is narrowed.
         testing::TiffBuilder()
             .Long(256, {65552})
             .Long(257, {1})
             .Long(273, {8})
             .Write(File("long.tif"));
       },
       "ImageWidth 65552 is more than a 16-bit size holds"},
      {"bits.tif",
       [&] {
         // The odd value comes last: a check that looked at the first sample alone would see 8 and
         // pass the file.
         testing::SimpleTiff({}).Short(258, {8, 8, 16}).Write(File("bits.tif"));
       },
       "BitsPerSample differs between samples"},
      {"nostrips.tif",
       [&] { testing::TiffBuilder().Long(256, {4}).Long(257, {4}).Write(File("nostrips.tif")); },
       "no StripOffsets"},
      {"nowidth.tif",
       [&] { testing::TiffBuilder().Long(257, {4}).Long(273, {8}).Write(File("nowidth.tif")); },
       "no ImageWidth"},
      {"cut.tif",
       [&] {
         // Built whole and then shortened by 20 bytes, so the missing tail is all that sets it
         // apart from a good file.
         std::vector<std::uint8_t> bytes = testing::SimpleTiff({}).Build();
         bytes.resize(bytes.size() - 20);
         testing::WriteFile(File("cut.tif"), bytes);
       },
       "cut short"},
      // Files the plug-in takes, or refuses for what their directory does not
      // show, get no reason.
      {"good.tif", [&] { Run("tiffcp -c lzw " + source + " " + File("good.tif")); }, ""},
      {"fill2.tif", [&] { testing::SimpleTiff({}).Short(266, {2}).Write(File("fill2.tif")); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    const std::string reason = ExplainRefusal(File(c.name));
    if (*c.want == '\0') {
      EXPECT_EQ(reason, "");
    } else {
      EXPECT_NE(reason.find(c.want), std::string::npos) << reason;
    }
#ifdef KVTIFF_TOOL
    // The plug-in refuses exactly the files given a reason, and the command
    // tells that reason.
    if (std::filesystem::is_regular_file(File(c.name))) {
      // Only regular files get here, so the missing, directory and FIFO cases are checked through
      // ExplainRefusal alone.
      const Output run = Kvtiff("info " + File(c.name));
      EXPECT_EQ(run.status == 0, reason.empty()) << run.err;
      if (!reason.empty()) {
        // The leading colon and the closing newline tie the match to the end of a line, so the
        // command must print the whole reason, not just start with it.
        EXPECT_NE(run.err.find(": " + reason + "\n"), std::string::npos) << run.err;
      }
    }
#endif
  }
}

// No reason gives a bare null, not an empty string. Quote, backslash and newline come out as four
// hex digits of their code: 0x22 as 0022, 0x5C as 005c, 0x0A as 000a.
TEST(ReasonJsonTest, QuotesAndEscapes) {
  EXPECT_EQ(ReasonJson(""), "null");
  EXPECT_EQ(ReasonJson("a \"b\" \\ c\n"), "\"a \\u0022b\\u0022 \\u005c c\\u000a\"");
}

#ifdef KVTIFF_TOOL
// The command says why in one more line on standard error, and in info
// --json's reason member; a file it takes has a null reason.
TEST_F(RefusalReasonTest, CommandShowsTheReason) {
  const std::string source = Source();
  Run("tiffcp -c zip " + source + " " + File("zip.tif"));
  const std::string zip = File("zip.tif");
  const Output text = Kvtiff("info " + zip);
  EXPECT_EQ(text.status, 3);
  // Compared whole, so any further line on standard error, such as a library warning, fails the
  // test.
  EXPECT_EQ(text.err, "kvtiff: " + zip + ": 3: not a TIFF file the plug-in takes\nkvtiff: " + zip +
                          ": " + ExplainRefusal(zip) + "\n");
  const Output json = Kvtiff("info --json " + zip);
  EXPECT_EQ(json.status, 3);
  // The JSON is still written to standard output when the file is refused with status 3.
  EXPECT_NE(json.out.find("\"reason\": " + ReasonJson(ExplainRefusal(zip)) + ",\n"),
            std::string::npos)
      << json.out;
  // Uses render to show that the extra line is not special to info. Only the end of the line is
  // matched, leaving the rest of the message free.
  const Output missing = Kvtiff("render -o " + File("out.png") + " " + File("missing.tif"));
  EXPECT_NE(missing.err.find(": cannot be opened: No such file or directory\n"), std::string::npos)
      << missing.err;
  const Output good = Kvtiff("info --json " + source);
  EXPECT_EQ(good.status, 0);
  EXPECT_NE(good.out.find("\"reason\": null,\n"), std::string::npos) << good.out;
  EXPECT_EQ(good.err, "");
}
#endif

// The command and the parser agree on every truncation and every damaged
// byte of a few small files: a file the parser takes is given no reason but
// the size limit, and one it refuses is given a reason.
class RefusalAgreementTest : public testing::HostTest {};

TEST_P(RefusalAgreementTest, AgreesWithTheParser) {
  std::vector<std::vector<std::uint8_t>> files;
  testing::TiffImage rgb;
  // Five rows at two to a strip make three strips of 2, 2 and 1 rows, so the damage also meets a
  // short last strip.
  rgb.height = 5;
  rgb.rowsPerStrip = 2;
  files.push_back(testing::SimpleTiff(rgb).Build());
  testing::TiffImage palette;
  palette.samplesPerPixel = 1;
  palette.photometric = 3;
  palette.bigEndian = true;
  // 48 entries are three colours of 16 each. 4097 is 0x1001, whose two bytes differ, so reading it
  // in the wrong byte order would give 272.
  files.push_back(
      testing::SimpleTiff(palette).Short(320, std::vector<std::uint16_t>(48, 4097)).Build());
  files.push_back(testing::SimpleTiff({}).Short(258, {8, 8, 8}).Short(266, {2}).Build());
  int refused = 0;
  for (std::size_t f = 0; f < files.size(); ++f) {
    std::vector<std::vector<std::uint8_t>> variants;
    for (std::size_t n = 0; n < files[f].size(); ++n) {
      // The first n bytes only: n = 0 is an empty file, and the whole undamaged file is not among
      // the variants. With the three flips, a file of N bytes gives 4N variants.
      variants.emplace_back(files[f].begin(), files[f].begin() + static_cast<std::ptrdiff_t>(n));
      for (const std::uint8_t flip : {0x01, 0x80, 0xFF}) {
        variants.push_back(files[f]);
        // XOR changes this one byte of a fresh copy: 0x2A becomes 0x2B, 0xAA or 0xD5.
        variants.back()[n] ^= flip;
      }
    }
    for (std::size_t v = 0; v < variants.size(); ++v) {
      SCOPED_TRACE(::testing::Message() << "file " << f << " variant " << v);
      const std::int16_t id = Import("damaged.tif", variants[v]);
      const std::int16_t fileRef = HostOpenImportFile(id, 0);
      HostHandle place = 0;
      const std::int16_t result = ReadTiffInfo(fileRef, &place, 1);
      // The handle is disposed of only after a successful parse; place starts at 0 and is not
      // touched here after a refusal.
      if (result == kParseDone) HostDisposeHandle(place);
      HostCloseImportFile(id);
      RemoveImport(id);
      // Asked after the import is closed and removed, so the file itself must still be on the
      // drive. Every variant uses the same name.
      const std::string reason = ExplainRefusal(drive().File("damaged.tif"));
      if (result == kParseDone) {
        EXPECT_TRUE(reason.empty() || reason.find("-pixel limit") != std::string::npos) << reason;
      } else {
        ++refused;
        EXPECT_FALSE(reason.empty());
      }
    }
  }
  // Guards against a loop that proves nothing: if nearly every variant were accepted, the refusal
  // branch would hardly have been tested.
  EXPECT_GT(refused, 100);
  // Counts over all the variants, which is why each round must dispose of its handle and close its
  // file.
  ExpectNothingOutstanding();
}

KVTIFF_HOST_TEST_SUITE(RefusalAgreementTest);

}  // namespace
}  // namespace kvtiff::tools
