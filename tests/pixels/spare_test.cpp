/*
 * Checks pixel and sample routines that take bare pointers, with no buffer lengths, so the caller
 * alone answers for the room behind each pointer. Where rows walk backwards the caller also picks
 * the starting point, which differs by routine: the start of the last row for some, the end of the
 * block for another. Tables and single cases compare whole buffers as hex, and guard bytes show
 * that gaps and tails are left alone. Two tests chain routines, one building grey pixels from
 * packed bytes, the other rebuilding samples from bit planes.
 */
#include "pixels/spare.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/hex.h"

namespace kvtiff {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kGuard = 0xA5;

Bytes Hex(const std::string& text) {
  return testing::ParseHex(text);
}
using testing::ToHex;

using ContentTest = std::int16_t (*)(const std::uint8_t*, std::uint16_t, std::uint16_t,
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

// Bytes that must not count are chosen to spoil the answer if they did. The gap 11 22 33 44 is not
// grey, and the 07 gaps are neither 00 nor FF. The empty blocks, too, hold bytes that would give
// the opposite answer.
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
    EXPECT_EQ(c.test(block.data(), c.rowCount, c.rowWidth, c.rowBytes), c.want);
  }
}

TEST(ContentTestsTest, EmptyBlocksReadNothing) {
  // With no pixels the two tests that ask about all pixels hold, and the one that looks for a set
  // byte finds none. A zero in either count has to end the work before the null pointer is read.
  EXPECT_EQ(AllPixelsGrey(nullptr, 0, 100, 400), 1);
  EXPECT_EQ(FirstBytesBilevel(nullptr, 100, 0, 400), 1);
  EXPECT_EQ(AnyFirstByteSet(nullptr, 0, 0, 0), 0);
}

TEST(ExpandBitRowsTest, UsesOnlyRowWidthBitsOfEachRow) {
  // Rows FF 01 (top) and 00 80, two bytes apart, given at the last row.
  const Bytes source = Hex("FF 01 00 80");
  const std::string white = "FF FF FF 00 ";
  const std::string black = "00 00 00 00 ";
  std::string last;  // 00 80: eight black, one white, one black
  std::string first;
  for (int k = 0; k < 10; ++k) last += k == 8 ? white : black;
  for (int k = 0; k < 10; ++k) first += k < 8 ? white : black;
  Bytes destination(2 * 48, kGuard);
  // The source pointer is the last row, 00 80, and steps back by 2 while the destination moves
  // forward by 48. Ten pixels take 40 bytes, leaving 8 guard bytes per row. The set bit of 01 is
  // pixel 15, beyond the width, so it must not show.
  ExpandBitRows(source.data() + 2, destination.data(), 10, 2, 2, 48, 0);
  EXPECT_EQ(ToHex(destination),
            last + "A5 A5 A5 A5 A5 A5 A5 A5 " + first + "A5 A5 A5 A5 A5 A5 A5 A5");

  Bytes inverted(8, kGuard);
  // Only the top two bits of 80 are used, 1 and 0; inverted they give black, then white.
  ExpandBitRows(source.data() + 3, inverted.data(), 2, 1, 2, 8, 1);
  EXPECT_EQ(ToHex(inverted), "00 00 00 00 FF FF FF 00");
}

TEST(ScatterToPixelsTest, FillsByteZeroOfRowsWalkingDown) {
  Bytes block(2 * 16, 0xEE);
  // The destination is the start of the last row, 16 bytes in. The first three source bytes go
  // there and the next three one row lower in memory. The source vector is a temporary, which
  // lives until the call has returned.
  ScatterToPixels(Hex("01 02 03 04 05 06").data(), 3, 2, block.data() + 16, 16);
  EXPECT_EQ(ToHex(block),
            "04 EE EE EE 05 EE EE EE 06 EE EE EE EE EE EE EE "
            "01 EE EE EE 02 EE EE EE 03 EE EE EE EE EE EE EE");
}

