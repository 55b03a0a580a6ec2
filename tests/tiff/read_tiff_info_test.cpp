/*
 * Checks how ReadTiffInfo turns a TIFF directory into one flat record, using files built entry by
 * entry and files written by libtiff. The fixture imports a file, opens it through the host,
 * parses it, copies the record out of the host's block and disposes of that block, so the checks
 * run on the copy. Refused files must leave the caller's handle at a marker value, and the tests
 * check that nothing stays outstanding at the host. Call counters and injected failures cover cost
 * and clean-up. A plain test at the end covers byte swapping and reading the value of a single
 * entry.
 */
#include "tiff/read_tiff_info.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <functional>

#include "harness/tiff_builder.h"
#include "harness/tiff_fixtures.h"
#include "host/services.h"
#include "host/tiff_info.h"
#include "tests/host_fixture.h"

namespace kvtiff {
namespace {

using testing::kLong;
using testing::kShort;
using testing::SimpleTiff;
using testing::TiffBuilder;
using testing::TiffImage;

// Put in the caller's place before a parse. If the parser fails and the place no longer holds this
// value, it wrote a handle it should have kept to itself.
constexpr HostHandle kUntouched = 0xDEADBEEF;

// The outcome of one parse. The record is a copy, so it stays readable after the host's block is
// gone. It is empty when the parse fails, so view() may be used only after kParseDone, and the
// view must not outlive this object because it points into the record.
struct Parsed {
  std::int16_t result = -1;
  std::vector<std::uint8_t> record;  // the whole block, on success
  HostHandle place = kUntouched;
  TiffInfoView view() { return TiffInfoView(record.data()); }
};

class ReadTiffInfoTest : public testing::HostTest {
 protected:
  // Parses bytes as a file; on success keeps a copy of the record and
  // releases it. Every path must leave nothing outstanding.
  Parsed Parse(const std::vector<std::uint8_t>& bytes, std::int16_t readStrips = 1) {
    const std::int16_t id = Import("parse.tif", bytes);
    Parsed parsed = ParseImport(id, readStrips);
    RemoveImport(id);
    // Comes after the import is removed, so whatever is still held at this point was left behind
    // by the parse or by the fixture's own clean-up.
    ExpectNothingOutstanding();
    return parsed;
  }

