#include "diagnostics/frame_file.h"

#include <algorithm>
#include <memory>

#include "common/bytes.h"
#include "diagnostics/refusal_reason.h"
#include "system/local_file_source.h"
#include "system/system_io.h"
#include "tiff/directory_scan.h"
#include "tiff/tiff_info.h"

namespace kvtiff::tools {

FrameFileFacts InspectFrameFile(const std::string& path) {
  FrameFileFacts facts;
  std::unique_ptr<LocalFileSource> source = LocalFileSource::Open(path, &facts.reason);
  if (!source) return facts;
  if (const std::optional<FileState> state = StateOfFile(path)) {
    facts.modified = state->modified;
    facts.ageMilliseconds = state->ageMilliseconds;
  }
  facts.size = source->size();
  DirectoryScan scan;
  switch (ScanDirectory(*source, true, &scan)) {
    case ScanResult::kNoMemory:
      facts.reason = "memory ran out";
      return facts;
    case ScanResult::kRefused:
      // Refused for a rule it breaks, the file is whole: drawing it says
      // why. Refused for bytes it lacks (a header, a directory or values
      // past the end), it may be one still being written.
      facts.whole =
          scan.why.kind != RefusalKind::kNotTiff && scan.why.kind != RefusalKind::kUnreadable;
      facts.reason = ExplainRefusal(path);
      return facts;
    case ScanResult::kDone:
      break;
  }
  facts.directoryRead = true;
  facts.samplesPerPixel = scan.fields.samplesPerPixel;
  if (const std::optional<std::uint32_t> value = EntryValue(scan, kTagOrientation)) {
    facts.orientation = static_cast<int>(std::min<std::uint32_t>(*value, 0xFFFF));
  }
  for (std::int32_t i = 0; scan.strips != nullptr && i < scan.fields.stripCount; ++i) {
    const std::uint8_t* entry =
        scan.strips + static_cast<std::size_t>(i) * tiff_info::kStripEntrySize;
    const std::uint64_t end = std::uint64_t{LoadU32(entry + tiff_info::kStripOffset)} +
                              LoadU32(entry + tiff_info::kStripByteCount);
    if (end > facts.size) {
      facts.reason = "strip " + std::to_string(i) + " ends at byte " + std::to_string(end) +
                     ", past the end of the file (" + std::to_string(facts.size) + " bytes)";
      return facts;
    }
  }
  facts.whole = true;
  return facts;
}

}  // namespace kvtiff::tools
