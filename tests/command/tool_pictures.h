// Reading what the kvtiff command writes, for the tests of the command:
// PNG pictures through libpng, any file as bytes.
#pragma once

#include <png.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvtiff::tools {

struct Png {
  int width = 0, height = 0;
  std::vector<std::uint8_t> samples;
};

// Reads a PNG with libpng in the format given (PNG_FORMAT_RGB or _RGBA).
std::optional<Png> ReadPng(const std::string& path, png_uint_32 format);

// The whole file; empty when it can't be read.
std::vector<std::uint8_t> ReadBytes(const std::string& path);

}  // namespace kvtiff::tools
