// kvtiff info: what the plug-in answers about a file, and the description
// it keeps.

#include <cstdio>

#include "command/commands.h"
#include "command/host_conversion.h"
#include "command/info_output.h"
#include "command/messages.h"
#include "command/open_clip.h"
#include "command/operands.h"
#include "diagnostics/frame_file.h"
#include "diagnostics/refusal_reason.h"
#include "host/records.h"
#include "host/types.h"
#include "system/system_io.h"

namespace kvtiff::tools {

namespace {

// line without the name it begins with ("FILE: "), the operand's or its
// absolute path's; the whole line when it begins with neither.
std::string ReasonOf(const Options& options, const std::string& line) {
  for (const std::string& name : {options.file, AbsoluteLocalPath(options.file)}) {
    if (line.starts_with(name + ": ")) return line.substr(name.size() + 2);
  }
  return line;
}

// --json when the plug-in was never asked: the object with the failure's
// line and reason, and the line on standard error.
int JsonFailure(const Options& options, const std::string& error, int status) {
  ClipFacts clip;
  clip.file = options.file;
  PrintInfoJson(nullptr, -1, clip, std::nullopt, error, ReasonOf(options, error));
  std::fflush(stdout);
  Say(error);
  return status;
}

}  // namespace

int RunInfo(const Options& given) {
  Options options = given;
  std::string error;
  if (options.json) {
    if (const int status = ResolveClipFile(&options, &error); status >= 0) {
      return JsonFailure(options, error, status);
    }
  }
  std::string* jsonError = options.json ? &error : nullptr;
  std::unique_ptr<Session> session = OpenSession(options, jsonError);
  if (!session) return options.json ? JsonFailure(options, error, kExitUsage) : kExitUsage;
  std::optional<std::int16_t> id = Import(*session, options, jsonError);
  if (!id) return options.json ? JsonFailure(options, error, kExitUsage) : kExitUsage;
  hostsim::EmulatedHost& host = session->host();
  const hostsim::ImageInfo info = host.GetInfo(*id);
  int stillImage = -1;
  std::optional<Description> description;
  ClipFacts clip;
  clip.file = options.file;
  clip.sequence = options.sequence;
  clip.rate = options.frameRate;
  clip.strips = options.strips;
  if (info.result == kResultDone) {
    stillImage = host.RecordBytes(*id)[import_record::kStillImage];
    clip.orientation = InspectHandedFile(options.file).orientation;
    if (const std::optional<HostReading> reading = HostReadingOf(options.file);
        reading && reading->converted) {
      clip.hostReading = reading->summary;
    }
    description = StoredDescription(host, *id);
    clip.frames = ClipFrames(info);
    clip.firstFile = options.file;
    clip.lastFile = NumberedFile(options, info.duration == kStillDuration ? 0 : clip.frames - 1);
    if (info.duration != kStillDuration) clip.firstNumber = FileNumberOf(options.file);
    for (std::int32_t f = 1; info.duration != kStillDuration && f < clip.frames; ++f) {
      const std::string file = NumberedFile(options, f);
      if (std::string why = FrameFileProblem(file); !why.empty()) {
        clip.undrawable.push_back({file, std::move(why)});
      }
    }
  }
  // A file the plug-in takes has a reason only when its layout is one that
  // no frame request draws: said now, and refused, rather than at every
  // frame.
  const std::string reason = clip.hostReading.empty() ? ExplainRefusal(options.file) : "";
  if (options.json) {
    // error: the failure's line, as standard error shows it.
    std::string error;
    if (info.result != kResultDone) {
      error = FailureText(options.file, info.result);
    } else if (!reason.empty()) {
      error = options.file + ": " + reason;
    }
    PrintInfoJson(&info, stillImage, clip, description, error, reason);
  } else {
    PrintInfoText(info, stillImage, clip, description);
  }
  std::fflush(stdout);
  if (info.result != kResultDone) return PluginFailure(options.file, info.result);
  if (!reason.empty()) {
    Say(options.file + ": " + reason);
    return kResultFailed;
  }
  // A sequence with files that won't draw: each said, the first few.
  constexpr std::size_t kSaid = 10;
  for (std::size_t i = 0; i < clip.undrawable.size() && i < kSaid; ++i) {
    Say(clip.undrawable[i].file + ": " + clip.undrawable[i].reason + " (won't draw)");
  }
  if (clip.undrawable.size() > kSaid) {
    Say("and " + std::to_string(clip.undrawable.size() - kSaid) + " more files that won't draw");
  }
  if (!clip.undrawable.empty()) return kResultFailed;
  if (info.duration != kStillDuration) NoteSequenceEnd(options, clip.frames);
  if (stillImage != 0 && !options.sequence) {
    if (const std::string siblings = NumberedSiblingsNote(options.file); !siblings.empty()) {
      Note(siblings);
    }
  }
  return 0;
}

}  // namespace kvtiff::tools
