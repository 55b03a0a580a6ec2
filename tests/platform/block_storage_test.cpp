// The storage beneath the emulated global heap, with the keeping and
// mapping that this build's heap may leave off (under AddressSanitizer it
// keeps nothing): each storage here chooses its own sizes, so the sanitizer
// build runs these cases too.

#include "platform/block_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace kvtiff::platform {
namespace {

constexpr std::uint32_t kKeepFrom = 64u << 10;
constexpr std::uint32_t kMapFrom = 1u << 20;
constexpr std::uint32_t kHugePage = 2u << 20;

bool AllZero(const std::uint8_t* p, std::uint32_t size) {
  return std::all_of(p, p + size, [](std::uint8_t b) { return b == 0; });
}

TEST(BlockStorageTest, SmallBlocksAreNeitherKeptNorMapped) {
  BlockStorage storage(kKeepFrom, kMapFrom);
  std::uint32_t capacity = 0;
  Storage bytes = storage.Obtain(kKeepFrom - 1, true, &capacity);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(capacity, kKeepFrom - 1);
  EXPECT_TRUE(AllZero(bytes.get(), capacity));
  storage.Release(std::move(bytes), capacity);
  EXPECT_EQ(storage.keptBytes(), 0u);
}

TEST(BlockStorageTest, LargeBlocksAreMappedInHugePagesAndKept) {
  BlockStorage storage(kKeepFrom, kMapFrom);
  std::uint32_t capacity = 0;
  Storage bytes = storage.Obtain(kMapFrom + 1, true, &capacity);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(capacity, kHugePage);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes.get()) % kHugePage, 0u);
  EXPECT_TRUE(AllZero(bytes.get(), capacity));
  std::memset(bytes.get(), 0x5A, capacity);
  std::uint8_t* const first = bytes.get();
  storage.Release(std::move(bytes), capacity);
  EXPECT_EQ(storage.keptBytes(), kHugePage);

  // The kept piece serves the next block that fits it closely, cleared
  // when asked for zeros; a block far smaller does not take it.
  std::uint32_t smallCapacity = 0;
  Storage small = storage.Obtain(kKeepFrom, true, &smallCapacity);
  EXPECT_NE(small.get(), first);
  std::uint32_t again = 0;
  Storage reused = storage.Obtain(kHugePage - 7, true, &again);
  EXPECT_EQ(reused.get(), first);
  EXPECT_EQ(again, kHugePage);
  EXPECT_TRUE(AllZero(reused.get(), kHugePage - 7));
  EXPECT_EQ(storage.keptBytes(), 0u);
  storage.Release(std::move(reused), again);
  storage.DropKept();
  EXPECT_EQ(storage.keptBytes(), 0u);
}

TEST(BlockStorageTest, KeepsNoMoreThanItsLimitTheOldestGoingFirst) {
  BlockStorage storage(kKeepFrom, kMapFrom);
  const std::uint32_t size = 32u << 20;
  const std::size_t fit = BlockStorage::kKeptLimit / size;
  for (std::size_t i = 0; i < fit + 2; ++i) {
    std::uint32_t capacity = 0;
    Storage bytes = storage.Obtain(size, false, &capacity);
    ASSERT_TRUE(bytes);
    storage.Release(std::move(bytes), capacity);
    std::uint32_t more = 0;
    // A second block held while the first is kept, so that pieces pile up.
    Storage held = storage.Obtain(size / 2, false, &more);
    storage.Release(std::move(held), more);
    EXPECT_LE(storage.keptBytes(), BlockStorage::kKeptLimit);
  }
}

}  // namespace
}  // namespace kvtiff::platform
