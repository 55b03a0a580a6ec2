/*
 * Checks PackBits decoding and encoding against hand-worked byte tables, libtiff's own codec and
 * damaged input. Decoders write into buffers bordered by kFill bytes, so a case can check both
 * what was produced and that nothing else changed. Encoded rows go back through libtiff and the
 * byte decoders, and the measured size has to equal the encoded size. The damage fixture encodes
 * one image, then replays its strip cut short or with a byte replaced. Random images come from
 * fixed seeds, so a failing trial can be repeated.
 */
#include "codec/packbits.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "harness/tiff_fixtures.h"

namespace kvtiff {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Values wrap modulo 256 because the counter is a byte: Iota(0, 130) ends in 0x80, 0x81. Up to 256
// bytes the values are all different, which is what makes the result a run-free literal.
Bytes Iota(int first, int count) {
  Bytes out(static_cast<std::size_t>(count));
  std::iota(out.begin(), out.end(), static_cast<std::uint8_t>(first));
  return out;
}

// A destination with guard bytes on both sides, filled with a byte that no
// test writes, so that both writes outside it and writes past the reported
// position show.
constexpr std::uint8_t kFill = 0xCC;
// A stray write shows only if it lands within 16 bytes of the destination; anything further off is
// left to the sanitizer build.
constexpr std::size_t kGuard = 16;

// Pointers handed out by begin() and end() stay valid for the object's life, since buffer_ is
// never resized. The methods that take a pointer expect one into this same buffer.
class Guarded {
 public:
  explicit Guarded(std::size_t size) : buffer_(size + 2 * kGuard, kFill), size_(size) {}
  std::uint8_t* begin() { return buffer_.data() + kGuard; }
  std::uint8_t* end() { return begin() + size_; }
  // The offset of `to` is measured from the start of buffer_ and so includes the leading guard:
  // begin() + 3 is index 19, and the copy covers indexes 16 to 18. `to` must not lie before
  // begin(), or the range would be reversed.
  Bytes Prefix(const std::uint8_t* to) const {
    return Bytes(buffer_.begin() + kGuard, buffer_.begin() + (to - buffer_.data()));
  }
  Bytes Contents() const { return Bytes(buffer_.begin() + kGuard, buffer_.end() - kGuard); }
  // The guards, and everything from `from` to the end, are still kFill.
  bool UntouchedFrom(const std::uint8_t* from) const {
    // The second range runs to the end of buffer_, not of the destination, so the trailing guard
    // is part of it. Passing end() therefore checks the two guards alone.
    const auto first = buffer_.begin() + (from - buffer_.data());
    return std::all_of(buffer_.begin(), buffer_.begin() + kGuard,
                       [](std::uint8_t b) { return b == kFill; }) &&
           std::all_of(first, buffer_.end(), [](std::uint8_t b) { return b == kFill; });
  }

