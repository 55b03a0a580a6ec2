// Horizontal differencing, both directions. Rows are handled one after
// another with all channels of a pixel together; since each channel of each
// row is a separate running sum, the order of the work does not change the
// result. Strides 1, 3 and 4 (grey, RGB, RGBA) get loops with the stride
// fixed at compile time; on processors with SSSE3 those three restore four
// pixels (sixteen for one channel) a step, as prefix sums within a vector.
#include "codec/predictor.h"

#include <atomic>
#include <cstring>

namespace kvtiff {
namespace {

std::atomic<bool> plainDifferencingOnly{false};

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

#if defined(__x86_64__) && defined(__has_builtin)
#if __has_builtin(__builtin_shufflevector)
#define KVTIFF_VECTOR_DIFFERENCING 1
#endif
#endif

#ifdef KVTIFF_VECTOR_DIFFERENCING
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

// Each lane summed with every lane before it that is a multiple of the
// stride away: within one vector, the running sums of each channel. A lane
// moved in from outside the vector is zero.
template <std::size_t kStride>
__attribute__((target("ssse3"))) inline Bytes16 PrefixSums(Bytes16 v) {
  const Bytes16 z = {};
  if constexpr (kStride == 1) {
    v += __builtin_shufflevector(z, v, 0, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
                                 30);
    v +=
        __builtin_shufflevector(z, v, 0, 1, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29);
  }
  v += __builtin_shufflevector(z, v, 0, 1, 2, 3, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27);
  v += __builtin_shufflevector(z, v, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
  return v;
}

// The last pixel's lanes (the last byte for one channel) in every pixel's
// place: what the next vector's sums start from.
template <std::size_t kStride>
__attribute__((target("ssse3"))) inline Bytes16 LastPixelEverywhere(Bytes16 v) {
  if constexpr (kStride == 1) {
    return __builtin_shufflevector(v, v, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
                                   15);
  } else {
    return __builtin_shufflevector(v, v, 12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14,
                                   15);
  }
}

// UndoRows a vector at a time. Stride 3 pixels are spread to four lanes
// each (the fourth zero) for the sums and packed back, so a step reads 16
// bytes and writes the 12 it restored; it stops while fewer than 16 bytes
// are left in the row, and the scalar loop ends the row from the sums.
template <std::size_t kStride>
__attribute__((target("ssse3"))) void UndoRowsVector(std::uint8_t* buffer, std::size_t rows,
                                                     std::size_t rowWidth) {
  constexpr std::size_t kStep = kStride == 3 ? 12 : 16;
  const Bytes16 z = {};
  for (std::size_t r = 0; r < rows; ++r) {
    std::uint8_t* sample = buffer + r * rowWidth * kStride;
    std::uint8_t* const end = sample + rowWidth * kStride;
    Bytes16 carry = {};
    if constexpr (kStride == 3) {
      const Bytes16 first = {sample[0], sample[1], sample[2], 0};
      carry = __builtin_shufflevector(first, first, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3);
    } else {
      for (std::size_t i = 0; i < 16; ++i) carry[i] = sample[i % kStride];
    }
    for (sample += kStride; end - sample >= 16; sample += kStep) {
      Bytes16 v;
      std::memcpy(&v, sample, 16);
      if constexpr (kStride == 3) {
        v = __builtin_shufflevector(v, z, 0, 1, 2, 16, 3, 4, 5, 16, 6, 7, 8, 16, 9, 10, 11, 16);
      }
      v = PrefixSums < kStride == 3 ? 4 : kStride > (v) + carry;
      carry = LastPixelEverywhere<kStride>(v);
      if constexpr (kStride == 3) {
        v = __builtin_shufflevector(v, z, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16, 16, 16, 16);
      }
      std::memcpy(sample, &v, kStep);
    }
    std::uint8_t s[4] = {carry[0], carry[1], carry[2], carry[3]};
    for (; sample != end; sample += kStride) {
      for (std::size_t c = 0; c < kStride; ++c) {
        s[c] = static_cast<std::uint8_t>(s[c] + sample[c]);
        sample[c] = s[c];
      }
    }
  }
}

bool VectorDifferencing() {
  static const bool kProcessorHasSsse3 = __builtin_cpu_supports("ssse3") != 0;
  return kProcessorHasSsse3 && !plainDifferencingOnly.load(std::memory_order_relaxed);
}

template <std::size_t kStride>
void UndoRowsChosen(std::uint8_t* buffer, std::size_t rows, std::size_t rowWidth) {
  if (VectorDifferencing()) return UndoRowsVector<kStride>(buffer, rows, rowWidth);
  UndoRows<kStride>(buffer, rows, rowWidth);
}
#else
bool VectorDifferencing() {
  return false;
}

template <std::size_t kStride>
void UndoRowsChosen(std::uint8_t* buffer, std::size_t rows, std::size_t rowWidth) {
  UndoRows<kStride>(buffer, rows, rowWidth);
}
#endif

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
      return UndoRowsChosen<1>(buffer, rows, rowWidth);
    case 3:
      return UndoRowsChosen<3>(buffer, rows, rowWidth);
    case 4:
      return UndoRowsChosen<4>(buffer, rows, rowWidth);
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

void UsePlainDifferencingOnly(bool plain) {
  plainDifferencingOnly.store(plain, std::memory_order_relaxed);
}

bool VectorDifferencingInUse() {
  return VectorDifferencing();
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