  // Parses a file that is already imported and leaves the import in place, so a caller can reset
  // the host's counters between import and parse. The caller removes the import and does the check
  // for outstanding items.
  Parsed ParseImport(std::int16_t id, std::int16_t readStrips = 1) {
    Parsed parsed;
    const std::int16_t fileRef = HostOpenImportFile(id, 0);
    EXPECT_GE(fileRef, 0);
    parsed.result = ReadTiffInfo(fileRef, &parsed.place, readStrips);
    if (parsed.result == kParseDone) {
      // The block's size depends on its strip count, so the fixed part is looked at first to learn
      // the count. The size worked out from it then covers the whole strip table and the fill
      // order after it.
      const std::int16_t strips =
          TiffInfoView(BlockBytes(parsed.place, tiff_info::kBaseSize)).stripCount();
      const std::uint32_t size = tiff_info::BlockSize(strips);
      const std::uint8_t* block = BlockBytes(parsed.place, size);
      // The copy has to be made before the handle is disposed of, as block points into the host's
      // memory.
      parsed.record.assign(block, block + size);
      HostDisposeHandle(parsed.place);
    } else {
      EXPECT_EQ(parsed.place, kUntouched) << "the caller's place changed on failure";
    }
    HostCloseImportFile(id);
    return parsed;
  }
};

// The directory of a small valid image with one entry replaced, added or
// removed, as the edge cases need.
struct DirectoryCase {
  const char* name;
  std::function<void(TiffBuilder&)> entries;  // entries besides width/length/strips
  // When false, BaseImage leaves out tags 256 and 257, so the case can give one of them or
  // neither. When true, a width or length given by the case is a second entry for that tag and
  // overrides the first.
  bool withSize = true;
  std::int16_t want;
  // Runs only after the result has matched want. Cases that expect a refusal leave it null, as
  // there is no record to look at.
  std::function<void(TiffInfoView)> check = nullptr;
};

// A 4 x 3 image with one strip of 36 bytes, enough for three 8-bit samples per pixel. Bits,
// samples, compression and the other tags are left out, so a case with no entries of its own shows
// the parser's defaults. The strip data is added first and therefore lies at offset 8, right after
// the file header.
TiffBuilder BaseImage(bool bigEndian, bool withSize) {
  TiffBuilder b(bigEndian);
  const std::uint32_t strip = b.AddData(std::vector<std::uint8_t>(4 * 3 * 3, 0x55));
  if (withSize) b.Long(256, {4}).Short(257, {3});
  b.Long(273, {strip}).Long(279, {36});
  return b;
}

TEST_P(ReadTiffInfoTest, DirectoryEdgeCases) {
  // The case's entries follow those of BaseImage in the directory. Sizes go into signed 16-bit
  // fields: a width of 40000 is accepted and reads back as 40000 - 65536 = -25536, while 65535,
  // which would be -1, counts as no width and is refused. A LONG of 65552 is refused too and not
  // cut down to its low 16 bits, 16.
  const DirectoryCase cases[] = {
      {"defaults", [](TiffBuilder&) {}, true, kParseDone,
       [](TiffInfoView d) {
         EXPECT_EQ(d.width(), 4);
         EXPECT_EQ(d.height(), 3);
         // No rows per strip was given, so the one strip takes the image's full height.
         EXPECT_EQ(d.rowsPerStrip(), 3);
         EXPECT_EQ(d.compression(), 1);
         EXPECT_EQ(d.predictor(), 1);
         EXPECT_EQ(d.photometric(), 1);
         EXPECT_EQ(d.planarConfig(), 1);
         EXPECT_EQ(d.bitsPerSample(), 1);
         EXPECT_EQ(d.samplesPerPixel(), 1);
         // With the default of one 1-bit sample, a row is (4 x 1 x 1 + 7) / 8 = 1 byte. The
         // strip's 36 bytes play no part in it.
         EXPECT_EQ(d.bytesPerRow(), 1);
         EXPECT_EQ(d.stripCount(), 1);
         EXPECT_EQ(d.stripByteCount(0), 36);
         EXPECT_EQ(d.stripOffset(0), 8);
         EXPECT_EQ(d.fillOrder(), 1);
       }},
      {"no size", [](TiffBuilder&) {}, false, kParseNotTiff},
      {"no width", [](TiffBuilder& b) { b.Short(257, {3}); }, false, kParseNotTiff},
      {"no length", [](TiffBuilder& b) { b.Short(256, {3}); }, false, kParseNotTiff},
      {"width 65535 reads as not given", [](TiffBuilder& b) { b.Short(256, {65535}); }, true,
       kParseNotTiff},
      {"width from 32768 up is kept as read", [](TiffBuilder& b) { b.Long(256, {40000}); }, true,
       kParseDone, [](TiffInfoView d) { EXPECT_EQ(d.width(), -25536); }},
      {"LONG width beyond 16 bits", [](TiffBuilder& b) { b.Long(256, {65552}); }, true,
       kParseNotTiff},
      {"LONG length beyond 16 bits", [](TiffBuilder& b) { b.Long(257, {65536}); }, true,
       kParseNotTiff},
      {"LONG width 65535 reads as not given", [](TiffBuilder& b) { b.Long(256, {65535}); }, true,
       kParseNotTiff},
      {"width of type BYTE", [](TiffBuilder& b) { b.Raw(256, 1, 1, 4); }, true, kParseNotTiff},
      {"width with count 2", [](TiffBuilder& b) { b.Raw(256, kShort, 2, 4); }, true, kParseNotTiff},
      {"LONG rows per strip 4294967295", [](TiffBuilder& b) { b.Long(278, {4294967295u}); }, true,
       kParseDone, [](TiffInfoView d) { EXPECT_EQ(d.rowsPerStrip(), 3); }},
      {"SHORT rows per strip 65535", [](TiffBuilder& b) { b.Short(278, {65535}); }, true,
       kParseDone, [](TiffInfoView d) { EXPECT_EQ(d.rowsPerStrip(), 3); }},
      {"rows per strip 2", [](TiffBuilder& b) { b.Long(278, {2}); }, true, kParseDone,
       [](TiffInfoView d) { EXPECT_EQ(d.rowsPerStrip(), 2); }},
      {"rows per strip 32767", [](TiffBuilder& b) { b.Short(278, {32767}); }, true, kParseDone,
       [](TiffInfoView d) { EXPECT_EQ(d.rowsPerStrip(), 32767); }},
      // Counts of rows beyond the signed field are all rows, not what their
      // low 16 bits would read as.
      {"SHORT rows per strip 32768", [](TiffBuilder& b) { b.Short(278, {32768}); }, true,
       kParseDone, [](TiffInfoView d) { EXPECT_EQ(d.rowsPerStrip(), 3); }},
      {"SHORT rows per strip 40000", [](TiffBuilder& b) { b.Short(278, {40000}); }, true,
       kParseDone, [](TiffInfoView d) { EXPECT_EQ(d.rowsPerStrip(), 3); }},
      {"LONG rows per strip 65636", [](TiffBuilder& b) { b.Long(278, {65636}); }, true, kParseDone,
       [](TiffInfoView d) { EXPECT_EQ(d.rowsPerStrip(), 3); }},
      {"LONG rows per strip 65538", [](TiffBuilder& b) { b.Long(278, {65538}); }, true, kParseDone,
       [](TiffInfoView d) { EXPECT_EQ(d.rowsPerStrip(), 3); }},
      {"compression 0 is 1", [](TiffBuilder& b) { b.Short(259, {0}); }, true, kParseDone,
       [](TiffInfoView d) { EXPECT_EQ(d.compression(), 1); }},
      {"compression 32773", [](TiffBuilder& b) { b.Short(259, {32773}); }, true, kParseDone,
       [](TiffInfoView d) { EXPECT_EQ(d.compression(), tiff_info::kCompressionPackBits); }},
      {"compression 3", [](TiffBuilder& b) { b.Short(259, {3}); }, true, kParseNotTiff},
      {"compression 7", [](TiffBuilder& b) { b.Short(259, {7}); }, true, kParseNotTiff},
      {"compression as LONG", [](TiffBuilder& b) { b.Long(259, {1}); }, true, kParseNotTiff},
      {"predictor 0", [](TiffBuilder& b) { b.Short(317, {0}); }, true, kParseNotTiff},
      {"predictor 2", [](TiffBuilder& b) { b.Short(317, {2}); }, true, kParseDone,
       [](TiffInfoView d) { EXPECT_EQ(d.predictor(), 2); }},
      {"predictor 3", [](TiffBuilder& b) { b.Short(317, {3}); }, true, kParseNotTiff},
      {"planar 0 is 1", [](TiffBuilder& b) { b.Short(284, {0}); }, true, kParseDone},
      {"planar 2", [](TiffBuilder& b) { b.Short(284, {2}); }, true, kParseNotTiff},
      {"photometric 3 with a map",
       [](TiffBuilder& b) {
         // A colour map holds all red values, then all green, then all blue. Six values make two
         // entries per channel, just what a 1-bit image needs.
         b.Short(262, {3}).Short(320, {0, 65535, 0, 65535, 0, 65535});
       },
       true, kParseDone, [](TiffInfoView d) { EXPECT_EQ(d.photometric(), 3); }},
      // A map is needed only where it is read: one sample of 4 or 8 bits.
      {"photometric 3, 8 bits, without a map",
       [](TiffBuilder& b) { b.Short(262, {3}).Short(258, {8}); }, true, kParseNotTiff},
      {"photometric 3, 4 bits, without a map",
       [](TiffBuilder& b) { b.Short(262, {3}).Short(258, {4}); }, true, kParseNotTiff},
      {"photometric 3, 8 bits, a map of no entry",
       [](TiffBuilder& b) {
         // Two values shared among three channels give 2 / 3 = 0 entries each, so this map counts
         // as missing. With 8-bit samples that is a refusal, while the 1-bit case further down
         // falls back to black and white.
         b.Short(262, {3}).Short(258, {8}).Short(320, {65535, 65535});
       },
       true, kParseNotTiff},
      {"photometric 3, 1 bit, without a map: black and white",
       [](TiffBuilder& b) { b.Short(262, {3}); }, true, kParseDone,
       [](TiffInfoView d) {
         // Index 0 must be black and index 1 white in all three channels.
         for (const std::uint8_t* map :
              std::initializer_list<const std::uint8_t*>{d.redMap(), d.greenMap(), d.blueMap()}) {
           EXPECT_EQ(map[0], 0);
           EXPECT_EQ(map[1], 255);
         }
       }},
      {"photometric 3, 1 bit, a map of no entry: black and white",
       [](TiffBuilder& b) {
         b.Short(262, {3}).Short(320, {65535, 65535});
       },
       true, kParseDone, [](TiffInfoView d) { EXPECT_EQ(d.greenMap()[1], 255); }},
      {"photometric 3, 1 bit, with a map: the map",
       [](TiffBuilder& b) {
         // Red is 0x1100 and 0x2200, green 0x3300 and 0x4400, blue 0x5500 and 0x6600. The values
         // exceed 255, so the record keeps their high bytes: red entry 1 is 0x22 and blue entry 1
         // is 0x66.
         b.Short(262, {3}).Short(320, {0x1100, 0x2200, 0x3300, 0x4400, 0x5500, 0x6600});
       },
       true, kParseDone,
       [](TiffInfoView d) {
         EXPECT_EQ(d.redMap()[1], 0x22);
         EXPECT_EQ(d.blueMap()[1], 0x66);
       }},
      {"photometric 3, three 8-bit samples, without a map",
       [](TiffBuilder& b) {
         // With three samples a pixel carries its own colours and is no index into a map, so the
         // missing map is no reason to refuse the file.
         b.Short(262, {3}).Short(277, {3}).Short(258, {8, 8, 8});
       },
       true, kParseDone, [](TiffInfoView d) { EXPECT_EQ(d.photometric(), 3); }},
      {"photometric 3, four 8-bit samples, without a map",
       [](TiffBuilder& b) {
         b.Short(262, {3}).Short(277, {4}).Short(258, {8, 8, 8, 8});
       },
       true, kParseDone},
      {"a map without photometric 3 is passed over",
       [](TiffBuilder& b) {
         // Photometric stays at its default of 1, and the map is no reason to refuse the file. It
         // must still be readable: the last case of the table has the same photometric and a map
         // beyond the end of the file, and is refused.
         b.Short(320, {0, 65535, 0, 65535, 0, 65535});
       },
       true, kParseDone},
      {"photometric 4", [](TiffBuilder& b) { b.Short(262, {4}); }, true, kParseNotTiff},
      {"samples 2", [](TiffBuilder& b) { b.Short(277, {2}); }, true, kParseNotTiff},
      {"samples 4, bits 8,8,8,8",
       [](TiffBuilder& b) {
         b.Short(277, {4}).Short(258, {8, 8, 8, 8});
       },
       true, kParseDone,
       [](TiffInfoView d) {
         EXPECT_EQ(d.bitsPerSample(), 8);
         // 4 pixels x 4 samples x 8 bits are 128 bits, or 16 bytes.
         EXPECT_EQ(d.bytesPerRow(), 16);
       }},
      {"bits 8,8,8",
       [](TiffBuilder& b) {
         // Samples per pixel is left at its default of 1 here, so three equal depths are accepted
         // without a matching sample count.
         b.Short(258, {8, 8, 8});
       },
       true, kParseDone, [](TiffInfoView d) { EXPECT_EQ(d.bitsPerSample(), 8); }},
      {"bits 8,8,16",
       [](TiffBuilder& b) {
         // The record has one field for the depth, so all the values given must agree. The next
         // case shows that a fourth value is compared as well.
         b.Short(258, {8, 8, 16});
       },
       true, kParseNotTiff},
      {"bits 8,8,8,4",
       [](TiffBuilder& b) {
         b.Short(258, {8, 8, 8, 4});
       },
       true, kParseNotTiff},
      {"bits count 2",
       [](TiffBuilder& b) {
         // Two depths are refused even though they are equal and each is supported alone.
         b.Short(258, {8, 8});
       },
       true, kParseNotTiff},
      {"bits LONG count 1", [](TiffBuilder& b) { b.Long(258, {8}); }, true, kParseNotTiff},
      {"bits 4", [](TiffBuilder& b) { b.Short(258, {4}); }, true, kParseDone,
       [](TiffInfoView d) { EXPECT_EQ(d.bytesPerRow(), 2); }},
      {"bits 16", [](TiffBuilder& b) { b.Short(258, {16}); }, true, kParseNotTiff},
      {"bits values past the end of the file",
       [](TiffBuilder& b) { b.Raw(258, kShort, 3, 100000); }, true, kParseNotTiff},
      {"later entry overwrites", [](TiffBuilder& b) { b.Short(262, {4}).Short(262, {2}); }, true,
       kParseDone, [](TiffInfoView d) { EXPECT_EQ(d.photometric(), 2); }},
      {"unhandled tags are passed over",
       [](TiffBuilder& b) {
         // These tags are skipped by their number. Their types, counts and value offsets, such as
         // 99 bytes claimed at offset 0, do not cause a refusal.
         b.Short(274, {3}).Short(338, {1}).Raw(282, 5, 1, 0).Raw(40000, 7, 99, 0);
       },
       true, kParseDone},
      {"fill order 2", [](TiffBuilder& b) { b.Short(266, {2}); }, true, kParseDone,
       [](TiffInfoView d) { EXPECT_EQ(d.fillOrder(), 2); }},
      {"fill order 1", [](TiffBuilder& b) { b.Short(266, {1}); }, true, kParseDone,
       [](TiffInfoView d) { EXPECT_EQ(d.fillOrder(), 1); }},
      // Only a 2 is acted on; nothing about FillOrder is refused.
      {"fill order 0", [](TiffBuilder& b) { b.Short(266, {0}); }, true, kParseDone,
       [](TiffInfoView d) { EXPECT_EQ(d.fillOrder(), 1); }},
      {"fill order 3", [](TiffBuilder& b) { b.Short(266, {3}); }, true, kParseDone,
       [](TiffInfoView d) { EXPECT_EQ(d.fillOrder(), 1); }},
      {"fill order 65535", [](TiffBuilder& b) { b.Short(266, {65535}); }, true, kParseDone,
       [](TiffInfoView d) { EXPECT_EQ(d.fillOrder(), 1); }},
      {"fill order 2 as LONG", [](TiffBuilder& b) { b.Long(266, {2}); }, true, kParseDone,
       [](TiffInfoView d) { EXPECT_EQ(d.fillOrder(), 2); }},
      {"fill order 65538 as LONG", [](TiffBuilder& b) { b.Long(266, {65538}); }, true, kParseDone,
       [](TiffInfoView d) { EXPECT_EQ(d.fillOrder(), 1); }},
      {"fill order 2, 2",
       [](TiffBuilder& b) {
         // An entry with two values is ignored, not refused, and the fill order stays 1. The LONG
         // 65538 above is treated the same way: its low 16 bits are 2, but the whole value is
         // compared.
         b.Short(266, {2, 2});
       },
       true, kParseDone, [](TiffInfoView d) { EXPECT_EQ(d.fillOrder(), 1); }},
      {"fill order 2 as RATIONAL", [](TiffBuilder& b) { b.Raw(266, 5, 1, 2); }, true, kParseDone,
       [](TiffInfoView d) { EXPECT_EQ(d.fillOrder(), 1); }},
      {"later fill order wins", [](TiffBuilder& b) { b.Short(266, {3}).Short(266, {2}); }, true,
       kParseDone, [](TiffInfoView d) { EXPECT_EQ(d.fillOrder(), 2); }},
      {"later fill order wins, back to 1",
       [](TiffBuilder& b) { b.Short(266, {2}).Short(266, {3}); }, true, kParseDone,
       [](TiffInfoView d) { EXPECT_EQ(d.fillOrder(), 1); }},
      {"tile width", [](TiffBuilder& b) { b.Short(322, {16}); }, true, kParseNotTiff},
      {"tile length", [](TiffBuilder& b) { b.Long(323, {16}); }, true, kParseNotTiff},
      {"tile offsets", [](TiffBuilder& b) { b.Long(324, {8}); }, true, kParseNotTiff},
      {"tile byte counts", [](TiffBuilder& b) { b.Long(325, {36}); }, true, kParseNotTiff},
      {"tags past the tiles are passed over",
       [](TiffBuilder& b) { b.Short(321, {1}).Short(326, {1}); }, true, kParseDone},
      // A repeated tag counts by its last entry, whose values alone are read.
      {"later strip offsets win", [](TiffBuilder& b) { b.Long(273, {99}); }, true, kParseDone,
       [](TiffInfoView d) { EXPECT_EQ(d.stripOffset(0), 99); }},
      {"later bits per sample win",
       [](TiffBuilder& b) {
         // Both entries carry three values, and the depth of 4 shows that the second one was used.
         b.Short(277, {3}).Short(258, {8, 8, 8}).Short(258, {4, 4, 4});
       },
       true, kParseDone, [](TiffInfoView d) { EXPECT_EQ(d.bitsPerSample(), 4); }},
      {"an earlier map's values are not read",
       [](TiffBuilder& b) {
         // The first map claims values at offset 9999, past the end of this small file. Reading
         // them would fail the parse, so success shows that values are fetched for the last map
         // entry alone. The next case shows that the type of an earlier entry is checked all the
         // same.
         b.Raw(320, kShort, 6, 9999).Short(320, {0, 65535, 0, 65535, 0, 65535});
       },
       true, kParseDone, [](TiffInfoView d) { EXPECT_EQ(d.greenMap()[1], 255); }},
      {"an earlier map's type is still checked",
       [](TiffBuilder& b) { b.Raw(320, kLong, 6, 8).Short(320, {0, 65535, 0, 65535, 0, 65535}); },
       true, kParseNotTiff},
      {"strip counts differ", [](TiffBuilder& b) { b.Long(279, {1, 2}); }, true, kParseNotTiff},
      {"strip tag of type BYTE", [](TiffBuilder& b) { b.Raw(273, 1, 1, 8); }, true, kParseNotTiff},
      {"strip offset 0", [](TiffBuilder& b) { b.Long(273, {0}); }, true, kParseNotTiff},
      {"colour map of type LONG", [](TiffBuilder& b) { b.Raw(320, kLong, 6, 8); }, true,
       kParseNotTiff},
      {"colour map past the end of the file", [](TiffBuilder& b) { b.Raw(320, kShort, 6, 9999); },
       true, kParseNotTiff},
  };
  // The same table runs in both byte orders with the same expected results, so a value that is
  // swapped wrongly, or not at all, shows up in one of the two rounds.
  for (bool bigEndian : {false, true}) {
    for (const DirectoryCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (bigEndian ? " (MM)" : " (II)"));
      TiffBuilder b = BaseImage(bigEndian, c.withSize);
      c.entries(b);
      Parsed parsed = Parse(b.Build());
      // Stops the test on a mismatch, since the check below would otherwise read from an empty
      // record.
      ASSERT_EQ(parsed.result, c.want);
      if (c.check) c.check(parsed.view());
    }
  }
}

// The mark and the version must both be right for a file to be taken. Version 43 is the one
// BigTIFF uses, and it is refused.
TEST_P(ReadTiffInfoTest, HeaderIsChecked) {
  struct Case {
    const char* mark;
    std::uint16_t version;
    std::int16_t want;
  } cases[] = {{"II", 42, kParseDone},
               {"MM", 42, kParseDone},
               {"II", 43, kParseNotTiff},
               {"MI", 42, kParseNotTiff},
               {"XX", 42, kParseNotTiff}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mark);
    // The rest of the file is written in the byte order that the mark's first letter stands for.
    // In the MI case everything is therefore big-endian and consistent, and the mark alone is
    // wrong.
    TiffBuilder b = BaseImage(c.mark[0] == 'M', true);
    b.Mark(c.mark).Version(c.version);
    EXPECT_EQ(Parse(b.Build()).result, c.want);
  }
}

