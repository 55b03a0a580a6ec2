// CCITT Modified Huffman decoding. The code tables below are the source of
// truth: the two constant trees are built from them at compile time, and the
// lookup tables that the decoder uses are built from the trees, so that a
// code decodes the same whether the tree is walked bit by bit or looked up.
#include "codec/modified_huffman.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#include "common/bytes.h"
#include "common/checked.h"

namespace kvtiff {
namespace {

struct RunCode {
  const char* bits;  // the code, first bit first
  std::int16_t run;
};

constexpr RunCode kWhiteCodes[] = {
    // Terminating codes.
    {"00110101", 0},
    {"000111", 1},
    {"0111", 2},
    {"1000", 3},
    {"1011", 4},
    {"1100", 5},
    {"1110", 6},
    {"1111", 7},
    {"10011", 8},
    {"10100", 9},
    {"00111", 10},
    {"01000", 11},
    {"001000", 12},
    {"000011", 13},
    {"110100", 14},
    {"110101", 15},
    {"101010", 16},
    {"101011", 17},
    {"0100111", 18},
    {"0001100", 19},
    {"0001000", 20},
    {"0010111", 21},
    {"0000011", 22},
    {"0000100", 23},
    {"0101000", 24},
    {"0101011", 25},
    {"0010011", 26},
    {"0100100", 27},
    {"0011000", 28},
    {"00000010", 29},
    {"00000011", 30},
    {"00011010", 31},
    {"00011011", 32},
    {"00010010", 33},
    {"00010011", 34},
    {"00010100", 35},
    {"00010101", 36},
    {"00010110", 37},
    {"00010111", 38},
    {"00101000", 39},
    {"00101001", 40},
    {"00101010", 41},
    {"00101011", 42},
    {"00101100", 43},
    {"00101101", 44},
    {"00000100", 45},
    {"00000101", 46},
    {"00001010", 47},
    {"00001011", 48},
    {"01010010", 49},
    {"01010011", 50},
    {"01010100", 51},
    {"01010101", 52},
    {"00100100", 53},
    {"00100101", 54},
    {"01011000", 55},
    {"01011001", 56},
    {"01011010", 57},
    {"01011011", 58},
    {"01001010", 59},
    {"01001011", 60},
    {"00110010", 61},
    {"00110011", 62},
    {"00110100", 63},
    // Make-up codes.
    {"11011", 64},
    {"10010", 128},
    {"010111", 192},
    {"0110111", 256},
    {"00110110", 320},
    {"00110111", 384},
    {"01100100", 448},
    {"01100101", 512},
    {"01101000", 576},
    {"01100111", 640},
    {"011001100", 704},
    {"011001101", 768},
    {"011010010", 832},
    {"011010011", 896},
    {"011010100", 960},
    {"011010101", 1024},
    {"011010110", 1088},
    {"011010111", 1152},
    {"011011000", 1216},
    {"011011001", 1280},
    {"011011010", 1344},
    {"011011011", 1408},
    {"010011000", 1472},
    {"010011001", 1536},
    {"010011010", 1600},
    {"011000", 1664},
    {"010011011", 1728},
};

constexpr RunCode kBlackCodes[] = {
    // Terminating codes.
    {"0000110111", 0},
    {"010", 1},
    {"11", 2},
    {"10", 3},
    {"011", 4},
    {"0011", 5},
    {"0010", 6},
    {"00011", 7},
    {"000101", 8},
    {"000100", 9},
    {"0000100", 10},
    {"0000101", 11},
    {"0000111", 12},
    {"00000100", 13},
    {"00000111", 14},
    {"000011000", 15},
    {"0000010111", 16},
    {"0000011000", 17},
    {"0000001000", 18},
    {"00001100111", 19},
    {"00001101000", 20},
    {"00001101100", 21},
    {"00000110111", 22},
    {"00000101000", 23},
    {"00000010111", 24},
    {"00000011000", 25},
    {"000011001010", 26},
    {"000011001011", 27},
    {"000011001100", 28},
    {"000011001101", 29},
    {"000001101000", 30},
    {"000001101001", 31},
    {"000001101010", 32},
    {"000001101011", 33},
    {"000011010010", 34},
    {"000011010011", 35},
    {"000011010100", 36},
    {"000011010101", 37},
    {"000011010110", 38},
    {"000011010111", 39},
    {"000001101100", 40},
    {"000001101101", 41},
    {"000011011010", 42},
    {"000011011011", 43},
    {"000001010100", 44},
    {"000001010101", 45},
    {"000001010110", 46},
    {"000001010111", 47},
    {"000001100100", 48},
    {"000001100101", 49},
    {"000001010010", 50},
    {"000001010011", 51},
    {"000000100100", 52},
    {"000000110111", 53},
    {"000000111000", 54},
    {"000000100111", 55},
    {"000000101000", 56},
    {"000001011000", 57},
    {"000001011001", 58},
    {"000000101011", 59},
    {"000000101100", 60},
    {"000001011010", 61},
    {"000001100110", 62},
    {"000001100111", 63},
    // Make-up codes.
    {"0000001111", 64},
    {"000011001000", 128},
    {"000011001001", 192},
    {"000001011011", 256},
    {"000000110011", 320},
    {"000000110100", 384},
    {"000000110101", 448},
    {"0000001101100", 512},
    {"0000001101101", 576},
    {"0000001001010", 640},
    {"0000001001011", 704},
    {"0000001001100", 768},
    {"0000001001101", 832},
    {"0000001110010", 896},
    {"0000001110011", 960},
    {"0000001110100", 1024},
    {"0000001110101", 1088},
    {"0000001110110", 1152},
    {"0000001110111", 1216},
    {"0000001010010", 1280},
    {"0000001010011", 1344},
    {"0000001010100", 1408},
    {"0000001010101", 1472},
    {"0000001011010", 1536},
    {"0000001011011", 1600},
    {"0000001100100", 1664},
    {"0000001100101", 1728},
};

// Extended make-up codes, the same for both colours.
constexpr RunCode kExtendedMakeUpCodes[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},  {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

struct BuiltTree {
  RunTree nodes{};
  std::size_t used = 0;
  bool prefixFree = true;
};

constexpr void AddCodes(BuiltTree& tree, std::span<const RunCode> codes) {
  for (const RunCode& code : codes) {
    std::size_t node = 0;
    for (const char* bit = code.bits; *bit != '\0'; ++bit) {
      if (tree.nodes[node].value != -1) tree.prefixFree = false;  // passes through a leaf
      std::int16_t& child = *bit == '1' ? tree.nodes[node].child1 : tree.nodes[node].child0;
      if (child == -1) {
        if (tree.used == kRunTreeNodeCount) {
          tree.prefixFree = false;
          return;
        }
        child = static_cast<std::int16_t>(tree.used++);
      }
      node = static_cast<std::size_t>(child);
    }
    // The code must end on a fresh node: one with no children and no value.
    if (tree.nodes[node].value != -1 || tree.nodes[node].child0 != -1 ||
        tree.nodes[node].child1 != -1) {
      tree.prefixFree = false;
    }
    tree.nodes[node].value = code.run;
  }
}

constexpr BuiltTree BuildRunTree(std::span<const RunCode> colourCodes) {
  BuiltTree tree;
  for (RunTreeNode& node : tree.nodes) node = {-1, -1, -1};
  tree.used = 1;
  AddCodes(tree, colourCodes);
  AddCodes(tree, kExtendedMakeUpCodes);
  return tree;
}

// 104 prefix-free codes that fill exactly 208 nodes: 104 leaves and 104 inner
// nodes, one of which (seven 0 bits) has a single child.
constexpr BuiltTree kWhiteBuilt = BuildRunTree(kWhiteCodes);
constexpr BuiltTree kBlackBuilt = BuildRunTree(kBlackCodes);
static_assert(kWhiteBuilt.prefixFree && kWhiteBuilt.used == kRunTreeNodeCount);
static_assert(kBlackBuilt.prefixFree && kBlackBuilt.used == kRunTreeNodeCount);

// Lookup tables indexed by the next kPeekBits source bits, enough for the
// longest code of either colour. An entry holds (run << 4) | code length;
// 0 marks the bit patterns that lead to no leaf (those starting with eight
// 0 bits).
constexpr int kPeekBits = 13;
using RunLookup = std::array<std::uint16_t, std::size_t{1} << kPeekBits>;

constexpr RunLookup BuildRunLookup(const RunTree& tree) {
  RunLookup lookup{};
  struct Step {
    std::int16_t node;
    std::uint32_t path;
    int depth;
  };
  Step stack[kPeekBits + 2] = {};
  int top = 0;
  stack[top++] = {0, 0, 0};
  while (top > 0) {
    const Step step = stack[--top];
    const RunTreeNode& node = tree[static_cast<std::size_t>(step.node)];
    if (node.value != -1) {
      const int spare = kPeekBits - step.depth;
      const std::uint32_t first = step.path << spare;
      for (std::uint32_t i = 0; i < (std::uint32_t{1} << spare); ++i) {
        lookup[first + i] = static_cast<std::uint16_t>((node.value << 4) | step.depth);
      }
      continue;
    }
    if (node.child0 != -1) stack[top++] = {node.child0, step.path << 1, step.depth + 1};
    if (node.child1 != -1) stack[top++] = {node.child1, (step.path << 1) | 1, step.depth + 1};
  }
  return lookup;
}

}  // namespace

constexpr RunTree WhiteRunTree = kWhiteBuilt.nodes;
constexpr RunTree BlackRunTree = kBlackBuilt.nodes;

namespace {

constexpr RunLookup kWhiteLookup = BuildRunLookup(WhiteRunTree);
constexpr RunLookup kBlackLookup = BuildRunLookup(BlackRunTree);

// Source bits, most significant first, held left-aligned in a 64-bit word,
// of which the top count_ are unread. While 8 bytes remain, a refill is one
// load that tops the word up to 56 bits or more; the bits below count_ then
// are the stream's next bits, which the following load ORs in again,
// unchanged. Near the end bytes come one at a time, and bits past the last
// byte are zero, so a peek there sees zeros.
class BitReader {
 public:
  BitReader(const std::uint8_t* source, std::size_t length)
      : next_(source), end_(source + length) {}

