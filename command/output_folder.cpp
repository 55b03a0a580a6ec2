#include "command/output_folder.h"

#include <filesystem>

#include "command/messages.h"
#include "system/file_bytes.h"

namespace kvtiff::tools {

int MakeOutputFolder(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  std::string error;
  if (folder.empty() || MakeFolder(folder, &error)) return -1;
  return UsageError(error);
}

}  // namespace kvtiff::tools
