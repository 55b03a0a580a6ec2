#include "outputs/picture_file.h"

#include <cstring>

namespace kvtiff::tools {
namespace {

bool Fail(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return false;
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

}  // namespace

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

}  // namespace kvtiff::tools
