// Further pixel converters and content tests, beside the band conversion.
//
// Pure routines over caller memory: they obtain nothing, keep nothing and
// report no error. They take no buffer lengths; each contract below says
// exactly which bytes the count arguments make it read and write, and the
// caller keeps those inside its buffers.
//
// Packed samples of b bits (1, 2 or 4) run from the most significant bit of
// the first byte: sample j lies in byte j x b / 8, the first sample of a byte
// in its highest bits. Example: the bytes 1B E4 hold the 2-bit samples
// 0 1 2 3 3 2 1 0; scaled (v x 85) they become 00 55 AA FF FF AA 55 00.
// Scaling spreads a value over the byte range: 4-bit v x 17, 2-bit v x 85,
// 1-bit v x 255. Sample indices stay within 0..32767.
#pragma once

#include <cstdint>

namespace kvtiff {

// Content tests over a block of rowCount rows of rowWidth 32-bit pixels,
// row r at buffer + r x rowBytes (rowBytes >= 4 x rowWidth). They read at
// most the 4 x rowWidth bytes at the start of each row, and stop at the
// first pixel that decides the answer. A block with no rows or no pixels
// reads nothing and answers as a scan that met no deciding pixel: 1 from
// AllPixelsGrey and FirstBytesBilevel (every pixel, of none, passed), 0
// from AnyFirstByteSet (no byte 0 was set).
//
// 1 when bytes 1, 2 and 3 of every pixel are equal (byte 0 is not looked at).
std::int16_t AllPixelsGrey(const std::uint8_t* buffer, std::uint16_t rowCount,
                           std::uint16_t rowWidth, std::uint16_t rowBytes);
// 1 when byte 0 of every pixel is 0 or 255.
std::int16_t FirstBytesBilevel(const std::uint8_t* buffer, std::uint16_t rowCount,
                               std::uint16_t rowWidth, std::uint16_t rowBytes);
// 1 when byte 0 of some pixel is not 0.
std::int16_t AnyFirstByteSet(const std::uint8_t* buffer, std::uint16_t rowCount,
                             std::uint16_t rowWidth, std::uint16_t rowBytes);

// Rows of 1-bit pixels to grey pixels L L L 0, L = 255 for a set bit and 0
// for a clear one, complemented when invert is nonzero. Source row r
// (r = 0..rowCount-1) is the (rowWidth + 7) / 8 bytes at
// source - r x sourceRowBytes, its bits most significant first (the bits of
// a last byte beyond rowWidth are not used); it is written as 4 x rowWidth
// bytes at destination + r x rowBytes. So `source` is the block's last row
// and destination row r receives source row rowCount - 1 - r.
void ExpandBitRows(const std::uint8_t* source, std::uint8_t* destination, std::uint16_t rowWidth,
                   std::uint16_t rowCount, std::uint16_t sourceRowBytes, std::uint16_t rowBytes,
                   std::int16_t invert);

// Puts source bytes into byte 0 of 32-bit pixels. Reads rowCount x rowWidth
// bytes from source as one run; row r's bytes go to bytes 4k (k < rowWidth)
// of the row at destination - r x rowBytes: rows walk DOWN in memory from
// `destination`. Bytes 1, 2 and 3 of each pixel are not touched.
void ScatterToPixels(const std::uint8_t* source, std::uint16_t rowWidth, std::uint16_t rowCount,
                     std::uint8_t* destination, std::uint16_t rowBytes);

// Makes pixels grey from their byte 0, in place: b0 x x x becomes b0 b0 b0 0.
// Reads and writes the 4 x rowWidth bytes at blockEnd - (r + 1) x rowBytes
// for r = 0..rowCount-1: the rows just below blockEnd, walked DOWN in memory.
// With destination at a block's highest row, ScatterToPixels followed by
// SpreadFirstBytes with blockEnd = destination + rowBytes turns 8-bit grey
// rows into a bottom-up block of grey pixels.
void SpreadFirstBytes(std::uint8_t* blockEnd, std::uint16_t rowWidth, std::uint16_t rowCount,
                      std::uint16_t rowBytes);

// Writes 4-bit samples start .. start + sampleCount - 1 of the run at source
// as sampleCount bytes 0..15 at destination. Reads source bytes start / 2
// through (start + sampleCount - 1) / 2.
void UnpackNibbles(const std::uint8_t* source, std::uint8_t* destination, std::uint16_t sampleCount,
                   std::uint16_t start);
// The same for 2-bit samples: sampleCount bytes 0..3, reading source bytes
// start / 4 through (start + sampleCount - 1) / 4.
void UnpackBitPairs(const std::uint8_t* source, std::uint8_t* destination,
                    std::uint16_t sampleCount, std::uint16_t start);

// Packs the low halves of sampleCount source bytes into a 4-bit run: writes
// (sampleCount + 1) / 2 bytes, the last one's low half 0 when sampleCount is
// odd.
void PackNibbles(const std::uint8_t* source, std::uint8_t* destination, std::uint16_t sampleCount);

// Picks sampleCount samples from each of rowCount rows: in row r, samples
// i = start, start + step, start + 2 x step, ... (16-bit sums) of the run at
// source + r x sourceRowBytes, each written as one byte (scaled when scale
// is nonzero) to the sampleCount bytes at destination + r x
// destinationRowBytes. Reads, in each row, only the bytes that hold those
// samples: byte i / 2 (nibbles), i / 4 (bit pairs) or i / 8 (bits).
void ExtractNibbles(const std::uint8_t* source, std::uint8_t* destination, std::uint16_t rowCount,
                    std::uint16_t sampleCount, std::uint16_t start, std::uint16_t step,
                    std::int32_t sourceRowBytes, std::int32_t destinationRowBytes,
                    std::uint8_t scale);
void ExtractBitPairs(const std::uint8_t* source, std::uint8_t* destination, std::uint16_t rowCount,
                     std::uint16_t sampleCount, std::uint16_t start, std::uint16_t step,
                     std::int32_t sourceRowBytes, std::int32_t destinationRowBytes,
                     std::uint8_t scale);
void ExtractBits(const std::uint8_t* source, std::uint8_t* destination, std::uint16_t rowCount,
                 std::uint16_t sampleCount, std::uint16_t start, std::uint16_t step,
                 std::int32_t sourceRowBytes, std::int32_t destinationRowBytes, std::uint8_t scale);

// accumulator byte a becomes (2a + p) mod 256, p the plane byte at the same
// place. Reads the rowWidth bytes at plane + r x rowBytes and reads and
// writes those at accumulator + r x rowBytes, r = 0..rowCount-1. Fed one
// unscaled ExtractBits plane after another, most significant first, it
// builds the samples' values.
void AccumulateBitPlane(const std::uint8_t* plane, std::uint8_t* accumulator,
                        std::uint16_t rowCount, std::uint16_t rowWidth, std::uint16_t rowBytes);

// Adds 128 mod 256 to the sampleCount bytes at buffer + k x step (signed
// 8-bit samples to unsigned ones offset by 128, and back). With step 0 the
// one byte is flipped sampleCount times.
void FlipSignBits(std::uint8_t* buffer, std::uint16_t step, std::uint32_t sampleCount);

// Splits sampleCount 5-5-5 pixels, 16-bit little-endian values read from the
// 2 x sampleCount bytes at source, into three planes of sampleCount bytes:
// bits 10-14 to firstPlane, 5-9 to secondPlane, 0-4 to thirdPlane, each
// 5-bit x as x x 8 + x / 4 (0 -> 0, 31 -> 255). Bit 15 is ignored.
void Split555Pixels(const std::uint8_t* source, std::uint8_t* firstPlane, std::uint8_t* secondPlane,
                    std::uint8_t* thirdPlane, std::uint16_t sampleCount);

}  // namespace kvtiff
