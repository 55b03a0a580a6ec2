#include "session/host_session.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "diagnostics/frame_file.h"
#include "diagnostics/refusal_reason.h"
#include "host/records.h"
#include "host/types.h"
#include "outputs/orientation.h"
#include "platform/control.h"
#include "platform/windows_types.h"
#include "plugin/numbered_names.h"
#include "session/clip_names.h"
#include "session/frame_pattern.h"
#include "system/local_file_source.h"
#include "system/system_io.h"
#include "tiff/tiff_tags.h"

namespace kvtiff::tools {

static_assert(kMaxCountedName + 1 == kOfsPathNameSize);

std::unique_ptr<Session> Session::Open(const std::string& modulePath, std::string* error) {
  std::optional<hostsim::PluginModule> module = hostsim::LoadPluginModule(modulePath, error);
  if (!module) return nullptr;
  return std::unique_ptr<Session>(new Session(*module));
}

Session::Session(const hostsim::PluginModule& module) : module_(module) {
  MapLocalDrives();
  host_ = std::make_unique<hostsim::EmulatedHost>(module_);
}

Session::~Session() {
  host_.reset();
  hostsim::UnloadPluginModule(module_);
}

namespace {

HostFileReading& Reading() {
  static HostFileReading reading;
  return reading;
}

}  // namespace

void SetHostFileReading(HostFileReading reading) {
  Reading() = std::move(reading);
}

FrameFileFacts InspectHandedFile(const std::string& path) {
  if (Reading().facts) {
    if (std::optional<FrameFileFacts> facts = Reading().facts(path)) return *facts;
  }
  return InspectFrameFile(path);
}

std::unique_ptr<Session> OpenHostSession(const ClipOptions& options, std::string* error) {
  // An absolute path, since dlopen looks up a bare name on the library path.
  std::unique_ptr<Session> session = Session::Open(AbsoluteLocalPath(options.modulePath), error);
  if (session && Reading().server) session->host().SetFileServer(Reading().server);
  return session;
}

std::optional<std::int16_t> ImportClip(Session& session, const ClipOptions& options,
                                       std::string* error) {
  const std::string local = AbsoluteLocalPath(options.file);
  MapFolderDrive(local);
  std::optional<std::int16_t> id = session.host().ImportLocalFile(local, options.sequence);
  if (!id) {
    *error = local + ": has no drive-letter name (more than 259 characters, or a '\\' in a name)";
  }
  return id;
}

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

FrameDrawer::~FrameDrawer() {
  if (map_ != 0) host_.DisposePixelMap(map_);
}

std::uint8_t FrameDrawer::Draw(std::int16_t id, std::int32_t time, const Size& size,
                               FrameAlpha alpha, HostPictureView* picture) {
  if (map_ != 0 && (size.width != size_.width || size.height != size_.height)) {
    host_.DisposePixelMap(map_);
    map_ = 0;
  }
  if (map_ == 0) {
    map_ = host_.NewPixelMap(size.width, size.height);
    if (map_ == 0) throw std::bad_alloc();
    size_ = size;
  } else {
    host_.ClearPixelMap(map_);
  }
  const Rect dest{0, 0, static_cast<std::int16_t>(size.width),
                  static_cast<std::int16_t>(size.height)};
  const std::uint8_t result = host_.GetVideo(id, time, map_, dest);
  if (result != kResultDone) return result;
  const hostsim::PixelMapView view = host_.ViewPixelMap(map_);
  picture->width = view.width;
  picture->height = view.height;
  picture->top = view.top;
  picture->rowStep = view.rowStep;
  if (alpha == FrameAlpha::kAssociated) {
    const std::size_t rowBytes = static_cast<std::size_t>(view.width) * 4;
    straight_.resize(rowBytes * static_cast<std::size_t>(view.height));
    for (int y = 0; y < view.height; ++y) {
      std::memcpy(straight_.data() + rowBytes * static_cast<std::size_t>(y),
                  view.top + view.rowStep * y, rowBytes);
    }
    Unpremultiply(straight_.data(), straight_.size() / 4, 0, 2);
    picture->top = straight_.data();
    picture->rowStep = static_cast<std::ptrdiff_t>(rowBytes);
  }
  picture->alpha = alpha != FrameAlpha::kNone;
  picture->opaque = alpha == FrameAlpha::kOpaque;
  return result;
}

void Unpremultiply(std::uint8_t* pixels, std::size_t count, int first, int last) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* p = pixels + 4 * i;
    const unsigned a = p[3];
    if (a == 255) continue;
    for (int k = first; k <= last; ++k) {
      p[k] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (p[k] * 255u + a / 2) / a));
    }
  }
}

std::int32_t ClipFrames(const hostsim::ImageInfo& info) {
  return info.duration != kStillDuration && info.duration >= kTimeUnitsPerFrame
             ? info.duration / kTimeUnitsPerFrame
             : 1;
}

std::string NumberedFile(const ClipOptions& options, std::int32_t frame) {
  if (!options.sequence || frame <= 0) return options.file;
  std::string name = options.file;
  const std::size_t namePart = FileNameStart(name);
  if (!AddToNumberedName(name.data() + namePart, static_cast<std::uint32_t>(frame))) {
    return options.file;
  }
  return name;
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(PathOfName(folder.empty() ? "." : folder), ec), end;
       !ec && it != end; it.increment(ec)) {
    names.push_back(NameOfPath(it->path().filename()));
  }
  return names;
}