// The record's layout, to the byte: every field at its fixed offset, the
// strip table at 794 (802 bytes with room for one strip, 794 + 8 x
// stripCount above that), and the fill order as a trailer just past the
// strip table.
TEST_P(ReadTiffInfoTest, RecordLayout) {
  EXPECT_EQ(tiff_info::kHeight, 0u);
  EXPECT_EQ(tiff_info::kWidth, 2u);
  EXPECT_EQ(tiff_info::kBytesPerRow, 4u);
  EXPECT_EQ(tiff_info::kRowsPerStrip, 6u);
  EXPECT_EQ(tiff_info::kCompression, 8u);
  EXPECT_EQ(tiff_info::kPredictor, 10u);
  EXPECT_EQ(tiff_info::kPhotometric, 12u);
  EXPECT_EQ(tiff_info::kPlanarConfig, 14u);
  EXPECT_EQ(tiff_info::kBitsPerSample, 16u);
  EXPECT_EQ(tiff_info::kSamplesPerPixel, 18u);
  // The three maps hold 256 one-byte entries each and lie back to back: 20 + 256 = 276, 276 + 256
  // = 532, and 532 + 256 = 788, where the strip count follows.
  EXPECT_EQ(tiff_info::kRedMap, 20u);
  EXPECT_EQ(tiff_info::kGreenMap, 276u);
  EXPECT_EQ(tiff_info::kBlueMap, 532u);
  EXPECT_EQ(tiff_info::kStripCount, 788u);
  EXPECT_EQ(tiff_info::kFrameCount, 790u);
  EXPECT_EQ(tiff_info::kStrips, 794u);
  struct Case {
    std::int32_t strips;
    // A strip takes 8 bytes, and the block has room for at least one, so 0 and 1 strips give the
    // same layout. For 2 strips the fill order lies at 794 + 16 = 810 and its two bytes end the
    // block at 812. For 8092 strips it is 794 + 64736 = 65530 and 65532.
    std::uint32_t fillOrderAt, size;
  } sizes[] = {{0, 802, 804}, {1, 802, 804}, {2, 810, 812}, {8092, 65530, 65532}};
  for (const Case& c : sizes) {
    EXPECT_EQ(tiff_info::FillOrderOffset(c.strips), c.fillOrderAt) << c.strips;
    EXPECT_EQ(tiff_info::BlockSize(c.strips), c.size) << c.strips;
  }

  for (std::uint32_t strips : {1u, 2u}) {
    SCOPED_TRACE(strips);
    TiffBuilder b(true);
    // Two rows are split into one strip of 2 rows or two strips of 1 row, to match the number of
    // strip entries added below.
    b.Long(256, {5}).Long(257, {2}).Long(278, {2 / strips}).Short(259, {32773});
    b.Short(262, {2}).Short(277, {3}).Short(258, {8, 8, 8}).Short(317, {2}).Short(266, {2});
    if (strips == 1) {
      b.Long(273, {300}).Long(279, {30});
    } else {
      b.Long(273, {300, 400}).Long(279, {30, 40});
    }
    Parsed p = Parse(b.Build());
    ASSERT_EQ(p.result, kParseDone);
    const std::uint8_t* r = p.record.data();
    // The first ten fields in record order, with height before width. A row is 5 pixels x 3 bytes
    // = 15 bytes. Compression 32773 does not fit a signed 16-bit field and is compared as the
    // negative number with the same bits, and planar configuration is 1 because the file doesn't
    // give it.
    const std::int16_t fields[] = {
        2, 5, 15, static_cast<std::int16_t>(2 / strips), static_cast<std::int16_t>(32773), 2, 2,
        1, 8, 3};
    for (std::uint32_t i = 0; i < 10; ++i) EXPECT_EQ(LoadI16(r + 2 * i), fields[i]) << 2 * i;
    EXPECT_EQ(LoadI16(r + 788), static_cast<std::int16_t>(strips));
    // In the table a strip's byte count comes first and its offset 4 bytes later, so strip 1
    // starts at 794 + 8 = 802.
    EXPECT_EQ(LoadI32(r + 794), 30);
    EXPECT_EQ(LoadI32(r + 798), 300);
    if (strips == 2) {
      EXPECT_EQ(LoadI32(r + 802), 40);
      EXPECT_EQ(LoadI32(r + 806), 400);
    }
    EXPECT_EQ(LoadI16(r + 794 + 8 * strips), 2) << "the fill order";
    EXPECT_EQ(p.record.size(), 794 + 8 * strips + 2);
  }
  // Without the strip table, the block is that of one strip.
  TiffBuilder b;
  // The file does have a strip, but with readStrips 0 the count is stored as 0. The fill order
  // still lies at 802, as it would for one strip.
  b.Long(256, {5}).Long(257, {2}).Short(266, {2}).Long(273, {300});
  Parsed p = Parse(b.Build(), 0);
  ASSERT_EQ(p.result, kParseDone);
  EXPECT_EQ(LoadI16(p.record.data() + 788), 0);
  EXPECT_EQ(LoadI16(p.record.data() + 802), 2);
}

