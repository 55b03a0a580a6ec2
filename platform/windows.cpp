// The Windows calls of platform/windows.h as hosts and tests link them, and
// the controls of platform/control.h: every call is counted and may be made
// to fail, then goes on to the calls beneath (platform/native_calls.h), our
// own on Linux or kernel32's and user32's on Windows. What the plug-in holds
// is counted here, from what those calls answered, so that the same counts
// hold it to every block freed and every lock released on either.

#include <array>
#include <map>
#include <type_traits>

#include "platform/control.h"
#include "platform/native_calls.h"
#include "platform/windows.h"

namespace kvtiff::platform {
namespace {

#define KVTIFF_COUNT_CALL(name, kind, result, parameters, arguments, fails, module, real) +1
constexpr int kCallKinds = 1 KVTIFF_WINDOWS_CALLS(KVTIFF_COUNT_CALL);
#undef KVTIFF_COUNT_CALL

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

// Counts one call; true when this call is the one armed to fail. Only calls
// that report failure (failable) can be.
bool Enter(WindowsCall call, bool failable) {
  WindowsState& s = State();
  ++s.calls[static_cast<int>(WindowsCall::kAny)];
  ++s.calls[static_cast<int>(call)];
  if (!failable) return false;
  ++s.failableCalls;
  if (s.failCountdown == 0) return false;
  if (s.failKind != WindowsCall::kAny && s.failKind != call) return false;
  return --s.failCountdown == 0;
}

// DOS error code that an injected OpenFile failure leaves in nErrCode.
constexpr std::uint16_t kErrorTooManyOpenFiles = 4;

template <WindowsCall kCall>
using Call = std::integral_constant<WindowsCall, kCall>;

// What an injected failure answers, for each call that can fail.
HGLOBAL Failed(Call<WindowsCall::kGlobalAlloc>, WindowsFlags, WindowsSize) {
  return 0;
}
void* Failed(Call<WindowsCall::kGlobalLock>, HGLOBAL) {
  return nullptr;
}
HFILE Failed(Call<WindowsCall::kOpenFile>, const char*, OFSTRUCT* reOpenBuff, WindowsFlags) {
  if (reOpenBuff != nullptr) {
    *reOpenBuff = OFSTRUCT{};
    reOpenBuff->cBytes = static_cast<std::uint8_t>(sizeof(OFSTRUCT));
    reOpenBuff->nErrCode = kErrorTooManyOpenFiles;
  }
  return HFILE_ERROR;
}

// What the plug-in holds, from what the call beneath answered: nothing for
// most calls, the blocks and their locks for the global heap's.
template <WindowsCall kCall, typename... Values>
void Track(Call<kCall>, const Values&...) {}
void Track(Call<WindowsCall::kGlobalAlloc>, HGLOBAL block, WindowsFlags, WindowsSize) {
  if (block != 0) State().locks[block] = 0;
}
void Track(Call<WindowsCall::kGlobalLock>, void* bytes, HGLOBAL block) {
  auto it = State().locks.find(block);
  if (bytes != nullptr && it != State().locks.end()) ++it->second;
}
void Track(Call<WindowsCall::kGlobalUnlock>, int, HGLOBAL block) {
  auto it = State().locks.find(block);
  if (it != State().locks.end() && it->second > 0) --it->second;
}
void Track(Call<WindowsCall::kGlobalFree>, HGLOBAL result, HGLOBAL block) {
  auto it = State().locks.find(block);
  if (result == 0 && it != State().locks.end()) {
    State().locksFreed += it->second;
    State().locks.erase(it);
  }
}

// The call counted: entered, failed when armed to, else passed to the call
// beneath and tracked.
template <bool kFails, WindowsCall kCall, typename Result, typename... Parameters>
auto Counted(Call<kCall> call, Result (*beneath)(Parameters...)) {
  return [call, beneath](Parameters... arguments) -> Result {
    const bool fail = Enter(kCall, kFails);
    if constexpr (kFails) {
      if (fail) return Failed(call, arguments...);
    }
    if constexpr (std::is_void_v<Result>) {
      beneath(arguments...);
      Track(call, arguments...);
    } else {
      const Result result = beneath(arguments...);
      Track(call, result, arguments...);
      return result;
    }
  };
}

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

#define KVTIFF_COUNTED_CALL(name, kind, result, parameters, arguments, fails, module, real) \
  result KVTIFF_WINAPI name parameters {                                                    \
    using namespace kvtiff::platform;                                                       \
    return Counted<fails>(Call<WindowsCall::k##kind>{}, &native::name) arguments;           \
  }
KVTIFF_WINDOWS_CALLS(KVTIFF_COUNTED_CALL)
#undef KVTIFF_COUNTED_CALL