 private:
  Bytes buffer_;
  std::size_t size_;
};

// ---------------------------------------------------------------------------
// DecodePackBits.

struct StripDecoded {
  // Bytes from the start of the destination up to the position the decoder reported, followed by
  // how many source bytes it moved past.
  Bytes output;
  std::size_t consumed;
};

// The source is copied to a buffer of exactly its length, so that the
// sanitizer build sees any read past it.
StripDecoded RunDecodePackBits(const Bytes& source, std::size_t room, std::int32_t count) {
  const Bytes exact(source);
  Guarded destination(room);
  // The decoder moves both pointers, and their final positions are its only report: there is no
  // result code. They have to be variables of their own, as the starting points are needed again
  // to work out the lengths.
  const std::uint8_t* in = exact.data();
  std::uint8_t* out = destination.begin();
  DecodePackBits(in, exact.data() + exact.size(), out, destination.end(), count);
  EXPECT_GE(in, exact.data());
  EXPECT_LE(in, exact.data() + exact.size());
  EXPECT_GE(out, destination.begin());
  EXPECT_LE(out, destination.end());
  EXPECT_TRUE(destination.UntouchedFrom(out)) << "written outside what was reported";
  return {destination.Prefix(out), static_cast<std::size_t>(in - exact.data())};
}

// A header is a signed byte n. From 0 up, n + 1 literal bytes follow; from -1 to -127, the next
// byte is repeated 1 - n times, so 0xFE (-2) gives 3 copies and 0x81 (-127) gives 128. The header
// -128 produces nothing and is skipped alone, without a data byte.
TEST(DecodePackBits, Cases) {
  struct Case {
    const char* name;
    Bytes source;
    std::size_t room;
    std::int32_t count;
    Bytes output;
    std::size_t consumed;
  };
  // `count` is a target tested between runs, not a limit on output. With count 4, a literal of 3
  // is not enough, so the following run of 2 is written whole and 5 bytes come out. The
  // destination is the hard limit: a run that meets it is cut. A cut literal consumes just the
  // bytes that were copied (header + 2 = 3), while a cut replicate run still consumes its header
  // and byte.
  const Case cases[] = {
      {"literal", {0x02, 0x41, 0x42, 0x43}, 64, 3, {0x41, 0x42, 0x43}, 4},
      {"replicate", {0xFE, 0x41}, 64, 3, {0x41, 0x41, 0x41}, 2},
      {"-128 is skipped", {0x80, 0x00, 0x41}, 64, 1, {0x41}, 3},
      {"last run written whole",
       {0x02, 0x41, 0x42, 0x43, 0xFF, 0x44},
       64,
       4,
       {0x41, 0x42, 0x43, 0x44, 0x44},
       6},
      {"count 0 decodes one run",
       {0x02, 0x41, 0x42, 0x43, 0xFF, 0x44},
       64,
       0,
       {0x41, 0x42, 0x43},
       4},
      {"negative count decodes one run", {0xFF, 0x44, 0x00, 0x45}, 64, -5, {0x44, 0x44}, 2},
      {"stops after the run that reaches count", {0x00, 0x41, 0x80, 0x00, 0x42}, 64, 1, {0x41}, 2},
      {"-128 between runs", {0x00, 0x41, 0x80, 0x00, 0x42}, 64, 2, {0x41, 0x42}, 5},
      {"127 bytes past count", {0x81, 0x55}, 200, 1, Bytes(128, 0x55), 2},
      // Bounds.
      {"source ends before a header", {0x00, 0x41}, 64, 5, {0x41}, 2},
      {"source ends inside a literal", {0x05, 0x41, 0x42}, 64, 6, {0x41, 0x42}, 3},
      {"source ends before the byte to repeat", {0xFE}, 64, 3, {}, 1},
      {"only -128 headers", {0x80, 0x80}, 64, 3, {}, 2},
      {"empty source", {}, 64, 3, {}, 0},
      {"destination cuts a replicate run", {0xFE, 0x41, 0x00, 0x42}, 2, 4, {0x41, 0x41}, 2},
      {"destination cuts a literal", {0x02, 0x41, 0x42, 0x43}, 2, 3, {0x41, 0x42}, 3},
      {"destination full before a header", {0x00, 0x41, 0x00, 0x42}, 1, 2, {0x41}, 2},
      {"run overshoot cut by the destination", {0x81, 0x55}, 3, 1, {0x55, 0x55, 0x55}, 2},
      {"no destination", {0x00, 0x41}, 0, 1, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StripDecoded decoded = RunDecodePackBits(c.source, c.room, c.count);
    EXPECT_EQ(decoded.output, c.output);
    EXPECT_EQ(decoded.consumed, c.consumed);
  }
}

// ---------------------------------------------------------------------------
// libtiff as the reference, on 8-bit grey strips.

testing::StripFormat GreyStrip(int width, int height) {
  return {width, height, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS};
}
Bytes LibtiffEncode(const Bytes& rows, int width, int height) {
  return testing::LibtiffEncodeStrip(GreyStrip(width, height), rows);
}
// A strip libtiff rejects becomes an empty vector, which then differs from the non-empty image it
// is compared with, so the failure shows in the comparison.
Bytes LibtiffDecode(const Bytes& strip, int width, int height) {
  return testing::LibtiffDecodeStrip(GreyStrip(width, height), strip).value_or(Bytes{});
}

// Bytes in styles that give each kind of run: noise, short repeats, long
// repeats, a constant, alternation, and runs of lengths near 128.
Bytes RandomBytes(std::mt19937& random, std::size_t size) {
  // The style is drawn once per call, so one buffer has one character throughout, and covering the
  // styles takes several trials.
  Bytes out;
  const int style = random() % 6;
  while (out.size() < size) {
    std::size_t run = 1;
    std::uint8_t value = static_cast<std::uint8_t>(random());
    switch (style) {
      case 0:
        break;
      case 1:
        run = 1 + random() % 4;
        break;
      case 2:
        // Up to 300 equal bytes, which is more than one run can hold, so the encoder has to split:
        // 300 becomes 128 + 128 + 44.
        run = 1 + random() % 300;
        break;
      case 3:
        run = size;
        value = 0x5A;
        break;
      case 4:
        // Parity of the output position picks the value, and run stays 1, so neighbours always
        // differ and no replicate run is possible.
        value = out.size() % 2 ? 0x11 : 0x22;
        break;
      default:
        // Lengths 126 to 131 lie on both sides of the 128-byte limit. With just three values,
        // neighbouring runs often share one and merge into a longer repeat.
        run = 126 + random() % 6;
        value = static_cast<std::uint8_t>(random() % 3);
        break;
    }
    // Clipping to the space left makes the result exactly `size` bytes long; it also lets the
    // constant style ask for the whole size in one step.
    out.insert(out.end(), std::min(run, size - out.size()), value);
  }
  return out;
}

TEST(DecodePackBitsLibtiff, DecodesLibtiffStripsAsLibtiffDoes) {
  std::mt19937 random(3);
  // The widths around 128 and 257 put row ends just before, at and just after the point where a
  // full run ends.
  for (int width : {1, 2, 3, 127, 128, 129, 130, 257, 1000}) {
    for (int trial = 0; trial < 6; ++trial) {
      const int height = 1 + random() % 40;
      const Bytes rows = RandomBytes(random, static_cast<std::size_t>(width) * height);
      const Bytes strip = LibtiffEncode(rows, width, height);
      ASSERT_FALSE(strip.empty());
      // libtiff has to reproduce the image from its own strip first. Without this a fault in the
      // fixtures would look like a fault in the decoder under test.
      ASSERT_EQ(LibtiffDecode(strip, width, height), rows);
      SCOPED_TRACE(::testing::Message() << width << " x " << height);
      // Room and count both equal the image size, so the decoder can neither overshoot nor stop
      // early unnoticed. Comparing `consumed` with the strip size shows that no encoded bytes were
      // left over.
      const StripDecoded decoded =
          RunDecodePackBits(strip, rows.size(), static_cast<std::int32_t>(rows.size()));
      EXPECT_EQ(decoded.output, rows);
      EXPECT_EQ(decoded.consumed, strip.size());
      Bytes bounded(rows.size());
      EXPECT_EQ(DecodePackBitsBounded(strip.data(), bounded.data(),
                                      static_cast<std::int32_t>(strip.size()),
                                      static_cast<std::int32_t>(bounded.size())),
                1);
      EXPECT_EQ(bounded, rows);
    }
  }
}

TEST(DecodePackBitsLibtiff, CountsBeyond32767) {
  std::mt19937 random(5);
  const int width = 500;
  // 45000 is more than an int16_t can hold, so this passes only if the count and the positions are
  // kept in wider types all the way through.
  const int height = 90;  // 45000 bytes
  const Bytes rows = RandomBytes(random, static_cast<std::size_t>(width) * height);
  const Bytes strip = LibtiffEncode(rows, width, height);
  const StripDecoded decoded =
      RunDecodePackBits(strip, rows.size(), static_cast<std::int32_t>(rows.size()));
  EXPECT_EQ(decoded.output, rows);
  EXPECT_EQ(decoded.consumed, strip.size());
}

// ---------------------------------------------------------------------------
// The encoder.

Bytes EncodeRow(const Bytes& row) {
  // Row lengths are narrowed to int16_t below, here and in MeasureRow, so a row must not exceed
  // 32767 bytes. The encoder advances `destination` past what it wrote; the distance from the
  // start is the encoded length, to which the buffer is then cut.
  Bytes out(PackBitsRowBound(static_cast<std::int32_t>(row.size())) + 1, kFill);
  std::uint8_t* destination = out.data();
  const std::uint8_t* end = out.data() + out.size();
  EXPECT_EQ(
      EncodePackBitsRows(row.data(), &destination, &end, 1, static_cast<std::int16_t>(row.size()),
                         static_cast<std::uint16_t>(row.size())),
      1);
  out.resize(static_cast<std::size_t>(destination - out.data()));
  return out;
}

std::uint16_t MeasureRow(const Bytes& row, std::uint16_t initial = 0) {
  // The measured length is added to what the variable already holds, so it has to be initialised;
  // `initial` lets a test see the addition.
  std::uint16_t size = initial;
  MeasurePackBitsRows(row.data(), &size, 1, static_cast<std::int16_t>(row.size()),
                      static_cast<std::uint16_t>(row.size()));
  return size;
}

TEST(EncodePackBitsRows, RunChoices) {
  struct Case {
    const char* name;
    Bytes row;
    Bytes encoded;
  };
  const Bytes distinct127 = Iota(0x10, 127);
  const Bytes distinct126 = Iota(0x10, 126);
  // The table fixes which of several valid encodings is chosen. Inside a literal, a pair stays
  // literal but three equal bytes end it. A pair does become a run at the end of the row: {1, 2,
  // 3, 3} gives 0x01 1 2, then 0xFF 3. A literal reaches at most 128 bytes, and if that reach ends
  // in a pair, the pair is left for the next run: after 126 different bytes, 7 7 7 is coded as
  // 0xFE 7. With 127 before it, only the first 7 fits and closes the literal.
  const Case cases[] = {
      {"all different", {1, 2, 3, 4, 5}, {0x04, 1, 2, 3, 4, 5}},
      {"all equal", {7, 7, 7, 7, 7}, {0xFC, 7}},
      {"pair at the start stays literal", {1, 1, 2, 3}, {0x03, 1, 1, 2, 3}},
      {"pair inside stays literal", {1, 2, 2, 3}, {0x03, 1, 2, 2, 3}},
      {"three equal inside end the literal", {1, 2, 2, 2, 3}, {0x00, 1, 0xFE, 2, 0x00, 3}},
      {"pair", {1, 1}, {0xFF, 1}},
      {"two different", {1, 2}, {0x01, 1, 2}},
      {"one byte", {5}, {0x00, 5}},
      {"pair at the row's end", {1, 2, 3, 3}, {0x01, 1, 2, 0xFF, 3}},
      {"pair at the start, third differs", {3, 3, 1}, {0x02, 3, 3, 1}},
      {"pair at the end of reach", {1, 2, 1, 1, 2, 2}, {0x03, 1, 2, 1, 1, 0xFF, 2}},
      {"mixed", {1, 2, 3, 3, 3, 3, 4, 5, 5, 6}, {0x01, 1, 2, 0xFD, 3, 0x03, 4, 5, 5, 6}},
      {"130 equal", Bytes(130, 9), {0x81, 9, 0xFF, 9}},
      {"130 different", Iota(0, 130), Concat({{0x7F}, Iota(0, 128), {0x01, 0x80, 0x81}})},
      {"128 literal ends with the first of three equal", Concat({distinct127, {7, 7, 7, 1, 2}}),
       Concat({{0x7F}, distinct127, {7}, {0x03, 7, 7, 1, 2}})},
      {"pair at the end of a full reach", Concat({distinct126, {7, 7, 7, 1, 2}}),
       Concat({{0x7D}, distinct126, {0xFE, 7, 0x01, 1, 2}})},
      {"three equal at the start", {4, 4, 4, 5}, {0xFE, 4, 0x00, 5}},
      {"128 equal then one", Concat({Bytes(128, 6), {8}}), {0x81, 6, 0x00, 8}},
      {"129 equal", Bytes(129, 6), {0x81, 6, 0x00, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeRow(c.row), c.encoded);
    // Measuring and encoding have to make the same choices, or a buffer sized by the one would not
    // suit the other.
    EXPECT_EQ(MeasureRow(c.row), c.encoded.size());
  }
}

TEST(MeasurePackBitsRows, AddsToTheSizesModulo65536) {
  // Three different bytes take a header and 3 literals, 4 in all: 100 + 4 is 104, and 65534 + 4 is
  // 65538, which wraps to 2. A caller summing into 16 bits has to allow for that.
  EXPECT_EQ(MeasureRow({1, 2, 3}, 100), 104);
  EXPECT_EQ(MeasureRow({1, 2, 3}, 65534), 2);
  std::uint16_t untouched = 77;
  // With a row length or a row count of 0 the source is not read, so null is accepted, and the
  // size keeps its old value.
  MeasurePackBitsRows(nullptr, &untouched, 1, 0, 0);
  MeasurePackBitsRows(nullptr, &untouched, 0, 5, 5);
  EXPECT_EQ(untouched, 77);
}

TEST(EncodePackBitsRows, RowsApartEncodeOnlyRowLengthBytes) {
  // Rows of 10 bytes, 12 apart; the 2 bytes between rows would change every
  // row's encoding if they were read.
  const std::uint8_t rowData[3][10] = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 9},
                                       {4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
                                       {1, 1, 2, 2, 3, 3, 4, 4, 5, 5}};
  Bytes source;
  for (const auto& row : rowData) {
    source.insert(source.end(), std::begin(row), std::end(row));
    // The gap repeats the row's last value, so reading into it would lengthen the final run: the
    // first row ends in 0xFF 9 for its pair, but with the gap it would be 0xFD 9 for four.
    source.insert(source.end(), {row[9], row[9]});
  }
  Bytes outputs[3];
  std::uint8_t* destinations[3];
  const std::uint8_t* ends[3];
  for (int r = 0; r < 3; ++r) {
    outputs[r].assign(32, kFill);
    destinations[r] = outputs[r].data();
    ends[r] = outputs[r].data() + outputs[r].size();
  }
  ASSERT_EQ(EncodePackBitsRows(source.data(), destinations, ends, 3, 10, 12), 1);
  std::uint16_t sizes[3] = {0, 0, 0};
  MeasurePackBitsRows(source.data(), sizes, 3, 10, 12);
  for (int r = 0; r < 3; ++r) {
    // The expected bytes come from encoding each row by itself in a packed buffer, so the distance
    // between rows must have no influence on the result.
    const Bytes want = EncodeRow(Bytes(std::begin(rowData[r]), std::end(rowData[r])));
    EXPECT_EQ(Bytes(outputs[r].data(), destinations[r]), want) << r;
    EXPECT_EQ(sizes[r], want.size()) << r;
  }
}

// Splits encoded data into runs, and checks that every header is one the
// encoder may write and every run covers 1 to 128 bytes.
void ExpectEncoderRuns(const Bytes& encoded) {
  for (std::size_t i = 0; i < encoded.size();) {
    const int n = static_cast<std::int8_t>(encoded[i]);
    ASSERT_NE(n, -128) << "at " << i;
    // A literal takes the header and n + 1 bytes, a replicate run the header and one byte. The
    // index grows by at least 2 each time, so the loop ends, and testing it after the step catches
    // a last run whose data is missing.
    i += n >= 0 ? 1 + static_cast<std::size_t>(n) + 1 : 2;
    ASSERT_LE(i, encoded.size());
  }
}

TEST(EncodePackBitsRows, RoundTripsThroughEveryDecoderAndLibtiff) {
  std::mt19937 random(9);
  for (int rowLength : {1, 2, 3, 4, 127, 128, 129, 130, 131, 255, 256, 257, 1000, 4099}) {
    for (int trial = 0; trial < 8; ++trial) {
      const int rowCount = 1 + random() % 12;
      const Bytes image = RandomBytes(random, static_cast<std::size_t>(rowLength) * rowCount);
      SCOPED_TRACE(::testing::Message() << rowLength << " x " << rowCount << " trial " << trial);
      const std::size_t bound = PackBitsRowBound(rowLength);
      // Each row gets exactly PackBitsRowBound bytes and no spare, so the encoder's success also
      // tests the bound.
      std::vector<Bytes> outputs(rowCount, Bytes(bound, kFill));
      std::vector<std::uint8_t*> destinations(rowCount);
      std::vector<const std::uint8_t*> ends(rowCount);
      for (int r = 0; r < rowCount; ++r) {
        destinations[r] = outputs[r].data();
        ends[r] = outputs[r].data() + bound;
      }
      ASSERT_EQ(EncodePackBitsRows(image.data(), destinations.data(), ends.data(),
                                   static_cast<std::uint16_t>(rowCount),
                                   static_cast<std::int16_t>(rowLength),
                                   static_cast<std::uint16_t>(rowLength)),
                1);
      std::vector<std::uint16_t> sizes(rowCount, 0);
      MeasurePackBitsRows(image.data(), sizes.data(), static_cast<std::uint16_t>(rowCount),
                          static_cast<std::int16_t>(rowLength),
                          static_cast<std::uint16_t>(rowLength));
      Bytes strip;
      std::vector<const std::uint8_t*> sources(rowCount);
      std::vector<std::int32_t> lengths(rowCount);
      for (int r = 0; r < rowCount; ++r) {
        const Bytes encoded(outputs[r].data(), destinations[r]);
        EXPECT_EQ(sizes[r], encoded.size());
        ExpectEncoderRuns(encoded);
        // These point into `outputs`, which must stay unchanged until DecodePackBitsRows has read
        // them. The strip is a separate, gapless copy of the same rows for the decoders that take
        // one stream.
        sources[r] = outputs[r].data();
        lengths[r] = static_cast<std::int32_t>(encoded.size());
        strip.insert(strip.end(), encoded.begin(), encoded.end());
      }

      EXPECT_EQ(LibtiffDecode(strip, rowLength, rowCount), image);
      const StripDecoded decoded =
          RunDecodePackBits(strip, image.size(), static_cast<std::int32_t>(image.size()));
      EXPECT_EQ(decoded.output, image);
      EXPECT_EQ(decoded.consumed, strip.size());
      Bytes rows(image.size(), kFill);
      EXPECT_EQ(DecodePackBitsRows(sources.data(), lengths.data(), rows.data(), rows.size(),
                                   static_cast<std::uint16_t>(rowCount), rowLength,
                                   static_cast<std::uint16_t>(rowLength)),
                1);
      EXPECT_EQ(rows, image);
      Bytes bounded(image.size(), kFill);
      EXPECT_EQ(DecodePackBitsBounded(strip.data(), bounded.data(),
                                      static_cast<std::int32_t>(strip.size()),
                                      static_cast<std::int32_t>(bounded.size())),
                1);
      EXPECT_EQ(bounded, image);
    }
  }
}

TEST(PackBitsRowBound, HoldsForEveryShortRowAndForWorstCasePatterns) {
  auto check = [](const Bytes& row) {
    // A failed ASSERT inside the lambda leaves the lambda only, so the loops go on to the next
    // row.
    ASSERT_LE(MeasureRow(row), PackBitsRowBound(static_cast<std::int32_t>(row.size())))
        << ::testing::PrintToString(row);
  };
  // Every row over two byte values up to 16 bytes, over three up to 10.
  for (int base : {2, 3}) {
    // The lengths keep the exhaustive part affordable: the longest rows number 2^16 = 65536 for
    // two values and 3^10 = 59049 for three.
    const int longest = base == 2 ? 16 : 10;
    for (int length = 1; length <= longest; ++length) {
      Bytes row(length, 0);
      for (;;) {
        check(row);
        // The row is a counter in the given base with its lowest digit first. A digit that reaches
        // the base goes back to 0 and carries into the next; for base 2 and length 2 the order is
        // 00, 10, 01, 11. When the carry leaves the last digit, every row has been seen.
        int i = 0;
        while (i < length && ++row[i] == base) row[i++] = 0;
        if (i == length) break;
      }
    }
  }
  // Literal runs cut short by a pair at the end of their reach, as many as
  // fit, then a lone byte; and the same with every shorter period.
  for (int period = 3; period <= 130; ++period) {
    Bytes row;
    // Stopping at 32000 leaves the row, with its extra byte, within the int16_t length that
    // MeasureRow passes on.
    while (row.size() + period <= 32000) {
      const Bytes part =
          Concat({Iota(static_cast<int>(row.size()) % 7 * 30, period - 2), {0xF0, 0xF0}});
      row.insert(row.end(), part.begin(), part.end());
    }
    row.push_back(0xF1);
    check(row);
  }
  EXPECT_EQ(PackBitsRowBound(0), 0u);
  EXPECT_EQ(PackBitsRowBound(-4), 0u);
}

TEST(EncodePackBitsRows, StopsAtTheFirstRunThatDoesNotFit) {
  std::mt19937 random(21);
  const int rowLength = 300;
  Bytes image = RandomBytes(random, 3 * rowLength);
  // Forty equal bytes in the middle row give its encoding a replicate run whichever style the
  // image was drawn in.
  std::fill(image.begin() + rowLength + 20, image.begin() + rowLength + 60, 0x33);
  Bytes full[3];
  for (int r = 0; r < 3; ++r) {
    full[r] = EncodeRow(Bytes(image.begin() + r * rowLength, image.begin() + (r + 1) * rowLength));
  }
  // Run boundaries of row 1's encoding.
  std::vector<std::size_t> boundaries = {0};
  // Walks the complete encoding header by header and notes where each run ends. The 0 already in
  // the list stands for no run written at all.
  for (std::size_t i = 0; i < full[1].size();) {
    const int n = static_cast<std::int8_t>(full[1][i]);
    i += n >= 0 ? static_cast<std::size_t>(n) + 2 : 2;
    boundaries.push_back(i);
  }
  for (std::size_t room = 0; room <= full[1].size(); ++room) {
    SCOPED_TRACE(room);
    // The outer rows get exactly the room their encoding takes; only the middle row's room varies,
    // from nothing to just enough.
    Guarded outputs[3] = {Guarded(full[0].size()), Guarded(room), Guarded(full[2].size())};
    std::uint8_t* destinations[3];
    const std::uint8_t* ends[3];
    for (int r = 0; r < 3; ++r) {
      destinations[r] = outputs[r].begin();
      ends[r] = outputs[r].end();
    }
    const std::int16_t result = EncodePackBitsRows(image.data(), destinations, ends, 3, rowLength,
                                                   static_cast<std::uint16_t>(rowLength));
    EXPECT_EQ(result, room == full[1].size() ? 1 : 0);
    EXPECT_EQ(outputs[0].Prefix(destinations[0]), full[0]);
    // The largest boundary not above `room`: with boundaries 0, 5 and 7 and room 6, 5 bytes are
    // kept. Since 0 is in the list, upper_bound never returns the first element and stepping back
    // is valid.
    const std::size_t kept = *(std::upper_bound(boundaries.begin(), boundaries.end(), room) - 1);
    EXPECT_EQ(outputs[1].Prefix(destinations[1]), Bytes(full[1].begin(), full[1].begin() + kept));
    EXPECT_TRUE(outputs[1].UntouchedFrom(destinations[1]));
    // The first row that fails ends the call. Rows before it are complete, the failing one keeps
    // its whole runs, and the rows after it are not started.
    if (result == 0) {
      EXPECT_EQ(destinations[2], outputs[2].begin());
      EXPECT_TRUE(outputs[2].UntouchedFrom(outputs[2].begin()));
    }
  }
}

TEST(EncodePackBitsRows, NothingToEncode) {
  std::uint8_t byte = kFill;
  std::uint8_t* destination = &byte;
  const std::uint8_t* end = &byte + 1;
  // No rows, rows of 0 bytes and a negative row length all count as success. The null source is
  // not read, and neither the destination pointer nor the byte it points at changes.
  EXPECT_EQ(EncodePackBitsRows(nullptr, &destination, &end, 0, 5, 5), 1);
  EXPECT_EQ(EncodePackBitsRows(nullptr, &destination, &end, 1, 0, 5), 1);
  EXPECT_EQ(EncodePackBitsRows(nullptr, &destination, &end, 1, -3, 5), 1);
  EXPECT_EQ(destination, &byte);
  EXPECT_EQ(byte, kFill);
}

// ---------------------------------------------------------------------------
// DecodePackBitsRows, DecodePackBitsBounded, DecodePackBitsWords.

struct RowsCase {
  const char* name;
  std::vector<Bytes> sources;
  // Size of the whole destination in bytes. rowLength is how many bytes each row decodes to, and
  // rowBytes is the distance from one row's start to the next, so the gap of rowBytes - rowLength
  // bytes keeps kFill.
  std::size_t destinationLength;
  std::int32_t rowLength;
  std::uint16_t rowBytes;
  std::int16_t result;
  Bytes destination;  // kFill where nothing is written
};

TEST(DecodePackBitsRows, Cases) {
  const std::uint8_t f = kFill;
  // Unlike DecodePackBits, which cuts a run, this decoder refuses one that does not fit in its row
  // or lacks source bytes, and writes none of it. In {0x00, 1, 0xFD, 2} the literal 1 stays, but
  // four copies of 2 exceed the 3 bytes left and the result is 0. A row that would pass the end of
  // the destination is not begun: two rows of 3 into 5 bytes leave the last two untouched.
  const RowsCase cases[] = {
      {"one row", {{0x02, 1, 2, 3, 0xFE, 9}}, 6, 6, 6, 1, {1, 2, 3, 9, 9, 9}},
      {"literal past the row", {{0x05, 1, 2, 3, 4, 5, 6}}, 4, 4, 4, 0, {f, f, f, f}},
      {"replicate past the row", {{0xFC, 1}}, 4, 4, 4, 0, {f, f, f, f}},
      {"-128", {{0x80, 1}}, 4, 4, 4, 0, {f, f, f, f}},
      {"run past the row after a run", {{0x00, 1, 0xFD, 2}}, 4, 4, 4, 0, {1, f, f, f}},
      {"rows apart", {{0xFE, 1}, {0x02, 4, 5, 6}}, 8, 3, 5, 1, {1, 1, 1, f, f, 4, 5, 6}},
      {"second row fails", {{0xFE, 1}, {0xFD, 2}}, 6, 3, 3, 0, {1, 1, 1, f, f, f}},
      {"source ends inside a literal", {{0x03, 1, 2}}, 4, 4, 4, 0, {f, f, f, f}},
      {"source ends before the byte to repeat", {{0x00, 1, 0xFE}}, 4, 4, 4, 0, {1, f, f, f}},
      {"source ends before the row is done", {{0x00, 1}}, 4, 4, 4, 0, {1, f, f, f}},
      {"empty source", {{}}, 4, 4, 4, 0, {f, f, f, f}},
      {"row past the destination", {{0xFE, 1}, {0xFE, 2}}, 5, 3, 3, 0, {1, 1, 1, f, f}},
      {"no rows", {}, 4, 4, 4, 1, {f, f, f, f}},
      {"rows of 0 bytes", {{0x00, 1}}, 4, 0, 4, 1, {f, f, f, f}},
  };
  for (const RowsCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> exact(c.sources);
    std::vector<const std::uint8_t*> sources;
    std::vector<std::int32_t> lengths;
    for (const Bytes& source : exact) {
      sources.push_back(source.data());
      lengths.push_back(static_cast<std::int32_t>(source.size()));
    }
    Guarded destination(c.destinationLength);
    EXPECT_EQ(
        DecodePackBitsRows(sources.data(), lengths.data(), destination.begin(), c.destinationLength,
                           static_cast<std::uint16_t>(exact.size()), c.rowLength, c.rowBytes),
        c.result);
    EXPECT_EQ(destination.Contents(), c.destination);
    EXPECT_TRUE(destination.UntouchedFrom(destination.end()));
  }
}

TEST(DecodePackBitsRows, NegativeSourceLengthIsEmpty) {
  const Bytes source = {0xFE, 1};
  const std::uint8_t* sources[] = {source.data()};
  // The source holds a valid run that would fill the row with 1s, so a result of 0 and an
  // unchanged row show that the negative length was treated as no data.
  const std::int32_t lengths[] = {-1};
  std::uint8_t row[3] = {0, 0, 0};
  EXPECT_EQ(DecodePackBitsRows(sources, lengths, row, 3, 1, 3, 3), 0);
  EXPECT_EQ(row[0], 0);
}

TEST(DecodePackBitsBounded, Cases) {
  struct Case {
    const char* name;
    Bytes source;
    // Passed to the decoder as it stands, and may differ from the size of `source`: shorter to cut
    // the data, or negative.
    std::int32_t sourceLength;
    std::int32_t destinationLength;
    std::int16_t result;
    Bytes written;
  };
  const Bytes data = {0x02, 1, 2, 3, 0xFE, 9};
  // Here -128 is an ordinary replicate header, 1 + 128 = 129 copies, where DecodePackBits skips
  // it. Runs are all or nothing: with destination length 5, the three 9s do not fit in the 2 bytes
  // left, so only the literal is written. A full destination is success even with source left
  // over, and a length of 0 or less is full from the start.
  const Case cases[] = {
      {"exact", data, 6, 6, 1, {1, 2, 3, 9, 9, 9}},
      {"source one short", data, 5, 6, 0, {1, 2, 3}},
      {"destination one short", data, 6, 5, 0, {1, 2, 3}},
      {"destination 0 reads nothing", {}, 0, 0, 1, {}},
      {"negative destination length", {}, 0, -1, 1, {}},
      {"-128 is 129 bytes", {0x80, 7}, 2, 129, 1, Bytes(129, 7)},
      {"-128 past the destination", {0x80, 7}, 2, 100, 0, {}},
      {"source ends before the byte to repeat", {0x00, 1, 0xFE}, 3, 3, 0, {1}},
      {"empty source", {}, 0, 3, 0, {}},
      {"negative source length", {0x00, 1}, -1, 1, 0, {}},
      {"stops when the destination is full", {0x00, 1, 0x00, 2}, 4, 1, 1, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy is cut to the declared length, clamped between 0 and the real size, so that reading
    // past sourceLength is reading past the buffer. For -1 the copy is empty while the decoder
    // still receives -1.
    const Bytes exact(
        c.source.begin(),
        c.source.begin() +
            std::max(0, std::min<std::int32_t>(c.sourceLength,
                                               static_cast<std::int32_t>(c.source.size()))));
    const std::size_t room = static_cast<std::size_t>(std::max(0, c.destinationLength));
    Guarded destination(room);
    EXPECT_EQ(DecodePackBitsBounded(exact.data(), destination.begin(), c.sourceLength,
                                    c.destinationLength),
              c.result);
    // This decoder reports no end position, so the expected length marks where the written part
    // ends and the untouched part begins.
    EXPECT_EQ(destination.Prefix(destination.begin() + c.written.size()), c.written);
    EXPECT_TRUE(destination.UntouchedFrom(destination.begin() + c.written.size()));
  }
}

TEST(DecodePackBitsWords, Cases) {
  struct Case {
    const char* name;
    Bytes source;
    // Room is in bytes but `count` is in 16-bit words, so 8 bytes of room hold 4 words.
    std::size_t room;
    std::uint16_t count;
    Bytes output;
    std::size_t consumed;
  };
  const Bytes data = {0x01, 0x11, 0x22, 0x33, 0x44, 0xFE, 0x55, 0x66};
  // Headers count words: 0x01 is two literal words, and 0xFE repeats the word 55 66 three times.
  // Unlike in DecodePackBits, `count` is a hard limit that cuts the run crossing it, and a
  // replicate word is consumed even if not every copy is written. Half words are neither read nor
  // written: 3 bytes of room take one word, and a source that ends inside a word leaves that odd
  // byte unconsumed. -128 stands for 129 words, 258 bytes.
  const Case cases[] = {
      {"whole runs", data, 64, 5, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x55, 0x66, 0x55, 0x66}, 8},
      {"last run cut at count", data, 64, 4, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x55, 0x66}, 8},
      {"literal cut at count", data, 64, 1, {0x11, 0x22}, 3},
      {"count 0", data, 64, 0, {}, 0},
      {"-128 is 129 words", {0x80, 0xAB, 0xAB}, 400, 200, Bytes(258, 0xAB), 3},
      {"-128 cut at count", {0x80, 0x01, 0x02}, 64, 2, {0x01, 0x02, 0x01, 0x02}, 3},
      // Bounds.
      {"source ends before a header", {0x00, 0x11, 0x22}, 64, 3, {0x11, 0x22}, 3},
      {"source ends inside a literal word", {0x01, 0x11, 0x22, 0x33}, 64, 2, {0x11, 0x22}, 3},
      {"source ends inside the word to repeat", {0xFE, 0x55}, 64, 3, {}, 1},
      {"destination cuts a literal", data, 3, 5, {0x11, 0x22}, 3},
      {"destination cuts a replicate run",
       data,
       8,
       5,
       {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x55, 0x66},
       8},
      {"destination full before a header", data, 4, 5, {0x11, 0x22, 0x33, 0x44}, 5},
      {"no destination", data, 1, 5, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes exact(c.source);
    Guarded destination(c.room);
    const std::uint8_t* in = exact.data();
    std::uint8_t* out = destination.begin();
    DecodePackBitsWords(in, exact.data() + exact.size(), out, destination.end(), c.count);
    EXPECT_EQ(destination.Prefix(out), c.output);
    EXPECT_EQ(static_cast<std::size_t>(in - exact.data()), c.consumed);
    EXPECT_TRUE(destination.UntouchedFrom(out));
  }
}

// ---------------------------------------------------------------------------
// Damaged data for every decoder: truncation at every length and each byte
// replaced by values that change its meaning. Beyond the guards, truncated
// data must decode to a prefix of the image.

class PackBitsDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 random(13);
    image_ = RandomBytes(random, kRowLength * kRowCount);
    // 140 equal bytes exceed the 128 of a single run and lie wholly within the first row, so the
    // strip contains a repeat that had to be split.
    std::fill(image_.begin() + 10, image_.begin() + 150, 0x42);  // a run of 140
    for (std::size_t r = 0; r < kRowCount; ++r) {
      const Bytes row(image_.begin() + r * kRowLength, image_.begin() + (r + 1) * kRowLength);
      Bytes encoded = EncodeRow(row);
      // Offset of each row in strip_. With the total size added after the loop there are kRowCount
      // + 1 entries, so row r occupies rowStarts_[r] up to rowStarts_[r + 1], the last row
      // included.
      rowStarts_.push_back(strip_.size());
      strip_.insert(strip_.end(), encoded.begin(), encoded.end());
    }
    rowStarts_.push_back(strip_.size());
  }

