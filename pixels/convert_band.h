// Band conversion: decoded TIFF rows to 32-bit pixels, bytes blue, green,
// red, and 0 (or the fourth sample), rows stored bottom-up.
//
// Source rows lie bytesPerRow apart, topmost first, samples of a pixel side
// by side, packed samples from the most significant bit of a row's first
// byte on. Layouts (samples x bits, photometric):
//   3 x 8, 4 x 8, any     s0 s1 s2 [s3]        -> s2 s1 s0 (0 | s3)
//   1 x 8, 3              index i              -> blue[i] green[i] red[i] 0
//   1 x 8, 0 / 1 or 2     level v              -> 255-v or v, three times, 0
//   1 x 1, 0 / 1 or 2     bit b, 8 x bytesPerRow pixels a row (padding bits
//                         too): 0 for a set bit when 0, else 255 for a set bit
//   1 x 1, 3              index b, 8 x bytesPerRow pixels a row (padding bits
//                         too)                 -> blue[b] green[b] red[b] 0
//   1 x 4, 0 / 1 or 2     level v              -> 255-17v or 17v, three times, 0
//   1 x 4, 3              index i              -> blue[i] green[i] red[i] 0
//   3 x 4, 4 x 4, any     as 3 x 8 and 4 x 8, each sample times 17
//   3 x 1, 4 x 1, any     as 3 x 8 and 4 x 8, each sample 255 when set
// Example: a 1 x 1 black-is-zero row of 10 pixels, bytes A0 C0, gives 16
// pixels FF FF FF 00, 00 00 00 00, FF FF FF 00, then five black, then two
// white (pixels 8 and 9), then six black from the padding bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvtiff {

// Converts rowCount (1..16) rows of the image described by the TiffInfo
// block `image` (its first 788 bytes are read), from `source` (rows
// bytesPerRow apart, topmost first), storing band row q at
// destination + (rowCount - 1 - q) x rowBytes.
//
// Bounds: sourceLength is the bytes readable (and, for white-is-zero 1-bit
// rows, writable) from source; destinationLength the bytes writable from
// destination. A band that does not fit both is not converted at all.
// Layouts without a conversion write nothing.
//
// Precisely, with n = ConvertedRowBytes(image): nothing is read or written
// unless rowCount >= 1, n > 0, rowBytes >= n, rowCount x bytesPerRow <=
// sourceLength and (rowCount - 1) x rowBytes + n <= destinationLength. When
// it converts, it reads only the first rowCount x bytesPerRow source bytes
// (complementing them in place for a white-is-zero 1-bit image) and writes
// exactly n bytes at the start of each of the rowCount destination rows; the
// bytes between rows keep what they held.
void ConvertBand(const std::uint8_t* image, std::uint8_t* source, std::size_t sourceLength,
                 std::uint8_t* destination, std::size_t destinationLength, std::int16_t rowBytes,
                 std::int16_t rowCount);

// Bytes one converted row of the image takes in a band (pixels x 4), or 0
// for a layout with no conversion or a row of no pixels. XGETVIDEO refuses a
// frame whose converted row would not fit a row of the band map.
//
// The pixel count never needs more than bytesPerRow source bytes: it is
// bytesPerRow / 3 or / 4 for 8-bit RGB and RGBA, bytesPerRow for an 8-bit
// palette, 8 x bytesPerRow for one 1-bit sample, and for the other layouts
// width, cut to the pixels that bytesPerRow bytes hold. It is 0 when width
// or bytesPerRow is below 1.
[[nodiscard]] std::int32_t ConvertedRowBytes(const std::uint8_t* image);

// Three- and four-sample 8-bit rows have a version for processors with
// SSSE3, taken when the processor has it, and a plain one; both give the
// same bytes. UsePlainRowsOnly(true) makes every later conversion take the
// plain version whatever the processor, so that tests and measurements can
// run both; false goes back to choosing by the processor.
void UsePlainRowsOnly(bool plain);
// True when conversions now take the SSSE3 versions.
[[nodiscard]] bool ShuffledRowsInUse();

}  // namespace kvtiff
