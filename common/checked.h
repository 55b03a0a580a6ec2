// Checked size arithmetic.
//
// Every size or offset computed from file data (rows x bytes per row,
// offset + count, width x 4) goes through these helpers. An overflow is a
// refusal: the helper returns false and leaves the output unspecified, and
// the caller treats the request as one it cannot serve.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvtiff {

template <typename T>
[[nodiscard]] inline bool CheckedMul(T a, T b, T& out) {
  return !__builtin_mul_overflow(a, b, &out);
}
template <typename T>
[[nodiscard]] inline bool CheckedAdd(T a, T b, T& out) {
  return !__builtin_add_overflow(a, b, &out);
}

// True when [offset, offset + length) lies within [0, size).
[[nodiscard]] inline bool RangeFits(std::size_t offset, std::size_t length, std::size_t size) {
  return offset <= size && length <= size - offset;
}

}  // namespace kvtiff
