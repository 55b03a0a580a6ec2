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

// The picture file's bytes in *bytes (replaced; a caller that keeps them
// obtains no fresh memory from one frame to the next), from the host's
// picture in place, with its alpha when it has one; PPM has no alpha, so a
// fourth channel is dropped. False with a reason in *error (which may be
// null) when the picture can't be encoded.
bool EncodePicture(PictureFormat format, const HostPictureView& picture, OutputBytes* bytes,
                   std::string* error, PngCompression compression = PngCompression::kDefault);

}  // namespace kvtiff::tools
