/*
 * Copies stored bytes into the band, keeping all progress in BandIo's counters, so bands and
 * source pieces may break at different places.
 */
#include "codec/uncompressed.h"

#include <algorithm>
#include <cstring>

namespace kvtiff {
namespace {

struct State {};

void Begin(void* /*state*/, const BandStrip& /*strip*/) {}

BandStep Next(void* /*state*/, BandIo& io) {
  const std::uint32_t n = std::min(io.bandBytes - io.written, io.sourceLength - io.sourceUsed);
  const std::uint8_t* from = io.source + io.sourceUsed;
  std::uint8_t* to = io.band + io.written;
  if (n > 0 && from != to) std::memmove(to, from, n);
  io.written += n;
  io.sourceUsed += n;
  // Tested first, so a band filled by the last source bytes still reports kBandFull; kEnded can
  // only come from a later call.
  if (io.written == io.bandBytes) return BandStep::kBandFull;
  return io.sourceLast ? BandStep::kEnded : BandStep::kNeedsSource;
}

std::uint32_t NoWindow(const BandStrip& /*strip*/, std::uint32_t /*bandBytes*/) {
  return 0;
}

}  // namespace

const BandDecoder kUncompressedBands{sizeof(State), Begin, Next, NoWindow, true};

}  // namespace kvtiff
