// Queries over the content of a block of 32-bit pixels: are they grey, is their
// first byte bilevel, is any first byte set.
//
// Pure routines over caller memory. The block is rowCount rows of rowWidth
// pixels, row r at buffer + r x rowBytes (rowBytes >= 4 x rowWidth); each
// query reads at most the 4 x rowWidth bytes at the start of each row and
// stops at the first pixel that decides the answer.
//
// Answers: 1 or 0 as below; -1, with nothing read, when the block does not
// lie within the bufferLength bytes at buffer (it needs
// (rowCount - 1) x rowBytes + 4 x rowWidth of them). A block with no rows or no pixels reads
// nothing and answers as a scan that met no deciding pixel: 1 from AllPixelsGrey and
// FirstBytesBilevel (every pixel, of none, passed), 0 from AnyFirstByteSet
// (no byte 0 was set).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvtiff {

// 1 when bytes 1, 2 and 3 of every pixel are equal (byte 0 is not looked at).
[[nodiscard]] std::int16_t AllPixelsGrey(const std::uint8_t* buffer, std::size_t bufferLength,
                                         std::uint16_t rowCount, std::uint16_t rowWidth,
                                         std::uint16_t rowBytes);
// 1 when byte 0 of every pixel is 0 or 255.
[[nodiscard]] std::int16_t FirstBytesBilevel(const std::uint8_t* buffer, std::size_t bufferLength,
                                             std::uint16_t rowCount, std::uint16_t rowWidth,
                                             std::uint16_t rowBytes);
// 1 when byte 0 of some pixel is not 0.
[[nodiscard]] std::int16_t AnyFirstByteSet(const std::uint8_t* buffer, std::size_t bufferLength,
                                           std::uint16_t rowCount, std::uint16_t rowWidth,
                                           std::uint16_t rowBytes);

}  // namespace kvtiff
