#include "tools/commands.h"

#include <unistd.h>

#include <cstdio>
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

// Reports a result code other than 0 for file (at where in it), and why, when
// the file shows it; returns the code as the exit status.
int PluginFailure(const std::string& file, const std::string& where, int code) {
  std::fprintf(stderr, "kvtiff: %s%s: %d: %s\n", file.c_str(), where.c_str(), code,
               ResultMeaning(code));
  const std::string reason = ExplainRefusal(file);
  if (!reason.empty()) std::fprintf(stderr, "kvtiff: %s: %s\n", file.c_str(), reason.c_str());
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

}  // namespace

std::string ModuleBesideExecutable() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return KVTIFF_MODULE_NAME;
  return (self.parent_path() / KVTIFF_MODULE_NAME).string();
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
  std::string why;
  const std::optional<FramePattern> pattern = ParseFramePattern(options.output, &why);
  if (!pattern) return UsageError(why + ": " + options.output);
  const std::optional<PictureFormat> format = FormatOfName(pattern->suffix);
  if (!format) return UsageError("the pattern must end in .png or .ppm: " + options.output);
  Clip clip;
  if (const int status = OpenClip(options, &clip); status >= 0) return status;
  // A still image is one frame; so is a sequence whose duration counts none.
  const std::int32_t duration = clip.info.duration;
  const int frames = duration != kStillDuration && duration >= kTimeUnitsPerFrame
                         ? duration / kTimeUnitsPerFrame
                         : 1;
  Progress progress(frames);
  std::string first;
  std::string last;
  for (int f = 0; f < frames; ++f) {
    progress.Show(f);
    RgbPicture picture;
    const std::uint8_t result = DrawFrame(clip.session->host(), clip.id, f * kTimeUnitsPerFrame,
                                          clip.size, clip.info.depth, &picture);
    if (result != kResultDone) {
      return PluginFailure(options.file, ": frame " + std::to_string(f), result);
    }
    const std::string name = FrameName(*pattern, f);
    std::string error;
    if (!WritePicture(name, *format, picture, &error)) return UsageError(error);
    (f == 0 ? first : last) = name;
  }
  progress.Show(frames);
  progress.End();
  std::printf("%d frame%s: %s%s%s\n", frames, frames == 1 ? "" : "s", first.c_str(),
              last.empty() ? "" : " to ", last.c_str());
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
