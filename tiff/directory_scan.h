// One walk over a TIFF header and first image directory, from whatever
// holds the file's bytes: the host's file services for the plug-in's
// parser, plain reads of a local file for the kvtiff command when it says
// why a file is refused. Both run the same reads, the same rules
// (tiff/directory_fields.h) and the same first-strip rule, so a file is
// refused for one reason, whoever asks.
#pragma once

#include <cstdint>
#include <optional>

#include "tiff/directory_fields.h"

namespace kvtiff {

// Where the scan's bytes and memory come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Exactly count bytes from position into buffer, or false (a read that
  // would pass the end of the file included).
  [[nodiscard]] virtual bool ReadAt(std::uint32_t position, void* buffer, std::uint32_t count) = 0;
  // Exactly count bytes from where the last read ended, or false.
  [[nodiscard]] virtual bool ReadOn(void* buffer, std::uint32_t count) = 0;
  // The file's length in bytes, or false.
  [[nodiscard]] virtual bool Length(std::uint32_t* length) = 0;
  // bytes (at least 1) of memory that stays the source's, and keeps its
  // address, until the source goes; null when memory is short. The scan asks
  // twice at most: the directory's entries, then the strip table.
  [[nodiscard]] virtual std::uint8_t* Obtain(std::uint32_t bytes) = 0;
};

enum class ScanResult : std::uint8_t {
  kDone,
  kRefused,   // DirectoryScan::why says why
  kNoMemory,  // the source's Obtain gave null
};

// Entries of each colour map the record holds.
inline constexpr std::uint32_t kColorMapEntries = 256;

struct DirectoryScan {
  // Checked as CompleteFields leaves them: rowsPerStrip defaulted.
  DirectoryFields fields;
  Refusal why;  // the first rule the file breaks, on kRefused
  bool swapBytes = false;
  // The directory's entries as read (heads in machine order), in the
  // source's memory.
  const std::uint8_t* entries = nullptr;
  std::uint32_t entryCount = 0;
  // The ColorMap's first mapEntries values of each channel (red, green,
  // blue) in machine order; mapEntries is 0 without a ColorMap.
  std::uint32_t mapEntries = 0;
  std::uint16_t mapValues[3][kColorMapEntries] = {};
  // With readStrips, fields.stripCount StripEntry records (byteCount, then
  // offset, little-endian, as the image description record lays them out),
  // byte counts derived where the file gives none; in the source's memory.
  std::uint8_t* strips = nullptr;
};

// Reads and checks the header and the first directory. kDone: every rule
// holds and scan is filled. kRefused: scan->why names the first rule broken
// (a read that fails is kUnreadable with the place it failed at).
// kNoMemory: Obtain failed. Reads: the header, the entry count and the
// entries (the latter with ReadOn), the last BitsPerSample, ColorMap and
// strip tags' values that lie elsewhere, and the file's length only when
// byte counts are derived.
[[nodiscard]] ScanResult ScanDirectory(ByteSource& source, bool readStrips, DirectoryScan* scan);

// The value of the last entry of tag in a scanned directory, when it is a
// SHORT or LONG of count 1 (Orientation, say); nothing otherwise.
[[nodiscard]] std::optional<std::uint32_t> EntryValue(const DirectoryScan& scan, std::uint16_t tag);

}  // namespace kvtiff