// Strip tables: derived byte counts, SHORT and LONG values, counts in and
// out of the entry.
TEST_P(ReadTiffInfoTest, StripTables) {
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "MM" : "II");
    {
      // Four SHORT offsets, no byte counts: each strip runs to the next, the
      // last to the end of the file.
      TiffBuilder b(bigEndian);
      b.Long(256, {2}).Long(257, {4}).Long(278, {1});
      // Four SHORTs take 8 bytes, more than the 4 an entry can hold, so they are read from
      // elsewhere in the file.
      b.Short(273, {100, 110, 130, 160});
      auto bytes = b.Build();
      // Padding to exactly 200 bytes fixes the end of the last strip.
      bytes.resize(200, 0);
      Parsed p = Parse(bytes);
      ASSERT_EQ(p.result, kParseDone);
      ASSERT_EQ(p.view().stripCount(), 4);
      EXPECT_EQ(p.record.size(), 794u + 4 * 8 + 2);
      // The distances between offsets: 110 - 100, 130 - 110, 160 - 130, and for the last strip the
      // file's length of 200 - 160.
      const std::int32_t want[] = {10, 20, 30, 40};
      for (int i = 0; i < 4; ++i) EXPECT_EQ(p.view().stripByteCount(i), want[i]) << i;
    }
    {
      TiffBuilder b(bigEndian);
      b.Long(256, {2}).Long(257, {4});
      // A SHORT offset is unsigned. If it were widened as a signed number, 40000 would turn into
      // -25536.
      b.Short(273, {40000}).Short(279, {8});
      Parsed p = Parse(b.Build());
      ASSERT_EQ(p.result, kParseDone);
      EXPECT_EQ(p.view().stripOffset(0), 40000);
      EXPECT_EQ(p.record.size(), 804u);
    }
    {
      // Two SHORTs lie in the entry; two LONGs at the offset in it.
      TiffBuilder b(bigEndian);
      b.Long(256, {2}).Long(257, {4}).Long(278, {2});
      b.Short(279, {4, 5}).Long(273, {1000, 2000});
      Parsed p = Parse(b.Build());
      ASSERT_EQ(p.result, kParseDone);
      ASSERT_EQ(p.view().stripCount(), 2);
      EXPECT_EQ(p.record.size(), 794u + 2 * 8 + 2);
      EXPECT_EQ(p.view().stripOffset(0), 1000);
      EXPECT_EQ(p.view().stripOffset(1), 2000);
      EXPECT_EQ(p.view().stripByteCount(0), 4);
      EXPECT_EQ(p.view().stripByteCount(1), 5);
    }
    // Three offsets don't match two byte counts. The mismatch has to be found whichever of the two
    // tags comes first in the directory.
    for (bool offsetsFirst : {true, false}) {
      TiffBuilder b(bigEndian);
      b.Long(256, {2}).Long(257, {4});
      if (offsetsFirst) {
        b.Long(273, {10, 20, 30}).Long(279, {1, 2});
      } else {
        b.Long(279, {1, 2}).Long(273, {10, 20, 30});
      }
      EXPECT_EQ(Parse(b.Build()).result, kParseNotTiff);
    }
    {
      TiffBuilder b(bigEndian);
      // Byte counts can be worked out from offsets, as in the first block, but not the other way
      // round.
      b.Long(256, {2}).Long(257, {4}).Long(279, {8});
      EXPECT_EQ(Parse(b.Build()).result, kParseNotTiff) << "byte counts without offsets";
    }
  }
}

