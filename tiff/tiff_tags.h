// The TIFF field types and tags this system reads or writes.
#pragma once

#include <cstdint>

namespace kvtiff {

inline constexpr std::uint16_t kTypeShort = 3;
inline constexpr std::uint16_t kTypeLong = 4;
inline constexpr std::uint16_t kTypeRational = 5;
// Bytes of one SHORT and one LONG value.
inline constexpr std::uint32_t kShortBytes = 2;
inline constexpr std::uint32_t kLongBytes = 4;

inline constexpr std::uint16_t kTagImageWidth = 256;
inline constexpr std::uint16_t kTagImageLength = 257;
inline constexpr std::uint16_t kTagBitsPerSample = 258;
inline constexpr std::uint16_t kTagCompression = 259;
inline constexpr std::uint16_t kTagPhotometric = 262;
inline constexpr std::uint16_t kTagFillOrder = 266;
inline constexpr std::uint16_t kTagStripOffsets = 273;
inline constexpr std::uint16_t kTagSamplesPerPixel = 277;
inline constexpr std::uint16_t kTagRowsPerStrip = 278;
inline constexpr std::uint16_t kTagStripByteCounts = 279;
inline constexpr std::uint16_t kTagXResolution = 282;
inline constexpr std::uint16_t kTagYResolution = 283;
inline constexpr std::uint16_t kTagPlanarConfig = 284;
inline constexpr std::uint16_t kTagResolutionUnit = 296;
inline constexpr std::uint16_t kTagPredictor = 317;
inline constexpr std::uint16_t kTagColorMap = 320;
// Tiles in place of strips, which the plug-in does not draw.
inline constexpr std::uint16_t kTagTileWidth = 322;
inline constexpr std::uint16_t kTagTileLength = 323;
inline constexpr std::uint16_t kTagTileOffsets = 324;
inline constexpr std::uint16_t kTagTileByteCounts = 325;
inline constexpr std::uint16_t kTagExtraSamples = 338;

// Bytes of a directory entry: tag, type, count, value or offset.
inline constexpr std::uint32_t kEntryBytes = 12;
inline constexpr std::uint32_t kEntryType = 2;   // uint16
inline constexpr std::uint32_t kEntryCount = 4;  // uint32
inline constexpr std::uint32_t kEntryValue = 8;  // 4 bytes: the values, or their offset

}  // namespace kvtiff
