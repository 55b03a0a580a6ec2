// The information query: what an imported file is as a clip.
#pragma once

#include <cstdint>

#include "host/types.h"

namespace kvtiff {

// The largest imported image, in pixels either way.
inline constexpr std::int16_t kMaxImportSize = 2000;

// True when the information query refuses an image of this size with 1:
// over the limit, or from 32768 up, which the record's fields hold as
// negative.
[[nodiscard]] constexpr bool OverImportLimit(std::int16_t width, std::int16_t height) {
  return width > kMaxImportSize || height > kMaxImportSize || width < 0 || height < 0;
}

// Fills the caller's 22-byte ImageInfoBlock at info: bounds, duration,
// depth, readFromFile. The first successful call parses the file, counts
// the numbered files of a sequence and stores the description, the
// still-image flag and a copy of the block in the host's record; later calls
// answer from the stored description. A failed call writes nothing into the
// record. Returns 0, 1 (larger than 2000 pixels, or a size from 32768 up), 3
// or 4.
[[nodiscard]] std::uint8_t GetImageInfo(std::int16_t importId, HostAddress info);

}  // namespace kvtiff