// Strip counts the record can't hold are refused, whatever the directory
// claims; the largest it can hold is read whole.
TEST_P(ReadTiffInfoTest, StripCountLimits) {
  // 8092 strips need 794 + 8 x 8092 + 2 = 65532 bytes. One more would need 65540, which is past 64
  // KiB. The count 65537 has low 16 bits of 1, so cutting it to 16 bits before the check would
  // make it pass as a single strip.
  struct Case {
    std::uint32_t count;
    std::int16_t want;
  } cases[] = {{0, kParseNotTiff},
               {8092, kParseDone},
               {8093, kParseNotTiff},
               {65537, kParseNotTiff},
               {0xFFFFFFFFu, kParseNotTiff}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    TiffBuilder b;
    b.Long(256, {1}).Long(257, {8092});
    if (c.count == 8092) {
      std::vector<std::uint32_t> offsets(8092), counts(8092, 1);
      // Each offset differs from its neighbours, so a value stored in the wrong slot is noticed.
      // The last slot, index 8091, is checked below.
      for (std::uint32_t i = 0; i < 8092; ++i) offsets[i] = 8 + i;
      b.Long(273, offsets).Long(279, counts).Long(278, {1});
    } else {
      // Only the count in the entry is large. The file holds no such amount of data, so the
      // refusal must not depend on having the values.
      b.Raw(273, kLong, c.count, 8).Raw(279, kLong, c.count, 8);
    }
    Parsed p = Parse(b.Build());
    ASSERT_EQ(p.result, c.want);
    if (c.want == kParseDone) {
      EXPECT_EQ(p.record.size(), 65532u);
      EXPECT_EQ(p.view().stripOffset(8091), 8 + 8091);
    }
  }
}

