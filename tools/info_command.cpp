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
  if (options.json) {
    PrintInfoJson(info, stillImage, orientation, description,
                  info.result == kResultDone ? "" : ExplainRefusal(options.file));
  } else {
    PrintInfoText(info, stillImage, orientation, options.sequence, description);
  }
  std::fflush(stdout);
  if (info.result != kResultDone) return PluginFailure(options.file, "", info.result);
  return 0;
}

}  // namespace kvtiff::tools
