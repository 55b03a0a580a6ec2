// kvtiff render: one frame to a picture file.

#include <filesystem>
#include <memory>
#include <system_error>

#include "command/commands.h"
#include "command/export_frames.h"
#include "command/messages.h"
#include "command/open_clip.h"
#include "command/output_folder.h"
#include "host/types.h"
#include "outputs/frame_sink.h"
#include "system/system_io.h"

namespace kvtiff::tools {

int RunRender(const Options& options) {
  ExportTarget target;
  target.options = &options;
  if (const std::string hint = FolderOutputHint(options.output, "frame.png"); !hint.empty()) {
    return UsageError(hint);
  }
  target.format = SinkForOutput(options.output);
  if (target.format == nullptr || target.stream()) {
    return UsageError("the output must be a " + PictureSuffixes() + " file: " + options.output);
  }
  std::error_code ec;
  if (!options.overwrite && std::filesystem::exists(PathOfName(options.output), ec)) {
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
  // One frame exported to one file. A still is its one frame at every
  // time.
  target.file = options.output;
  target.shownFrame = frame;
  const std::unique_ptr<FrameSink> sink =
      target.format->make(SinkSettings{options.pngCompression, options.chroma, options.frameRate});
  target.sink = sink.get();
  std::string header;
  std::string why;
  if (!sink->BeginClip(clip.size.width, clip.size.height, &header, &why)) return UsageError(why);
  if (const int status = MakeOutputFolder(options.output); status >= 0) return status;
  int written = 0;
  return ExportFrames(clip, target, {still ? 0 : frame}, 1, false, options.overwrite, &written);
}

}  // namespace kvtiff::tools