// Covers the two ways a map is read. If no value exceeds 255, the values are taken as they are, so
// 200 stays 200. Otherwise the high byte is taken, so 200 x 257 = 51400 becomes 200. In the last
// case a single 256 among the blue values decides for the whole map: it becomes 1 and all the
// others, at most 255, become 0.
TEST_P(ReadTiffInfoTest, ColorMaps) {
  struct Case {
    const char* name;
    // The 16-bit value the file holds for entry c of a channel, where channel 0 is red, 1 green
    // and 2 blue. want gives the byte expected in the record for the same entry.
    std::function<std::uint16_t(int c, int channel)> value;
    std::function<std::uint8_t(int c, int channel)> want;
  } cases[] = {
      {"c x 257", [](int c, int ch) { return static_cast<std::uint16_t>((c + ch) % 256 * 257); },
       [](int c, int ch) { return static_cast<std::uint8_t>((c + ch) % 256); }},
      {"c x 256",
       [](int c, int ch) { return static_cast<std::uint16_t>((c * 3 + ch) % 256 * 256); },
       [](int c, int ch) { return static_cast<std::uint8_t>((c * 3 + ch) % 256); }},
      {"0 to 255", [](int c, int) { return static_cast<std::uint16_t>(255 - c); },
       [](int c, int) { return static_cast<std::uint8_t>(255 - c); }},
      {"all zero", [](int, int) { return std::uint16_t{0}; },
       [](int, int) { return std::uint8_t{0}; }},
      // 16-bit intensities whose low bytes mean nothing: the high bytes.
      {"full 16-bit",
       [](int c, int ch) { return static_cast<std::uint16_t>(c * 40503 + ch * 12345 + 1); },
       [](int c, int ch) { return static_cast<std::uint8_t>((c * 40503 + ch * 12345 + 1) >> 8); }},
      // One value above 255 makes the whole map 16-bit.
      {"one value above 255",
       [](int c, int ch) { return static_cast<std::uint16_t>(c == 200 && ch == 2 ? 256 : c); },
       [](int c, int ch) { return static_cast<std::uint8_t>(c == 200 && ch == 2 ? 1 : 0); }},
  };
  for (bool bigEndian : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (bigEndian ? " MM" : " II"));
      TiffBuilder b = BaseImage(bigEndian, true);
      std::vector<std::uint16_t> map;
      // The outer loop is the channel because the file stores each channel's 256 values together.
      for (int ch = 0; ch < 3; ++ch) {
        for (int i = 0; i < 256; ++i) map.push_back(c.value(i, ch));
      }
      b.Short(258, {8}).Short(262, {3}).Short(320, map);
      Parsed p = Parse(b.Build());
      ASSERT_EQ(p.result, kParseDone);
      const std::uint8_t* maps[] = {p.view().redMap(), p.view().greenMap(), p.view().blueMap()};
      for (int ch = 0; ch < 3; ++ch) {
        for (int i = 0; i < 256; ++i) ASSERT_EQ(maps[ch][i], c.want(i, ch)) << ch << " " << i;
      }
    }
  }
}

// Entries that a short map does not give are black, whatever the host's
// block held; so is every entry of a map of a palette file that gives few.
TEST_P(ReadTiffInfoTest, ShortColorMapLeavesTheRestBlack) {
  for (bool readStrips : {true, false}) {
    TiffBuilder b = BaseImage(false, true);
    // 48 values are 16 per channel, so green starts at value 16 and blue at value 32, not at 256
    // and 512. All of them are 0xFFFF, which is stored as 255.
    std::vector<std::uint16_t> map(3 * 16, 0xFFFF);
    b.Short(258, {8}).Short(262, {3}).Short(320, map);
    // The maps are filled in the same way when the strip table isn't asked for.
    Parsed p = Parse(b.Build(), readStrips ? 1 : 0);
    ASSERT_EQ(p.result, kParseDone);
    const std::uint8_t* maps[] = {p.view().redMap(), p.view().greenMap(), p.view().blueMap()};
    for (int ch = 0; ch < 3; ++ch) {
      for (int i = 0; i < 256; ++i) ASSERT_EQ(maps[ch][i], i < 16 ? 255 : 0) << ch << " " << i;
    }
  }
}

// A map of more values than the record holds: each channel's values are
// found where the file keeps them, and no more than 256 are stored.
TEST_P(ReadTiffInfoTest, OversizedColorMapStaysInItsMaps) {
  TiffBuilder b = BaseImage(false, true);
  std::vector<std::uint16_t> map;
  for (int ch = 0; ch < 3; ++ch) {
    // The channels hold 257, 514 and 771, stored as 1, 2 and 3. Green starts at value 300 in the
    // file. If it were looked for at 256, greenMap()[0] would come out as red's 1.
    for (int i = 0; i < 300; ++i) map.push_back(static_cast<std::uint16_t>((ch + 1) * 257));
  }
  b.Short(258, {8}).Short(262, {3}).Short(320, map).Short(277, {1});
  Parsed p = Parse(b.Build());
  ASSERT_EQ(p.result, kParseDone);
  EXPECT_EQ(p.view().redMap()[255], 1);
  EXPECT_EQ(p.view().greenMap()[0], 2);
  EXPECT_EQ(p.view().blueMap()[255], 3);
  EXPECT_EQ(p.view().stripCount(), 1) << "the field after the maps is intact";
}

// A directory of more than 5461 entries is read whole and every entry is
// visited: the size tags come last.
TEST_P(ReadTiffInfoTest, LargeDirectory) {
  TiffBuilder b;
  const std::uint32_t strip = b.AddData({1, 2, 3, 4});
  // An entry is 12 bytes, so 5461 entries take 65532 bytes and one more no longer fits a 16-bit
  // size. The 6004 entries here take 72048. The filler tags are repeated and unhandled, and the
  // tags that matter come after them, out of the ascending order TIFF uses.
  for (int i = 0; i < 6000; ++i) b.Short(static_cast<std::uint16_t>(40000 + i % 1000), {1});
  b.Long(273, {strip}).Long(279, {4}).Long(256, {2}).Long(257, {2});
  Parsed p = Parse(b.Build());
  ASSERT_EQ(p.result, kParseDone);
  EXPECT_EQ(p.view().width(), 2);
}

