// export --follow started before the renderer's first frame: the clip's
// first file is waited for as every later one is.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "command/commands.h"

namespace kvtiff::tools {

// Waits until firstPath() names a file (asked again a few times a second;
// empty while there is none; in folder) and that
// file is whole and settled, for as long as nothing changes for
// quietMilliseconds. The file's path, or empty when the quiet spell ended
// the wait first.
std::string AwaitFirstFile(const std::string& folder, const std::function<std::string()>& firstPath,
                           std::int64_t quietMilliseconds);

// With --follow, when the clip's first file is not there yet (FILE, or for
// a pattern its --start-number's file, else the lowest number to appear):
// says that it waits (unless -q) and waits for it. The exit status when
// none came, with its line in *line, or -1.
int AwaitClipStart(const Options& options, std::string* line);

}  // namespace kvtiff::tools
