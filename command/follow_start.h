// export --follow started before the renderer's first frame: the clip's
// first file is waited for as every later one is.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kvtiff::tools {

// Waits until firstPath() names a file (it is asked again at each change
// of folder, the folder it lies in; empty while there is none) and that
// file is whole and settled, for as long as nothing changes for
// quietMilliseconds. The file's path, or empty when the quiet spell ended
// the wait first.
std::string AwaitFirstFile(const std::string& folder, const std::function<std::string()>& firstPath,
                           std::int64_t quietMilliseconds);

}  // namespace kvtiff::tools
