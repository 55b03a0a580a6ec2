// The compressions a TIFF file may name, in one table: what each is called,
// which strip decoder reads it, whether that decoder needs the LZW work
// area, and so whether the plug-in takes it. The parser's accept check,
// frame rendering's decoder dispatch, the kvtiff command's refusal text and
// the TIFF writer's list all read this table; a new codec is one line here
// plus its decoder and its case in the dispatch.
#pragma once

#include <cstdint>

namespace kvtiff {

// How a strip of the compression is turned into rows. kNone: no decoder,
// the compression is refused.
enum class StripDecoder : std::uint8_t {
  kNone,
  kUncompressed,  // read 16 rows at a time, no decoder
  kModifiedHuffman,
  kLzw,
  kPackBits,
};

struct Compression {
  std::uint16_t code;  // the Compression tag's value, unsigned
  const char* name;
  StripDecoder decoder;
  bool needsWorkArea;  // the decoder borrows the band map as its table
  [[nodiscard]] constexpr bool accepted() const { return decoder != StripDecoder::kNone; }
};

// The registered codes known here, ascending. Only the lines with a decoder
// are taken.
inline constexpr Compression kCompressions[] = {
    {1, "none", StripDecoder::kUncompressed, false},
    {2, "CCITT Modified Huffman", StripDecoder::kModifiedHuffman, false},
    {3, "CCITT Group 3 fax", StripDecoder::kNone, false},
    {4, "CCITT Group 4 fax", StripDecoder::kNone, false},
    {5, "LZW", StripDecoder::kLzw, true},
    {6, "old-style JPEG", StripDecoder::kNone, false},
    {7, "JPEG", StripDecoder::kNone, false},
    {8, "Deflate", StripDecoder::kNone, false},
    {9, "JBIG, ITU-T T.85", StripDecoder::kNone, false},
    {10, "JBIG, ITU-T T.43", StripDecoder::kNone, false},
    {32766, "NeXT 2-bit", StripDecoder::kNone, false},
    {32771, "CCITT run-length, word-aligned", StripDecoder::kNone, false},
    {32773, "PackBits", StripDecoder::kPackBits, false},
    {32809, "ThunderScan", StripDecoder::kNone, false},
    {32895, "IT8 continuous tone", StripDecoder::kNone, false},
    {32896, "IT8 line work", StripDecoder::kNone, false},
    {32897, "IT8 monochrome picture", StripDecoder::kNone, false},
    {32898, "IT8 binary line art", StripDecoder::kNone, false},
    {32908, "Pixar film", StripDecoder::kNone, false},
    {32909, "Pixar log", StripDecoder::kNone, false},
    {32946, "Deflate", StripDecoder::kNone, false},
    {32947, "Kodak DCS", StripDecoder::kNone, false},
    {34661, "JBIG", StripDecoder::kNone, false},
    {34676, "SGILog", StripDecoder::kNone, false},
    {34677, "SGILog24", StripDecoder::kNone, false},
    {34712, "JPEG 2000", StripDecoder::kNone, false},
    {34887, "LERC", StripDecoder::kNone, false},
    {34925, "LZMA", StripDecoder::kNone, false},
    {50000, "Zstandard", StripDecoder::kNone, false},
    {50001, "WebP", StripDecoder::kNone, false},
    {50002, "JPEG XL", StripDecoder::kNone, false},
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

// The decoder of a code; kNone for one that is not taken or not known.
[[nodiscard]] constexpr StripDecoder DecoderOf(std::int16_t field) {
  const Compression* c = FindCompression(field);
  return c == nullptr ? StripDecoder::kNone : c->decoder;
}

[[nodiscard]] constexpr bool IsAcceptedCompression(std::int16_t field) {
  return DecoderOf(field) != StripDecoder::kNone;
}

}  // namespace kvtiff
