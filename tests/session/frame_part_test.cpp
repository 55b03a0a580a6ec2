// --part I/N: its forms, and the pieces it cuts a range into.

#include "session/frame_part.h"

#include <gtest/gtest.h>

#include <string>

namespace kvtiff::tools {
namespace {

TEST(FramePart, TakesIOfNFromOne) {
  const struct {
    const char* text;
    std::int32_t index, count;
  } taken[] = {
      {"1/1", 1, 1}, {"3/8", 3, 8}, {"8/8", 8, 8}, {"2147483647/2147483647", INT32_MAX, INT32_MAX}};
  for (const auto& t : taken) {
    std::string why;
    const std::optional<FramePart> part = ParseFramePart(t.text, &why);
    ASSERT_TRUE(part) << t.text << ": " << why;
    EXPECT_EQ(part->index, t.index) << t.text;
    EXPECT_EQ(part->count, t.count) << t.text;
  }
  for (const char* refused : {"0/8", "9/8", "3", "3/", "/8", "-1/8", "3/0", "+3/8", "3/8x", " 3/8",
                              "3/-8", "a/b", "1/2147483648", "", "1/2/3"}) {
    std::string why;
    EXPECT_FALSE(ParseFramePart(refused, &why)) << refused;
    EXPECT_TRUE(why.starts_with("--part ")) << refused << ": " << why;
  }
}

// Over many ranges and part counts, the pieces follow each other without a
// gap or an overlap, cover the range, differ by a frame at most, and only
// the last of an open range is open.
TEST(FramePart, PiecesCoverTheRangeEvenly) {
  for (const FrameRange range : {FrameRange{}, FrameRange{3, std::nullopt},
                                 FrameRange{std::nullopt, 20}, FrameRange{5, 33}}) {
    const std::int32_t frameCount = 37;
    const FrameSpan whole = *ResolveFrameRange(range, frameCount, nullptr);
    const std::int32_t frames = whole.last - whole.first + 1;
    for (std::int32_t count = 1; count <= frames; ++count) {
      SCOPED_TRACE(std::to_string(whole.first) + "-" + std::to_string(whole.last) + " in " +
                   std::to_string(count));
      std::int32_t next = whole.first;
      std::int32_t shortest = frames, longest = 0;
      for (std::int32_t index = 1; index <= count; ++index) {
        std::string why;
        const std::optional<FrameRange> piece =
            PartOfRange(range, FramePart{index, count}, frameCount, &why);
        ASSERT_TRUE(piece) << index << ": " << why;
        ASSERT_EQ(piece->first, next) << index;
        const bool open = index == count && !range.last;
        ASSERT_EQ(!piece->last, open) << index;
        const std::int32_t last = piece->last.value_or(frameCount - 1);
        ASSERT_LE(*piece->first, last) << index;
        shortest = std::min(shortest, last - *piece->first + 1);
        longest = std::max(longest, last - *piece->first + 1);
        next = last + 1;
      }
      EXPECT_EQ(next, whole.last + 1);
      EXPECT_LE(longest - shortest, 1);
    }
  }
}

TEST(FramePart, AClipOnAFarm) {
  // 240 frames in 8 parts of 30; 200,000 in 7, the longest a frame longer.
  for (std::int32_t index = 1; index <= 8; ++index) {
    const std::optional<FrameRange> piece = PartOfRange({}, {index, 8}, 240, nullptr);
    ASSERT_TRUE(piece);
    EXPECT_EQ(*piece->first, (index - 1) * 30);
    if (index < 8) {
      EXPECT_EQ(*piece->last, index * 30 - 1);
    }
  }
  const std::optional<FrameRange> third = PartOfRange({}, {3, 7}, 200000, nullptr);
  ASSERT_TRUE(third);
  EXPECT_EQ(*third->first, 57142);
  EXPECT_EQ(*third->last, 85713);
  // The largest clip the host's time holds, in as many parts as frames.
  const std::optional<FrameRange> end =
      PartOfRange({}, {INT32_MAX - 1, INT32_MAX - 1}, INT32_MAX - 1, nullptr);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end->first, INT32_MAX - 2);
  EXPECT_FALSE(end->last);
}

TEST(FramePart, RefusesWhatCantBeCut) {
  const struct {
    FrameRange range;
    FramePart part;
    std::int32_t frameCount;
    const char* why;
  } cases[] = {
      {{}, {2, 11}, 10, "--part 2/11: 10 frames can't make 11 parts"},
      {{9, std::nullopt}, {1, 2}, 10, "--part 1/2: 1 frame can't make 2 parts"},
      {{5, 12}, {1, 2}, 10, "frames 5-12: the clip has frames 0-9"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(PartOfRange(c.range, c.part, c.frameCount, &why)) << c.why;
    EXPECT_EQ(why, c.why);
  }
}

}  // namespace
}  // namespace kvtiff::tools
