// The Windows calls of platform/windows.h as hosts and tests link them, and
// the controls of platform/control.h: every call is counted and may be made
// to fail, then goes on to the calls beneath (platform/native_calls.h), our
// own on Linux or kernel32's and user32's on Windows. What the plug-in holds
// is counted here, from what those calls answered, so that the same counts
// hold it to every block freed and every lock released on either.

#include <array>
#include <map>

#include "platform/control.h"
#include "platform/native_calls.h"
#include "platform/windows.h"

namespace kvtiff::platform {
namespace {

constexpr int kCallKinds = static_cast<int>(WindowsCall::kUnlockSegment) + 1;

struct WindowsState {
  std::map<HGLOBAL, int> locks;  // every live block, with its locks
  // Locks of blocks freed while locked (which Windows allows): a lock never
  // released stays outstanding.
  int locksFreed = 0;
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

// DOS error code that an injected OpenFile failure leaves in nErrCode.
constexpr std::uint16_t kErrorTooManyOpenFiles = 4;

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
  for (const auto& [block, locks] : s.locks) {
    for (int i = 0; i < locks; ++i) native::GlobalUnlock(block);
    native::GlobalFree(block);
  }
  s.locks.clear();
  s.locksFreed = 0;
  native::DropFreedStorage();
  s.calls.fill(0);
  s.failableCalls = 0;
  s.failKind = WindowsCall::kAny;
  s.failCountdown = 0;
  ClearDrives();
}

int OutstandingBlocks() {
  return static_cast<int>(State().locks.size());
}

int OutstandingLocks() {
  int locks = State().locksFreed;
  for (const auto& [block, n] : State().locks) locks += n;
  return locks;
}

}  // namespace kvtiff::platform

using kvtiff::HFILE;
using kvtiff::HFILE_ERROR;
using kvtiff::HGLOBAL;
using kvtiff::OFSTRUCT;
using kvtiff::WindowsFlags;
using kvtiff::WindowsSize;
using kvtiff::platform::WindowsCall;
namespace native = kvtiff::platform::native;

HGLOBAL KVTIFF_WINAPI GlobalAlloc(WindowsFlags flags, WindowsSize bytes) {
  using namespace kvtiff::platform;
  if (Enter(WindowsCall::kGlobalAlloc)) return 0;
  const HGLOBAL block = native::GlobalAlloc(flags, bytes);
  if (block != 0) State().locks[block] = 0;
  return block;
}

void* KVTIFF_WINAPI GlobalLock(HGLOBAL block) {
  using namespace kvtiff::platform;
  if (Enter(WindowsCall::kGlobalLock)) return nullptr;
  void* bytes = native::GlobalLock(block);
  auto it = State().locks.find(block);
  if (bytes != nullptr && it != State().locks.end()) ++it->second;
  return bytes;
}

int KVTIFF_WINAPI GlobalUnlock(HGLOBAL block) {
  using namespace kvtiff::platform;
  Enter(WindowsCall::kGlobalUnlock);
  const int stillLocked = native::GlobalUnlock(block);
  auto it = State().locks.find(block);
  if (it != State().locks.end() && it->second > 0) --it->second;
  return stillLocked;
}

HGLOBAL KVTIFF_WINAPI GlobalFree(HGLOBAL block) {
  using namespace kvtiff::platform;
  Enter(WindowsCall::kGlobalFree);
  const HGLOBAL result = native::GlobalFree(block);
  auto it = State().locks.find(block);
  if (result == 0 && it != State().locks.end()) {
    State().locksFreed += it->second;
    State().locks.erase(it);
  }
  return result;
}

HFILE KVTIFF_WINAPI OpenFile(const char* fileName, OFSTRUCT* reOpenBuff, WindowsFlags style) {
  using namespace kvtiff::platform;
  const bool fail = Enter(WindowsCall::kOpenFile);
  if (fail && reOpenBuff != nullptr) {
    *reOpenBuff = OFSTRUCT{};
    reOpenBuff->cBytes = static_cast<std::uint8_t>(sizeof(OFSTRUCT));
    reOpenBuff->nErrCode = kErrorTooManyOpenFiles;
  }
  if (fail) return HFILE_ERROR;
  return native::OpenFile(fileName, reOpenBuff, style);
}

int KVTIFF_WINAPI lstrlen(const char* string) {
  kvtiff::platform::Enter(WindowsCall::kLstrlen);
  return native::lstrlen(string);
}

char* KVTIFF_WINAPI lstrcpy(char* destination, const char* source) {
  kvtiff::platform::Enter(WindowsCall::kLstrcpy);
  return native::lstrcpy(destination, source);
}

#if defined(_WIN32)
int KVTIFF_WINAPI SetRect(kvtiff::WindowsRect* rect, int left, int top, int right, int bottom) {
  kvtiff::platform::Enter(WindowsCall::kSetRect);
  if (rect == nullptr) return 0;
  kvtiff::Rect narrow{};
  native::SetRect(&narrow, static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
                  static_cast<std::int16_t>(right), static_cast<std::int16_t>(bottom));
  *rect = kvtiff::WindowsRect{narrow.left, narrow.top, narrow.right, narrow.bottom};
  return 1;
}
#else
void SetRect(kvtiff::Rect* rect, std::int16_t left, std::int16_t top, std::int16_t right,
             std::int16_t bottom) {
  kvtiff::platform::Enter(WindowsCall::kSetRect);
  native::SetRect(rect, left, top, right, bottom);
}
#endif

void KVTIFF_WINAPI UnlockSegment(std::uint16_t /*segment*/) {
  kvtiff::platform::Enter(WindowsCall::kUnlockSegment);
}