  // Runs every decoder on source (damaged strip_) into tight guarded
  // destinations; with expectPrefix, what the strip decoders produce must be
  // the start of the image.
  void DecodeAll(const Bytes& source, bool expectPrefix) {
    const Bytes exact(source);
    const auto* end = exact.data() + exact.size();
    {
      // Room for exactly the image: a damaged header that claims more than is left runs straight
      // into the guard.
      Guarded destination(image_.size());
      const std::uint8_t* in = exact.data();
      std::uint8_t* out = destination.begin();
      DecodePackBits(in, end, out, destination.end(), static_cast<std::int32_t>(image_.size()));
      ASSERT_LE(in, end);
      ASSERT_LE(out, destination.end());
      ASSERT_TRUE(destination.UntouchedFrom(out));
      if (expectPrefix) ExpectPrefix(destination.Prefix(out));
    }
    {
      Guarded destination(image_.size());
      const std::int16_t result = DecodePackBitsBounded(exact.data(), destination.begin(),
                                                        static_cast<std::int32_t>(exact.size()),
                                                        static_cast<std::int32_t>(image_.size()));
      ASSERT_TRUE(destination.UntouchedFrom(destination.end()));
      if (expectPrefix) {
        // A cut strip cannot fill the destination, so success is expected for the complete strip
        // alone.
        EXPECT_EQ(result, exact.size() == strip_.size() ? 1 : 0);
        const Bytes contents = destination.Contents();
        // Without a reported position, the first kFill is taken as the end of the output. Should
        // the image itself contain that value, the part compared is merely shorter and still has
        // to be a prefix.
        ExpectPrefix(Bytes(contents.begin(), std::find(contents.begin(), contents.end(), kFill)));
      }
    }
    {
      // Each row's source ends where the damaged data does.
      std::vector<const std::uint8_t*> sources;
      std::vector<std::int32_t> lengths;
      for (std::size_t r = 0; r < kRowCount; ++r) {
        // Both ends are clamped to the data that is left. If rows start at 0 and 100 and the cut
        // is at 60, the first row gets 60 bytes, and the second starts at 60 with length 0.
        const std::size_t start = std::min(rowStarts_[r], exact.size());
        sources.push_back(exact.data() + start);
        lengths.push_back(
            static_cast<std::int32_t>(std::min(rowStarts_[r + 1], exact.size()) - start));
      }
      Guarded destination(image_.size());
      // Damaged rows may fail or not; either way nothing past the end is
      // written.
      (void)DecodePackBitsRows(sources.data(), lengths.data(), destination.begin(), image_.size(),
                               kRowCount, kRowLength, kRowLength);
      ASSERT_TRUE(destination.UntouchedFrom(destination.end()));
    }
    {
      Guarded destination(image_.size());
      const std::uint8_t* in = exact.data();
      std::uint8_t* out = destination.begin();
      // The strip is coded in bytes, so reading it as words gives output unrelated to the image.
      // Only the bounds are checked, even for truncated data.
      DecodePackBitsWords(in, end, out, destination.end(),
                          static_cast<std::uint16_t>(image_.size() / 2));
      ASSERT_LE(in, end);
      ASSERT_LE(out, destination.end());
      ASSERT_TRUE(destination.UntouchedFrom(out));
    }
  }

