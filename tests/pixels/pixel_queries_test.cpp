/*
 * Checks three questions about a block of 4-byte pixels: whether bytes 1 to 3 of each pixel agree,
 * whether each byte 0 is 00 or FF, and whether some byte 0 is not zero. A table runs small blocks
 * through one shared function type, and two more tests cover blocks without pixels and blocks that
 * reach past their buffer. Answers are 1, 0 or -1, so code that uses one as a plain condition
 * would take -1 for yes.
 */
#include "pixels/pixel_queries.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/pixels/hex.h"

namespace kvtiff {
namespace {

using testing::Bytes;
using testing::Hex;

using ContentTest = std::int16_t (*)(const std::uint8_t*, std::size_t, std::uint16_t, std::uint16_t,
                                     std::uint16_t);

struct ContentCase {
  const char* name;
  ContentTest test;
  const char* block;
  std::uint16_t rowCount;
  std::uint16_t rowWidth;
  std::uint16_t rowBytes;
  std::int16_t want;
};

// Gaps and empty blocks hold bytes that would turn the answer round if they were read: the 07
// between first bytes FF and 00 would make that block not bilevel.
const ContentCase kContentCases[] = {
    {"grey ignores byte 0", AllPixelsGrey, "09 05 05 05 07 06 06 06", 1, 2, 8, 1},
    {"grey byte 2 differs", AllPixelsGrey, "09 05 05 05 07 06 07 06", 1, 2, 8, 0},
    {"grey byte 3 differs", AllPixelsGrey, "09 05 05 05 07 06 06 07", 1, 2, 8, 0},
    {"grey skips row gaps", AllPixelsGrey,
     "00 01 01 01 00 02 02 02 11 22 33 44 00 03 03 03 00 04 04 04", 2, 2, 12, 1},
    {"grey second row not grey", AllPixelsGrey,
     "00 01 01 01 00 02 02 02 11 22 33 44 00 03 03 03 00 04 05 04", 2, 2, 12, 0},
    {"grey empty block", AllPixelsGrey, "00 01 02 03", 0, 1, 4, 1},
    {"grey no pixels", AllPixelsGrey, "00 01 02 03", 1, 0, 4, 1},
    {"bilevel 00 and FF", FirstBytesBilevel, "00 01 02 03 FF 01 01 01", 1, 2, 8, 1},
    {"bilevel 07", FirstBytesBilevel, "00 01 02 03 07 01 01 01", 1, 2, 8, 0},
    {"bilevel skips row gaps", FirstBytesBilevel, "FF 00 00 00 07 07 07 07 00 09 09 09", 2, 1, 8,
     1},
    {"bilevel empty block", FirstBytesBilevel, "07 00 00 00", 0, 1, 4, 1},
    {"any set FF", AnyFirstByteSet, "00 01 02 03 FF 01 01 01", 1, 2, 8, 1},
    {"any set 07", AnyFirstByteSet, "00 01 02 03 07 01 01 01", 1, 2, 8, 1},
    {"any set none", AnyFirstByteSet, "00 01 02 03 00 01 01 01", 1, 2, 8, 0},
    {"any set skips row gaps", AnyFirstByteSet, "00 00 00 00 07 07 07 07 00 09 09 09", 2, 1, 8, 0},
    {"any set second row", AnyFirstByteSet, "00 00 00 00 07 07 07 07 01 09 09 09", 2, 1, 8, 1},
    {"any set empty block", AnyFirstByteSet, "01 00 00 00", 1, 0, 4, 0},
};

TEST(ContentTestsTest, AnswerPerBlock) {
  for (const ContentCase& c : kContentCases) {
    SCOPED_TRACE(c.name);
    // An exactly sized copy, so the sanitizer sees any read past the block.
    const Bytes block = Hex(c.block);
    EXPECT_EQ(c.test(block.data(), block.size(), c.rowCount, c.rowWidth, c.rowBytes), c.want);
  }
}

TEST(ContentTestsTest, EmptyBlocksReadNothing) {
  EXPECT_EQ(AllPixelsGrey(nullptr, 0, 0, 100, 400), 1);
  // A hundred rows without pixels need no bytes. Counting the 99 row steps of 400 would make
  // length 0 too short and give -1.
  EXPECT_EQ(FirstBytesBilevel(nullptr, 0, 100, 0, 400), 1);
  EXPECT_EQ(AnyFirstByteSet(nullptr, 0, 0, 0, 0), 0);
}

// A block that does not lie within its buffer is not read: -1, whatever the
// bytes that are there would answer. Two rows of two pixels, 12 bytes apart,
// need 20 bytes.
TEST(ContentTestsTest, BlocksBeyondTheBufferAnswerMinusOne) {
  const Bytes block = Hex("00 01 01 01 00 02 02 02 11 22 33 44 00 03 03 03 00 04 04 04");
  for (ContentTest test : {AllPixelsGrey, FirstBytesBilevel, AnyFirstByteSet}) {
    // The answers here are 1, 1 and 0, so the shared check only rules out -1.
    EXPECT_NE(test(block.data(), block.size(), 2, 2, 12), -1);
    for (std::size_t length = 0; length < block.size(); ++length) {
      // Each prefix gets its own vector, so a read past the length also leaves the vector.
      const Bytes shorter(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(length));
      EXPECT_EQ(test(shorter.data(), shorter.size(), 2, 2, 12), -1) << length;
    }
    // 65535 rows 65535 bytes apart: far beyond any buffer, no overflow.
    EXPECT_EQ(test(block.data(), block.size(), 65535, 1, 65535), -1);
  }
}

}  // namespace
}  // namespace kvtiff
