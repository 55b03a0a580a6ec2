// kvtiff export: every frame of a clip, to numbered picture files or as a
// YUV4MPEG2 stream on standard output, drawn in one or more processes.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "host/types.h"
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
  std::string file;  // the operand, for messages
  bool stream = false;
  FramePattern pattern;
  PictureFormat format = PictureFormat::kPng;
  Chroma chroma = Chroma::k420;
};

// Draws frame f and encodes it: its picture file's bytes, or its stream
// frame. On failure, the status with the lines for standard error (made
// Printable) as bytes.
// The pictures a process draws into, kept from frame to frame.
struct FrameBuffers {
  RgbPicture picture;
  hostsim::Picture drawn;
};

void DrawAndEncode(Clip& clip, const ExportTarget& target, int f, FrameBuffers* kept,
                   WorkItem* out) {
  std::string message;
  try {
    RgbPicture& picture = kept->picture;
    const std::int32_t time = f * kTimeUnitsPerFrame;
    // A stream has no alpha: the file need not be looked at.
    const FrameAlpha alpha = target.stream ? FrameAlpha::kNone : AlphaOf(clip, time);
    const std::uint8_t result =
        DrawFrame(clip.session->host(), clip.id, time, clip.size, alpha, &picture, &kept->drawn);
    if (result != kResultDone) {
      out->status = result;
      message = FailureText(target.file, ": frame " + std::to_string(f), result);
    } else if (target.stream) {
      AppendYuv4MpegFrame(picture, target.chroma, &out->bytes);
    } else if (!EncodePicture(target.format, picture, &out->bytes, &message)) {
      out->status = kExitUsage;
      message = Printable(FrameName(target.pattern, f) + ": " + message);
    }
  } catch (const std::bad_alloc&) {
    out->status = kExitUsage;
    message =
        Printable(target.file) + ": frame " + std::to_string(f) + ": memory ran out drawing it";
  }
  if (out->status != 0) out->bytes.assign(message.begin(), message.end());
}

std::string StreamWriteFailure(int error) {
  return error == EPIPE ? "standard output: closed by its reader"
                        : std::string("standard output: ") + std::strerror(error);
}

// Writes frame f's bytes where they go: the stream, or the frame's file,
// which appears whole or not at all.
int WriteFrame(const ExportTarget& target, int f, const WorkItem& frame, std::string* message) {
  if (target.stream) {
    if (WriteAll(kStandardOutput, frame.bytes.data(), frame.bytes.size())) return 0;
    *message = StreamWriteFailure(errno);
    return kExitUsage;
  }
  if (ReplaceFileBytes(FrameName(target.pattern, f), frame.bytes, message)) return 0;
  *message = Printable(*message);
  return kExitUsage;
}

// Every frame of the list, drawn and encoded in workers (forked from this
// process after the import, so each draws from this import on a copy of
// its host), written here in the list's order. With one worker, all in this
// process. The first frame that fails stops it: the frames before it are
// written, no frame after it is, whatever the number of workers.
[[nodiscard]] int ExportFrames(Clip& clip, const ExportTarget& target,
                               const std::vector<int>& frames, int workers) {
  Progress progress(static_cast<int>(frames.size()));
  FrameBuffers kept;  // each worker's copy is its own
  progress.Show(0);
  const WorkStop stop = RunOrderedWorkers(
      static_cast<int>(frames.size()), workers,
      // A larger pipe lets a stream frame pass in fewer turns.
      std::size_t{1} << 20, kExitUsage,
      [&](int i, WorkItem* out) { DrawAndEncode(clip, target, frames[i], &kept, out); },
      [&](int i, const WorkItem& frame, std::string* message) {
        const int status = WriteFrame(target, frames[i], frame, message);
        if (status == 0) progress.Show(i + 1);
        return status;
      });
  progress.End();
  if (stop.status == 0) return 0;
  std::string message = stop.message;
  if (stop.workerLost) {
    message = Printable(target.file) + ": frame " + std::to_string(frames[stop.item]) +
              ": the worker process drawing it ended without it";
  }
  std::fprintf(stderr, "kvtiff: %s\n", message.c_str());
  return stop.status;
}

}  // namespace

int RunExport(const Options& options) {
  ExportTarget target;
  target.file = options.file;
  target.stream = options.output == "-";
  target.chroma = options.chroma;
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
  }
  Clip clip;
  if (const int status = OpenClip(options, &clip); status >= 0) return status;
  if (target.stream && !Y4mSizeFits(clip.size.width, clip.size.height, target.chroma)) {
    return UsageError("a 4:2:0 stream needs an even width and height, not " +
                      std::to_string(clip.size.width) + "x" + std::to_string(clip.size.height) +
                      "; give --size WxH or --chroma 444");
  }
  // A still image is one frame; so is a sequence whose duration counts none.
  const std::int32_t duration = clip.info.duration;
  const int frames = duration != kStillDuration && duration >= kTimeUnitsPerFrame
                         ? duration / kTimeUnitsPerFrame
                         : 1;
  if (target.stream) {
    IgnoreBrokenPipe();
    const std::string header =
        Yuv4MpegHeader(clip.size.width, clip.size.height, options.frameRate, target.chroma);
    if (!WriteAll(kStandardOutput, header.data(), header.size())) {
      return UsageError(StreamWriteFailure(errno));
    }
  }
  std::vector<int> list(static_cast<std::size_t>(frames));
  for (int f = 0; f < frames; ++f) list[static_cast<std::size_t>(f)] = f;
  const int workers = options.jobs > 0 ? options.jobs : AvailableCores(kMaxJobs);
  if (const int status = ExportFrames(clip, target, list, workers); status != 0) return status;
  if (!target.stream) {
    const std::string first = FrameName(target.pattern, 0);
    const std::string last = frames > 1 ? FrameName(target.pattern, frames - 1) : std::string();
    std::printf("%d frame%s: %s%s%s\n", frames, frames == 1 ? "" : "s", Printable(first).c_str(),
                last.empty() ? "" : " to ", Printable(last).c_str());
  }
  return 0;
}

}  // namespace kvtiff::tools
