// The Windows calls of platform/windows.h and the controls of
// platform/control.h that count and fail them.
//
// Global blocks are separate heap allocations of exactly the size asked, so
// that AddressSanitizer reports any access past a block's end. Handles are
// small numbers counted up from 1 and never reused, so a handle kept after
// GlobalFree is refused rather than naming some later block.

#include <unistd.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <new>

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

struct GlobalBlock {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::uint32_t size = 0;
  int locks = 0;
};

struct WindowsState {
  std::map<HGLOBAL, GlobalBlock> blocks;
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
  s.blocks.clear();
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
  GlobalBlock block;
  block.bytes.reset(new (std::nothrow) std::uint8_t[bytes]);
  if (!block.bytes) return 0;
  block.size = bytes;
  std::memset(block.bytes.get(), (flags & kvtiff::GMEM_ZEROINIT) ? 0 : kUninitialisedFill, bytes);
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
