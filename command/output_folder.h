// The folder an output file goes into.
#pragma once

#include <string>

namespace kvtiff::tools {

// Makes the folder of the output file path when it is missing, one level
// deep (its parent must be there, as for kvtiff sample). The exit status of
// a failure (reported), or -1.
int MakeOutputFolder(const std::string& path);

// When -o names a folder (one there, or a name ending in '/'): the line
// that says so, with the -o that names a file in it (DIR/ + name); else
// empty.
std::string FolderOutputHint(const std::string& output, const std::string& name);

}  // namespace kvtiff::tools
