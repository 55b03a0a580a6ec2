// Where a walk over a block of rows lies in a caller's buffer, checked
// against the buffer's length before a routine touches a byte.
//
// A block is rowCount rows, each touching `span` bytes from its start, the
// starts `stride` bytes apart in walking order. Its rows lie from the
// buffer's first byte on: a walk with a positive stride starts at the lowest
// row, one with a negative stride at the highest, (rowCount - 1) x |stride|
// bytes in. Example: 3 rows of 8 bytes walked with stride -10 start at
// offsets 20, 10 and 0 and need a buffer of 28 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/checked.h"

namespace kvtiff::row_extent {

// True when rowCount >= 1 rows of span >= 1 bytes lie within length bytes;
// then first is the walk's first row's offset. False (first unchanged) for
// a block that does not fit; the callers' empty blocks never get here.
[[nodiscard]] inline bool FirstRow(std::size_t length, std::uint64_t rowCount, std::int64_t stride,
                                   std::uint64_t span, std::ptrdiff_t& first) {
  if (rowCount == 0 || span == 0) return false;
  const std::uint64_t distance =
      stride < 0 ? 0u - static_cast<std::uint64_t>(stride) : static_cast<std::uint64_t>(stride);
  std::uint64_t lastStart = 0;
  std::uint64_t extent = 0;
  if (!CheckedMul(rowCount - 1, distance, lastStart) || !CheckedAdd(lastStart, span, extent) ||
      extent > length) {
    return false;
  }
  first = stride < 0 ? static_cast<std::ptrdiff_t>(lastStart) : 0;
  return true;
}

}  // namespace kvtiff::row_extent
