// What the kvtiff command reads of a frame's own file besides what the
// plug-in draws from it: its Orientation, and whether the file is whole
// yet while a renderer may still be writing it. Both come from the
// refusal explanation's scan of the first directory (tools/refusal_reason.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kvtiff::tools {

inline constexpr std::uint16_t kTagOrientation = 274;

struct FrameFileFacts {
  // The first directory's entries were read whole.
  bool directoryRead = false;
  // Tag 274 when it is a SHORT or LONG of count 1 (its last entry when it
  // repeats); nothing when missing or of another form.
  std::optional<int> orientation;
  // The directory was read and every value kept outside an entry, and every
  // strip (offset + byte count) lies within the file's size as read.
  bool whole = false;
  // Why the file is not whole ("strip 3 ends at byte 4096, past the end of
  // the file (2048 bytes)"), or else the refusal explanation's reason; empty
  // when there is neither.
  std::string reason;
  // The file's size and modification time (nanoseconds) when it was read.
  std::uint64_t size = 0;
  std::int64_t modified = 0;
};

// Reads the file's header, first directory, and the strip tags' values.
// Never blocks on a FIFO; a file that can't be opened is not whole, with
// the reason saying why.
FrameFileFacts InspectFrameFile(const std::string& path);

}  // namespace kvtiff::tools
