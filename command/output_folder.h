// The folder an output file goes into.
#pragma once

#include <string>

namespace kvtiff::tools {

// Makes the folder of the output file path when it is missing, one level
// deep (its parent must be there, as for kvtiff sample). The exit status of
// a failure (reported), or -1.
int MakeOutputFolder(const std::string& path);

}  // namespace kvtiff::tools
