// Why a file is refused, told by the host side: kvtiff looks at the file
// itself, with the parser's own rules for a TIFF directory
// (tiff/directory_fields.h), since the plug-in's only report is its result
// code.
#pragma once

#include <string>

namespace kvtiff::tools {

// The import size limit of the information query, in pixels.
inline constexpr int kMaxImportSize = 2000;

// One line for a person: the file can't be opened (with the system's
// reason) or is not a regular file; it is not TIFF at all; or the first
// field of its first directory that is outside what the plug-in takes, or a
// size over the limit. Empty when the file shows nothing of the kind (the
// failure lies elsewhere, in its strips say). Reads the header, the first
// directory and BitsPerSample's values at most; never blocks.
std::string ExplainRefusal(const std::string& path);

// A reason as a JSON value: a string, or null when empty.
std::string ReasonJson(const std::string& reason);

}  // namespace kvtiff::tools
