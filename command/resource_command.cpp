// kvtiff resource: one of the plug-in's registration resources, in hex.

#include <cstdio>

#include "command/commands.h"
#include "command/messages.h"
#include "command/open_clip.h"
#include "resources/resources.h"

namespace kvtiff::tools {

int RunResource(const Options& options) {
  std::unique_ptr<Session> session = OpenSession(options);
  if (!session) return kExitUsage;
  std::uint32_t size = 0;
  const std::uint8_t* bytes =
      session->module().FindPluginResource(options.file.c_str(), kResourceId, &size);
  if (bytes == nullptr) {
    return UsageError("the plug-in has no resource " + options.file + " " +
                      std::to_string(kResourceId));
  }
  // Sixteen bytes a row, the last row shorter: 20 bytes print as rows 0000 and 0010, the second
  // with four.
  for (std::uint32_t line = 0; line < size; line += 16) {
    std::printf("%04X ", line);
    for (std::uint32_t i = line; i < size && i < line + 16; ++i) std::printf(" %02X", bytes[i]);
    std::printf("\n");
  }
  return 0;
}

}  // namespace kvtiff::tools
