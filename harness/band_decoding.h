// A strip through a band decoder as frame rendering runs one, and through
// its codec's whole-strip decoder, for the tests and the fuzz targets that
// hold the two to the same bytes. No test framework.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codec/band_decoder.h"

namespace kvtiff::testing {

struct BandDecoding {
  std::vector<std::uint8_t> bytes;  // strip.bytes, zero where no band was decoded
  std::string fault;                // a breach of the decoder's contract; empty for none
};

// The strip decoded band by band, bands of bandBytes (the last one the
// rest), its source given in pieces of piece(i) bytes for the i-th piece
// (at least 1) as the decoder asks, the window grown as it asks.
BandDecoding DecodeInBands(const BandDecoder& decoder, const std::vector<std::uint8_t>& source,
                           const BandStrip& strip, const std::function<std::size_t(int)>& piece,
                           std::uint32_t bandBytes);

// The strip decoded whole by the codec of the compression code (1, 2, 5 or
// 32773) into strip.bytes bytes, zero where nothing was written; false for
// a code that has no whole-strip decoder here.
bool DecodeWholeStrip(std::uint16_t compression, const std::vector<std::uint8_t>& source,
                      const BandStrip& strip, std::vector<std::uint8_t>* out);

}  // namespace kvtiff::testing
