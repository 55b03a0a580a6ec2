/*
 * Runs a strip through a band decoder, and through its codec's whole-strip decoder, so that a
 * caller can compare the bytes. The banded path plays the decoder's caller: it feeds source
 * pieces, grows the window and moves the output band along one result buffer, checking the
 * positions after every step. The first broken rule ends the run with a text in fault, and bytes
 * then holds what was written up to there. The whole-strip path drops the codecs' results, so a
 * damaged strip is judged by its bytes alone.
 */
#include "harness/band_decoding.h"

#include <algorithm>

#include "codec/lzw.h"
#include "codec/lzw_old_style.h"
#include "codec/modified_huffman.h"
#include "codec/packbits.h"

namespace kvtiff::testing {

BandDecoding DecodeInBands(const BandDecoder& decoder, const std::vector<std::uint8_t>& source,
                           const BandStrip& strip, const std::function<std::size_t(int)>& piece,
                           std::uint32_t bandBytes) {
  BandDecoding result;
  result.bytes.assign(strip.bytes, 0);
  // Rounded up to whole 64-bit words, which also aligns the state: 9 bytes take 2 words.
  std::vector<std::uint64_t> state((decoder.stateBytes + 7) / 8);
  decoder.begin(state.data(), strip);
  std::vector<std::uint8_t> window(decoder.windowBytes(strip, bandBytes));
  std::vector<std::uint8_t> held;
  std::size_t given = 0;
  int pieces = 0;
  BandIo io;
  const auto give = [&] {
    // Only the consumed bytes go; an unread tail stays in front of the next piece, so a code split
    // between pieces arrives whole.
    held.erase(held.begin(), held.begin() + io.sourceUsed);
    const std::size_t n =
        std::min(std::max<std::size_t>(piece(pieces++), 1), source.size() - given);
    // The insert may move the buffer, so io.source is set again below.
    held.insert(held.end(), source.begin() + static_cast<std::ptrdiff_t>(given),
                source.begin() + static_cast<std::ptrdiff_t>(given + n));
    given += n;
    io.source = held.data();
    io.sourceLength = static_cast<std::uint32_t>(held.size());
    io.sourceUsed = 0;
    // An empty source is marked last on the first call.
    io.sourceLast = given == source.size();
  };
  give();
  io.window = window.data();
  io.windowBytes = static_cast<std::uint32_t>(window.size());
  bool over = false;
  // bandBytes must not be 0, or the loop would not advance. A strip of 10 bytes in bands of 4
  // gives 4, 4 and 2.
  for (std::uint32_t at = 0; at < strip.bytes; at += bandBytes) {
    io.band = result.bytes.data() + at;
    io.bandBytes = std::min(bandBytes, strip.bytes - at);
    // Reset for each band only: after more source or room, the decoder goes on within the same
    // band.
    io.written = 0;
    for (;;) {
      const std::uint32_t used = io.sourceUsed;
      const BandStep step = decoder.next(state.data(), io);
      if (io.written > io.bandBytes || io.sourceUsed < used || io.sourceUsed > io.sourceLength) {
        result.fault = "a position moved out of its buffer at byte " + std::to_string(at);
        return result;
      }
      if (step == BandStep::kNeedsSource) {
        if (io.sourceLast) {
          result.fault = "asked for source after the last piece, at byte " + std::to_string(at);
          return result;
        }
        give();
      } else if (step == BandStep::kNeedsRoom) {
        if (io.needed <= window.size() || io.windowKept > window.size()) {
          result.fault = "asked for no more room than it has, at byte " + std::to_string(at);
          return result;
        }
        // The resize keeps the old contents at the same offsets, but may move them.
        window.resize(io.needed);
        io.window = window.data();
        io.windowBytes = io.needed;
      } else {
        // Once the strip has ended early, the remaining bands are still asked for and must stay
        // empty.
        if (over && io.written != 0) {
          result.fault = "a band after the strip ended, at byte " + std::to_string(at);
          return result;
        }
        if (step == BandStep::kBandFull && io.written != io.bandBytes) {
          result.fault = "a full band of fewer bytes, at byte " + std::to_string(at);
          return result;
        }
        if (step != BandStep::kBandFull) over = true;
        break;
      }
    }
  }
  return result;
}

bool DecodeWholeStrip(std::uint16_t compression, const std::vector<std::uint8_t>& source,
                      const BandStrip& strip, std::vector<std::uint8_t>* out) {
  out->assign(strip.bytes, 0);
  switch (compression) {
    case 1:
      std::copy_n(source.begin(), std::min<std::size_t>(source.size(), strip.bytes), out->begin());
      return true;
    case 2:
      (void)DecodeModifiedHuffman(
          source.data(), out->data(), static_cast<std::int32_t>(source.size()),
          static_cast<std::int16_t>(strip.bytes / strip.rowBytes), strip.width, out->size());
      return true;
    case 5: {
      // The table area in 32-bit words, with one extra to cover a remainder.
      std::vector<std::uint32_t> area(kLzwTableBytes / 4 + 1);
      const auto decode = IsOldStyleLzw(source.data(), static_cast<std::uint32_t>(source.size()))
                              ? LzwDecodeOldStyle
                              : LzwDecode;
      (void)decode(source.data(), out->data(), static_cast<std::uint32_t>(source.size()),
                   strip.bytes, area.data());
      return true;
    }
    case 32773: {
      const std::uint8_t* in = source.data();
      std::uint8_t* to = out->data();
      DecodePackBits(in, source.data() + source.size(), to, out->data() + out->size(),
                     static_cast<std::int32_t>(strip.bytes));
      return true;
    }
    default:
      return false;
  }
}

}  // namespace kvtiff::testing
