/*
 * Keeps the host's conversions of recent frame files in one process-wide state and answers
 * questions about them. InstallHostConversion sets the request and hands the session two
 * callbacks, one for a file's bytes and one for its facts; both go through ConversionOf, as
 * HostReadingOf does. ConversionOf finds a file by its identity on disk, so an unchanged file is
 * converted once while it stays among those kept. FrameFileProblem uses the same request but makes
 * a check of its own, outside that list.
 */
#include "command/host_conversion.h"

#include <sys/stat.h>

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "command/messages.h"
#include "diagnostics/frame_file.h"
#include "diagnostics/refusal_reason.h"
#include "plugin/image_info.h"
#include "session/host_session.h"
#if KVTIFF_HOST_CONVERSION
#include "convert/frame_conversion.h"
#endif

namespace kvtiff::tools {
namespace {

#if KVTIFF_HOST_CONVERSION

// A file as it stands: the same file (through any name) with the same size
// and modification time.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Empty when stat fails, and ConversionOf then gives null without trying to convert. stat follows
// symbolic links, so a link and its target share an identity.
std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::int64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec),
                      static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

struct Kept {
  FileIdentity identity;
  FrameConversion conversion;
};

struct Conversions {
  bool on = false;
  ConversionRequest request;
  // The files of the last few frames: a frame's file is looked at before
  // it is drawn, and the first is opened twice (information, then frame 0).
  std::list<Kept> kept;
};

constexpr std::size_t kKeptFiles = 2;

Conversions& State() {
  static Conversions state;
  return state;
}

// The conversion of the file at path, made when it is not kept.
const FrameConversion* ConversionOf(const std::string& path) {
  Conversions& state = State();
  if (!state.on) return nullptr;
  const std::optional<FileIdentity> identity = IdentityOf(path);
  if (!identity) return nullptr;
  for (auto it = state.kept.begin(); it != state.kept.end(); ++it) {
    if (it->identity == *identity) {
      // Moves the entry to the front, so that the one used longest ago is dropped first: after A,
      // B, A, a new file C drops B. splice relinks the node without copying, and pointers to the
      // entry stay good until it is dropped.
      state.kept.splice(state.kept.begin(), state.kept, it);
      return &state.kept.front().conversion;
    }
  }
  // Room first, so that the files kept and the one being made are never
  // more than kKeptFiles.
  while (state.kept.size() >= kKeptFiles) state.kept.pop_back();
  // The identity was taken before the file is read, so a file whose size or time changes during
  // the conversion no longer matches its entry and is converted again at the next call.
  FrameConversion conversion = ConvertFrameFile(path, state.request);
  if (conversion.route == FrameConversion::Route::kConverted) {
    Detail(path + ": read by the host through libtiff: " + conversion.converted.summary);
  }
  // Files refused or left as stored are kept too, so that asking again doesn't examine them anew.
  state.kept.push_front(Kept{*identity, std::move(conversion)});
  return &state.kept.front().conversion;
}

#endif

}  // namespace

#if KVTIFF_HOST_CONVERSION

void InstallHostConversion(const Options& options) {
  Conversions& state = State();
  state.on = !options.convertNever;
  state.request.limit = kMaxImportSize;
  state.request.reduce = options.size.has_value();
  // Entries are found by file identity alone, not by request, so those made under earlier options
  // must go.
  state.kept.clear();
  if (!state.on) {
    SetHostFileReading({});
    return;
  }
  HostFileReading reading;
  reading.server = [](const std::string& localPath) -> hostsim::EmulatedHost::ServedBytes {
    const FrameConversion* conversion = ConversionOf(localPath);
    return conversion != nullptr ? conversion->bytes : nullptr;
  };
  // The file on disk says whether it is whole yet; the one handed over,
  // what is drawn.
  reading.facts = [](const std::string& path) -> std::optional<FrameFileFacts> {
    const FrameConversion* conversion = ConversionOf(path);
    if (conversion == nullptr || conversion->route != FrameConversion::Route::kConverted) {
      return std::nullopt;
    }
    FrameFileFacts facts = InspectFrameFile(path);
    const ConvertedFile& c = conversion->converted;
    facts.directoryRead = true;
    facts.orientation = c.orientation;
    facts.samplesPerPixel = c.samplesPerPixel;
    facts.associatedAlpha = c.extraSample == 1;
    // The reason came from the file on disk, while the converted one is drawn; a file not yet
    // whole keeps its reason.
    if (facts.whole) facts.reason.clear();
    return facts;
  };
  SetHostFileReading(std::move(reading));
}

std::optional<HostReading> HostReadingOf(const std::string& path) {
  const FrameConversion* conversion = ConversionOf(path);
  if (conversion == nullptr || conversion->route == FrameConversion::Route::kAsStored) {
    return std::nullopt;
  }
  const ConvertedFile& c = conversion->converted;
  HostReading reading;
  reading.converted = conversion->route == FrameConversion::Route::kConverted;
  reading.summary = c.summary;
  reading.reason = c.reason;
  reading.hint = c.hint;
  return reading;
}

#else

void InstallHostConversion(const Options&) {}

std::optional<HostReading> HostReadingOf(const std::string&) {
  return std::nullopt;
}

#endif

std::string FrameFileProblem(const std::string& path) {
#if KVTIFF_HOST_CONVERSION
  Conversions& state = State();
  if (state.on) {
    // A copy, so that checkOnly doesn't reach the shared request that later conversions use.
    ConversionRequest look = state.request;
    look.checkOnly = true;
    const FrameConversion check = ConvertFrameFile(path, look);
    if (check.route == FrameConversion::Route::kConverted) return "";
    if (check.route == FrameConversion::Route::kRefused) {
      const ConvertedFile& c = check.converted;
      return c.reason + (c.hint.empty() ? "" : " (to convert: " + c.hint + ")");
    }
  }
#endif
  // Reached with conversion off or not built in, and for a file the host leaves as stored.
  const Explanation explanation = ExplainFile(path);
  return explanation.text.empty() ? "" : WithHint(explanation);
}

}  // namespace kvtiff::tools
