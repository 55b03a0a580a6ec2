// kvtiff export: every frame of a clip, to numbered picture files or as a
// YUV4MPEG2 stream on standard output, drawn in one or more processes.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "host/types.h"
#include "tools/clip_names.h"
#include "tools/commands.h"
#include "tools/file_bytes.h"
#include "tools/frame_pattern.h"
#include "tools/messages.h"
#include "tools/ordered_workers.h"
#include "tools/picture_file.h"
#include "tools/progress.h"
#include "tools/session.h"
#include "tools/system_io.h"
#include "tools/yuv4mpeg.h"

namespace kvtiff::tools {
namespace {

// Where export puts each frame: picture files named by a pattern, or a
// YUV4MPEG2 stream on standard output.
struct ExportTarget {
  const Options* options = nullptr;  // the clip's files, for messages
  bool stream = false;
  FramePattern pattern;
  PictureFormat format = PictureFormat::kPng;
  PngCompression pngCompression = PngCompression::kDefault;
  Chroma chroma = Chroma::k420;
  FrameSpan span;                        // the frames exported
  std::optional<long long> outputStart;  // --output-start

  // The file name for frame f.
  std::string OutputName(int f) const {
    return FrameName(pattern, OutputNumber(f, span.first, outputStart));
  }
  // The file the plug-in reads for frame f.
  std::string FileOf(int f) const { return NumberedFile(*options, f); }
};

// Draws frame f and encodes it, straight from the host's picture: its
// picture file's bytes, or its stream frame. On failure, the status with
// the lines for standard error (made Printable) as bytes.
void DrawAndEncode(const Clip& clip, FrameDrawer& drawer, const ExportTarget& target, int f,
                   WorkItem* out) {
  std::string message;
  try {
    HostPictureView picture;
    const std::int32_t time = f * kTimeUnitsPerFrame;
    // A stream has no alpha: the file need not be looked at.
    const FrameAlpha alpha = target.stream ? FrameAlpha::kNone : AlphaOf(clip, time);
    const std::uint8_t result = drawer.Draw(clip.id, time, clip.size, alpha, &picture);
    if (result != kResultDone) {
      out->status = result;
      message = FailureText(target.FileOf(f), result);
    } else if (target.stream) {
      AppendYuv4MpegFrame(picture, target.chroma, &out->bytes);
    } else if (!EncodePicture(target.format, picture, &out->bytes, &message,
                              target.pngCompression)) {
      out->status = kExitUsage;
      message = target.OutputName(f) + ": " + message;
    }
  } catch (const std::bad_alloc&) {
    out->status = kExitUsage;
    message = target.FileOf(f) + ": memory ran out drawing it";
  }
  if (out->status != 0) out->bytes.assign(message.begin(), message.end());
}

std::string StreamWriteFailure(int error) {
  return error == EPIPE ? "standard output: closed by its reader"
                        : std::string("standard output: ") + std::strerror(error);
}

// Writes frame f's bytes where they go: the stream, or the frame's file,
// which appears whole or not at all.
int WriteFrame(const ExportTarget& target, int f, std::span<const std::uint8_t> frame,
               std::string* message) {
  if (target.stream) {
    if (WriteAll(kStandardOutput, frame.data(), frame.size())) return 0;
    *message = StreamWriteFailure(errno);
    return kExitUsage;
  }
  if (ReplaceFileBytes(target.OutputName(f), frame, message)) return 0;
  *message = Printable(*message);
  return kExitUsage;
}

// The -v line for frame f, once it is written.
void SayFrameDone(const ExportTarget& target, int f) {
  if (!Verbose()) return;
  Detail("frame " + std::to_string(f) + ": " + target.FileOf(f) + " drawn" +
         (target.stream ? " to the stream" : " to " + target.OutputName(f)));
}

// Every frame of the list, drawn and encoded in workers (forked from this
// process after the import, so each draws from this import on a copy of
// its host), written here in the list's order. With one worker, all in this
// process. The first frame that fails stops it: the frames before it are
// written, no frame after it is, whatever the number of workers.
[[nodiscard]] int ExportFrames(Clip& clip, const ExportTarget& target,
                               const std::vector<int>& frames, int workers, bool showBar) {
  // Beside a stream, the program reading it reports in the same terminal:
  // the bar is erased at the end rather than left on a line.
  Progress progress(static_cast<int>(frames.size()), showBar, !target.stream);
  progress.Show(0);
  // Made where the frames are drawn (here, or in each worker on its copy of
  // the host), on first use, and kept for every frame there.
  std::optional<FrameDrawer> drawer;
  const WorkStop stop = RunOrderedWorkers(
      static_cast<int>(frames.size()), workers,
      // A larger pipe lets a stream frame pass in fewer turns.
      target.stream ? std::size_t{1} << 20 : 0, kExitUsage,
      [&](int i, WorkItem* out) {
        if (!drawer) drawer.emplace(clip.session->host());
        DrawAndEncode(clip, *drawer, target, frames[i], out);
      },
      [&](int i, std::span<const std::uint8_t> frame, std::string* message) {
        const int status = WriteFrame(target, frames[i], frame, message);
        if (status == 0) {
          SayFrameDone(target, frames[i]);
          progress.Show(i + 1);
        }
        return status;
      });
  if (stop.status == 0) {
    progress.End();
    return 0;
  }
  progress.Erase();
  std::string message = stop.message;
  if (stop.workerLost) {
    message = target.FileOf(frames[static_cast<std::size_t>(stop.item)]) +
              ": the worker process drawing it ended without it";
  }
  Say(message);
  return stop.status;
}

}  // namespace

int RunExport(const Options& options) {
  ExportTarget target;
  target.options = &options;
  target.stream = options.output == "-";
  target.chroma = options.chroma;
  target.pngCompression = options.pngCompression;
  target.outputStart = options.outputStart;
  if (!target.stream) {
    std::string why;
    std::optional<FramePattern> pattern = ParseFramePattern(options.output, &why);
    if (!pattern) return UsageError(why + ": " + options.output);
    const std::optional<PictureFormat> format = FormatOfName(pattern->suffix);
    if (!format) {
      return UsageError("the pattern must end in .png or .ppm, or be - for a stream: " +
                        options.output);
    }
    target.pattern = *pattern;
    target.format = *format;
  } else if (options.outputStart) {
    return UsageError("--output-start numbers files; a stream (-o -) has none");
  }
  Clip clip;
  if (const int status = OpenClip(options, &clip); status >= 0) return status;
  if (target.stream && !Y4mSizeFits(clip.size.width, clip.size.height, target.chroma)) {
    return UsageError("a 4:2:0 stream needs an even width and height, not " +
                      std::to_string(clip.size.width) + "x" + std::to_string(clip.size.height) +
                      "; give --size WxH or --chroma 444");
  }
  std::string why;
  const std::optional<FrameSpan> span =
      ResolveFrameRange(options.frames, ClipFrames(clip.info), &why);
  if (!span) return UsageError(why);
  target.span = *span;
  std::vector<int> list;
  for (int f = span->first; f <= span->last; ++f) list.push_back(f);
  // Existing files are kept unless -y says otherwise: all of them are
  // looked at before the first frame is drawn.
  for (std::size_t i = 0; !target.stream && !options.overwrite && i < list.size(); ++i) {
    std::error_code ec;
    const std::string name = target.OutputName(list[i]);
    if (std::filesystem::exists(name, ec)) {
      return UsageError(name + ": exists already (-y replaces it)");
    }
  }
  if (target.stream) {
    IgnoreBrokenPipe();
    const std::string header =
        Yuv4MpegHeader(clip.size.width, clip.size.height, options.frameRate, target.chroma);
    if (!WriteAll(kStandardOutput, header.data(), header.size())) {
      return UsageError(StreamWriteFailure(errno));
    }
  }
  const int workers = options.jobs > 0 ? options.jobs : AvailableCores(kMaxJobs);
  const bool showBar = options.verbosity != Verbosity::kQuiet &&
                       (options.progress == ProgressMode::kAlways ||
                        (options.progress == ProgressMode::kAuto && IsTerminal(kStandardError)));
  if (const int status = ExportFrames(clip, target, list, workers, showBar); status != 0) {
    return status;
  }
  if (!target.stream && options.verbosity != Verbosity::kQuiet) {
    const int frames = static_cast<int>(list.size());
    const std::string first = target.OutputName(list.front());
    const std::string last = frames > 1 ? target.OutputName(list.back()) : std::string();
    std::printf("%d frame%s: %s%s%s\n", frames, frames == 1 ? "" : "s", Printable(first).c_str(),
                last.empty() ? "" : " to ", Printable(last).c_str());
  }
  return 0;
}

}  // namespace kvtiff::tools
