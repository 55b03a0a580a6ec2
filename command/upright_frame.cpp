/*
 * Draws a clip's frame and turns it upright. The orientation FrameOrientation finds for a time is
 * what DrawUprightFrame needs for that same time.
 */
#include "command/upright_frame.h"

#include "command/host_conversion.h"
#include "host/types.h"
#include "outputs/orientation.h"

namespace kvtiff::tools {

int FrameOrientation(const Clip& clip, std::int32_t time) {
  if (!clip.upright) return kOrientationAsStored;
  const std::string file = FrameFile(clip, time);
  return file.empty() ? kOrientationAsStored : EffectiveOrientation(FrameFileOrientation(file));
}

std::uint8_t DrawUprightFrame(Clip& clip, std::int32_t time, int orientation, FrameAlpha alpha,
                              RgbPicture* picture) {
  // clip.size is the upright size, so an orientation that swaps the sides draws 600 x 800 as 800 x
  // 600 first.
  const Size stored = SwapsSize(orientation) ? Size{clip.size.height, clip.size.width} : clip.size;
  RgbPicture drawn;
  const std::uint8_t result = DrawFrame(clip.session->host(), clip.id, time, stored, alpha, &drawn);
  // A failed draw leaves *picture untouched.
  if (result != kResultDone) return result;
  *picture =
      orientation == kOrientationAsStored ? std::move(drawn) : TurnUpright(drawn, orientation);
  return result;
}

}  // namespace kvtiff::tools
