// Horizontal differencing, both directions. Rows are handled one after
// another with all channels of a pixel together; since each channel of each
// row is a separate running sum, the order of the work does not change the
// result. Strides 1, 3 and 4 (grey, RGB, RGBA) get loops with the stride
// fixed at compile time.
#include "codec/predictor.h"

namespace kvtiff {
namespace {

// Running sums are held in scalars, one per channel, so that they stay in
// registers: kept in an array, they would be reloaded after every store into
// the buffer.
template <std::size_t kStride>
void UndoRows(std::uint8_t* buffer, std::size_t rows, std::size_t rowWidth) {
  static_assert(kStride == 1 || kStride == 3 || kStride == 4);
  for (std::size_t r = 0; r < rows; ++r) {
    std::uint8_t* sample = buffer + r * rowWidth * kStride;
    std::uint8_t* const end = sample + rowWidth * kStride;
    unsigned s0 = sample[0];
    unsigned s1 = kStride > 1 ? sample[1] : 0;
    unsigned s2 = kStride > 2 ? sample[2] : 0;
    unsigned s3 = kStride > 3 ? sample[3] : 0;
    for (sample += kStride; sample != end; sample += kStride) {
      s0 += sample[0];
      sample[0] = static_cast<std::uint8_t>(s0);
      if constexpr (kStride > 1) {
        s1 += sample[1];
        s2 += sample[2];
        sample[1] = static_cast<std::uint8_t>(s1);
        sample[2] = static_cast<std::uint8_t>(s2);
      }
      if constexpr (kStride > 3) {
        s3 += sample[3];
        sample[3] = static_cast<std::uint8_t>(s3);
      }
    }
  }
}

template <std::size_t kStride>
void ApplyRows(std::uint8_t* buffer, std::size_t rows, std::size_t rowWidth) {
  for (std::size_t r = 0; r < rows; ++r) {
    std::uint8_t* sample = buffer + r * rowWidth * kStride;
    std::uint8_t previous[kStride];
    for (std::size_t c = 0; c < kStride; ++c) previous[c] = sample[c];
    for (std::size_t p = 1; p < rowWidth; ++p) {
      sample += kStride;
      for (std::size_t c = 0; c < kStride; ++c) {
        const std::uint8_t value = sample[c];
        sample[c] = static_cast<std::uint8_t>(value - previous[c]);
        previous[c] = value;
      }
    }
  }
}

// Whole rows of the request that lie within bufferLength; 0 when there is
// nothing to do.
std::size_t RowsInBuffer(std::uint16_t rowCount, std::uint16_t rowWidth, std::uint16_t stride,
                         std::size_t bufferLength) {
  const std::size_t rowBytes = std::size_t{rowWidth} * stride;
  if (rowBytes == 0) return 0;
  const std::size_t fit = bufferLength / rowBytes;
  return fit < rowCount ? fit : rowCount;
}

}  // namespace

void UndoHorizontalDifferencing(std::uint8_t* buffer, std::uint16_t rowCount,
                                std::uint16_t rowWidth, std::uint16_t stride,
                                std::size_t bufferLength) {
  const std::size_t rows = RowsInBuffer(rowCount, rowWidth, stride, bufferLength);
  if (rows == 0) return;
  switch (stride) {
    case 1:
      return UndoRows<1>(buffer, rows, rowWidth);
    case 3:
      return UndoRows<3>(buffer, rows, rowWidth);
    case 4:
      return UndoRows<4>(buffer, rows, rowWidth);
    default:
      break;
  }
  const std::size_t rowBytes = std::size_t{rowWidth} * stride;
  for (std::size_t r = 0; r < rows; ++r) {
    std::uint8_t* row = buffer + r * rowBytes;
    for (std::size_t i = stride; i < rowBytes; ++i) {
      row[i] = static_cast<std::uint8_t>(row[i] + row[i - stride]);
    }
  }
}

void ApplyHorizontalDifferencing(std::uint8_t* buffer, std::uint16_t rowCount,
                                 std::uint16_t rowWidth, std::uint16_t stride,
                                 std::size_t bufferLength) {
  const std::size_t rows = RowsInBuffer(rowCount, rowWidth, stride, bufferLength);
  if (rows == 0) return;
  switch (stride) {
    case 1:
      return ApplyRows<1>(buffer, rows, rowWidth);
    case 3:
      return ApplyRows<3>(buffer, rows, rowWidth);
    case 4:
      return ApplyRows<4>(buffer, rows, rowWidth);
    default:
      break;
  }
  const std::size_t rowBytes = std::size_t{rowWidth} * stride;
  for (std::size_t r = 0; r < rows; ++r) {
    std::uint8_t* row = buffer + r * rowBytes;
    // From the end, so that each difference is taken from an unchanged left
    // neighbour.
    for (std::size_t i = rowBytes; i-- > stride;) {
      row[i] = static_cast<std::uint8_t>(row[i] - row[i - stride]);
    }
  }
}

}  // namespace kvtiff
