// Row expanders: blocks of rows of 8-bit levels, 8-bit palette indices or
// 1-bit pixels into 32-bit pixels, and the two steps that build grey pixels
// from their first byte. ConvertBand uses the grey and palette expanders;
// the others serve callers of their own.
//
// Pure routines over caller memory: they obtain nothing, keep nothing and
// report nothing. Each buffer comes with its length, and a block's rows lie
// from the buffer's first byte on. A call whose rows do not all lie within
// their buffers reads and writes nothing; a rowWidth or rowCount of 0 does
// nothing either.
//
// Where a block is walked downwards in memory (a negative stride), the walk
// begins at its highest row: with rowCount rows rowBytes apart, that row
// starts (rowCount - 1) x rowBytes into the buffer. Example: ExpandGreyRows
// of two source rows 10 11 and 20 21 (sourceRowBytes 2) into a destination
// of rowBytes 8 writes 20 20 20 00 21 21 21 00 at destination and
// 10 10 10 00 11 11 11 00 at destination + 8: the block comes out bottom-up.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvtiff {

// Rows of 8-bit grey levels to grey pixels v' v' v' 0, v' = v, or 255 - v
// when invert is nonzero. Source row r (r = 0..rowCount-1, topmost first) is
// the rowWidth bytes at source + r x sourceRowBytes; the rows are read from
// the last to the first, and destination row r, the 4 x rowWidth bytes at
// destination + r x rowBytes, receives source row rowCount - 1 - r.
// Needs (rowCount - 1) x sourceRowBytes + rowWidth <= sourceLength and
// (rowCount - 1) x rowBytes + 4 x rowWidth <= destinationLength.
void ExpandGreyRows(const std::uint8_t* source, std::size_t sourceLength, std::uint8_t* destination,
                    std::size_t destinationLength, std::uint16_t rowWidth, std::uint16_t rowCount,
                    std::uint16_t sourceRowBytes, std::uint16_t rowBytes, std::int16_t invert);

// Rows of 8-bit palette indices to pixels maps[512 + i], maps[256 + i],
// maps[i], 0. `maps` is 768 bytes: 256 red levels, 256 green, 256 blue.
// Source row r is the rowWidth bytes at source + r x rowWidth (one unbroken
// run); it is written as 4 x rowWidth bytes at destination +
// (rowCount - 1 - r) x rowBytes: the first source row fills the highest
// destination row. Needs rowCount x rowWidth <= sourceLength,
// (rowCount - 1) x rowBytes + 4 x rowWidth <= destinationLength and
// mapsLength >= 768.
void ExpandPaletteRows(const std::uint8_t* source, std::size_t sourceLength, std::uint16_t rowWidth,
                       std::uint16_t rowCount, std::uint8_t* destination,
                       std::size_t destinationLength, std::uint16_t rowBytes,
                       const std::uint8_t* maps, std::size_t mapsLength);

// Rows of 1-bit pixels to grey pixels L L L 0, L = 255 for a set bit and 0
// for a clear one, complemented when invert is nonzero. Source row r is the
// (rowWidth + 7) / 8 bytes at source + r x sourceRowBytes, its bits most
// significant first (the bits of a last byte beyond rowWidth are not used);
// the rows are read from the last to the first, and destination row r (the
// 4 x rowWidth bytes at destination + r x rowBytes) receives source row
// rowCount - 1 - r, as in ExpandGreyRows.
// Needs (rowCount - 1) x sourceRowBytes + (rowWidth + 7) / 8 <= sourceLength
// and (rowCount - 1) x rowBytes + 4 x rowWidth <= destinationLength.
void ExpandBitRows(const std::uint8_t* source, std::size_t sourceLength, std::uint8_t* destination,
                   std::size_t destinationLength, std::uint16_t rowWidth, std::uint16_t rowCount,
                   std::uint16_t sourceRowBytes, std::uint16_t rowBytes, std::int16_t invert);

// Puts source bytes into byte 0 of 32-bit pixels. Reads rowCount x rowWidth
// bytes from source as one run; row r's bytes go to bytes 4k (k < rowWidth)
// of the row at destination + (rowCount - 1 - r) x rowBytes: the first
// source row fills the highest row. Bytes 1, 2 and 3 of each pixel are not
// touched. Needs rowCount x rowWidth <= sourceLength and
// (rowCount - 1) x rowBytes + 4 x rowWidth - 3 <= destinationLength.
void ScatterToPixels(const std::uint8_t* source, std::size_t sourceLength, std::uint16_t rowWidth,
                     std::uint16_t rowCount, std::uint8_t* destination,
                     std::size_t destinationLength, std::uint16_t rowBytes);

// Makes pixels grey from their byte 0, in place: b0 x x x becomes b0 b0 b0 0,
// in the first 4 x rowWidth bytes of the rows at block + r x rowBytes,
// r = 0..rowCount-1, walked from the highest row down. Needs
// (rowCount - 1) x rowBytes + 4 x rowWidth <= blockLength. After
// ScatterToPixels into the same block, it turns 8-bit grey rows into a
// bottom-up block of grey pixels.
void SpreadFirstBytes(std::uint8_t* block, std::size_t blockLength, std::uint16_t rowWidth,
                      std::uint16_t rowCount, std::uint16_t rowBytes);

}  // namespace kvtiff
