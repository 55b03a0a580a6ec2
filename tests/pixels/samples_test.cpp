/*
 * Checks the routines that unpack, pack, pick, merge and convert samples of 1, 2, 4, 5 and 8 bits,
 * each given its buffers as pointer and length pairs. Tables run small sources through a shared
 * function type and compare the whole output as hex, with guard bytes behind or between the
 * results to catch stray writes. One test chains two routines, taking values apart into bit planes
 * and building them up again. The last two tests cover lengths: a buffer too short for the counts
 * must leave the output as it was.
 */
#include "pixels/samples.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/pixels/buffer_sweep.h"
#include "tests/pixels/hex.h"

namespace kvtiff {
namespace {

using testing::Bytes;
using testing::Hex;
using testing::ToHex;

constexpr std::uint8_t kGuard = 0xA5;

using Unpack = void (*)(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t, std::uint16_t,
                        std::uint16_t);

// The start is counted in samples, not bytes: start 5 in 12 34 56 is the low half of the third
// byte.
struct UnpackCase {
  const char* name;
  Unpack unpack;
  const char* source;
  std::uint16_t start;
  std::uint16_t sampleCount;
  const char* want;
};

// The high bits of a byte come first. 1B is 00 01 10 11 in binary, so its pairs read 0, 1, 2, 3;
// from start 1, four samples are 1, 2, 3 and then the top pair of E4, which is 3.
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
    Bytes out(want.size() + 4, kGuard);
    // The routines take the count before the start, the reverse of the table's order. Both are
    // 16-bit, so a swap would still compile.
    c.unpack(source.data(), source.size(), out.data(), out.size(), c.sampleCount, c.start);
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
  // The high halves 1, F and 2 must be dropped: F3 adds only its 3. An odd count leaves the last
  // low half 0, so three samples give 12 30.
  const Bytes source = Hex("01 12 F3 04 25");
  for (Case c :
       {Case{4, "12 34"}, Case{3, "12 30"}, Case{1, "10"}, Case{5, "12 34 50"}, Case{0, ""}}) {
    SCOPED_TRACE(c.sampleCount);
    // Cut to the count, so that the length passed is exactly what the samples need.
    const Bytes sized(source.begin(), source.begin() + c.sampleCount);
    Bytes out(4, kGuard);
    PackNibbles(sized.data(), sized.size(), out.data(), out.size(), c.sampleCount);
    Bytes expect = Hex(c.want);
    expect.resize(4, kGuard);
    EXPECT_EQ(ToHex(out), ToHex(expect));
  }
}

using Extract = void (*)(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t,
                         std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t, std::int32_t,
                         std::int32_t, std::uint8_t);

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

// Scaling spreads a sample over 0 to 255 by repeating its bits: nibble 8 becomes 88, pair 1
// becomes 55, bit 1 becomes FF. Start and step count samples within a row: start 3, step 3 in 1B
// E4 00 picks pairs 3, 6 and 9, which are 3, 1 and 0. With a source step of -1 the rows of 80 40
// are read from the last one, so bit 1 of 40 comes out first.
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
    // The source pointer is the buffer's start even when rows walk back; the routine finds the
    // last row from the counts and the negative step.
    c.extract(source.data(), source.size(), out.data(), out.size(), c.rowCount, c.sampleCount,
              c.start, c.step, c.sourceRowBytes, c.destinationRowBytes, c.scale);
    EXPECT_EQ(ToHex(out), c.want);
  }
}

TEST(AccumulateBitPlaneTest, ShiftsInOnePlane) {
  Bytes accumulator = Hex("00 00 01");
  const Bytes plane = Hex("01 00 01");
  // Each accumulator byte is doubled and the plane's bit added, so the last byte goes from 1 to 2
  // * 1 + 1 = 3.
  AccumulateBitPlane(plane.data(), plane.size(), accumulator.data(), accumulator.size(), 1, 3, 3);
  EXPECT_EQ(ToHex(accumulator), "01 00 03");
  // Two rows of one byte, three bytes apart: the bytes between keep theirs.
  Bytes rows = Hex("01 00 03 A5 80 FF");
  const Bytes planes = Hex("01 01 01 00 01 01");
  // One step of 3 serves both buffers. A5 doubled is 14A, of which the byte keeps 4A: the top bit
  // is lost once eight planes have gone in.
  AccumulateBitPlane(planes.data(), planes.size(), rows.data(), rows.size(), 2, 1, 3);
  EXPECT_EQ(ToHex(rows), "03 00 03 4A 80 FF");
}