namespace {

// The length of the host's name for the file at local (absolute), whose
// length the count's names share.
std::size_t HostNameLength(const std::string& local) {
  return platform::DosPath(local).value_or(local).size();
}

std::string FolderOf(const std::string& path) {
  return path.substr(0, FileNameStart(path));
}

}  // namespace

std::string SequenceEndOf(const ClipOptions& options, std::int32_t frames) {
  if (!options.sequence) return "";
  const std::string last = NumberedFile(options, frames - 1);
  return SequenceEndNote(last, FolderNames(FolderOf(last)),
                         HostNameLength(AbsoluteLocalPath(last)));
}

bool ResolveClipPattern(ClipOptions* options, ClipFailure* failure) {
  const auto fail = [&](int result, const std::string& line) {
    *failure = ClipFailure{result, line};
    return false;
  };
  if (options->file.find('%') == std::string::npos) {
    if (options->startNumber) {
      return fail(
          0, "--start-number needs a pattern FILE (such as CLIP%03d.TIF), not " + options->file);
    }
    return true;
  }
  std::string why;
  const std::optional<InputPattern> pattern = ParseInputPattern(options->file, &why);
  if (!pattern) {
    // A name that happens to hold a '%' is taken as it stands.
    std::error_code ec;
    if (!options->startNumber && std::filesystem::exists(PathOfName(options->file), ec))
      return true;
    return fail(0, options->file + ": " + why);
  }
  std::optional<long long> start = options->startNumber;
  if (!start) start = LowestFrameNumber(pattern->name, FolderNames(pattern->folder));
  if (!start) {
    return fail(kResultNotTiff,
                options->file + ": no file " +
                    (pattern->folder.empty() ? std::string("here") : "in " + pattern->folder) +
                    " has a name of this pattern");
  }
  options->pattern = options->file;
  options->file = pattern->folder + FrameName(pattern->name, *start);
  options->sequence = true;
  return true;
}

bool OpenClipFile(const ClipOptions& options, Clip* clip, ClipFailure* failure) {
  const auto fail = [&](int result, const std::string& line) {
    *failure = ClipFailure{result, line};
    return false;
  };
  std::string why;
  if (!clip->session) clip->session = OpenHostSession(options, &why);
  if (!clip->session) return fail(0, why);
  std::optional<std::int16_t> id = ImportClip(*clip->session, options, &why);
  if (!id) return fail(0, why);
  clip->id = *id;
  clip->localPath = AbsoluteLocalPath(options.file);
  clip->hostNameLength = HostNameLength(clip->localPath);
  clip->info = clip->session->host().GetInfo(clip->id);
  if (clip->info.result != kResultDone) return fail(clip->info.result, "");
  clip->still = clip->session->host().RecordBytes(clip->id)[import_record::kStillImage] != 0;
  clip->upright = !options.storedOrientation;
  if (clip->upright) {
    clip->orientation = EffectiveOrientation(InspectHandedFile(clip->localPath).orientation);
  }
  return true;
}

std::string FrameFile(const Clip& clip, std::int32_t time) {
  const std::int32_t frame = time / kTimeUnitsPerFrame;
  if (clip.still || frame <= 0) return clip.localPath;
  if (clip.hostNameLength > kMaxCountedName) return "";
  std::string path = clip.localPath;
  const std::size_t namePart = FileNameStart(path);
  if (!AddToNumberedName(path.data() + namePart, static_cast<std::uint32_t>(frame))) return "";
  return path;
}

std::optional<std::int32_t> ClipFrameOfFile(const Clip& clip, std::int32_t last,
                                            const std::string& path) {
  const std::filesystem::path file = PathOfName(AbsoluteLocalPath(path));
  const std::filesystem::path first = PathOfName(clip.localPath);
  std::error_code ec;
  if (file.parent_path() != first.parent_path() &&
      !std::filesystem::equivalent(file.parent_path(), first.parent_path(), ec)) {
    return std::nullopt;
  }
  const std::string name = NameOfPath(file.filename());
  const std::string firstName = NameOfPath(first.filename());
  if (name == firstName) return 0;
  if (clip.still || clip.hostNameLength > kMaxCountedName || name.size() != firstName.size()) {
    return std::nullopt;
  }
  // The run of digits the count changes: the only place where the two may
  // differ, each giving a number there.
  const std::size_t dot = firstName.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::size_t start = dot;
  while (start > 0 && firstName[start - 1] >= '0' && firstName[start - 1] <= '9') --start;
  if (start == dot || name.compare(0, start, firstName, 0, start) != 0 ||
      name.compare(dot, std::string::npos, firstName, dot, std::string::npos) != 0) {
    return std::nullopt;
  }
  // The difference of the two numbers, digit by digit: one that is 2 or
  // more away with 7 digits still to come is past every frame, so no run
  // is too long for it.
  long long distance = 0;
  for (std::size_t i = start; i < dot; ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    distance = distance * 10 + (name[i] - firstName[i]);
    if (dot - i > 7 && (distance >= 2 || distance <= -2)) return std::nullopt;
  }
  if (distance <= 0 || distance > last) return std::nullopt;
  return static_cast<std::int32_t>(distance);
}

}  // namespace kvtiff::tools
