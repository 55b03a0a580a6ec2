#include "outputs/orientation.h"

#include <algorithm>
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

namespace {

// Writes the picture of w x h pixels of pixelBytes each, its top row at top
// and each next row rowStep bytes on, upright into out (pixels one after
// another, rows top first). orientation is 2 to 8.
// pixelBytes is a constant, so that each pixel's copy is one move.
template <std::size_t pixelBytes>
void TurnPixels(const std::uint8_t* top, std::ptrdiff_t rowStep, std::ptrdiff_t w, std::ptrdiff_t h,
                int orientation, std::uint8_t* out) {
  const auto p = static_cast<std::ptrdiff_t>(pixelBytes);
  // The upright pixel (x, y) is the stored one at origin + x * dx + y * dy
  // bytes from the stored top row's first pixel.
  struct Walk {
    std::ptrdiff_t origin, dx, dy;
  };
  const std::ptrdiff_t r = rowStep;
  const Walk walks[9] = {
      {},
      {0, p, r},                            // 1
      {(w - 1) * p, -p, r},                 // 2: column x from the right
      {(h - 1) * r + (w - 1) * p, -p, -r},  // 3: both from the far end
      {(h - 1) * r, p, -r},                 // 4: row y from the bottom
      {0, r, p},                            // 5: (x, y) from stored (y, x)
      {(h - 1) * r, -r, p},                 // 6: stored column y, read bottom up
      {(h - 1) * r + (w - 1) * p, -r, -p},  // 7: the far end, stored columns right to left
      {(w - 1) * p, r, -p},                 // 8: stored column w - 1 - y, read top down
  };
  const Walk walk = walks[orientation];
  const std::ptrdiff_t uprightWidth = SwapsSize(orientation) ? h : w;
  const std::ptrdiff_t uprightHeight = SwapsSize(orientation) ? w : h;
  // In tiles of kTile x kTile pixels, so that a transposing walk reads
  // the stored rows a tile's width at a time rather than one pixel of each
  // row per pixel written.
  constexpr std::ptrdiff_t kTile = 32;
  const std::ptrdiff_t outRow = uprightWidth * p;
  for (std::ptrdiff_t ty = 0; ty < uprightHeight; ty += kTile) {
    const std::ptrdiff_t yEnd = std::min(ty + kTile, uprightHeight);
    for (std::ptrdiff_t tx = 0; tx < uprightWidth; tx += kTile) {
      const std::ptrdiff_t xEnd = std::min(tx + kTile, uprightWidth);
      for (std::ptrdiff_t y = ty; y < yEnd; ++y) {
        const std::uint8_t* in = top + walk.origin + y * walk.dy + tx * walk.dx;
        std::uint8_t* to = out + y * outRow + tx * p;
        for (std::ptrdiff_t x = tx; x < xEnd; ++x, in += walk.dx, to += p) {
          std::memcpy(to, in, pixelBytes);
        }
      }
    }
  }
}

}  // namespace

RgbPicture TurnUpright(const RgbPicture& stored, int orientation) {
  if (orientation < 2 || orientation > 8) return stored;
  const std::ptrdiff_t w = stored.width;
  const std::ptrdiff_t h = stored.height;
  const std::size_t c = static_cast<std::size_t>(stored.channels);
  // A picture whose samples don't fill its size is not one this turns.
  if (w <= 0 || h <= 0 || stored.samples.size() != static_cast<std::size_t>(w * h) * c) {
    return stored;
  }
  RgbPicture upright;
  upright.channels = stored.channels;
  upright.width = SwapsSize(orientation) ? stored.height : stored.width;
  upright.height = SwapsSize(orientation) ? stored.width : stored.height;
  upright.samples.resize(stored.samples.size());
  const std::ptrdiff_t rowStep = w * static_cast<std::ptrdiff_t>(c);
  if (c == 4) {
    TurnPixels<4>(stored.samples.data(), rowStep, w, h, orientation, upright.samples.data());
  } else if (c == 3) {
    TurnPixels<3>(stored.samples.data(), rowStep, w, h, orientation, upright.samples.data());
  } else {
    return stored;
  }
  return upright;
}

HostPictureView TurnUpright(const HostPictureView& stored, int orientation,
                            std::vector<std::uint8_t>* pixels) {
  if (orientation < 2 || orientation > 8 || stored.width <= 0 || stored.height <= 0) {
    return stored;
  }
  constexpr std::size_t kPixelBytes = 4;
  pixels->resize(static_cast<std::size_t>(stored.width) * stored.height * kPixelBytes);
  TurnPixels<kPixelBytes>(stored.top, stored.rowStep, stored.width, stored.height, orientation,
                          pixels->data());
  HostPictureView upright = stored;
  upright.width = SwapsSize(orientation) ? stored.height : stored.width;
  upright.height = SwapsSize(orientation) ? stored.width : stored.height;
  upright.top = pixels->data();
  upright.rowStep = static_cast<std::ptrdiff_t>(upright.width * kPixelBytes);
  return upright;
}

}  // namespace kvtiff::tools
