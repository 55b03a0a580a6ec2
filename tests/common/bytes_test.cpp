#include "common/bytes.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kvtiff {
namespace {

// A value in a byte order chosen at run time, as TIFF files choose theirs.
TEST(BytesTest, EitherByteOrder) {
  const std::uint8_t bytes[4] = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(LoadU16(bytes, false), 0x3412);
  EXPECT_EQ(LoadU16(bytes, true), 0x1234);
  EXPECT_EQ(LoadU32(bytes, false), 0x78563412u);
  EXPECT_EQ(LoadU32(bytes, true), 0x12345678u);
  for (const bool big : {false, true}) {
    std::uint8_t out[4] = {};
    StoreU32(out, 0x12345678u, big);
    EXPECT_EQ(LoadU32(out, big), 0x12345678u);
    EXPECT_EQ(out[0], big ? 0x12 : 0x78);
    StoreU16(out, 0xBEEF, big);
    EXPECT_EQ(LoadU16(out, big), 0xBEEF);
    EXPECT_EQ(out[0], big ? 0xBE : 0xEF);
    EXPECT_EQ(out[2], big ? 0x56 : 0x34) << "a 16-bit store writes two bytes";
  }
}

}  // namespace
}  // namespace kvtiff
