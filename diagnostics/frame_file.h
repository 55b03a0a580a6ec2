// What the host reads of a frame's own file besides what the plug-in draws
// from it: its Orientation and samples a pixel, and whether the file is whole
// yet while a renderer may still be writing it. All come from the scan of
// the first directory that the refusal explanation runs, the plug-in
// parser's own (tiff/directory_scan.h over system/local_file_source.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kvtiff::tools {

inline constexpr std::uint16_t kTagOrientation = 274;

struct FrameFileFacts {
  // The scan took the first directory: the parser would take it too.
  bool directoryRead = false;
  // Tag 274 when it is a SHORT or LONG of count 1 (its last entry when it
  // repeats), when the scan took the file; nothing otherwise.
  std::optional<int> orientation;
  // The samples a pixel, when the scan took the directory; 0 otherwise.
  int samplesPerPixel = 0;
  // Its ExtraSamples marks the fourth sample associated alpha (1): the
  // colours drawn are premultiplied.
  bool associatedAlpha = false;
  // The file holds every byte a frame of it reads: the scan took the
  // directory and each read that frame rendering makes of its strips
  // (tiff/strip_reads.h) finds its bytes within the file's size; or
  // the scan refused the file for a rule it breaks, not for bytes it lacks
  // (a header, a directory or values past the end), which drawing reports.
  bool whole = false;
  // Why the file is not whole ("strip 3 (512 bytes at 3584) runs past the
  // end of the file (2048 bytes)"), or why the scan refused it or no frame
  // of it can be read (the refusal explanation's reason); empty for a
  // whole file the scan took.
  std::string reason;
  // The file's size, its modification time (nanoseconds) and how long ago
  // that was (milliseconds), when it was read.
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t ageMilliseconds = 0;
};

// Reads the file's header, first directory, and the strip tags' values.
// Never blocks on a FIFO; a file that can't be opened or is not regular is
// not whole, with the reason saying why.
FrameFileFacts InspectFrameFile(const std::string& path);

}  // namespace kvtiff::tools
