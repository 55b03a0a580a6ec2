// Pictures as files: PNG (our chunk writer over zlib) and binary PPM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "outputs/png_encode.h"
#include "system/output_bytes.h"

namespace kvtiff::tools {

// 8-bit samples, top row first, channels 3 (red, green, blue) or 4 (and
// alpha, not premultiplied).
struct RgbPicture {
  int width = 0;
  int height = 0;
  int channels = 3;
  std::vector<std::uint8_t> samples;  // width x height x channels
};

// The host's picture where it lies: height rows of width 32-bit pixels,
// bytes blue, green, red and a fourth, the top row at top and each next row
// rowStep bytes on. With alpha, the picture has a fourth channel: the
// fourth bytes, or 255 everywhere when opaque is set too.
struct HostPictureView {
  int width = 0;
  int height = 0;
  const std::uint8_t* top = nullptr;
  std::ptrdiff_t rowStep = 0;
  bool alpha = false;
  bool opaque = false;
};

enum class PictureFormat { kPng, kPpm };

// The format a file name asks for by its extension (".png", ".ppm", in any
// case), or nothing.
std::optional<PictureFormat> FormatOfName(const std::string& path);

// Writes the picture; PPM has no alpha, so a fourth channel is dropped.
// PNG files are written with the given compression. The file is written
// beside and renamed into place (ReplaceFileBytes): path keeps what it
// held, or holds the whole picture, never a part. False with a reason in
// *error (which may be null) when the file can't be written whole.
bool WritePicture(const std::string& path, PictureFormat format, const RgbPicture& picture,
                  std::string* error, PngCompression compression = PngCompression::kDefault);

// The bytes WritePicture would write, in *bytes (replaced; a caller that
// keeps them obtains no fresh memory from one frame to the next). False with a reason in *error
// (which may be null) when the picture can't be encoded.
bool EncodePicture(PictureFormat format, const RgbPicture& picture, OutputBytes* bytes,
                   std::string* error, PngCompression compression = PngCompression::kDefault);
// The same from the host's picture in place, with its alpha when it has
// one: the same bytes as from the RgbPicture of the same pixels.
bool EncodePicture(PictureFormat format, const HostPictureView& picture, OutputBytes* bytes,
                   std::string* error, PngCompression compression = PngCompression::kDefault);

}  // namespace kvtiff::tools
