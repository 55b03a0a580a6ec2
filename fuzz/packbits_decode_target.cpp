// fuzz_packbits_decode: the PackBits decoders against direct readings of
// their contracts; see targets.h.
#include "fuzz/targets.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/packbits.h"
#include "fuzz/harness.h"

namespace kvtiff::fuzz {
namespace {

// Feeds fuzz input to four PackBits decoders and checks their output against small bounds-checked
// models of the same format. The first input byte, taken modulo 4, picks the decoder; InputReader
// then takes that decoder's controls in a fixed order, and what remains is the encoded data.
// DecodePackBits and DecodePackBitsWords go through CheckPositionedDecoder, which compares how far
// both positions moved, while the rows and bounded decoders are compared by their 0 or 1 result.
// The whole destination is compared in each case, and a mismatch aborts. MakePackBitsDecodeInput
// writes the layout that FuzzPackBitsDecode reads, so the two have to change together.
constexpr const char* kPackBits = "fuzz_packbits_decode";

// Offsets from the start of the source and of the destination, so that a model's answer can be
// compared with the pointer differences of a real decoder.
struct Positions {
  std::size_t consumed = 0;
  std::size_t written = 0;
};

// Treats count as a budget of decoded bytes that is looked at after a complete run. The last run
// may therefore go past it, and a count of 0 or less still lets one run through. With count 3 and
// header 4, five bytes are copied, left becomes -2 and the loop ends.
Positions ModelDecodePackBits(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out,
                              std::size_t outLength, std::int32_t count) {
  Positions p;
  std::int64_t left = count;
  while (p.consumed < inLength && p.written < outLength) {
    const int n = static_cast<std::int8_t>(in[p.consumed++]);
    // Header -128 uses up its own byte, writes nothing and takes nothing from the budget.
    if (n == -128) continue;
    const std::size_t room = outLength - p.written;
    // Headers 0 to 127 give literal runs of 1 to 128 bytes, and -1 to -127 give repeats of 2 to
    // 128. Byte 0xFE reads as -2, which is 3 copies.
    const std::size_t length = static_cast<std::size_t>(n >= 0 ? n + 1 : 1 - n);
    if (n >= 0) {
      // A literal run is cut by whichever ends first, room or source, and the part that fits is
      // still written. A run of 5 with room for 3 writes 3 and stops.
      const std::size_t k = std::min({length, room, inLength - p.consumed});
      std::memcpy(out + p.written, in + p.consumed, k);
      p.consumed += k;
      p.written += k;
      if (k < length) break;
    } else {
      // The header stays counted as consumed although its value byte is absent.
      if (p.consumed == inLength) break;
      const std::size_t k = std::min(length, room);
      std::memset(out + p.written, in[p.consumed++], k);
      p.written += k;
      if (k < length) break;
    }
    left -= static_cast<std::int64_t>(length);
    if (left <= 0) break;
  }
  return p;
}

// Counts in two-byte words. Each run is clamped to the words still wanted, so count is never
// exceeded and a count of 0 reads nothing. Header -128 is not skipped here: it repeats a word 129
// times.
Positions ModelDecodePackBitsWords(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out,
                                   std::size_t outLength, std::uint16_t count) {
  Positions p;
  std::size_t left = count;
  while (left > 0 && p.consumed < inLength && outLength - p.written >= 2) {
    const int n = static_cast<std::int8_t>(in[p.consumed++]);
    const std::size_t words = std::min<std::size_t>(n >= 0 ? n + 1 : 1 - n, left);
    const std::size_t room = (outLength - p.written) / 2;
    std::size_t done = 0;
    if (n >= 0) {
      // Copies whole words only: with 5 source bytes left, at most 2 words are taken and the fifth
      // byte stays unconsumed.
      done = std::min({words, room, (inLength - p.consumed) / 2});
      std::memcpy(out + p.written, in + p.consumed, 2 * done);
      p.consumed += 2 * done;
    } else {
      if (inLength - p.consumed < 2) break;
      const std::uint8_t a = in[p.consumed];
      const std::uint8_t b = in[p.consumed + 1];
      p.consumed += 2;
      done = std::min(words, room);
      for (std::size_t i = 0; i < done; ++i) {
        out[p.written + 2 * i] = a;
        out[p.written + 2 * i + 1] = b;
      }
    }
    p.written += 2 * done;
    if (done < words) break;
    left -= words;
  }
  return p;
}

// Decodes one whole row of exactly length bytes, run by run; false at the
// first run that does not fit, that lacks source, or that is -128 (when
// minus128Is129 is false; otherwise that header is a run of 129).
bool ModelDecodeExactly(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out,
                        std::size_t length, bool minus128Is129) {
  std::size_t i = 0;
  std::size_t o = 0;
  // Stops as soon as the row is full, so source bytes left over are no failure.
  while (o < length) {
    if (i == inLength) return false;
    const int n = static_cast<std::int8_t>(in[i++]);
    if (n == -128 && !minus128Is129) return false;
    const std::size_t k = static_cast<std::size_t>(n >= 0 ? n + 1 : 1 - n);
    // A run that is too long fails before any of it is written. As o never passes length, the
    // subtraction cannot wrap.
    if (k > length - o) return false;
    if (n >= 0) {
      if (k > inLength - i) return false;
      std::memcpy(out + o, in + i, k);
      i += k;
    } else {
      if (i == inLength) return false;
      std::memset(out + o, in[i++], k);
    }
    o += k;
  }
  return true;
}

// Runs a bounded strip decoder (positions in and out) and checks it against
// the model on a copy of the same destination.
template <typename Decoder, typename Model>
void CheckPositionedDecoder(const char* name, const ExactBuffer& source,
                            std::size_t destinationLength, Decoder decode, Model model) {
  // A stray write of a byte equal to the fill would go unseen, so the check runs over two
  // different fills; at least one of them shows it.
  for (const std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
    ExactBuffer destination(destinationLength, fill);
    ExactBuffer expected(destinationLength, fill);
    const std::uint8_t* in = source.data();
    std::uint8_t* out = destination.data();
    decode(in, source.end(), out, destination.end());
    // This has to come before the casts to size_t below, where a position before its buffer would
    // turn into a huge count.
    if (in < source.data() || in > source.end() || out < destination.data() ||
        out > destination.end()) {
      Fail(kPackBits, std::string(name) + ": a position moved out of its buffer");
    }
    const Positions want = model(source.data(), source.size(), expected.data(), expected.size());
    const auto consumed = static_cast<std::size_t>(in - source.data());
    const auto written = static_cast<std::size_t>(out - destination.data());
    if (consumed != want.consumed || written != want.written) {
      Fail(kPackBits, std::string(name) + ": consumed " + std::to_string(consumed) + ", wrote " +
                          std::to_string(written) + "; the contract says " +
                          std::to_string(want.consumed) + " and " + std::to_string(want.written));
    }
    if (!destination.Equals(expected.data(), destinationLength)) {
      Fail(kPackBits, std::string(name) + ": destination differs from the contract's");
    }
  }
}

void FuzzDecodePackBitsRows(InputReader& in) {
  const std::uint16_t rowCount = in.U8();
  const std::int32_t rowLength = in.I16();
  const std::uint16_t rowBytes = in.U16();
  const std::size_t destinationLength = in.U24() & kMaxDestination;
  std::vector<std::int32_t> lengths(rowCount);
  for (auto& length : lengths) {
    const std::uint8_t b = in.U8();
    // 255 stands for a negative length, which DeclaredSource turns into an empty buffer; 0 to 254
    // are taken as they are.
    length = b == 255 ? -1 : b;
  }
  std::vector<ExactBuffer> rows;
  rows.reserve(rowCount);
  const std::uint8_t* data = in.rest();
  std::size_t available = in.restSize();
  for (const std::int32_t length : lengths) {
    rows.push_back(DeclaredSource(data, available, length));
    const std::size_t used = std::min(available, rows.back().size());
    data += used;
    available -= used;
  }
  std::vector<const std::uint8_t*> sources(rowCount);
  for (std::size_t r = 0; r < rowCount; ++r) sources[r] = rows[r].data();

  ExactBuffer destination(destinationLength, 0x5A);
  ExactBuffer expected(destinationLength, 0x5A);
  const int result = DecodePackBitsRows(sources.data(), lengths.data(), destination.data(),
                                        destinationLength, rowCount, rowLength, rowBytes);
  // The contract, row by row: a row that does not lie within the
  // destination, or fails to decode, ends it with 0.
  int want = 1;
  // With no rows, or rows of no bytes, the expected result is 1 and an untouched destination.
  if (rowCount != 0 && rowLength > 0) {
    const auto length = static_cast<std::size_t>(rowLength);
    for (std::size_t r = 0; r < rowCount && want == 1; ++r) {
      // rowBytes may be smaller than the row length. Rows then overlap, and a later row overwrites
      // part of an earlier one, so the model has to decode in ascending order.
      const std::size_t offset = r * rowBytes;
      if (offset > destinationLength || length > destinationLength - offset) {
        want = 0;
        break;
      }
      // Runs before a failing one stay written: decode into the row itself.
      if (!ModelDecodeExactly(rows[r].data(), rows[r].size(), expected.data() + offset, length,
                              false)) {
        want = 0;
      }
    }
  }
  Require(result == want, kPackBits, "DecodePackBitsRows: result differs from the contract's");
  // A failing row's earlier runs are written before the failure is seen, so
  // the model's destination holds them too.
  Require(destination.Equals(expected.data(), destinationLength), kPackBits,
          "DecodePackBitsRows: destination differs from the contract's");
}

void FuzzDecodePackBitsBounded(InputReader& in) {
  const std::uint32_t raw = in.U24();
  // Bit 23 selects a negative length and the low byte its size: 0x800005 gives -5, while 0x000005
  // gives 5.
  const std::int32_t destinationLength = (raw & 0x800000u) != 0
                                             ? -static_cast<std::int32_t>(raw & 0xFF)
                                             : static_cast<std::int32_t>(raw & kMaxDestination);
  const std::uint8_t shortfall = in.U8();
  const std::int32_t sourceLength = DeclaredLength(shortfall, in.restSize());
  const ExactBuffer source = DeclaredSource(in.rest(), in.restSize(), sourceLength);
  const std::size_t room = destinationLength > 0 ? static_cast<std::size_t>(destinationLength) : 0;
  ExactBuffer destination(room, 0x5A);
  ExactBuffer expected(room, 0x5A);
  const int result =
      DecodePackBitsBounded(source.data(), destination.data(), sourceLength, destinationLength);
  // An empty or negative destination expects success whatever the source is. With room to fill, a
  // negative source length expects 0, because the model finds no first header.
  const int want =
      room == 0 || ModelDecodeExactly(source.data(), source.size(), expected.data(), room, true);
  Require(result == want, kPackBits, "DecodePackBitsBounded: result differs from the contract's");
  Require(destination.Equals(expected.data(), room), kPackBits,
          "DecodePackBitsBounded: destination differs from the contract's");
}

}  // namespace

std::vector<std::uint8_t> MakePackBitsDecodeInput(PackBitsDecoder decoder, std::int32_t count,
                                                  std::uint32_t destinationLength,
                                                  const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out;
  out.push_back(static_cast<std::uint8_t>(decoder));
  // Clamped here because the reader masks: 0x40000 would come back as 0, whereas 0x3FFFF survives.
  destinationLength = std::min(destinationLength, kMaxDestination);
  switch (decoder) {
    case PackBitsDecoder::kStrip:
    case PackBitsDecoder::kWords:
      Append16(out, static_cast<std::uint16_t>(count));
      Append24(out, destinationLength);
      break;
    case PackBitsDecoder::kRows:
      // One row holding all the data.
      out.push_back(1);
      Append16(out, static_cast<std::uint16_t>(count));
      Append16(out, static_cast<std::uint16_t>(count));
      Append24(out, destinationLength);
      // Capped at 254 because 255 would be read as a length of -1. Data beyond that is appended
      // but belongs to no row.
      out.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(data.size(), 254)));
      break;
    case PackBitsDecoder::kBounded:
      Append24(out, destinationLength);
      out.push_back(0);
      break;
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

int FuzzPackBitsDecode(const std::uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  switch (static_cast<PackBitsDecoder>(in.U8() % 4)) {
    case PackBitsDecoder::kStrip: {
      const std::int32_t count = in.I16();
      const std::size_t capacity = in.U24() & kMaxDestination;
      const ExactBuffer source(in.rest(), in.restSize());
      CheckPositionedDecoder(
          "DecodePackBits", source, capacity,
          [&](const std::uint8_t*& i, const std::uint8_t* ie, std::uint8_t*& o, std::uint8_t* oe) {
            DecodePackBits(i, ie, o, oe, count);
          },
          [&](const std::uint8_t* i, std::size_t il, std::uint8_t* o, std::size_t ol) {
            return ModelDecodePackBits(i, il, o, ol, count);
          });
      break;
    }
    case PackBitsDecoder::kRows:
      FuzzDecodePackBitsRows(in);
      break;
    case PackBitsDecoder::kBounded:
      FuzzDecodePackBitsBounded(in);
      break;
    case PackBitsDecoder::kWords: {
      const std::uint16_t count = in.U16();
      const std::size_t capacity = in.U24() & kMaxDestination;
      const ExactBuffer source(in.rest(), in.restSize());
      CheckPositionedDecoder(
          "DecodePackBitsWords", source, capacity,
          [&](const std::uint8_t*& i, const std::uint8_t* ie, std::uint8_t*& o, std::uint8_t* oe) {
            DecodePackBitsWords(i, ie, o, oe, count);
          },
          [&](const std::uint8_t* i, std::size_t il, std::uint8_t* o, std::size_t ol) {
            return ModelDecodePackBitsWords(i, il, o, ol, count);
          });
      break;
    }
  }
  return 0;
}

}  // namespace kvtiff::fuzz
