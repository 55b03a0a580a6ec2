// Scoped ownership of what a request obtains from the host, so that every
// path out of a request releases it.
#pragma once

#include <cstdint>
#include <optional>

#include "host/services.h"

namespace kvtiff {

// Holds at most one thing obtained from the host and gives it back with
// Release when the guard goes or is given another. One verb: reset(value)
// hands the guard something to release (and releases what it held);
// release() takes it back out, unreleased. Release is called only for what
// the guard was given; the release functions below pass over a null block
// and a file reference of 0, which stand for none.
template <typename T, void (*Release)(T)>
class HostGuard {
 public:
  HostGuard() = default;
  explicit HostGuard(T value) { reset(value); }
  ~HostGuard() {
    if (value_) Release(*value_);
  }
  HostGuard(const HostGuard&) = delete;
  HostGuard& operator=(const HostGuard&) = delete;

  void reset(T value) {
    if (value_) Release(*value_);
    value_ = value;
  }
  // What the guard holds, or T{} (null, 0) when it holds nothing.
  T get() const { return value_.value_or(T{}); }
  [[nodiscard]] T release() {
    const T value = get();
    value_.reset();
    return value;
  }

 private:
  std::optional<T> value_;
};

namespace guard_release {
inline void DisposePointer(HostAddress address) {
  if (address != kNullAddress) HostDisposePointer(address);
}
inline void DisposeHandle(HostHandle handle) {
  if (handle != kNullAddress) HostDisposeHandle(handle);
}
inline void CloseFile(std::int16_t fileRef) {
  if (fileRef != 0) HostCloseFile(fileRef);
}
inline void CloseImportFile(std::int16_t importId) {
  HostCloseImportFile(importId);
}
}  // namespace guard_release

// A fixed block from HostNewPointer; released with HostDisposePointer.
using HostPointerGuard = HostGuard<HostAddress, guard_release::DisposePointer>;
// A relocatable block from HostNewHandle; released with HostDisposeHandle
// unless ownership is handed on with release().
using HostHandleGuard = HostGuard<HostHandle, guard_release::DisposeHandle>;
// A file opened with HostOpenNamedFile; closed with HostCloseFile.
using NamedFileCloser = HostGuard<std::int16_t, guard_release::CloseFile>;
// Ends a request in which a file was opened through the host: given the
// import's id, HostCloseImportFile(importId) on the way out. Frame rendering
// gives it the id also when only a numbered file was read; the host's close
// then does no harm.
using ImportFileCloser = HostGuard<std::int16_t, guard_release::CloseImportFile>;

}  // namespace kvtiff
