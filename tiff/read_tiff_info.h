// The TIFF header and first-directory parser.
#pragma once

#include <cstdint>

#include "host/types.h"
#include "tiff/directory_fields.h"

namespace kvtiff {

inline constexpr std::int16_t kParseDone = 0;
inline constexpr std::int16_t kParseNotTiff = 3;
inline constexpr std::int16_t kParseNoMemory = 4;

// Reads the header and first image directory of the open host file fileRef
// into a new TiffInfo block (host/tiff_info.h), validated: its invariants
// hold and, with readStrips, it has 1 to 8092 strips whose first offset is
// not 0. The directory's rules are those of tiff/directory_fields.h; a tag
// given more than once counts by its last entry.
//
// Returns kParseDone with the block's handle stored in *place; kParseNotTiff
// when the file can't be read, is not TIFF, or uses what the plug-in does not
// take; kParseNoMemory when a host block could not be had. On failure *place
// keeps what it held and every block the parser obtained is released.
//
// Cost: the header, the directory, and the values of the last entry of each
// tag whose values lie elsewhere are each read once; nothing else is read.
[[nodiscard]] std::int16_t ReadTiffInfo(std::int16_t fileRef, HostHandle* place,
                                        std::int16_t readStrips);
// The same, and the rule a refused file broke in *why (kind kNone when the
// result is not kParseNotTiff).
[[nodiscard]] std::int16_t ReadTiffInfo(std::int16_t fileRef, HostHandle* place,
                                        std::int16_t readStrips, Refusal* why);

}  // namespace kvtiff
