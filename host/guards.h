// Scoped ownership of what a request obtains from the host, so that every
// path out of a request releases it.
#pragma once

#include <cstdint>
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
  [[nodiscard]] HostHandle release() { return std::exchange(handle_, kNullAddress); }

 private:
  HostHandle handle_;
};

// Ends a request in which a file was opened through the host: once armed,
// HostCloseImportFile(importId) on the way out. Frame rendering arms it also
// when only a numbered file was read; the host's close then does no harm.
class ImportFileCloser {
 public:
  explicit ImportFileCloser(std::int16_t importId) : importId_(importId) {}
  ~ImportFileCloser() {
    if (armed_) HostCloseImportFile(importId_);
  }
  ImportFileCloser(const ImportFileCloser&) = delete;
  ImportFileCloser& operator=(const ImportFileCloser&) = delete;

  void Arm() { armed_ = true; }

 private:
  std::int16_t importId_;
  bool armed_ = false;
};

// A file opened with HostOpenNamedFile; closed with HostCloseFile. A file
// reference of 0 stands for none.
class NamedFileCloser {
 public:
  NamedFileCloser() = default;
  ~NamedFileCloser() {
    if (fileRef_ != 0) HostCloseFile(fileRef_);
  }
  NamedFileCloser(const NamedFileCloser&) = delete;
  NamedFileCloser& operator=(const NamedFileCloser&) = delete;

  void Set(std::int16_t fileRef) { fileRef_ = fileRef; }

 private:
  std::int16_t fileRef_ = 0;
};

}  // namespace kvtiff
