#include "host/tiff_info_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bytes.h"
#include "host/tiff_info.h"

namespace kvtiff {
namespace {

TiffInfoValues Sample(std::int16_t strips) {
  TiffInfoValues v;
  v.height = 12;
  v.width = -1;
  v.bytesPerRow = 31;
  v.rowsPerStrip = 5;
  v.compression = tiff_info::kCompressionPackBits;
  v.predictor = 2;
  v.photometric = 3;
  v.planarConfig = 1;
  v.bitsPerSample = 8;
  v.samplesPerPixel = 1;
  v.stripCount = strips;
  v.frameCount = 100000;
  v.fillOrder = 2;
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 256; ++i) v.maps[c][i] = static_cast<std::uint8_t>(i * (c + 3));
  }
  for (int i = 0; i < strips; ++i) v.strips.push_back({1000 + i, 8 + 1000 * i});
  return v;
}

// Store then Load gives the same values, and every field lies at its offset
// in the block, the fill order just past the strips.
TEST(TiffInfoValuesTest, StoreAndLoadAtTheFieldsOffsets) {
  for (std::int16_t strips : {0, 1, 2, 8092}) {
    SCOPED_TRACE(strips);
    const TiffInfoValues v = Sample(strips);
    std::vector<std::uint8_t> block(v.Size(), 0xA5);
    ASSERT_EQ(block.size(), tiff_info::BlockSize(strips));
    v.Store(block.data());
    EXPECT_EQ(TiffInfoValues::Load(block.data(), static_cast<std::uint32_t>(block.size())), v);
    EXPECT_EQ(LoadI16(block.data() + 0), 12);
    EXPECT_EQ(LoadI16(block.data() + 8), static_cast<std::int16_t>(32773));
    EXPECT_EQ(LoadI32(block.data() + 790), 100000);
    EXPECT_EQ(block[532 + 255], static_cast<std::uint8_t>(255 * 5));
    EXPECT_EQ(LoadI16(block.data() + tiff_info::FillOrderOffset(strips)), 2);
    if (strips > 0) {
      EXPECT_EQ(LoadI32(block.data() + 794 + 4), 8);
    }
  }
}

// A stripCount the block can't hold: its fields are loaded, its strips and
// fill order, which would lie past the block, are not.
TEST(TiffInfoValuesTest, LoadOfACountBeyondTheBlock) {
  TiffInfoValues v = Sample(1);
  std::vector<std::uint8_t> block(v.Size(), 0);
  v.Store(block.data());
  StoreI16(block.data() + tiff_info::kStripCount, 3);
  const TiffInfoValues loaded =
      TiffInfoValues::Load(block.data(), static_cast<std::uint32_t>(block.size()));
  EXPECT_EQ(loaded.stripCount, 3);
  EXPECT_EQ(loaded.height, 12);
  EXPECT_TRUE(loaded.strips.empty());
  EXPECT_EQ(loaded.fillOrder, 0);
}

// The printers' walk: every field of the list, in order, a code unsigned.
TEST(TiffInfoValuesTest, EveryFieldInTheListsOrder) {
  const TiffInfoValues v = Sample(2);
  std::vector<std::string> names;
  std::vector<long> values;
  ForEachField(v, [&](const tiff_info::Field& field, long value) {
    names.push_back(field.name);
    values.push_back(value);
  });
  const std::vector<std::string> want = {
      "height",     "width",       "bytesPerRow",  "rowsPerStrip",  "compression",
      "predictor",  "photometric", "planarConfig", "bitsPerSample", "samplesPerPixel",
      "stripCount", "frameCount",  "fillOrder"};
  EXPECT_EQ(names, want);
  EXPECT_EQ(values, (std::vector<long>{12, -1, 31, 5, 32773, 2, 3, 1, 8, 1, 2, 100000, 2}));
}

}  // namespace
}  // namespace kvtiff
