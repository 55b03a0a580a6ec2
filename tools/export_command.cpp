// kvtiff export: every frame of a clip, to numbered picture files or as a
// YUV4MPEG2 stream on standard output, drawn in one or more processes.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <vector>

#include "host/types.h"
#include "tools/commands.h"
#include "tools/follow.h"
#include "tools/frame_pattern.h"
#include "tools/messages.h"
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

// A frame report's status when the clip has ended there: no file came for
// the quiet spell, or the following was stopped.
constexpr std::int32_t kClipEnded = -1;

// What following a growing clip shares between the drawing processes; it
// lies in memory they share, or in the one process at -j 1.
struct FollowShared {
  std::atomic<int> interrupted{0};  // set by SIGINT (CatchInterrupts)
  // NowMilliseconds when a frame's file last became whole: the quiet spell
  // counts from here.
  std::atomic<std::int64_t> lastArrival{0};
};
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "shared between processes");

// With --follow: waits until frame f's file is whole. 0 when it is;
// kClipEnded when no file came for the quiet spell or stop() said so; else
// the exit status of a file that stays cut short, with the line for
// standard error in *message.
[[nodiscard]] int AwaitFrame(const Clip& clip, const ExportTarget& target, FolderWatch& watch,
                             FollowShared& follow, int f, const std::function<bool()>& stop,
                             std::string* message) {
  const std::string path = FrameFilePath(clip, f);
  if (path.empty()) return kClipEnded;
  const FrameArrival arrival = WaitForFrame(
      watch, path, std::chrono::milliseconds(target.followMilliseconds),
      [&] { return follow.lastArrival.load(); }, stop);
  switch (arrival.result) {
    case FrameWait::kReady: {
      const std::int64_t now = NowMilliseconds();
      std::int64_t last = follow.lastArrival.load();
      while (last < now && !follow.lastArrival.compare_exchange_weak(last, now)) {
      }
      return 0;
    }
    case FrameWait::kStopped:
      return kClipEnded;
    case FrameWait::kQuiet:
      break;
  }
  if (!arrival.exists) return kClipEnded;
  *message = path + ": frame " + std::to_string(f) + ": still incomplete after " +
             std::to_string(target.followMilliseconds / 1000.0).substr(0, 5) +
             " s without a change: " + arrival.facts.reason;
  return kResultFailed;
}

// Draws frame f and writes its picture file, or appends its stream frame to
// *streamFrame. 0, or the exit status with the line for standard error in
// *message.
[[nodiscard]] int ExportFrame(Clip& clip, const ExportTarget& target, int f,
                              std::vector<std::uint8_t>* streamFrame, std::string* message) {
  RgbPicture picture;
  const std::uint8_t result = DrawUprightFrame(
      clip, f * kTimeUnitsPerFrame, FrameOrientation(clip, FrameFilePath(clip, f)), &picture);
  if (result != kResultDone) {
    *message = FailureText(target.file, ": frame " + std::to_string(f), result);
    return result;
  }
  if (target.stream) {
    AppendYuv4MpegFrame(picture, target.chroma, streamFrame);
    return 0;
  }
  if (!WritePicture(FrameName(target.pattern, f), target.format, picture, message)) {
    return kExitUsage;
  }
  return 0;
}

[[nodiscard]] int StreamWriteFailure(int error) {
  return UsageError(std::string("standard output: ") + std::strerror(error));
}

// -j 1: every frame in order, in this process, on the clip's own host; the
// frames written are counted in *written.
[[nodiscard]] int ExportInProcess(Clip& clip, const ExportTarget& target, int frames,
                                  FollowShared& follow, Progress& progress, int* written) {
  std::optional<FolderWatch> watch;
  if (target.following()) watch.emplace(std::filesystem::path(clip.path).parent_path().string());
  const auto stop = [&] { return follow.interrupted.load() != 0; };
  std::vector<std::uint8_t> streamFrame;
  for (int f = 0; f < frames; ++f) {
    progress.Show(f);
    streamFrame.clear();
    std::string message;
    int status =
        target.following() ? AwaitFrame(clip, target, *watch, follow, f, stop, &message) : 0;
    if (status == kClipEnded) break;
    if (status == 0) status = ExportFrame(clip, target, f, &streamFrame, &message);
    if (status != 0) {
      progress.End();
      std::fprintf(stderr, "kvtiff: %s\n", message.c_str());
      return status;
    }
    if (target.stream && !WriteAll(kStandardOutput, streamFrame.data(), streamFrame.size())) {
      const int error = errno;
      progress.End();
      return StreamWriteFailure(error);
    }
    *written = f + 1;
    if (stop()) break;
  }
  progress.Show(*written);
  return 0;
}

