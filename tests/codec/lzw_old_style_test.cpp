#include "codec/lzw_old_style.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec/lzw.h"
#include "harness/code_streams.h"
#include "harness/generated_bytes.h"
#include "harness/old_style_lzw.h"
#include "harness/tiff_fixtures.h"

namespace kvtiff {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Outcome = testing::DecodeOutcome;
using testing::DecodeGuarded;
using testing::EncodeOldStyleLzw;
using testing::LowFirstCode;
using testing::NoRepeatedPairs;
using testing::PackLowFirst;
using testing::Random;
using testing::Runs;
using testing::Text;

// Smooth rows with a little noise, like a scanned photograph.
Bytes Photo(std::uint32_t width, std::uint32_t rows, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes;
  for (std::uint32_t y = 0; y < rows; ++y) {
    for (std::uint32_t x = 0; x < width * 3; ++x) {
      bytes.push_back(static_cast<std::uint8_t>((x + y * 2) / 3 + random() % 4));
    }
  }
  return bytes;
}

// Work memory as callers lend it: holding whatever it held before, a
// different junk byte each call.
int RunOldStyle(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t sourceLength,
                std::uint32_t destinationLength) {
  alignas(4) static std::array<std::uint8_t, kLzwTableBytes> area;
  static std::uint8_t junk = 0;
  area.fill(++junk);
  return LzwDecodeOldStyle(source, destination, sourceLength, destinationLength, area.data());
}

Outcome Decode(const Bytes& source, std::uint32_t destinationLength) {
  return DecodeGuarded(RunOldStyle, source, destinationLength);
}

Outcome Model(const Bytes& source, std::uint32_t destinationLength) {
  const auto r = testing::ModelDecodeOldStyle(source.data(), source.size(), destinationLength);
  return {r.result, r.written};
}

// libtiff's reading of strip as the LZW data of a one-row image of length
// bytes; nullopt when it reports an error.
std::optional<Bytes> LibtiffDecode(const Bytes& strip, std::uint32_t length) {
  return testing::LibtiffDecodeStrip(
      {static_cast<int>(length), 1, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW}, strip);
}

// The literal codes of bytes that each make one code, clear and end around
// them, widths by the decoder's next free code.
std::vector<LowFirstCode> LiteralCodes(const Bytes& literals) {
  std::vector<LowFirstCode> codes{{256, 9}};
  for (std::size_t i = 0; i < literals.size(); ++i) {
    codes.push_back({literals[i], testing::OldStyleWidth(258 + (i == 0 ? 0 : i - 1))});
  }
  codes.push_back(
      {257, testing::OldStyleWidth(258 + (literals.empty() ? 0 : literals.size() - 1))});
  return codes;
}

TEST(OldStyleLzwTest, RecognisedByTheFirstTwoBytes) {
  struct Case {
    Bytes strip;
    bool oldStyle;
  };
  const Case cases[] = {
      {{0x00, 0x01}, true},
      {{0x00, 0xC3, 0x88}, true},
      {{0x00, 0xFF}, true},
      {{0x00, 0x02, 0xFF}, false},
      {{0x80, 0x01}, false},
      {{0x01, 0x01}, false},
      {{0x00}, false},
      {{}, false},
      {Text("\x80\x18\x4C\x46\x38\x08"), false},  // "abc" in the usual form
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.strip));
    const auto exact = testing::Exact(c.strip);
    EXPECT_EQ(IsOldStyleLzw(exact.get(), static_cast<std::uint32_t>(c.strip.size())), c.oldStyle);
  }
  // Whatever the data, our test encoder's strips are recognised and the
  // usual encoder's are not.
  alignas(4) static std::array<std::uint8_t, kLzwTableBytes> area;
  for (const Bytes& data : {Bytes{}, Text("a"), Random(3000, 1), Bytes(500, 0xFF)}) {
    const Bytes old = EncodeOldStyleLzw(data);
    EXPECT_TRUE(IsOldStyleLzw(old.data(), static_cast<std::uint32_t>(old.size())));
    Bytes usual(LzwEncodeBound(static_cast<std::uint32_t>(data.size())));
    std::uint32_t count = 0;
    ASSERT_TRUE(LzwEncode(data.data(), usual.data(), static_cast<std::uint32_t>(data.size()),
                          static_cast<std::uint32_t>(usual.size()), count, area.data()));
    EXPECT_FALSE(IsOldStyleLzw(usual.data(), count));
  }
}

TEST(OldStyleLzwTest, WorkedExample) {
  const Bytes abc{0x00, 0xC3, 0x88, 0x19, 0x13, 0x10};
  EXPECT_EQ(PackLowFirst({{256, 9}, {97, 9}, {98, 9}, {99, 9}, {257, 9}}), abc);
  EXPECT_EQ(EncodeOldStyleLzw(Text("abc")), abc);
  EXPECT_EQ(Decode(abc, 10), (Outcome{1, Text("abc")}));
}

