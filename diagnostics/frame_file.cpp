#include "diagnostics/frame_file.h"

#include <algorithm>
#include <memory>

#include "diagnostics/refusal_reason.h"
#include "system/local_file_source.h"
#include "system/system_io.h"
#include "tiff/directory_scan.h"
#include "tiff/tiff_tags.h"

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
  facts.associatedAlpha = EntryValue(scan, kTagExtraSamples) == 1u;
  if (const std::optional<std::uint32_t> value = EntryValue(scan, kTagOrientation)) {
    facts.orientation = static_cast<int>(std::min<std::uint32_t>(*value, 0xFFFF));
  }
  // The reads a frame of it makes: one that fails for bytes the file lacks,
  // or that the file holds only in part, says it is not whole yet; strips
  // that claim no bytes at all are a rule the file breaks.
  const StripReadOutcome reads = PlanFileReads(scan, facts.size);
  const StripRead& missing =
      reads.failure.kind == StripRead::kFails ? reads.failure : reads.shortRead;
  if (missing.kind != StripRead::kNoMore) {
    facts.reason = DescribeStripRead(missing, facts.size);
    if (missing.fault != StripReadFault::kNoBytes) return facts;
  }
  facts.whole = true;
  return facts;
}

}  // namespace kvtiff::tools