// -j N. The emulated host and the Windows layer each keep one state per
// process (a second host while one lives stops the process), so the workers
// are processes, not threads: each imports the clip on its own host and
// draws frames worker, worker + N, worker + 2N, ... It reports every frame
// in order on its own pipe, with the stream frame's bytes when there is a
// stream, and the parent takes the reports in frame order, so the stream
// comes out in order and a worker runs at most one frame ahead of it.
struct SharedExportState {
  std::atomic<int> done{0};  // frames drawn and written, for the progress bar
  // No worker starts a frame after this one: the first frame that failed,
  // or the last one written when the clip ended or an interrupt came.
  std::atomic<int> stopAfter{INT_MAX};
  FollowShared follow;
};
static_assert(std::atomic<int>::is_always_lock_free, "shared between processes");

struct FrameReport {
  std::int32_t frame;
  std::int32_t status;   // 0, the exit status, or kClipEnded
  std::uint32_t length;  // bytes after the report: the stream frame or the message
};

void LowerTo(std::atomic<int>& value, int f) {
  int now = value.load();
  while (f < now && !value.compare_exchange_weak(now, f)) {
  }
}

void RunExportWorker(const Options& options, const ExportTarget& target, int worker, int workers,
                     int frames, SharedExportState* shared, int fd) {
  Clip clip;
  const int openStatus = OpenClip(options, &clip);
  std::optional<FolderWatch> watch;
  if (target.following() && openStatus < 0) {
    watch.emplace(std::filesystem::path(clip.path).parent_path().string());
  }
  std::vector<std::uint8_t> payload;
  for (int f = worker; f < frames && f <= shared->stopAfter.load(); f += workers) {
    payload.clear();
    std::string message;
    int status = openStatus >= 0 ? openStatus : 0;
    if (status == 0 && watch) {
      const auto stop = [&] {
        return shared->follow.interrupted.load() != 0 || f > shared->stopAfter.load();
      };
      status = AwaitFrame(clip, target, *watch, shared->follow, f, stop, &message);
    }
    if (status == kClipEnded) {
      const FrameReport report{f, status, 0};
      (void)WriteAll(fd, &report, sizeof report);
      break;
    }
    if (status == 0) status = ExportFrame(clip, target, f, &payload, &message);
    if (status != 0) {
      LowerTo(shared->stopAfter, f);
      payload.assign(message.begin(), message.end());
    } else {
      shared->done.fetch_add(1);
    }
    const FrameReport report{f, status, static_cast<std::uint32_t>(payload.size())};
    if (!WriteAll(fd, &report, sizeof report) || !WriteAll(fd, payload.data(), payload.size()) ||
        status != 0) {
      break;
    }
  }
  clip.session.reset();
}

