/*
 * Keeps a simulated 32-bit host memory made of separately stored blocks, ordered by address in
 * blocks_. Place chooses an address, Insert files the block under it, and Resolve turns an address
 * back into real bytes after a bounds check. A relocatable block is reached through a second,
 * 4-byte block holding its current address, and that second block's address is the handle.
 * Relocate moves such blocks and rewrites those 4 bytes, so handles survive a move while addresses
 * and byte pointers do not. Ranges given up by a free or a move go into a ring that Describe
 * searches to explain a bad address.
 */
#include "hostsim/address_space.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/bytes.h"

namespace kvtiff::hostsim {
namespace {

constexpr std::size_t kRetiredKept = 4096;

// Works in 64 bits so that a size near the 32-bit top can't wrap: 20 gives 35, masked to 32, and
// 16 stays 16.
std::uint64_t RoundUp16(std::uint64_t n) {
  return (n + 15) & ~std::uint64_t{15};
}

// Null when the memory can't be had.
std::unique_ptr<std::uint8_t[]> NewStorage(std::uint32_t size) {
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[size]);
}

// Takes the storage over, so the block's own pointer is null afterwards. size must be the
// allocated size, as the fill covers that many bytes.
void PoisonAndFree(std::unique_ptr<std::uint8_t[]> bytes, std::uint32_t size) {
  std::memset(bytes.get(), kPoison, size);
  bytes.reset();
}

const char* RoleName(BlockRole role) {
  switch (role) {
    case BlockRole::kPlain:
      return "block";
    case BlockRole::kGlobals:
      return "globals";
    case BlockRole::kTypeTable:
      return "type table";
    case BlockRole::kPixelMap:
      return "pixel map";
    case BlockRole::kImportRecord:
      return "import record";
    case BlockRole::kMasterPointer:
      return "master pointer";
  }
  return "block";
}

// The range is half-open. Only kRelocatable is singled out, so a master pointer block reads as
// fixed.
std::string BlockText(const Block& b) {
  std::string text = std::string(b.kind == BlockKind::kRelocatable ? "relocatable " : "fixed ") +
                     (b.owner == BlockOwner::kPlugin ? "plug-in " : "host ") + RoleName(b.role) +
                     " [" + Hex(b.address) + ", " + Hex(b.address + b.size) + ") of " +
                     std::to_string(b.size) + " bytes";
  if (b.kind == BlockKind::kRelocatable) text += ", handle " + Hex(b.handle);
  return text;
}

}  // namespace

// Does not return: Resolve relies on this, having no value to give after a failed check.
void Fatal(const std::string& message) {
  std::fprintf(stderr, "hostsim: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", value);
  return text;
}

AddressSpace::~AddressSpace() {
  for (auto& [address, block] : blocks_) PoisonAndFree(std::move(block->bytes), block->size);
}

// Returns 0 when no gap is large enough. With machine addresses the storage's own address is the
// answer and no search is made. Otherwise the search runs from next_ to limit_, then once more
// from first_, and each candidate takes the size rounded up to 16 plus kBlockGap: 20 bytes need 32
// plus the gap.
HostAddress AddressSpace::Place(std::uint32_t size, const std::uint8_t* storage) {
#if defined(KVTIFF_MACHINE_ADDRESSES)
  if (machine_) return static_cast<HostAddress>(reinterpret_cast<std::uintptr_t>(storage));
#else
  static_cast<void>(storage);
#endif
  const std::uint64_t span = RoundUp16(size) + kBlockGap;
  std::uint64_t candidate = RoundUp16(next_);
  int wraps = 0;
  for (;;) {
    if (candidate + span > limit_) {
      if (++wraps > 1) return 0;
      candidate = first_;
      continue;
    }
    // Blocks keep kBlockGap after them, so only the last block starting
    // below the candidate's end can reach into it.
    auto it = blocks_.lower_bound(static_cast<HostAddress>(candidate + span));
    if (it != blocks_.begin()) {
      --it;
      const std::uint64_t end =
          RoundUp16(std::uint64_t{it->second->address} + it->second->size) + kBlockGap;
      if (end > candidate) {
        // Skips past the block in the way and tests again, since the new candidate may meet the
        // following block or the limit.
        candidate = end;
        continue;
      }
    }
    break;
  }
  // The next search starts after this block, so a freed address is not reused at once and a stale
  // one is more likely to be caught.
  next_ = static_cast<HostAddress>(candidate + span);
  return static_cast<HostAddress>(candidate);
}

