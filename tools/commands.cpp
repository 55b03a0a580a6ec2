#include "tools/commands.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "common/bytes.h"
#include "host/records.h"
#include "host/types.h"
#include "hostsim/emulated_host.h"
#include "platform/control.h"
#include "resources/resources.h"
#include "tiff/tiff_info.h"
#include "tools/frame_pattern.h"
#include "tools/picture_file.h"
#include "tools/refusal_reason.h"
#include "tools/sample.h"
#include "tools/yuv4mpeg.h"

namespace kvtiff::tools {
namespace {

const char* ResultMeaning(int code) {
  switch (code) {
    case kResultDone:
      return "done";
    case kResultFailed:
      return "refused or failed";
    case kResultNotTiff:
      return "not a TIFF file the plug-in takes";
    case kResultNoMemory:
      return "memory ran out";
    default:
      return "an unknown result";
  }
}

int UsageError(const std::string& why) {
  std::fprintf(stderr, "kvtiff: %s\n", why.c_str());
  return kExitUsage;
}

// The report of a result code other than 0 for file (at where in it), and on
// a line of its own why, when the file shows it.
std::string FailureText(const std::string& file, const std::string& where, int code) {
  std::string text = file + where + ": " + std::to_string(code) + ": " + ResultMeaning(code);
  const std::string reason = ExplainRefusal(file);
  if (!reason.empty()) text += "\nkvtiff: " + file + ": " + reason;
  return text;
}

// Reports a result code other than 0 and returns it as the exit status.
int PluginFailure(const std::string& file, const std::string& where, int code) {
  std::fprintf(stderr, "kvtiff: %s\n", FailureText(file, where, code).c_str());
  return code;
}

// The plug-in module and an emulated host around it, with drive C: standing
// for the root so that every absolute local path has a drive-letter name.
class Session {
 public:
  static std::unique_ptr<Session> Open(const std::string& modulePath, std::string* error) {
    std::optional<hostsim::PluginModule> module = hostsim::LoadPluginModule(modulePath, error);
    if (!module) return nullptr;
    return std::unique_ptr<Session>(new Session(*module));
  }
  ~Session() {
    host_.reset();
    hostsim::UnloadPluginModule(module_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  hostsim::EmulatedHost& host() { return *host_; }
  const hostsim::PluginModule& module() const { return module_; }

 private:
  explicit Session(const hostsim::PluginModule& module) : module_(module) {
    platform::MapDrive('C', "/");
    host_ = std::make_unique<hostsim::EmulatedHost>(module_);
  }

  hostsim::PluginModule module_;
  std::unique_ptr<hostsim::EmulatedHost> host_;
};

// The absolute form of a local path, without "." components, so that the
// plug-in sees the plain name; ".." is kept, since the file system, not the
// name, decides where it leads (through a link, say).
std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return path;
  std::string result;
  for (const auto& part : absolute.relative_path()) {
    const std::string s = part.string();
    if (s.empty() || s == ".") continue;
    result += '/';
    result += s;
  }
  return result.empty() ? "/" : result;
}

std::unique_ptr<Session> OpenSession(const Options& options) {
  std::string error;
  // An absolute path, since dlopen looks up a bare name on the library path.
  std::unique_ptr<Session> session = Session::Open(AbsolutePath(options.modulePath), &error);
  if (!session) UsageError(error);
  return session;
}

// Imports FILE, or reports why it can't be named on the emulated host.
std::optional<std::int16_t> Import(Session& session, const Options& options) {
  const std::string local = AbsolutePath(options.file);
  std::optional<std::int16_t> id = session.host().ImportLocalFile(local, options.sequence);
  if (!id) {
    UsageError(local +
               ": has no drive-letter name (more than 259 characters, or a '\\' in a name)");
  }
  return id;
}

// A copy of the description the plug-in stored in the import's record.
struct Description {
  std::int16_t height, width, bytesPerRow, rowsPerStrip, compression, predictor, photometric,
      planarConfig, bitsPerSample, samplesPerPixel, stripCount;
  std::int32_t frameCount;
  std::vector<std::uint8_t> maps[3];  // red, green, blue
  struct Strip {
    std::int32_t byteCount, offset;
  };
  std::vector<Strip> strips;
};

std::optional<Description> StoredDescription(hostsim::EmulatedHost& host, std::int16_t id) {
  const HostHandle handle = host.StoredDescription(id);
  if (handle == 0) return std::nullopt;
  const HostAddress block = LoadU32(host.Resolve(handle, 4));
  TiffInfoView base(host.Resolve(block, tiff_info::kBaseSize));
  Description d;
  d.stripCount = base.stripCount();
  // The block holds as many strips as its stripCount; a count the parser
  // would never store is shown, but its strips are not read.
  const bool stripsReadable = d.stripCount >= 0 && d.stripCount <= tiff_info::kMaxStrips;
  TiffInfoView v(host.Resolve(block, tiff_info::BlockSize(stripsReadable ? d.stripCount : 0)));
  d.height = v.height();
  d.width = v.width();
  d.bytesPerRow = v.bytesPerRow();
  d.rowsPerStrip = v.rowsPerStrip();
  d.compression = v.compression();
  d.predictor = v.predictor();
  d.photometric = v.photometric();
  d.planarConfig = v.planarConfig();
  d.bitsPerSample = v.bitsPerSample();
  d.samplesPerPixel = v.samplesPerPixel();
  d.frameCount = v.frameCount();
  const std::uint8_t* maps[3] = {v.redMap(), v.greenMap(), v.blueMap()};
  for (int c = 0; c < 3; ++c) d.maps[c].assign(maps[c], maps[c] + 256);
  for (int i = 0; stripsReadable && i < d.stripCount; ++i) {
    d.strips.push_back({v.stripByteCount(i), v.stripOffset(i)});
  }
  return d;
}

// The fields of a description, by their names, in order.
std::vector<std::pair<const char*, long>> DescriptionFields(const Description& d) {
  return {{"height", d.height},
          {"width", d.width},
          {"bytesPerRow", d.bytesPerRow},
          {"rowsPerStrip", d.rowsPerStrip},
          // The field is an int16 that holds 32773 for PackBits: shown as
          // the code it stands for.
          {"compression", static_cast<std::uint16_t>(d.compression)},
          {"predictor", d.predictor},
          {"photometric", d.photometric},
          {"planarConfig", d.planarConfig},
          {"bitsPerSample", d.bitsPerSample},
          {"samplesPerPixel", d.samplesPerPixel},
          {"stripCount", d.stripCount},
          {"frameCount", d.frameCount}};
}

constexpr const char* kMapNames[3] = {"redMap", "greenMap", "blueMap"};

void PrintJson(const hostsim::ImageInfo& info, int stillImage, const std::optional<Description>& d,
               const std::string& reason) {
  const bool done = info.result == kResultDone;
  std::printf("{\n  \"result\": %d,\n", info.result);
  std::printf("  \"reason\": %s,\n", ReasonJson(reason).c_str());
  std::printf("  \"bounds\": [%d, %d, %d, %d],\n", info.bounds.left, info.bounds.top,
              info.bounds.right, info.bounds.bottom);
  // What a failed call did not write is shown as null rather than as the
  // block's leftover bytes.
  if (done) {
    std::printf("  \"depth\": %d,\n  \"duration\": %d,\n", info.depth, info.duration);
  } else {
    std::printf("  \"depth\": null,\n  \"duration\": null,\n");
  }
  std::printf("  \"readFromFile\": %d,\n", info.readFromFile);
  if (done) {
    std::printf("  \"stillImage\": %d,\n", stillImage);
  } else {
    std::printf("  \"stillImage\": null,\n");
  }
  if (!done || !d) {
    std::printf("  \"description\": null\n}\n");
    return;
  }
  std::printf("  \"description\": {\n");
  for (const auto& [name, value] : DescriptionFields(*d)) {
    std::printf("    \"%s\": %ld,\n", name, value);
  }
  if (d->photometric == 3) {
    for (int c = 0; c < 3; ++c) {
      std::printf("    \"%s\": [", kMapNames[c]);
      for (int i = 0; i < 256; ++i) std::printf(i == 0 ? "%d" : ", %d", d->maps[c][i]);
      std::printf("],\n");
    }
  }
  std::printf("    \"strips\": [");
  for (std::size_t i = 0; i < d->strips.size(); ++i) {
    std::printf("%s\n      {\"byteCount\": %d, \"offset\": %d}", i == 0 ? "" : ",",
                d->strips[i].byteCount, d->strips[i].offset);
  }
  std::printf(d->strips.empty() ? "]\n  }\n}\n" : "\n    ]\n  }\n}\n");
}

void PrintText(const hostsim::ImageInfo& info, int stillImage, bool sequence,
               const std::optional<Description>& d) {
  const bool done = info.result == kResultDone;
  std::printf("result         %d (%s)\n", info.result, ResultMeaning(info.result));
  std::printf("bounds         %d %d %d %d\n", info.bounds.left, info.bounds.top, info.bounds.right,
              info.bounds.bottom);
  if (done) {
    std::printf("depth          %d\n", info.depth);
    if (info.duration == kStillDuration) {
      std::printf("duration       %d (a still image)\n", info.duration);
    } else if (sequence) {
      std::printf("duration       %d (%d frames)\n", info.duration,
                  info.duration / kTimeUnitsPerFrame);
    } else {
      std::printf("duration       %d\n", info.duration);
    }
  }
  std::printf("readFromFile   %d\n", info.readFromFile);
  if (done) std::printf("stillImage     %d\n", stillImage);
  if (!done || !d) return;
  std::printf("description\n");
  for (const auto& [name, value] : DescriptionFields(*d)) {
    std::printf("  %-16s %ld\n", name, value);
  }
  for (std::size_t i = 0; i < d->strips.size(); ++i) {
    std::printf("  strip %-10zu byteCount %-10d offset %d\n", i, d->strips[i].byteCount,
                d->strips[i].offset);
  }
  if (d->photometric == 3) {
    for (int c = 0; c < 3; ++c) {
      std::printf("  %s", kMapNames[c]);
      for (int i = 0; i < 256; ++i) {
        if (i % 16 == 0) std::printf("\n   ");
        std::printf(" %3d", d->maps[c][i]);
      }
      std::printf("\n");
    }
  }
}

// The destination picture must be one the host can make and a RECT can
// describe.
bool CheckPictureSize(const Size& size, std::string* why) {
  if (size.width < 1 || size.width > 8191 || size.height < 1 || size.height > 8191) {
    *why = "a picture is 1 to 8191 pixels wide and high, not " + std::to_string(size.width) + "x" +
           std::to_string(size.height);
    return false;
  }
  if (static_cast<std::int64_t>(size.width) * size.height * 4 > hostsim::kMaxHostBlock) {
    *why = "a picture of " + std::to_string(size.width) + "x" + std::to_string(size.height) +
           " is larger than the host's 64 MiB";
    return false;
  }
  return true;
}

// Draws the frame at time into a new destination picture of size and turns
// it into samples: red, green, blue and, for a depth of 32, alpha.
std::uint8_t DrawFrame(hostsim::EmulatedHost& host, std::int16_t id, std::int32_t time,
                       const Size& size, int depth, RgbPicture* picture) {
  const std::int16_t map = host.NewPixelMap(size.width, size.height);
  const Rect dest{0, 0, static_cast<std::int16_t>(size.width),
                  static_cast<std::int16_t>(size.height)};
  const std::uint8_t result = host.GetVideo(id, time, map, dest);
  const hostsim::Picture drawn = host.ReadPixelMap(map);
  host.DisposePixelMap(map);
  if (result != kResultDone) return result;
  picture->width = drawn.width;
  picture->height = drawn.height;
  picture->channels = depth == 32 ? 4 : 3;
  const std::size_t pixels = static_cast<std::size_t>(drawn.width) * drawn.height;
  picture->samples.resize(pixels * picture->channels);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = drawn.pixels.data() + 4 * i;
    std::uint8_t* q = picture->samples.data() + picture->channels * i;
    q[0] = p[2];
    q[1] = p[1];
    q[2] = p[0];
    if (picture->channels == 4) q[3] = p[3];
  }
  return result;
}

// What every drawing command does first: import FILE, ask the plug-in what
// it is, and settle the destination size.
struct Clip {
  std::unique_ptr<Session> session;
  std::int16_t id = 0;
  hostsim::ImageInfo info;
  Size size;
};

// Returns the exit status of a failure, or -1 when the clip is ready.
int OpenClip(const Options& options, Clip* clip) {
  clip->session = OpenSession(options);
  if (!clip->session) return kExitUsage;
  std::optional<std::int16_t> id = Import(*clip->session, options);
  if (!id) return kExitUsage;
  clip->id = *id;
  clip->info = clip->session->host().GetInfo(clip->id);
  if (clip->info.result != kResultDone) return PluginFailure(options.file, "", clip->info.result);
  const Rect& b = clip->info.bounds;
  clip->size = options.size.value_or(Size{b.right - b.left, b.bottom - b.top});
  std::string why;
  if (!options.size && (clip->size.width <= 0 || clip->size.height <= 0)) {
    return UsageError(options.file + ": the clip is " + std::to_string(clip->size.width) + "x" +
                      std::to_string(clip->size.height) + "; give --size WxH");
  }
  if (!CheckPictureSize(clip->size, &why)) return UsageError(why);
  return -1;
}

// A progress bar on standard error, shown only on a terminal.
class Progress {
 public:
  explicit Progress(int total) : total_(total), shown_(::isatty(STDERR_FILENO) == 1) {}
  ~Progress() { End(); }
  // Ends the bar's line, so that what follows starts on a line of its own.
  void End() {
    if (shown_ && drawn_) std::fputc('\n', stderr);
    drawn_ = false;
  }
  void Show(int done) {
    if (!shown_) return;
    constexpr int kBarWidth = 40;
    const int filled = total_ > 0
                           ? static_cast<int>(static_cast<long long>(done) * kBarWidth / total_)
                           : kBarWidth;
    std::fprintf(stderr, "\r[%.*s%*s] %d/%d", filled, "########################################",
                 kBarWidth - filled, "", done, total_);
    std::fflush(stderr);
    drawn_ = true;
  }

