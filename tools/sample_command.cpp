// kvtiff sample: writes the numbered sample sequence.

#include <cstdio>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/messages.h"
#include "tools/sample.h"

namespace kvtiff::tools {

// The paths are printed only after the whole sequence is written. A failure part way hands the
// reason to UsageError and prints no path, even of files already written.
int RunSample(const Options& options) {
  std::vector<std::string> paths;
  std::string error;
  if (!WriteSampleSequence(options.file, &paths, &error)) return UsageError(error);
  for (const std::string& path : paths) std::printf("%s\n", Printable(path).c_str());
  return 0;
}

}  // namespace kvtiff::tools