// The address must not be in the map yet, because emplace would keep the old entry and drop this
// block. The returned pointer stays good when the map changes, as the map holds the block by
// unique_ptr.
Block* AddressSpace::Insert(std::unique_ptr<Block> block) {
  Block* raw = block.get();
  blocks_.emplace(raw->address, std::move(block));
  return raw;
}

// The address must be the exact start of a live block.
std::unique_ptr<Block> AddressSpace::Remove(HostAddress address) {
  auto it = blocks_.find(address);
  std::unique_ptr<Block> block = std::move(it->second);
  blocks_.erase(it);
  return block;
}

void AddressSpace::Retire(const Block& block, const std::string& why) {
  Retired r{block.address, block.address + block.size, why + " (was " + BlockText(block) + ")"};
  if (retired_.size() < kRetiredKept) {
    retired_.push_back(std::move(r));
  } else {
    retired_[retiredNext_] = std::move(r);
    // Once the ring is full, retiredNext_ marks the oldest entry, the next to be overwritten;
    // until then it stays where it began.
    retiredNext_ = (retiredNext_ + 1) % kRetiredKept;
  }
}

HostAddress AddressSpace::NewFixed(std::uint32_t size, BlockOwner owner, BlockRole role,
                                   std::uint8_t fill) {
  if (size == 0) Fatal("a block of 0 bytes");
  auto block = std::make_unique<Block>();
  // Storage comes before the address because Place may use the storage's own address. Either
  // failure returns 0 with nothing inserted.
  block->bytes = NewStorage(size);
  if (!block->bytes) return 0;
  block->address = Place(size, block->bytes.get());
  if (block->address == 0) return 0;
  block->size = size;
  std::memset(block->bytes.get(), fill, size);
  block->kind = role == BlockRole::kMasterPointer ? BlockKind::kMasterPointer : BlockKind::kFixed;
  block->owner = owner;
  block->role = role;
  return Insert(std::move(block))->address;
}

HostHandle AddressSpace::NewRelocatable(std::uint32_t size, BlockOwner owner, BlockRole role,
                                        std::uint8_t fill) {
  const HostHandle handle = NewFixed(4, BlockOwner::kHost, BlockRole::kMasterPointer, 0);
  if (handle == 0) return 0;
  const HostAddress address = NewFixed(size, owner, role, fill);
  if (address == 0) {
    // Without its data block the master pointer would be left behind, so it is given back before
    // failing.
    DisposeFixed(handle);
    return 0;
  }
  Block* block = blocks_.at(address).get();
  block->kind = BlockKind::kRelocatable;
  block->handle = handle;
  StoreU32(blocks_.at(handle)->bytes.get(), address);
  relocatable_.emplace(handle, block);
  return handle;
}

void AddressSpace::DisposeFixed(HostAddress address) {
  std::unique_ptr<Block> block = Remove(address);
  Retire(*block, "freed");
  PoisonAndFree(std::move(block->bytes), block->size);
}

void AddressSpace::DisposeRelocatable(HostHandle handle) {
  Block* block = relocatable_.at(handle);
  relocatable_.erase(handle);
  // The data block goes first, while its address can still be read from it; the handle's own
  // 4-byte block follows.
  DisposeFixed(block->address);
  DisposeFixed(handle);
}

const Block* AddressSpace::BlockAt(HostAddress address) const {
  auto it = blocks_.find(address);
  return it == blocks_.end() ? nullptr : it->second.get();
}

const Block* AddressSpace::BlockOf(HostHandle handle) const {
  auto it = relocatable_.find(handle);
  return it == relocatable_.end() ? nullptr : it->second;
}

