// PackBits (TIFF compression 32773): header byte n, then n + 1 literal bytes
// (0..127), one byte repeated 1 - n times (-1..-127), or nothing (-128).
//
// Example: the bytes 02 41 42 43 FE 44 are a literal run of three (header 2)
// and a replicate run of three (header -2), and decode to 41 42 43 44 44 44.
// The encoder writes runs of 1 to 128 bytes and never the header 0x80.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/band_decoder.h"

namespace kvtiff {

// Decodes runs until count output bytes have been reached; the run that
// reaches it is written whole (so up to 127 bytes past count) as far as it
// fits. A -128 header is skipped and does not end decoding; a count of 0 or
// less still decodes one run. Bounded at both ends: never reads at or past
// sourceEnd nor writes at or past destinationEnd. Decoding ends before a
// header when the source is used up or the destination is full; a run cut by
// either bound is written as far as it goes and ends decoding. Both
// positions are advanced past what was consumed and written, so a caller
// tells a short result from the destination position.
void DecodePackBits(const std::uint8_t*& sourcePosition, const std::uint8_t* sourceEnd,
                    std::uint8_t*& destinationPosition, std::uint8_t* destinationEnd,
                    std::int32_t count);

// A strip decoded a band at a time: the bytes DecodePackBits gives for the
// strip whole with a count of the strip's bytes, up to that count, from a
// source given in pieces cut anywhere. Never reads a byte twice.
extern const BandDecoder kPackBitsBands;

// Most bytes that EncodePackBitsRows writes for one row of rowLength bytes
// (0 for a rowLength of 0 or less).
std::size_t PackBitsRowBound(std::int32_t rowLength);

// Adds to each sizes[r] (modulo 65536) the bytes that EncodePackBitsRows
// writes for row r, the rowLength bytes at source + r * sourceRowBytes (the
// caller's block holds (rowCount - 1) * sourceRowBytes + rowLength bytes).
// The caller sets sizes beforehand (zeros for plain sizes). Does nothing
// when rowCount is 0 or rowLength is 0 or less.
void MeasurePackBitsRows(const std::uint8_t* source, std::uint16_t* sizes, std::uint16_t rowCount,
                         std::int16_t rowLength, std::uint16_t sourceRowBytes);

// Encodes each row (rowLength bytes at source + r * sourceRowBytes) on its
// own and writes it at destinations[r], which is advanced past the row's
// data. destinationEnds[r] is the end of the room at destinations[r];
// PackBitsRowBound(rowLength) bytes of room are always enough. Returns 1
// when every row was written whole (also for rowCount 0 or rowLength 0 or
// less, which write nothing). Returns 0 at the first run that does not fit:
// that row keeps its earlier runs, with destinations[r] just past them, and
// later rows are not touched.
[[nodiscard]] std::int16_t EncodePackBitsRows(const std::uint8_t* source,
                                              std::uint8_t** destinations,
                                              const std::uint8_t* const* destinationEnds,
                                              std::uint16_t rowCount, std::int16_t rowLength,
                                              std::uint16_t sourceRowBytes);

// Decodes rowCount separately compressed rows, row r from the
// sourceLengths[r] bytes at sources[r] into the rowLength bytes at
// destination + r * rowBytes. Returns 1 when every row decoded to exactly
// rowLength bytes, and 1 without reading or writing for rowCount 0 or
// rowLength 0 or less. Returns 0 at the first run that would pass the end of
// its row, that needs bytes past its source's length (a negative length
// counts as 0), or that is a -128 header, and at a row that would not lie
// wholly within destinationLength. That run or row is not written; rows and
// runs before it stay. The arrays are not changed.
[[nodiscard]] std::int16_t DecodePackBitsRows(const std::uint8_t* const* sources,
                                              const std::int32_t* sourceLengths,
                                              std::uint8_t* destination,
                                              std::size_t destinationLength, std::uint16_t rowCount,
                                              std::int32_t rowLength, std::uint16_t rowBytes);

// Decodes from sourceLength bytes at source exactly destinationLength bytes.
// Here a -128 header is a replicate run of 129 bytes. Returns 1 when exactly
// destinationLength bytes were produced (at once for a destinationLength of
// 0 or less), 0 when a run does not fit in what is left of the destination
// or needs more source than is left (a negative sourceLength counts as 0).
// That run is not written; earlier runs stay.
[[nodiscard]] std::int16_t DecodePackBitsBounded(const std::uint8_t* source,
                                                 std::uint8_t* destination,
                                                 std::int32_t sourceLength,
                                                 std::int32_t destinationLength);

// Decodes PackBits data whose units are 16-bit words (bytes copied in their
// order) until count words are written; the run that passes count is cut
// there. A -128 header is a replicate run of 129 words. Bounded at both ends:
// never reads at or past sourceEnd nor writes at or past destinationEnd.
// When a bound cuts a run, the run is written as far as whole words go and
// decoding ends, so fewer than count words are written. Both positions are
// advanced past what was consumed and written.
void DecodePackBitsWords(const std::uint8_t*& sourcePosition, const std::uint8_t* sourceEnd,
                         std::uint8_t*& destinationPosition, std::uint8_t* destinationEnd,
                         std::uint16_t count);

}  // namespace kvtiff
