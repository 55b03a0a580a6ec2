#include "codec/lzw.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec/stream_lzw.h"

#include "harness/code_streams.h"
#include "harness/generated_bytes.h"
#include "harness/tiff_fixtures.h"

namespace kvtiff {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- Building code streams by hand -------------------------------------

using testing::Code;
using testing::DecodeGuarded;
using testing::Decoder;
using testing::Exact;
using Outcome = testing::DecodeOutcome;
using testing::NineBit;
using testing::NoRepeatedPairs;
using testing::Pack;
using testing::Random;
using testing::Runs;
using testing::Text;

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Cut(Bytes bytes, std::size_t length) {
  bytes.resize(length);
  return bytes;
}

// The width of the code at `index` since the latest clear code (the first is
// index 0): the decoder's next free code is 258 + index - 1 by then, 511 at
// index 254, 1023 at 766 and 2047 at 1790.
unsigned WidthOfCode(std::size_t index) {
  return index < 254 ? 9 : index < 766 ? 10 : index < 1790 ? 11 : 12;
}

// Data codes in one table of an encoder: it adds strings 258 to 4092, one
// after each code, and starts a new table at the next code.
constexpr std::size_t kCodesPerTable = 3836;

// The exact stream for bytes that each make one code.
Bytes LiteralStream(const Bytes& literals) {
  std::vector<Code> codes{{256, 9}};
  std::size_t index = 0;
  for (std::size_t i = 0; i < literals.size(); ++i, ++index) {
    if (index == kCodesPerTable) {
      codes.push_back({256, 12});
      index = 0;
    }
    codes.push_back({literals[i], WidthOfCode(index)});
  }
  codes.push_back({257, WidthOfCode(index)});
  return Pack(codes);
}

// ---- Running the codecs within bounds ------------------------------------

// Work memory as callers lend it: holding whatever it held before, a
// different junk byte each call.
class Scratch {
 public:
  void* Lzw() {
    std::memset(lzw_.data(), ++junk_, lzw_.size());
    return lzw_.data();
  }
  StreamLzwNode* Nodes() {
    std::memset(static_cast<void*>(nodes_.data()), ++junk_, sizeof(nodes_));
    return nodes_.data();
  }

 private:
  alignas(4) std::array<std::uint8_t, kLzwTableBytes> lzw_;
  std::array<StreamLzwNode, kStreamLzwNodeCount> nodes_;
  std::uint8_t junk_ = 0;
};

Scratch& SharedScratch() {
  static Scratch* scratch = new Scratch;
  return *scratch;
}

int RunLzwDecode(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t sourceLength,
                 std::uint32_t destinationLength) {
  return LzwDecode(source, destination, sourceLength, destinationLength, SharedScratch().Lzw());
}

int RunStreamLzwDecode(const std::uint8_t* source, std::uint8_t* destination,
                       std::uint32_t sourceLength, std::uint32_t destinationLength) {
  return StreamLzwDecode(source, destination, sourceLength, destinationLength,
                         SharedScratch().Nodes());
}

Outcome LzwDecodeGuarded(const Bytes& source, std::uint32_t destinationLength) {
  return DecodeGuarded(RunLzwDecode, source, destinationLength);
}

// Encodes with a capacity of exactly LzwEncodeBound bytes; fails the test if
// that did not suffice.
Bytes EncodeLzw(const Bytes& source) {
  const std::uint32_t bound = LzwEncodeBound(static_cast<std::uint32_t>(source.size()));
  auto destination = std::make_unique<std::uint8_t[]>(bound);
  const auto input = Exact(source);
  std::uint32_t count = 0xDEADBEEF;
  EXPECT_TRUE(LzwEncode(input.get(), destination.get(), static_cast<std::uint32_t>(source.size()),
                        bound, count, SharedScratch().Lzw()));
  EXPECT_LE(count, bound);
  return Bytes(destination.get(), destination.get() + std::min(count, bound));
}

Bytes EncodeStreamLzw(const Bytes& source) {
  const std::uint32_t bound = StreamLzwEncodeBound(static_cast<std::uint32_t>(source.size()));
  auto destination = std::make_unique<std::uint8_t[]>(bound);
  const auto input = Exact(source);
  std::uint32_t count = 0xDEADBEEF;
  EXPECT_TRUE(StreamLzwEncode(input.get(), destination.get(),
                              static_cast<std::uint32_t>(source.size()), bound, count,
                              SharedScratch().Nodes()));
  EXPECT_LE(count, bound);
  return Bytes(destination.get(), destination.get() + std::min(count, bound));
}

// ---- libtiff as the reference --------------------------------------------

testing::StripFormat LzwStrip(std::uint32_t width, std::uint32_t rows, std::uint16_t samples) {
  return {static_cast<int>(width),
          static_cast<int>(rows),
          samples,
          8,
          samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK,
          COMPRESSION_LZW};
}

// One strip of width x rows pixels of `samples` bytes, as libtiff's LZW
// encoder writes it.
Bytes LibtiffEncode(const Bytes& pixels, std::uint32_t width, std::uint32_t rows,
                    std::uint16_t samples) {
  return testing::LibtiffEncodeStrip(LzwStrip(width, rows, samples), pixels);
}

// libtiff's reading of `strip` as the LZW data of a one-row image of
// `length` bytes; nullopt when it reports an error.
std::optional<Bytes> LibtiffDecode(const Bytes& strip, std::uint32_t length) {
  return testing::LibtiffDecodeStrip(LzwStrip(length, 1, 1), strip);
}

// ---- Generated data -----------------------------------------------------

// Smooth rows with a little noise, like a scanned photograph.
Bytes Photo(std::uint32_t width, std::uint32_t rows, std::uint16_t samples, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes;
  for (std::uint32_t y = 0; y < rows; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::uint16_t s = 0; s < samples; ++s) {
        bytes.push_back(static_cast<std::uint8_t>((x * (s + 1) + y * 2) / 3 + random() % 4));
      }
    }
  }
  return bytes;
}

