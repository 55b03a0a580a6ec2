// The Windows calls of platform/windows.h and the controls of
// platform/control.h that count and fail them.
//
// Global blocks are heap allocations of their own, each of exactly the size
// asked as far as AddressSanitizer sees it, so that it reports any access
// past a block's end. Handles are small numbers counted up from 1 and never
// reused, so a handle kept after GlobalFree is refused rather than naming
// some later block.
//
// Like the system's global heap, the layer keeps the storage of large
// blocks when they are freed and gives it to the next block that fits,
// instead of handing it back to the system at once: storage that came back
// from the system is new to this process, and every page of it costs a page
// fault and the kernel's zeroing on first touch, many times the cost of
// clearing memory that is already mapped. So a zero-filled block costs at
// most one clearing pass over its bytes: none when its storage is new from
// the system (which gives it zeroed, and whose pages nothing touches until
// the caller does), one memset when it reuses kept storage. Blocks of
// several MiB are mapped from the system directly, in whole huge pages where
// the system offers them: a strip buffer is read or written end to end, and
// a huge page takes one fault and one TLB entry where the same bytes in
// small pages take 512 of each. Under AddressSanitizer nothing is kept or
// mapped: every block is a heap allocation of its exact size, freed at
// GlobalFree, so that the sanitizer sees every access past a block's end or
// after its release.

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVTIFF_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KVTIFF_ASAN 1
#endif

#include "platform/control.h"
#include "platform/local_file.h"
#include "platform/windows.h"