// The pointer holds only until the block is moved or disposed of, so fetch it again after a
// Relocate.
std::uint8_t* AddressSpace::BytesOf(HostHandle handle) const {
  const Block* block = BlockOf(handle);
  return block == nullptr ? nullptr : block->bytes.get();
}

const Block* AddressSpace::Containing(HostAddress address) const {
  auto it = blocks_.upper_bound(address);
  if (it == blocks_.begin()) return nullptr;
  --it;
  const Block& b = *it->second;
  // Unsigned subtraction is enough here, since the block found starts at or below address. The end
  // itself is outside.
  return address - b.address < b.size ? &b : nullptr;
}

std::uint8_t* AddressSpace::Resolve(HostAddress address, std::uint32_t length,
                                    const char* context) const {
  // A zero-length range may sit at a block's end, like a one-past-the-end
  // pointer; any other range must lie wholly inside the block.
  auto it = blocks_.upper_bound(address);
  if (it != blocks_.begin()) {
    --it;
    const Block& b = *it->second;
    // The sum is taken in 64 bits, so a huge length can't wrap past the check. In a 100-byte
    // block, offset 96 with length 4 passes and length 5 fails.
    const std::uint64_t offset = address - b.address;
    if (offset + length <= b.size) return b.bytes.get() + offset;
  }
  Fatal("bad host address in " + std::string(context) + ": " + std::to_string(length) +
        " bytes at " + Hex(address) + "; " + Describe(address));
}

std::string AddressSpace::Describe(HostAddress address) const {
  std::string text;
  if (const Block* inside = Containing(address)) {
    text = "inside " + BlockText(*inside);
  } else {
    auto after = blocks_.upper_bound(address);
    const Block* before = after == blocks_.begin() ? nullptr : std::prev(after)->second.get();
    const Block* next = after == blocks_.end() ? nullptr : after->second.get();
    const Block* nearest = before;
    // Compares the distance to the next block's start with the distance from the previous block's
    // end; a tie keeps the previous one.
    if (next != nullptr &&
        (nearest == nullptr ||
         next->address - address < address - (nearest->address + nearest->size))) {
      nearest = next;
    }
    text = nearest == nullptr ? "no block is live" : "nearest " + BlockText(*nearest);
  }
  // Newest first: the ring's slot before retiredNext_ holds the latest.
  for (std::size_t i = 0; i < retired_.size(); ++i) {
    const std::size_t slot = (retiredNext_ + retired_.size() - 1 - i) % retired_.size();
    const Retired& r = retired_[slot];
    if (address >= r.start && address < r.end) {
      text += "; the address lay in a block " + r.why;
      break;
    }
  }
  return text;
}

// Moves every relocatable block, and aborts if one can't be placed. The Block objects are kept and
// refiled, so the pointers in relocatable_ stay right.
void AddressSpace::Relocate(const std::string& cause) {
  std::vector<Block*> moving;
  moving.reserve(relocatable_.size());
  for (const auto& [handle, block] : relocatable_) moving.push_back(block);
  for (Block* block : moving) {
    // The new place is found while the old range is still live, so the
    // block never lands on (or, numbered, next to) its old self.
    std::unique_ptr<std::uint8_t[]> storage = NewStorage(block->size);
    const HostAddress to = storage ? Place(block->size, storage.get()) : 0;
    if (to == 0) {
      Fatal("no room to move a block of " + std::to_string(block->size) + " bytes at " + cause);
    }
    // The block leaves the map before its address changes, since that address is its key. Retire
    // must run before the change too, to record the old range.
    std::unique_ptr<Block> moved = Remove(block->address);
    std::memcpy(storage.get(), moved->bytes.get(), moved->size);
    Retire(*moved, "moved away at " + cause);
    PoisonAndFree(std::move(moved->bytes), moved->size);
    moved->bytes = std::move(storage);
    moved->address = to;
    // Handle users read the new address from here; without this store they would follow the old
    // one into a retired range.
    StoreU32(blocks_.at(moved->handle)->bytes.get(), to);
    Insert(std::move(moved));
  }
}

}  // namespace kvtiff::hostsim
