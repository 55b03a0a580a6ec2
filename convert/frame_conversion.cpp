/*
 * Decides who reads a frame's file and makes the bytes when it is the host. The directory is
 * scanned first; a file the plug-in takes within the limit, or refuses for a rule libtiff keeps
 * too, returns at once with the default route. The others go on to libtiff, which checks or
 * converts them.
 */
#include "convert/frame_conversion.h"

#include "plugin/image_info.h"
#include "system/file_bytes.h"
#include "system/local_file_source.h"
#include "tiff/directory_scan.h"

namespace kvtiff::tools {

FrameConversion ConvertFrameFile(const std::string& path, const ConversionRequest& request) {
  FrameConversion frame;
  std::string why;
  {
    // The source lives only in this block, so it is released before the path is read again below.
    const std::unique_ptr<LocalFileSource> file = LocalFileSource::Open(path, &why);
    if (!file) return frame;
    DirectoryScan scan;
    switch (ScanDirectory(*file, true, &scan)) {
      case ScanResult::kDone:
        if (!OverImportLimit(scan.fields.width, scan.fields.height)) return frame;
        if (!request.reduce) {
          // Sizes from 32768 up read as negative in the record.
          frame.route = FrameConversion::Route::kRefused;
          frame.converted.reason =
              OverLimitReason(static_cast<std::uint16_t>(scan.fields.width),
                              static_cast<std::uint16_t>(scan.fields.height), request.limit);
          return frame;
        }
        break;
      case ScanResult::kRefused: {
        // A file shorter than four bytes gives an empty span, which HostReadsPast can't take for
        // BigTIFF.
        std::uint8_t header[4] = {};
        const bool read = file->size() >= sizeof header && file->ReadAt(0, header, sizeof header);
        if (!HostReadsPast(scan.why, read ? std::span<const std::uint8_t>(header)
                                          : std::span<const std::uint8_t>())) {
          return frame;
        }
        break;
      }
      case ScanResult::kNoMemory:
        return frame;
    }
  }
  std::optional<std::vector<std::uint8_t>> bytes;
  if (request.checkOnly) {
    frame.converted = CheckTiffFile(path, request);
  } else {
    bytes = ReadFileBytes(path);
    if (!bytes) return frame;
    frame.converted = ConvertTiff(*bytes, request);
  }
  if (!frame.converted.done) {
    frame.route = FrameConversion::Route::kRefused;
    return frame;
  }
  frame.route = FrameConversion::Route::kConverted;
  if (request.checkOnly) return frame;
  frame.bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(frame.converted.file));
  // A moved-from vector's contents are unspecified; clearing it makes sure converted carries no
  // file.
  frame.converted.file.clear();
  return frame;
}

}  // namespace kvtiff::tools
