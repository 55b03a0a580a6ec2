// The compressions a TIFF file may name, in one table: what each is called
// and which band decoder reads its strips, and so whether the plug-in takes
// it. The parser's accept check, frame rendering, the kvtiff command's
// refusal text and the TIFF writer's list all read this table; a new codec
// is one line here plus its band decoder in codec/.
#pragma once

#include <cstdint>

#include "codec/band_decoder.h"
#include "codec/lzw.h"
#include "codec/modified_huffman.h"
#include "codec/packbits.h"
#include "codec/uncompressed.h"

namespace kvtiff {

struct Compression {
  std::uint16_t code;  // the Compression tag's value, unsigned
  const char* name;
  const BandDecoder* bands;  // null: the compression is refused
  // The host's band map must hold the decoder's work area (LZW's table):
  // a frame whose band map is smaller is refused.
  bool needsWorkArea = false;
  [[nodiscard]] constexpr bool accepted() const { return bands != nullptr; }
};

// The registered codes known here, ascending. Only the lines with a band decoder
// are taken.
inline constexpr Compression kCompressions[] = {
    {1, "none", &kUncompressedBands},
    {2, "CCITT Modified Huffman", &kModifiedHuffmanBands},
    {3, "CCITT Group 3 fax", nullptr},
    {4, "CCITT Group 4 fax", nullptr},
    {5, "LZW", &kLzwBands, true},
    {6, "old-style JPEG", nullptr},
    {7, "JPEG", nullptr},
    {8, "Deflate", nullptr},
    {9, "JBIG, ITU-T T.85", nullptr},
    {10, "JBIG, ITU-T T.43", nullptr},
    {32766, "NeXT 2-bit", nullptr},
    {32771, "CCITT run-length, word-aligned", nullptr},
    {32773, "PackBits", &kPackBitsBands},
    {32809, "ThunderScan", nullptr},
    {32895, "IT8 continuous tone", nullptr},
    {32896, "IT8 line work", nullptr},
    {32897, "IT8 monochrome picture", nullptr},
    {32898, "IT8 binary line art", nullptr},
    {32908, "Pixar film", nullptr},
    {32909, "Pixar log", nullptr},
    {32946, "Deflate", nullptr},
    {32947, "Kodak DCS", nullptr},
    {34661, "JBIG", nullptr},
    {34676, "SGILog", nullptr},
    {34677, "SGILog24", nullptr},
    {34712, "JPEG 2000", nullptr},
    {34887, "LERC", nullptr},
    {34925, "LZMA", nullptr},
    {50000, "Zstandard", nullptr},
    {50001, "WebP", nullptr},
    {50002, "JPEG XL", nullptr},
};

// The line of a code (the record's int16 field is taken as unsigned: 32773
// is stored as -32763), or null for a code the table does not know.
[[nodiscard]] constexpr const Compression* FindCompression(std::uint16_t code) {
  for (const Compression& c : kCompressions) {
    if (c.code == code) return &c;
  }
  return nullptr;
}
[[nodiscard]] constexpr const Compression* FindCompression(std::int16_t field) {
  return FindCompression(static_cast<std::uint16_t>(field));
}

[[nodiscard]] constexpr bool IsAcceptedCompression(std::int16_t field) {
  const Compression* c = FindCompression(field);
  return c != nullptr && c->accepted();
}

}  // namespace kvtiff
