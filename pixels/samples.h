// Sample routines: packed runs of 1-, 2- and 4-bit samples unpacked, packed
// and picked out into bytes; bit planes combined; signed samples flipped;
// 5-5-5 pixels split into planes.
//
// Pure routines over caller memory: they obtain nothing, keep nothing and
// report nothing. Each buffer comes with its length; a call that would
// read or write a byte beyond one reads and writes nothing. A count of 0
// does nothing.
//
// Packed samples of b bits (1, 2 or 4) run from the most significant bit of
// the first byte: sample j lies in byte j x b / 8, the first sample of a byte
// in its highest bits. Example: the bytes 1B E4 hold the 2-bit samples
// 0 1 2 3 3 2 1 0; scaled (v x 85) they become 00 55 AA FF FF AA 55 00.
// Scaling spreads a value over the byte range: 4-bit v x 17, 2-bit v x 85,
// 1-bit v x 255. Sample indices stay within 0..32767.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvtiff {

// Writes 4-bit samples start .. start + sampleCount - 1 of the run at source
// as sampleCount bytes 0..15 at destination. Reads source bytes start / 2
// through (start + sampleCount - 1) / 2, so needs sourceLength above the
// last of them.
void UnpackNibbles(const std::uint8_t* source, std::size_t sourceLength, std::uint8_t* destination,
                   std::size_t destinationLength, std::uint16_t sampleCount, std::uint16_t start);
// The same for 2-bit samples: sampleCount bytes 0..3, reading source bytes
// start / 4 through (start + sampleCount - 1) / 4.
void UnpackBitPairs(const std::uint8_t* source, std::size_t sourceLength, std::uint8_t* destination,
                    std::size_t destinationLength, std::uint16_t sampleCount, std::uint16_t start);

// Packs the low halves of sampleCount source bytes into a 4-bit run: writes
// (sampleCount + 1) / 2 bytes, the last one's low half 0 when sampleCount is
// odd.
void PackNibbles(const std::uint8_t* source, std::size_t sourceLength, std::uint8_t* destination,
                 std::size_t destinationLength, std::uint16_t sampleCount);

// Picks sampleCount samples from each of rowCount rows: in row r, samples
// i = start, start + step, start + 2 x step, ... (16-bit sums) of the run at
// the row's start, each written as one byte (scaled when scale is nonzero)
// to the sampleCount bytes at the destination row's start. Rows follow one
// another sourceRowBytes and destinationRowBytes apart, either of which may
// be negative (rows walked downwards from the highest one). Each source row
// needs the bytes from its start through the one that holds the highest
// index reached: byte i / 2 (nibbles), i / 4 (bit pairs) or i / 8 (bits).
void ExtractNibbles(const std::uint8_t* source, std::size_t sourceLength, std::uint8_t* destination,
                    std::size_t destinationLength, std::uint16_t rowCount,
                    std::uint16_t sampleCount, std::uint16_t start, std::uint16_t step,
                    std::int32_t sourceRowBytes, std::int32_t destinationRowBytes,
                    std::uint8_t scale);
void ExtractBitPairs(const std::uint8_t* source, std::size_t sourceLength,
                     std::uint8_t* destination, std::size_t destinationLength,
                     std::uint16_t rowCount, std::uint16_t sampleCount, std::uint16_t start,
                     std::uint16_t step, std::int32_t sourceRowBytes,
                     std::int32_t destinationRowBytes, std::uint8_t scale);
void ExtractBits(const std::uint8_t* source, std::size_t sourceLength, std::uint8_t* destination,
                 std::size_t destinationLength, std::uint16_t rowCount, std::uint16_t sampleCount,
                 std::uint16_t start, std::uint16_t step, std::int32_t sourceRowBytes,
                 std::int32_t destinationRowBytes, std::uint8_t scale);

// accumulator byte a becomes (2a + p) mod 256, p the plane byte at the same
// place. Reads the rowWidth bytes at plane + r x rowBytes and reads and
// writes those at accumulator + r x rowBytes, r = 0..rowCount-1. Fed one
// unscaled ExtractBits plane after another, most significant first, it
// builds the samples' values.
void AccumulateBitPlane(const std::uint8_t* plane, std::size_t planeLength,
                        std::uint8_t* accumulator, std::size_t accumulatorLength,
                        std::uint16_t rowCount, std::uint16_t rowWidth, std::uint16_t rowBytes);

// Adds 128 mod 256 to the sampleCount bytes at buffer + k x step (signed
// 8-bit samples to unsigned ones offset by 128, and back). With step 0 the
// one byte is flipped sampleCount times.
void FlipSignBits(std::uint8_t* buffer, std::size_t bufferLength, std::uint16_t step,
                  std::uint32_t sampleCount);

// Splits sampleCount 5-5-5 pixels, 16-bit little-endian values read from the
// 2 x sampleCount bytes at source, into three planes of sampleCount bytes:
// bits 10-14 to firstPlane, 5-9 to secondPlane, 0-4 to thirdPlane, each
// 5-bit x as x x 8 + x / 4 (0 -> 0, 31 -> 255). Bit 15 is ignored.
void Split555Pixels(const std::uint8_t* source, std::size_t sourceLength, std::uint8_t* firstPlane,
                    std::size_t firstLength, std::uint8_t* secondPlane, std::size_t secondLength,
                    std::uint8_t* thirdPlane, std::size_t thirdLength, std::uint16_t sampleCount);

}  // namespace kvtiff
