// kvtiff info: what the plug-in answers about a file, and the description
// it keeps.

#include <cstdio>

#include "host/records.h"
#include "host/types.h"
#include "tools/commands.h"
#include "tools/frame_file.h"
#include "tools/info_output.h"
#include "tools/messages.h"
#include "tools/refusal_reason.h"
#include "tools/session.h"

namespace kvtiff::tools {

namespace {

// --json: the object in place of the plug-in's answer, and the usual line
// on standard error.
int JsonFailure(const Options& options, const std::string& error) {
  PrintInfoJsonError(error, ExplainRefusal(options.file));
  std::fflush(stdout);
  return UsageError(error);
}

}  // namespace

int RunInfo(const Options& options) {
  std::string error;
  std::string* jsonError = options.json ? &error : nullptr;
  std::unique_ptr<Session> session = OpenSession(options, jsonError);
  if (!session) return options.json ? JsonFailure(options, error) : kExitUsage;
  std::optional<std::int16_t> id = Import(*session, options, jsonError);
  if (!id) return options.json ? JsonFailure(options, error) : kExitUsage;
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
    clip.orientation = InspectFrameFile(options.file).orientation;
    description = StoredDescription(host, *id);
    clip.frames = ClipFrames(info);
    clip.firstFile = options.file;
    clip.lastFile = NumberedFile(options, info.duration == kStillDuration ? 0 : clip.frames - 1);
  }
  // A file the plug-in takes has a reason only when its layout is one that
  // no frame request draws: said now, and refused, rather than at every
  // frame.
  const std::string reason = ExplainRefusal(options.file);
  if (options.json) {
    // error: the failure's line, as standard error shows it.
    std::string error;
    if (info.result != kResultDone) {
      error = FailureText(options.file, info.result);
    } else if (!reason.empty()) {
      error = options.file + ": " + reason;
    }
    PrintInfoJson(info, stillImage, clip, description, error, reason);
  } else {
    PrintInfoText(info, stillImage, clip, description);
  }
  std::fflush(stdout);
  if (info.result != kResultDone) return PluginFailure(options.file, info.result);
  if (!reason.empty()) {
    Say(options.file + ": " + reason);
    return kResultFailed;
  }
  if (info.duration != kStillDuration) NoteSequenceEnd(options, clip.frames);
  return 0;
}

}  // namespace kvtiff::tools
