// A strip buffer from the Windows global heap: zero-filled, locked for the
// length of a request, unlocked and freed on every path out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/windows.h"

namespace kvtiff {

class GlobalBuffer {
 public:
  GlobalBuffer() = default;
  ~GlobalBuffer() {
    if (bytes_ != nullptr) GlobalUnlock(block_);
    if (block_ != 0) GlobalFree(block_);
  }
  GlobalBuffer(const GlobalBuffer&) = delete;
  GlobalBuffer& operator=(const GlobalBuffer&) = delete;

  // Obtains and locks size bytes. False when size is 0 or less, or the
  // block can't be obtained or locked.
  [[nodiscard]] bool Obtain(std::int32_t size) {
    if (size <= 0) return false;
    block_ = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<std::uint32_t>(size));
    if (block_ == 0) return false;
    bytes_ = static_cast<std::uint8_t*>(GlobalLock(block_));
    if (bytes_ == nullptr) return false;
    size_ = static_cast<std::size_t>(size);
    return true;
  }

  // Moves to a new block of size bytes that begins with the first `kept`
  // bytes of this one, and frees this one. False, and this buffer as it
  // was, when the new block can't be had.
  [[nodiscard]] bool Grow(std::int32_t size, std::size_t kept) {
    GlobalBuffer larger;
    if (!larger.Obtain(size)) return false;
    std::memcpy(larger.bytes_, bytes_, std::min(kept, std::min(size_, larger.size_)));
    std::swap(block_, larger.block_);
    std::swap(bytes_, larger.bytes_);
    std::swap(size_, larger.size_);
    return true;
  }

  std::uint8_t* data() const { return bytes_; }
  std::size_t size() const { return size_; }

 private:
  HGLOBAL block_ = 0;
  std::uint8_t* bytes_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace kvtiff
