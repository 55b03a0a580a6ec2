/*
 * Decodes a strip once, when its last source piece and a big enough window are both there; later
 * calls only copy on from the window.
 */
#include "codec/band_decoder.h"

#include <algorithm>
#include <cstring>

namespace kvtiff {

void BeginWholeStrip(WholeStripBands& bands, const BandStrip& strip) {
  bands = WholeStripBands{strip, 0, 0, false, true};
}

BandStep NextWholeStripBand(WholeStripBands& bands, void* state, WholeStripDecode decode,
                            BandIo& io) {
  if (!bands.done) {
    if (!io.sourceLast) return BandStep::kNeedsSource;
    if (io.windowBytes < bands.strip.bytes) {
      // Nothing is decoded yet, so the window holds nothing to move.
      io.windowKept = 0;
      io.needed = bands.strip.bytes;
      return BandStep::kNeedsRoom;
    }
    bands.ok = decode(state, io.source + io.sourceUsed, io.sourceLength - io.sourceUsed, io.window,
                      bands.strip, bands.decoded);
    io.sourceUsed = io.sourceLength;
    bands.done = true;
  }
  const std::uint32_t wanted = io.bandBytes - io.written;
  // A short band moves served past decoded, where subtracting would wrap: 10 bytes in bands of 8
  // leave served at 16.
  const std::uint32_t left = bands.decoded > bands.served ? bands.decoded - bands.served : 0;
  const std::uint32_t n = std::min(wanted, left);
  std::memcpy(io.band + io.written, io.window + bands.served, n);
  io.written += n;
  // The next band begins where this one ends, written whole or not.
  bands.served += wanted;
  if (n == wanted) return BandStep::kBandFull;
  // Damage shows only once the decoded bytes run out.
  return bands.ok ? BandStep::kEnded : BandStep::kFailed;
}

}  // namespace kvtiff
