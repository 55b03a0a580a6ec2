// The plan of a frame's strip reads, over strip tables written by hand:
// which reads it makes, and the first that fails.
#include "tiff/strip_reads.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/bytes.h"
#include "host/tiff_info.h"

namespace kvtiff {
namespace {

struct Strip {
  std::int32_t byteCount;
  std::int32_t offset;
};

std::vector<std::uint8_t> TableBytes(const std::vector<Strip>& strips) {
  std::vector<std::uint8_t> bytes(strips.size() * tiff_info::kStripEntrySize);
  for (std::size_t i = 0; i < strips.size(); ++i) {
    StoreI32(bytes.data() + i * tiff_info::kStripEntrySize + tiff_info::kStripByteCount,
             strips[i].byteCount);
    StoreI32(bytes.data() + i * tiff_info::kStripEntrySize + tiff_info::kStripOffset,
             strips[i].offset);
  }
  return bytes;
}

constexpr std::int16_t kNone = 1;
constexpr std::int16_t kPackBits = -32763;  // 32773 in the record's int16

TEST(StripReadsTest, FindsTheFirstReadThatFailsAndTheFirstCutShort) {
  struct Case {
    const char* name;
    std::int16_t height, bytesPerRow, rowsPerStrip, compression;
    std::vector<Strip> strips;
    std::int32_t fileLength;
    StripReadFault fault;  // of the first read that fails
    std::int32_t failingStrip;
    std::int32_t shortStrip;  // -1: no read is cut short
  };
  const Case cases[] = {
      // Rows, 16 to a fill across the strips.
      {"rows ending at the end of the file",
       20,
       10,
       10,
       kNone,
       {{100, 8}, {30, 108}},
       138,
       StripReadFault::kNone,
       -1,
       -1},
      {"rows cut short in the last fill",
       20,
       10,
       10,
       kNone,
       {{100, 8}, {100, 108}},
       188,
       StripReadFault::kNone,
       -1,
       1},
      {"rows cut short before the last fill: its next read fails",
       40,
       10,
       40,
       kNone,
       {{400, 8}},
       100,
       StripReadFault::kPastTheEnd,
       0,
       0},
      {"rows beginning at the end of the file",
       20,
       10,
       10,
       kNone,
       {{100, 8}, {100, 108}},
       108,
       StripReadFault::kPastTheEnd,
       1,
       -1},
      {"an empty strip's offset from 2^31 up",
       20,
       10,
       10,
       kNone,
       {{0, -5}, {200, 8}},
       208,
       StripReadFault::kNoSize,
       0,
       -1},
      {"a count from 2^31 up",
       20,
       10,
       10,
       kNone,
       {{100, 8}, {-1, 108}},
       208,
       StripReadFault::kNoSize,
       1,
       -1},
      // The last band reads only its own rows: a bad strip after them is
      // never reached.
      {"a bad strip past the rows",
       20,
       10,
       20,
       kNone,
       {{200, 8}, {-1, -1}},
       208,
       StripReadFault::kNone,
       -1,
       -1},
      {"fewer strips than rows", 40, 10, 10, kNone, {{100, 8}}, 108, StripReadFault::kNone, -1, -1},
      // Compressed strips, each read whole at a fill.
      {"strips within the file",
       20,
       10,
       10,
       kPackBits,
       {{5, 8}, {0, 13}},
       13,
       StripReadFault::kNone,
       -1,
       -1},
      {"no strip claims any bytes",
       20,
       10,
       20,
       kPackBits,
       {{0, 13}},
       13,
       StripReadFault::kNoBytes,
       -1,
       -1},
      {"a strip that claims more than the file holds",
       20,
       10,
       10,
       kPackBits,
       {{5, 8}, {6, 13}},
       18,
       StripReadFault::kPastTheEnd,
       1,
       -1},
      {"a strip at the end of the file with bytes",
       20,
       10,
       10,
       kPackBits,
       {{5, 8}, {1, 13}},
       13,
       StripReadFault::kPastTheEnd,
       1,
       -1},
      {"an offset from 2^31 up",
       20,
       10,
       10,
       kPackBits,
       {{5, 8}, {1, -8}},
       13,
       StripReadFault::kNoSize,
       1,
       -1},
      {"a strip past the image's rows is never read",
       20,
       10,
       10,
       kPackBits,
       {{5, 8}, {5, 8}, {99, 8}},
       13,
       StripReadFault::kNone,
       -1,
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> table = TableBytes(c.strips);
    const StripReadOutcome outcome = PlanStripReads(
        StripReadLayout::Of(c.height, c.bytesPerRow, c.rowsPerStrip, c.compression),
        StripTable(table.data(), static_cast<std::int32_t>(c.strips.size())), c.fileLength);
    EXPECT_EQ(outcome.failure.fault, c.fault);
    EXPECT_EQ(outcome.failure.kind == StripRead::kFails, c.fault != StripReadFault::kNone);
    if (c.failingStrip >= 0) {
      EXPECT_EQ(outcome.failure.strip, c.failingStrip);
    }
    EXPECT_EQ(outcome.shortRead.kind == StripRead::kRead ? outcome.shortRead.strip : -1,
              c.shortStrip);
  }
}

// The reads of rows as frame rendering makes them: each band asks for its
// own rows, a new strip is positioned once, and a read the file holds in
// part gives what it holds.
TEST(StripReadsTest, RowsAreReadBandByBandAcrossTheStrips) {
  const std::vector<std::uint8_t> table = TableBytes({{100, 8}, {0, 900}, {95, 300}});
  StripReadPlan plan(StripReadLayout::Of(20, 10, 10, kNone), 390);
  const StripTable strips(table.data(), 3);
  const PlannedBand first = plan.NextBand();
  EXPECT_EQ(first.rows, 16);
  EXPECT_TRUE(first.beginsFill);
  const StripRead a = plan.NextRows(strips, 160);
  EXPECT_EQ(a.kind, StripRead::kRead);
  EXPECT_TRUE(a.seek);
  EXPECT_EQ(a.offset, 8);
  EXPECT_EQ(a.held, 100);
  const StripRead b = plan.NextRows(strips, 60);  // strip 1 holds nothing
  EXPECT_EQ(b.strip, 2);
  EXPECT_TRUE(b.seek);
  EXPECT_EQ(b.offset, 300);
  EXPECT_EQ(b.held, 60);
  const PlannedBand second = plan.NextBand();
  EXPECT_EQ(second.rows, 4);
  EXPECT_EQ(second.row, 16);
  EXPECT_TRUE(second.beginsFill);
  const StripRead c = plan.NextRows(strips, 40);
  EXPECT_FALSE(c.seek);
  EXPECT_EQ(c.offset, 360);
  EXPECT_EQ(c.bytes, 35);
  EXPECT_EQ(c.held, 30);
  EXPECT_TRUE(plan.Done());
}

}  // namespace
}  // namespace kvtiff
