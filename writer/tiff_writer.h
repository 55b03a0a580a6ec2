// A baseline TIFF writer for still images: what the kvtiff command writes its
// sample sequence with and what the tests make their fixtures with. Not part
// of the plug-in. TiffImage is the one description of an image to write,
// here and for the tests' other writers (libtiff's, and the hand-made files
// of harness/tiff_builder.h).
//
// A file is the 8-byte header, one image directory right after it (tags in
// ascending order, next-directory offset 0), the directory's values that do
// not fit an entry, then the strips; every offset is even.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tiff/compressions.h"

namespace kvtiff::tools {

inline constexpr int kWriterNoCompression = 1;
inline constexpr int kWriterLzw = 5;
inline constexpr int kWriterPackBits = 32773;

// The compressions the writer writes: those of the plug-in's table that it
// reads and the writer has an encoder for (all but CCITT Modified Huffman).
[[nodiscard]] constexpr bool WriterCompresses(int code) {
  if (code < 0 || code > 0xFFFF) return false;
  const Compression* c = FindCompression(static_cast<std::uint16_t>(code));
  return c != nullptr && c->accepted() && c->bands != &kModifiedHuffmanBands;
}

struct TiffImage {
  int width = 4;   // 1 to 65535
  int height = 3;  // 1 to 65535
  // 1 with photometric 0, 1 or 3; 3 or 4 with photometric 2 (the fourth
  // sample is alpha: EncodeTiff marks it unassociated).
  int samplesPerPixel = 3;
  // 1, 4 or 8 for one sample per pixel; 4 or 8 for RGB and RGBA.
  int bitsPerSample = 8;
  int photometric = 2;  // 0 white is zero, 1 black is zero, 2 RGB, 3 palette
  int compression = kWriterNoCompression;
  int predictor = 1;     // 2 (horizontal differencing) only with LZW and 8-bit samples
  int rowsPerStrip = 0;  // 0, or more than height: the whole image in one strip
  bool bigEndian = false;
  // The fourth sample's ExtraSamples value with four samples: 2 (alpha,
  // unassociated), 1 (alpha, associated: premultiplied) or 0 (unspecified).
  int extraSample = 2;
  // The Orientation tag, 1 to 8; 0 writes none.
  int orientation = 0;
  // The size and strip tags as LONG even where SHORT would hold every value
  // (by default SHORT is written where it does).
  bool longFields = false;
  // Palette only: 3 x 2^bitsPerSample values, every red, then every green,
  // then every blue, 0 to 65535.
  std::vector<std::uint16_t> colorMap;
  // height rows of StoredRowBytes bytes each, as they are stored: samples
  // interleaved, sub-byte pixels packed from the most significant bit, each
  // row starting on a byte.
  std::vector<std::uint8_t> rows;
};

// How an image is stored, short of its rows and colour map: what a table
// of images to write (the sample clip's frames, the tests' cases, the fuzz
// seeds) holds for each, in TiffImage's terms.
struct ImageShape {
  int samples = 3;  // samplesPerPixel
  int bits = 8;     // bitsPerSample
  int photometric = 2;
  int compression = kWriterNoCompression;
  int predictor = 1;
  int rowsPerStrip = 0;
  int width = 4;
  int height = 3;
  bool bigEndian = false;
  bool longFields = false;
};

// An image of that shape, with no colour map or rows yet.
TiffImage ImageOf(const ImageShape& shape);

// Bytes of one stored row: (width x samplesPerPixel x bitsPerSample + 7) / 8.
std::size_t StoredRowBytes(const TiffImage& image);

// The whole file in memory. False with a reason in *error (which may be
// null) when the image is not one the writer takes (the field comments
// above) or rows has not exactly height x StoredRowBytes bytes; *file is
// then left empty.
bool EncodeTiff(const TiffImage& image, std::vector<std::uint8_t>* file, std::string* error);

// EncodeTiff, then writes the file at path. False with a reason in *error
// when either fails; a file that could not be written whole is removed.
bool WriteTiffFile(const std::string& path, const TiffImage& image, std::string* error);

}  // namespace kvtiff::tools
