// LZW as TIFF uses it (compression 5). A strip is a sequence of codes packed
// most significant bit first. Codes 0-255 stand for single bytes, 256 clears
// the table, 257 ends the strip, and each code after the first one that
// follows a clear adds a string to the table, from 258 up to 4095: the
// previous code's string extended by the first byte of the current one. A
// code is 9 bits wide until the table's next free code reaches 511, then 10,
// 11 from 1023 and 12 from 2047 (one code earlier than strictly needed).
//
// Example: "abc" is clear, 97, 98, 99, end, all 9 bits wide:
//   100000000 001100001 001100010 001100011 100000001, then 000 to fill the
//   last byte: 80 18 4C 46 38 08.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/band_decoder.h"

namespace kvtiff {

// Bytes of the caller-supplied work area that LzwDecode and LzwEncode format
// as their string table.
inline constexpr std::uint32_t kLzwTableBytes = 32764;

inline constexpr std::uint16_t kLzwHashSlots = 8179;  // prime
inline constexpr std::uint16_t kLzwMaxCodes = 4096;
inline constexpr std::uint16_t kLzwFirstStringCode = 258;

// One string of the table: the string of `prefix` followed by `suffix`.
// `prefix` is -1 for the single bytes and for the clear and end codes, whose
// `suffix` is the code itself.
struct LzwEntry {
  std::int16_t prefix;
  std::uint16_t suffix;
};

// The work area as LzwEncode formats it: the strings made so far and an
// index to find them by. LzwDecode lays the same memory out its own way.
// Nothing in it survives a call.
struct LzwTable {
  std::uint16_t codeWidth;  // width of the next code written, 9 to 12
  std::uint16_t clearCode;  // 256
  std::uint16_t endCode;    // 257
  std::uint16_t nextCode;   // code of the next string added, at most 4096
  std::int16_t prevCode;    // the longest match so far; -1 for none
  // Open addressing into entries: a string code, or 0 for an empty slot.
  std::uint16_t hashSlots[kLzwHashSlots];
  LzwEntry entries[kLzwMaxCodes];
};
static_assert(sizeof(LzwTable) <= kLzwTableBytes);

// Formats workArea (kLzwTableBytes, 4-byte aligned) as an empty table: every
// field zero, then the header fields and the entries of the 256 literals and
// the clear and end codes.
LzwTable& LzwResetTable(void* workArea);

// Adds the string of prevCode followed by byte as code nextCode, and widens
// codeWidth once the code added is 511, 1023 or 2047: a decoder learns of
// each code one code later and widens after reading the same code. Does
// nothing once the table holds 4096 codes.
void LzwAddString(LzwTable& table, std::uint8_t byte);

// Returns the code of the string of prevCode followed by byte, or -1 when the
// table lacks it; in that case the empty hash slot found is reserved for
// nextCode, which the caller is expected to add next. Returns -1 without
// reserving when prevCode is -1 or the table is full.
[[nodiscard]] std::int16_t LzwFindString(LzwTable& table, std::uint8_t byte);

// Expands one LZW strip. Reads at most sourceLength bytes of source and
// writes at most destinationLength bytes of destination. workArea is
// kLzwTableBytes of scratch memory, aligned to 4 bytes; its contents on entry
// do not matter. Returns 1 when decoding ended normally (end code, or the
// destination full), 0 on bad or missing data; what was written stays.
[[nodiscard]] std::int16_t LzwDecode(const std::uint8_t* source, std::uint8_t* destination,
                                     std::uint32_t sourceLength, std::uint32_t destinationLength,
                                     void* workArea);

// A strip decoded a band at a time, into a window of the caller's that holds
// the band and what later codes can still copy from (the strings of the
// table in use), rather than the whole strip, from a source given in
// pieces: the same bytes as LzwDecode gives for the whole source, with the
// same stops. workArea is kLzwTableBytes, aligned to 8 bytes, and holds the
// table and the decoder's place between calls.
//
// Room a window needs past the end of a band: the last string decoded may
// run past it.
inline constexpr std::uint32_t kLzwBandSlack = 4096 + 16;

struct LzwBand {
  std::uint32_t offset;   // where in the window the band's bytes begin
  std::uint32_t decoded;  // how many of them decoding wrote; the rest are scratch
  std::uint32_t needed;   // 0, or the window's capacity this band needs
  bool wantsSource;       // the piece of source is used up
};

// Starts decoding a strip of stripLength bytes.
void LzwBandsBegin(void* workArea, std::uint32_t stripLength);

// Gives the source's next piece, which stays in place until the next piece
// is given: the bytes of the last piece from LzwBandsSourceUsed on, then
// those that follow them, `last` when the source ends with it.
void LzwBandsSource(void* workArea, const std::uint8_t* piece, std::uint32_t length, bool last);
[[nodiscard]] std::uint32_t LzwBandsSourceUsed(void* workArea);

// Decodes the strip's next bandBytes bytes into window, which has capacity
// bytes and holds the first LzwBandsWindowUsed bytes the last call left.
// When the window is too small, decodes nothing and gives `needed`: the
// caller moves the bytes used to a window of that capacity or more, and
// asks for the same band again; likewise, once the source is given on,
// when the band wants source. Bytes a band was not decoded for (the strip
// ended or is damaged) count as decoded 0 bytes; past the strip's length
// nothing is decoded.
[[nodiscard]] LzwBand LzwBandsNext(void* workArea, std::uint8_t* window, std::uint32_t capacity,
                                   std::uint32_t bandBytes);
[[nodiscard]] std::uint32_t LzwBandsWindowUsed(void* workArea);

// LzwDecode's result for the strip, once a band has come short of its
// bytes; 1 until then.
[[nodiscard]] std::int16_t LzwBandsResult(void* workArea);

// A strip of either flavour (this one, or an early writer's: see
// lzw_old_style.h) a band at a time, from the LZW calls above: the usual
// flavour decoded band by band into the window, an early writer's gathered
// and decoded whole. The bytes LzwDecode or LzwDecodeOldStyle give for the
// strip whole.
extern const BandDecoder kLzwBands;

// A destination capacity that LzwEncode always fits into for sourceLength
// bytes: 12 bits for each byte, for the leading clear code, the end code and
// each table reset, rounded up. Saturates at 0xFFFFFFFF for sources over
// about 2.8 GB, which may not fit any 32-bit capacity.
std::uint32_t LzwEncodeBound(std::uint32_t sourceLength);

// Compresses sourceLength bytes of source into a strip that LzwDecode reads
// back: a clear code, the codes, a new table (clear code) each time 3835
// strings have been added, the end code, zero bits to fill the last byte.
// The end code has the width at which a decoder reads it, also when the last
// data code widens the decoder's codes. workArea as for LzwDecode. Writes at most
// destinationCapacity bytes. Returns true with outputCount the strip's length, or false when the
// capacity was too small, with outputCount the whole bytes written so far.
[[nodiscard]] bool LzwEncode(const std::uint8_t* source, std::uint8_t* destination,
                             std::uint32_t sourceLength, std::uint32_t destinationCapacity,
                             std::uint32_t& outputCount, void* workArea);

}  // namespace kvtiff