TEST(AccumulateBitPlaneTest, RebuildsSamplesFromExtractedBits) {
  // Three 4-bit values; their bit planes, most significant first.
  const Bytes values = Hex("5A C3");
  Bytes accumulator(4, 0);
  // The top bit has to go in first, because each later plane moves it up one place. For A the
  // accumulator runs 1, 2, 5, A.
  for (int bit = 3; bit >= 0; --bit) {
    Bytes plane(4);
    for (int k = 0; k < 4; ++k) {
      const int v = k % 2 == 0 ? values[k / 2] >> 4 : values[k / 2] & 15;
      // Moved to the high half, bit 3 of the value is sample 0 of the byte, so bit b is found at
      // start 3 - b.
      Bytes sampleBits = {static_cast<std::uint8_t>(v << 4)};
      ExtractBits(sampleBits.data(), sampleBits.size(), plane.data() + k, 1, 1, 1,
                  static_cast<std::uint16_t>(3 - bit), 1, 1, 1, 0);
    }
    AccumulateBitPlane(plane.data(), plane.size(), accumulator.data(), accumulator.size(), 1, 4, 4);
  }
  EXPECT_EQ(ToHex(accumulator), "05 0A 0C 03");
}

TEST(FlipSignBitsTest, FlipsEveryStepthByte) {
  Bytes buffer = Hex("00 7F 80 FF 10 20");
  // Step 2, count 3: bytes 0, 2 and 4 change their top bit, and those between stay.
  FlipSignBits(buffer.data(), buffer.size(), 2, 3);
  EXPECT_EQ(ToHex(buffer), "80 7F 00 FF 90 20");
  FlipSignBits(buffer.data(), buffer.size(), 1, 0);
  EXPECT_EQ(ToHex(buffer), "80 7F 00 FF 90 20");
  // Step 0 keeps all three flips on one byte, so a length of 1 is enough, and an odd number of
  // flips turns 20 into A0.
  FlipSignBits(buffer.data() + 5, 1, 0, 3);
  EXPECT_EQ(ToHex(buffer), "80 7F 00 FF 90 A0");
}

TEST(Split555PixelsTest, WidensEachChannel) {
  struct Case {
    std::uint16_t value;
    const char* first;
    const char* second;
    const char* third;
  };
  // Bit 15 is ignored, as 8000 shows. The fields are bits 14 to 10, 9 to 5 and 4 to 0, each
  // widened by repeating its top three bits below it: 0443 holds 1, 2 and 3, giving 08, 10 and 18,
  // while the 16 in the middle of FE00 gives 80 + 4 = 84.
  for (Case c : {Case{0x0443, "08", "10", "18"}, Case{0xFE00, "FF", "84", "00"},
                 Case{0x7FFF, "FF", "FF", "FF"}, Case{0x8000, "00", "00", "00"},
                 Case{0x001F, "00", "00", "FF"}}) {
    SCOPED_TRACE(c.value);
    const Bytes source = {static_cast<std::uint8_t>(c.value),
                          static_cast<std::uint8_t>(c.value >> 8)};
    // One value is converted, so the second byte of each plane must keep its guard.
    Bytes planes[3] = {Bytes(2, kGuard), Bytes(2, kGuard), Bytes(2, kGuard)};
    Split555Pixels(source.data(), source.size(), planes[0].data(), planes[0].size(),
                   planes[1].data(), planes[1].size(), planes[2].data(), planes[2].size(), 1);
    EXPECT_EQ(ToHex(planes[0]), std::string(c.first) + " A5");
    EXPECT_EQ(ToHex(planes[1]), std::string(c.second) + " A5");
    EXPECT_EQ(ToHex(planes[2]), std::string(c.third) + " A5");
  }
  // Values follow one another, little-endian.
  const Bytes source = Hex("43 04 00 FE");
  Bytes first(2), second(2), third(2);
  Split555Pixels(source.data(), source.size(), first.data(), first.size(), second.data(),
                 second.size(), third.data(), third.size(), 2);
  EXPECT_EQ(ToHex(first), "08 FF");
  EXPECT_EQ(ToHex(second), "10 84");
  EXPECT_EQ(ToHex(third), "18 00");
}