TEST(SpreadFirstBytesTest, MakesRowsBelowBlockEndGrey) {
  Bytes block = Hex("10 EE EE EE 77 77 77 77 20 EE EE EE 77 77 77 77 99 99 99 99");
  // The pointer is the end of the block, one row step past its last row, not the last row itself.
  // Two rows of 8 bytes end at 16, so the 99 bytes from there on must stay.
  SpreadFirstBytes(block.data() + 16, 1, 2, 8);
  EXPECT_EQ(ToHex(block), "10 10 10 00 77 77 77 77 20 20 20 00 77 77 77 77 99 99 99 99");
}

TEST(SpreadFirstBytesTest, WithScatterBuildsBottomUpGrey) {
  Bytes block(3 * 8, 0x33);
  ScatterToPixels(Hex("01 02 03 04 05 06").data(), 2, 3, block.data() + 16, 8);
  // The two calls start from different points of the same block: 16 is where the last of three
  // rows begins, 24 is where the block ends. Scattering comes first, since spreading copies byte 0
  // into bytes 1 and 2 and clears byte 3: 01 33 33 33 becomes 01 01 01 00.
  SpreadFirstBytes(block.data() + 24, 2, 3, 8);
  EXPECT_EQ(ToHex(block),
            "05 05 05 00 06 06 06 00 03 03 03 00 04 04 04 00 01 01 01 00 02 02 02 00");
}

using Unpack = void (*)(const std::uint8_t*, std::uint8_t*, std::uint16_t, std::uint16_t);

struct UnpackCase {
  const char* name;
  Unpack unpack;
  const char* source;
  std::uint16_t start;
  std::uint16_t sampleCount;
  const char* want;
};

// Samples are numbered from the top of the first byte. E4 is 11 10 01 00 in binary, so pairs 4 to
// 7 of 1B E4 are 3, 2, 1, 0, and five samples from start 0 end with that first 3.
const UnpackCase kUnpackCases[] = {
    {"nibbles odd start", UnpackNibbles, "12 34 56", 1, 3, "02 03 04"},
    {"nibbles even start", UnpackNibbles, "12 34 56", 0, 4, "01 02 03 04"},
    {"nibbles last only", UnpackNibbles, "12 34 56", 5, 1, "06"},
    {"nibbles none", UnpackNibbles, "12", 0, 0, ""},
    {"pairs whole", UnpackBitPairs, "1B E4", 0, 8, "00 01 02 03 03 02 01 00"},
    {"pairs one", UnpackBitPairs, "1B E4", 0, 1, "00"},
    {"pairs five", UnpackBitPairs, "1B E4", 0, 5, "00 01 02 03 03"},
    {"pairs start 1", UnpackBitPairs, "1B E4", 1, 4, "01 02 03 03"},
    {"pairs none", UnpackBitPairs, "1B", 3, 0, ""},
};

TEST(UnpackTest, WritesExactlySampleCountBytes) {
  for (const UnpackCase& c : kUnpackCases) {
    SCOPED_TRACE(c.name);
    const Bytes source = Hex(c.source);
    const Bytes want = Hex(c.want);
    // Four spare bytes catch a routine that finishes a whole source byte although the count ends
    // inside it.
    Bytes out(want.size() + 4, kGuard);
    // Count first, then start, unlike the fields of the table.
    c.unpack(source.data(), out.data(), c.sampleCount, c.start);
    Bytes expect = want;
    expect.insert(expect.end(), 4, kGuard);
    EXPECT_EQ(ToHex(out), ToHex(expect));
  }
}

TEST(PackNibblesTest, PacksLowHalves) {
  struct Case {
    std::uint16_t sampleCount;
    const char* want;
  };
  // Only low halves are packed, so 12 adds 2 and F3 adds 3. Five samples fill two bytes and the
  // high half of a third, whose low half is 0.
  const Bytes source = Hex("01 12 F3 04 25");
  for (Case c :
       {Case{4, "12 34"}, Case{3, "12 30"}, Case{1, "10"}, Case{5, "12 34 50"}, Case{0, ""}}) {
    SCOPED_TRACE(c.sampleCount);
    const Bytes sized(source.begin(), source.begin() + c.sampleCount);
    Bytes out(4, kGuard);
    PackNibbles(sized.data(), out.data(), c.sampleCount);
    Bytes expect = Hex(c.want);
    // Bytes past the packed ones are expected to be guards; for a count of 0 that is all four.
    expect.resize(4, kGuard);
    EXPECT_EQ(ToHex(out), ToHex(expect));
  }
}

