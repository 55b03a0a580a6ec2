// The host API over the host session: a Clip is an import into the
// process's one session, a drawer kept from frame to frame and the room a
// frame is turned in.

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#include "diagnostics/frame_file.h"
#include "diagnostics/refusal_reason.h"
#include "host/types.h"
#include "host_api/kvtiff_host.h"
#include "outputs/orientation.h"
#include "outputs/png_encode.h"
#include "session/clip_names.h"
#include "session/host_session.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace kvtiff::host {

struct Clip::Impl {
  tools::ClipOptions options;
  tools::Clip clip;
  Rate rate;
  int width = 0;  // upright
  int height = 0;
  std::optional<tools::FrameDrawer> drawer;
  std::vector<std::uint8_t> turned;
};

namespace {

// The emulated host is one per process: every clip open shares its
// session, made by the first and ended with the last. The host is reached
// under g_host alone, so clips may be used from several threads.
std::mutex g_host;
std::weak_ptr<tools::Session> g_session;
std::string g_sessionModule;  // the module the session loaded

bool Fail(Failure* failure, int result, std::string message) {
  if (failure != nullptr) *failure = Failure{result, std::move(message)};
  return false;
}

// A line for the plug-in's result code about file: why the file is
// refused, when the file shows it, else what the code means.
std::string ResultText(const std::string& file, int code) {
  const std::string why = tools::ExplainFile(file).text;
  if (!why.empty()) return file + ": " + why;
  switch (code) {
    case kResultFailed:
      return file + ": the plug-in refused it or failed";
    case kResultNotTiff:
      return file + ": not a TIFF file the plug-in takes";
    case kResultNoMemory:
      return file + ": the plug-in ran out of memory";
    default:
      return file + ": the plug-in's result " + std::to_string(code);
  }
}

// The module named by $KVTIFF_PLUGIN, else the one beside this library
// (the build tree), else the one installed with it (lib/kvtiff/kv-tiff.so
// for lib/libkvtiff_host.so).
std::string DefaultModule() {
  if (const char* env = std::getenv("KVTIFF_PLUGIN"); env != nullptr && *env != '\0') return env;
#if !defined(_WIN32)
  Dl_info self;
  if (::dladdr(reinterpret_cast<void*>(&DefaultModule), &self) != 0 && self.dli_fname != nullptr) {
    const std::filesystem::path folder = std::filesystem::path(self.dli_fname).parent_path();
    const std::filesystem::path beside = folder / KVTIFF_HOST_MODULE_NAME;
    const std::filesystem::path installed =
        folder / KVTIFF_HOST_MODULE_FROM_LIBDIR / KVTIFF_HOST_MODULE_NAME;
    std::error_code ec;
    // When neither is there, the name beside is the one the error shows.
    return (!std::filesystem::exists(beside, ec) && std::filesystem::exists(installed, ec)
                ? installed
                : beside)
        .string();
  }
#endif
  return KVTIFF_HOST_MODULE_NAME;
}

// The module resolves the host's services and the Windows calls from the
// process's global symbols. A program that links this library has them
// there; one that loaded it (through a plug-in of its own) as a local
// library gets them there now.
void MakeServicesGlobal() {
#if !defined(_WIN32)
  static bool done = false;
  Dl_info self;
  if (!done && ::dladdr(reinterpret_cast<void*>(&MakeServicesGlobal), &self) != 0 &&
      self.dli_fname != nullptr) {
    // The library is loaded already: this only widens its symbols' scope,
    // and keeps it loaded for the module that uses them.
    done = ::dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL) != nullptr;
  }
#endif
}

}  // namespace

