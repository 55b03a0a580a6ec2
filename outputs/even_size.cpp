/*
 * Works out the even size first, then returns either a view of the caller's own pixels or a padded
 * copy whose view points into *pixels and lasts until that vector changes.
 */
#include "outputs/even_size.h"

#include <algorithm>
#include <cstring>

namespace kvtiff::tools {

namespace {

int EvenSide(EvenMode mode, int side) {
  if (mode == EvenMode::kNone || side % 2 == 0) return side;
  return mode == EvenMode::kCrop && side > 1 ? side - 1 : side + 1;
}

}  // namespace

void EvenSize(EvenMode mode, int* width, int* height) {
  *width = EvenSide(mode, *width);
  *height = EvenSide(mode, *height);
}

HostPictureView EvenPicture(const HostPictureView& picture, EvenMode mode,
                            std::vector<std::uint8_t>* pixels) {
  HostPictureView even = picture;
  EvenSize(mode, &even.width, &even.height);
  // Cropping can still grow a side of 1: 1 x 5 becomes 2 x 4, which needs the copy below.
  if (even.width <= picture.width && even.height <= picture.height) return even;
  const std::size_t rowBytes = static_cast<std::size_t>(even.width) * 4;
  pixels->resize(rowBytes * static_cast<std::size_t>(even.height));
  for (int y = 0; y < even.height; ++y) {
    const int from = y < picture.height ? y : picture.height - 1;
    const std::uint8_t* source = picture.top + from * picture.rowStep;
    std::uint8_t* row = pixels->data() + rowBytes * static_cast<std::size_t>(y);
    const std::size_t kept = static_cast<std::size_t>(std::min(picture.width, even.width)) * 4;
    std::memcpy(row, source, kept);
    // Repeats the last copied pixel: a width of 3 gives kept 12 and rowBytes 16, so bytes 8 to 11
    // go to 12.
    for (std::size_t x = kept; x < rowBytes; x += 4) std::memcpy(row + x, row + kept - 4, 4);
  }
  even.top = pixels->data();
  even.rowStep = static_cast<std::ptrdiff_t>(rowBytes);
  return even;
}

}  // namespace kvtiff::tools
