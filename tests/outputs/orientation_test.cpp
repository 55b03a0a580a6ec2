// The turn upright of a drawn picture, for each of the eight orientations,
// on a picture small enough to write out by hand.

#include "outputs/orientation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvtiff::tools {
namespace {

// A picture of one letter per pixel, rows separated by '/': "abc/def" is 3
// pixels wide and 2 high. Each pixel's samples are the letter and then
// channel - 1 more bytes that follow it, so a turn that mixes samples up
// shows.
RgbPicture Letters(const std::string& rows, int channels) {
  RgbPicture p;
  p.channels = channels;
  p.height = 1;
  for (char c : rows) {
    if (c == '/') {
      ++p.height;
      continue;
    }
    for (int k = 0; k < channels; ++k) p.samples.push_back(static_cast<std::uint8_t>(c + 100 * k));
  }
  p.width = static_cast<int>(p.samples.size() / channels) / p.height;
  return p;
}

std::string Rows(const RgbPicture& p) {
  std::string rows;
  for (int y = 0; y < p.height; ++y) {
    if (y > 0) rows += '/';
    for (int x = 0; x < p.width; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y) * p.width + x) * p.channels;
      for (int k = 1; k < p.channels; ++k) {
        if (p.samples[at + k] != static_cast<std::uint8_t>(p.samples[at] + 100 * k)) return "mixed";
      }
      rows += static_cast<char>(p.samples[at]);
    }
  }
  return rows;
}

TEST(TurnUpright, TurnsEachOrientationAsTheExifRuleSays) {
  // The upright picture of a file stored as "abc/def" under each tag value.
  const char* upright[] = {nullptr,    "abc/def",  "cba/fed",  "fed/cba", "def/abc",
                           "ad/be/cf", "da/eb/fc", "fc/eb/da", "cf/be/ad"};
  for (int channels : {3, 4}) {
    const RgbPicture stored = Letters("abc/def", channels);
    for (int o = 1; o <= 8; ++o) {
      const RgbPicture turned = TurnUpright(stored, o);
      EXPECT_EQ(Rows(turned), upright[o]) << "orientation " << o << ", channels " << channels;
      EXPECT_EQ(turned.channels, channels);
      EXPECT_EQ(turned.width, SwapsSize(o) ? 2 : 3) << o;
    }
  }
}

// The host's picture lies bottom-up (each next row rowStep bytes back); its
// turn is the same as the samples' and keeps the alpha flags.
TEST(TurnUpright, TurnsTheHostsPictureWhereItLies) {
  const char* upright[] = {nullptr,    "abc/def",  "cba/fed",  "fed/cba", "def/abc",
                           "ad/be/cf", "da/eb/fc", "fc/eb/da", "cf/be/ad"};
  // Rows "def" then "abc" in memory: the top row is the second.
  const std::string memory =
      "def"
      "abc";
  std::vector<std::uint8_t> pixels;
  for (char c : memory) pixels.insert(pixels.end(), {std::uint8_t(c), 1, 2, 3});
  HostPictureView stored;
  stored.width = 3;
  stored.height = 2;
  stored.top = pixels.data() + 12;
  stored.rowStep = -12;
  stored.alpha = true;
  std::vector<std::uint8_t> turned;
  for (int o = 2; o <= 8; ++o) {
    const HostPictureView view = TurnUpright(stored, o, &turned);
    std::string rows;
    for (int y = 0; y < view.height; ++y) {
      if (y > 0) rows += '/';
      for (int x = 0; x < view.width; ++x) {
        const std::uint8_t* p = view.top + y * view.rowStep + 4 * x;
        rows += p[1] == 1 && p[2] == 2 && p[3] == 3 ? static_cast<char>(p[0]) : '?';
      }
    }
    EXPECT_EQ(rows, upright[o]) << o;
    EXPECT_TRUE(view.alpha);
  }
  EXPECT_EQ(TurnUpright(stored, 1, &turned).top, stored.top);
}

TEST(TurnUpright, OneRowAndOneColumnPictures) {
  const RgbPicture row = Letters("abcd", 3);
  const RgbPicture column = Letters("a/b/c/d", 3);
  EXPECT_EQ(Rows(TurnUpright(row, 2)), "dcba");
  EXPECT_EQ(Rows(TurnUpright(row, 4)), "abcd");
  EXPECT_EQ(Rows(TurnUpright(row, 6)), "a/b/c/d");
  EXPECT_EQ(Rows(TurnUpright(row, 8)), "d/c/b/a");
  EXPECT_EQ(Rows(TurnUpright(column, 5)), "abcd");
  EXPECT_EQ(Rows(TurnUpright(column, 7)), "dcba");
  EXPECT_EQ(Rows(TurnUpright(Letters("x", 4), 6)), "x");
}

TEST(TurnUpright, EachTurnIsUndoneByItsInverse) {
  // 6 and 8 undo each other; every other orientation undoes itself.
  const int inverse[] = {0, 1, 2, 3, 4, 5, 8, 7, 6};
  const RgbPicture stored = Letters("abcde/fghij/klmno/pqrst", 3);
  for (int o = 1; o <= 8; ++o) {
    EXPECT_EQ(Rows(TurnUpright(TurnUpright(stored, o), inverse[o])), Rows(stored)) << o;
  }
}

TEST(TurnUpright, ValuesOutsideTheRuleDrawAsStored) {
  for (int value : {-1, 0, 9, 65535}) {
    EXPECT_EQ(EffectiveOrientation(value), 1) << value;
    EXPECT_EQ(Rows(TurnUpright(Letters("ab/cd", 3), value)), "ab/cd") << value;
  }
  EXPECT_EQ(EffectiveOrientation(std::nullopt), 1);
  EXPECT_EQ(EffectiveOrientation(7), 7);
  for (int o = 0; o <= 9; ++o) EXPECT_FALSE(OrientationMeaning(o).empty()) << o;
}

}  // namespace
}  // namespace kvtiff::tools
