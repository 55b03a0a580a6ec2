// The host's reading of TIFF files that the plug-in's reader refuses but
// libtiff reads (other compressions, tiles, separate planes, 2- and 16-bit
// samples, YCbCr, CMYK, grey with alpha, BigTIFF), and of images over the
// plug-in's size limit: each becomes, in memory, a file in the plug-in's
// own subset, uncompressed 8-bit (or 1-bit) strips, which the host's file
// services then serve to the plug-in in place of the file on disk.
//
// What the plug-in draws itself is kept where it can be: a palette stays a
// palette, 1-bit grey stays bilevel, grey stays grey, alpha keeps the kind
// the file gives it, and Orientation is carried. Only samples that need
// libtiff's colour work (YCbCr, CMYK, CIE L*a*b*, JPEG) go through its RGBA
// reading, whose alpha is associated. 16-bit samples become 8-bit as
// (v x 255 + 32767) / 65535, the nearest 8-bit level.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tiff/directory_fields.h"

namespace kvtiff::tools {

struct ConversionRequest {
  // The largest width and height the plug-in takes.
  int limit = 2000;
  // An image over the limit is reduced by the smallest whole factor that
  // brings it within (each output pixel the average of its box); when
  // false such an image is refused, with the size that would fit.
  bool reduce = false;
  // Only look: the file is opened and its fields checked, nothing decoded;
  // done then says that it would be converted, and there is no file.
  bool checkOnly = false;
};

struct ConvertedFile {
  bool done = false;
  // done: the plain TIFF file handed to the plug-in.
  std::vector<std::uint8_t> file;
  // done: what the host did, for a person ("Deflate, 16-bit -> 8-bit
  // strips", with a real arrow).
  std::string summary;
  // Not done: why, for a person; and a command that makes a file the host
  // reads, or empty.
  std::string reason;
  std::string hint;
  // done: the image handed over.
  int width = 0;
  int height = 0;
  int samplesPerPixel = 0;
  int extraSample = 0;  // with four samples: 1 associated alpha, 2 unassociated, 0 unspecified
  std::optional<int> orientation;  // the source's Orientation tag, when it has one
  int reduction = 1;               // the whole factor the image was reduced by
};

// Reads the TIFF file in bytes (its first image) with libtiff and makes
// the plain file. Never throws for any input but std::bad_alloc; a file
// libtiff can't read, or whose samples the host does not convert (floating
// point, signed, more than 16 bits), is not done, with the reason.
ConvertedFile ConvertTiff(std::span<const std::uint8_t> bytes, const ConversionRequest& request);

// ConvertTiff with checkOnly, on the file at path, of which libtiff reads
// only the directory.
ConvertedFile CheckTiffFile(const std::string& path, const ConversionRequest& request);

// True when the plug-in's directory scan refuses a file for a rule that
// libtiff reads past (a compression, tiles, planes, bits or samples per
// pixel, a colour space, a strip table larger than the plug-in holds), so
// that the host reads the file itself. header: the file's first bytes, for
// BigTIFF, which the scan refuses as not TIFF.
[[nodiscard]] bool HostReadsPast(const Refusal& refusal, std::span<const std::uint8_t> header);

// The size an image of width x height is reduced to by the smallest whole
// factor that brings both within limit, and that factor.
struct Reduction {
  int factor = 1;
  int width = 0;
  int height = 0;
};
Reduction ReductionFor(int width, int height, int limit);

// Why an image of width x height is not drawn without --size, naming the
// --size that draws it.
std::string OverLimitReason(int width, int height, int limit);

}  // namespace kvtiff::tools
