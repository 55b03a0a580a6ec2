// fuzz_band_decode: every band decoder of the compression table against its
// codec's whole-strip decoder; see targets.h.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "fuzz/targets.h"
#include "harness/band_decoding.h"
#include "tiff/compressions.h"

namespace kvtiff::fuzz {
namespace {

constexpr const char* kBandDecode = "fuzz_band_decode";
constexpr std::size_t kMaxPieces = 8;

// The lines of the table that name a band decoder.
std::vector<const Compression*> BandCompressions() {
  std::vector<const Compression*> taken;
  for (const Compression& c : kCompressions) {
    if (c.accepted()) taken.push_back(&c);
  }
  return taken;
}

}  // namespace

// Writes the fields in the order FuzzBandDecode reads them, each stored one less than its value
// because the reader adds one back. A code that BandCompressions does not return leaves line at 0
// and so picks the first band decoder; of several entries with the same code the last wins.
std::vector<std::uint8_t> MakeBandDecodeInput(std::uint16_t compression, std::uint16_t rowBytes,
                                              std::uint8_t rows, std::uint16_t width,
                                              const std::vector<std::uint8_t>& strip) {
  std::vector<std::uint8_t> out;
  const std::vector<const Compression*> taken = BandCompressions();
  std::uint8_t line = 0;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    if (taken[i]->code == compression) line = static_cast<std::uint8_t>(i);
  }
  out.push_back(line);
  Append16(out, static_cast<std::uint16_t>(rowBytes - 1));
  out.push_back(static_cast<std::uint8_t>(rows - 1));
  Append16(out, static_cast<std::uint16_t>(width - 1));
  // With rowBytes 100 this stores 1599. The reader takes it modulo the strip's size, so a strip of
  // 64 rows gets bands of 1600 bytes, one of 8 rows a single band of 800, and one of 10 rows bands
  // of 600.
  Append16(out, static_cast<std::uint16_t>(16 * rowBytes - 1));  // bands of 16 rows
  // Pieces of 1, 7 and 200 bytes.
  out.insert(out.end(), {3, 0, 6, 199});
  out.insert(out.end(), strip.begin(), strip.end());
  return out;
}

int FuzzBandDecode(const std::uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  const std::vector<const Compression*> taken = BandCompressions();
  const Compression& c = *taken[in.U8() % taken.size()];
  // Rows of up to 512 bytes, up to 64 of them, a width that fits the row.
  const auto rowBytes = static_cast<std::int16_t>(1 + in.U16() % 512);
  const auto rows = static_cast<std::uint32_t>(1 + in.U8() % 64);
  // A row of 2 bytes allows widths from 1 to 16; the largest, 4096, still fits 16 signed bits.
  const auto width = static_cast<std::int16_t>(1 + in.U16() % (8 * rowBytes));
  const BandStrip strip{rows * static_cast<std::uint32_t>(rowBytes), rowBytes, width};
  // A band holds from 1 byte up to the whole strip and need not end at a row's end.
  const std::uint32_t bandBytes = 1 + in.U16() % strip.bytes;
  std::vector<std::size_t> pieces(1 + in.U8() % kMaxPieces);
  for (std::size_t& piece : pieces) piece = 1 + in.U8();
  const std::vector<std::uint8_t> source(in.rest(), in.rest() + in.restSize());

  std::vector<std::uint8_t> whole;
  if (!testing::DecodeWholeStrip(c.code, source, strip, &whole)) {
    Fail(kBandDecode, std::string(c.name) + ": no whole-strip decoder to hold its bands to");
  }
  // Piece i takes its size from the list in turn: with sizes 1 and 7 the lambda answers 1, 7, 1, 7
  // and so on.
  const testing::BandDecoding bands = testing::DecodeInBands(
      *c.bands, source, strip,
      [&](int i) { return pieces[static_cast<std::size_t>(i) % pieces.size()]; }, bandBytes);
  if (!bands.fault.empty()) Fail(kBandDecode, std::string(c.name) + ": " + bands.fault);
  Require(bands.bytes == whole, kBandDecode, "the bands differ from the whole strip's bytes");
  return 0;
}

}  // namespace kvtiff::fuzz
