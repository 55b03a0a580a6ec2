// Why a file is refused, told by the host side: kvtiff looks at the file
// itself, with the parser's own rules for a TIFF directory
// (tiff/directory_fields.h), since the plug-in's only report is its result
// code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tiff/directory_fields.h"
#include "tiff/directory_scan.h"
#include "tiff/strip_reads.h"

namespace kvtiff::tools {

// What the command finds when it looks at a file itself.
struct Explanation {
  // The rule of the directory scan the file breaks, the same scan the
  // plug-in's parser runs; empty when the scan took the file (or never ran:
  // a file that is missing or not regular).
  std::optional<Refusal> refusal;
  // One line for a person; empty when the file shows nothing of the kind.
  std::string text;
};

// The reads frame rendering makes of the scanned file's strips, and the
// first that fails (tiff/strip_reads.h), over the file's size.
StripReadOutcome PlanFileReads(const DirectoryScan& scan, std::uint64_t fileSize);
// A read of that plan in words, "strip 2 (80 bytes at 8) runs past the end
// of the file (60 bytes)", which a read that fails ends with ", so its
// frame can't be drawn".
std::string DescribeStripRead(const StripRead& read, std::uint64_t fileSize);

// One line for a person: the file can't be opened (with the system's
// reason) or is not a regular file; it is not TIFF at all; the first rule of
// its first directory that it breaks, the same the plug-in's parser finds;
// a size over the limit; or a layout the information query takes but no
// frame request draws. Empty when the file shows nothing of the kind (the
// failure lies elsewhere, in its strips say). A file that is not regular is
// never opened; one that is, is opened without blocking.
Explanation ExplainFile(const std::string& path);
std::string ExplainRefusal(const std::string& path);

}  // namespace kvtiff::tools
