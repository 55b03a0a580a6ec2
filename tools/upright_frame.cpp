/*
 * Finds the file of a clip's frame, reads how its rows stand and draws it the right way up.
 * FrameFilePath's result feeds FrameOrientation, whose result DrawUprightFrame takes.
 */
#include "tools/upright_frame.h"

#include <filesystem>

#include "host/types.h"
#include "plugin/numbered_names.h"
#include "tools/frame_file.h"
#include "tools/orientation.h"

namespace kvtiff::tools {

std::string FrameFilePath(const Clip& clip, std::int32_t frame) {
  if (clip.still || frame <= 0) return clip.path;
  const std::filesystem::path path(clip.path);
  std::string name = path.filename().string();
  if (!AddToNumberedName(name.data(), static_cast<std::uint32_t>(frame))) return "";
  return (path.parent_path() / name).string();
}

int FrameOrientation(const Clip& clip, const std::string& framePath) {
  if (!clip.upright) return kOrientationAsStored;
  return EffectiveOrientation(InspectFrameFile(framePath).orientation);
}

std::uint8_t DrawUprightFrame(Clip& clip, std::int32_t time, int orientation, RgbPicture* picture) {
  // For a turn that swaps the sides, a 160 x 120 clip is drawn at 120 x 160, and turning brings it
  // back to 160 x 120.
  const Size stored = SwapsSize(orientation) ? Size{clip.size.height, clip.size.width} : clip.size;
  RgbPicture drawn;
  const std::uint8_t result =
      DrawFrame(clip.session->host(), clip.id, time, stored, clip.info.depth, &drawn);
  // On failure *picture is left as it was.
  if (result != kResultDone) return result;
  *picture =
      orientation == kOrientationAsStored ? std::move(drawn) : TurnUpright(drawn, orientation);
  return result;
}

}  // namespace kvtiff::tools