namespace kvtiff::platform {
namespace {

constexpr int kCallKinds = static_cast<int>(WindowsCall::kUnlockSegment) + 1;

// Larger requests are refused as "no memory"; no strip buffer of an image the
// plug-in can draw comes near it.
constexpr std::uint32_t kMaxGlobalBlock = 64u << 20;
// Blocks asked for without GMEM_ZEROINIT start with this, not zero, so that
// reliance on zero-filled memory shows.
constexpr std::uint8_t kUninitialisedFill = 0xA5;

// Storage from the C heap (mapped 0), or mapped from the system: released
// the way it came.
struct ReleaseStorage {
  std::size_t mapped = 0;
  void operator()(std::uint8_t* bytes) const {
    if (mapped != 0) {
      ::munmap(bytes, mapped);
    } else {
      std::free(bytes);
    }
  }
};
using Storage = std::unique_ptr<std::uint8_t[], ReleaseStorage>;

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
// At most this much storage is kept, the most recently freed first.
constexpr std::size_t kKeptLimit = 160u << 20;
// Kept storage serves a block at least this fraction of its capacity
// (in quarters), so that a small block does not hold a large piece.
constexpr std::uint64_t kFitQuarters = 3;

struct GlobalBlock {
  Storage bytes;
  std::uint32_t size = 0;
  std::uint32_t capacity = 0;  // of bytes: size, or more for kept storage
  int locks = 0;
};

struct KeptStorage {
  Storage bytes;
  std::uint32_t capacity = 0;
};

struct WindowsState {
  std::map<HGLOBAL, GlobalBlock> blocks;
  std::vector<KeptStorage> kept;  // oldest first
  std::size_t keptBytes = 0;
  HGLOBAL nextHandle = 1;
  std::array<int, kCallKinds> calls{};
  int failableCalls = 0;
  WindowsCall failKind = WindowsCall::kAny;
  int failCountdown = 0;  // 0: disarmed
};

WindowsState& State() {
  static WindowsState state;
  return state;
}

bool Failable(WindowsCall call) {
  return call == WindowsCall::kGlobalAlloc || call == WindowsCall::kGlobalLock ||
         call == WindowsCall::kOpenFile;
}

// Counts one call; true when this call is the one armed to fail.
bool Enter(WindowsCall call) {
  WindowsState& s = State();
  ++s.calls[static_cast<int>(WindowsCall::kAny)];
  ++s.calls[static_cast<int>(call)];
  if (!Failable(call)) return false;
  ++s.failableCalls;
  if (s.failCountdown == 0) return false;
  if (s.failKind != WindowsCall::kAny && s.failKind != call) return false;
  return --s.failCountdown == 0;
}

HGLOBAL NewHandle() {
  WindowsState& s = State();
  while (s.nextHandle == 0 || s.blocks.count(s.nextHandle) != 0) ++s.nextHandle;
  return s.nextHandle++;
}

// New storage of at least size bytes, zero as the system gives it: from
// the C heap, or mapped (then *capacity is its whole length).
Storage NewStorage(std::uint32_t size, bool zero, std::uint32_t* capacity) {
  *capacity = size;
  if (size < kMapFrom) {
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
  // Only a hint: without huge pages the mapping works with small ones.
  (void)::madvise(aligned, length, MADV_HUGEPAGE);
  *capacity = static_cast<std::uint32_t>(length);
  return Storage(aligned, ReleaseStorage{length});
}

// Kept storage for a block of size bytes, or nothing: the smallest piece
// that holds size and fits it closely enough.
Storage TakeKept(std::uint32_t size, std::uint32_t* capacity) {
  WindowsState& s = State();
  std::size_t best = s.kept.size();
  for (std::size_t i = 0; i < s.kept.size(); ++i) {
    const std::uint32_t c = s.kept[i].capacity;
    if (c < size || std::uint64_t{size} * 4 < std::uint64_t{c} * kFitQuarters) continue;
    if (best == s.kept.size() || c < s.kept[best].capacity) best = i;
  }
  if (best == s.kept.size()) return nullptr;
  Storage bytes = std::move(s.kept[best].bytes);
  *capacity = s.kept[best].capacity;
  s.keptBytes -= *capacity;
  s.kept.erase(s.kept.begin() + static_cast<std::ptrdiff_t>(best));
  return bytes;
}

void Keep(Storage bytes, std::uint32_t capacity) {
  WindowsState& s = State();
  s.kept.push_back({std::move(bytes), capacity});
  s.keptBytes += capacity;
  while (s.keptBytes > kKeptLimit) {
    s.keptBytes -= s.kept.front().capacity;
    s.kept.erase(s.kept.begin());
  }
}

void DropKept() {
  WindowsState& s = State();
  s.kept.clear();
  s.keptBytes = 0;
}

// A freed block's storage: kept when large, else back to the C heap.
void Release(GlobalBlock block) {
  if (block.capacity < kKeepFrom) return;  // freed with block
  Keep(std::move(block.bytes), block.capacity);
}

void FillOfStruct(OFSTRUCT* of, const char* fileName, std::uint16_t errorCode) {
  std::memset(of, 0, sizeof(*of));
  of->cBytes = static_cast<std::uint8_t>(sizeof(OFSTRUCT));
  of->fFixedDisk = 1;
  of->nErrCode = errorCode;
  std::size_t n = std::strlen(fileName);
  if (n > sizeof(of->szPathName) - 1) n = sizeof(of->szPathName) - 1;
  std::memcpy(of->szPathName, fileName, n);
  of->szPathName[n] = '\0';
}

// DOS error codes that OpenFile leaves in nErrCode.
constexpr std::uint16_t kErrorFileNotFound = 2;
constexpr std::uint16_t kErrorTooManyOpenFiles = 4;
constexpr std::uint16_t kErrorAccessDenied = 5;

}  // namespace

void FailCall(int n, WindowsCall call) {
  WindowsState& s = State();
  s.failKind = call;
  s.failCountdown = n > 0 ? n : 0;
}

int CallCount(WindowsCall call) {
  return State().calls[static_cast<int>(call)];
}

int FailableCallCount() {
  return State().failableCalls;
}

void ResetCounters() {
  WindowsState& s = State();
  s.calls.fill(0);
  s.failableCalls = 0;
}

void Reset() {
  WindowsState& s = State();
  for (auto& [handle, block] : s.blocks) Release(std::move(block));
  s.blocks.clear();
  DropKept();
  s.calls.fill(0);
  s.failableCalls = 0;
  s.failKind = WindowsCall::kAny;
  s.failCountdown = 0;
  ClearDrives();
}

int OutstandingBlocks() {
  return static_cast<int>(State().blocks.size());
}

int OutstandingLocks() {
  int locks = 0;
  for (const auto& [handle, block] : State().blocks) locks += block.locks;
  return locks;
}

}  // namespace kvtiff::platform

using kvtiff::HFILE;
using kvtiff::HFILE_ERROR;
using kvtiff::HGLOBAL;
using kvtiff::OFSTRUCT;
using kvtiff::platform::WindowsCall;

HGLOBAL GlobalAlloc(std::uint16_t flags, std::uint32_t bytes) {
  using namespace kvtiff::platform;
  if (Enter(WindowsCall::kGlobalAlloc)) return 0;
  if (bytes == 0 || bytes > kMaxGlobalBlock) return 0;
  const bool zero = (flags & kvtiff::GMEM_ZEROINIT) != 0;
  GlobalBlock block;
  block.size = bytes;
  block.capacity = bytes;
  if (bytes >= kKeepFrom) block.bytes = TakeKept(bytes, &block.capacity);
  if (block.bytes) {
    std::memset(block.bytes.get(), zero ? 0 : kUninitialisedFill, bytes);
  } else {
    // What the system gives zeroed is not cleared again.
    block.bytes = NewStorage(bytes, zero, &block.capacity);
    if (!block.bytes) return 0;
    if (!zero) std::memset(block.bytes.get(), kUninitialisedFill, bytes);
  }
  const HGLOBAL handle = NewHandle();
  State().blocks.emplace(handle, std::move(block));
  return handle;
}

void* GlobalLock(HGLOBAL block) {
  using namespace kvtiff::platform;
  if (Enter(WindowsCall::kGlobalLock)) return nullptr;
  auto it = State().blocks.find(block);
  if (it == State().blocks.end()) return nullptr;
  ++it->second.locks;
  return it->second.bytes.get();
}

int GlobalUnlock(HGLOBAL block) {
  using namespace kvtiff::platform;
  Enter(WindowsCall::kGlobalUnlock);
  auto it = State().blocks.find(block);
  if (it == State().blocks.end() || it->second.locks == 0) return 0;
  return --it->second.locks;
}

HGLOBAL GlobalFree(HGLOBAL block) {
  using namespace kvtiff::platform;
  Enter(WindowsCall::kGlobalFree);
  auto it = State().blocks.find(block);
  if (it == State().blocks.end() || it->second.locks != 0) return block;
  Release(std::move(it->second));
  State().blocks.erase(it);
  return 0;
}

HFILE OpenFile(const char* fileName, OFSTRUCT* reOpenBuff, std::uint16_t style) {
  using namespace kvtiff::platform;
  const bool fail = Enter(WindowsCall::kOpenFile);
  if (fileName == nullptr || reOpenBuff == nullptr || style != kvtiff::OF_EXIST) {
    return HFILE_ERROR;
  }
  if (fail) {
    FillOfStruct(reOpenBuff, fileName, kErrorTooManyOpenFiles);
    return HFILE_ERROR;
  }
  const std::optional<std::string> local = LocalPath(fileName);
  if (!local) {
    FillOfStruct(reOpenBuff, fileName, kErrorFileNotFound);
    return HFILE_ERROR;
  }
  LocalOpenError why = LocalOpenError::kNone;
  const int fd = OpenRegularFile(*local, &why);
  if (fd < 0) {
    FillOfStruct(reOpenBuff, fileName,
                 why == LocalOpenError::kMissing ? kErrorFileNotFound : kErrorAccessDenied);
    return HFILE_ERROR;
  }
  ::close(fd);
  FillOfStruct(reOpenBuff, fileName, 0);
  // The file is closed again at once; the number only says it was found.
  return static_cast<HFILE>(fd & 0x7FFF);
}

int lstrlen(const char* string) {
  kvtiff::platform::Enter(WindowsCall::kLstrlen);
  if (string == nullptr) return 0;
  return static_cast<int>(std::strlen(string));
}

char* lstrcpy(char* destination, const char* source) {
  kvtiff::platform::Enter(WindowsCall::kLstrcpy);
  if (destination == nullptr || source == nullptr) return nullptr;
  // strcpy, not memmove: overlapping names are a caller's bug, and the
  // sanitizer reports them.
  std::strcpy(destination, source);
  return destination;
}

void SetRect(kvtiff::Rect* rect, std::int16_t left, std::int16_t top, std::int16_t right,
             std::int16_t bottom) {
  kvtiff::platform::Enter(WindowsCall::kSetRect);
  if (rect == nullptr) return;
  *rect = kvtiff::Rect{left, top, right, bottom};
}

void UnlockSegment(std::uint16_t /*segment*/) {
  kvtiff::platform::Enter(WindowsCall::kUnlockSegment);
}
