/*
 * Reads pictures and files back for comparison: a PNG as packed samples through libpng's
 * simplified API, or a file's raw bytes.
 */
#include "tests/command/tool_pictures.h"

#include <cstdio>
#include <cstring>

namespace kvtiff::tools {

std::optional<Png> ReadPng(const std::string& path, png_uint_32 format) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return std::nullopt;
  const bool hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  // Alpha must match, not be converted: a PNG with alpha asked for as PNG_FORMAT_RGB gives
  // nullopt.
  if (hasAlpha != ((format & PNG_FORMAT_FLAG_ALPHA) != 0)) {
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = format;
  Png png;
  png.width = static_cast<int>(image.width);
  png.height = static_cast<int>(image.height);
  // The size follows image.format, so that is set first: 13 x 7 in RGB takes 273 bytes.
  png.samples.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, png.samples.data(), 0, nullptr) == 0) {
    return std::nullopt;
  }
  return png;
}

// A file that can't be opened gives no bytes, just as an empty one does.
std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
      bytes.insert(bytes.end(), buffer, buffer + n);
    }
    std::fclose(f);
  }
  return bytes;
}

}  // namespace kvtiff::tools