// Black text on white: long runs broken by short marks.
Bytes Document(std::uint32_t width, std::uint32_t rows) {
  Bytes bytes;
  for (std::uint32_t y = 0; y < rows; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const bool ink = (y % 24 < 12) && ((x * 7 + y * 3) % 29 < 4) && (x % 200 < 150);
      bytes.push_back(ink ? 0 : 255);
    }
  }
  return bytes;
}

struct Sample {
  std::string name;
  Bytes bytes;
};

std::vector<Sample> GeneratedInputs() {
  std::vector<Sample> inputs{{"empty", {}}, {"abc", Text("abc")}, {"one byte", {0x42}}};
  for (std::size_t length : {1, 2, 3, 4, 127, 128, 129, 5000, 100000}) {
    inputs.push_back({"equal " + std::to_string(length), Bytes(length, 0xA7)});
  }
  for (std::size_t length = 120; length <= 136; ++length) {
    inputs.push_back({"random " + std::to_string(length), Random(length, 100 + length)});
  }
  for (std::size_t length : {253, 254, 255, 765, 766, 767, 1789, 1790, 1791, 3835, 3836, 3837, 3838,
                             7671, 7672, 7673, 32768}) {
    inputs.push_back({"no repeated pairs " + std::to_string(length), NoRepeatedPairs(length)});
  }
  for (unsigned seed = 1; seed <= 4; ++seed) {
    inputs.push_back({"random 20000 #" + std::to_string(seed), Random(20000, seed)});
    inputs.push_back({"runs 30000 #" + std::to_string(seed), Runs(30000, seed)});
    inputs.push_back({"four letters 50000 #" + std::to_string(seed), Random(50000, seed, 4)});
  }
  Bytes cycle;
  for (int i = 0; i < 256 * 40; ++i) cycle.push_back(static_cast<std::uint8_t>(i));
  inputs.push_back({"counting", cycle});
  inputs.push_back({"random 100000", Random(100000, 99)});
  inputs.push_back({"photo", Photo(300, 110, 3, 5)});
  inputs.push_back({"document", Document(1700, 60)});
  return inputs;
}

// ---- A model of the decoder --------------------------------------------

// The plainest reading of the decoder's contract, for comparison on any
// input: strings rebuilt from prefix links and written one byte at a time,
// each write checked against the destination's length. `written` receives
// how many bytes it wrote. With `marks`, each code that leaves decoding going
// on adds the bits read and the bytes written after it.
struct ModelMark {
  std::uint64_t bits;
  std::uint32_t written;
};

