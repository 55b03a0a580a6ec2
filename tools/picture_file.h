// Pictures as files: PNG (through libpng) and binary PPM.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvtiff::tools {

// 8-bit samples, top row first, channels 3 (red, green, blue) or 4 (and
// alpha, not premultiplied).
struct RgbPicture {
  int width = 0;
  int height = 0;
  int channels = 3;
  std::vector<std::uint8_t> samples;  // width x height x channels
};

enum class PictureFormat { kPng, kPpm };

// The format a file name asks for by its extension (".png", ".ppm", in any
// case), or nothing.
std::optional<PictureFormat> FormatOfName(const std::string& path);

// Writes the picture; PPM has no alpha, so a fourth channel is dropped.
// False with a reason in *error (which may be null) when the file can't be
// written whole; no partial file is left then.
bool WritePicture(const std::string& path, PictureFormat format, const RgbPicture& picture,
                  std::string* error);

// The bytes WritePicture would write, in *bytes (replaced). False with a
// reason in *error (which may be null) when the picture can't be encoded.
bool EncodePicture(PictureFormat format, const RgbPicture& picture,
                   std::vector<std::uint8_t>* bytes, std::string* error);

}  // namespace kvtiff::tools
