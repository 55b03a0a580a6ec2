#include "tools/picture_file.h"

#include <strings.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kvtiff::tools {
namespace {

bool Fail(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return false;
}

bool EndsWith(const std::string& s, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  return s.size() >= n && ::strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

// Writes bytes as the whole file at path; no partial file is left when
// that fails.
bool WriteWhole(const std::string& path, const std::vector<std::uint8_t>& bytes,
                std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return Fail(error, "can't create " + path + ": " + std::strerror(errno));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const int saved = errno;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    std::remove(path.c_str());
    return Fail(error, "can't write " + path + ": " + std::strerror(written ? errno : saved));
  }
  return true;
}

bool WritePng(const std::string& path, const RgbPicture& picture, PngCompression compression,
              std::string* error) {
  // One encoder and file buffer per thread, kept from frame to frame.
  thread_local PngEncoder encoder;
  thread_local std::vector<std::uint8_t> bytes;
  std::string why;
  const std::size_t rowBytes = static_cast<std::size_t>(picture.width) * picture.channels;
  if (!encoder.Encode(picture.samples.data(), picture.width, picture.height, rowBytes,
                      picture.channels == 4 ? PixelOrder::kRgba : PixelOrder::kRgb,
                      SettingsFor(compression), &bytes, &why)) {
    return Fail(error, "can't write " + path + ": " + why);
  }
  return WriteWhole(path, bytes, error);
}

bool WritePpm(const std::string& path, const RgbPicture& picture, std::string* error) {
  std::vector<std::uint8_t> bytes;
  const std::string header =
      "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
  bytes.assign(header.begin(), header.end());
  const std::size_t pixels = static_cast<std::size_t>(picture.width) * picture.height;
  bytes.reserve(bytes.size() + 3 * pixels);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = picture.samples.data() + i * picture.channels;
    bytes.insert(bytes.end(), p, p + 3);
  }
  return WriteWhole(path, bytes, error);
}

}  // namespace

std::optional<PictureFormat> FormatOfName(const std::string& path) {
  if (EndsWith(path, ".png")) return PictureFormat::kPng;
  if (EndsWith(path, ".ppm")) return PictureFormat::kPpm;
  return std::nullopt;
}

bool WritePicture(const std::string& path, PictureFormat format, const RgbPicture& picture,
                  std::string* error, PngCompression compression) {
  if (picture.width < 1 || picture.height < 1 || (picture.channels != 3 && picture.channels != 4) ||
      picture.samples.size() !=
          static_cast<std::size_t>(picture.width) * picture.height * picture.channels) {
    return Fail(error, "not a picture: " + path);
  }
  return format == PictureFormat::kPng ? WritePng(path, picture, compression, error)
                                       : WritePpm(path, picture, error);
}

}  // namespace kvtiff::tools
