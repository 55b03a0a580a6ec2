// LZW as the earliest TIFF writers stored it (compression 5 as well). The
// codes and the table are those of the usual form: 0-255 single bytes, 256
// clear, 257 end, strings from 258 up to 4095, each code after the first one
// that follows a clear adding the previous code's string extended by the
// first byte of the current one. Two things differ. Codes are packed least
// significant bit first: a code's lowest bit is the lowest unused bit of the
// current byte. And a code is 9 bits wide until the table's next free code
// reaches 512, then 10, 11 from 1024 and 12 from 2048, with no early change.
//
// Example: "abc" is clear, 97, 98, 99, end, all 9 bits wide. Laid out from
// the lowest bit up, 256 = 1 0000 0000 gives byte 0 its low 8 bits (0x00)
// and bit 0 of byte 1 its 9th; 97 = 0 0110 0001 takes bits 1-7 of byte 1
// (0xC3 with that bit) and bits 0-1 of byte 2, and so on; 45 bits in all:
//   00 C3 88 19 13 10 (the top 3 bits of the last byte are fill).
//
// A strip in this form starts with the bytes 0x00 and then one with its
// lowest bit set (a clear code written lowest bit first), where one in the
// usual form starts with 0x80.
#pragma once

#include <cstdint>

namespace kvtiff {

// Whether a strip of length bytes at source is in the old form: its first
// byte is 0 and the lowest bit of its second is set.
[[nodiscard]] bool IsOldStyleLzw(const std::uint8_t* source, std::uint32_t length);

// Expands one old-style LZW strip; the contract is LzwDecode's. Reads at most
// sourceLength bytes of source and writes at most destinationLength bytes of
// destination, in order from its first byte, leaving the rest alone.
// workArea is kLzwTableBytes of scratch memory aligned to 4 bytes; its
// contents on entry do not matter. Returns 1 when decoding ended normally
// (the end code, or the destination full), 0 on bad or missing data (a code
// beyond the next free one, a code equal to it right after a clear, a string
// code first after a clear, the source used up); what was written stays.
// Once the table holds 4096 codes nothing more is added and codes stay 12
// bits wide until a clear code.
[[nodiscard]] std::int16_t LzwDecodeOldStyle(const std::uint8_t* source, std::uint8_t* destination,
                                             std::uint32_t sourceLength,
                                             std::uint32_t destinationLength, void* workArea);
// The same, giving in `written` how many bytes from the destination's first
// one decoding wrote.
[[nodiscard]] std::int16_t LzwDecodeOldStyleCounted(const std::uint8_t* source,
                                                    std::uint8_t* destination,
                                                    std::uint32_t sourceLength,
                                                    std::uint32_t destinationLength, void* workArea,
                                                    std::uint32_t& written);

}  // namespace kvtiff
