// The bodies of the fuzz targets, one file each (fuzz/targets.list names
// them). Each takes one input, runs it through one part of the plug-in, and
// stops the process (with a message on stderr) on any breach of that part's
// contract; memory errors are left to the sanitizers, which is why every
// buffer handed over is allocated to exactly the length declared for it.
// Each returns 0.
//
// The same functions serve the libFuzzer programs, the plain replay
// programs and the tests that run every body over its seeds and its
// regression inputs, so nothing here depends on libFuzzer. The Make*Input
// helpers write inputs in each target's layout, for the seed generator; the
// layouts are described beside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kvtiff::fuzz {

using FuzzFunction = int (*)(const std::uint8_t* data, std::size_t size);

struct FuzzTarget {
  const char* name;  // the program's name, and the regression directory's
  FuzzFunction run;
};

// Every target of fuzz/targets.list, in its order.
std::span<const FuzzTarget> FuzzTargets();

// fuzz_reader. The input is a TIFF file on the emulated host's drive,
// opened through its import record and parsed by ReadTiffInfo, with and
// without strips, every block moving at every service call. A parsed record
// must hold what the parser promises; nothing may stay outstanding.
int FuzzReadTiffInfo(const std::uint8_t* data, std::size_t size);

// fuzz_import. The input is a TIFF file followed by kImportControlBytes
// that choose how it is imported and drawn (an input shorter than that is
// all file, imported with the defaults below). XGETINFO, XGETINFO again,
// XGETVIDEO, then RemoveImport: nothing may stay outstanding, whatever
// failed.
//
// Bytes of the controls (little-endian): 0 flags (bit 0 sequence, 1
// relocate, 2 secondFrameFile, 3 wideBandMap, 4-5 failWhere, 6-7 names), 1
// failAt, 2-3 mapWidth, 4-5 mapHeight, 6-9 time, 10 destLeft, 11 destTop,
// 12-13 destWidth, 14-15 destHeight, 16-18 splitAt, 19 the kinds of the
// first (bits 0-2) and second (bits 4-6) names, 20 the kind of the third
// name (bits 0-2). A side below 0x8000 is small (mapWidth 1 + v % 64, destWidth
// v % 256), from 0x8000 up large (mapWidth 1 + (v - 0x8000) % 2400,
// destWidth (v - 0x8000) % 2401).
inline constexpr std::size_t kImportControlBytes = 21;
inline constexpr int kMaxSmallMapSide = 64;
inline constexpr int kMaxMapSide = 2400;  // past the still images' 2000
// What stands under a name of the drive. kAsIs is the file the controls
// give: the input under the first name, the second file under the second
// name when secondFrameFile, nothing else. kFile is a regular file there
// (the second file's bytes, under the second and third names). The links
// point to a file, FIFO or directory outside the numbered names.
enum class NameKind : std::uint8_t {
  kAsIs = 0,
  kFile = 1,
  kDirectory = 2,
  kFifo = 3,
  kLinkToFile = 4,
  kLinkToFifo = 5,
  kLinkToDirectory = 6,
  kDanglingLink = 7,
};
struct ImportControls {
  bool sequence = false;         // the numbered-sequence type
  bool relocate = false;         // every block moves at every service call
                                 // (small destinations only)
  bool secondFrameFile = false;  // a second file, under the next name
  bool wideBandMap = false;      // band map rows of 8000 bytes, not 1024
  // The files' names: 0 F000.TIF, F001.TIF, F002.TIF; 1 F9.TIF, F10.TIF,
  // F11.TIF (no next name at fixed width); 2 F0000099.TIF, F0000100.TIF,
  // F0000101.TIF (names to step millions of times); 3 NOTNUM.TIF,
  // NOTNUM1.TIF, NOTNUM2.TIF (not numbered).
  int names = 0;
  NameKind kinds[3] = {NameKind::kAsIs, NameKind::kAsIs, NameKind::kAsIs};
  int failWhere = 0;  // 0 nothing fails, 1 a host service, 2 a Windows call
  int failAt = 0;     // the failing call's number, 1 for the first; 0 none
  int mapWidth = 16;  // destination picture, 1 to kMaxMapSide pixels each way
  int mapHeight = 16;
  std::int32_t time = 0;      // any, past every clip's end included
  std::int16_t destLeft = 0;  // destination rectangle: -128 to 127
  std::int16_t destTop = 0;
  std::int16_t destWidth = 16;  // 0 to kMaxMapSide
  std::int16_t destHeight = 16;
  // With secondFrameFile: 0 makes the second file a copy of the first;
  // otherwise the file's first splitAt bytes are the first and the rest the
  // second.
  std::uint32_t splitAt = 0;
};
std::vector<std::uint8_t> MakeImportInput(const std::vector<std::uint8_t>& file,
                                          const ImportControls& controls);
int FuzzImport(const std::uint8_t* data, std::size_t size);

// fuzz_lzw_decode and fuzz_stream_lzw_decode: bytes 0-2 the destination
// length (little-endian, cut to 18 bits), then the code stream. The
// decoders must agree wherever both report success.
std::vector<std::uint8_t> MakeLzwDecodeInput(std::uint32_t destinationLength,
                                             const std::vector<std::uint8_t>& stream);
int FuzzLzwDecode(const std::uint8_t* data, std::size_t size);
int FuzzStreamLzwDecode(const std::uint8_t* data, std::size_t size);

// fuzz_lzw_old_style_decode: the layout of fuzz_lzw_decode. The old-style
// decoder must give what a direct reading of its format's rules gives.
int FuzzLzwOldStyleDecode(const std::uint8_t* data, std::size_t size);

