// A picture's Orientation (TIFF tag 274, the EXIF rule): where the stored
// rows and columns belong when the picture is shown upright. The plug-in
// draws rows as they lie in the file; the kvtiff command turns the drawn
// picture upright.
//
//   1  as stored                     5  transposed (mirrored across the
//   2  mirrored left to right           top-left to bottom-right diagonal)
//   3  turned half a turn            6  turned a quarter turn clockwise
//   4  flipped top to bottom         7  transversed (mirrored across the
//                                       other diagonal)
//                                    8  turned a quarter turn anticlockwise
//
// For 5 to 8 the upright picture is as wide as the stored one is high.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "outputs/picture_file.h"

namespace kvtiff::tools {

inline constexpr int kOrientationAsStored = 1;

// What drawing upright does for the tag's value, for a person ("drawn
// mirrored left to right"); a value outside 1 to 8 is drawn as stored.
std::string OrientationMeaning(int orientation);

// The value the turn applies: 1 to 8 as given, every other value (and a
// missing tag) as 1, as the readers that apply the tag do.
int EffectiveOrientation(std::optional<int> tagValue);

// True for 5 to 8, whose upright picture swaps width and height.
bool SwapsSize(int orientation);

// The picture turned upright by the rule above; channels kept. An
// orientation outside 1 to 8 returns the picture unchanged.
RgbPicture TurnUpright(const RgbPicture& stored, int orientation);

// The host's picture turned upright into *pixels (its 32-bit pixels, one
// row after another, top first; resized, its capacity kept from frame to
// frame), and the view of them, alpha as the stored view has it. An
// orientation outside 2 to 8 returns the stored view and leaves *pixels.
HostPictureView TurnUpright(const HostPictureView& stored, int orientation,
                            std::vector<std::uint8_t>* pixels);

}  // namespace kvtiff::tools
