#include "platform/block_storage.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "common/sanitizers.h"

namespace kvtiff::platform {
namespace {

// Blocks from kKeepFrom up keep their storage when freed (below it the C
// heap's own reuse is as good); from kMapFrom up their storage is mapped,
// in steps of kHugePage.
#ifdef KVTIFF_ASAN
constexpr std::uint32_t kKeepFrom = UINT32_MAX;
constexpr std::uint32_t kMapFrom = UINT32_MAX;
#else
constexpr std::uint32_t kKeepFrom = 256u << 10;
constexpr std::uint32_t kMapFrom = 4u << 20;
#endif
constexpr std::size_t kHugePage = 2u << 20;
// Kept storage serves a block at least this fraction of its capacity
// (in quarters), so that a small block does not hold a large piece.
constexpr std::uint64_t kFitQuarters = 3;

}  // namespace

// New storage of at least size bytes, zero as the system gives it: from
// the C heap, or mapped (then *capacity is its whole length).
Storage BlockStorage::NewStorage(std::uint32_t size, bool zero, std::uint32_t* capacity) const {
  *capacity = size;
  if (size < mapFrom_) {
    return Storage(static_cast<std::uint8_t*>(zero ? std::calloc(size, 1) : std::malloc(size)));
  }
  // A mapping aligned to a huge page: a larger one, trimmed at both ends.
  const std::size_t length = (std::size_t{size} + kHugePage - 1) & ~(kHugePage - 1);
  const std::size_t reserve = length + kHugePage;
  void* mapped =
      ::mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto* start = static_cast<std::uint8_t*>(mapped);
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(start);
  auto* aligned = start + ((kHugePage - address % kHugePage) % kHugePage);
  if (aligned != start) ::munmap(start, static_cast<std::size_t>(aligned - start));
  const std::size_t tail = reserve - static_cast<std::size_t>(aligned - start) - length;
  if (tail != 0) ::munmap(aligned + length, tail);
  // Huge pages only where the block's bytes fill them: a last huge page that
  // the block only begins would be resident whole for the part it uses (the
  // rest of the mapping takes small pages as they are touched). Only a hint:
  // without huge pages the mapping works with small ones.
  const std::size_t filled = std::size_t{size} & ~(kHugePage - 1);
  if (filled != 0) (void)::madvise(aligned, filled, MADV_HUGEPAGE);
  *capacity = static_cast<std::uint32_t>(length);
  return Storage(aligned, ReleaseStorage{length});
}

void ReleaseStorage::operator()(std::uint8_t* bytes) const {
  if (mapped != 0) {
    ::munmap(bytes, mapped);
  } else {
    std::free(bytes);
  }
}

BlockStorage BlockStorage::ForThisBuild() {
  return BlockStorage(kKeepFrom, kMapFrom);
}

Storage BlockStorage::Obtain(std::uint32_t size, bool zero, std::uint32_t* capacity) {
  if (size >= keepFrom_) {
    Storage bytes = TakeKept(size, capacity);
    if (bytes) {
      if (zero) std::memset(bytes.get(), 0, size);
      return bytes;
    }
  }
  // What the system gives zeroed is not cleared again.
  return NewStorage(size, zero, capacity);
}

Storage BlockStorage::TakeKept(std::uint32_t size, std::uint32_t* capacity) {
  std::size_t best = kept_.size();
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    const std::uint32_t c = kept_[i].capacity;
    if (c < size || std::uint64_t{size} * 4 < std::uint64_t{c} * kFitQuarters) continue;
    if (best == kept_.size() || c < kept_[best].capacity) best = i;
  }
  if (best == kept_.size()) return nullptr;
  Storage bytes = std::move(kept_[best].bytes);
  *capacity = kept_[best].capacity;
  keptBytes_ -= *capacity;
  kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(best));
  return bytes;
}

void BlockStorage::Release(Storage bytes, std::uint32_t capacity) {
  if (capacity < keepFrom_ || !bytes) return;  // freed with bytes
  kept_.push_back({std::move(bytes), capacity});
  keptBytes_ += capacity;
  while (keptBytes_ > kKeptLimit) {
    keptBytes_ -= kept_.front().capacity;
    kept_.erase(kept_.begin());
  }
}

void BlockStorage::DropKept() {
  kept_.clear();
  keptBytes_ = 0;
}

}  // namespace kvtiff::platform
