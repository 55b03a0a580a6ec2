// --part I/N: one of N near-equal pieces of the frames an export picks, so
// that N processes (array tasks on a farm, say) each draw their own and
// their outputs join into those of one export.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "session/clip_names.h"

namespace kvtiff::tools {

// The index-th (from 1) of count pieces.
struct FramePart {
  std::int32_t index = 1;
  std::int32_t count = 1;
};

// "I/N" with 1 <= I <= N; nothing for any other text, with the reason in
// *why (which may be null).
std::optional<FramePart> ParseFramePart(const std::string& text, std::string* why);

// The piece `part` of the frames `range` picks from a clip of frameCount
// frames: piece k (from 0) of n over C frames from A runs from A + k*C/n
// to A + (k+1)*C/n - 1 (quotients rounded down), so the pieces differ by a
// frame at most, follow each other without a gap and cover the range. The
// last piece keeps an open end open (A-), so that it takes every frame the
// clip has when it runs. Nothing, with the reason, when the range picks no
// frame of the clip (as ResolveFrameRange) or fewer frames than there are
// pieces.
std::optional<FrameRange> PartOfRange(const FrameRange& range, FramePart part,
                                      std::int32_t frameCount, std::string* why);

}  // namespace kvtiff::tools