using Extract = void (*)(const std::uint8_t*, std::uint8_t*, std::uint16_t, std::uint16_t,
                         std::uint16_t, std::uint16_t, std::int32_t, std::int32_t, std::uint8_t);

struct ExtractCase {
  const char* name;
  Extract extract;
  const char* source;
  std::uint16_t rowCount;
  std::uint16_t sampleCount;
  std::uint16_t start;
  std::uint16_t step;
  std::int32_t sourceRowBytes;
  std::int32_t destinationRowBytes;
  std::uint8_t scale;
  std::size_t destinationSize;
  const char* want;  // the whole destination, guard bytes A5 included
};

// In the case with two rows and gaps, start 1 and step 2 take the low halves 2 and 4 of the first
// row, then 6 and 8 of the second. Scaling doubles the digit, and the destination step of 3 leaves
// one guard byte after each pair. Unscaled samples keep their small value, so F comes out as 0F.
const ExtractCase kExtractCases[] = {
    {"nibbles scaled", ExtractNibbles, "0F 18", 1, 4, 0, 1, 2, 4, 1, 4, "00 FF 11 88"},
    {"nibbles unscaled", ExtractNibbles, "0F 18", 1, 4, 0, 1, 2, 4, 0, 4, "00 0F 01 08"},
    {"pairs scaled", ExtractBitPairs, "1B E4", 1, 8, 0, 1, 2, 8, 1, 8, "00 55 AA FF FF AA 55 00"},
    {"bits scaled", ExtractBits, "A5", 1, 8, 0, 1, 1, 8, 1, 8, "FF 00 FF 00 00 FF 00 FF"},
    {"bits unscaled", ExtractBits, "A5", 1, 8, 0, 1, 1, 8, 0, 8, "01 00 01 00 00 01 00 01"},
    {"pairs channel 3 step 3", ExtractBitPairs, "1B E4 00", 1, 3, 3, 3, 3, 3, 0, 3, "03 01 00"},
    {"nibbles two rows with gaps", ExtractNibbles, "12 34 56 78", 2, 2, 1, 2, 2, 3, 1, 6,
     "22 44 A5 66 88 A5"},
    {"bits rows walking back", ExtractBits, "80 40", 2, 1, 1, 1, -1, 2, 0, 4, "01 A5 00 A5"},
    {"no rows", ExtractBits, "FF", 0, 1, 0, 1, 1, 1, 1, 2, "A5 A5"},
    {"no samples", ExtractNibbles, "FF", 1, 0, 0, 1, 1, 1, 1, 2, "A5 A5"},
};

TEST(ExtractTest, PicksEveryStepthSampleOfEachRow) {
  for (const ExtractCase& c : kExtractCases) {
    SCOPED_TRACE(c.name);
    const Bytes source = Hex(c.source);
    Bytes out(c.destinationSize, kGuard);
    // Rows walking back start at the last row.
    const std::uint8_t* first =
        c.sourceRowBytes < 0 ? source.data() + source.size() - 1 : source.data();
    // One byte before the end is the last row only because the case that walks back has one-byte
    // rows. A case with wider rows would need its pointer set further back.
    c.extract(first, out.data(), c.rowCount, c.sampleCount, c.start, c.step, c.sourceRowBytes,
              c.destinationRowBytes, c.scale);
    EXPECT_EQ(ToHex(out), c.want);
  }
}

TEST(AccumulateBitPlaneTest, ShiftsInOnePlane) {
  Bytes accumulator = Hex("00 00 01");
  // New value = 2 * old value + plane bit, byte by byte: 0, 0, 1 with bits 1, 0, 1 gives 1, 0, 3.
  AccumulateBitPlane(Hex("01 00 01").data(), accumulator.data(), 1, 3, 3);
  EXPECT_EQ(ToHex(accumulator), "01 00 03");
  // Two rows of one byte, three bytes apart: the bytes between keep theirs.
  Bytes rows = Hex("01 00 03 A5 80 FF");
  // The step of 3 applies to the plane as well as the accumulator, so the second row takes its bit
  // from byte 3 of the plane, a 0. A5 doubled passes 255 and keeps its low byte, 4A.
  AccumulateBitPlane(Hex("01 01 01 00 01 01").data(), rows.data(), 2, 1, 3);
  EXPECT_EQ(ToHex(rows), "03 00 03 4A 80 FF");
}

