// TIFF files written by libtiff, and libtiff's own decoding of a file: the
// references the plug-in's drawing is compared with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "writer/tiff_writer.h"

namespace kvtiff::testing {

// The images the fixtures write are tools::TiffImage (writer/tiff_writer.h),
// rows and all.
using tools::StoredRowBytes;
using tools::TiffImage;

// The shape of a test image, for tables of cases (writer/tiff_writer.h).
using tools::ImageShape;
// An image of that shape in that byte order, with no colour map or rows yet.
TiffImage ImageOf(ImageShape shape, bool bigEndian);

// Rows of pseudo-random samples (seeded), or smooth gradients that compress.
std::vector<std::uint8_t> RandomRows(const TiffImage& image, std::uint32_t seed);
std::vector<std::uint8_t> GradientRows(const TiffImage& image);

// Writes the image with libtiff (a fourth sample marked associated alpha).
// Returns an empty string, or libtiff's complaint.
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
