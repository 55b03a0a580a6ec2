// Uncompressed strips (TIFF compression 1): the stored bytes are the rows,
// row after row, and a strip may end anywhere, also inside a row; the next
// strip carries on.
//
// Example: rows of 3 bytes in strips of 4 bytes, 41 42 43 44 | 45 46, are
// the rows 41 42 43 and 44 45 46.
#pragma once

#include "codec/band_decoder.h"

namespace kvtiff {

// Copies the pieces into the bands (nothing when a piece already lies at
// the band's io.written); the strip is as long as its pieces, and ends with
// the last.
extern const BandDecoder kUncompressedBands;

}  // namespace kvtiff
