// The emulated host's 32-bit address space.
//
// Every block is its own heap allocation of exactly its size, so that
// AddressSanitizer reports an access past its end. Addresses are handed out
// by a bump pointer that wraps around and skips live blocks, with a gap of
// kBlockGap bytes after each block: address + size never reaches the next
// block, and the range of a freed or moved block is not named again until
// the pointer has gone round the whole space. Address 0 and the addresses
// below kFirstAddress never name a block.
//
// A relocatable block is reached through a handle: the address of its
// master pointer, a 4-byte fixed block holding the block's current address.
// Relocate moves every relocatable block to new storage at a new address,
// poisons and frees the old storage and updates the master pointers.
//
// Where a pointer is 32 bits wide (KVTIFF_MACHINE_ADDRESSES), a host can
// instead hand out its blocks' machine pointers as their addresses, as a
// plug-in there expects (the emulated host does so): MachineAddresses. Then
// a block's address is where its storage lies, with no gap after it, and a
// freed range may be named again as soon as the heap reuses it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/types.h"

namespace kvtiff::hostsim {

enum class BlockKind : std::uint8_t { kFixed, kRelocatable, kMasterPointer };

// Who obtained a block: the host for itself, or the plug-in through
// HostNewHandle and HostNewPointer.
enum class BlockOwner : std::uint8_t { kHost, kPlugin };

// What a host block holds, for the checks of the services that take it.
enum class BlockRole : std::uint8_t {
  kPlain,
  kGlobals,
  kTypeTable,
  kPixelMap,
  kImportRecord,
  kMasterPointer,
};

struct Block {
  HostAddress address = 0;
  std::uint32_t size = 0;
  std::unique_ptr<std::uint8_t[]> bytes;
  BlockKind kind = BlockKind::kFixed;
  BlockOwner owner = BlockOwner::kHost;
  BlockRole role = BlockRole::kPlain;
  HostHandle handle = 0;  // a relocatable block's master pointer
};

// Prints "hostsim: " and the message to stderr and stops the process: the
// emulated host's answer to a caller's bug.
[[noreturn]] void Fatal(const std::string& message);
std::string Hex(std::uint32_t value);

inline constexpr HostAddress kFirstAddress = 0x00100000;
inline constexpr HostAddress kAddressLimit = 0xFFF00000;
inline constexpr std::uint32_t kBlockGap = 4096;
inline constexpr std::uint8_t kNewBlockFill = 0xA5;
inline constexpr std::uint8_t kPoison = 0xDD;

#if defined(KVTIFF_MACHINE_ADDRESSES)
struct MachineAddresses {};
#endif

class AddressSpace {
 public:
  // Blocks are placed in [first, limit), first above 0; a narrower window
  // than the default lets tests see the wrap-around.
  explicit AddressSpace(HostAddress first = kFirstAddress, HostAddress limit = kAddressLimit)
      : first_(first), limit_(limit), next_(first) {}
#if defined(KVTIFF_MACHINE_ADDRESSES)
  // Every block's address is its storage's machine pointer.
  explicit AddressSpace(MachineAddresses) : machine_(true) {}
#endif
  AddressSpace(const AddressSpace&) = delete;
  AddressSpace& operator=(const AddressSpace&) = delete;
  ~AddressSpace();

  // New blocks are filled with fill. size must be at least 1. 0 when the
  // memory or the address space can't hold the block, with nothing changed.
  HostAddress NewFixed(std::uint32_t size, BlockOwner owner, BlockRole role, std::uint8_t fill);
  HostHandle NewRelocatable(std::uint32_t size, BlockOwner owner, BlockRole role,
                            std::uint8_t fill);
  // The address must be a live fixed block's start, the handle a live
  // relocatable block's master pointer; otherwise a bug, which the callers
  // report.
  void DisposeFixed(HostAddress address);
  void DisposeRelocatable(HostHandle handle);

  // The block that starts at address, or null.
  const Block* BlockAt(HostAddress address) const;
  // The relocatable block behind a handle, or null when handle is no live
  // master pointer.
  const Block* BlockOf(HostHandle handle) const;
  std::uint8_t* BytesOf(HostHandle handle) const;

  // [address, address + length) inside one live block, or the process stops
  // with a message naming context, the range and the nearest block. A
  // success costs a lookup and nothing more: the plug-in resolves for every
  // field it touches, so the message is built only on failure.
  std::uint8_t* Resolve(HostAddress address, std::uint32_t length, const char* context) const;

  // Moves every relocatable block; cause names the event in later messages.
  // Stops the process when there is no room to move one.
  void Relocate(const std::string& cause);

  // What an address is, for messages: the nearest live block and any
  // recently freed or moved-from range that held it.
  std::string Describe(HostAddress address) const;

  template <typename F>
  void ForEach(F f) const {
    for (const auto& [address, block] : blocks_) f(*block);
  }

 private:
  struct Retired {
    HostAddress start;
    HostAddress end;
    std::string why;
  };

  // Where a block of size goes next; 0 when no room is left. With machine
  // addresses, where its storage lies.
  HostAddress Place(std::uint32_t size, const std::uint8_t* storage);
  Block* Insert(std::unique_ptr<Block> block);
  std::unique_ptr<Block> Remove(HostAddress address);
  void Retire(const Block& block, const std::string& why);
  const Block* Containing(HostAddress address) const;

  std::map<HostAddress, std::unique_ptr<Block>> blocks_;  // by current address
  std::map<HostHandle, Block*> relocatable_;              // by master pointer
  HostAddress first_ = 0;
  HostAddress limit_ = 0;
  HostAddress next_ = 0;
#if defined(KVTIFF_MACHINE_ADDRESSES)
  bool machine_ = false;
#endif
  std::vector<Retired> retired_;  // a ring of the most recent
  std::size_t retiredNext_ = 0;
};

}  // namespace kvtiff::hostsim
