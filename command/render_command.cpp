// kvtiff render: one frame to a picture file.

#include <filesystem>
#include <new>
#include <system_error>

#include "command/commands.h"
#include "command/messages.h"
#include "command/open_clip.h"
#include "host/types.h"
#include "outputs/picture_file.h"

namespace kvtiff::tools {

int RunRender(const Options& options) {
  const std::optional<PictureFormat> format = FormatOfName(options.output);
  if (!format) return UsageError("the output must be a .png or .ppm file: " + options.output);
  std::error_code ec;
  if (!options.overwrite && std::filesystem::exists(options.output, ec)) {
    return UsageError(options.output + ": exists already (-y replaces it)");
  }
  DrawnClip clip;
  if (const int status = OpenClip(options, &clip); status >= 0) return status;
  // The clip's own range, checked here, so that a time past it is said in
  // the clip's terms rather than as the plug-in's refusal.
  const bool still = clip.clip->still();
  const std::int32_t frames = clip.clip->frameCount();
  const std::int32_t time = options.time.value_or(0);
  const std::int32_t frame = time / kTimeUnitsPerFrame;
  if (options.frameGiven && frame >= frames) {
    return UsageError("frame " + options.timeText + ": the clip has " + ClipFramesText(frames));
  }
  const std::int32_t end = still ? kStillDuration : frames * kTimeUnitsPerFrame;
  if (time >= end) {
    return UsageError("time " + options.timeText + ": the clip has times 0-" +
                      std::to_string(end - 1) + " (" + ClipFramesText(frames) + ")");
  }
  // A still is its one frame at every time.
  const std::int32_t drawn = still ? 0 : frame;
  const std::string file = NumberedFile(options, drawn);
  RgbPicture picture;
  picture.width = clip.size.width;
  picture.height = clip.size.height;
  picture.channels = clip.clip->alpha() ? 4 : 3;
  try {
    picture.samples.resize(static_cast<std::size_t>(picture.width) * picture.height *
                           picture.channels);
  } catch (const std::bad_alloc&) {
    return UsageError(file + ": memory ran out drawing it");
  }
  host::Failure failure;
  if (!clip.clip->Draw(drawn, picture.width, picture.height,
                       picture.channels == 4 ? host::PixelFormat::kRgba : host::PixelFormat::kRgb,
                       picture.samples.data(), picture.width * picture.channels, &failure)) {
    return failure.result != 0 ? PluginFailure(file, failure.result) : UsageError(failure.message);
  }
  std::string error;
  if (!WritePicture(options.output, *format, picture, &error, options.pngCompression)) {
    return UsageError(error);
  }
  Detail("frame " + std::to_string(frame) + ": " + file + " drawn to " + options.output);
  return 0;
}

}  // namespace kvtiff::tools
