// kvtiff export: every frame of a clip, to numbered picture files or as a
// YUV4MPEG2 stream on standard output, drawn in one or more processes.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <vector>

#include "host/types.h"
#include "tools/commands.h"
#include "tools/file_bytes.h"
#include "tools/follow.h"
#include "tools/frame_pattern.h"
#include "tools/messages.h"
#include "tools/ordered_workers.h"
#include "tools/picture_file.h"
#include "tools/progress.h"
#include "tools/session.h"
#include "tools/system_io.h"
#include "tools/upright_frame.h"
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
  // --follow: how long a spell without a new frame ends the clip; -1 when
  // the clip is taken as it stands.
  std::int64_t followMilliseconds = -1;
  bool following() const { return followMilliseconds >= 0; }
};

// The exit status of an export that Ctrl-C ended, after the frame in hand:
// what a shell reports for a command an interrupt ended.
constexpr int kExitInterrupted = 130;

// The status of a frame at which a followed clip ends: no file came for the
// quiet spell, or an interrupt stopped the wait.
constexpr int kClipEnded = -1;

// What following a growing clip shares between the drawing processes, in
// memory they share (or in the one process at -j 1).
struct FollowShared {
  std::atomic<int> interrupted{0};  // set by SIGINT (CatchInterrupts)
  // MonotonicMilliseconds when a frame's file last became whole: the quiet spell
  // counts from here.
  std::atomic<std::int64_t> lastArrival{0};
};
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "shared between processes");

// Following, in each process that draws frames: the watch of the clip's
// folder is made on the first wait, in the process that waits, since a
// watch is not shared across a fork.
struct Follower {
  FollowShared* shared = nullptr;
  std::optional<FolderWatch> watch;
};

// With --follow: waits until frame f's file is whole. 0 when it is;
// kClipEnded when no file came for the quiet spell or an interrupt came;
// else the status of a file that stays cut short, with the line for
// standard error in *message.
[[nodiscard]] int AwaitFrame(const Clip& clip, const ExportTarget& target, Follower& follower,
                             int f, std::string* message) {
  const std::string path = FrameFile(clip, f * kTimeUnitsPerFrame);
  if (path.empty()) return kClipEnded;
  FollowShared& shared = *follower.shared;
  if (!follower.watch) follower.watch.emplace(std::filesystem::path(path).parent_path().string());
  const FrameArrival arrival = WaitForFrame(
      *follower.watch, path, std::chrono::milliseconds(target.followMilliseconds),
      [&] { return shared.lastArrival.load(); }, [&] { return shared.interrupted.load() != 0; });
  switch (arrival.result) {
    case FrameWait::kReady: {
      const std::int64_t now = MonotonicMilliseconds();
      std::int64_t last = shared.lastArrival.load();
      while (last < now && !shared.lastArrival.compare_exchange_weak(last, now)) {
      }
      return 0;
    }
    case FrameWait::kStopped:
      return kClipEnded;
    case FrameWait::kQuiet:
      break;
  }
  if (!arrival.exists) return kClipEnded;
  *message = Printable(path) + ": frame " + std::to_string(f) + ": still incomplete after " +
             std::to_string(target.followMilliseconds) +
             " ms without a change: " + arrival.facts.reason;
  return kResultFailed;
}

// Draws frame f and encodes it: its picture file's bytes, or its stream
// frame. On failure, the status with the lines for standard error (made
// Printable) as bytes.
void DrawAndEncode(Clip& clip, const ExportTarget& target, int f, WorkItem* out) {
  std::string message;
  try {
    RgbPicture picture;
    const std::int32_t time = f * kTimeUnitsPerFrame;
    // A stream has no alpha: the file need not be looked at.
    const FrameAlpha alpha = target.stream ? FrameAlpha::kNone : AlphaOf(clip, time);
    const std::uint8_t result =
        DrawUprightFrame(clip, time, FrameOrientation(clip, time), alpha, &picture);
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
// written, no frame after it is, whatever the number of workers. Following,
// the list is every frame from 0 on, each waited for, until the clip ends
// or an interrupt comes, which stops it after the frame being written.
// *written counts the frames written.
[[nodiscard]] int ExportFrames(Clip& clip, const ExportTarget& target,
                               const std::vector<int>& frames, int workers, int* written) {
  FollowShared* shared = nullptr;
  if (target.following()) {
    std::string error;
    void* memory = MapShared(sizeof(FollowShared), &error);
    if (memory == nullptr) return UsageError(error);
    shared = new (memory) FollowShared;
    shared->lastArrival.store(MonotonicMilliseconds());
    // The workers take the handler with them, and set the shared flag.
    CatchInterrupts(&shared->interrupted);
  }
  Follower follower{shared, std::nullopt};
  const int count = target.following() ? INT_MAX : static_cast<int>(frames.size());
  const auto frameAt = [&](int i) { return target.following() ? i : frames[i]; };
  Progress progress(static_cast<int>(frames.size()));
  progress.Show(0);
  const WorkStop stop = RunOrderedWorkers(
      count, workers,
      // A larger pipe lets a stream frame pass in fewer turns.
      target.stream ? std::size_t{1} << 20 : 0, kExitUsage,
      [&](int i, WorkItem* out) {
        std::string message;
        if (shared != nullptr)
          out->status = AwaitFrame(clip, target, follower, frameAt(i), &message);
        if (out->status == 0) {
          DrawAndEncode(clip, target, frameAt(i), out);
        } else {
          out->bytes.assign(message.begin(), message.end());
        }
      },
      [&](int i, const WorkItem& frame, std::string* message) {
        const int status = WriteFrame(target, frameAt(i), frame, message);
        if (status != 0) return status;
        *written = i + 1;
        progress.Show(i + 1);
        // After the frame in hand, an interrupt ends the export.
        return shared != nullptr && shared->interrupted.load() != 0 ? kExitInterrupted : 0;
      });
  progress.End();
  const bool interrupted = shared != nullptr && shared->interrupted.load() != 0;
  if (shared != nullptr) {
    CatchInterrupts(nullptr);
    shared->~FollowShared();
    UnmapShared(shared, sizeof(FollowShared));
  }
  if (interrupted && (stop.status == kClipEnded || stop.status == kExitInterrupted)) {
    std::fprintf(stderr, "kvtiff: interrupted: %d frame%s written\n", *written,
                 *written == 1 ? "" : "s");
    return kExitInterrupted;
  }
  if (stop.status == 0 || stop.status == kClipEnded) return 0;
  std::string message = stop.message;
  if (stop.workerLost) {
    message = Printable(target.file) + ": frame " + std::to_string(frameAt(stop.item)) +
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
  target.followMilliseconds = options.followMilliseconds.value_or(-1);
  // Following is for a sequence: the file is imported as one (a name with
  // no number to count up has no frame after its first).
  Options imported = options;
  if (target.following()) imported.sequence = true;
  Clip clip;
  if (const int status = OpenClip(imported, &clip); status >= 0) return status;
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
  int written = 0;
  if (const int status = ExportFrames(clip, target, list, workers, &written); status != 0) {
    return status;
  }
  if (!target.stream) {
    const std::string first = FrameName(target.pattern, 0);
    const std::string last = written > 1 ? FrameName(target.pattern, written - 1) : std::string();
    std::printf("%d frame%s: %s%s%s\n", written, written == 1 ? "" : "s", Printable(first).c_str(),
                last.empty() ? "" : " to ", Printable(last).c_str());
  }
  return 0;
}

}  // namespace kvtiff::tools
