// kvtiff sample: writes the numbered sample sequence.

#include <cstdio>
#include <string>
#include <vector>

#include "command/commands.h"
#include "command/messages.h"
#include "writer/sample.h"

namespace kvtiff::tools {

int RunSample(const Options& options) {
  std::vector<std::string> paths;
  std::string error;
  if (!WriteSampleSequence(options.file, options.overwrite, &paths, &error)) {
    return UsageError(error);
  }
  // The list is what the command says when all is well: -q leaves it out.
  if (options.verbosity != Verbosity::kQuiet) {
    for (const std::string& path : paths) std::printf("%s\n", Printable(path).c_str());
  }
  return 0;
}

}  // namespace kvtiff::tools