[[nodiscard]] int ExportInWorkers(const Options& options, const ExportTarget& target, int frames,
                                  int workers, Progress& progress, int* written) {
  std::string startError;
  void* memory = MapShared(sizeof(SharedExportState), &startError);
  if (memory == nullptr) return UsageError(startError);
  auto* shared = new (memory) SharedExportState;
  if (target.following()) {
    shared->follow.lastArrival.store(NowMilliseconds());
    // The workers take the handler with them, and set the shared flag.
    CatchInterrupts(&shared->follow.interrupted);
  }
  std::vector<WorkerProcess> started;
  for (int w = 0; w < workers; ++w) {
    const auto body = [&](int fd) {
      for (const WorkerProcess& other : started) CloseDescriptor(other.fd);
      RunExportWorker(options, target, w, workers, frames, shared, fd);
    };
    // A larger pipe lets a stream frame pass in fewer turns.
    std::optional<WorkerProcess> worker =
        StartWorker(body, target.stream ? std::size_t{1} << 20 : 0, &startError);
    if (!worker) break;
    started.push_back(*worker);
  }

  int status = 0;
  std::string message;
  // Frames after this one are not kept: the frame that failed, or the last
  // one written before the clip ended or an interrupt came.
  int keepThrough = INT_MAX;
  if (!startError.empty()) {
    status = kExitUsage;
    message = startError;
    shared->stopAfter.store(-1);
  }
  std::vector<std::uint8_t> payload;
  for (int f = 0; status == 0 && keepThrough == INT_MAX && f < frames; ++f) {
    const int fd = started[static_cast<std::size_t>(f % workers)].fd;
    FrameReport report{};
    bool received = ReadAll(fd, &report, sizeof report) && report.frame == f;
    if (received) {
      payload.resize(report.length);
      received = ReadAll(fd, payload.data(), payload.size());
    }
    if (!received) {
      status = kResultFailed;
      message = target.file + ": frame " + std::to_string(f) +
                ": the worker process drawing it ended without it";
    } else if (report.status == kClipEnded) {
      keepThrough = f - 1;
    } else if (report.status != 0) {
      status = report.status;
      message.assign(payload.begin(), payload.end());
    } else if (target.stream && !WriteAll(kStandardOutput, payload.data(), payload.size())) {
      status = kExitUsage;
      message = std::string("standard output: ") + std::strerror(errno);
    } else {
      *written = f + 1;
      if (shared->follow.interrupted.load() != 0) keepThrough = f;
    }
    if (status != 0) keepThrough = f;
    if (keepThrough != INT_MAX) LowerTo(shared->stopAfter, keepThrough);
    progress.Show(shared->done.load());
  }
  // -j 1 writes the frames up to where the export stopped and no others:
  // the files of later frames that workers had drawn are removed.
  for (const WorkerProcess& worker : started) {
    FrameReport report{};
    while (keepThrough != INT_MAX && ReadAll(worker.fd, &report, sizeof report)) {
      payload.resize(report.length);
      if (!ReadAll(worker.fd, payload.data(), payload.size())) break;
      if (!target.stream && report.status == 0 && report.frame > keepThrough) {
        std::error_code ec;
        std::filesystem::remove(FrameName(target.pattern, report.frame), ec);
      }
    }
    CloseDescriptor(worker.fd);
  }
  for (const WorkerProcess& worker : started) WaitWorker(worker);
  if (status == 0 && shared->follow.interrupted.load() != 0) status = kExitInterrupted;
  shared->~SharedExportState();
  UnmapShared(memory, sizeof(SharedExportState));
  if (status != 0 && status != kExitInterrupted) {
    progress.End();
    if (!message.empty()) std::fprintf(stderr, "kvtiff: %s\n", message.c_str());
  }
  return status;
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
  // Following is for a sequence: the file is imported as one.
  Options imported = options;
  if (target.following()) imported.sequence = true;
  Clip clip;
  if (const int status = OpenClip(imported, &clip); status >= 0) return status;
  if (target.following() && clip.still) {
    return UsageError(options.file +
                      ": --follow follows a numbered sequence, and this file has no number "
                      "before its extension");
  }
  if (target.stream && !Y4mSizeFits(clip.size.width, clip.size.height, target.chroma)) {
    return UsageError("a 4:2:0 stream needs an even width and height, not " +
                      std::to_string(clip.size.width) + "x" + std::to_string(clip.size.height) +
                      "; give --size WxH or --chroma 444");
  }
  // A still image is one frame; so is a sequence whose duration counts none.
  // A clip that is followed has as many frames as come.
  const std::int32_t duration = clip.info.duration;
  const int counted = duration != kStillDuration && duration >= kTimeUnitsPerFrame
                          ? duration / kTimeUnitsPerFrame
                          : 1;
  const int frames = target.following() ? INT_MAX : counted;
  if (target.stream) {
    const std::string header =
        Yuv4MpegHeader(clip.size.width, clip.size.height, options.frameRate, target.chroma);
    if (!WriteAll(kStandardOutput, header.data(), header.size())) return StreamWriteFailure(errno);
  }
  const int workers = std::min(options.jobs > 0 ? options.jobs : AvailableCores(kMaxJobs), frames);
  Progress progress(counted);
  int status = 0;
  int written = 0;
  bool interrupted = false;
  if (workers <= 1) {
    FollowShared follow;
    follow.lastArrival.store(NowMilliseconds());
    if (target.following()) CatchInterrupts(&follow.interrupted);
    status = ExportInProcess(clip, target, frames, follow, progress, &written);
    interrupted = follow.interrupted.load() != 0;
  } else {
    // Each worker imports the clip on a host of its own.
    clip.session.reset();
    status = ExportInWorkers(imported, target, frames, workers, progress, &written);
    interrupted = status == kExitInterrupted;
  }
  if (interrupted && (status == 0 || status == kExitInterrupted)) {
    progress.End();
    std::fprintf(stderr, "kvtiff: interrupted: %d frame%s written\n", written,
                 written == 1 ? "" : "s");
    return kExitInterrupted;
  }
  if (status != 0) return status;
  progress.End();
  if (!target.stream) {
    const std::string first = FrameName(target.pattern, 0);
    const std::string last = written > 1 ? FrameName(target.pattern, written - 1) : std::string();
    std::printf("%d frame%s: %s%s%s\n", written, written == 1 ? "" : "s", first.c_str(),
                last.empty() ? "" : " to ", last.c_str());
  }
  return 0;
}

}  // namespace kvtiff::tools
