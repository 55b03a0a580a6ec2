// The host's records as the plug-in sees them: byte blocks with fields at
// fixed offsets. Each record's offsets and size live here, beside the typed
// accessors that read them.
#pragma once

#include <cstdint>

#include "common/bytes.h"
#include "host/types.h"

namespace kvtiff {

inline Rect LoadRect(const std::uint8_t* p) {
  return Rect{LoadI16(p), LoadI16(p + 2), LoadI16(p + 4), LoadI16(p + 6)};
}
inline void StoreRect(std::uint8_t* p, const Rect& r) {
  StoreI16(p, r.left);
  StoreI16(p + 2, r.top);
  StoreI16(p + 4, r.right);
  StoreI16(p + 6, r.bottom);
}
inline constexpr std::uint32_t kRectSize = 8;

// FileSpec: where a file lies. volumeRef and directoryId are only handed back
// to HostOpenNamedFile; name is a zero-terminated path of the form that
// OpenFile takes ("C:\clips\CLIP007.TIF").
namespace file_spec {
inline constexpr std::uint32_t kVolumeRef = 0;    // int16
inline constexpr std::uint32_t kDirectoryId = 2;  // int32
inline constexpr std::uint32_t kName = 6;         // char[260]
inline constexpr std::uint32_t kNameSize = 260;
inline constexpr std::uint32_t kSize = 266;
}  // namespace file_spec

// ImportFileRecord: the host's record of one imported file. Only these fields
// belong to the plug-in's view; the host may keep more around them.
namespace import_record {
inline constexpr std::uint32_t kFileSpec = 6;       // FileSpec, 266 bytes
inline constexpr std::uint32_t kInfo = 292;         // ImageInfoBlock copy, 22 bytes
inline constexpr std::uint32_t kTypeCode = 314;     // int32
inline constexpr std::uint32_t kStillImage = 322;   // uint8
inline constexpr std::uint32_t kDescription = 334;  // HostHandle of a TiffInfo, or 0
inline constexpr std::uint32_t kSize = 338;         // bytes the plug-in may touch
}  // namespace import_record

// HostGlobals: the host's global block.
namespace host_globals {
inline constexpr std::uint32_t kTypeTable = 54;   // HostHandle of the TypeTable
inline constexpr std::uint32_t kBandMapId = 139;  // int16, at an odd offset
inline constexpr std::uint32_t kSize = 141;
}  // namespace host_globals

// TypeTable: lastIndex, then lastIndex + 1 TypeEntry items of 14 bytes; the
// layout of the XREF resource from its offset 2 on.
namespace type_table {
inline constexpr std::uint32_t kLastIndex = 0;  // int16
inline constexpr std::uint32_t kEntries = 2;
inline constexpr std::uint32_t kEntrySize = 14;
inline constexpr std::uint32_t kEntryTypeCode = 0;  // int32
inline constexpr std::uint32_t kEntryFlags = 12;    // uint16
inline constexpr std::uint16_t kSequenceFlag = 2;   // the type is a numbered sequence
}  // namespace type_table

// PixelMap: a picture of 32-bit pixels. The plug-in reads rowBytes and the
// pixel data; the rest of the header is the host's (see hostsim).
namespace pixel_map {
inline constexpr std::uint32_t kRowBytes = 12;  // int16
inline constexpr std::uint32_t kPixels = 16;
// The band map: 32 rows, bottom-up, pixel data of at least 32764 bytes.
inline constexpr std::int32_t kBandMapRows = 32;
}  // namespace pixel_map

// ImageInfoBlock: what XGETINFO answers.
namespace image_info {
inline constexpr std::uint32_t kBounds = 0;         // RECT
inline constexpr std::uint32_t kDuration = 8;       // int32
inline constexpr std::uint32_t kDepth = 12;         // int16
inline constexpr std::uint32_t kReadFromFile = 14;  // int16
inline constexpr std::uint32_t kSize = 22;
}  // namespace image_info

// VideoRequest: the 18-byte parameter block of XGETVIDEO, passed by value.
struct VideoRequest {
  std::uint8_t bytes[18];
};
namespace video_request {
inline constexpr std::uint32_t kDestRect = 6;    // HostAddress of a RECT
inline constexpr std::uint32_t kDestMapId = 10;  // int16
inline constexpr std::uint32_t kImportId = 12;   // int16
inline constexpr std::uint32_t kTime = 14;       // int32
inline constexpr std::uint32_t kSize = 18;
}  // namespace video_request

}  // namespace kvtiff
