/*
 * Encodes a picture held in memory as PNG or binary PPM and writes it to a file. The encoding is
 * finished in memory before the file is written, so a picture that can't be encoded leaves the
 * path untouched. Failures go through one helper that fills the caller's error string, if there is
 * one, and gives the false to return.
 */
#include "tools/picture_file.h"

#include <png.h>

#include <strings.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/file_bytes.h"

namespace kvtiff::tools {
namespace {

bool Fail(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return false;
}

// Sizes at least 1, 3 or 4 channels, and the samples they give.
bool IsPicture(const RgbPicture& picture) {
  // Both encoders index samples by size alone and rely on this test: 2 x 2 pixels of 3 channels
  // must come with exactly 12 samples. Widening width first keeps the product out of int
  // arithmetic.
  return picture.width >= 1 && picture.height >= 1 &&
         (picture.channels == 3 || picture.channels == 4) &&
         picture.samples.size() ==
             static_cast<std::size_t>(picture.width) * picture.height * picture.channels;
}

bool EndsWith(const std::string& s, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  // The length is tested first, since size() - n would wrap for a name shorter than the suffix.
  return s.size() >= n && ::strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

}  // namespace

std::optional<PictureFormat> FormatOfName(const std::string& path) {
  if (EndsWith(path, ".png")) return PictureFormat::kPng;
  if (EndsWith(path, ".ppm")) return PictureFormat::kPpm;
  return std::nullopt;
}

bool WritePicture(const std::string& path, PictureFormat format, const RgbPicture& picture,
                  std::string* error) {
  std::vector<std::uint8_t> bytes;
  std::string why;
  // The path is added here because EncodePicture doesn't know it.
  if (!EncodePicture(format, picture, &bytes, &why)) return Fail(error, why + ": " + path);
  return WriteFileBytes(path, bytes, error);
}

bool EncodePicture(PictureFormat format, const RgbPicture& picture,
                   std::vector<std::uint8_t>* bytes, std::string* error) {
  if (!IsPicture(picture)) return Fail(error, "not a picture");
  bytes->clear();
  const std::size_t pixels = static_cast<std::size_t>(picture.width) * picture.height;
  if (format == PictureFormat::kPpm) {
    const std::string header =
        "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
    bytes->reserve(header.size() + 3 * pixels);
    bytes->assign(header.begin(), header.end());
    for (std::size_t i = 0; i < pixels; ++i) {
      // The step is the channel count but 3 bytes are copied, so with 4 channels pixel 2 starts at
      // sample 8 and its alpha at 11 is passed over.
      const std::uint8_t* p = picture.samples.data() + i * picture.channels;
      bytes->insert(bytes->end(), p, p + 3);
    }
    return true;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = picture.channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  // The first call measures, the second writes.
  png_alloc_size_t size = 0;
  // A row stride of 0 tells libpng that the rows are packed without padding.
  if (png_image_write_to_memory(&image, nullptr, &size, 0, picture.samples.data(), 0, nullptr) ==
      0) {
    const std::string why = image.message;
    png_image_free(&image);
    return Fail(error, "can't encode a PNG picture: " + why);
  }
  bytes->resize(size);
  if (png_image_write_to_memory(&image, bytes->data(), &size, 0, picture.samples.data(), 0,
                                nullptr) == 0) {
    const std::string why = image.message;
    png_image_free(&image);
    bytes->clear();
    return Fail(error, "can't encode a PNG picture: " + why);
  }
  // The second call sets size to what it wrote, and the buffer is trimmed to that.
  bytes->resize(size);
  return true;
}

}  // namespace kvtiff::tools
