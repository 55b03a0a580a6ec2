// The bytes an encoder makes for one picture or stream frame, grown at the
// end: in memory lent to them while they fit there (a worker's shared slot,
// so that a frame is made where it is handed over rather than made on the
// heap and copied there), else on the heap. Bytes that outgrow what was
// lent move to the heap whole and stay there until the next Clear. The
// heap's storage is kept from one frame to the next, so that frames of the
// same size obtain no fresh memory after the first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kvtiff::tools {

class OutputBytes {
 public:
  OutputBytes() = default;
  OutputBytes(const OutputBytes&) = delete;
  OutputBytes& operator=(const OutputBytes&) = delete;

  // Empties; the bytes that follow go on the heap.
  void Clear();
  // Empties; the bytes that follow lie at memory while they fit in capacity
  // bytes. The memory must stay valid until the next Clear or Lend.
  void Lend(std::uint8_t* memory, std::size_t capacity);

  // n bytes: those held so far up to n, then bytes of no given value (zero
  // on the heap, whatever the lent memory held before). Throws
  // std::bad_alloc when the heap has no room; the bytes are unchanged then.
  void Resize(std::size_t n);
  void Append(std::span<const std::uint8_t> bytes);
  void Append(std::string_view text);
  // Replaces the bytes with text (a message, say).
  void Assign(std::string_view text);

  std::uint8_t* data() { return inLent() ? lent_ : heap_.data(); }
  const std::uint8_t* data() const { return inLent() ? lent_ : heap_.data(); }
  std::size_t size() const { return inLent() ? lentSize_ : heap_.size(); }
  bool empty() const { return size() == 0; }
  std::span<const std::uint8_t> bytes() const { return {data(), size()}; }
  // True while the bytes lie in the lent memory.
  bool inLent() const { return lent_ != nullptr; }

 private:
  std::uint8_t* lent_ = nullptr;  // null: the bytes are heap_
  std::size_t lentCapacity_ = 0;
  std::size_t lentSize_ = 0;
  std::vector<std::uint8_t> heap_;
};

}  // namespace kvtiff::tools