  // Makes at least kPeekBits bits available where the source still has them.
  void Refill() {
    if (end_ - next_ >= 8) {
      bits_ |= LoadBigEndian64(next_) >> count_;
      next_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ <= 56 && next_ != end_) {
      bits_ |= std::uint64_t{*next_++} << (56 - count_);
      count_ += 8;
    }
  }
  std::uint32_t Peek() const { return static_cast<std::uint32_t>(bits_ >> (64 - kPeekBits)); }
  int available() const { return count_; }
  void Skip(int bitCount) {
    bits_ <<= bitCount;
    count_ -= bitCount;
  }
  // Drops the unread rest of the current byte: the next row starts on a byte.
  void AlignToByte() { Skip(count_ & 7); }

 private:
  const std::uint8_t* next_;
  const std::uint8_t* end_;
  std::uint64_t bits_ = 0;
  int count_ = 0;
};

// Sets pixels [start, start + length) of a packed row to 1; length > 0.
// rowRoom is how many bytes from the row's start may be read and written
// back: a run within one 8-byte window takes one load and one store, which
// rewrites the window's other bits as they were.
void PlaceBlackRun(std::uint8_t* row, std::size_t rowRoom, std::int32_t start,
                   std::int32_t length) {
  const std::size_t firstByte = static_cast<std::size_t>(start >> 3);
  const unsigned offset = static_cast<unsigned>(start & 7);
  const unsigned end = offset + static_cast<unsigned>(length);
  if (end < 64 && firstByte + 8 <= rowRoom) {
    const std::uint64_t mask = (~std::uint64_t{0} >> offset) & ~(~std::uint64_t{0} >> end);
    StoreBigEndian64(row + firstByte, LoadBigEndian64(row + firstByte) | mask);
    return;
  }
  const std::int32_t last = start + length - 1;
  const std::size_t lastByte = static_cast<std::size_t>(last >> 3);
  const auto headMask = static_cast<std::uint8_t>(0xFF >> offset);
  const auto tailMask = static_cast<std::uint8_t>(0xFF << (7 - (last & 7)));
  if (firstByte == lastByte) {
    row[firstByte] |= headMask & tailMask;
    return;
  }
  row[firstByte] |= headMask;
  std::memset(row + firstByte + 1, 0xFF, lastByte - firstByte - 1);
  row[lastByte] |= tailMask;
}

// Decodes one run: make-up codes, then a terminating code. False on an
// invalid code, on a code that needs bits past the end of the source, and
// once the run exceeds room (nothing is placed then).
[[nodiscard]] inline bool DecodeRun(BitReader& reader, const RunLookup& lookup, std::int32_t room,
                                    std::int32_t& run) {
  run = 0;
  for (;;) {
    if (reader.available() < kPeekBits) reader.Refill();
    const std::uint16_t entry = lookup[reader.Peek()];
    const unsigned codeLength = entry & 15u;
    // Length 0 marks an invalid code; a code longer than what is left would
    // need bytes past the end. One unsigned comparison catches both.
    if (codeLength - 1 >= static_cast<unsigned>(reader.available())) return false;
    reader.Skip(static_cast<int>(codeLength));
    const std::int32_t value = entry >> 4;
    run += value;
    if (run > room) return false;
    if (value < 64) return true;
  }
}

}  // namespace

std::uint8_t DecodeModifiedHuffman(const std::uint8_t* source, std::uint8_t* destination,
                                   std::int32_t sourceLength, std::int16_t rowCount,
                                   std::int16_t rowWidth, std::size_t destinationLength) {
  if (rowCount <= 0) return 1;
  if (sourceLength < 0) return 0;
  if (rowWidth <= 0) return 1;

  const std::size_t rowBytes = (static_cast<std::size_t>(rowWidth) + 7) / 8;
  // The rows' bytes, which a black run's 8-byte window may span; rows that
  // do not fit the destination are never decoded.
  const std::size_t rowsEnd =
      std::min(destinationLength, static_cast<std::size_t>(rowCount) * rowBytes);
  BitReader reader(source, static_cast<std::size_t>(sourceLength));
  for (std::int32_t rowIndex = 0; rowIndex < rowCount; ++rowIndex) {
    const std::size_t rowOffset = static_cast<std::size_t>(rowIndex) * rowBytes;
    if (!RangeFits(rowOffset, rowBytes, destinationLength)) return 0;
    std::uint8_t* row = destination + rowOffset;

    // White and black runs alternate from white; a row ends where its runs
    // reach rowWidth exactly, after a run of either colour.
    std::int32_t position = 0;
    for (;;) {
      std::int32_t run = 0;
      if (!DecodeRun(reader, kWhiteLookup, rowWidth - position, run)) return 0;
      position += run;
      if (position >= rowWidth) break;
      if (!DecodeRun(reader, kBlackLookup, rowWidth - position, run)) return 0;
      if (run > 0) PlaceBlackRun(row, rowsEnd - rowOffset, position, run);
      position += run;
      if (position >= rowWidth) break;
    }
    reader.AlignToByte();
  }
  return 1;
}

namespace {

struct ModifiedHuffmanBands {
  WholeStripBands whole;
};

// The strip's rows are cleared first: the decoder writes only black bits,
// and a row it does not reach stays white.
bool DecodeStripWhole(void* /*state*/, const std::uint8_t* source, std::uint32_t length,
                      std::uint8_t* window, const BandStrip& strip, std::uint32_t& decoded) {
  std::memset(window, 0, strip.bytes);
  const auto rows =
      static_cast<std::int16_t>(strip.bytes / static_cast<std::uint32_t>(strip.rowBytes));
  decoded = strip.bytes;
  return DecodeModifiedHuffman(source, window, static_cast<std::int32_t>(length), rows, strip.width,
                               strip.bytes) != 0;
}

void BeginBands(void* state, const BandStrip& strip) {
  BeginWholeStrip(static_cast<ModifiedHuffmanBands*>(state)->whole, strip);
}

BandStep NextBand(void* state, BandIo& io) {
  return NextWholeStripBand(static_cast<ModifiedHuffmanBands*>(state)->whole, state,
                            DecodeStripWhole, io);
}

std::uint32_t StripWindow(const BandStrip& strip, std::uint32_t /*bandBytes*/) {
  return strip.bytes;
}

}  // namespace

const BandDecoder kModifiedHuffmanBands{sizeof(ModifiedHuffmanBands), BeginBands, NextBand,
                                        StripWindow, false};

}  // namespace kvtiff