 private:
  int total_;
  bool shown_;
  bool drawn_ = false;
};

// Writes all of data to fd; false with errno set when it can't.
[[nodiscard]] bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads exactly size bytes from fd; false at an error or an early end.
[[nodiscard]] bool ReadAll(int fd, void* data, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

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
    if (target.stream && !WriteAll(STDOUT_FILENO, streamFrame.data(), streamFrame.size())) {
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

[[noreturn]] void RunExportWorker(const Options& options, const ExportTarget& target, int worker,
                                  int workers, int frames, SharedExportState* shared, int fd) {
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
  ::_exit(0);
}

[[nodiscard]] int ExportInWorkers(const Options& options, const ExportTarget& target, int frames,
                                  int workers, Progress& progress) {
  void* memory = ::mmap(nullptr, sizeof(SharedExportState), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    return UsageError(std::string("can't share memory with worker processes: ") +
                      std::strerror(errno));
  }
  auto* shared = new (memory) SharedExportState;
  std::fflush(stdout);
  std::fflush(stderr);
  std::vector<int> pipes;
  std::vector<pid_t> pids;
  std::string startError;
  for (int w = 0; w < workers; ++w) {
    int p[2];
    if (::pipe(p) != 0) {
      startError = std::string("can't start a worker process: ") + std::strerror(errno);
      break;
    }
    // A larger pipe lets a stream frame pass in fewer turns (best effort:
    // the system may keep its default).
    if (target.stream) (void)::fcntl(p[0], F_SETPIPE_SZ, 1 << 20);
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (const int fd : pipes) ::close(fd);
      ::close(p[0]);
      RunExportWorker(options, target, w, workers, frames, shared, p[1]);
    }
    ::close(p[1]);
    if (pid < 0) {
      startError = std::string("can't start a worker process: ") + std::strerror(errno);
      ::close(p[0]);
      break;
    }
    pipes.push_back(p[0]);
    pids.push_back(pid);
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
    const int fd = pipes[static_cast<std::size_t>(f % workers)];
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
    } else if (target.stream && !WriteAll(STDOUT_FILENO, payload.data(), payload.size())) {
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
  for (const int fd : pipes) {
    FrameReport report{};
    while (status != 0 && ReadAll(fd, &report, sizeof report)) {
      payload.resize(report.length);
      if (!ReadAll(fd, payload.data(), payload.size())) break;
      if (!target.stream && report.status == 0 && report.frame > failedAt && failedAt >= 0) {
        std::error_code ec;
        std::filesystem::remove(FrameName(target.pattern, report.frame), ec);
      }
    }
    ::close(fd);
  }
  for (const pid_t pid : pids) {
    int wait = 0;
    while (::waitpid(pid, &wait, 0) < 0 && errno == EINTR) {
    }
  }
  shared->~SharedExportState();
  ::munmap(memory, sizeof(SharedExportState));
  if (status != 0) {
    progress.End();
    if (!message.empty()) std::fprintf(stderr, "kvtiff: %s\n", message.c_str());
  }
  return status;
}

}  // namespace

std::string DefaultModulePath() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return KVTIFF_MODULE_NAME;
  const std::filesystem::path beside = self.parent_path() / KVTIFF_MODULE_NAME;
  const std::filesystem::path installed =
      (self.parent_path() / KVTIFF_MODULE_FROM_BINDIR / KVTIFF_MODULE_NAME).lexically_normal();
  // When neither is there, the name beside is the one the error shows.
  if (!std::filesystem::exists(beside, ec) && std::filesystem::exists(installed, ec)) {
    return installed.string();
  }
  return beside.string();
}

int AvailableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    return std::clamp(CPU_COUNT(&set), 1, kMaxJobs);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online < 1 ? 1 : static_cast<int>(std::min<long>(online, kMaxJobs));
}

int RunInfo(const Options& options) {
  std::unique_ptr<Session> session = OpenSession(options);
  if (!session) return kExitUsage;
  std::optional<std::int16_t> id = Import(*session, options);
  if (!id) return kExitUsage;
  hostsim::EmulatedHost& host = session->host();
  const hostsim::ImageInfo info = host.GetInfo(*id);
  int stillImage = -1;
  std::optional<Description> description;
  if (info.result == kResultDone) {
    stillImage = host.RecordBytes(*id)[import_record::kStillImage];
    description = StoredDescription(host, *id);
  }
  if (options.json) {
    PrintJson(info, stillImage, description,
              info.result == kResultDone ? "" : ExplainRefusal(options.file));
  } else {
    PrintText(info, stillImage, options.sequence, description);
  }
  std::fflush(stdout);
  if (info.result != kResultDone) return PluginFailure(options.file, "", info.result);
  return 0;
}

int RunRender(const Options& options) {
  const std::optional<PictureFormat> format = FormatOfName(options.output);
  if (!format) return UsageError("the output must be a .png or .ppm file: " + options.output);
  Clip clip;
  if (const int status = OpenClip(options, &clip); status >= 0) return status;
  const std::int32_t time = options.time.value_or(0);
  RgbPicture picture;
  const std::uint8_t result =
      DrawFrame(clip.session->host(), clip.id, time, clip.size, clip.info.depth, &picture);
  if (result != kResultDone) {
    return PluginFailure(options.file, ": time " + std::to_string(time), result);
  }
  std::string error;
  if (!WritePicture(options.output, *format, picture, &error)) return UsageError(error);
  return 0;
}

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
    if (!WriteAll(STDOUT_FILENO, header.data(), header.size())) return StreamWriteFailure(errno);
  }
  const int workers = std::min(options.jobs > 0 ? options.jobs : AvailableCores(), frames);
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

int RunResource(const Options& options) {
  std::unique_ptr<Session> session = OpenSession(options);
  if (!session) return kExitUsage;
  std::uint32_t size = 0;
  const std::uint8_t* bytes =
      session->module().FindPluginResource(options.file.c_str(), kResourceId, &size);
  if (bytes == nullptr) {
    return UsageError("the plug-in has no resource " + options.file + " " +
                      std::to_string(kResourceId));
  }
  for (std::uint32_t line = 0; line < size; line += 16) {
    std::printf("%04X ", line);
    for (std::uint32_t i = line; i < size && i < line + 16; ++i) std::printf(" %02X", bytes[i]);
    std::printf("\n");
  }
  return 0;
}

int RunSample(const Options& options) {
  std::vector<std::string> paths;
  std::string error;
  if (!WriteSampleSequence(options.file, &paths, &error)) return UsageError(error);
  for (const std::string& path : paths) std::printf("%s\n", path.c_str());
  return 0;
}

}  // namespace kvtiff::tools
