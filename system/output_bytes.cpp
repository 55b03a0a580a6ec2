/*
 * Append and Assign both grow the bytes through Resize, the one place where held bytes move from
 * lent memory to the heap.
 */
#include "system/output_bytes.h"

#include <cstring>

namespace kvtiff::tools {

void OutputBytes::Clear() {
  lent_ = nullptr;
  lentCapacity_ = lentSize_ = 0;
  heap_.clear();
}

void OutputBytes::Lend(std::uint8_t* memory, std::size_t capacity) {
  Clear();
  lent_ = memory;
  lentCapacity_ = capacity;
}

void OutputBytes::Resize(std::size_t n) {
  if (!inLent()) {
    heap_.resize(n);
    return;
  }
  if (n <= lentCapacity_) {
    lentSize_ = n;
    return;
  }
  // Reserved first, so that a failure leaves the bytes where they were.
  heap_.clear();
  heap_.reserve(n);
  // With 8 bytes held in a lent capacity of 10, Resize(12) copies 8 here and the next line adds 4
  // zeros.
  heap_.assign(lent_, lent_ + lentSize_);
  heap_.resize(n);
  lent_ = nullptr;
  lentCapacity_ = lentSize_ = 0;
}

void OutputBytes::Append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  const std::size_t at = size();
  Resize(at + bytes.size());
  // data() is asked for after Resize, which may have moved the bytes; for that reason the source
  // must not lie in this buffer.
  std::memcpy(data() + at, bytes.data(), bytes.size());
}

void OutputBytes::Append(std::string_view text) {
  Append(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void OutputBytes::Assign(std::string_view text) {
  Resize(0);
  Append(text);
}

}  // namespace kvtiff::tools
