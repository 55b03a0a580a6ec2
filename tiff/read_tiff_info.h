// The TIFF header and first-directory parser.
#pragma once

#include <cstdint>

#include "host/types.h"

namespace kvtiff {

inline constexpr std::int16_t kParseDone = 0;
inline constexpr std::int16_t kParseNotTiff = 3;
inline constexpr std::int16_t kParseNoMemory = 4;

// Reads the header and first image directory of the open host file fileRef
// into a new TiffInfo block (tiff/tiff_info.h), validated: its invariants
// hold and, with readStrips, it has 1 to 8092 strips whose first offset is
// not 0.
//
// Returns kParseDone with the block's handle stored in *place; kParseNotTiff
// when the file can't be read, is not TIFF, or uses what the plug-in does not
// take; kParseNoMemory when a host block could not be had. On failure *place
// keeps what it held and every block the parser obtained is released.
std::int16_t ReadTiffInfo(std::int16_t fileRef, HostHandle* place, std::int16_t readStrips);

// Byte reversal in place: two bytes, and four (b0 b1 b2 b3 -> b3 b2 b1 b0).
void SwapShort(void* value);
void SwapLong(void* value);

// Values of a 12-byte directory entry whose tag, type and count are already
// in machine order; the value field (bytes 8-11) is still in file order.
// Both return 0 and store the value, or 1 and store nothing.
// GetShortValue: a SHORT with count 1.
std::int16_t GetShortValue(const std::uint8_t* entry, std::int16_t* value, bool swapBytes);
// GetShortOrLongValue: a SHORT or LONG with count 1; stores the low 16 bits.
std::int16_t GetShortOrLongValue(const std::uint8_t* entry, std::int16_t* value, bool swapBytes);

}  // namespace kvtiff
