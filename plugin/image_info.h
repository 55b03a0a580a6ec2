// The information query: what an imported file is as a clip.
#pragma once

#include <cstdint>

#include "host/types.h"

namespace kvtiff {

// Fills the caller's 22-byte ImageInfoBlock at info: bounds, duration,
// depth, readFromFile. The first successful call parses the file, counts
// the numbered files of a sequence and stores the description, the
// still-image flag and a copy of the block in the host's record; later calls
// answer from the stored description. A failed call writes nothing into the
// record. Returns 0, 1 (larger than 2000 pixels, or a size from 32768 up), 3
// or 4.
[[nodiscard]] std::uint8_t GetImageInfo(std::int16_t importId, HostAddress info);

}  // namespace kvtiff
