// Our own Windows calls, for Linux: the global heap over platform/
// block_storage.h, OpenFile over the drive table, the string and rectangle
// calls. They behave as kernel32's and user32's do (the behaviour table in
// tests/platform/windows_behaviour_test.cpp holds both to the same rows),
// but for a few choices that keep faults visible, listed in the README:
// blocks without GMEM_ZEROINIT are not zero, handles are small numbers,
// names are taken as they are spelt (no case folding), and blocks above
// 64 MiB are refused.
//
// Global blocks are heap allocations of their own, each of exactly the size
// asked as far as AddressSanitizer sees it, so that it reports any access
// past a block's end. Handles are small numbers counted up from 1 and never
// reused, so a handle kept after GlobalFree is refused rather than naming
// some later block.

#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "platform/block_storage.h"
#include "platform/control.h"
#include "platform/local_file.h"
#include "platform/native_calls.h"

namespace kvtiff::platform::native {
namespace {

// Larger requests are refused as "no memory"; no strip buffer of an image the
// plug-in can draw comes near it.
constexpr std::uint32_t kMaxGlobalBlock = 64u << 20;
// Blocks asked for without GMEM_ZEROINIT start with this, not zero, so that
// reliance on zero-filled memory shows.
constexpr std::uint8_t kUninitialisedFill = 0xA5;

// A block of 0 bytes is a handle without storage, as a discarded block is:
// it can be freed, but not locked.
struct GlobalBlock {
  Storage bytes;
  std::uint32_t size = 0;
  std::uint32_t capacity = 0;  // of bytes: size, or more for kept storage
  int locks = 0;
};

struct Heap {
  std::map<HGLOBAL, GlobalBlock> blocks;
  BlockStorage storage = BlockStorage::ForThisBuild();
  HGLOBAL nextHandle = 1;
};

Heap& TheHeap() {
  static Heap heap;
  return heap;
}

HGLOBAL NewHandle() {
  Heap& h = TheHeap();
  while (h.nextHandle == 0 || h.blocks.count(h.nextHandle) != 0) ++h.nextHandle;
  return h.nextHandle++;
}

// DOS error codes that OpenFile leaves in nErrCode.
constexpr std::uint16_t kErrorFileNotFound = 2;
constexpr std::uint16_t kErrorAccessDenied = 5;
constexpr std::uint16_t kErrorInvalidData = 13;
constexpr std::uint16_t kErrorNameTooLong = 206;
// The longest path the system takes, without its terminating zero.
constexpr std::size_t kMaxPathLength = 259;

// The name as OpenFile reports it: '/' written as '\', and the dots and
// spaces that end the last component dropped, as Windows drops them (but
// for a component of dots only, "." or "..").
std::string NormalName(const char* fileName) {
  std::string name(fileName);
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  const std::size_t start = name.find_last_of("\\:") + 1;  // 0 when none
  if (name.find_first_not_of('.', start) == std::string::npos) return name;
  while (name.size() > start && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  return name;
}

void FillOfStruct(OFSTRUCT* of, const std::string& pathName, std::uint16_t errorCode) {
  std::memset(of, 0, sizeof(*of));
  of->cBytes = static_cast<std::uint8_t>(sizeof(OFSTRUCT));
  of->fFixedDisk = 1;
  of->nErrCode = errorCode;
  std::size_t n = pathName.size();
  if (n > sizeof(of->szPathName) - 1) n = sizeof(of->szPathName) - 1;
  std::memcpy(of->szPathName, pathName.data(), n);
  of->szPathName[n] = '\0';
}

}  // namespace

HGLOBAL GlobalAlloc(WindowsFlags flags, WindowsSize bytes) {
  if (bytes > kMaxGlobalBlock) return 0;
  const bool zero = (flags & GMEM_ZEROINIT) != 0;
  GlobalBlock block;
  block.size = bytes;
  if (bytes != 0) {
    block.bytes = TheHeap().storage.Obtain(bytes, zero, &block.capacity);
    if (!block.bytes) return 0;
    if (!zero) std::memset(block.bytes.get(), kUninitialisedFill, bytes);
  }
  const HGLOBAL handle = NewHandle();
  TheHeap().blocks.emplace(handle, std::move(block));
  return handle;
}

void* GlobalLock(HGLOBAL block) {
  auto it = TheHeap().blocks.find(block);
  if (it == TheHeap().blocks.end() || it->second.size == 0) return nullptr;
  ++it->second.locks;
  return it->second.bytes.get();
}

int GlobalUnlock(HGLOBAL block) {
  auto it = TheHeap().blocks.find(block);
  if (it == TheHeap().blocks.end() || it->second.locks == 0) return 0;
  return --it->second.locks;
}

HGLOBAL GlobalFree(HGLOBAL block) {
  if (block == 0) return 0;
  auto it = TheHeap().blocks.find(block);
  if (it == TheHeap().blocks.end()) return block;
  // A locked block is freed too, as Windows frees it; the counting layer
  // keeps its locks outstanding.
  TheHeap().storage.Release(std::move(it->second.bytes), it->second.capacity);
  TheHeap().blocks.erase(it);
  return 0;
}

void DropFreedStorage() {
  TheHeap().storage.DropKept();
}

HFILE OpenFile(const char* fileName, OFSTRUCT* reOpenBuff, WindowsFlags style) {
  if (fileName == nullptr || reOpenBuff == nullptr || style != OF_EXIST) return HFILE_ERROR;
  // The structure holds no longer name, so no longer name is opened.
  const std::size_t length = std::strlen(fileName);
  if (length >= sizeof(reOpenBuff->szPathName)) {
    FillOfStruct(reOpenBuff, "", length > kMaxPathLength ? kErrorNameTooLong : kErrorInvalidData);
    return HFILE_ERROR;
  }
  const std::string name = NormalName(fileName);
  const std::optional<std::string> local = LocalPath(name.c_str());
  if (!local) {
    FillOfStruct(reOpenBuff, name, kErrorFileNotFound);
    return HFILE_ERROR;
  }
  LocalOpenError why = LocalOpenError::kNone;
  const int fd = OpenRegularFile(*local, &why);
  if (fd < 0) {
    FillOfStruct(reOpenBuff, name,
                 why == LocalOpenError::kMissing ? kErrorFileNotFound : kErrorAccessDenied);
    return HFILE_ERROR;
  }
  CloseLocalFile(fd);
  FillOfStruct(reOpenBuff, name, 0);
  // The file is closed again at once; the number only says it was found.
  return static_cast<HFILE>(fd & 0x7FFF);
}

int lstrlen(const char* string) {
  if (string == nullptr) return 0;
  return static_cast<int>(std::strlen(string));
}

char* lstrcpy(char* destination, const char* source) {
  if (destination == nullptr || source == nullptr) return nullptr;
  // strcpy, not memmove: overlapping names are a caller's bug, and the
  // sanitizer reports them.
  std::strcpy(destination, source);
  return destination;
}

void SetRect(Rect* rect, std::int16_t left, std::int16_t top, std::int16_t right,
             std::int16_t bottom) {
  if (rect == nullptr) return;
  *rect = Rect{left, top, right, bottom};
}

void UnlockSegment(std::uint16_t /*segment*/) {}

}  // namespace kvtiff::platform::native
