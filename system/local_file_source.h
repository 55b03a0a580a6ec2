// A local file as the directory scan's byte source, for the command's own
// looks at files (why one is refused, what a frame's file holds).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tiff/directory_scan.h"

namespace kvtiff::tools {

// The farthest place in a file the plug-in's reads reach: the host's file
// positions are signed 32-bit numbers.
inline constexpr std::uint32_t kFarthestRead = 0x7FFFFFFF;

// Plain reads, none past the file's size as it was when opened nor from a
// place past kFarthestRead (as the plug-in's own), and memory of its own.
class LocalFileSource final : public ByteSource {
 public:
  // Opens the regular file at path, looked at before it is opened and again
  // once open, so that a device or a FIFO is never opened at all and a file
  // swapped for one in between is not read (the open does not wait).
  // nullptr, with one line for a person in *why ("cannot be opened: ...",
  // "is a FIFO, not a regular file"), otherwise.
  static std::unique_ptr<LocalFileSource> Open(const std::string& path, std::string* why);
  ~LocalFileSource() override;
  LocalFileSource(const LocalFileSource&) = delete;
  LocalFileSource& operator=(const LocalFileSource&) = delete;

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }

  bool ReadAt(std::uint32_t position, void* buffer, std::uint32_t count) override;
  bool ReadOn(void* buffer, std::uint32_t count) override;
  bool Length(std::uint32_t* length) override;
  std::uint8_t* Obtain(std::uint32_t bytes) override;

 private:
  LocalFileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  int fd_;
  std::uint64_t size_;
  std::uint64_t next_ = 0;
  std::list<std::vector<std::uint8_t>> memory_;  // addresses stay as it grows
};

}  // namespace kvtiff::tools