// fuzz_mh_decode: bytes 0-1 rowCount, 2-3 rowWidth (int16), 4-6 the
// destination length (cut to 18 bits), byte 7 the declared source
// length: below 128, that many bytes fewer than the input holds; from 128
// up, negative. Then the coded rows. Only black bits inside the rows that
// fit may be set afterwards.
std::vector<std::uint8_t> MakeModifiedHuffmanInput(std::int16_t rowCount, std::int16_t rowWidth,
                                                   std::uint32_t destinationLength,
                                                   const std::vector<std::uint8_t>& strip);
int FuzzModifiedHuffmanDecode(const std::uint8_t* data, std::size_t size);

// fuzz_packbits_decode: byte 0 picks the decoder (its value modulo 4):
//   0 DecodePackBits:        1-2 count (int16), 3-5 destination capacity, data
//   1 DecodePackBitsRows:    1 rowCount, 2-3 rowLength (int16), 4-5 rowBytes,
//                            6-8 destination length, then rowCount bytes of
//                            source lengths (255: -1), then the rows' data
//   2 DecodePackBitsBounded: 1-3 destination length (bit 23: negative),
//                            4 source shortfall as for fuzz_mh_decode, data
//   3 DecodePackBitsWords:   1-2 count, 3-5 destination capacity, data
// Capacities and lengths are little-endian, cut to 18 bits. Each result
// is compared with a direct reading of the decoder's contract.
enum class PackBitsDecoder { kStrip = 0, kRows = 1, kBounded = 2, kWords = 3 };
std::vector<std::uint8_t> MakePackBitsDecodeInput(PackBitsDecoder decoder, std::int32_t count,
                                                  std::uint32_t destinationLength,
                                                  const std::vector<std::uint8_t>& data);
int FuzzPackBitsDecode(const std::uint8_t* data, std::size_t size);

// fuzz_band_decode: byte 0 picks a line of the compression table that names
// a band decoder (modulo their number); 1-2 row bytes - 1 (modulo 512),
// 3 rows - 1 (modulo 64), 4-5 width - 1 (modulo 8 x row bytes), 6-7 band
// bytes - 1 (modulo the strip's), 8 pieces - 1 (modulo 8), then a byte for
// each piece, its size - 1, the sizes taken in turn; the rest is the strip.
// Decoded a band at a time from those pieces, the strip must keep the band
// decoder's contract and give the bytes its codec's whole-strip decoder
// gives.
std::vector<std::uint8_t> MakeBandDecodeInput(std::uint16_t compression, std::uint16_t rowBytes,
                                              std::uint8_t rows, std::uint16_t width,
                                              const std::vector<std::uint8_t>& strip);
int FuzzBandDecode(const std::uint8_t* data, std::size_t size);

// fuzz_lzw_roundtrip: the input is the data. Both encoders must write the
// same stream, both decoders must give the data back, and an encoder given
// other room (0 to twice the stream's length, by the first byte) must
// succeed exactly when the stream fits, and otherwise write a prefix of it.
int FuzzLzwRoundTrip(const std::uint8_t* data, std::size_t size);

// fuzz_packbits_roundtrip: byte 0 rowCount, 1-2 rowLength (int16, cut to
// at most 1024), 3 sourceRowBytes beyond rowLength (int8), 4 the row given
// short room, 5 how much shorter; 6 predictor rowCount, 7-8 rowWidth, 9
// stride; then the samples, repeated to fill the rows. The rows are encoded,
// measured, and decoded with each decoder; the predictor's two directions
// must undo each other on the samples.
std::vector<std::uint8_t> MakePackBitsRoundTripInput(std::uint8_t rowCount, std::int16_t rowLength,
                                                     std::uint16_t predictorRows,
                                                     std::uint16_t predictorWidth,
                                                     std::uint8_t stride,
                                                     const std::vector<std::uint8_t>& samples);
int FuzzPackBitsRoundTrip(const std::uint8_t* data, std::size_t size);

// fuzz_convert_band: bytes 0-787 are the first 788 bytes of a TiffInfo
// record (fields, then the red, green and blue maps; missing bytes are 0),
// 788-789 rowBytes, 790 rowCount (int8, cut to 16), 791 and 792 how many
// bytes the source and the destination are longer (int8) than the band
// needs, then the source rows' bytes, repeated to fill the source. The
// result is compared pixel for pixel with a direct reading of the layouts.
inline constexpr std::size_t kConvertBandControls = 788;
std::vector<std::uint8_t> MakeConvertBandInput(const std::vector<std::uint8_t>& record,
                                               std::int16_t rowBytes, std::int8_t rowCount,
                                               const std::vector<std::uint8_t>& rows);
int FuzzConvertBand(const std::uint8_t* data, std::size_t size);

// fuzz_deflate_roundtrip: bytes 0-1 and bit 0 of byte 2 the writer's block
// size (0: the default), 3-4 one less than the bytes committed at a time;
// then the data. The PNG rows' zlib stream writer codes the data; zlib must
// inflate the stream to exactly the data, the stream must be no larger than
// the data stored, and Adler32 in two pieces must equal zlib's.
std::vector<std::uint8_t> MakeDeflateRoundTripInput(std::uint32_t blockBytes,
                                                    std::uint16_t pieceBytes,
                                                    const std::vector<std::uint8_t>& data);
int FuzzDeflateRoundTrip(const std::uint8_t* data, std::size_t size);

}  // namespace kvtiff::fuzz
