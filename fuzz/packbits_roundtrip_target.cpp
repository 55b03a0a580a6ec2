// fuzz_packbits_roundtrip: the PackBits encoders, measure and decoders,
// and the predictor; see targets.h.
#include "fuzz/targets.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/packbits.h"
#include "codec/predictor.h"
#include "fuzz/harness.h"

namespace kvtiff::fuzz {
namespace {

// Encodes rows of PackBits, then checks that the measured sizes, the run structure and the output
// of three decoders agree with the source rows. FuzzPackBitsRoundTrip first runs CheckPredictor on
// the raw samples, then repeats those samples to fill a block of rows and encodes it with ample
// room. The lengths and runs recorded from that first encoding serve as the reference for the
// decoders and for a last encoding in which one row lacks room. MakePackBitsRoundTripInput writes
// the control bytes in the order in which the target reads them.
constexpr const char* kPackBitsRoundTrip = "fuzz_packbits_roundtrip";

// Splits an encoded row into its runs' encoded sizes, checking that they
// are well formed: 1 to 128 bytes each, never the -128 header, covering
// exactly rowLength bytes.
std::vector<std::size_t> EncodedRuns(const std::uint8_t* code, std::size_t length,
                                     std::size_t rowLength) {
  std::vector<std::size_t> runs;
  std::size_t i = 0;
  std::size_t covered = 0;
  while (i < length) {
    const int n = static_cast<std::int8_t>(code[i]);
    Require(n != -128, kPackBitsRoundTrip, "the encoder wrote the header -128");
    // A literal run takes its header plus n + 1 bytes, a repeat takes two bytes. Header 4 is 6
    // encoded bytes covering 5, and header -4 is 2 encoded bytes also covering 5.
    const std::size_t bytes = n >= 0 ? static_cast<std::size_t>(n) + 2 : 2;
    // Checked before i advances, so i never passes length and the next header read stays inside
    // the code.
    Require(bytes <= length - i, kPackBitsRoundTrip, "an encoded run is cut short");
    runs.push_back(bytes);
    covered += static_cast<std::size_t>(n >= 0 ? n + 1 : 1 - n);
    i += bytes;
  }
  Require(covered == rowLength, kPackBitsRoundTrip, "an encoded row covers other than its length");
  return runs;
}

// Takes one buffer through three states: the differences, the original again, and then the running
// sums. The last step undoes data that was never differenced, which tests the undo without relying
// on the apply.
void CheckPredictor(const std::uint8_t* samples, std::size_t length, std::uint16_t rowCount,
                    std::uint16_t rowWidth, std::uint16_t stride) {
  const ExactBuffer original(samples, length);
  ExactBuffer buffer(samples, length);
  ExactBuffer differences(samples, length);
  ExactBuffer sums(samples, length);
  const std::size_t rowBytes = std::size_t{rowWidth} * stride;
  // Only rows that lie wholly within length are changed. A width or stride of 0 gives no rows and
  // also avoids the division by zero.
  const std::size_t rows = rowBytes == 0 ? 0 : std::min<std::size_t>(rowCount, length / rowBytes);
  for (std::size_t r = 0; r < rows; ++r) {
    std::uint8_t* d = differences.data() + r * rowBytes;
    std::uint8_t* s = sums.data() + r * rowBytes;
    const std::uint8_t* o = original.data() + r * rowBytes;
    for (std::size_t i = stride; i < rowBytes; ++i) {
      // Arithmetic is modulo 256: 3 - 5 is stored as 254, and adding 5 gives 3 again. The first
      // stride bytes of a row have no left neighbour and keep their values.
      d[i] = static_cast<std::uint8_t>(o[i] - o[i - stride]);
      // Reads the sum already stored to the left, so it accumulates along the row, while the
      // difference above reads the unchanged original.
      s[i] = static_cast<std::uint8_t>(s[i] + s[i - stride]);
    }
  }
  ApplyHorizontalDifferencing(buffer.data(), rowCount, rowWidth, stride, length);
  Require(buffer.Equals(differences.data(), length), kPackBitsRoundTrip,
          "ApplyHorizontalDifferencing differs from the row differences");
  UndoHorizontalDifferencing(buffer.data(), rowCount, rowWidth, stride, length);
  Require(buffer.Equals(original.data(), length), kPackBitsRoundTrip,
          "UndoHorizontalDifferencing does not undo ApplyHorizontalDifferencing");
  UndoHorizontalDifferencing(buffer.data(), rowCount, rowWidth, stride, length);
  Require(buffer.Equals(sums.data(), length), kPackBitsRoundTrip,
          "UndoHorizontalDifferencing differs from the row sums");
}

}  // namespace

std::vector<std::uint8_t> MakePackBitsRoundTripInput(std::uint8_t rowCount, std::int16_t rowLength,
                                                     std::uint16_t predictorRows,
                                                     std::uint16_t predictorWidth,
                                                     std::uint8_t stride,
                                                     const std::vector<std::uint8_t>& samples) {
  std::vector<std::uint8_t> out;
  out.push_back(rowCount);
  Append16(out, static_cast<std::uint16_t>(rowLength));
  out.push_back(0);  // rows without gap
  out.push_back(0);  // row 0 short of room
  out.push_back(1);  // by one byte
  out.push_back(static_cast<std::uint8_t>(predictorRows));
  Append16(out, predictorWidth);
  out.push_back(stride);
  out.insert(out.end(), samples.begin(), samples.end());
  return out;
}

int FuzzPackBitsRoundTrip(const std::uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  const std::uint16_t rowCount = in.U8();
  std::int16_t rowLength = in.I16();
  // Keeps a row to at most 1024 bytes: 1025 becomes 0 and 2000 becomes 975. Zero and negative
  // lengths pass through to test the case without rows.
  if (rowLength > 1024) rowLength = static_cast<std::int16_t>(rowLength % 1025);
  const int rowGap = static_cast<std::int8_t>(in.U8());
  // The gap ranges from -128 to 127. A negative one makes source rows overlap: length 10 with gap
  // -3 starts a row every 7 bytes. The distance is held at 0 or more.
  const auto sourceRowBytes =
      static_cast<std::uint16_t>(std::max(0, std::max<int>(rowLength, 0) + rowGap));
  const std::uint8_t shortRowByte = in.U8();
  const std::uint8_t shortBy = in.U8();
  const std::uint16_t predictorRows = in.U8();
  const std::uint16_t predictorWidth = in.U16();
  const std::uint16_t stride = in.U8();
  const std::uint8_t* samples = in.rest();
  const std::size_t sampleCount = in.restSize();

  CheckPredictor(samples, sampleCount, predictorRows, predictorWidth, stride);

  const bool anyRows = rowCount > 0 && rowLength > 0;
  const auto length = static_cast<std::size_t>(std::max<int>(rowLength, 0));
  // The last row needs just its own bytes, not the full distance to a next row, so a read past
  // them leaves the buffer.
  const std::size_t blockSize =
      anyRows ? (rowCount - 1u) * std::size_t{sourceRowBytes} + length : 0;
  ExactBuffer block(blockSize);
  // Repeats the samples over the block. Without samples the block stays zero and the modulo by 0
  // is not reached.
  for (std::size_t i = 0; i < blockSize && sampleCount > 0; ++i) {
    block[i] = samples[i % sampleCount];
  }
  auto row = [&](std::size_t r) { return block.data() + r * sourceRowBytes; };

  // Measured sizes add to what the caller put there, modulo 65536.
  std::vector<std::uint16_t> sizes(rowCount);
  // Different starting values per row show whether sizes are added or overwritten. Row 2 starts at
  // 81006 modulo 65536, which is 15470.
  for (std::size_t r = 0; r < rowCount; ++r) sizes[r] = static_cast<std::uint16_t>(r * 40503u);
  MeasurePackBitsRows(block.data(), sizes.data(), rowCount, rowLength, sourceRowBytes);

  const std::size_t bound = PackBitsRowBound(rowLength);
  if (rowLength <= 0) Require(bound == 0, kPackBitsRoundTrip, "a bound for rows of no bytes");
  std::vector<ExactBuffer> encoded;
  std::vector<std::uint8_t*> positions(rowCount);
  std::vector<const std::uint8_t*> ends(rowCount);
  encoded.reserve(rowCount);
  for (std::size_t r = 0; r < rowCount; ++r) {
    encoded.emplace_back(bound, 0xA5);
    positions[r] = encoded[r].data();
    ends[r] = encoded[r].end();
  }
  Require(EncodePackBitsRows(block.data(), positions.data(), ends.data(), rowCount, rowLength,
                             sourceRowBytes) == 1,
          kPackBitsRoundTrip, "EncodePackBitsRows fails within PackBitsRowBound");
  std::vector<std::size_t> lengths(rowCount);
  std::vector<std::vector<std::size_t>> runs(rowCount);
  for (std::size_t r = 0; r < rowCount; ++r) {
    Require(positions[r] >= encoded[r].data() && positions[r] <= encoded[r].end(),
            kPackBitsRoundTrip, "an encoder position moved out of its room");
    lengths[r] = static_cast<std::size_t>(positions[r] - encoded[r].data());
    // The cast wraps the expected sum in the same way as the 16-bit size.
    Require(sizes[r] == static_cast<std::uint16_t>(r * 40503u + lengths[r]), kPackBitsRoundTrip,
            "MeasurePackBitsRows differs from what EncodePackBitsRows writes");
    runs[r] = EncodedRuns(encoded[r].data(), lengths[r], anyRows ? length : 0);
  }
  // Without rows the checks so far have shown that nothing was encoded. The code below divides by
  // rowCount and subtracts 1 from it, so it needs at least one row.
  if (!anyRows) return 0;

  // Each row back, with each decoder.
  std::vector<std::uint8_t> strip;
  for (std::size_t r = 0; r < rowCount; ++r) {
    // Copied to its exact length, because the encoding buffer may have spare bytes after the code
    // that would hide a read past the end.
    const ExactBuffer code(encoded[r].data(), lengths[r]);
    ExactBuffer out(length, 0x5A);
    const std::uint8_t* in = code.data();
    std::uint8_t* o = out.data();
    DecodePackBits(in, code.end(), o, out.end(), rowLength);
    Require(in == code.end() && o == out.end() && out.Equals(row(r), length), kPackBitsRoundTrip,
            "DecodePackBits does not give a row back");
    ExactBuffer bounded(length, 0x5A);
    Require(DecodePackBitsBounded(code.data(), bounded.data(),
                                  static_cast<std::int32_t>(lengths[r]), rowLength) == 1 &&
                bounded.Equals(row(r), length),
            kPackBitsRoundTrip, "DecodePackBitsBounded does not give a row back");
    strip.insert(strip.end(), code.data(), code.end());
  }

  // All rows at once, rows a few bytes apart.
  const std::uint16_t rowBytes =
      static_cast<std::uint16_t>(std::min<std::size_t>(length + 3, 65535));
  const std::size_t rowsLength = (rowCount - 1u) * std::size_t{rowBytes} + length;
  ExactBuffer rows(rowsLength, 0x5A);
  std::vector<const std::uint8_t*> sources(rowCount);
  std::vector<std::int32_t> sourceLengths(rowCount);
  for (std::size_t r = 0; r < rowCount; ++r) {
    sources[r] = encoded[r].data();
    sourceLengths[r] = static_cast<std::int32_t>(lengths[r]);
  }
  Require(DecodePackBitsRows(sources.data(), sourceLengths.data(), rows.data(), rowsLength,
                             rowCount, rowLength, rowBytes) == 1,
          kPackBitsRoundTrip, "DecodePackBitsRows fails on encoded rows");
  for (std::size_t r = 0; r < rowCount; ++r) {
    Require(std::memcmp(rows.data() + r * rowBytes, row(r), length) == 0, kPackBitsRoundTrip,
            "DecodePackBitsRows does not give a row back");
    // The second condition is for the last row, which has no gap after it inside the buffer.
    for (std::size_t i = length; i < rowBytes && r * rowBytes + i < rowsLength; ++i) {
      Require(rows[r * rowBytes + i] == 0x5A, kPackBitsRoundTrip,
              "DecodePackBitsRows writes between rows");
    }
  }

  // The rows' codes one after another, as a strip.
  {
    const ExactBuffer code(strip.data(), strip.size());
    const std::size_t total = rowCount * length;
    ExactBuffer out(total, 0x5A);
    const std::uint8_t* in = code.data();
    std::uint8_t* o = out.data();
    DecodePackBits(in, code.end(), o, out.end(), static_cast<std::int32_t>(total));
    Require(in == code.end() && o == out.end(), kPackBitsRoundTrip,
            "DecodePackBits stops short in a strip of rows");
    for (std::size_t r = 0; r < rowCount; ++r) {
      Require(std::memcmp(out.data() + r * length, row(r), length) == 0, kPackBitsRoundTrip,
              "DecodePackBits does not give a strip of rows back");
    }
  }

  // One row short of room: it keeps whole runs that fit, later rows stay
  // untouched.
  const std::size_t shortRow = shortRowByte % rowCount;
  // Held at 0 when the shortage is larger than the encoded row.
  const std::size_t shortRoom = lengths[shortRow] > shortBy ? lengths[shortRow] - shortBy : 0;
  std::vector<ExactBuffer> cut;
  cut.reserve(rowCount);
  for (std::size_t r = 0; r < rowCount; ++r) {
    cut.emplace_back(r == shortRow ? shortRoom : bound, 0xA5);
    positions[r] = cut[r].data();
    ends[r] = cut[r].end();
  }
  const int result = EncodePackBitsRows(block.data(), positions.data(), ends.data(), rowCount,
                                        rowLength, sourceRowBytes);
  // A row of at least one byte encodes to at least two, so any shortBy above 0 really takes room
  // away and must give 0.
  Require(result == (shortBy == 0 ? 1 : 0), kPackBitsRoundTrip,
          "EncodePackBitsRows short of room: wrong result");
  for (std::size_t r = 0; r < rowCount; ++r) {
    const std::size_t written = static_cast<std::size_t>(positions[r] - cut[r].data());
    if (r < shortRow || result == 1) {
      Require(written == lengths[r] && cut[r].Equals(encoded[r].data(), written),
              kPackBitsRoundTrip, "EncodePackBitsRows: a row before the short one changed");
    } else if (r == shortRow) {
      // Adds up the reference runs while they fit. Runs of 6, 2 and 4 bytes with room for 9 give
      // 8: the third run would need 12, so it must be absent entirely.
      std::size_t whole = 0;
      std::size_t k = 0;
      while (k < runs[r].size() && whole + runs[r][k] <= shortRoom) whole += runs[r][k++];
      Require(written == whole && cut[r].Equals(encoded[r].data(), written), kPackBitsRoundTrip,
              "EncodePackBitsRows short of room keeps other than its whole runs");
    } else {
      Require(written == 0, kPackBitsRoundTrip,
              "EncodePackBitsRows touches a row after the short one");
      // An unmoved position alone does not show that nothing was written, so the fill is checked
      // too.
      for (std::size_t i = 0; i < cut[r].size(); ++i) {
        Require(cut[r][i] == 0xA5, kPackBitsRoundTrip,
                "EncodePackBitsRows writes a row after the short one");
      }
    }
  }
  return 0;
}

}  // namespace kvtiff::fuzz
