// Scoped ownership of what a request obtains from the host, so that every
// path out of a request releases it.
#pragma once

#include <utility>

#include "host/services.h"

namespace kvtiff {

// A fixed block from HostNewPointer; released with HostDisposePointer.
class HostPointerGuard {
 public:
  explicit HostPointerGuard(HostAddress address = kNullAddress) : address_(address) {}
  ~HostPointerGuard() {
    if (address_ != kNullAddress) HostDisposePointer(address_);
  }
  HostPointerGuard(const HostPointerGuard&) = delete;
  HostPointerGuard& operator=(const HostPointerGuard&) = delete;

  HostAddress get() const { return address_; }
  void reset(HostAddress address) {
    if (address_ != kNullAddress) HostDisposePointer(address_);
    address_ = address;
  }

 private:
  HostAddress address_;
};

// A relocatable block from HostNewHandle; released with HostDisposeHandle
// unless ownership is handed on with release().
class HostHandleGuard {
 public:
  explicit HostHandleGuard(HostHandle handle = kNullAddress) : handle_(handle) {}
  ~HostHandleGuard() {
    if (handle_ != kNullAddress) HostDisposeHandle(handle_);
  }
  HostHandleGuard(const HostHandleGuard&) = delete;
  HostHandleGuard& operator=(const HostHandleGuard&) = delete;

  HostHandle get() const { return handle_; }
  void reset(HostHandle handle) {
    if (handle_ != kNullAddress) HostDisposeHandle(handle_);
    handle_ = handle;
  }
  HostHandle release() { return std::exchange(handle_, kNullAddress); }

 private:
  HostHandle handle_;
};

}  // namespace kvtiff
