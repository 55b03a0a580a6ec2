// Odd sizes made even for a 4:2:0 stream, whose chroma samples each stand
// for a 2 x 2 block of pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "outputs/picture_file.h"

namespace kvtiff::tools {

// --even: how an odd width or height is made even.
enum class EvenMode {
  kNone,  // left as it is
  kPad,   // the last column or row is repeated once
  kCrop,  // the last column or row is dropped
};

// The size a picture of width x height becomes (a side of 1 is padded
// even when cropping, since cropping would leave nothing).
void EvenSize(EvenMode mode, int* width, int* height);

// The picture at its even size: cropped, a view into the same pixels;
// padded, a copy in *pixels (32-bit pixels, rows one after another, its
// capacity kept from frame to frame). A picture already even is returned
// as it is.
HostPictureView EvenPicture(const HostPictureView& picture, EvenMode mode,
                            std::vector<std::uint8_t>* pixels);

}  // namespace kvtiff::tools
