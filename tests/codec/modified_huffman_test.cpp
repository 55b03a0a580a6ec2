#include "codec/modified_huffman.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "harness/tiff_fixtures.h"

namespace kvtiff {
namespace {

using Bytes = std::vector<std::uint8_t>;

// "0111 10 1000" -> bytes, first bit in the most significant place, the last
// byte filled with 0 bits.
Bytes Bits(std::string_view bits) {
  Bytes out;
  int used = 8;
  for (char c : bits) {
    if (c == ' ') continue;
    if (used == 8) {
      out.push_back(0);
      used = 0;
    }
    if (c == '1') out.back() |= static_cast<std::uint8_t>(0x80 >> used);
    ++used;
  }
  return out;
}

std::size_t RowBytes(int width) {
  return width > 0 ? (static_cast<std::size_t>(width) + 7) / 8 : 0;
}

bool Pixel(const Bytes& rows, std::size_t rowBytes, int row, int x) {
  return (rows[row * rowBytes + x / 8] >> (7 - x % 8)) & 1;
}

// ---------------------------------------------------------------------------
// The trees.

// Every code of a tree, by run length, as a string of bits.
std::map<int, std::string> CodesOf(const RunTree& tree) {
  std::map<int, std::string> codes;
  std::vector<std::pair<int, std::string>> stack = {{0, ""}};
  while (!stack.empty()) {
    auto [index, path] = stack.back();
    stack.pop_back();
    const RunTreeNode& node = tree[index];
    if (node.value != -1) {
      codes[node.value] = path;
      continue;
    }
    if (node.child0 != -1) stack.push_back({node.child0, path + "0"});
    if (node.child1 != -1) stack.push_back({node.child1, path + "1"});
  }
  return codes;
}

struct TreeCase {
  const char* name;
  const RunTree& tree;
  std::size_t longestCode;
};

class RunTreeShape : public ::testing::TestWithParam<TreeCase> {};

TEST_P(RunTreeShape, IsAPrefixTreeOfExactlyTheT4Runs) {
  const RunTree& tree = GetParam().tree;
  std::vector<int> reached(tree.size(), 0);
  int leaves = 0;
  int inner = 0;
  std::vector<std::string> incomplete;  // paths of inner nodes missing a child
  std::size_t longest = 0;
  std::vector<std::pair<int, std::string>> stack = {{0, ""}};
  while (!stack.empty()) {
    auto [index, path] = stack.back();
    stack.pop_back();
    ASSERT_GE(index, 0);
    ASSERT_LT(static_cast<std::size_t>(index), tree.size());
    ASSERT_EQ(reached[index]++, 0) << "node " << index << " reached twice";
    const RunTreeNode& node = tree[index];
    if (node.value != -1) {
      // A leaf ends its code: nothing continues from it, so no code is a
      // prefix of another.
      EXPECT_EQ(node.child0, -1) << path;
      EXPECT_EQ(node.child1, -1) << path;
      ++leaves;
      longest = std::max(longest, path.size());
      continue;
    }
    ++inner;
    EXPECT_TRUE(node.child0 != -1 || node.child1 != -1) << path;
    if (node.child0 == -1 || node.child1 == -1) incomplete.push_back(path);
    if (node.child0 != -1) stack.push_back({node.child0, path + "0"});
    if (node.child1 != -1) stack.push_back({node.child1, path + "1"});
  }
  EXPECT_EQ(leaves, 104);
  EXPECT_EQ(inner, 104);
  EXPECT_EQ(std::count(reached.begin(), reached.end(), 1), 208);
  EXPECT_EQ(longest, GetParam().longestCode);
  // Only the end-of-line prefix is missing: eight 0 bits lead nowhere.
  ASSERT_EQ(incomplete, std::vector<std::string>{"0000000"});
  const RunTreeNode* node = &tree[0];
  for (int i = 0; i < 7; ++i) node = &tree[node->child0];
  EXPECT_EQ(node->child0, -1);

  std::set<int> want;
  for (int run = 0; run < 64; ++run) want.insert(run);
  for (int run = 64; run <= 2560; run += 64) want.insert(run);
  std::set<int> have;
  for (const auto& [run, code] : CodesOf(tree)) have.insert(run);
  EXPECT_EQ(have, want);
}

INSTANTIATE_TEST_SUITE_P(Trees, RunTreeShape,
                         ::testing::Values(TreeCase{"White", WhiteRunTree, 12},
                                           TreeCase{"Black", BlackRunTree, 13}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RunTreeCodes, SampleCodesReachTheirLeaves) {
  // A few codes of either colour, from short to long; the libtiff tests
  // below check every one.
  struct Case {
    const RunTree& tree;
    const char* code;
    int run;
  };
  const Case cases[] = {
      {WhiteRunTree, "00110101", 0},
      {WhiteRunTree, "0111", 2},
      {WhiteRunTree, "00110100", 63},
      {WhiteRunTree, "11011", 64},
      {WhiteRunTree, "010011011", 1728},
      {BlackRunTree, "0000110111", 0},
      {BlackRunTree, "11", 2},
      {BlackRunTree, "000001100111", 63},
      {BlackRunTree, "0000001111", 64},
      {BlackRunTree, "0000001100101", 1728},
      {WhiteRunTree, "00000001000", 1792},
      {BlackRunTree, "00000001000", 1792},
      {WhiteRunTree, "000000011111", 2560},
      {BlackRunTree, "000000011111", 2560},
  };
  for (const Case& c : cases) {
    std::int16_t index = 0;
    for (const char* bit = c.code; *bit != '\0'; ++bit) {
      ASSERT_EQ(c.tree[index].value, -1) << c.code;
      index = *bit == '1' ? c.tree[index].child1 : c.tree[index].child0;
      ASSERT_NE(index, -1) << c.code;
    }
    EXPECT_EQ(c.tree[index].value, c.run) << c.code;
  }
}

TEST(RunTreeCodes, ExtendedMakeUpCodesAreSharedByBothColours) {
  const auto white = CodesOf(WhiteRunTree);
  const auto black = CodesOf(BlackRunTree);
  for (int run = 1792; run <= 2560; run += 64) EXPECT_EQ(white.at(run), black.at(run)) << run;
}

// ---------------------------------------------------------------------------
// A reference decoder that walks the trees bit by bit and places black runs
// pixel by pixel. It stops where DecodeModifiedHuffman stops: before a bit at
// or past sourceLength.

std::uint8_t ReferenceDecode(const Bytes& source, Bytes& destination, int rowCount, int rowWidth) {
  if (rowCount <= 0 || rowWidth <= 0) return 1;
  const std::size_t rowBytes = RowBytes(rowWidth);
  std::size_t bit = 0;
  for (int row = 0; row < rowCount; ++row) {
    if ((row + 1) * rowBytes > destination.size()) return 0;
    int position = 0;
    bool black = false;
    while (position < rowWidth) {
      const RunTree& tree = black ? BlackRunTree : WhiteRunTree;
      int run = 0;
      int value;
      do {
        int node = 0;
        while (tree[node].value == -1) {
          if (bit / 8 >= source.size()) return 0;
          const bool one = (source[bit / 8] >> (7 - bit % 8)) & 1;
          ++bit;
          node = one ? tree[node].child1 : tree[node].child0;
          if (node == -1) return 0;
        }
        value = tree[node].value;
        run += value;
      } while (value >= 64 && run <= rowWidth);
      if (position + run > rowWidth) return 0;
      for (int x = position; black && x < position + run; ++x) {
        destination[row * rowBytes + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
      position += run;
      black = !black;
    }
    bit = (bit + 7) / 8 * 8;
  }
  return 1;
}

// Decodes with guard bytes on both sides of the destination, which must
// survive. The source is copied to a buffer of exactly its length, so that
// the sanitizer build sees any read past it.
struct Decoded {
  std::uint8_t result;
  Bytes rows;
};

constexpr std::size_t kGuard = 16;
constexpr std::uint8_t kGuardByte = 0xA5;

Decoded Decode(const Bytes& source, int rowCount, int rowWidth, std::size_t destinationLength,
               std::uint8_t fill = 0) {
  const Bytes exact(source);
  Bytes buffer(destinationLength + 2 * kGuard, kGuardByte);
  std::fill(buffer.begin() + kGuard, buffer.end() - kGuard, fill);
  const std::uint8_t result = DecodeModifiedHuffman(
      exact.empty() ? nullptr : exact.data(), buffer.data() + kGuard,
      static_cast<std::int32_t>(exact.size()), static_cast<std::int16_t>(rowCount),
      static_cast<std::int16_t>(rowWidth), destinationLength);
  for (std::size_t i = 0; i < kGuard; ++i) {
    EXPECT_EQ(buffer[i], kGuardByte) << "written before the destination";
    EXPECT_EQ(buffer[buffer.size() - 1 - i], kGuardByte) << "written past the destination";
  }
  return {result, Bytes(buffer.begin() + kGuard, buffer.end() - kGuard)};
}

Decoded Decode(const Bytes& source, int rowCount, int rowWidth) {
  return Decode(source, rowCount, rowWidth, rowCount > 0 ? rowCount * RowBytes(rowWidth) : 0);
}

// ---------------------------------------------------------------------------
// Worked cases.

struct Case {
  const char* name;
  Bytes source;
  int rowCount;
  int rowWidth;
  std::uint8_t result;
  Bytes rows;
};

TEST(DecodeModifiedHuffman, WorkedCases) {
  const Bytes twoRowsOf100 = [] {
    Bytes first = Bits("11011 00010101");                     // white 64 + 36
    Bytes second = Bits("00110101 0000001111 000011010100");  // white 0, black 64 + 36
    first.insert(first.end(), second.begin(), second.end());
    return first;
  }();
  Bytes whiteThenBlack(13, 0x00);
  whiteThenBlack.insert(whiteThenBlack.end(), 12, 0xFF);
  whiteThenBlack.push_back(0xF0);

  const Case cases[] = {
      {"white 2, black 3, white 3", {0x7A, 0x00}, 1, 8, 1, {0x38}},
      {"white 8, rest of byte skipped", {0x98}, 1, 8, 1, {0x00}},
      {"white 0, black 8", {0x35, 0x14}, 1, 8, 1, {0xFF}},
      {"two rows of 100", twoRowsOf100, 2, 100, 1, whiteThenBlack},
      {"each row starts white", {0x35, 0x14, 0x35, 0x14}, 2, 8, 1, {0xFF, 0xFF}},
      {"fill bits after a row", {0x9F, 0x9F}, 2, 8, 1, {0x00, 0x00}},
      {"padding bits stay 0", Bits("0111 010"), 1, 3, 1, {0x20}},  // white 2, black 1
      {"white 2563, extended make-up", Bits("000000011111 1000"), 1, 2563, 1, Bytes(321, 0)},
      {"white 131 as two make-ups", Bits("11011 11011 1000"), 1, 131, 1, Bytes(17, 0)},
      {"eight 0 bits", {0x00}, 1, 8, 0, {0x00}},
      {"eight 0 bits after a run", Bits("0111 00000000"), 1, 8, 0, {0x00}},
      {"white 9 in a row of 8", Bits("10100"), 1, 8, 0, {0x00}},
      {"make-up past the row", Bits("11011"), 1, 8, 0, {0x00}},
      {"black run past the row", Bits("0111 000101"), 1, 8, 0, {0x00}},
      {"source ends inside the row", {0x7A}, 1, 8, 0, {0x38}},
      {"source ends before the second row", {0x98}, 2, 8, 0, {0x00, 0x00}},
      {"no rows", {}, 0, 8, 1, {}},
      {"negative row count", {}, -1, 8, 1, {}},
      {"empty rows read nothing", {}, 5, 0, 1, {}},
      {"negative width", {}, 5, -3, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded decoded = Decode(c.source, c.rowCount, c.rowWidth);
    EXPECT_EQ(decoded.result, c.result);
    EXPECT_EQ(decoded.rows, c.rows);
  }
}

TEST(DecodeModifiedHuffman, WritesOnlyBlackBits) {
  // White runs leave what was there; black runs add their 1 bits.
  const Decoded decoded = Decode({0x7A, 0x00}, 1, 8, 1, 0x55);
  EXPECT_EQ(decoded.result, 1);
  EXPECT_EQ(decoded.rows, Bytes{0x7D});
}

TEST(DecodeModifiedHuffman, NegativeSourceLengthFails) {
  std::uint8_t row = 0;
  const std::uint8_t source[] = {0x98};
  EXPECT_EQ(DecodeModifiedHuffman(source, &row, -1, 1, 8, 1), 0);
  EXPECT_EQ(DecodeModifiedHuffman(source, &row, -1, 1, 0, 1), 0);
  EXPECT_EQ(DecodeModifiedHuffman(source, &row, -1, 0, 8, 1), 1);
}

TEST(DecodeModifiedHuffman, RowsThatDoNotFitTheDestinationAreNotDecoded) {
  // Two all-black rows of 8 pixels into room for one and a half rows.
  const Bytes source = {0x35, 0x14, 0x35, 0x14};
  const Decoded decoded = Decode(source, 2, 8, 1);
  EXPECT_EQ(decoded.result, 0);
  EXPECT_EQ(decoded.rows, Bytes{0xFF});
  const Decoded none = Decode(source, 2, 8, 0);
  EXPECT_EQ(none.result, 0);
}

// ---------------------------------------------------------------------------
// libtiff as the reference: its encoder's strips, and its decoder's reading
// of strips coded with the trees' own codes.

// Min-is-white: libtiff's 1 bits are black pixels, as ours are.
testing::StripFormat BilevelStrip(int width, int height) {
  return {width, height, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTRLE};
}
// libtiff's Modified Huffman coding of packed rows.
Bytes LibtiffEncode(const Bytes& rows, int width, int height) {
  return testing::LibtiffEncodeStrip(BilevelStrip(width, height), rows);
}
// libtiff's decoding of a Modified Huffman strip.
Bytes LibtiffDecode(const Bytes& strip, int width, int height) {
  return testing::LibtiffDecodeStrip(BilevelStrip(width, height), strip).value_or(Bytes{});
}

// Codes rows with the trees' codes: each run as make-up codes of at most
// 2560 and a terminating code, each row from a fresh byte.
Bytes EncodeWithTrees(const Bytes& rows, int width, int height) {
  static const auto white = CodesOf(WhiteRunTree);
  static const auto black = CodesOf(BlackRunTree);
  std::string bits;
  const std::size_t rowBytes = RowBytes(width);
  for (int row = 0; row < height; ++row) {
    int x = 0;
    bool isBlack = false;
    do {
      int run = 0;
      while (x + run < width && Pixel(rows, rowBytes, row, x + run) == isBlack) ++run;
      x += run;
      const auto& codes = isBlack ? black : white;
      while (run >= 64) {
        const int makeUp = std::min(run / 64 * 64, 2560);
        bits += codes.at(makeUp);
        run -= makeUp;
      }
      bits += codes.at(run);
      isBlack = !isBlack;
    } while (x < width);
    bits.append((8 - bits.size() % 8) % 8, '0');
  }
  return Bits(bits);
}

// Rows of runs drawn from a mix of lengths: single pixels, short and long
// runs, and whole rows of one colour.
Bytes RandomRows(std::mt19937& random, int width, int height) {
  const std::size_t rowBytes = RowBytes(width);
  Bytes rows(rowBytes * height, 0);
  for (int row = 0; row < height; ++row) {
    const int style = random() % 6;
    bool black = random() % 2;
    for (int x = 0; x < width;) {
      int run;
      switch (style) {
        case 0:
          run = 1 + random() % 3;
          break;
        case 1:
          run = 1 + random() % 70;
          break;
        case 2:
          run = 1 + random() % 700;
          break;
        case 3:
          run = 1 + random() % (width + 1);
          break;
        case 4:
          run = width;
          black = row % 2;
          break;
        default:
          run = 1 + random() % 3000;
          break;
      }
      for (int i = x; i < std::min(width, x + run); ++i) {
        if (black) rows[row * rowBytes + i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
      }
      x += run;
      black = !black;
    }
  }
  return rows;
}

class ModifiedHuffmanLibtiff : public ::testing::TestWithParam<int> {};

TEST_P(ModifiedHuffmanLibtiff, DecodesLibtiffStripsAsLibtiffDoes) {
  const int width = GetParam();
  std::mt19937 random(width);
  for (int trial = 0; trial < 4; ++trial) {
    const int height = 1 + random() % 60;
    const Bytes rows = RandomRows(random, width, height);
    const Bytes strip = LibtiffEncode(rows, width, height);
    ASSERT_FALSE(strip.empty());
    ASSERT_EQ(LibtiffDecode(strip, width, height), rows);
    const Decoded decoded = Decode(strip, height, width);
    EXPECT_EQ(decoded.result, 1);
    EXPECT_EQ(decoded.rows, rows);
    // The trees code each run exactly as libtiff does.
    EXPECT_EQ(EncodeWithTrees(rows, width, height), strip);
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, ModifiedHuffmanLibtiff,
                         ::testing::Values(1, 8, 100, 1728, 2000, 2560, 6000));

TEST(ModifiedHuffmanLibtiffCodes, EveryRunLengthOfEitherColour) {
  // Row v: white v, black v, then white to the end, for every v to 2560 and
  // a few that take several make-up codes.
  const int width = 2 * 5200 + 1;
  std::vector<int> runs;
  for (int v = 0; v <= 2560; ++v) runs.push_back(v);
  for (int v : {2561, 2623, 2624, 2625, 5119, 5120, 5121, 5200}) runs.push_back(v);
  const int height = static_cast<int>(runs.size());
  const std::size_t rowBytes = RowBytes(width);
  Bytes rows(rowBytes * height, 0);
  for (int row = 0; row < height; ++row) {
    for (int x = runs[row]; x < 2 * runs[row]; ++x) {
      rows[row * rowBytes + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
  }
  const Bytes ours = EncodeWithTrees(rows, width, height);
  EXPECT_EQ(LibtiffDecode(ours, width, height), rows);
  EXPECT_EQ(LibtiffEncode(rows, width, height), ours);
  const Decoded decoded = Decode(ours, height, width);
  EXPECT_EQ(decoded.result, 1);
  EXPECT_EQ(decoded.rows, rows);
}

// ---------------------------------------------------------------------------
// Damaged data: truncation at every length, single-byte corruption, noise.

TEST(DecodeModifiedHuffmanDamage, TruncationAtEveryLength) {
  std::mt19937 random(7);
  const int width = 100;
  const int height = 24;
  const Bytes rows = RandomRows(random, width, height);
  // Rows coded one at a time, to know where each row's data ends.
  std::vector<std::size_t> rowEnds;
  Bytes strip;
  for (int row = 0; row < height; ++row) {
    const Bytes one(rows.begin() + row * RowBytes(width),
                    rows.begin() + (row + 1) * RowBytes(width));
    const Bytes coded = LibtiffEncode(one, width, 1);
    strip.insert(strip.end(), coded.begin(), coded.end());
    rowEnds.push_back(strip.size());
  }
  ASSERT_EQ(strip, LibtiffEncode(rows, width, height));

  for (std::size_t length = 0; length <= strip.size(); ++length) {
    SCOPED_TRACE(length);
    const Bytes cut(strip.begin(), strip.begin() + length);
    const Decoded decoded = Decode(cut, height, width);
    EXPECT_EQ(decoded.result, length == strip.size() ? 1 : 0);
    const std::size_t whole =
        std::upper_bound(rowEnds.begin(), rowEnds.end(), length) - rowEnds.begin();
    const std::size_t wholeBytes = whole * RowBytes(width);
    EXPECT_TRUE(std::equal(rows.begin(), rows.begin() + wholeBytes, decoded.rows.begin()))
        << "rows before the cut";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(decoded.rows[i] & ~rows[i], 0) << "a black pixel that is not in the image";
    }
    Bytes reference(decoded.rows.size(), 0);
    EXPECT_EQ(ReferenceDecode(cut, reference, height, width), decoded.result);
    EXPECT_EQ(reference, decoded.rows);
  }
}

TEST(DecodeModifiedHuffmanDamage, MatchesTheTreeWalkOnCorruptedAndRandomData) {
  std::mt19937 random(11);
  const int width = 173;
  const int height = 9;
  const Bytes strip = LibtiffEncode(RandomRows(random, width, height), width, height);
  ASSERT_FALSE(strip.empty());
  auto check = [&](const Bytes& source, int rowCount, int rowWidth, std::size_t room) {
    const Decoded decoded = Decode(source, rowCount, rowWidth, room);
    Bytes reference(room, 0);
    ASSERT_EQ(ReferenceDecode(source, reference, rowCount, rowWidth), decoded.result);
    ASSERT_EQ(reference, decoded.rows);
  };
  for (std::size_t i = 0; i < strip.size(); ++i) {
    for (std::uint8_t value : {0x00, 0xFF, 0x80, 0x01}) {
      Bytes corrupt(strip);
      corrupt[i] = value;
      SCOPED_TRACE(::testing::Message() << "byte " << i << " = " << int(value));
      check(corrupt, height, width, height * RowBytes(width));
    }
    for (int bit = 0; bit < 8; ++bit) {
      Bytes corrupt(strip);
      corrupt[i] ^= static_cast<std::uint8_t>(1 << bit);
      SCOPED_TRACE(::testing::Message() << "byte " << i << " bit " << bit);
      check(corrupt, height, width, height * RowBytes(width));
    }
  }
  for (int trial = 0; trial < 3000; ++trial) {
    Bytes noise(random() % 64);
    // Mostly 1 bits, so that codes decode and rows complete often.
    for (auto& byte : noise) byte = static_cast<std::uint8_t>(random() | random() | random());
    const int rowWidth = 1 + random() % 40;
    const int rowCount = 1 + random() % 8;
    const std::size_t room = random() % (rowCount * RowBytes(rowWidth) + 2);
    SCOPED_TRACE(trial);
    check(noise, rowCount, rowWidth, room);
  }
}

// Page-wide rows, where black runs are placed through 8-byte windows that
// may reach into the next row and up to the end of the destination: under
// damage, over a destination that is not zero, and with the destination cut
// short, every byte is the tree walk's.
TEST(DecodeModifiedHuffmanDamage, PageWideRowsMatchTheTreeWalk) {
  std::mt19937 random(13);
  const int width = 1728;
  const int height = 6;
  const Bytes strip = LibtiffEncode(RandomRows(random, width, height), width, height);
  ASSERT_FALSE(strip.empty());
  const std::size_t full = height * RowBytes(width);
  // A destination of exactly room bytes: the sanitizer build sees any
  // access past it, even one that would store back what it read.
  auto check = [&](const Bytes& source, std::size_t room, std::uint8_t fill) {
    auto destination = std::make_unique<std::uint8_t[]>(room);
    std::fill(destination.get(), destination.get() + room, fill);
    const std::uint8_t result =
        DecodeModifiedHuffman(source.data(), destination.get(),
                              static_cast<std::int32_t>(source.size()), height, width, room);
    Bytes reference(room, fill);
    ASSERT_EQ(ReferenceDecode(source, reference, height, width), result);
    ASSERT_EQ(reference, Bytes(destination.get(), destination.get() + room));
  };
  for (const std::size_t room : {full, full + 5, full - 1, full - RowBytes(width)}) {
    for (const std::uint8_t fill : {0x00, 0x24}) {
      SCOPED_TRACE(::testing::Message() << "room " << room << ", fill " << int{fill});
      check(strip, room, fill);
    }
  }
  for (std::size_t i = 0; i < strip.size(); ++i) {
    for (std::uint8_t flip : {0x01, 0x10, 0xFF}) {
      Bytes corrupt(strip);
      corrupt[i] ^= flip;
      SCOPED_TRACE(::testing::Message() << "byte " << i << " ^ " << int{flip});
      check(corrupt, full, 0);
    }
  }
}

}  // namespace
}  // namespace kvtiff
