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

// One encoder and file buffer per thread, kept from frame to frame.
thread_local PngEncoder pngEncoder;
thread_local std::vector<std::uint8_t> fileBytes;

bool WritePng(const std::string& path, const std::uint8_t* top, int width, int height,
              std::ptrdiff_t rowStep, PixelOrder order, PngCompression compression,
              std::string* error) {
  std::string why;
  if (!pngEncoder.Encode(top, width, height, rowStep, order, SettingsFor(compression), &fileBytes,
                         &why)) {
    return Fail(error, "can't write " + path + ": " + why);
  }
  return WriteWhole(path, fileBytes, error);
}

// A P6 file of height rows of width pixels of pixelBytes bytes, red, green
// and blue at the offsets given.
bool WritePpm(const std::string& path, const std::uint8_t* top, int width, int height,
              std::ptrdiff_t rowStep, std::size_t pixelBytes, std::size_t red, std::size_t blue,
              std::string* error) {
  const std::string header =
      "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  const std::size_t w = static_cast<std::size_t>(width);
  fileBytes.resize(header.size() + 3 * w * static_cast<std::size_t>(height));
  std::memcpy(fileBytes.data(), header.data(), header.size());
  std::uint8_t* q = fileBytes.data() + header.size();
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* p = top + y * rowStep;
    for (std::size_t x = 0; x < w; ++x, p += pixelBytes, q += 3) {
      q[0] = p[red];
      q[1] = p[1];
      q[2] = p[blue];
    }
  }
  return WriteWhole(path, fileBytes, error);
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
  const std::ptrdiff_t rowStep = static_cast<std::ptrdiff_t>(picture.width) * picture.channels;
  if (format == PictureFormat::kPpm) {
    return WritePpm(path, picture.samples.data(), picture.width, picture.height, rowStep,
                    static_cast<std::size_t>(picture.channels), 0, 2, error);
  }
  return WritePng(path, picture.samples.data(), picture.width, picture.height, rowStep,
                  picture.channels == 4 ? PixelOrder::kRgba : PixelOrder::kRgb, compression, error);
}

bool WritePicture(const std::string& path, PictureFormat format, const HostPictureView& picture,
                  std::string* error, PngCompression compression) {
  if (picture.width < 1 || picture.height < 1 || picture.top == nullptr) {
    return Fail(error, "not a picture: " + path);
  }
  if (format == PictureFormat::kPpm) {
    return WritePpm(path, picture.top, picture.width, picture.height, picture.rowStep, 4, 2, 0,
                    error);
  }
  return WritePng(path, picture.top, picture.width, picture.height, picture.rowStep,
                  picture.alpha ? PixelOrder::kBgra : PixelOrder::kBgrx, compression, error);
}

}  // namespace kvtiff::tools
