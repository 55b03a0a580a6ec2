// kvtiff export: every frame of a clip, to numbered picture files or as a
// YUV4MPEG2 stream on standard output, drawn in one or more processes.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <random>
#include <span>
#include <system_error>
#include <vector>

#include "command/commands.h"
#include "command/export_frames.h"
#include "command/host_conversion.h"
#include "command/messages.h"
#include "command/open_clip.h"
#include "command/operands.h"
#include "command/output_folder.h"
#include "command/progress.h"
#include "host/types.h"
#include "outputs/orientation.h"
#include "outputs/picture_file.h"
#include "outputs/yuv4mpeg.h"
#include "session/clip_names.h"
#include "session/follow.h"
#include "session/frame_part.h"
#include "session/frame_pattern.h"
#include "system/file_bytes.h"
#include "system/ordered_workers.h"
#include "system/system_io.h"

namespace kvtiff::tools {

std::string ExportTarget::OutputName(int f) const {
  if (!file.empty()) return file;
  return FrameName(pattern,
                   OutputNumber(f, numberedFrom, outputStart) + (outputStart ? 0 : numberBase));
}

std::string ExportTarget::FileOf(int f) const {
  return NumberedFile(*options, f);
}

namespace {

// What the stream's pipe is asked to hold: a 4:2:0 frame of 1000 x 700.
constexpr std::size_t kStreamPipeBytes = std::size_t{1} << 20;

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
  // MonotonicMilliseconds when a frame's file last became whole: the quiet
  // spell counts from here.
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

// Why frame f's output name may not be written, or empty: it is the file
// of another of the clip's frames (those there are, and following, those
// still to come), which would show what was drawn there or not depending
// on whether its frame was drawn first. A frame's own file is replaced
// only once the frame is drawn.
std::string OutputRefusal(const DrawnClip& clip, const ExportTarget& target, int f) {
  const std::string name = target.OutputName(f);
  const std::int32_t last = target.following() ? target.span.last : clip.clip->frameCount() - 1;
  const std::optional<int> frame = clip.clip->FrameOfFile(name, last);
  if (!frame || *frame == f) return "";
  return name + ": is the clip's own file for frame " + std::to_string(*frame) + " (" +
         target.FileOf(*frame) + "); an export writes a frame over its own file only";
}

// With --follow: waits until frame f's file is whole. 0 when it is, with
// the facts its last look found in *facts; kClipEnded when no file came
// for the quiet spell or an interrupt came; else the status of a file that
// stays cut short, with the line for standard error in *message.
[[nodiscard]] int AwaitFrame(const host::Clip& clip, const ExportTarget& target, Follower& follower,
                             int f, host::FrameFacts* facts, std::string* message) {
  const std::string path = clip.FileOf(f);
  if (path.empty()) return kClipEnded;
  FollowShared& shared = *follower.shared;
  if (!follower.watch) follower.watch.emplace(NameOfPath(PathOfName(path).parent_path()));
  const FrameArrival arrival = WaitForFrame(
      *follower.watch, path, std::chrono::milliseconds(target.followMilliseconds),
      [&] { return shared.lastArrival.load(); }, [&] { return shared.interrupted.load() != 0; },
      [&](const std::string&) {
        *facts = clip.Facts(f);
        FrameFileFacts seen;
        seen.whole = facts->whole;
        seen.reason = facts->reason;
        seen.size = facts->bytes;
        seen.modified = facts->modified;
        seen.ageMilliseconds = facts->ageMilliseconds;
        return seen;
      });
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

// Draws frame f and encodes it, straight from the host's picture (or, for
// a frame whose file is not upright as stored, from its turn): its picture
// file's bytes, or its stream frame, in out->Bytes(), asked for only once
// the frame is drawn. On failure, the status with the lines for standard
// error (made Printable) as bytes.
void DrawAndEncode(DrawnClip& clip, const ExportTarget& target, int f,
                   const host::FrameFacts& facts, WorkItem* out) {
  std::string message;
  try {
    host::Clip::View view;
    host::Failure failure;
    if (!clip.clip->DrawView(f, facts, clip.size.width, clip.size.height, target.format->alpha,
                             &view, &failure)) {
      out->status = failure.result != 0 ? failure.result : kExitUsage;
      message =
          failure.result != 0 ? FailureText(target.FileOf(f), failure.result) : failure.message;
    } else if (!target.sink->PutFrame(HostPictureView{view.width, view.height, view.top,
                                                      view.rowStep, view.alpha, view.opaque},
                                      &out->Bytes(), &message)) {
      out->status = kExitUsage;
      message = target.OutputName(f) + ": " + message;
    }
  } catch (const std::bad_alloc&) {
    out->status = kExitUsage;
    message = target.FileOf(f) + ": memory ran out drawing it";
  }
  if (out->status != 0) out->Fail(out->status, message);
}

std::string StreamWriteFailure(const ExportTarget& target, int error) {
  if (target.video != nullptr) {
    return target.video->name() + ": " +
           (error == EPIPE ? std::string("ended before the stream did") : std::strerror(error));
  }
  return error == EPIPE ? "standard output: closed by its reader"
                        : std::string("standard output: ") + std::strerror(error);
}

// Writes frame f's bytes where they go: the stream, or the frame's file,
// which appears whole or not at all.
int WriteFrame(const ExportTarget& target, int f, std::span<const std::uint8_t> frame,
               std::string* message) {
  if (target.stream()) {
    if (WriteAll(target.streamFd, frame.data(), frame.size())) return 0;
    *message = StreamWriteFailure(target, errno);
    return kExitUsage;
  }
  if (ReplaceFileBytes(target.OutputName(f), frame, message)) return 0;
  *message = Printable(*message);
  return kExitUsage;
}

// The first of the frames whose file can't be drawn: reported, with its
// status; -1 when every one can be.
int CheckFrameFiles(const Options& options, const std::vector<int>& frames) {
  for (const int f : frames) {
    const std::string file = NumberedFile(options, f);
    const std::string problem = FrameFileProblem(file);
    if (problem.empty()) continue;
    Say(file + ": " + problem + " (frame " + std::to_string(f) +
        "): nothing exported (--keep-going exports the frames before it)");
    return kResultFailed;
  }
  return -1;
}

// With workers, each writes its frames' files itself, under a hidden name
// beside each (the run's token and the item's index in it), and this
// process puts them in place in order: a file still appears whole, and
// only once the ones before it have. The parent alone would bound the
// workers' pace, writing every file by itself.
struct FileParts {
  bool used = false;
  unsigned token = 0;
  int kept = -1;  // in a worker, its last part's KeepTemporary slot

  std::string Of(const ExportTarget& target, int f, int i) const {
    const std::filesystem::path path = PathOfName(target.OutputName(f));
    char name[48];
    std::snprintf(name, sizeof name, ".kvtiff-%08x-%d.part", token, i);
    return NameOfPath(path.parent_path() / name);
  }
};

// The -v line for frame f, once it is written.
void SayFrameDone(const ExportTarget& target, int f) {
  if (!Verbose()) return;
  Detail("frame " + std::to_string(target.shownFrame.value_or(f)) + ": " + target.FileOf(f) +
         " drawn" + (target.stream() ? " to the stream" : " to " + target.OutputName(f)));
}

}  // namespace

int ExportFrames(DrawnClip& clip, const ExportTarget& target, const std::vector<int>& frames,
                 int workers, bool showBar, bool overwrite, int* written) {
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
  const int listed = static_cast<int>(frames.size());
  const int count = target.following() ? target.span.last - target.span.first + 1 : listed;
  const auto frameAt = [&](int i) {
    return target.following() ? target.span.first + i : frames[static_cast<std::size_t>(i)];
  };
  // Beside a stream on standard output, the program reading it reports in
  // the same terminal: the bar is erased at the end rather than left on a
  // line.
  Progress progress(listed, showBar, !target.stream() || target.video != nullptr);
  progress.Show(0);
  FileParts parts;
  parts.used = !target.stream() && std::min(workers, count) > 1;
  if (parts.used) parts.token = static_cast<unsigned>(std::random_device()());
  const WorkStop stop = RunOrderedWorkers(
      count, workers,
      // A larger pipe lets a frame's bytes (a stream frame or a picture
      // file, megabytes either way) pass in fewer turns.
      std::size_t{1} << 20, kExitUsage,
      [&](int i, WorkItem* out) {
        std::string message;
        // The facts of the frame's file, read once: by the wait for it
        // when following, else here.
        host::FrameFacts facts;
        if (shared != nullptr) {
          out->status = AwaitFrame(*clip.clip, target, follower, frameAt(i), &facts, &message);
        } else {
          facts = clip.clip->Facts(frameAt(i));
        }
        if (out->status == 0) {
          DrawAndEncode(clip, target, frameAt(i), facts, out);
          if (parts.used && out->status == 0) {
            // This worker's last part has been put in place (its slot is
            // free again) or the run has stopped.
            ForgetTemporary(parts.kept);
            parts.kept = -1;
            const std::string name = target.OutputName(frameAt(i));
            if (WriteFilePart(parts.Of(target, frameAt(i), i), name, out->Bytes().bytes(),
                              &parts.kept, &message)) {
              out->Bytes().Resize(0);
            } else {
              out->Fail(kExitUsage, Printable(message));
            }
          }
        } else {
          out->Fail(out->status, message);
        }
      },
      [&](int i, std::span<const std::uint8_t> frame, std::string* message) {
        std::error_code ec;
        if (i >= listed && !target.stream()) {
          *message = Printable(OutputRefusal(clip, target, frameAt(i)));
          if (!message->empty()) return kExitUsage;
        }
        if (i >= listed && !target.stream() && !overwrite &&
            std::filesystem::exists(PathOfName(target.OutputName(frameAt(i))), ec)) {
          *message = Printable(target.OutputName(frameAt(i))) + ": exists already (-y replaces it)";
          return kExitUsage;
        }
        if (parts.used) {
          if (!PlaceFilePart(parts.Of(target, frameAt(i), i), target.OutputName(frameAt(i)),
                             message)) {
            *message = Printable(*message);
            return kExitUsage;
          }
        } else if (const int status = WriteFrame(target, frameAt(i), frame, message)) {
          return status;
        }
        *written = i + 1;
        SayFrameDone(target, frameAt(i));
        progress.Show(i + 1);
        // After the frame in hand, an interrupt ends the export.
        return shared != nullptr && shared->interrupted.load() != 0 ? kExitInterrupted : 0;
      },
      kWorkSlotBytes,
      // A stream's reader (an encoder) takes a frame only when it is ready
      // for it: at -j 1 too a worker draws the next frame meanwhile.
      target.stream() && CanStartWorkers());
  // Every worker has ended: the parts of the frames not put in place (the
  // one that stopped the run and those made ahead of it, a worker's worth
  // at most each) are removed.
  if (parts.used && stop.status != 0) {
    const int from = std::max(stop.item, 0);
    for (int i = from; i < count && i - from <= workers; ++i) {
      std::remove(parts.Of(target, frameAt(i), i).c_str());
    }
  }
  const bool interrupted = shared != nullptr && shared->interrupted.load() != 0;
  if (shared != nullptr) {
    CatchInterrupts(nullptr);
    shared->~FollowShared();
    UnmapShared(shared, sizeof(FollowShared));
  }
  if (stop.status == 0 || (stop.status == kClipEnded && !interrupted)) {
    progress.End();
    return 0;
  }
  progress.Erase();
  if (interrupted && (stop.status == kClipEnded || stop.status == kExitInterrupted)) {
    Say("interrupted: " + std::to_string(*written) + " frame" + (*written == 1 ? "" : "s") +
        " written");
    return kExitInterrupted;
  }
  std::string message = stop.message;
  if (stop.workerLost) {
    message =
        target.FileOf(frameAt(stop.item)) + ": the worker process drawing it ended without it";
  }
  Say(message);
  return stop.status;
}

int RunExport(const Options& options) {
  ExportTarget target;
  target.options = &options;
  target.outputStart = options.outputStart;
  target.format = SinkForOutput(options.output);
  if (target.format == nullptr || !target.stream()) {
    if (const std::string hint = FolderOutputHint(options.output, "%04d.png"); !hint.empty()) {
      return UsageError(hint);
    }
    std::string why;
    std::optional<FramePattern> pattern = ParseFramePattern(options.output, &why);
    if (!pattern) return UsageError(why + ": " + options.output);
    target.format = SinkForOutput(pattern->suffix);
    if (target.format == nullptr || target.stream()) {
      return UsageError(
          "the pattern must end in " + PictureSuffixes() +
          ", or be - for a stream or a video file (.mp4, .mkv, .mov, .webm): " + options.output);
    }
    target.pattern = *pattern;
  } else if (options.outputStart) {
    return UsageError("--output-start numbers files; a stream or a video file has none");
  }
  target.followMilliseconds = options.followMilliseconds.value_or(-1);
  // Following is for a sequence: the file is imported as one (a name with
  // no number to count up has no frame after its first).
  Options imported = options;
  if (target.following()) imported.sequence = true;
  target.options = &imported;
  DrawnClip clip;
  if (const int status = OpenClip(imported, &clip); status >= 0) return status;
  // The number on the clip's first file; -1 for none.
  const long long fileBase = imported.sequence ? FileNumberOf(options.file).value_or(-1) : -1;
  if (options.fileNumbers) {
    if (fileBase < 0) {
      return UsageError("--numbers file: " + options.file +
                        " is no numbered sequence's first file (give a pattern, or --sequence)");
    }
    target.numberBase = fileBase;
  }
  const std::unique_ptr<FrameSink> sink = target.format->make(
      SinkSettings{options.pngCompression, options.chroma, options.frameRate, options.even});
  target.sink = sink.get();
  std::string header;
  if (std::string why; !sink->BeginClip(clip.size.width, clip.size.height, &header, &why)) {
    return UsageError(why + "; give --even pad (or crop), --size WxH or --chroma 444");
  }
  std::string why;
  std::optional<FrameSpan> span;
  FrameRange frames = options.frames;
  // --numbers file: the range in the clip's count from 0, once it is known
  // to lie within the clip (said in the files' numbers when not).
  if (!target.following() && target.numberBase != 0) {
    if (!ResolveFrameRange(frames, clip.clip->frameCount(), &why, target.numberBase)) {
      return UsageError(why);
    }
    if (frames.first) *frames.first = static_cast<std::int32_t>(*frames.first - target.numberBase);
    if (frames.last) *frames.last = static_cast<std::int32_t>(*frames.last - target.numberBase);
  }
  if (options.part) {
    if (target.following()) {
      return UsageError("--part splits the frames the clip has; it can't follow a growing clip");
    }
    const std::optional<FrameSpan> whole = ResolveFrameRange(frames, clip.clip->frameCount(), &why);
    const std::optional<FrameRange> piece =
        whole ? PartOfRange(frames, *options.part, clip.clip->frameCount(), &why) : std::nullopt;
    if (!piece) return UsageError(why);
    target.numberedFrom = whole->first;
    frames = *piece;
    Detail("part " + std::to_string(options.part->index) + "/" +
           std::to_string(options.part->count) + ": frames " + std::to_string(*piece->first) + "-" +
           (piece->last ? std::to_string(*piece->last) : std::string()));
  }
  if (target.following()) {
    // The frames there are need not reach the range: more are to come, up
    // to the last the host's time names (--numbers file: counted from the
    // first file's number).
    const long long first = options.frames.first.value_or(target.numberBase) - target.numberBase;
    const long long last =
        options.frames.last ? *options.frames.last - target.numberBase : kLastHostFrame;
    if (first < 0) {
      return UsageError("--frames: the clip's first file is numbered " +
                        std::to_string(target.numberBase));
    }
    span = FrameSpan{static_cast<std::int32_t>(first),
                     static_cast<std::int32_t>(std::min<long long>(last, kLastHostFrame))};
    if (span->first > span->last)
      return UsageError("--frames: the range's end is before its start");
  } else {
    span = ResolveFrameRange(frames, clip.clip->frameCount(), &why);
    // A range in the files' numbers, given without --numbers file.
    if (!span && !options.fileNumbers && fileBase > 0 &&
        ResolveFrameRange(frames, clip.clip->frameCount(), nullptr, fileBase)) {
      why += "; with --numbers file it counts by the files' numbers (" +
             ClipFramesText(clip.clip->frameCount(), fileBase) + ")";
    }
  }
  if (!span) return UsageError(why);
  target.span = *span;
  if (!options.part) target.numberedFrom = span->first;
  std::vector<int> list;
  for (int f = span->first; f <= span->last && f < clip.clip->frameCount(); ++f) list.push_back(f);
  // Existing files are kept unless -y says otherwise, and the files of the
  // clip's other frames always: all of them are looked at before the first
  // frame is drawn.
  for (std::size_t i = 0; !target.stream() && i < list.size(); ++i) {
    std::error_code ec;
    const std::string name = target.OutputName(list[i]);
    if (const std::string why = OutputRefusal(clip, target, list[i]); !why.empty()) {
      return UsageError(why);
    }
    if (!options.overwrite && std::filesystem::exists(PathOfName(name), ec)) {
      return UsageError(name + ": exists already (-y replaces it)");
    }
  }
  // Every frame's file is looked at before the first is written, so that a
  // clip never ends short behind an export that went well.
  if (!target.following() && !options.keepGoing) {
    if (const int status = CheckFrameFiles(imported, list); status >= 0) return status;
  }
  const char* container = target.format->video ? target.format->name : nullptr;
  if (container != nullptr) {
    std::error_code ec;
    if (!options.overwrite && std::filesystem::exists(PathOfName(options.output), ec)) {
      return UsageError(options.output + ": exists already (-y replaces it)");
    }
  }
  if (container != nullptr || !target.stream()) {
    const std::string first =
        container != nullptr ? options.output : target.OutputName(span->first);
    if (const int status = MakeOutputFolder(first); status >= 0) return status;
  }
  VideoEncoder video;
  if (container != nullptr) {
    const VideoEncoderSetup setup{
        .program = options.ffmpeg.empty() ? "ffmpeg" : options.ffmpeg,
        .codec = options.codec.empty() ? DefaultVideoCodec(container) : options.codec,
        .extra = options.ffmpegArgs,
        .output = options.output,
        .overwrite = options.overwrite};
    if (const int status = video.Start(setup); status >= 0) return status;
    target.video = &video;
    target.streamFd = video.input();
  }
  if (target.stream()) {
    IgnoreBrokenPipe();
    // A frame or more waiting in the pipe keeps its reader (an encoder)
    // from waiting on the next frame's turn here.
    EnlargePipe(target.streamFd, kStreamPipeBytes);
    if (!WriteAll(target.streamFd, header.data(), header.size())) {
      return video.Finish(UsageError(StreamWriteFailure(target, errno)));
    }
  }
  const int workers = options.jobs > 0 ? options.jobs : AvailableCores(kMaxJobs);
  const bool showBar = options.verbosity != Verbosity::kQuiet &&
                       (options.progress == ProgressMode::kAlways ||
                        (options.progress == ProgressMode::kAuto && IsTerminal(kStandardError)));
  int written = 0;
  int status = ExportFrames(clip, target, list, workers, showBar, options.overwrite, &written);
  if (const std::string trailer = sink->EndClip();
      status == 0 && target.stream() && !trailer.empty() &&
      !WriteAll(target.streamFd, trailer.data(), trailer.size())) {
    status = UsageError(StreamWriteFailure(target, errno));
  }
  // The video file is finished once its stream has ended.
  if (status = video.Finish(status); status != 0) return status;
  if (target.video != nullptr && options.verbosity != Verbosity::kQuiet) {
    std::printf("%d frame%s: %s\n", written, written == 1 ? "" : "s",
                Printable(options.output).c_str());
  }
  if (!target.stream() && options.verbosity != Verbosity::kQuiet && written > 0) {
    const int frames = written;
    const std::string first = target.OutputName(target.span.first);
    const std::string last =
        frames > 1 ? target.OutputName(target.span.first + frames - 1) : std::string();
    std::printf("%d frame%s: %s%s%s\n", frames, frames == 1 ? "" : "s", Printable(first).c_str(),
                last.empty() ? "" : " to ", Printable(last).c_str());
  }
  return 0;
}

}  // namespace kvtiff::tools
