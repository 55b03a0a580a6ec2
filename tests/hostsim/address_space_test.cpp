/*
 * Checks how the emulated address space hands out, resolves, moves and frees blocks. Resolve turns
 * an emulated address and a length into a real pointer and ends the process when the range isn't
 * inside one live block, so the bad cases are death tests. Relocatable blocks are reached through
 * a handle, the address of a master pointer that Relocate rewrites. Small spaces with explicit
 * bounds force the wrap-around and out-of-room cases.
 */
#include "hostsim/address_space.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "common/bytes.h"

namespace kvtiff::hostsim {
namespace {

HostAddress NewPlain(AddressSpace& space, std::uint32_t size) {
  return space.NewFixed(size, BlockOwner::kPlugin, BlockRole::kPlain, kNewBlockFill);
}

TEST(AddressSpaceTest, ResolvesOnlyRangesInsideOneBlock) {
  AddressSpace space;
  const HostAddress a = NewPlain(space, 100);
  const HostAddress b = NewPlain(space, 100);
  ASSERT_GE(a, kFirstAddress);
  ASSERT_NE(a, b);
  struct Case {
    HostAddress address;
    std::uint32_t length;
    std::uint32_t offsetInA;
  };
  // The last case is an empty range at the very end, offset 100 of a 100-byte block: it still
  // resolves, though one byte there would not.
  for (const Case& c : {Case{a, 100, 0}, Case{a, 1, 0}, Case{a + 99, 1, 99}, Case{a + 40, 60, 40},
                        Case{a + 100, 0, 100}}) {
    SCOPED_TRACE(c.address - a);
    EXPECT_EQ(space.Resolve(c.address, c.length, "test"),
              space.Resolve(a, 0, "test") + c.offsetInA);
  }
  EXPECT_EQ(space.Resolve(a, 1, "test")[0], kNewBlockFill);
}

TEST(AddressSpaceDeathTest, StopsOnRangesOutsideABlock) {
  AddressSpace space;
  const HostAddress a = NewPlain(space, 100);
  NewPlain(space, 100);
  // The first byte is the block's last and the second lies past it, so a check of the start
  // address alone would let this through.
  EXPECT_DEATH(space.Resolve(a + 99, 2, "test"), "bad host address in test: 2 bytes at .*inside");
  EXPECT_DEATH(space.Resolve(a + 100, 1, "test"), "bad host address .*nearest fixed plug-in block");
  EXPECT_DEATH(space.Resolve(a - 1, 1, "test"), "bad host address");
  EXPECT_DEATH(space.Resolve(0, 0, "test"), "bad host address");
  // In 32 bits a + 0xFFFFFFFF wraps to a - 1, so an end computed by plain addition would seem to
  // lie before the block's end.
  EXPECT_DEATH(space.Resolve(a, 0xFFFFFFFF, "test"), "bad host address");
}

TEST(AddressSpaceTest, LiveBlocksNeverTouchAndFreedRangesAreNotReusedSoon) {
  AddressSpace space;
  std::vector<HostAddress> freed;
  std::vector<std::pair<HostAddress, std::uint32_t>> live;
  for (std::uint32_t i = 0; i < 300; ++i) {
    // Scatters the sizes between 1 and 5000: i = 0 gives 1, i = 1 gives 2920, i = 2 gives 839.
    const std::uint32_t size = 1 + (i * 7919) % 5000;
    const HostAddress a = NewPlain(space, size);
    if (i % 3 == 0) {
      space.DisposeFixed(a);
      freed.push_back(a);
    } else {
      live.emplace_back(a, size);
    }
  }
  std::sort(live.begin(), live.end());
  for (std::size_t i = 1; i < live.size(); ++i) {
    // Sorted by address, each block must start at least kBlockGap after the end of the one before,
    // so a small overrun lands in no block instead of in a neighbour.
    EXPECT_GE(live[i].first, live[i - 1].first + live[i - 1].second + kBlockGap);
  }
  const std::set<HostAddress> freedSet(freed.begin(), freed.end());
  for (int i = 0; i < 100; ++i) EXPECT_EQ(freedSet.count(NewPlain(space, 16)), 0u);
}

TEST(AddressSpaceTest, WrapsAroundSkippingLiveBlocks) {
  constexpr HostAddress kFirst = 0x10000;
  // Room for eight blocks of 256 with their gaps, one of them held by keep; the 40 allocations
  // below have to start over from the beginning.
  AddressSpace space(kFirst, kFirst + 8 * (256 + kBlockGap));
  const HostAddress keep = NewPlain(space, 256);
  std::set<HostAddress> seen;
  for (int i = 0; i < 40; ++i) {
    const HostAddress a = NewPlain(space, 256);
    EXPECT_NE(a, keep);
    EXPECT_GE(a, kFirst);
    seen.insert(a);
    space.DisposeFixed(a);
  }
  EXPECT_LT(seen.size(), 40u);  // it went round
  EXPECT_EQ(space.Resolve(keep, 256, "test")[255], kNewBlockFill);
}

// A full space refuses (0) what no longer fits and takes blocks again once
// room is freed; a relocatable block needs room for its master pointer too.
TEST(AddressSpaceTest, AFullSpaceRefusesABlockAndRecovers) {
  constexpr HostAddress kFirst = 0x10000;
  AddressSpace space(kFirst, kFirst + 4 * (256 + kBlockGap));
  std::vector<HostAddress> live;
  // Allocates until the space answers 0, which also ends the loop.
  for (HostAddress a; (a = NewPlain(space, 256)) != 0;) live.push_back(a);
  EXPECT_EQ(live.size(), 4u);
  EXPECT_EQ(space.NewRelocatable(16, BlockOwner::kPlugin, BlockRole::kPlain, 0), 0u);
  // Larger than the whole space, and the largest block the machine can't
  // give: refused, not an abort.
  EXPECT_EQ(NewPlain(space, 0xFFFFFFFF), 0u);
  int blocks = 0;
  space.ForEach([&](const Block&) { ++blocks; });
  EXPECT_EQ(blocks, 4);
  space.DisposeFixed(live.back());
  // Room for one block of 256, so a relocatable one (two blocks) still fails
  // and leaves nothing behind.
  EXPECT_EQ(space.NewRelocatable(16, BlockOwner::kPlugin, BlockRole::kPlain, 0), 0u);
  // Still the three fixed blocks: the failed call must not leave a master pointer without its
  // block.
  blocks = 0;
  space.ForEach([&](const Block&) { ++blocks; });
  EXPECT_EQ(blocks, 3);
  EXPECT_NE(NewPlain(space, 256), 0u);
}

TEST(AddressSpaceTest, RelocateMovesBlocksKeepsContentsAndUpdatesMasterPointers) {
  AddressSpace space;
  const HostHandle h = space.NewRelocatable(64, BlockOwner::kPlugin, BlockRole::kPlain, 0);
  const HostAddress fixed = NewPlain(space, 8);
  // The handle resolves to four bytes, the master pointer, whose value is the block's present
  // address.
  const HostAddress before = LoadU32(space.Resolve(h, 4, "test"));
  ASSERT_EQ(space.BlockOf(h)->address, before);
  for (int i = 0; i < 64; ++i)
    space.Resolve(before + i, 1, "test")[0] = static_cast<std::uint8_t>(i);

  space.Relocate("the test's move");

  const HostAddress after = LoadU32(space.Resolve(h, 4, "test"));
  EXPECT_NE(after, before);
  EXPECT_EQ(space.BlockOf(h)->address, after);
  EXPECT_EQ(space.BlockAt(fixed)->address, fixed);  // fixed blocks stay
  const std::uint8_t* p = space.Resolve(after, 64, "test");
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], i);
  // The old address stays known as a moved one, and the message repeats the reason given to
  // Relocate.
  EXPECT_DEATH(space.Resolve(before, 1, "test"), "moved away at the test's move");
}

TEST(AddressSpaceTest, DisposedHandleAndItsBlockAreGone) {
  AddressSpace space;
  const HostHandle h = space.NewRelocatable(10, BlockOwner::kPlugin, BlockRole::kPlain, 0);
  // Read before the disposal, since afterwards the handle no longer leads to the block.
  const HostAddress block = space.BlockOf(h)->address;
  space.DisposeRelocatable(h);
  EXPECT_EQ(space.BlockOf(h), nullptr);
  EXPECT_EQ(space.BlockAt(h), nullptr);
  EXPECT_EQ(space.BlockAt(block), nullptr);
}

}  // namespace
}  // namespace kvtiff::hostsim
