// Band decoders: one strip's rows handed out a band at a time, from a source
// given in pieces. Every codec the plug-in reads has one, of one shape, and
// frame rendering runs them all through the same loop: ask for the next
// band, give a piece or room when the decoder asks for it, draw.
//
// A decoder keeps its place in the caller's memory (`stateBytes` of it,
// 8-byte aligned) between calls; it allocates nothing and calls no one. A
// call continues the band from io.written and the piece from io.sourceUsed,
// and stops with one of the steps below, io.written and io.sourceUsed moved
// on past what it wrote and took.
//
// Example, an uncompressed strip of 6 bytes in pieces of 4 and 2, bands of
// 4 bytes: the first call copies 4 bytes (kBandFull); the next asks for
// source (kNeedsSource, nothing written); given the last 2 bytes it writes
// them and gives kEnded with io.written 2.
#pragma once

#include <cstdint>

namespace kvtiff {

enum class [[nodiscard]] BandStep : std::uint8_t{
    // The piece holds nothing more the decoder can take: give the bytes of
    // the piece from io.sourceUsed on, then those after them, and ask again.
    kNeedsSource,
    // The window is too small: move its first io.windowKept bytes to one of
    // io.needed bytes or more and ask again.
    kNeedsRoom,
    kBandFull,  // the band holds io.bandBytes decoded bytes
    // The strip's data is over before the band was full: the band holds
    // io.written bytes, and every later band of the strip none.
    kEnded,
    kFailed,  // as kEnded, for data that is damaged
};

// What a strip decodes to.
struct BandStrip {
  std::uint32_t bytes;    // of all its rows
  std::int16_t rowBytes;  // of one row, at least 1
  std::int16_t width;     // pixels of a row
};

struct BandIo {
  const std::uint8_t* source = nullptr;
  std::uint32_t sourceLength = 0;
  std::uint32_t sourceUsed = 0;
  bool sourceLast = false;  // the strip's bytes end with this piece
  std::uint8_t* band = nullptr;
  std::uint32_t bandBytes = 0;
  std::uint32_t written = 0;
  // The caller's room for a decoder that keeps what it decoded (the strings
  // later codes copy, a strip decoded whole); bands are copied out of it.
  std::uint8_t* window = nullptr;
  std::uint32_t windowBytes = 0;
  std::uint32_t windowKept = 0;  // with kNeedsRoom
  std::uint32_t needed = 0;      // with kNeedsRoom
};

struct BandDecoder {
  std::uint32_t stateBytes;
  // Starts a strip; what an earlier strip left in the state does not matter.
  void (*begin)(void* state, const BandStrip& strip);
  BandStep (*next)(void* state, BandIo& io);
  // The window a strip wants at first, for bands of bandBytes; 0 for none.
  std::uint32_t (*windowBytes)(const BandStrip& strip, std::uint32_t bandBytes);
  // The source is the rows themselves: the caller may read them straight
  // into the band at io.written (the decoder then copies nothing), and the
  // strips are one run of rows, cut anywhere, rather than strips of rows.
  bool storedAsRows;
};

// For codecs that decode a strip whole: the decoder gathers the strip's
// bytes in one piece (asking for source, and taking none, until the last
// piece), decodes them into the window at once and hands out the bands from
// there.
struct WholeStripBands {
  BandStrip strip;
  std::uint32_t decoded;  // bytes of the window decoding wrote
  std::uint32_t served;   // bytes of the strip handed out
  bool done;
  bool ok;  // the decoder's result
};
using WholeStripDecode = bool (*)(void* state, const std::uint8_t* source, std::uint32_t length,
                                  std::uint8_t* window, const BandStrip& strip,
                                  std::uint32_t& decoded);
void BeginWholeStrip(WholeStripBands& bands, const BandStrip& strip);
[[nodiscard]] BandStep NextWholeStripBand(WholeStripBands& bands, void* state,
                                          WholeStripDecode decode, BandIo& io);

}  // namespace kvtiff
