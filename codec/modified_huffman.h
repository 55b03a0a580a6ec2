// CCITT Modified Huffman (TIFF compression 2): one-dimensional T.4 run
// lengths, white and black alternating from white, each row byte-aligned.
//
// A row is a series of runs that alternate white, black, white, ... and
// always starts with white (a row that starts black starts with a white run
// of 0). Each run is zero or more make-up codes (multiples of 64) followed by
// one terminating code (0 to 63), read most significant bit first. There are
// no end-of-line codes; each row's codes start on a fresh byte and the bits
// left in a row's last byte are fill.
//
// Example, one row of 8 pixels: the bytes 0x7A 0x00 are the bits
// 0111 10 1000 000000: white "0111" = 2, black "10" = 3, white "1000" = 3,
// then fill. Decoded, 1 for black: 00111000, the byte 0x38.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/band_decoder.h"

namespace kvtiff {

// One node of a run-length decoding tree. A leaf holds the run length of
// its code in value; an inner node holds -1 there. child0 and child1 index
// the nodes reached by a 0 or a 1 bit, -1 where no code continues.
struct RunTreeNode {
  std::int16_t value;
  std::int16_t child0;
  std::int16_t child1;
};

// Each tree has 104 leaves (terminating codes 0-63, make-up codes 64-1728
// and the extended make-up codes 1792-2560 shared by both colours) and 104
// inner nodes, root at index 0. The end-of-line code is not in them: the
// node reached by seven 0 bits has no 0-child, so eight 0 bits never decode.
inline constexpr std::size_t kRunTreeNodeCount = 208;
using RunTree = std::array<RunTreeNode, kRunTreeNodeCount>;
extern const RunTree WhiteRunTree;
extern const RunTree BlackRunTree;

// Decodes rowCount rows of rowWidth pixels into packed rows of
// (rowWidth + 7) / 8 bytes, 1 bits black, writing only 1 bits (destination
// must be zero on entry). Reads at most sourceLength bytes; writes only
// within the first destinationLength bytes (rows that would not fit are not
// decoded, and the result is then 0). Returns 1 when all rows decoded, with
// nothing read or written when rowCount or rowWidth is 0 or less.
//
// Returns 0 on an invalid code (eight 0 bits), on a run that would carry a
// row past rowWidth (nothing of that run is placed), when a code would need
// a byte at or past sourceLength (decoding stops there: the runs of that row
// placed before it stay), and for a negative sourceLength. Rows decoded
// before a failure stay in the destination.
[[nodiscard]] std::uint8_t DecodeModifiedHuffman(const std::uint8_t* source,
                                                 std::uint8_t* destination,
                                                 std::int32_t sourceLength, std::int16_t rowCount,
                                                 std::int16_t rowWidth,
                                                 std::size_t destinationLength);

// A strip's rows a band at a time: the strip's bytes are gathered and
// decoded whole, over rows cleared first, as DecodeModifiedHuffman decodes
// the strip's rows.
extern const BandDecoder kModifiedHuffmanBands;

}  // namespace kvtiff
