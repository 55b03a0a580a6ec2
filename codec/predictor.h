// Horizontal differencing (TIFF predictor 2) on 8-bit samples.
//
// Rows follow one another without gap, each rowWidth pixels of stride
// samples. Within a row each channel is stored as its first sample followed
// by differences from the sample one pixel to the left, modulo 256; every
// row and channel starts afresh.
//
// Example, one row of four 1-sample pixels: stored 10 5 250 1 are the
// samples 10 15 9 10 (15 = 10 + 5, 9 = 15 + 250 - 256, 10 = 9 + 1).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvtiff {

// Restores rowCount rows of rowWidth pixels of stride 8-bit samples, rows
// without gap, each sample summed with the one a pixel to its left, each row
// and channel on its own. Touches nothing when rowCount or rowWidth is 0, and
// nothing beyond bufferLength bytes (rows that do not fit are left alone).
// A stride of 0 changes nothing.
void UndoHorizontalDifferencing(std::uint8_t* buffer, std::uint16_t rowCount,
                                std::uint16_t rowWidth, std::uint16_t stride,
                                std::size_t bufferLength);

// Strides 1, 3 and 4 have a version for processors with SSSE3, taken when
// the processor has it, and a plain one; both give the same bytes.
// UsePlainDifferencingOnly(true) makes every later call take the plain
// version whatever the processor, so that tests and measurements can run
// both; false goes back to choosing by the processor.
void UsePlainDifferencingOnly(bool plain);
// True when UndoHorizontalDifferencing now takes the SSSE3 versions.
[[nodiscard]] bool VectorDifferencingInUse();

// The exact inverse of UndoHorizontalDifferencing with the same arguments:
// replaces each sample but a row's first of each channel by its difference
// from the sample one pixel to its left. The same bounds apply.
void ApplyHorizontalDifferencing(std::uint8_t* buffer, std::uint16_t rowCount,
                                 std::uint16_t rowWidth, std::uint16_t stride,
                                 std::size_t bufferLength);

}  // namespace kvtiff
