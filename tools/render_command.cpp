// kvtiff render: one frame to a picture file.

#include <new>

#include "host/types.h"
#include "tools/commands.h"
#include "tools/messages.h"
#include "tools/picture_file.h"
#include "tools/session.h"
#include "tools/upright_frame.h"

namespace kvtiff::tools {

// Draws one frame in memory and then writes it out. The format is settled from the output name
// first, so a wrong extension is reported before the clip is opened.
int RunRender(const Options& options) {
  const std::optional<PictureFormat> format = FormatOfName(options.output);
  if (!format) return UsageError("the output must be a .png or .ppm file: " + options.output);
  Clip clip;
  // A negative status means go on; 0 or more ends the command with that exit status.
  if (const int status = OpenClip(options, &clip); status >= 0) return status;
  const std::int32_t time = options.time.value_or(0);
  RgbPicture picture;
  std::uint8_t result = kResultDone;
  try {
    result =
        DrawUprightFrame(clip, time, FrameOrientation(clip, time), AlphaOf(clip, time), &picture);
  } catch (const std::bad_alloc&) {
    return UsageError(options.file + ": time " + std::to_string(time) +
                      ": memory ran out drawing it");
  }
  if (result != kResultDone) {
    // The plug-in's code becomes the exit status, unlike the other failures here, which go through
    // UsageError.
    return PluginFailure(options.file, ": time " + std::to_string(time), result);
  }
  std::string error;
  if (!WritePicture(options.output, *format, picture, &error)) return UsageError(error);
  return 0;
}

}  // namespace kvtiff::tools
