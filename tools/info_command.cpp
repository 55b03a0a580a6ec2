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

int RunInfo(const Options& options) {
  std::unique_ptr<Session> session = OpenSession(options);
  if (!session) return kExitUsage;
  std::optional<std::int16_t> id = Import(*session, options);
  if (!id) return kExitUsage;
  hostsim::EmulatedHost& host = session->host();
  const hostsim::ImageInfo info = host.GetInfo(*id);
  int stillImage = -1;
  std::optional<int> orientation;
  std::optional<Description> description;
  if (info.result == kResultDone) {
    stillImage = host.RecordBytes(*id)[import_record::kStillImage];
    orientation = InspectFrameFile(options.file).orientation;
    description = StoredDescription(host, *id);
  }
  // A file the plug-in takes has a reason only when its layout is one that
  // no frame request draws: said now, and refused, rather than at every
  // frame.
  const std::string reason = ExplainRefusal(options.file);
  if (options.json) {
    PrintInfoJson(info, stillImage, orientation, description, reason);
  } else {
    PrintInfoText(info, stillImage, orientation, options.sequence, description);
  }
  std::fflush(stdout);
  if (info.result != kResultDone) return PluginFailure(options.file, "", info.result);
  if (!reason.empty()) {
    std::fprintf(stderr, "kvtiff: %s: %s\n", options.file.c_str(), reason.c_str());
    return kResultFailed;
  }
  return 0;
}

}  // namespace kvtiff::tools
