#include "outputs/picture_file.h"

#include <strings.h>
#include <cstring>

#include "system/file_bytes.h"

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

// One encoder per thread, kept from frame to frame.
thread_local PngEncoder pngEncoder;

// How a picture's pixels lie: pixelBytes apart, red and blue at their
// offsets (green at 1), and for PNG the encoder's order.
struct Layout {
  std::size_t pixelBytes;
  std::size_t red;
  std::size_t blue;
  PixelOrder order;
};

bool Encode(PictureFormat format, const std::uint8_t* top, int width, int height,
            std::ptrdiff_t rowStep, const Layout& layout, PngCompression compression,
            OutputBytes* bytes, std::string* error) {
  if (format == PictureFormat::kPng) {
    std::string why;
    if (!pngEncoder.Encode(top, width, height, rowStep, layout.order, SettingsFor(compression),
                           bytes, &why)) {
      return Fail(error, "can't encode a PNG picture: " + why);
    }
    return true;
  }
  // P6: the header, then red, green and blue of each pixel.
  const std::string header =
      "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  const std::size_t w = static_cast<std::size_t>(width);
  bytes->Resize(header.size() + 3 * w * static_cast<std::size_t>(height));
  std::memcpy(bytes->data(), header.data(), header.size());
  std::uint8_t* q = bytes->data() + header.size();
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* p = top + y * rowStep;
    for (std::size_t x = 0; x < w; ++x, p += layout.pixelBytes, q += 3) {
      q[0] = p[layout.red];
      q[1] = p[1];
      q[2] = p[layout.blue];
    }
  }
  return true;
}

bool IsPicture(const RgbPicture& picture) {
  return picture.width >= 1 && picture.height >= 1 &&
         (picture.channels == 3 || picture.channels == 4) &&
         picture.samples.size() ==
             static_cast<std::size_t>(picture.width) * picture.height * picture.channels;
}

}  // namespace

std::optional<PictureFormat> FormatOfName(const std::string& path) {
  if (EndsWith(path, ".png")) return PictureFormat::kPng;
  if (EndsWith(path, ".ppm")) return PictureFormat::kPpm;
  return std::nullopt;
}

bool EncodePicture(PictureFormat format, const RgbPicture& picture, OutputBytes* bytes,
                   std::string* error, PngCompression compression) {
  if (!IsPicture(picture)) return Fail(error, "not a picture");
  const std::size_t n = static_cast<std::size_t>(picture.channels);
  return Encode(format, picture.samples.data(), picture.width, picture.height,
                static_cast<std::ptrdiff_t>(picture.width) * picture.channels,
                {n, 0, 2, n == 4 ? PixelOrder::kRgba : PixelOrder::kRgb}, compression, bytes,
                error);
}

bool EncodePicture(PictureFormat format, const HostPictureView& picture, OutputBytes* bytes,
                   std::string* error, PngCompression compression) {
  if (picture.width < 1 || picture.height < 1 || picture.top == nullptr) {
    return Fail(error, "not a picture");
  }
  return Encode(format, picture.top, picture.width, picture.height, picture.rowStep,
                {4, 2, 0,
                 !picture.alpha   ? PixelOrder::kBgrx
                 : picture.opaque ? PixelOrder::kBgrOpaque
                                  : PixelOrder::kBgra},
                compression, bytes, error);
}

bool WritePicture(const std::string& path, PictureFormat format, const RgbPicture& picture,
                  std::string* error, PngCompression compression) {
  thread_local OutputBytes bytes;
  std::string why;
  if (!EncodePicture(format, picture, &bytes, &why, compression)) {
    return Fail(error, why + ": " + path);
  }
  return ReplaceFileBytes(path, bytes.bytes(), error);
}

}  // namespace kvtiff::tools