TEST(AccumulateBitPlaneTest, RebuildsSamplesFromExtractedBits) {
  // Three 4-bit values; their bit planes, most significant first.
  const Bytes values = Hex("5A C3");
  Bytes accumulator(4, 0);
  // Planes go in from bit 3 down to bit 0, since each call moves the earlier bits up. For C the
  // accumulator runs 1, 3, 6, C.
  for (int bit = 3; bit >= 0; --bit) {
    Bytes plane(4);
    for (int k = 0; k < 4; ++k) {
      const int v = k % 2 == 0 ? values[k / 2] >> 4 : values[k / 2] & 15;
      Bytes sampleBits = {static_cast<std::uint8_t>(v << 4)};
      // Extracts a single unscaled bit, so the plane holds 0 or 1; a scaled FF would spoil the
      // sum.
      ExtractBits(sampleBits.data(), plane.data() + k, 1, 1, static_cast<std::uint16_t>(3 - bit), 1,
                  1, 1, 0);
    }
    AccumulateBitPlane(plane.data(), accumulator.data(), 1, 4, 4);
  }
  EXPECT_EQ(ToHex(accumulator), "05 0A 0C 03");
}

TEST(FlipSignBitsTest, FlipsEveryStepthByte) {
  Bytes buffer = Hex("00 7F 80 FF 10 20");
  FlipSignBits(buffer.data(), 2, 3);
  EXPECT_EQ(ToHex(buffer), "80 7F 00 FF 90 20");
  FlipSignBits(buffer.data(), 1, 0);
  EXPECT_EQ(ToHex(buffer), "80 7F 00 FF 90 20");
  // With step 0 the three flips hit the same byte, 20 to A0, back to 20, and to A0 again. No other
  // byte is needed, which allows a pointer to the last one.
  FlipSignBits(buffer.data() + 5, 0, 3);
  EXPECT_EQ(ToHex(buffer), "80 7F 00 FF 90 A0");
}

TEST(Split555PixelsTest, WidensEachChannel) {
  struct Case {
    std::uint16_t value;
    const char* first;
    const char* second;
    const char* third;
  };
  // Each 5-bit field v becomes v * 8 + v / 4, so 0 stays 00 and 31 reaches FF. In FE00 the top bit
  // plays no part: the fields are 31, 16 and 0, and 16 gives 128 + 4, hex 84.
  for (Case c : {Case{0x0443, "08", "10", "18"}, Case{0xFE00, "FF", "84", "00"},
                 Case{0x7FFF, "FF", "FF", "FF"}, Case{0x8000, "00", "00", "00"},
                 Case{0x001F, "00", "00", "FF"}}) {
    SCOPED_TRACE(c.value);
    // Low byte first, the order in which the routine reads each value.
    const Bytes source = {static_cast<std::uint8_t>(c.value),
                          static_cast<std::uint8_t>(c.value >> 8)};
    Bytes planes[3] = {Bytes(2, kGuard), Bytes(2, kGuard), Bytes(2, kGuard)};
    Split555Pixels(source.data(), planes[0].data(), planes[1].data(), planes[2].data(), 1);
    EXPECT_EQ(ToHex(planes[0]), std::string(c.first) + " A5");
    EXPECT_EQ(ToHex(planes[1]), std::string(c.second) + " A5");
    EXPECT_EQ(ToHex(planes[2]), std::string(c.third) + " A5");
  }
  // Values follow one another, little-endian.
  const Bytes source = Hex("43 04 00 FE");
  Bytes first(2), second(2), third(2);
  Split555Pixels(source.data(), first.data(), second.data(), third.data(), 2);
  EXPECT_EQ(ToHex(first), "08 FF");
  EXPECT_EQ(ToHex(second), "10 84");
  EXPECT_EQ(ToHex(third), "18 00");
}

}  // namespace
}  // namespace kvtiff
