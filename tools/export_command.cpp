// kvtiff export: every frame of a clip, to numbered picture files or as a
// YUV4MPEG2 stream on standard output, drawn in one or more processes.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "host/types.h"
#include "tools/commands.h"
#include "tools/frame_pattern.h"
#include "tools/messages.h"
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

// Draws frame f and writes its picture file, or appends its stream frame to
// *streamFrame. 0, or the exit status with the line for standard error in
// *message.
[[nodiscard]] int ExportFrame(Clip& clip, const ExportTarget& target, int f,
                              std::vector<std::uint8_t>* streamFrame, std::string* message) {
  RgbPicture picture;
  const std::uint8_t result = DrawFrame(clip.session->host(), clip.id, f * kTimeUnitsPerFrame,
                                        clip.size, clip.info.depth, &picture);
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

// -j 1: every frame in order, in this process, on the clip's own host.
[[nodiscard]] int ExportInProcess(Clip& clip, const ExportTarget& target, int frames,
                                  Progress& progress) {
  std::vector<std::uint8_t> streamFrame;
  for (int f = 0; f < frames; ++f) {
    progress.Show(f);
    streamFrame.clear();
    std::string message;
    if (const int status = ExportFrame(clip, target, f, &streamFrame, &message); status != 0) {
      progress.End();
      std::fprintf(stderr, "kvtiff: %s\n", message.c_str());
      return status;
    }
    if (target.stream && !WriteAll(kStandardOutput, streamFrame.data(), streamFrame.size())) {
      const int error = errno;
      progress.End();
      return StreamWriteFailure(error);
    }
  }
  progress.Show(frames);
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
  // No worker starts a frame after this one: the first frame that failed.
  std::atomic<int> stopAfter{INT_MAX};
};
static_assert(std::atomic<int>::is_always_lock_free, "shared between processes");

struct FrameReport {
  std::int32_t frame;
  std::int32_t status;   // 0, or the exit status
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
  std::vector<std::uint8_t> payload;
  for (int f = worker; f < frames && f <= shared->stopAfter.load(); f += workers) {
    payload.clear();
    std::string message;
    const int status =
        openStatus >= 0 ? openStatus : ExportFrame(clip, target, f, &payload, &message);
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
                                  int workers, Progress& progress) {
  std::string startError;
  void* memory = MapShared(sizeof(SharedExportState), &startError);
  if (memory == nullptr) return UsageError(startError);
  auto* shared = new (memory) SharedExportState;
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
  int failedAt = -1;
  if (!startError.empty()) {
    status = kExitUsage;
    message = startError;
    shared->stopAfter.store(-1);
  }
  std::vector<std::uint8_t> payload;
  for (int f = 0; status == 0 && f < frames; ++f) {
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
    } else if (report.status != 0) {
      status = report.status;
      message.assign(payload.begin(), payload.end());
    } else if (target.stream && !WriteAll(kStandardOutput, payload.data(), payload.size())) {
      status = kExitUsage;
      message = std::string("standard output: ") + std::strerror(errno);
    }
    if (status != 0) {
      failedAt = f;
      LowerTo(shared->stopAfter, f);
    }
    progress.Show(shared->done.load());
  }
  // After a failure at frame f, -j 1 has written the frames before f and no
  // others: the files of later frames that workers had drawn are removed.
  for (const WorkerProcess& worker : started) {
    FrameReport report{};
    while (status != 0 && ReadAll(worker.fd, &report, sizeof report)) {
      payload.resize(report.length);
      if (!ReadAll(worker.fd, payload.data(), payload.size())) break;
      if (!target.stream && report.status == 0 && report.frame > failedAt && failedAt >= 0) {
        std::error_code ec;
        std::filesystem::remove(FrameName(target.pattern, report.frame), ec);
      }
    }
    CloseDescriptor(worker.fd);
  }
  for (const WorkerProcess& worker : started) WaitWorker(worker);
  shared->~SharedExportState();
  UnmapShared(memory, sizeof(SharedExportState));
  if (status != 0) {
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
    const std::string header =
        Yuv4MpegHeader(clip.size.width, clip.size.height, options.frameRate, target.chroma);
    if (!WriteAll(kStandardOutput, header.data(), header.size())) return StreamWriteFailure(errno);
  }
  const int workers = std::min(options.jobs > 0 ? options.jobs : AvailableCores(kMaxJobs), frames);
  Progress progress(frames);
  int status = 0;
  if (workers <= 1) {
    status = ExportInProcess(clip, target, frames, progress);
  } else {
    // Each worker imports the clip on a host of its own.
    clip.session.reset();
    status = ExportInWorkers(options, target, frames, workers, progress);
  }
  if (status != 0) return status;
  progress.End();
  if (!target.stream) {
    const std::string first = FrameName(target.pattern, 0);
    const std::string last = frames > 1 ? FrameName(target.pattern, frames - 1) : std::string();
    std::printf("%d frame%s: %s%s%s\n", frames, frames == 1 ? "" : "s", first.c_str(),
                last.empty() ? "" : " to ", last.c_str());
  }
  return 0;
}

}  // namespace kvtiff::tools