// A directory of 65535 entries that repeats StripOffsets with 8092 values:
// the values are read once, for the last entry, which wins. The cost is
// counted in host calls, whatever the machine's speed.
TEST_P(ReadTiffInfoTest, RepeatedStripTagIsReadOnce) {
  constexpr std::uint32_t kStrips = tiff_info::kMaxStrips;
  TiffBuilder b;
  std::vector<std::uint32_t> earlier(kStrips), last(kStrips), counts(kStrips, 1);
  for (std::uint32_t i = 0; i < kStrips; ++i) {
    // The two sets of offsets differ in all positions, from 8 against 100 at the first strip
    // onwards, so the final loop can tell which entry's values were stored.
    earlier[i] = 8 + i;
    last[i] = 100 + 3 * i;
  }
  // The value blocks are added once and the entries point at them, so tens of thousands of entries
  // can share one block without making the file huge.
  const std::uint32_t earlierAt = b.AddData(b.Bytes32(earlier));
  const std::uint32_t lastAt = b.AddData(b.Bytes32(last));
  const std::uint32_t countsAt = b.AddData(b.Bytes32(counts));
  b.Long(256, {1}).Long(257, {kStrips}).Long(278, {1}).Raw(279, kLong, kStrips, countsAt);
  constexpr int kEntries = 65535;
  // Four entries are in place already. This loop adds 65530 and the line after it one more, which
  // makes 65535, the most a 16-bit entry count can state.
  for (int i = 4; i < kEntries - 1; ++i) b.Raw(273, kLong, kStrips, earlierAt);
  b.Raw(273, kLong, kStrips, lastAt);
  const std::vector<std::uint8_t> bytes = b.Build();
  ASSERT_GT(bytes.size(), 800u * 1024);

  const std::int16_t id = Import("repeat.tif", bytes);
  // Resetting after the import keeps the import's own host calls out of the counts below.
  host().ResetCounters();
  Parsed p = ParseImport(id);
  ASSERT_EQ(p.result, kParseDone);
  // Header, entry count, directory, and 2 x 32 KiB of values in pieces:
  // far below one read per entry.
  const std::uint32_t valueBytes = 2 * kStrips * 4;
  // valueBytes is 2 x 8092 x 4 = 64736, so the limit is 3 + 63 + 2 = 68 calls. A read for each of
  // the repeated entries would need more than 65000.
  EXPECT_LE(host().CallCount(hostsim::Service::kHostReadFile), 3 + valueBytes / 1024 + 2);
  EXPECT_LE(host().CallCount(hostsim::Service::kHostSetFilePosition), 3 + valueBytes / 1024 + 2);
  // The number of pointer blocks must not grow with the number of repeated entries.
  EXPECT_EQ(host().CallCount(hostsim::Service::kHostNewPointer), 2);
  RemoveImport(id);
  ExpectNothingOutstanding();
  ASSERT_EQ(p.view().stripCount(), static_cast<std::int16_t>(kStrips));
  for (std::uint32_t i = 0; i < kStrips; ++i) {
    ASSERT_EQ(p.view().stripOffset(static_cast<int>(i)), static_cast<std::int32_t>(last[i])) << i;
  }
}

TEST_P(ReadTiffInfoTest, WithoutStripTable) {
  TiffBuilder b(false);
  // With the strip table asked for, an offset of 0 or a count of 0 is refused, as other tests here
  // show. With readStrips 0 the same entries do no harm, and the record has 0 strips in a block of
  // the one-strip size, 804 bytes.
  b.Long(256, {2}).Long(257, {4}).Long(273, {0}).Raw(279, 1, 0, 0);
  Parsed p = Parse(b.Build(), 0);
  ASSERT_EQ(p.result, kParseDone);
  EXPECT_EQ(p.view().stripCount(), 0);
  EXPECT_EQ(p.record.size(), 804u);
}

// Any prefix of a file is refused, or parsed when the cut falls in the
// strip data (which the parser doesn't read); never worse.
TEST_P(ReadTiffInfoTest, EveryTruncation) {
  TiffImage image;
  const auto bytes = SimpleTiff(image).Build();
  // The directory is the last thing in the file: a 2-byte entry count, ten entries of 12 bytes and
  // the 4-byte offset of the next directory.
  const std::size_t directory = bytes.size() - (2 + 10 * 12 + 4);
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    const Parsed p = Parse({bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)});
    // As long as part of the ten entries is missing, the file must be refused. Cuts within the
    // last 4 bytes have no expected result, but Parse still checks that nothing is left
    // outstanding.
    if (n < directory + 2 + 10 * 12) {
      EXPECT_EQ(p.result, kParseNotTiff);
    }
  }
}

// Files written by libtiff, in both byte orders, parse to what libtiff
// itself reads from them.
TEST_P(ReadTiffInfoTest, AgreesWithLibtiff) {
  // In order: samples, bits, photometric, compression, predictor, rows per strip, width and
  // height. Rows per strip of 0 puts the whole image in one strip.
  const testing::ImageShape layouts[] = {
      {3, 8, 2, 1, 1, 0, 17, 9},  {4, 8, 2, 5, 2, 3, 33, 20}, {1, 8, 1, 32773, 1, 5, 8, 40},
      {1, 8, 0, 1, 1, 1, 5, 7},   {1, 8, 3, 5, 1, 0, 64, 64}, {1, 1, 0, 2, 1, 8, 1728, 30},
      {1, 1, 1, 1, 1, 0, 10, 10}, {1, 4, 3, 1, 1, 2, 9, 9},   {3, 8, 2, 5, 1, 1, 2000, 3},
  };
  testing::ScratchDrive& d = drive();
  for (bool bigEndian : {false, true}) {
    for (const testing::ImageShape& l : layouts) {
      testing::TiffImage image = testing::ImageOf(l, bigEndian);
      // The shift binds tighter than the comparison, so the limit is 3 x 2^bits values: 768 for 8
      // bits and 48 for 4. Images that are not palette images get no map.
      for (int i = 0; i < 3 << l.bits && l.photometric == 3; ++i) {
        // Multiplying an 8-bit value by 257 repeats it in both bytes, so the high byte compared
        // with libtiff's map below is the value itself.
        image.colorMap.push_back(static_cast<std::uint16_t>(i * 97 % 256 * 257));
      }
      image.rows = testing::RandomRows(image, 7);
      const std::string path = d.File("libtiff.tif");
      ASSERT_EQ(testing::WriteTiff(path, image), "");
      const std::int16_t id = ImportExisting("libtiff.tif");
      Parsed p = ParseImport(id);
      RemoveImport(id);
      ASSERT_EQ(p.result, kParseDone);

      TIFF* tif = TIFFOpen(path.c_str(), "r");
      ASSERT_NE(tif, nullptr);
      std::uint32_t rowsPerStrip = 0;
      TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
      const TiffInfoView v = p.view();
      EXPECT_EQ(v.width(), l.width);
      EXPECT_EQ(v.height(), l.height);
      EXPECT_EQ(v.samplesPerPixel(), l.samples);
      EXPECT_EQ(v.bitsPerSample(), l.bits);
      EXPECT_EQ(v.photometric(), l.photometric);
      // The record's field is signed, so 32773 reads back as a negative number. The cast restores
      // the unsigned value.
      EXPECT_EQ(static_cast<std::uint16_t>(v.compression()), l.compression);
      EXPECT_EQ(v.predictor(), l.predictor);
      EXPECT_EQ(v.rowsPerStrip(), static_cast<std::int16_t>(rowsPerStrip));
      // libtiff works the row size out for itself. For 17 pixels of three 8-bit samples it is 51
      // bytes, and for 10 pixels of 1 bit it is 2.
      EXPECT_EQ(v.bytesPerRow(), TIFFScanlineSize(tif));
      // The loop below indexes libtiff's arrays by the record's strip count, so the two counts
      // must agree first. An image of 20 rows with 3 rows per strip has 7 strips.
      ASSERT_EQ(v.stripCount(), static_cast<std::int16_t>(TIFFNumberOfStrips(tif)));
      uint64_t* offsets = nullptr;
      uint64_t* counts = nullptr;
      // libtiff hands out pointers to arrays it owns. They are not freed here and are valid only
      // until TIFFClose, so the comparisons come before it.
      TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets);
      TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
      for (int s = 0; s < v.stripCount(); ++s) {
        EXPECT_EQ(static_cast<std::uint64_t>(v.stripOffset(s)), offsets[s]);
        EXPECT_EQ(static_cast<std::uint64_t>(v.stripByteCount(s)), counts[s]);
      }
      if (l.photometric == 3) {
        std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b);
        for (int i = 0; i < 1 << l.bits; ++i) {
          EXPECT_EQ(v.redMap()[i], r[i] >> 8);
          EXPECT_EQ(v.greenMap()[i], g[i] >> 8);
          EXPECT_EQ(v.blueMap()[i], b[i] >> 8);
        }
      }
      TIFFClose(tif);
    }
  }
  // This test calls ParseImport and not Parse, so it has to make this check itself.
  ExpectNothingOutstanding();
}

