// kvtiff render: one frame to a picture file.

#include <filesystem>
#include <new>
#include <system_error>

#include "command/commands.h"
#include "command/messages.h"
#include "command/session.h"
#include "command/upright_frame.h"
#include "host/types.h"
#include "outputs/picture_file.h"
#include "system/system_io.h"

namespace kvtiff::tools {

int RunRender(const Options& options) {
  const std::optional<PictureFormat> format = FormatOfName(options.output);
  if (!format) return UsageError("the output must be a .png or .ppm file: " + options.output);
  std::error_code ec;
  if (!options.overwrite && std::filesystem::exists(PathOfName(options.output), ec)) {
    return UsageError(options.output + ": exists already (-y replaces it)");
  }
  Clip clip;
  if (const int status = OpenClip(options, &clip); status >= 0) return status;
  // The clip's own range, checked here, so that a time past it is said in
  // the clip's terms rather than as the plug-in's refusal.
  const std::int32_t frames = ClipFrames(clip.info);
  const std::int32_t time = options.time.value_or(0);
  const std::int32_t frame = time / kTimeUnitsPerFrame;
  if (options.frameGiven && frame >= frames) {
    return UsageError("frame " + options.timeText + ": the clip has " + ClipFramesText(frames));
  }
  const std::int32_t end =
      clip.info.duration == kStillDuration ? kStillDuration : frames * kTimeUnitsPerFrame;
  if (time >= end) {
    return UsageError("time " + options.timeText + ": the clip has times 0-" +
                      std::to_string(end - 1) + " (" + ClipFramesText(frames) + ")");
  }
  const std::string file = NumberedFile(options, clip.info.duration == kStillDuration ? 0 : frame);
  RgbPicture picture;
  std::uint8_t result = kResultDone;
  try {
    result =
        DrawUprightFrame(clip, time, FrameOrientation(clip, time), AlphaOf(clip, time), &picture);
  } catch (const std::bad_alloc&) {
    return UsageError(file + ": memory ran out drawing it");
  }
  if (result != kResultDone) return PluginFailure(file, result);
  std::string error;
  if (!WritePicture(options.output, *format, picture, &error, options.pngCompression)) {
    return UsageError(error);
  }
  Detail("frame " + std::to_string(frame) + ": " + file + " drawn to " + options.output);
  return 0;
}

}  // namespace kvtiff::tools
