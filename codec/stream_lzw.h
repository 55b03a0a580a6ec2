// A second LZW codec for whole buffers, self-contained, writing and reading
// the same code streams as LzwEncode and LzwDecode: codes of 9 to 12 bits,
// most significant bit first, clear 256, end 257, strings from 258, the width
// growing one code early. Its table is a tree of strings, each node linked to
// the newest string that extends it by one byte and to its next older
// sibling; codes are put and got at computed bit positions.
//
// Example: "abc" is clear, 97, 98, 99, end, 9 bits each, at bit positions 0,
// 9, 18, 27 and 36: 80 18 4C 46 38 08, the last 3 bits zero.
#pragma once

#include <cstdint>

namespace kvtiff {

inline constexpr std::uint32_t kStreamLzwNodeCount = 4096;

// One string of the table, indexed by its code: the string of `prefix`
// followed by `suffix`. The strings one byte longer than this one form a
// list from `firstChild` (the newest) through `nextSibling`. -1 for none.
struct StreamLzwNode {
  std::int16_t prefix;
  std::int16_t suffix;
  std::int16_t firstChild;
  std::int16_t nextSibling;
};

// A destination capacity that StreamLzwEncode always fits into for
// sourceLength bytes (the same as LzwEncodeBound). Saturates at 0xFFFFFFFF
// for sources over about 2.8 GB.
std::uint32_t StreamLzwEncodeBound(std::uint32_t sourceLength);

// Compresses sourceLength bytes of source. nodes is the caller's table of
// kStreamLzwNodeCount entries; its contents on entry do not matter. Writes at
// most destinationCapacity bytes. Returns true with outputCount the stream's
// length, or false when the capacity was too small, with outputCount the
// bytes written so far (the last one perhaps holding only part of a code).
[[nodiscard]] bool StreamLzwEncode(const std::uint8_t* source, std::uint8_t* destination,
                                   std::uint32_t sourceLength, std::uint32_t destinationCapacity,
                                   std::uint32_t& outputCount, StreamLzwNode* nodes);

// Expands a code stream of sourceLength bytes into at most destinationLength
// bytes. nodes as for StreamLzwEncode. Returns 1 on the end code or as soon
// as the destination is full (at once for a destinationLength of 0, writing
// nothing), 0 when a code is bad (above 257 as the first after a clear,
// beyond the next free code later) or the stream ends first; what was
// written stays, and nothing past it is touched.
[[nodiscard]] std::uint8_t StreamLzwDecode(const std::uint8_t* source, std::uint8_t* destination,
                                           std::uint32_t sourceLength,
                                           std::uint32_t destinationLength, StreamLzwNode* nodes);

}  // namespace kvtiff