  void ExpectPrefix(const Bytes& output) {
    // Has to come first: std::equal takes its length from `output` and would read past image_ if
    // that were longer.
    ASSERT_LE(output.size(), image_.size());
    EXPECT_TRUE(std::equal(output.begin(), output.end(), image_.begin()));
  }

  static constexpr std::size_t kRowLength = 333;
  static constexpr std::size_t kRowCount = 4;
  Bytes image_;
  Bytes strip_;
  std::vector<std::size_t> rowStarts_;
};

TEST_F(PackBitsDamage, TruncationAtEveryLength) {
  // Starts at 0 for an empty source and includes the full size, the one length at which
  // DecodePackBitsBounded has to succeed.
  for (std::size_t length = 0; length <= strip_.size(); ++length) {
    SCOPED_TRACE(length);
    DecodeAll(Bytes(strip_.begin(), strip_.begin() + length), true);
  }
}

TEST_F(PackBitsDamage, EveryByteCorrupted) {
  for (std::size_t i = 0; i < strip_.size(); ++i) {
    // As headers these are the shortest and longest literal, -128, the longest ordinary replicate
    // run and the shortest, so later headers are read from shifted positions. Where the byte is
    // data instead, only its value changes.
    for (std::uint8_t value : {0x00, 0x7F, 0x80, 0x81, 0xFF}) {
      SCOPED_TRACE(::testing::Message() << "byte " << i << " = " << int(value));
      Bytes corrupt(strip_);
      corrupt[i] = value;
      // A changed byte can alter the output from that point on, so no prefix is expected; what
      // remains checked is that positions and writes stay in bounds.
      DecodeAll(corrupt, false);
    }
  }
}

}  // namespace
}  // namespace kvtiff