Clip::Clip(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Clip::~Clip() {
  const std::lock_guard<std::mutex> lock(g_host);
  impl_->drawer.reset();
  // The session's end releases every import; while other clips keep it,
  // this one's goes now.
  if (impl_->clip.session.use_count() > 1) impl_->clip.session->host().RemoveImport(impl_->clip.id);
  impl_->clip.session.reset();
}

std::unique_ptr<Clip> Clip::Open(const std::string& path, const OpenOptions& options,
                                 Failure* failure) {
  const std::lock_guard<std::mutex> lock(g_host);
  auto impl = std::make_unique<Impl>();
  tools::ClipOptions& clip = impl->options;
  clip.modulePath = options.modulePath.empty() ? DefaultModule() : options.modulePath;
  clip.file = path;
  clip.sequence = options.sequence;
  clip.startNumber = options.startNumber;
  clip.storedOrientation = !options.upright;
  if (options.rate.numerator <= 0 || options.rate.denominator <= 0) {
    Fail(failure, 0,
         "a frame rate is positive, not " + std::to_string(options.rate.numerator) + "/" +
             std::to_string(options.rate.denominator));
    return nullptr;
  }
  impl->rate = options.rate;
  tools::ClipFailure why;
  if (!tools::ResolveClipPattern(&clip, &why)) {
    Fail(failure, why.result, why.why);
    return nullptr;
  }
  impl->clip.session = g_session.lock();
  if (impl->clip.session && g_sessionModule != clip.modulePath) {
    Fail(failure, 0,
         path + ": a clip of another plug-in module (" + g_sessionModule +
             ") is open in this process");
    return nullptr;
  }
  MakeServicesGlobal();
  if (!tools::OpenClipFile(clip, &impl->clip, &why)) {
    // A shared session keeps going: the import the plug-in refused goes.
    if (impl->clip.session.use_count() > 1 && impl->clip.id != 0) {
      impl->clip.session->host().RemoveImport(impl->clip.id);
    }
    Fail(failure, why.result, why.why.empty() ? ResultText(clip.file, why.result) : why.why);
    return nullptr;
  }
  if (g_session.expired()) {
    g_session = impl->clip.session;
    g_sessionModule = clip.modulePath;
  }
  const Rect& b = impl->clip.info.bounds;
  impl->width = b.right - b.left;
  impl->height = b.bottom - b.top;
  if (tools::SwapsSize(impl->clip.orientation)) std::swap(impl->width, impl->height);
  return std::unique_ptr<Clip>(new Clip(std::move(impl)));
}

std::unique_ptr<Clip> Clip::Open(const std::string& path, const OpenOptions& options,
                                 std::string* error) {
  Failure failure;
  std::unique_ptr<Clip> clip = Open(path, options, &failure);
  if (!clip && error != nullptr) *error = failure.message;
  return clip;
}

int Clip::width() const {
  return impl_->width;
}

int Clip::height() const {
  return impl_->height;
}

int Clip::frameCount() const {
  return tools::ClipFrames(impl_->clip.info);
}

Rate Clip::frameRate() const {
  return impl_->rate;
}

bool Clip::still() const {
  return impl_->clip.still;
}

bool Clip::alpha() const {
  return impl_->clip.info.depth == 32;
}

const std::string& Clip::file() const {
  return impl_->options.file;
}

bool Clip::ValidFrame(int n) const {
  return n == 0 || (!still() && n > 0 && n <= tools::kLastHostFrame);
}

std::string Clip::FileOf(int n) const {
  if (!ValidFrame(n)) return "";
  return tools::FrameFile(impl_->clip, n * kTimeUnitsPerFrame);
}

std::optional<int> Clip::FrameOfFile(const std::string& path, int last) const {
  return tools::ClipFrameOfFile(impl_->clip, last, path);
}

FrameFacts Clip::Facts(int n) const {
  FrameFacts facts;
  facts.file = FileOf(n);
  facts.name = tools::NumberedFile(impl_->options, impl_->clip.still ? 0 : n);
  // A file that can't be looked at is one the plug-in can't draw either:
  // as stored, and with its alpha.
  facts.alpha = alpha();
  if (facts.file.empty()) {
    facts.reason = "no file can be named for frame " + std::to_string(n);
    return facts;
  }
  const tools::FrameFileFacts file = tools::InspectHandedFile(facts.file);
  facts.associatedAlpha = file.associatedAlpha;
  if (impl_->clip.upright) facts.orientation = tools::EffectiveOrientation(file.orientation);
  // A still keeps the fourth sample of its one file.
  if (alpha() && !impl_->clip.still && file.directoryRead) facts.alpha = file.samplesPerPixel == 4;
  facts.whole = file.whole;
  facts.reason = file.reason;
  facts.bytes = file.size;
  facts.modified = file.modified;
  facts.ageMilliseconds = file.ageMilliseconds;
  return facts;
}

bool Clip::DrawView(int n, const FrameFacts& facts, int width, int height, bool withAlpha,
                    View* view, Failure* failure) {
  if (!ValidFrame(n)) {
    return Fail(failure, 0,
                still() ? "frame " + std::to_string(n) + ": a still image has frame 0 alone"
                        : "frame " + std::to_string(n) + ": frames are numbered 0 to " +
                              std::to_string(tools::kLastHostFrame));
  }
  std::string why;
  if (!tools::CheckPictureSize(tools::Size{width, height}, &why)) return Fail(failure, 0, why);
  const tools::FrameAlpha alpha = !withAlpha || !this->alpha() ? tools::FrameAlpha::kNone
                                  : !facts.alpha               ? tools::FrameAlpha::kOpaque
                                  : facts.associatedAlpha      ? tools::FrameAlpha::kAssociated
                                                               : tools::FrameAlpha::kDrawn;
  // For 5 to 8 the plug-in draws the stored picture at the swapped size.
  const tools::Size stored =
      tools::SwapsSize(facts.orientation) ? tools::Size{height, width} : tools::Size{width, height};
  tools::HostPictureView picture;
  const std::lock_guard<std::mutex> lock(g_host);
  try {
    if (!impl_->drawer) impl_->drawer.emplace(impl_->clip.session->host());
    const std::uint8_t result =
        impl_->drawer->Draw(impl_->clip.id, n * kTimeUnitsPerFrame, stored, alpha, &picture);
    if (result != kResultDone) return Fail(failure, result, ResultText(facts.name, result));
    picture = tools::TurnUpright(picture, facts.orientation, &impl_->turned);
  } catch (const std::bad_alloc&) {
    return Fail(failure, 0, facts.name + ": memory ran out drawing it");
  }
  *view = View{picture.width,   picture.height, picture.top,
               picture.rowStep, picture.alpha,  picture.opaque};
  return true;
}

bool Clip::Draw(int n, int width, int height, PixelFormat format, std::uint8_t* buffer,
                std::ptrdiff_t stride, Failure* failure) {
  const int channels = format == PixelFormat::kRgba ? 4 : 3;
  if (buffer == nullptr || stride < static_cast<std::ptrdiff_t>(width) * channels) {
    return Fail(failure, 0,
                "a buffer of rows at least " + std::to_string(channels) + " bytes a pixel, not " +
                    std::to_string(stride) + " for " + std::to_string(width));
  }
  View view;
  if (!DrawView(n, Facts(n), width, height, format == PixelFormat::kRgba, &view, failure)) {
    return false;
  }
  const tools::PixelOrder order = channels == 3                ? tools::PixelOrder::kBgrx
                                  : view.alpha && !view.opaque ? tools::PixelOrder::kBgra
                                                               : tools::PixelOrder::kBgrOpaque;
  for (int y = 0; y < view.height; ++y) {
    tools::PackRow(view.top + y * view.rowStep, buffer + y * stride, view.width, order);
  }
  return true;
}

bool Clip::Draw(int n, int width, int height, PixelFormat format, std::uint8_t* buffer,
                std::ptrdiff_t stride, std::string* error) {
  Failure failure;
  const bool drawn = Draw(n, width, height, format, buffer, stride, &failure);
  if (!drawn && error != nullptr) *error = failure.message;
  return drawn;
}

}  // namespace kvtiff::host
