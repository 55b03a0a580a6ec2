/*
 * Checks the bit-reversal table against its definition first, then uses it as the reference for
 * reversing whole ranges in place.
 */
#include "codec/fill_order.h"

#include <gtest/gtest.h>

#include <vector>

namespace kvtiff {
namespace {

TEST(FillOrderTest, TableReversesEachBit) {
  for (unsigned v = 0; v < 256; ++v) {
    for (unsigned bit = 0; bit < 8; ++bit) {
      EXPECT_EQ((kReversedBits[v] >> (7 - bit)) & 1u, (v >> bit) & 1u) << v << " bit " << bit;
    }
  }
  EXPECT_EQ(kReversedBits[0x01], 0x80);
  // 0xC4 is 11000100, which read backwards is 00100011, or 0x23.
  EXPECT_EQ(kReversedBits[0xC4], 0x23);
}

// The word-wise reversal gives the table's bytes at every length and
// alignment, and touches nothing around them.
TEST(FillOrderTest, ReverseBitsAgreesWithTheTable) {
  // The furthest range ends at 7 + 64 = 71, so at least 9 of the 80 bytes follow it to show a
  // write past the end.
  std::vector<std::uint8_t> bytes(64 + 16);
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (std::size_t length = 0; length <= 64; ++length) {
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        // 37 is odd, so all 80 bytes differ modulo 256 and a byte taken from the wrong position
        // shows.
        bytes[i] = static_cast<std::uint8_t>(i * 37 + offset * 11 + length);
      }
      const std::vector<std::uint8_t> before = bytes;
      ReverseBits(bytes.data() + offset, length);
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        const bool inside = i >= offset && i < offset + length;
        ASSERT_EQ(bytes[i], inside ? kReversedBits[before[i]] : before[i])
            << "offset " << offset << " length " << length << " byte " << i;
      }
    }
  }
}

}  // namespace
}  // namespace kvtiff
