// What the fuzz targets' bodies share: stopping the process on a breach,
// buffers of exact size, reading an input's control bytes, the emulated host
// around the linked plug-in, and runs of the LZW decoders.
//
// Every check that fails stops the process through Fail(), which names the
// target and what broke, so that a finding reads the same under libFuzzer,
// in a replay program and in the tests that replay seeds and regressions.
// Nothing here depends on libFuzzer or on a test framework.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "harness/linked_plugin.h"
#include "hostsim/emulated_host.h"

namespace kvtiff::fuzz {

[[noreturn]] void Fail(const char* target, const std::string& what);

inline void Require(bool holds, const char* target, const char* what) {
  if (!holds) Fail(target, what);
}

// A heap block of exactly size bytes, so that AddressSanitizer reports the
// first access past its end (a block of 0 bytes included).
class ExactBuffer {
 public:
  explicit ExactBuffer(std::size_t size, std::uint8_t fill = 0)
      : bytes_(new std::uint8_t[size]), size_(size) {
    std::memset(bytes_.get(), fill, size);
  }
  ExactBuffer(const std::uint8_t* data, std::size_t size) : ExactBuffer(size) {
    if (size > 0) std::memcpy(bytes_.get(), data, size);
  }
  std::uint8_t* data() const { return bytes_.get(); }
  std::uint8_t* end() const { return bytes_.get() + size_; }
  std::size_t size() const { return size_; }
  std::uint8_t& operator[](std::size_t i) const { return bytes_[i]; }
  bool Equals(const std::uint8_t* other, std::size_t length) const {
    return length <= size_ && (length == 0 || std::memcmp(bytes_.get(), other, length) == 0);
  }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_;
};

// Reads an input front to back, little-endian; bytes past its end read as 0.
class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t U8() { return pos_ < size_ ? data_[pos_++] : (pos_++, 0); }
  std::uint16_t U16() {
    const std::uint16_t low = U8();
    return static_cast<std::uint16_t>(low | (U8() << 8));
  }
  std::int16_t I16() { return static_cast<std::int16_t>(U16()); }
  std::uint32_t U24() {
    const std::uint32_t low = U16();
    return low | (static_cast<std::uint32_t>(U8()) << 16);
  }
  void Skip(std::size_t n) { pos_ += n; }
  const std::uint8_t* rest() const { return data_ + std::min(pos_, size_); }
  std::size_t restSize() const { return pos_ < size_ ? size_ - pos_ : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// The writing side of InputReader, for the Make*Input helpers.
void Append16(std::vector<std::uint8_t>& out, std::uint16_t v);
void Append24(std::vector<std::uint8_t>& out, std::uint32_t v);

// A declared source length from a shortfall byte: below 128 that many
// bytes fewer than available (not below 0), from 128 up negative.
std::int32_t DeclaredLength(std::uint8_t shortfall, std::size_t available);

// An exact copy of the first max(declared, 0) bytes of what is available,
// zero-padded where the input runs short.
ExactBuffer DeclaredSource(const std::uint8_t* data, std::size_t available, std::int32_t declared);

// --- The emulated host around the linked plug-in ---

// Rows of the smallest band map the host takes: 32 rows of them hold the
// LZW decoder's work area.
inline constexpr std::int16_t kSmallBandMapRowBytes = 1024;

// A clean Windows layer, a scratch drive C: and a host, for one input.
class HostSession {
 public:
  explicit HostSession(const char* target, std::int16_t bandMapRowBytes = 8000);
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  hostsim::EmulatedHost& host() { return *host_; }
  const testing::ScratchDrive& drive() const { return *drive_; }

  // Names on the drive: a regular file, a directory, a FIFO, and a symbolic
  // link to target (a name on the drive, which need not exist).
  void WriteFile(const std::string& name, const std::uint8_t* data, std::size_t size);
  void MakeDirectory(const std::string& name);
  void MakeFifo(const std::string& name);
  void MakeLink(const std::string& name, const std::string& target);
  std::int16_t Import(const std::string& name, bool sequence);
  // Stops the process when the plug-in holds any handle, pointer, file,
  // global block or lock.
  void RequireNothingOutstanding(const char* when);

 private:
  const char* target_;
  std::unique_ptr<testing::ScratchDrive> drive_;
  std::unique_ptr<hostsim::EmulatedHost> host_;
};

// --- The LZW decoders, for the targets that decode and round-trip ---

// Destination lengths of the decoder targets are cut to 18 bits.
inline constexpr std::uint32_t kMaxDestination = (1u << 18) - 1;

struct Decoded {
  int result;
  ExactBuffer output;
};

// One decode of source into exactly destinationLength bytes, with the
// destination and the decoder's work memory filled with fill beforehand.
Decoded RunLzwDecode(const ExactBuffer& source, std::uint32_t destinationLength, std::uint8_t fill);
Decoded RunStreamLzwDecode(const ExactBuffer& source, std::uint32_t destinationLength,
                           std::uint8_t fill);

// The body of fuzz_lzw_decode (streamFirst false) and of
// fuzz_stream_lzw_decode (true): the first decoder twice over different
// fills, then the other one; see targets.h.
void CheckLzwDecoders(const char* target, const std::uint8_t* data, std::size_t size,
                      bool streamFirst);

}  // namespace kvtiff::fuzz
