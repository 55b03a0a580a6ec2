// kvtiff's own account of why a file is refused: a table of files a user
// meets, made by real writers where one makes them, and the extra line and
// JSON member the command shows them in.
#include "diagnostics/refusal_reason.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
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

// Files go by bare name through File, which places them in the fixture's scratch drive. The
// explanation itself needs no host here: ExplainRefusal takes a path. The command is run as a
// separate process, and only in builds that define KVTIFF_TOOL.
class RefusalReasonTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return drive_.File(name); }
  // The redirection is added at the end of the line, so in a pipeline it covers the last program
  // only. That is why the cases that cut files with head end in tee, which writes its file by
  // name; a plain > would lose to the added one. A failed assertion returns from Run alone, and
  // the calling test goes on.
  void Run(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
  }
  // A small RGB image written by libtiff, the source of the conversions.
  std::string Source() {
    const std::string path = File("source.tif");
    testing::TiffImage image = testing::ImageOf({3, 8, 2, 1, 1, 0, 24, 20}, false);
    image.rows = testing::RandomRows(image, 3);
    // EXPECT, since an ASSERT of GoogleTest can't be used in a function that returns a value.
    EXPECT_EQ(testing::WriteTiff(path, image), "");
    return path;
  }

#ifdef KVTIFF_TOOL
  // The command's exit status, standard output and standard error.
  struct Output {
    // Stays -1 when the command could not be started, and is -1 too when a signal ended it, so
    // neither can pass for an exit status.
    int status = -1;
    std::string out, err;
  };
  // Standard output comes through a pipe and standard error through a file in the scratch drive,
  // so the two stay apart with only one pipe to drain. Each call overwrites that file. The
  // arguments reach the shell as they stand, so a path holding a space would fall apart into
  // words.
  Output Kvtiff(const std::string& args) const {
    Output o;
    const std::string err = File("stderr.txt");
    const std::string command = std::string(KVTIFF_TOOL) + " " + args + " 2>" + err;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      // Reads to the end of the output before closing: a command still writing to a closed pipe
      // would be ended by a signal, and its status would then be lost.
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        o.out.append(buffer, n);
      // Waits for the command to end, so this has to come before the error file is read; earlier,
      // that file could still lack its last lines.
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

// Each row makes its file, then the loop asks for the reason and looks for the wanted part in it.
// Where the command is built, it is run on the same file and has to agree. Rows keep to their own
// file names, as they all share one folder.
TEST_F(RefusalReasonTest, SaysWhyForEachKindOfFile) {
  const std::string source = Source();
  // Opens a double-quoted script that each user closes with \" before the file's path, which
  // Python sees as sys.argv[1]. Strings inside the script take single quotes, as a double quote
  // would end the shell's word.
  const std::string python = "/usr/bin/python3 -c \"from PIL import Image; import sys; ";
  struct Case {
    const char* name;
    std::function<void()> make;  // writes File(name), or nothing for a missing file
    const char* want;            // a part of the reason; "" for none
  };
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
      // A TIFF header that the end of the file cuts short is no other version.
      {"header7.tif", [&] { Run("head -c 7 " + source + " | tee " + File("header7.tif")); },
       "is a TIFF header cut short by the end of the file: 7 of its 8 bytes"},
      {"header4.tif",
       [&] {
         testing::TiffImage big;
         big.bigEndian = true;
         std::vector<std::uint8_t> bytes = testing::SimpleTiff(big).Build();
         // Four bytes hold the byte-order mark and the version whole and lose the directory's
         // offset. A header that looks right as far as it goes must still be told as cut short,
         // here in big-endian order.
         bytes.resize(4);
         testing::WriteFile(File("header4.tif"), bytes);
       },
       "is a TIFF header cut short by the end of the file: 4 of its 8 bytes"},
      {"header3.tif", [&] { Run("head -c 3 " + source + " | tee " + File("header3.tif")); },
       "cut short by the end of the file: 3 of its 8 bytes"},
      {"version.tif",
       [&] {
         std::vector<std::uint8_t> bytes = testing::SimpleTiff({}).Build();
         // Byte 2 is the low byte of a little-endian version, so 42 becomes 41. The file is then
         // cut to 6 of the header's 8 bytes as well: the wrong version has to win over the short
         // header.
         bytes[2] = 41;
         bytes.resize(6);
         testing::WriteFile(File("version.tif"), bytes);
       },
       "is not TIFF: version 41 where TIFF has 42"},
      {"zip.tif", [&] { Run("tiffcp -c zip " + source + " " + File("zip.tif")); },
       "compression 8 (Deflate) is not one the plug-in reads"},
      {"jpeg.tif", [&] { Run("tiffcp -c jpeg " + source + " " + File("jpeg.tif")); },
       "compression 7 (JPEG)"},
      {"huge.tif",
       [&] {
         // At one bit per pixel a row takes 375 bytes, so 3000 rows come to 1,125,000 bytes, a
         // small file for a picture over the limit on both sides.
         testing::TiffImage image = testing::ImageOf({1, 1, 0, 1, 1, 0, 3000, 3000}, false);
         image.rows = testing::GradientRows(image);
         ASSERT_EQ(testing::WriteTiff(File("huge.tif"), image), "");
       },
       "3000 x 3000 pixels, over the 2000-pixel limit"},
      {"wide.tif",
       [&] {
         // Just one side is over the limit. The strip offset is there, and not 0, because a
         // missing or zero offset is a refusal of its own.
         testing::TiffBuilder()
             .Long(256, {2500})
             .Long(257, {10})
             .Long(273, {8})
             .Write(File("wide.tif"));
       },
       "2500 x 10 pixels, over the 2000-pixel limit"},
      {"grey16.tif",
       [&] {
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
         testing::TiffImage image;
         image.samplesPerPixel = 1;
         image.photometric = 3;
         testing::SimpleTiff(image).Write(File("nomap.tif"));
       },
       "a palette image (photometric 3) without a ColorMap"},
      {"long.tif",
       [&] {
         // 65552 is 65536 + 16, so its low 16 bits alone would read as a believable width of 16.
         // The reason has to name the full value.
         testing::TiffBuilder()
             .Long(256, {65552})
             .Long(257, {1})
             .Long(273, {8})
             .Write(File("long.tif"));
       },
       "ImageWidth 65552 is more than a 16-bit size holds"},
      {"bits.tif",
       [&] {
         // Three values match the image's three samples, so the count is right and the odd 16 is
         // the only cause left.
         testing::SimpleTiff({}).Short(258, {8, 8, 16}).Write(File("bits.tif"));
       },
       "BitsPerSample differs between samples"},
      // Reasons that say the true cause: a count of BitsPerSample values is a
      // number of samples, and a value too many is not a value that differs.
      {"la.tif",
       [&] { Run(python + "Image.new('LA', (9, 7)).save(sys.argv[1])\" " + File("la.tif")); },
       "2 samples per pixel (grey with alpha): the plug-in takes 1, 3 and 4"},
      {"five.tif",
       [&] {
         // All five values are equal, but 5 is not among the sample counts the plug-in takes (1, 3
         // and 4), so the count itself is the reason.
         testing::SimpleTiff({}).Short(258, {8, 8, 8, 8, 8}).Write(File("five.tif"));
       },
       "5 samples per pixel"},
      {"extra.tif",
       [&] {
         // Four would be a sample count the plug-in takes, but this image has three samples per
         // pixel. The reason must be the surplus value, not that 1 differs from 8.
         testing::SimpleTiff({}).Short(258, {8, 8, 8, 1}).Write(File("extra.tif"));
       },
       "BitsPerSample has 4 values for 3 samples per pixel (one of them 1)"},
      {"w65535.tif",
       [&] {
         // 65535 is the largest 16-bit value, so unlike 65552 above it does fit; it needs a reason
         // of its own.
         testing::TiffBuilder()
             .Short(256, {65535})
             .Long(257, {1})
             .Long(273, {8})
             .Write(File("w65535.tif"));
       },
       "ImageWidth is 65535, which the plug-in reads as \"not given\""},
      {"ojpeg.tif", [&] { testing::SimpleTiff({}).Short(259, {6}).Write(File("ojpeg.tif")); },
       "compression 6 (old-style JPEG) is not one the plug-in reads: it reads 1 (none), "
       "2 (CCITT Modified Huffman), 5 (LZW) and 32773 (PackBits)"},
      {"zip32946.tif",
       [&] { testing::SimpleTiff({}).Short(259, {32946}).Write(File("zip32946.tif")); },
       "compression 32946 (Deflate)"},
      {"thunder.tif",
       [&] { testing::SimpleTiff({}).Short(259, {32809}).Write(File("thunder.tif")); },
       "compression 32809 (ThunderScan)"},
      {"sgilog.tif", [&] { testing::SimpleTiff({}).Short(259, {34676}).Write(File("sgilog.tif")); },
       "compression 34676 (SGILog)"},
      {"lerc.tif", [&] { testing::SimpleTiff({}).Short(259, {34887}).Write(File("lerc.tif")); },
       "compression 34887 (LERC)"},
      {"unknown.tif",
       [&] { testing::SimpleTiff({}).Short(259, {65000}).Write(File("unknown.tif")); },
       "compression 65000 is not one"},
      // Taken by the information query, drawn by no frame request.
      {"pred4.tif",
       [&] {
         testing::TiffImage image = testing::ImageOf({1, 4, 1, 1, 1, 0, 8, 4}, false);
         image.rows = testing::RandomRows(image, 2);
         // The tags are set over rows stored as they are, not packed: the wanted reason rests on
         // the predictor and the sample depth, not on the strip's data.
         testing::SimpleTiff(image).Short(259, {32773}).Short(317, {2}).Write(File("pred4.tif"));
       },
       "predictor 2 (horizontal differencing) on 4-bit samples: no frame of it can be drawn"},
      {"pred1.tif",
       [&] {
         testing::TiffImage image = testing::ImageOf({1, 1, 1, 1, 1, 0, 8, 4}, false);
         image.rows = testing::RandomRows(image, 2);
         testing::SimpleTiff(image).Short(259, {5}).Short(317, {2}).Write(File("pred1.tif"));
       },
       "on 1-bit samples"},
      {"rows0.tif",
       [&] {
         testing::TiffImage image = testing::ImageOf({1, 8, 1, 1, 1, 0, 8, 4}, false);
         image.rows = testing::RandomRows(image, 2);
         // The wanted reason speaks of compressed strips, so the compression tag is needed beside
         // the zero RowsPerStrip.
         testing::SimpleTiff(image).Short(259, {32773}).Long(278, {0}).Write(File("rows0.tif"));
       },
       "RowsPerStrip is 0 in compressed strips"},
      {"width0.tif",
       [&] {
         testing::TiffBuilder().Long(256, {0}).Long(257, {4}).Long(273, {8}).Long(279, {1}).Write(
             File("width0.tif"));
       },
       "0 pixels wide"},
      {"nostrips.tif",
       [&] { testing::TiffBuilder().Long(256, {4}).Long(257, {4}).Write(File("nostrips.tif")); },
       "no StripOffsets"},
      {"nowidth.tif",
       [&] { testing::TiffBuilder().Long(257, {4}).Long(273, {8}).Write(File("nowidth.tif")); },
       "no ImageWidth"},
      {"cut.tif",
       [&] {
         std::vector<std::uint8_t> bytes = testing::SimpleTiff({}).Build();
         bytes.resize(bytes.size() - 20);
         testing::WriteFile(File("cut.tif"), bytes);
       },
       "cut short"},
      // Taken by the information query, but its one strip runs past the end
      // of the file further than the last 16 rows that frame rendering reads.
      {"trunc.tif",
       [&] {
         // One strip of 257 x 237 x 3 = 182727 bytes. Cut to 100000, the file lacks more than
         // 82727 of them, while the last 16 rows are only 16 x 771 = 12336 bytes, so the shortfall
         // goes well beyond those.
         Run(python + "Image.new('RGB', (257, 237)).save(sys.argv[1])\" " + File("whole.tif"));
         Run("head -c 100000 " + File("whole.tif") + " | tee " + File("trunc.tif"));
       },
       "strip 0 (182727 bytes at "},
      // Files the plug-in takes, or refuses for what their directory does not
      // show, get no reason.
      {"good.tif", [&] { Run("tiffcp -c lzw " + source + " " + File("good.tif")); }, ""},
      {"fill2.tif", [&] { testing::SimpleTiff({}).Short(266, {2}).Write(File("fill2.tif")); }, ""},
      {"fill3.tif", [&] { testing::SimpleTiff({}).Short(266, {3}).Write(File("fill3.tif")); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    const std::string reason = ExplainRefusal(File(c.name));
    // An empty part is found in any string, so a search would let a file that should have no
    // reason pass with one. It is compared for equality instead.
    if (*c.want == '\0') {
      EXPECT_EQ(reason, "");
    } else {
      EXPECT_NE(reason.find(c.want), std::string::npos) << reason;
    }
#ifdef KVTIFF_TOOL
    // The plug-in refuses exactly the files given a reason, and the command
    // tells that reason (the host reading none of them itself).
    if (std::filesystem::is_regular_file(File(c.name))) {
      // The missing file, the folder and the FIFO don't get here; they are checked through
      // ExplainRefusal alone.
      const Output run = Kvtiff("info --convert never " + File(c.name));
      // Compared as two truths, this fails both ways: a file taken in spite of a reason, and a
      // file refused without one.
      EXPECT_EQ(run.status == 0, reason.empty()) << run.err;
      if (!reason.empty()) {
        EXPECT_NE(run.err.find(": " + reason), std::string::npos) << run.err;
      }
    }
#endif
  }
}

// Places past the 2 GiB that the plug-in's signed 32-bit file positions
// reach are ones it can't read: a first directory or a strip there (in a
// sparse file) is refused for that reason, not for a false one or none.
TEST_F(RefusalReasonTest, PlacesPastTwoGibHaveTheirReason) {
  // It fits TIFF's unsigned 32-bit offsets, but read as a signed 32-bit number it would be
  // -1610612736.
  constexpr std::uint32_t kFar = 0xA0000000;  // 2.5 GiB
  // An 8x8 grey image of one uncompressed strip, after its directory.
  const auto directory = [](std::uint32_t stripAt) {
    // In ascending order of tag, as TIFF asks. The 0 beside tag 273 only holds the place, as
    // stripAt is written there; 64 is the strip's size, 8 x 8 pixels of one byte.
    const std::uint16_t entries[][2] = {{256, 8}, {257, 8}, {258, 8}, {259, 1}, {262, 1},
                                        {273, 0}, {277, 1}, {278, 8}, {279, 64}};
    std::vector<std::uint8_t> bytes;
    // Appends the low n bytes of v, lowest first: put(259, 2) gives 3, then 1.
    const auto put = [&](std::uint32_t v, int n) {
      for (int i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    // The number of entries, which has to follow the table above when a row is added or removed.
    put(9, 2);
    for (const auto& e : entries) {
      put(e[0], 2);
      // LONG for the strip's offset, which needs 32 bits here, and for its byte count; SHORT for
      // the rest. A little-endian SHORT sits in the first two bytes of the value field, so writing
      // four bytes below suits both types.
      put(e[0] == 273 || e[0] == 279 ? 4 : 3, 2);
      put(1, 4);
      put(e[0] == 273 ? stripAt : e[1], 4);
    }
    put(0, 4);
    return bytes;
  };
  // Writes the header at 0, then the directory and the strip at the places given, which must not
  // overlap: the directory takes 2 + 9 x 12 + 4 = 114 bytes. Returns the path, so that a call can
  // stand inside the explanation's.
  const auto write = [&](const std::string& name, std::uint32_t dirAt, std::uint32_t stripAt) {
    const std::string path = File(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    const std::uint8_t header[8] = {'I',
                                    'I',
                                    42,
                                    0,
                                    static_cast<std::uint8_t>(dirAt),
                                    static_cast<std::uint8_t>(dirAt >> 8),
                                    static_cast<std::uint8_t>(dirAt >> 16),
                                    static_cast<std::uint8_t>(dirAt >> 24)};
    std::fwrite(header, 1, sizeof header, f);
    const std::vector<std::uint8_t> d = directory(stripAt);
    EXPECT_EQ(::fseeko(f, dirAt, SEEK_SET), 0);
    std::fwrite(d.data(), 1, d.size(), f);
    EXPECT_EQ(::fseeko(f, stripAt, SEEK_SET), 0);
    const std::vector<std::uint8_t> strip(64, 0x80);
    std::fwrite(strip.data(), 1, strip.size(), f);
    std::fclose(f);
    return path;
  };
  // The strip lies 200 bytes after the directory, clear of its 114. Both are out of reach, and the
  // directory, which is needed first, has to be the one named.
  const Explanation far = ExplainFile(write("far-directory.tif", kFar, kFar + 200));
  ASSERT_TRUE(far.refusal.has_value());
  EXPECT_EQ(far.refusal->kind, RefusalKind::kUnreadable);
  EXPECT_EQ(far.text,
            "its first directory lies at byte 2684354560, past the 2 GiB (byte 2147483647) that "
            "the plug-in's 32-bit file positions reach");
  EXPECT_EQ(ExplainRefusal(write("far-strip.tif", 8, kFar)),
            "strip 0 (64 bytes at 2684354560) lies past the 2 GiB (byte 2147483647) that the "
            "plug-in's 32-bit file positions reach, so its frame can't be drawn");
  std::filesystem::remove(File("far-directory.tif"));
  std::filesystem::remove(File("far-strip.tif"));
}

#ifdef KVTIFF_TOOL
// The command says why in one more line on standard error, and in info
// --json's reason member (with --convert never, for a file the host would
// read itself); a file it takes has a null reason.
TEST_F(RefusalReasonTest, CommandShowsTheReason) {
  const std::string source = Source();
  Run("tiffcp -c zip " + source + " " + File("zip.tif"));
  const std::string zip = File("zip.tif");
  const Output text = Kvtiff("info --convert never " + zip);
  EXPECT_EQ(text.status, 3);
  // The whole of standard error is compared, so an extra line fails the test as surely as a wrong
  // reason.
  EXPECT_EQ(text.err, "kvtiff: " + zip + ": " + ExplainRefusal(zip) +
                          " (to convert: tiffcp -c lzw IN OUT)\n");
  const Output json = Kvtiff("info --json --convert never " + zip);
  EXPECT_EQ(json.status, 3);
  // The reason is put between the quotes as it stands, which works because this one holds nothing
  // that JSON escapes. The reason for a width of 65535 has quotes in it and would need them
  // escaped here.
  EXPECT_NE(json.out.find("\"reason\": \"" + ExplainRefusal(zip) + "\",\n"), std::string::npos)
      << json.out;
  const Output missing = Kvtiff("render -o " + File("out.png") + " " + File("missing.tif"));
  EXPECT_NE(missing.err.find(": cannot be opened: No such file or directory\n"), std::string::npos)
      << missing.err;
  const Output good = Kvtiff("info --json " + source);
  EXPECT_EQ(good.status, 0);
  EXPECT_NE(good.out.find("\"reason\": null,\n"), std::string::npos) << good.out;
  EXPECT_EQ(good.err, "");
}
#endif

// The command and the parser refuse a file for the same reason: the kind of
// refusal and the tag it names, on every truncation and every damaged byte
// of a few small files, and on a file of every kind. A file the parser
// takes gets no refusal from the command's scan.
class RefusalAgreementTest : public testing::HostTest {
 protected:
  // Parses bytes through the host and explains the same file; the parse's
  // result.
  std::int16_t ExpectSameRefusal(const std::vector<std::uint8_t>& bytes,
                                 std::set<RefusalKind>* kinds) {
    // The parser reads the file through the host, then the scan reads the same file by its path.
    // The explanation comes after RemoveImport, so this relies on the file staying on the drive
    // once its import is gone.
    const std::int16_t id = Import("damaged.tif", bytes);
    const std::int16_t fileRef = HostOpenImportFile(id, 0);
    HostHandle place = 0;
    Refusal parsed;
    const std::int16_t result = ReadTiffInfo(fileRef, &place, 1, &parsed);
    // Only a finished parse leaves a handle for the caller to dispose of. The tests end with
    // ExpectNothingOutstanding, which would show one left behind.
    if (result == kParseDone) HostDisposeHandle(place);
    HostCloseImportFile(id);
    RemoveImport(id);
    const Explanation explained = ExplainFile(drive().File("damaged.tif"));
    if (result == kParseDone) {
      // Only the refusal has to be absent. The text may still say something, since a file can
      // parse well and yet have no frame that can be drawn.
      EXPECT_FALSE(explained.refusal.has_value()) << explained.text;
    } else {
      EXPECT_EQ(result, kParseNotTiff);
      EXPECT_FALSE(explained.text.empty());
      // Without this check a scan that found no refusal would read an empty optional; it is
      // reported as a failure instead. A kind is counted only where the parser and the scan both
      // refused.
      if (explained.refusal.has_value()) {
        EXPECT_EQ(explained.refusal->kind, parsed.kind) << explained.text;
        EXPECT_EQ(explained.refusal->tag, parsed.tag) << explained.text;
        EXPECT_EQ(explained.refusal->value, parsed.value) << explained.text;
        kinds->insert(parsed.kind);
      } else {
        ADD_FAILURE() << "no refusal from the scan: " << explained.text;
      }
    }
    return result;
  }
};

TEST_P(RefusalAgreementTest, AgreesWithTheParser) {
  std::vector<std::vector<std::uint8_t>> files;
  testing::TiffImage rgb;
  rgb.height = 5;
  // Five rows at two to a strip make three strips (2, 2 and 1), so the offsets and byte counts are
  // lists too long for their entries, and the damage reaches those lists too.
  rgb.rowsPerStrip = 2;
  files.push_back(testing::SimpleTiff(rgb).Build());
  testing::TiffImage palette;
  palette.samplesPerPixel = 1;
  palette.photometric = 3;
  palette.bigEndian = true;
  files.push_back(
      testing::SimpleTiff(palette).Short(320, std::vector<std::uint16_t>(48, 4097)).Build());
  files.push_back(testing::SimpleTiff({}).Short(258, {8, 8, 8}).Short(266, {2}).Build());
  std::set<RefusalKind> kinds;
  int refused = 0;
  for (std::size_t f = 0; f < files.size(); ++f) {
    std::vector<std::vector<std::uint8_t>> variants;
    // Four variants for each byte n: the file cut to n bytes, then byte n changed in three ways.
    // Variant 4n is the cut, so a failure at variant 9 means byte 2 with its lowest bit flipped.
    for (std::size_t n = 0; n < files[f].size(); ++n) {
      variants.emplace_back(files[f].begin(), files[f].begin() + static_cast<std::ptrdiff_t>(n));
      // The lowest bit, the highest bit and all bits: a version byte of 42 becomes 43, 170 and
      // 213. None of them leaves the byte as it was.
      for (const std::uint8_t flip : {0x01, 0x80, 0xFF}) {
        variants.push_back(files[f]);
        variants.back()[n] ^= flip;
      }
    }
    for (std::size_t v = 0; v < variants.size(); ++v) {
      SCOPED_TRACE(::testing::Message() << "file " << f << " variant " << v);
      if (ExpectSameRefusal(variants[v], &kinds) != kParseDone) ++refused;
    }
  }
  // Floors that keep the sweep from passing emptily, as it would if nearly all variants were taken
  // or were refused for a few kinds only.
  EXPECT_GT(refused, 100);
  EXPECT_GT(kinds.size(), 6u);
  ExpectNothingOutstanding();
}

TEST_P(RefusalAgreementTest, EveryKindOfRefusal) {
  auto simple = [] { return testing::SimpleTiff({}); };
  // Strips but no size, so that each case can give the width and height it needs or leave one out.
  auto sized = [] {
    testing::TiffBuilder b;
    b.Long(273, {8}).Long(279, {1});
    return b;
  };
  // A whole header whose directory, at byte 8, counts no entries.
  std::vector<std::uint8_t> noEntries = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
  std::vector<std::uint8_t> cut = simple().Build();
  cut.resize(cut.size() - 20);
  struct Case {
    RefusalKind kind;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {RefusalKind::kEntryForm, simple().Long(259, {1}).Build()},
      {RefusalKind::kValue, simple().Short(259, {32946}).Build()},
      {RefusalKind::kValue, simple().Short(262, {32844}).Build()},
      {RefusalKind::kMissing, sized().Long(257, {3}).Build()},
      {RefusalKind::kNotGiven, sized().Short(256, {65535}).Long(257, {3}).Build()},
      {RefusalKind::kOver16Bits, sized().Long(256, {65552}).Long(257, {3}).Build()},
      {RefusalKind::kSampleCount, simple().Short(258, {8, 8}).Build()},
      {RefusalKind::kValueCount, simple().Short(258, {8, 8, 8, 1}).Build()},
      {RefusalKind::kUnequalValues, simple().Short(258, {8, 8, 16}).Build()},
      {RefusalKind::kStripCounts, simple().Long(273, {8, 9, 10}).Build()},
      {RefusalKind::kTiles, simple().Long(322, {16}).Build()},
      {RefusalKind::kNotTiff, simple().Mark("XX").Build()},
      {RefusalKind::kUnreadable, cut},
      {RefusalKind::kUnreadable,
       simple().Raw(320, testing::kShort, 768, 100000).Short(262, {3}).Build()},
      {RefusalKind::kNoEntries, noEntries},
      {RefusalKind::kFirstStripOffset, simple().Long(273, {0}).Build()},
  };
  std::set<RefusalKind> kinds;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    // A new set for each case, so the comparison is exact: no refusal leaves it empty, and another
    // kind shows up in it.
    std::set<RefusalKind> seen;
    EXPECT_EQ(ExpectSameRefusal(c.bytes, &seen), kParseNotTiff);
    EXPECT_EQ(seen, std::set<RefusalKind>{c.kind});
    kinds.insert(c.kind);
  }
  // Every kind but kNone has its case.
  EXPECT_EQ(kinds.size(), static_cast<std::size_t>(RefusalKind::kFirstStripOffset));
  ExpectNothingOutstanding();
}

KVTIFF_HOST_TEST_SUITE(RefusalAgreementTest);

}  // namespace
}  // namespace kvtiff::tools
