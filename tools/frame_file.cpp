/*
 * Tells whether a TIFF file's bytes are all there yet, and picks up its Orientation, size and
 * modification time. ExplainFile runs the scan and hands it to a callback that measures how far
 * the strips reach; the code after it weighs that against the file's size, or the kind of refusal
 * when no directory was read.
 */
#include "tools/frame_file.h"

#include <sys/stat.h>

#include <algorithm>

#include "common/bytes.h"
#include "tiff/directory_scan.h"
#include "tiff/tiff_info.h"
#include "tools/refusal_reason.h"

namespace kvtiff::tools {

FrameFileFacts InspectFrameFile(const std::string& path) {
  FrameFileFacts facts;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    facts.size = static_cast<std::uint64_t>(st.st_size);
    facts.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  std::uint64_t stripsEnd = 0;
  std::uint64_t scannedSize = 0;
  const Explanation e = ExplainFile(path, [&](const DirectoryScan& scan, std::uint64_t size) {
    facts.directoryRead = true;
    scannedSize = size;
    if (const std::optional<std::uint32_t> value = EntryValue(scan, kTagOrientation)) {
      // Capped while still unsigned, so a LONG of 4294967295 becomes 65535 and not a negative int.
      facts.orientation = static_cast<int>(std::min<std::uint32_t>(*value, 0xFFFF));
    }
    for (std::int32_t i = 0; scan.strips != nullptr && i < scan.fields.stripCount; ++i) {
      const std::uint8_t* entry =
          scan.strips + static_cast<std::size_t>(i) * tiff_info::kStripEntrySize;
      // Added in 64 bits: an offset of 4294967295 plus 1 byte must not wrap round to 0.
      const std::uint64_t end = std::uint64_t{LoadU32(entry + tiff_info::kStripOffset)} +
                                LoadU32(entry + tiff_info::kStripByteCount);
      // stripsEnd still lies within the size only until the first strip beyond it, so the reason
      // names that one. In 2048 bytes, ends of 1024, 4096 and 6000 report strip 1.
      if (end > size && stripsEnd <= size) {
        facts.reason = "strip " + std::to_string(i) + " ends at byte " + std::to_string(end) +
                       ", past the end of the file (" + std::to_string(size) + " bytes)";
      }
      stripsEnd = std::max(stripsEnd, end);
    }
  });
  if (facts.directoryRead && stripsEnd <= scannedSize) {
    facts.whole = true;
    facts.reason = e.text;
  } else if (!facts.directoryRead) {
    // A file the scan refuses is whole unless what it lacks is bytes: a
    // header or a directory, or values, that the file does not hold yet.
    const bool cutShort = !e.refusal || e.refusal->kind == RefusalKind::kNotTiff ||
                          e.refusal->kind == RefusalKind::kUnreadable;
    facts.whole = !cutShort;
    facts.reason = e.text;
  }
  return facts;
}

}  // namespace kvtiff::tools
