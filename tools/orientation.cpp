#include "tools/orientation.h"

#include <cstddef>
#include <cstring>

namespace kvtiff::tools {

std::string OrientationMeaning(int orientation) {
  switch (orientation) {
    case 1:
      return "drawn as stored";
    case 2:
      return "drawn mirrored left to right";
    case 3:
      return "drawn turned half a turn";
    case 4:
      return "drawn flipped top to bottom";
    case 5:
      return "drawn transposed (mirrored across the top-left to bottom-right diagonal)";
    case 6:
      return "drawn turned a quarter turn clockwise";
    case 7:
      return "drawn transversed (mirrored across the top-right to bottom-left diagonal)";
    case 8:
      return "drawn turned a quarter turn anticlockwise";
    default:
      return "not an orientation: drawn as stored";
  }
}

int EffectiveOrientation(std::optional<int> tagValue) {
  if (!tagValue || *tagValue < 1 || *tagValue > 8) return kOrientationAsStored;
  return *tagValue;
}

bool SwapsSize(int orientation) {
  return orientation >= 5 && orientation <= 8;
}

RgbPicture TurnUpright(const RgbPicture& stored, int orientation) {
  if (orientation < 2 || orientation > 8) return stored;
  const std::ptrdiff_t w = stored.width;
  const std::ptrdiff_t h = stored.height;
  // The upright pixel (x, y) is the stored pixel origin + x * dx + y * dy,
  // counted in pixels from the stored picture's first.
  struct Walk {
    std::ptrdiff_t origin, dx, dy;
  };
  const Walk walks[9] = {
      {},
      {0, 1, w},             // 1
      {w - 1, -1, w},        // 2: column x from the right
      {w * h - 1, -1, -w},   // 3: both from the far end
      {(h - 1) * w, 1, -w},  // 4: row y from the bottom
      {0, w, 1},             // 5: (x, y) from stored (y, x)
      {(h - 1) * w, -w, 1},  // 6: stored column y, read bottom up
      {w * h - 1, -w, -1},   // 7: the far end, stored columns right to left
      {w - 1, w, -1},        // 8: stored column w - 1 - y, read top down
  };
  const Walk walk = walks[orientation];
  RgbPicture upright;
  upright.channels = stored.channels;
  upright.width = SwapsSize(orientation) ? stored.height : stored.width;
  upright.height = SwapsSize(orientation) ? stored.width : stored.height;
  const std::size_t c = static_cast<std::size_t>(stored.channels);
  // A picture whose samples don't fill its size is not one this turns.
  if (w <= 0 || h <= 0 || stored.samples.size() != static_cast<std::size_t>(w * h) * c) {
    return stored;
  }
  upright.samples.resize(stored.samples.size());
  std::uint8_t* out = upright.samples.data();
  const std::uint8_t* in = stored.samples.data();
  for (int y = 0; y < upright.height; ++y) {
    std::ptrdiff_t at = walk.origin + y * walk.dy;
    for (int x = 0; x < upright.width; ++x, at += walk.dx, out += c) {
      std::memcpy(out, in + static_cast<std::size_t>(at) * c, c);
    }
  }
  return upright;
}

}  // namespace kvtiff::tools