// Failing each host call of a parse in turn gives 3 for a file service and
// 4 for a memory service, releases everything and leaves the place alone.
TEST_P(ReadTiffInfoTest, FailureSweep) {
  std::vector<std::vector<std::uint8_t>> files;
  files.push_back(SimpleTiff({}).Build());
  {
    // 9 rows at 2 per strip make 5 strips, the last of a single row, in a big-endian file.
    TiffImage many;
    many.height = 9;
    many.rowsPerStrip = 2;
    many.bigEndian = true;
    files.push_back(SimpleTiff(many).Build());
  }
  {
    // An all-zero colour map (read twice) and byte counts derived from the
    // offsets and the file's length.
    TiffBuilder b;
    b.Long(256, {4}).Long(257, {4}).Long(278, {2});
    std::vector<std::uint16_t> map(768, 0);
    b.Short(258, {8}).Short(262, {3}).Short(320, map).Short(273, {10, 20}).Raw(279, kShort, 2, 0);
    files.push_back(b.Build());
  }
  struct Kind {
    hostsim::Service service;
    std::int16_t want;
  } kinds[] = {{hostsim::Service::kHostSetFilePosition, kParseNotTiff},
               {hostsim::Service::kHostReadFile, kParseNotTiff},
               {hostsim::Service::kHostGetFileLength, kParseNotTiff},
               {hostsim::Service::kHostNewHandle, kParseNoMemory},
               {hostsim::Service::kHostNewPointer, kParseNoMemory}};
  for (std::size_t f = 0; f < files.size(); ++f) {
    const std::int16_t id = Import("sweep.tif", files[f]);
    for (const Kind& k : kinds) {
      // A clean parse comes first to count how often the service is called. That count sets how
      // many rounds the loop below runs, so the sweep adapts when the parser makes more or fewer
      // calls.
      host().ResetCounters();
      const std::int16_t fileRef = HostOpenImportFile(id, 0);
      HostHandle place = kUntouched;
      ASSERT_EQ(ReadTiffInfo(fileRef, &place, 1), kParseDone);
      HostDisposeHandle(place);
      HostCloseImportFile(id);
      const int calls = host().CallCount(k.service);
      // If a file's parse doesn't use the service at all, the count is 0 and there is nothing to
      // fail.
      for (int n = 1; n <= calls; ++n) {
        SCOPED_TRACE(::testing::Message() << "file " << f << " service "
                                          << static_cast<int>(k.service) << " call " << n);
        const std::int16_t ref = HostOpenImportFile(id, 0);
        // Set after the file is open, so that opening is not the call made to fail. It is switched
        // off again before the file is closed, so the clean-up runs undisturbed.
        host().FailCall(n, k.service);
        place = kUntouched;
        EXPECT_EQ(ReadTiffInfo(ref, &place, 1), k.want);
        EXPECT_EQ(place, kUntouched);
        host().FailCall(0);
        HostCloseImportFile(id);
        // Checked after each injected failure, so a leak is reported with the very call that
        // caused it.
        EXPECT_EQ(host().OutstandingHandles(), 0);
        EXPECT_EQ(host().OutstandingPointers(), 0);
      }
    }
    RemoveImport(id);
  }
  ExpectNothingOutstanding();
}

// Tests the helpers directly, without a host. The swaps work in place: 1, 2, 3, 4 becomes 4, 3, 2,
// 1.
TEST(ByteOrderTest, SwapAndEntryValues) {
  std::uint8_t two[] = {1, 2};
  SwapShort(two);
  EXPECT_EQ(two[0], 2);
  EXPECT_EQ(two[1], 1);
  std::uint8_t four[] = {1, 2, 3, 4};
  SwapLong(four);
  EXPECT_EQ(four[0], 4);
  EXPECT_EQ(four[3], 1);
  EXPECT_EQ(four[1], 3);

  // A SHORT uses the first two bytes of the value field. A LONG gives its low 16 bits, so
  // 0x12345678 yields 0x5678 and 0xFFFFFFFF yields -1. Any other type, or a count other than 1, is
  // refused by both functions.
  struct Case {
    std::uint16_t type;
    std::uint32_t count;
    std::uint8_t value[4];
    bool swap;
    std::int16_t wantShort;        // -999: GetShortValue refuses
    std::int16_t wantShortOrLong;  // -999: GetShortOrLongValue refuses
  } cases[] = {
      {3, 1, {0x34, 0x12, 0, 0}, false, 0x1234, 0x1234},
      {3, 1, {0x12, 0x34, 0, 0}, true, 0x1234, 0x1234},
      {4, 1, {0x78, 0x56, 0x34, 0x12}, false, -999, 0x5678},
      {4, 1, {0x12, 0x34, 0x56, 0x78}, true, -999, 0x5678},
      {4, 1, {0xFF, 0xFF, 0xFF, 0xFF}, false, -999, -1},
      {3, 2, {1, 0, 2, 0}, false, -999, -999},
      {1, 1, {1, 0, 0, 0}, false, -999, -999},
  };
  for (const Case& c : cases) {
    std::uint8_t entry[12] = {};
    // An entry has its tag at 0, type at 2, count at 4 and value at 8. Type and count are written
    // low byte first even in the cases with swap set, so the functions are expected to swap the
    // value alone.
    entry[2] = static_cast<std::uint8_t>(c.type);
    entry[4] = static_cast<std::uint8_t>(c.count);
    std::memcpy(entry + 8, c.value, 4);
    std::int16_t v = -999;
    // The functions return 1 for a refusal and 0 for success. After a refusal v must still be
    // -999, so the comparison that follows also shows that the output was left alone.
    EXPECT_EQ(GetShortValue(entry, &v, c.swap), c.wantShort == -999 ? 1 : 0);
    EXPECT_EQ(v, c.wantShort);
    v = -999;
    EXPECT_EQ(GetShortOrLongValue(entry, &v, c.swap), c.wantShortOrLong == -999 ? 1 : 0);
    EXPECT_EQ(v, c.wantShortOrLong);
  }
}

KVTIFF_HOST_TEST_SUITE(ReadTiffInfoTest);

}  // namespace
}  // namespace kvtiff
