/*
 * Readies the folder for an output file, and words the advice for an output that names a folder
 * instead.
 */
#include "command/output_folder.h"

#include <filesystem>

#include "command/messages.h"
#include "session/numbered_runs.h"
#include "system/file_bytes.h"
#include "system/system_io.h"

namespace kvtiff::tools {

int MakeOutputFolder(const std::string& path) {
  const std::string folder = NameOfPath(PathOfName(path).parent_path());
  std::string error;
  // An empty folder means a bare name such as out.png, which goes into the current folder, so
  // nothing is made.
  if (folder.empty() || MakeFolder(folder, &error)) return -1;
  return UsageError(error);
}

std::string FolderOutputHint(const std::string& output, const std::string& name) {
  std::error_code ec;
  // A trailing slash is enough, even when no such folder exists yet.
  if (!output.ends_with('/') && !std::filesystem::is_directory(PathOfName(output), ec)) return "";
  std::string folder = output;
  while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
  std::string escaped;
  // A pattern's folder has its '%' doubled; a file's name is as it stands.
  const bool pattern = name.find('%') != std::string::npos;
  for (char c : folder) escaped += pattern && c == '%' ? std::string("%%") : std::string(1, c);
  // The root is left out because the slash is added here: / and frame.png give /frame.png, not
  // //frame.png.
  return output + ": is a folder; name the files in it: -o " +
         ShellWord((folder == "/" ? "" : escaped) + "/" + name);
}

}  // namespace kvtiff::tools