// Each routine with buffers of exactly the size its counts need, then with
// each buffer one byte or more short.
TEST(SamplesTest, BuffersShorterThanTheCountsNeedAreNotTouched) {
  // A buffer of several rows needs its full steps up to the last row plus that row's own bytes,
  // not a whole step for the last one. When changing a count, work out the sizes again, or the
  // exact-size call no longer sits on the limit.
  const testing::BufferCall calls[] = {
      // samples 3..7: bytes 1..3
      {"UnpackNibbles",
       {Bytes(4, 0x12), Bytes(5, kGuard)},
       [](std::vector<Bytes>& b) {
         UnpackNibbles(b[0].data(), b[0].size(), b[1].data(), b[1].size(), 5, 3);
       }},
      {"UnpackBitPairs",
       {Bytes(3, 0x1B), Bytes(7, kGuard)},
       [](std::vector<Bytes>& b) {
         // Samples 2 to 8, four to a byte, end in byte 2, hence 3 source bytes.
         UnpackBitPairs(b[0].data(), b[0].size(), b[1].data(), b[1].size(), 7, 2);
       }},
      {"PackNibbles",
       {Bytes(5, 0x13), Bytes(3, kGuard)},
       [](std::vector<Bytes>& b) {
         PackNibbles(b[0].data(), b[0].size(), b[1].data(), b[1].size(), 5);
       }},
      // indices 1, 4, 7: byte 3 of each row; rows 5 bytes apart
      {"ExtractNibbles",
       {Bytes(2 * 5 + 4, 0x5A), Bytes(2 * 4 + 3, kGuard)},
       [](std::vector<Bytes>& b) {
         ExtractNibbles(b[0].data(), b[0].size(), b[1].data(), b[1].size(), 3, 3, 1, 3, 5, 4, 1);
       }},
      {"ExtractBitPairs walking down",
       {Bytes(2 * 6 + 3, 0x5A), Bytes(2 * 4 + 2, kGuard)},
       [](std::vector<Bytes>& b) {
         // Indices 5 and 9 reach byte 2, so a row needs 3 bytes. Negative steps need as much room
         // as positive ones: 2 * 6 + 3 and 2 * 4 + 2.
         ExtractBitPairs(b[0].data(), b[0].size(), b[1].data(), b[1].size(), 3, 2, 5, 4, -6, -4, 1);
       }},
      {"ExtractBits",
       {Bytes(3, 0x5A), Bytes(20, kGuard)},
       [](std::vector<Bytes>& b) {
         // Bits 3 to 22 end in byte 2. A single row makes no step, so both row steps can be 0.
         ExtractBits(b[0].data(), b[0].size(), b[1].data(), b[1].size(), 1, 20, 3, 1, 0, 0, 1);
       }},
      {"AccumulateBitPlane",
       {Bytes(2 * 5 + 3, 0x01), Bytes(2 * 5 + 3, 0x07)},
       [](std::vector<Bytes>& b) {
         AccumulateBitPlane(b[0].data(), b[0].size(), b[1].data(), b[1].size(), 3, 3, 5);
       }},
      {"FlipSignBits",
       {Bytes(3 * 7 + 1, 0x00)},
       [](std::vector<Bytes>& b) { FlipSignBits(b[0].data(), b[0].size(), 7, 4); }},
      {"Split555Pixels",
       {Bytes(6, 0x43), Bytes(3, kGuard), Bytes(3, kGuard), Bytes(3, kGuard)},
       [](std::vector<Bytes>& b) {
         Split555Pixels(b[0].data(), b[0].size(), b[1].data(), b[1].size(), b[2].data(),
                        b[2].size(), b[3].data(), b[3].size(), 3);
       }},
  };
  for (const testing::BufferCall& c : calls) testing::ExpectShortBuffersUntouched(c);
}

// Indices are 16-bit sums. A sequence that would pass 65535 may reach any
// index, so it needs a whole 65536-sample row; one that stays below runs
// with the bytes through its last index.
TEST(SamplesTest, WrappingIndicesNeedTheWholeRow) {
  Bytes out(3, kGuard);
  const Bytes row(8, 0xFF);
  // 65530, 65530 + 10 = 4 (wrapped), 14
  ExtractBits(row.data(), row.size(), out.data(), out.size(), 1, 3, 65530, 10, 0, 0, 1);
  EXPECT_EQ(ToHex(out), "A5 A5 A5");
  // 65536 samples of one bit fill 8192 bytes, enough for whatever index the 16-bit sum wraps to.
  const Bytes whole(8192, 0xFF);
  ExtractBits(whole.data(), whole.size(), out.data(), out.size(), 1, 3, 65530, 10, 0, 0, 1);
  EXPECT_EQ(ToHex(out), "FF FF FF");
}

}  // namespace
}  // namespace kvtiff
