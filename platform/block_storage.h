// Storage for the emulated global heap (platform/emulated_calls.cpp).
//
// Like the system's global heap, it keeps the storage of large blocks when
// they are freed and gives it to the next block that fits, instead of
// handing it back to the system at once: storage that came back from the
// system is new to this process, and every page of it costs a page fault
// and the kernel's zeroing on first touch, many times the cost of clearing
// memory that is already mapped. So a zero-filled block costs at most one
// clearing pass over its bytes: none when its storage is new from the
// system (which gives it zeroed, and whose pages nothing touches until the
// caller does), one memset when it reuses kept storage. Blocks of several
// MiB are mapped from the system directly, aligned to huge pages and in huge
// pages where the system offers them and the block fills them: a strip
// buffer is read or written end to end, and a huge page takes one fault and
// one TLB entry where the same bytes in small pages take 512 of each.
//
// Under AddressSanitizer nothing is kept or mapped: every block is a heap
// allocation of its exact size, freed when released, so that the sanitizer
// sees every access past a block's end or after its release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kvtiff::platform {

// Storage from the C heap (mapped 0), or mapped from the system: released
// the way it came.
struct ReleaseStorage {
  std::size_t mapped = 0;
  void operator()(std::uint8_t* bytes) const;
};
using Storage = std::unique_ptr<std::uint8_t[], ReleaseStorage>;

// Storage of blocks: new, or kept from freed blocks.
class BlockStorage {
 public:
  // Storage of blocks of keepFrom bytes and more is kept when released;
  // from mapFrom bytes up it is mapped from the system in whole huge pages.
  BlockStorage(std::uint32_t keepFrom, std::uint32_t mapFrom)
      : keepFrom_(keepFrom), mapFrom_(mapFrom) {}
  // This build's choice: keeping from 256 KiB and mapping from 4 MiB, or
  // neither under AddressSanitizer.
  static BlockStorage ForThisBuild();

  // Storage of at least size bytes (size at least 1), its whole length in
  // *capacity, or null when the system has no memory. Zero-filled when zero
  // holds; otherwise its bytes are unspecified.
  Storage Obtain(std::uint32_t size, bool zero, std::uint32_t* capacity);
  // Takes back the storage of a freed block: kept for reuse when large, and
  // only up to kKeptLimit bytes, the most recently freed first; else
  // released.
  void Release(Storage bytes, std::uint32_t capacity);
  // Releases every piece kept.
  void DropKept();
  std::size_t keptBytes() const { return keptBytes_; }

  // At most this much storage is kept.
  static constexpr std::size_t kKeptLimit = 160u << 20;

 private:
  struct Kept {
    Storage bytes;
    std::uint32_t capacity = 0;
  };
  Storage TakeKept(std::uint32_t size, std::uint32_t* capacity);
  Storage NewStorage(std::uint32_t size, bool zero, std::uint32_t* capacity) const;

  std::uint32_t keepFrom_;
  std::uint32_t mapFrom_;
  std::vector<Kept> kept_;  // oldest first
  std::size_t keptBytes_ = 0;
};

}  // namespace kvtiff::platform
