// TIFF files written by libtiff, and libtiff's own decoding of a file: the
// references the plug-in's drawing is compared with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvtiff::testing {

struct TiffImage {
  int width = 0;
  int height = 0;
  int samplesPerPixel = 3;
  int bitsPerSample = 8;
  int photometric = 2;  // 0 white is zero, 1 black is zero, 2 RGB, 3 palette
  int compression = 1;  // 1, 2 (CCITT RLE), 5 (LZW), 32773 (PackBits)
  int predictor = 1;
  int rowsPerStrip = 0;  // 0: the whole image in one strip
  bool bigEndian = false;
  std::vector<std::uint16_t> colorMap;  // 3 x 2^bitsPerSample values, palette only
  // The image's rows as TIFF stores them: height rows of
  // (width x samples x bits + 7) / 8 bytes.
  std::vector<std::uint8_t> rows;
};

// The shape of a test image, for tables of cases.
struct Layout {
  int samples, bits, photometric, compression, predictor, rowsPerStrip, width, height;
};
// An image of that layout and byte order, with no colour map or rows yet.
TiffImage ImageOf(const Layout& layout, bool bigEndian);

// Bytes of one stored row.
int StoredRowBytes(const TiffImage& image);

// Rows of pseudo-random samples (seeded), or smooth gradients that compress.
std::vector<std::uint8_t> RandomRows(const TiffImage& image, std::uint32_t seed);
std::vector<std::uint8_t> GradientRows(const TiffImage& image);

// Writes the image with libtiff. Returns an empty string, or libtiff's
// complaint.
std::string WriteTiff(const std::string& path, const TiffImage& image);

// libtiff's decoding (TIFFReadRGBAImageOriented, top row first): RGBA bytes.
struct Rgba {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};
std::optional<Rgba> ReadReferenceRgba(const std::string& path);

// One strip as libtiff's encoder writes it, and libtiff's decoding of a raw
// strip: the references for the decoders and encoders.
struct StripFormat {
  int width = 0;
  int rows = 1;
  int samplesPerPixel = 1;
  int bitsPerSample = 8;
  int photometric = 1;
  int compression = 1;
};
// The raw strip libtiff writes for rows (rows x stored row bytes); empty
// when libtiff fails.
std::vector<std::uint8_t> LibtiffEncodeStrip(const StripFormat& format,
                                             const std::vector<std::uint8_t>& rows);
// libtiff's decoding of strip as the format's one strip; nothing when libtiff
// reports an error or decodes fewer bytes than the strip holds.
std::optional<std::vector<std::uint8_t>> LibtiffDecodeStrip(const StripFormat& format,
                                                            const std::vector<std::uint8_t>& strip);

}  // namespace kvtiff::testing
