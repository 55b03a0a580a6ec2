// Why a file is refused, told by the host side: kvtiff looks at the file
// itself, with the parser's own rules for a TIFF directory
// (tiff/directory_fields.h), since the plug-in's only report is its result
// code.
#pragma once

#include <cstdint>
#include <functional>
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

// The same, for a caller that wants more of the first directory than the
// reason: once the directory's entries are read whole, and before any is
// judged, onEntry sees each of them in turn (tag, type and count in machine
// order, the value field in the file's byte order, as ConvertEntryHead
// leaves them). Not called when the directory can't be read.
using DirectoryEntryVisitor = std::function<void(const std::uint8_t* entry, bool swapBytes)>;
std::string ExplainRefusal(const std::string& path, const DirectoryEntryVisitor& onEntry);

// A reason as a JSON value: a string, or null when empty.
std::string ReasonJson(const std::string& reason);

}  // namespace kvtiff::tools
