/*
 * Takes a command from its options to an open clip and turns failures on the way into exit
 * statuses. ResolveClipFile comes first, since it rewrites options->file to the name that OpenClip
 * opens. Functions that return a status use -1 for "go on", which leaves 0 and up for real exit
 * statuses, so callers test status >= 0. Where a function has an error argument, a non-null one
 * receives the message and nothing is printed for it.
 */
#include "command/open_clip.h"

#include <filesystem>
#include <system_error>

#include "command/follow_start.h"
#include "command/messages.h"
#include "command/operands.h"
#include "host/types.h"
#include "session/clip_names.h"
#include "system/system_io.h"

namespace kvtiff::tools {

std::unique_ptr<Session> OpenSession(const Options& options, std::string* error) {
  std::string why;
  std::unique_ptr<Session> session = OpenHostSession(options, &why);
  // Written on failure only: after a success *error still holds whatever it held before.
  if (!session && error != nullptr) *error = why;
  if (!session && error == nullptr) UsageError(why);
  return session;
}

std::optional<std::int16_t> Import(Session& session, const Options& options, std::string* error) {
  std::string why;
  std::optional<std::int16_t> id = ImportClip(session, options, &why);
  if (!id && error != nullptr) *error = why;
  if (!id && error == nullptr) UsageError(why);
  return id;
}

int ReportClipFailure(const Options& options, const ClipFailure& failure) {
  // An empty why leaves the wording to PluginFailure, which looks into the file for the reason.
  if (failure.why.empty()) return PluginFailure(options.file, failure.result);
  Say(failure.why);
  // Result 0 here means that there is no plug-in code to pass on. Returned as it is, it would tell
  // the shell that the command succeeded, so kExitUsage (2) takes its place.
  return failure.result == 0 ? kExitUsage : failure.result;
}

int OpenClip(const Options& options, DrawnClip* clip) {
  host::OpenOptions open;
  open.modulePath = options.modulePath;
  open.sequence = options.sequence;
  open.upright = !options.storedOrientation;
  open.rate = host::Rate{options.frameRate.numerator, options.frameRate.denominator};
  host::Failure failure;
  // FILE is a pattern's first file by now (ResolveClipFile).
  clip->clip = host::Clip::Open(options.file, open, &failure);
  if (!clip->clip) {
    // The host's message is passed on with result 0 only. For a plug-in code why stays empty, so
    // that ReportClipFailure explains the file instead.
    return ReportClipFailure(
        options, ClipFailure{failure.result, failure.result == 0 ? failure.message : ""});
  }
  const std::int32_t frames = clip->clip->frameCount();
  Detail("imported " + options.file + (options.sequence ? " as a sequence" : "") + ": " +
         std::to_string(frames) + (frames == 1 ? " frame" : " frames"));
  NoteSequenceEnd(options, frames);
  if (!options.sequence) {
    if (const std::string siblings = NumberedSiblingsNote(options.file); !siblings.empty()) {
      Note(siblings);
    }
  }
  clip->size = options.size.value_or(Size{clip->clip->width(), clip->clip->height()});
  std::string why;
  // Tests the clip's own size only, since the message offers --size as the way out.
  // CheckPictureSize then tests the size from either source.
  if (!options.size && (clip->size.width <= 0 || clip->size.height <= 0)) {
    return UsageError(options.file + ": the clip is " + std::to_string(clip->size.width) + "x" +
                      std::to_string(clip->size.height) + "; give --size WxH");
  }
  if (!CheckPictureSize(clip->size, &why)) return UsageError(why);
  return -1;
}

void NoteSequenceEnd(const Options& options, std::int32_t frames) {
  const std::string note = SequenceEndOf(options, frames);
  if (!note.empty()) Note(options.file + ": " + note);
}

int ResolveClipFile(Options* options, std::string* error) {
  // Must come first: it can turn a folder or a '#' name in options->file into the pattern that the
  // steps below read.
  if (const int status = TakeToolNames(options, error); status >= 0) return status;
  std::string line;
  if (const int status = AwaitClipStart(*options, &line); status >= 0) {
    if (error != nullptr) {
      *error = line;
    } else {
      Say(line);
    }
    return status;
  }
  // Copied because ResolveClipPattern may change options->file, and the hint needs the pattern as
  // it was.
  const std::string given = options->file;
  ClipFailure failure;
  if (ResolveClipPattern(options, &failure)) return -1;
  // A pattern no file has: the nearest numbered files in its folder.
  if (const std::optional<InputPattern> pattern = ParseInputPattern(given, nullptr);
      pattern && failure.result == kResultNotTiff) {
    const std::string hint =
        NearestRunHint(pattern->folder, given.substr(given.rfind('/') + 1));  // npos + 1 is 0
    if (!hint.empty()) failure.why += "; " + hint;
  }
  // The same choice of status as in ReportClipFailure, with nothing printed.
  if (error != nullptr) {
    *error = failure.why;
    return failure.result == 0 ? kExitUsage : failure.result;
  }
  return ReportClipFailure(*options, failure);
}

std::string DefaultModulePath() {
  std::error_code ec;
  const std::string program = ExecutablePath();
  if (program.empty()) return KVTIFF_MODULE_NAME;
  const std::filesystem::path self = PathOfName(program);
  const std::filesystem::path beside = self.parent_path() / KVTIFF_MODULE_NAME;
  // Normalised as text alone, so links aren't followed and the path needn't exist. The checks
  // below take an error code, so a path that can't be examined counts as absent instead of
  // throwing.
  const std::filesystem::path installed =
      (self.parent_path() / KVTIFF_MODULE_FROM_BINDIR / KVTIFF_MODULE_NAME).lexically_normal();
  // When neither is there, the name beside is the one the error shows.
  if (!std::filesystem::exists(beside, ec) && std::filesystem::exists(installed, ec)) {
    return NameOfPath(installed);
  }
  return NameOfPath(beside);
}

}  // namespace kvtiff::tools