TEST(OldStyleLzwTest, HandMadeStreams) {
  const auto nine = [](std::initializer_list<std::uint16_t> values) {
    std::vector<LowFirstCode> codes;
    for (std::uint16_t v : values) codes.push_back({v, 9});
    return PackLowFirst(codes);
  };
  struct Case {
    const char* name;
    Bytes strip;
    std::uint32_t room;
    Outcome want;
  };
  const Case cases[] = {
      // 258 is "ab", 259 "ba"; 260 names the string made in its own step:
      // "ab" and its own first byte.
      {"strings", nine({256, 97, 98, 258, 260, 257}), 20, {1, Text("abababa")}},
      {"next free code names previous + its first byte",
       nine({256, 97, 258, 257}),
       9,
       {1, Text("aaa")}},
      {"no clear at the start", nine({120, 121, 258, 257}), 9, {1, Text("xyxy")}},
      {"clears in a row", nine({256, 256, 256, 65, 256, 66, 257}), 9, {1, Text("AB")}},
      {"clear forgets the strings", nine({256, 97, 98, 256, 99, 259, 257}), 9, {0, Text("abc")}},
      {"end first", nine({256, 257, 97}), 9, {1, {}}},
      {"code beyond the next free one", nine({256, 97, 98, 260, 97}), 9, {0, Text("ab")}},
      {"next free code right after a clear", nine({256, 97, 256, 258, 257}), 9, {0, Text("a")}},
      {"string code first", nine({256, 300, 257}), 9, {0, {}}},
      {"no end code", nine({256, 97, 98}), 9, {0, Text("ab")}},
      {"empty", {}, 9, {0, {}}},
      {"one byte", {0x00}, 9, {0, {}}},
      {"destination full within a string",
       nine({256, 97, 98, 258, 258, 257}),
       5,
       {1, Text("ababa")}},
      {"destination full at a literal", nine({256, 97, 98, 99, 100}), 3, {1, Text("abc")}},
      {"no room at all", nine({256, 97, 257}), 0, {1, {}}},
      {"no room, end first", nine({256, 257}), 0, {1, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(c.strip, c.room), c.want);
    EXPECT_EQ(Model(c.strip, c.room), c.want);
    // The counted form says how far it wrote, a string cut by the end of
    // the destination included.
    alignas(4) std::array<std::uint8_t, kLzwTableBytes> area{};
    Bytes out(c.room);
    std::uint32_t written = 99;
    (void)LzwDecodeOldStyleCounted(c.strip.data(), out.data(),
                                   static_cast<std::uint32_t>(c.strip.size()), c.room, area.data(),
                                   written);
    EXPECT_EQ(written, c.want.written.size());
  }
}

// Codes widen when the next free code reaches 512, 1024 and 2048, one code
// later than in the usual form. libtiff reads each stream as we do; the same
// codes widened one code early are misread.
TEST(OldStyleLzwTest, CodesWidenWhenTheNextCodeReaches512_1024_2048) {
  for (std::size_t literals : {254, 255, 256, 766, 767, 768, 1790, 1791, 1792, 3000}) {
    SCOPED_TRACE(literals);
    const Bytes data = NoRepeatedPairs(literals);
    const std::vector<LowFirstCode> codes = LiteralCodes(data);
    const Bytes strip = PackLowFirst(codes);
    EXPECT_EQ(strip, EncodeOldStyleLzw(data));
    const auto length = static_cast<std::uint32_t>(literals);
    EXPECT_EQ(Decode(strip, length + 10), (Outcome{1, data}));
    EXPECT_EQ(LibtiffDecode(strip, length), data);

    // Widened one code early, as the usual form does, the codes from the
    // widening on are misread.
    if (literals >= 255) {
      std::vector<LowFirstCode> early = codes;
      for (std::size_t i = 1; i < early.size(); ++i) {
        early[i].width = testing::OldStyleWidth(258 + i - 1);
      }
      const Bytes misplaced = PackLowFirst(early);
      const Outcome outcome = Decode(misplaced, length + 10);
      EXPECT_EQ(outcome, Model(misplaced, length + 10));
      EXPECT_NE(outcome, (Outcome{1, data}));
    }
  }
}

// Once the next code is 4096 nothing is added, codes stay 12 bits wide and
// name strings of the full table, until a clear code starts over at 9 bits.
TEST(OldStyleLzwTest, FullTableKeepsTwelveBitCodesUntilAClearCode) {
  const Bytes literals = Random(3839, 11);  // code i > 0 adds string 257 + i
  std::vector<LowFirstCode> codes = LiteralCodes(literals);
  codes.pop_back();
  Bytes want = literals;
  // Each names a string of the full table; none adds one.
  for (std::uint16_t code : {4095, 300, 4094, 4095}) {
    codes.push_back({code, 12});
    const std::size_t i = code - 257u;  // string 257 + i is literals i - 1, i
    want.push_back(literals[i - 1]);
    want.push_back(literals[i]);
  }
  codes.push_back({256, 12});
  codes.push_back({65, 9});
  codes.push_back({258, 9});  // the next free code again: "AA"
  codes.push_back({257, 9});
  want.insert(want.end(), {65, 65, 65});
  const Bytes strip = PackLowFirst(codes);
  EXPECT_EQ(Decode(strip, 10000), (Outcome{1, want}));
  EXPECT_EQ(Model(strip, 10000), (Outcome{1, want}));
  EXPECT_EQ(LibtiffDecode(strip, static_cast<std::uint32_t>(want.size())), want);
}

// Each code names the string just made from the previous one: strings grow
// to the longest a table holds, and a destination that fills within one of
// them ends decoding with 1.
TEST(OldStyleLzwTest, LongestStrings) {
  std::vector<LowFirstCode> codes{{256, 9}, {7, 9}};
  Bytes want{7};
  for (std::size_t next = 258; next < 4096; ++next) {
    codes.push_back({static_cast<std::uint16_t>(next), testing::OldStyleWidth(next)});
    want.insert(want.end(), next - 256, 7);
  }
  codes.push_back({4095, 12});  // the longest string, once more
  want.insert(want.end(), 4095 - 256, 7);
  codes.push_back({257, 12});
  const Bytes strip = PackLowFirst(codes);
  const auto total = static_cast<std::uint32_t>(want.size());
  EXPECT_EQ(Decode(strip, total), (Outcome{1, want}));
  for (std::uint32_t room : {total - 1, total - 3838, total - 3839, 5000u}) {
    SCOPED_TRACE(room);
    EXPECT_EQ(Decode(strip, room), (Outcome{1, Bytes(want.begin(), want.begin() + room)}));
  }
}

struct Sample {
  std::string name;
  Bytes bytes;
};

std::vector<Sample> Inputs() {
  std::vector<Sample> inputs{{"empty", {}}, {"abc", Text("abc")}, {"one byte", {0x42}}};
  for (std::size_t length : {2, 3, 100, 5000, 100000}) {
    inputs.push_back({"equal " + std::to_string(length), Bytes(length, 0xA7)});
  }
  for (unsigned seed = 1; seed <= 3; ++seed) {
    inputs.push_back({"random 20000 #" + std::to_string(seed), Random(20000, seed)});
    inputs.push_back({"runs 30000 #" + std::to_string(seed), Runs(30000, seed)});
    inputs.push_back({"four letters 50000 #" + std::to_string(seed), Random(50000, seed, 4)});
  }
  inputs.push_back({"no repeated pairs", NoRepeatedPairs(32768)});
  inputs.push_back({"photo", Photo(300, 110, 5)});
  return inputs;
}

// What the encoder wrote comes back, from us and from libtiff, with tables
// that start over before they fill and with tables that fill up.
TEST(OldStyleLzwTest, DecodesWhatLibtiffDecodes) {
  for (const Sample& input : Inputs()) {
    for (std::size_t limit : {4094, 4096, 600}) {
      SCOPED_TRACE(input.name + ", table limit " + std::to_string(limit));
      const Bytes strip = EncodeOldStyleLzw(input.bytes, limit);
      const auto length = static_cast<std::uint32_t>(input.bytes.size());
      EXPECT_EQ(Decode(strip, length + 64), (Outcome{1, input.bytes}));
      if (length > 0) {
        EXPECT_EQ(LibtiffDecode(strip, length), input.bytes);
      }
    }
  }
}

std::vector<Sample> Strips() {
  return {{"photo", EncodeOldStyleLzw(Photo(24, 20, 9))},
          {"four letters", EncodeOldStyleLzw(Random(2500, 5, 4))},
          {"one code per byte", EncodeOldStyleLzw(NoRepeatedPairs(700))},
          {"small tables", EncodeOldStyleLzw(Random(1500, 6, 16), 300)}};
}

// Cut at every length, a strip yields the bytes of every whole code before
// the cut and result 0, or 1 once the destination is full.
TEST(OldStyleLzwTest, TruncatedStripsKeepEveryWholeCode) {
  for (const Sample& strip : Strips()) {
    SCOPED_TRACE(strip.name);
    ASSERT_NO_FATAL_FAILURE(testing::ExpectCutsKeepEveryWholeCode(Decode, Model, strip.bytes));
  }
}

// Any byte of a strip damaged, the decoder does what the format's rules say
// and stays in bounds.
TEST(OldStyleLzwTest, CorruptedStripsStayInBounds) {
  for (const Sample& strip : Strips()) {
    SCOPED_TRACE(strip.name);
    ASSERT_NO_FATAL_FAILURE(testing::ExpectDamageMatches(Decode, Model, strip.bytes));
  }
}

}  // namespace
}  // namespace kvtiff