int ModelLzwDecode(const Bytes& source, std::uint8_t* destination, std::uint32_t length,
                   std::uint32_t& written, std::vector<ModelMark>* marks = nullptr) {
  std::uint64_t bit = 0;
  const auto take = [&](unsigned width, unsigned& code) {
    if (bit + width > source.size() * 8) return false;
    code = 0;
    for (unsigned i = 0; i < width; ++i, ++bit) {
      code = code << 1 | ((source[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    return true;
  };
  std::vector<int> prefix(4096, -1);
  std::vector<std::uint8_t> last(4096), first(4096);
  for (unsigned c = 0; c < 256; ++c) last[c] = first[c] = static_cast<std::uint8_t>(c);
  std::uint32_t& out = written;
  out = 0;
  const auto put = [&](std::uint8_t byte) {
    destination[out++] = byte;
    return out == length;
  };
  const auto mark = [&] {
    if (marks != nullptr) marks->push_back({bit, out});
  };
  std::vector<std::uint8_t> backwards;
  unsigned code = 0;
  for (;;) {
    for (;;) {
      if (!take(9, code)) return 0;
      if (code != 256) break;
      mark();
    }
    if (code == 257) return 1;
    if (code > 257) return 0;
    if (out == length || put(static_cast<std::uint8_t>(code))) return 1;
    mark();
    unsigned previous = code, next = 258, width = 9;
    for (;;) {
      if (!take(width, code)) return 0;
      if (code > next) return 0;
      if (code == 256) {
        mark();
        break;
      }
      if (code == 257) return 1;
      if (next < 4096) {
        prefix[next] = static_cast<int>(previous);
        first[next] = first[previous];
        last[next] = first[code == next ? previous : code];
        ++next;
        if (next == 511 || next == 1023 || next == 2047) ++width;
      }
      backwards.clear();
      for (int c = static_cast<int>(code); c >= 0; c = prefix[static_cast<unsigned>(c)]) {
        backwards.push_back(last[static_cast<unsigned>(c)]);
      }
      for (auto byte = backwards.rbegin(); byte != backwards.rend(); ++byte) {
        if (put(*byte)) return 1;
      }
      mark();
      previous = code;
    }
  }
}

// ---- The table operations -----------------------------------------------

TEST(LzwTableTest, ResetFormatsAnEmptyTable) {
  alignas(4) std::array<std::uint8_t, kLzwTableBytes> area;
  area.fill(0x5A);
  LzwTable& table = LzwResetTable(area.data());
  EXPECT_EQ(table.codeWidth, 9);
  EXPECT_EQ(table.clearCode, 256);
  EXPECT_EQ(table.endCode, 257);
  EXPECT_EQ(table.nextCode, 258);
  EXPECT_EQ(table.prevCode, -1);
  for (std::uint16_t code : {0, 97, 255, 256, 257}) {
    EXPECT_EQ(table.entries[code].prefix, -1);
    EXPECT_EQ(table.entries[code].suffix, code);
  }
  EXPECT_TRUE(std::all_of(std::begin(table.hashSlots), std::end(table.hashSlots),
                          [](std::uint16_t slot) { return slot == 0; }));
  EXPECT_EQ(table.entries[258].prefix, 0);
}

// The encoder widens once it has added codes 511, 1023 and 2047, never past
// 12 bits, and adds nothing to a full table.
TEST(LzwTableTest, AddStringWidensAfterCodes511_1023_2047) {
  alignas(4) std::array<std::uint8_t, kLzwTableBytes> area;
  LzwTable& table = LzwResetTable(area.data());
  table.prevCode = 97;
  std::vector<std::uint16_t> widenings;
  for (int i = 0; i < 4000; ++i) {
    const std::uint16_t width = table.codeWidth;
    LzwAddString(table, 98);
    if (table.codeWidth != width) widenings.push_back(table.nextCode);
  }
  EXPECT_EQ(widenings, (std::vector<std::uint16_t>{512, 1024, 2048}));
  EXPECT_EQ(table.nextCode, 4096);
  EXPECT_EQ(table.codeWidth, 12);
  EXPECT_EQ(table.entries[4095].prefix, 97);
  EXPECT_EQ(table.entries[4095].suffix, 98);
}

TEST(LzwTableTest, FindStringReservesTheSlotOfTheStringAddedNext) {
  alignas(4) std::array<std::uint8_t, kLzwTableBytes> area;
  LzwTable& table = LzwResetTable(area.data());
  EXPECT_EQ(LzwFindString(table, 'b'), -1) << "no previous code";
  table.prevCode = 'a';
  EXPECT_EQ(LzwFindString(table, 'b'), -1);
  LzwAddString(table, 'b');
  EXPECT_EQ(LzwFindString(table, 'b'), 258);
  EXPECT_EQ(LzwFindString(table, 'c'), -1);
  LzwAddString(table, 'c');
  EXPECT_EQ(LzwFindString(table, 'c'), 259);
  EXPECT_EQ(LzwFindString(table, 'b'), 258);
  EXPECT_EQ(std::count_if(std::begin(table.hashSlots), std::end(table.hashSlots),
                          [](std::uint16_t slot) { return slot != 0; }),
            2);
}

// ---- Decoding -----------------------------------------------------------

struct DecodeCase {
  const char* name;
  Bytes source;
  std::uint32_t destinationLength;
  int result;
  Bytes written;
};

TEST(LzwDecodeTest, HandMadeStreams) {
  const Bytes abc = NineBit({256, 97, 98, 99, 257});
  const DecodeCase cases[] = {
      {"abc, rest untouched", abc, 8, 1, Text("abc")},
      {"no leading clear code", NineBit({97, 98, 257}), 8, 1, Text("ab")},
      {"next code: previous string and its first byte", NineBit({256, 97, 258, 97, 257}), 8, 1,
       Text("aaaa")},
      {"next code after two literals", NineBit({256, 97, 98, 259, 257}), 8, 1, Text("abbb")},
      {"strings of strings", NineBit({256, 97, 98, 258, 260, 257}), 16, 1, Text("abababa")},
      {"clear code mid-strip restarts the table", NineBit({256, 97, 98, 256, 99, 258, 257}), 8, 1,
       Text("abccc")},
      {"clear codes then end", NineBit({256, 256, 257}), 8, 1, {}},
      {"end code first, without clear", NineBit({257}), 8, 1, {}},
      {"next code right after a clear", NineBit({256, 258, 257}), 8, 0, {}},
      {"next code right after a mid-strip clear", NineBit({256, 97, 256, 258, 257}), 8, 0,
       Text("a")},
      {"first code beyond the next code", NineBit({256, 300, 257}), 8, 0, {}},
      {"code beyond the next code", NineBit({256, 97, 98, 260, 257}), 8, 0, Text("ab")},
      {"cut in the middle of a code", Cut(abc, 4), 8, 0, Text("ab")},
      {"no end code", NineBit({256, 97, 98, 99}), 8, 0, Text("abc")},
      {"empty source", {}, 8, 0, {}},
      {"bytes after the end code are not read", Concat(abc, {0xFF, 0xFF}), 8, 1, Text("abc")},
      {"destination full in the middle of a string", NineBit({256, 97, 98, 258, 257}), 3, 1,
       Text("aba")},
      {"destination full: the end code is not needed", NineBit({256, 97, 98}), 2, 1, Text("ab")},
      {"destination of 0 bytes, at the first byte", abc, 0, 1, {}},
      {"destination of 0 bytes, after clear codes", NineBit({256, 256, 97}), 0, 1, {}},
      {"destination of 0 bytes, bad code first", NineBit({256, 300}), 0, 0, {}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LzwDecodeGuarded(c.source, c.destinationLength), (Outcome{c.result, c.written}));
  }
}

// A stream of literals up to the point where the decoder widens, then the end
// code: read at the wider width it ends the strip, at the narrower one it is
// a code beyond the table.
TEST(LzwDecodeTest, CodesWidenWhenTheNextCodeReaches511_1023_2047) {
  struct Case {
    std::size_t literals;  // the last one makes the next code 511, 1023, 2047
    unsigned endWidth;
    int result;
  };
  for (const Case& c : {Case{254, 10, 1}, Case{254, 9, 0}, Case{766, 11, 1}, Case{766, 10, 0},
                        Case{1790, 12, 1}, Case{1790, 11, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.literals << " literals, end code " << c.endWidth);
    const Bytes data = Random(c.literals, 3);
    std::vector<Code> codes{{256, 9}};
    for (std::size_t i = 0; i < data.size(); ++i) codes.push_back({data[i], WidthOfCode(i)});
    codes.push_back({257, c.endWidth});
    const Outcome outcome =
        LzwDecodeGuarded(Pack(codes), static_cast<std::uint32_t>(c.literals + 16));
    EXPECT_EQ(outcome.result, c.result);
    // Misread, the end code may name a string first.
    ASSERT_GE(outcome.written.size(), data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), outcome.written.begin()));
    if (c.result == 1) {
      EXPECT_EQ(outcome.written.size(), data.size());
    }
  }
}

// Once the next code is 4096 nothing is added, codes stay 12 bits wide and
// name strings of the full table, until a clear code starts over at 9 bits.
TEST(LzwDecodeTest, FullTableKeepsTwelveBitCodesUntilAClearCode) {
  const Bytes literals = Random(3839, 11);  // code i > 0 adds string 257 + i
  std::vector<Code> codes{{256, 9}};
  for (std::size_t i = 0; i < literals.size(); ++i) codes.push_back({literals[i], WidthOfCode(i)});
  Bytes want = literals;
  const auto add = [&](std::uint16_t stringCode) {
    const std::size_t i = stringCode - 257u;
    want.push_back(literals[i - 1]);
    want.push_back(literals[i]);
    codes.push_back({stringCode, 12});
  };
  add(4095);
  add(300);
  add(4095);
  codes.push_back({256, 12});
  for (std::uint16_t code : {97, 258, 257}) codes.push_back({code, 9});
  want.insert(want.end(), {'a', 'a', 'a'});
  EXPECT_EQ(LzwDecodeGuarded(Pack(codes), static_cast<std::uint32_t>(want.size() + 9)),
            (Outcome{1, want}));
}

// Each code names the string just made from the previous one: strings grow
// to the longest a table holds (3839 bytes), 7.4 MB in all.
TEST(LzwDecodeTest, LongestStringsAndADestinationFullWithinOne) {
  std::vector<Code> codes{{256, 9}, {97, 9}};
  std::size_t total = 1;
  for (std::uint16_t code = 258; code < 4096; ++code) {
    codes.push_back({code, WidthOfCode(code - 257u)});
    total += code - 256u;
  }
  codes.push_back({4095, 12});
  total += 3839;
  codes.push_back({257, 12});
  const Bytes stream = Pack(codes);
  for (const Decoder& decode : {Decoder(RunLzwDecode), Decoder(RunStreamLzwDecode)}) {
    for (std::size_t length : {total + 5, total, total - 1000}) {
      SCOPED_TRACE(length);
      const Outcome outcome = DecodeGuarded(decode, stream, static_cast<std::uint32_t>(length));
      EXPECT_EQ(outcome.result, 1);
      EXPECT_EQ(outcome.written.size(), std::min(total, length));
      EXPECT_TRUE(std::all_of(outcome.written.begin(), outcome.written.end(),
                              [](std::uint8_t b) { return b == 'a'; }));
    }
  }
}

// Streams no encoder writes end, within bounds, like the other decoder.
TEST(LzwDecodeTest, HostileStreamsEnd) {
  std::vector<Code> clears(200000, Code{256, 9});
  std::vector<Code> fullThenMax{{256, 9}};
  for (std::size_t i = 0; i < 3839; ++i) fullThenMax.push_back({0, WidthOfCode(i)});
  fullThenMax.insert(fullThenMax.end(), 100000, Code{4095, 12});
  struct Case {
    const char* name;
    Bytes source;
    std::uint32_t destinationLength;
    int result;
  };
  const Case cases[] = {
      {"all ones", Bytes(1 << 20, 0xFF), 4096, 0},
      {"all clear codes", Pack(clears), 1000, 0},
      {"all zeros: one literal per code", Bytes(1 << 20, 0x00), 1 << 21, 0},
      {"full table, then the highest code until the destination is full", Pack(fullThenMax), 150000,
       1},
      {"full table, then the highest code until the source ends", Pack(fullThenMax), 1 << 20, 0},
      {"noise", Random(1 << 20, 8), 1 << 20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = LzwDecodeGuarded(c.source, c.destinationLength);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome, DecodeGuarded(RunStreamLzwDecode, c.source, c.destinationLength));
  }
}

struct LibtiffStrip {
  std::string name;
  Bytes pixels;
  Bytes strip;
};

std::vector<LibtiffStrip> LibtiffStrips() {
  struct Image {
    const char* name;
    Bytes pixels;
    std::uint32_t width, rows;
    std::uint16_t samples;
  };
  const Image images[] = {
      {"photo rgb", Photo(200, 160, 3, 1), 200, 160, 3},
      {"photo gray", Photo(333, 64, 1, 2), 333, 64, 1},
      {"document", Document(1728, 58), 1728, 58, 1},
      {"noise", Random(40000, 21), 200, 200, 1},
      {"flat", Bytes(64 * 64, 0x80), 64, 64, 1},
      {"four levels", Random(30000, 22, 4), 300, 100, 1},
      {"single pixel", {0x11}, 1, 1, 1},
  };
  std::vector<LibtiffStrip> strips;
  for (const Image& image : images) {
    strips.push_back({image.name, image.pixels,
                      LibtiffEncode(image.pixels, image.width, image.rows, image.samples)});
    EXPECT_FALSE(strips.back().strip.empty()) << image.name;
  }
  return strips;
}

// libtiff's LZW strips decode to exactly what libtiff encoded.
TEST(LzwDecodeTest, DecodesLibtiffStrips) {
  for (const LibtiffStrip& s : LibtiffStrips()) {
    SCOPED_TRACE(s.name);
    const auto length = static_cast<std::uint32_t>(s.pixels.size());
    EXPECT_EQ(LzwDecodeGuarded(s.strip, length), (Outcome{1, s.pixels}));
    EXPECT_EQ(LzwDecodeGuarded(s.strip, length + 100), (Outcome{1, s.pixels}));
    EXPECT_EQ(DecodeGuarded(RunStreamLzwDecode, s.strip, length), (Outcome{1, s.pixels}));
  }
}

// Every code stream from either encoder decodes to its source with either
// decoder and with libtiff; the two encoders write the same bytes.
TEST(LzwCodecTest, EncodersAgreeAndEveryDecoderRestoresTheSource) {
  for (const Sample& input : GeneratedInputs()) {
    SCOPED_TRACE(input.name);
    const Bytes stream = EncodeLzw(input.bytes);
    EXPECT_EQ(EncodeStreamLzw(input.bytes), stream);
    const auto length = static_cast<std::uint32_t>(input.bytes.size());
    for (const Decoder& decode : {Decoder(RunLzwDecode), Decoder(RunStreamLzwDecode)}) {
      EXPECT_EQ(DecodeGuarded(decode, stream, length), (Outcome{1, input.bytes}));
      // With room to spare the end code has to be read right.
      EXPECT_EQ(DecodeGuarded(decode, stream, length + 40), (Outcome{1, input.bytes}));
    }
    if (length > 0) {
      EXPECT_EQ(LibtiffDecode(stream, length), input.bytes);
    }
  }
}

// ---- Encoding -----------------------------------------------------------

TEST(LzwEncodeTest, WritesExactStreams) {
  struct Case {
    std::string name;
    Bytes source;
    Bytes stream;
  };
  std::vector<Case> cases{
      {"empty", {}, {0x80, 0x40, 0x40}},
      {"abc", Text("abc"), {0x80, 0x18, 0x4C, 0x46, 0x38, 0x08}},
      {"aaaa", Text("aaaa"), {0x80, 0x18, 0x60, 0x46, 0x18, 0x08}},
  };
  // Inputs of one code per byte, among them those whose last code widens
  // the decoder's codes (the 254th, 766th, 1790th: for 254 bytes the end
  // code is the 10 bits after 2295 bits of 9-bit codes), and those that fill
  // a table: 3836 codes, a 12-bit clear code, then 9-bit codes again.
  for (std::size_t length :
       {1, 253, 254, 255, 765, 766, 767, 1789, 1790, 1791, 3835, 3836, 3837, 3840, 7672, 7673}) {
    const Bytes source = NoRepeatedPairs(length);
    cases.push_back(
        {"one code per byte, " + std::to_string(length), source, LiteralStream(source)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeLzw(c.source), c.stream);
    EXPECT_EQ(EncodeStreamLzw(c.source), c.stream);
  }
}

// Short of capacity, the encoder fills it with the start of its stream and
// says so.
TEST(LzwEncodeTest, StopsAtTheCapacity) {
  for (const Bytes& source :
       {Text("abc"), Random(1500, 4), Bytes(5000, 1), NoRepeatedPairs(4000)}) {
    const Bytes whole = EncodeLzw(source);
    const auto sourceLength = static_cast<std::uint32_t>(source.size());
    for (std::uint32_t capacity = 0; capacity <= whole.size(); ++capacity) {
      SCOPED_TRACE(::testing::Message() << source.size() << " bytes into " << capacity);
      auto destination = std::make_unique<std::uint8_t[]>(capacity);
      std::uint32_t count = 0xDEADBEEF;
      const bool fits = LzwEncode(source.data(), destination.get(), sourceLength, capacity, count,
                                  SharedScratch().Lzw());
      EXPECT_EQ(fits, capacity == whole.size());
      ASSERT_EQ(count, capacity);
      EXPECT_TRUE(std::equal(destination.get(), destination.get() + count, whole.begin()));
    }
  }
}

TEST(LzwEncodeTest, BoundCoversTheWorstCase) {
  struct Case {
    std::uint32_t sourceLength;
    std::uint32_t bound;
  };
  // 12 bits for each byte, the clear and end codes, and one clear code per
  // 3835 bytes; saturated where that passes 32 bits.
  for (const Case& c : {Case{0, 3}, Case{1, 5}, Case{3835, 5757}, Case{100000, 150042},
                        Case{0xFFFFFFFFu, 0xFFFFFFFFu}}) {
    EXPECT_EQ(LzwEncodeBound(c.sourceLength), c.bound) << c.sourceLength;
    EXPECT_EQ(StreamLzwEncodeBound(c.sourceLength), c.bound) << c.sourceLength;
  }
  // No repeated pairs: 12-bit codes nearly throughout.
  const Bytes worst = NoRepeatedPairs(32768);
  EXPECT_GE(EncodeLzw(worst).size() * 10, LzwEncodeBound(32768) * 9u);
}

// ---- Damaged strips -----------------------------------------------------

std::vector<Sample> RealStrips() {
  std::vector<Sample> strips;
  strips.push_back({"libtiff photo", LibtiffEncode(Photo(32, 24, 3, 9), 32, 24, 3)});
  strips.push_back({"libtiff document", LibtiffEncode(Document(400, 20), 400, 20, 1)});
  strips.push_back({"ours, four letters", EncodeLzw(Random(2500, 5, 4))});
  strips.push_back({"ours, one code per byte", EncodeLzw(NoRepeatedPairs(1200))});
  return strips;
}

Outcome StreamLzwDecodeGuarded(const Bytes& source, std::uint32_t destinationLength) {
  return DecodeGuarded(RunStreamLzwDecode, source, destinationLength);
}

// Cut at every length, a strip yields the bytes of every whole code before
// the cut (as the other decoder does) and result 0, or 1 once the
// destination is full.
TEST(LzwDecodeTest, TruncatedStripsKeepEveryWholeCode) {
  for (const Sample& strip : RealStrips()) {
    SCOPED_TRACE(strip.name);
    ASSERT_NO_FATAL_FAILURE(testing::ExpectCutsKeepEveryWholeCode(
        LzwDecodeGuarded, StreamLzwDecodeGuarded, strip.bytes));
  }
}

// Any byte of a strip damaged, the decoders agree and stay in bounds.
TEST(LzwDecodeTest, CorruptedStripsStayInBounds) {
  for (const Sample& strip : RealStrips()) {
    SCOPED_TRACE(strip.name);
    ASSERT_NO_FATAL_FAILURE(
        testing::ExpectDamageMatches(LzwDecodeGuarded, StreamLzwDecodeGuarded, strip.bytes));
  }
}

// Codes a decoder would take, mostly valid: literals, strings up to and
// including the next free code, now and then a clear code, and rarely the
// end code or a code beyond the table. `clears` 0 lets the table fill.
Bytes RandomCodeStream(std::size_t count, unsigned seed, unsigned clears) {
  std::mt19937 random(seed);
  std::vector<Code> codes{{256, 9}};
  std::size_t index = 0;  // codes since the last clear
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned next = static_cast<unsigned>(std::min<std::size_t>(257 + index, 4096));
    const unsigned width = WidthOfCode(index);
    const unsigned pick = random() % 1000;
    unsigned code;
    if (pick < clears) {
      code = 256;
    } else if (pick == 999) {
      code = random() % 2 ? 257u : std::min(next + 1, 4095u);
    } else if (pick < 450 || index == 0) {
      code = random() % 256;
    } else if (pick < 520) {
      code = next;  // the string being made
    } else {
      code = 258 + random() % (next - 257);
    }
    codes.push_back({static_cast<std::uint16_t>(code), width});
    index = code == 256 ? 0 : index + 1;
  }
  return Pack(codes);
}

// On streams valid, damaged and random, at destinations shorter and longer
// than the data, the decoder returns what the model returns and leaves the
// destination as the model leaves it, whatever the destination and the work
// area held before.
// Streams valid, damaged and random.
std::vector<Sample> ModelStreams() {
  std::vector<Sample> streams = RealStrips();
  streams.push_back({"libtiff photo rgb", LibtiffEncode(Photo(400, 16, 3, 3), 400, 16, 3)});
  streams.push_back({"ours, runs", EncodeLzw(Runs(30000, 7))});
  streams.push_back({"ours, random", EncodeLzw(Random(20000, 8))});
  streams.push_back({"libtiff document", LibtiffEncode(Document(1000, 40), 1000, 40, 1)});
  streams.push_back({"ours, long runs", EncodeLzw(Concat(Bytes(60000, 7), Runs(20000, 3)))});
  for (unsigned seed = 1; seed <= 6; ++seed) {
    streams.push_back({"random codes #" + std::to_string(seed),
                       RandomCodeStream(6000, seed, seed % 3 == 0 ? 0 : 4)});
  }
  std::mt19937 random(77);
  const std::size_t originals = streams.size();
  for (std::size_t i = 0; i < originals; ++i) {
    for (int damage = 0; damage < 6; ++damage) {
      Bytes damaged = streams[i].bytes;
      for (int flips = 0; flips <= damage; ++flips) {
        damaged[random() % damaged.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
      }
      if (damage % 2 == 1) damaged.resize(random() % damaged.size());
      streams.push_back({streams[i].name + ", damaged #" + std::to_string(damage), damaged});
    }
  }
  streams.push_back({"noise", Random(5000, 9)});
  return streams;
}

TEST(LzwDecodeTest, MatchesThePlainModel) {
  std::mt19937 random(78);
  Bytes destination;
  for (const Sample& stream : ModelStreams()) {
    SCOPED_TRACE(stream.name);
    const auto input = Exact(stream.bytes);
    const auto sourceLength = static_cast<std::uint32_t>(stream.bytes.size());
    destination.assign(1 << 17, 0);
    std::uint32_t decoded = 0;
    (void)ModelLzwDecode(stream.bytes, destination.data(), 1 << 17, decoded);
    std::vector<std::uint32_t> lengths{
        0,    1,           2,           15,      16,          17,           31,
        1000, decoded / 2, decoded - 1, decoded, decoded + 1, decoded + 15, decoded + 1000};
    for (int i = 0; i < 4; ++i) lengths.push_back(random() % (decoded + 1));
    for (std::uint32_t length : lengths) {
      if (length > (1 << 17)) continue;
      SCOPED_TRACE(length);
      const Bytes before = Random(length, length + sourceLength);
      Bytes expected = before;
      std::uint32_t written = 0;
      const int want = ModelLzwDecode(stream.bytes, expected.data(), length, written);
      auto exact = std::make_unique<std::uint8_t[]>(std::max<std::uint32_t>(length, 1));
      std::copy(before.begin(), before.end(), exact.get());
      const int got =
          LzwDecode(input.get(), exact.get(), sourceLength, length, SharedScratch().Lzw());
      ASSERT_EQ(got, want);
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(), exact.get()));
    }
  }
}

// Stopped after any code of a strip several kilobytes long, the decoder
// leaves the destination past its last string as it was, wherever that
// string ends. A strip cut at any byte is read up to its last whole code,
// then ends with 0: what the model did up to that code.
TEST(LzwDecodeTest, CutAfterAnyCodeOfALongStripMatchesTheModel) {
  const Bytes strip = LibtiffEncode(Photo(100, 32, 3, 4), 100, 32, 3);
  const std::uint32_t length = 100 * 32 * 3;
  const Bytes before = Random(length, 5);
  Bytes whole = before;
  std::uint32_t wholeWritten = 0;
  std::vector<ModelMark> marks;
  ASSERT_EQ(ModelLzwDecode(strip, whole.data(), length, wholeWritten, &marks), 1);
  ASSERT_EQ(wholeWritten, length);
  std::size_t reached = 0;  // marks wholly inside the cut
  Bytes got;
  for (std::size_t cut = 0; cut <= strip.size(); ++cut) {
    SCOPED_TRACE(cut);
    while (reached < marks.size() && marks[reached].bits <= cut * 8) ++reached;
    const auto input = Exact(Cut(strip, cut));
    got = before;
    const int result = LzwDecode(input.get(), got.data(), static_cast<std::uint32_t>(cut), length,
                                 SharedScratch().Lzw());
    if (reached == marks.size()) {
      // The cut may hold the code that fills the destination: ask the model.
      Bytes expected = before;
      std::uint32_t written = 0;
      ASSERT_EQ(result, ModelLzwDecode(Cut(strip, cut), expected.data(), length, written));
      ASSERT_EQ(got, expected);
      continue;
    }
    const std::uint32_t written = reached == 0 ? 0 : marks[reached - 1].written;
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(std::equal(got.begin(), got.begin() + written, whole.begin()));
    ASSERT_TRUE(std::equal(got.begin() + written, got.end(), before.begin() + written));
  }
}

// A strip decoded a band at a time, as a caller does it: the window given
// room when a band asks for it, and the source in pieces of at most
// pieceBytes bytes (0: all of it at once), each in memory of its own
// length. The bytes no band was decoded for read as zeros.
struct BandsDecoded {
  Bytes bytes;
  std::uint32_t decoded = 0;
  int result = -1;
};

void DecodeInBands(const Bytes& source, std::uint32_t stripLength, std::uint32_t bandBytes,
                   std::uint32_t capacity, std::uint32_t pieceBytes, BandsDecoded& out) {
  alignas(8) static std::array<std::uint8_t, kLzwTableBytes> area;
  std::memset(area.data(), 0x5A, area.size());
  LzwBandsBegin(area.data(), stripLength);
  std::vector<std::uint8_t> window(capacity, 0xEE);
  std::unique_ptr<std::uint8_t[]> piece;
  std::size_t pieceLength = 0;
  std::size_t read = 0;  // bytes of the source given so far
  const auto feed = [&] {
    const std::size_t kept = pieceLength - LzwBandsSourceUsed(area.data());
    const std::size_t more =
        std::min(source.size() - read, pieceBytes == 0 ? source.size() : pieceBytes - kept);
    auto next = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(kept + more, 1));
    if (kept > 0) std::memcpy(next.get(), piece.get() + pieceLength - kept, kept);
    if (more > 0) std::memcpy(next.get() + kept, source.data() + read, more);
    read += more;
    piece = std::move(next);
    pieceLength = kept + more;
    LzwBandsSource(area.data(), piece.get(), static_cast<std::uint32_t>(pieceLength),
                   read == source.size());
  };
  feed();
  bool shortBand = false;
  for (std::uint32_t at = 0; at < stripLength; at += bandBytes) {
    const std::uint32_t size = std::min(bandBytes, stripLength - at);
    LzwBand band{};
    for (;;) {
      band = LzwBandsNext(area.data(), window.data(), capacity, size);
      if (band.wantsSource) {
        ASSERT_LT(read, source.size());
        feed();
      } else if (band.needed != 0) {
        ASSERT_GT(band.needed, capacity);
        ASSERT_LE(LzwBandsWindowUsed(area.data()), capacity);
        capacity = band.needed;
        window.resize(capacity, 0xEE);
      } else {
        break;
      }
    }
    ASSERT_LE(band.decoded, size);
    ASSERT_LE(band.offset + size, capacity);
    ASSERT_FALSE(shortBand && band.decoded != 0);
    shortBand = shortBand || band.decoded < size;
    out.bytes.insert(out.bytes.end(), window.begin() + band.offset,
                     window.begin() + band.offset + band.decoded);
    out.bytes.resize(at + size, 0);
    out.decoded += band.decoded;
  }
  out.result = LzwBandsResult(area.data());
}

// Decoded a band at a time, in windows from the least a band needs up, from
// the source whole or in pieces, a strip gives the model's bytes, band
// after band, with scratch only where the model wrote nothing, and the
// model's result.
TEST(LzwBandsTest, GiveTheModelsBytesInAnyBands) {
  std::vector<Sample> streams = ModelStreams();
  // Clear codes early in bands longer than any string's table.
  streams.push_back({"literals, a table every 3836", LiteralStream(Random(90000, 3))});
  // Decoding over before any table: later bands get nothing.
  streams.push_back({"a bad first code", Pack({{256, 9}, {300, 9}})});
  std::mt19937 random(79);
  for (const Sample& stream : streams) {
    SCOPED_TRACE(stream.name);
    Bytes whole(1 << 17, 0);
    std::uint32_t decoded = 0;
    (void)ModelLzwDecode(stream.bytes, whole.data(), 1 << 17, decoded);
    for (const std::uint32_t stripLength : {decoded / 2 + 1, decoded, decoded + 700}) {
      Bytes expected(stripLength, 0);
      std::uint32_t written = 0;
      const int want = ModelLzwDecode(stream.bytes, expected.data(), stripLength, written);
      for (const std::uint32_t bandBytes : {1u, 61u, 4096u, 20000u, 70000u}) {
        struct Way {
          std::uint32_t capacity;
          std::uint32_t pieceBytes;
        };
        const Way ways[] = {
            {bandBytes + kLzwBandSlack, 0},
            {stripLength + kLzwBandSlack, 0},
            {bandBytes + kLzwBandSlack, 3 + static_cast<std::uint32_t>(random() % 400)},
        };
        for (const Way& way : ways) {
          SCOPED_TRACE(::testing::Message() << stripLength << " " << bandBytes << " "
                                            << way.capacity << " " << way.pieceBytes);
          BandsDecoded got;
          ASSERT_NO_FATAL_FAILURE(DecodeInBands(stream.bytes, stripLength, bandBytes, way.capacity,
                                                way.pieceBytes, got));
          ASSERT_EQ(got.decoded, written);
          ASSERT_EQ(got.bytes, expected);
          // A strip of no bytes has no band to end in.
          if (stripLength > 0) {
            ASSERT_EQ(got.result, want);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kvtiff
