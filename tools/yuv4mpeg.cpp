/*
 * Turns RGB pictures into a YUV4MPEG2 stream: one text header, then for each frame a marker line
 * and the planes Y, Cb and Cr in limited range. The header and all frames must be given the same
 * size and chroma, and Y4mSizeFits tells beforehand whether the size suits the chroma.
 */
#include "tools/yuv4mpeg.h"

#include <cstddef>

namespace kvtiff::tools {
namespace {

// The coefficients in 16-bit fixed point; each chroma row sums to 0, so
// every grey has Cb = Cr = 128, and white gives Y = 235.
constexpr int kYr = 11966, kYg = 40254, kYb = 4064;
constexpr int kCbR = -6596, kCbG = -22189, kCbB = 28785;
constexpr int kCrR = 28784, kCrG = -26145, kCrB = -2639;
static_assert(kCbR + kCbG + kCbB == 0 && kCrR + kCrG + kCrB == 0);
// White comes to 235.0 before the rounding half, so a slightly larger coefficient could still pass
// while a smaller one soon gives 234.
static_assert(((kYr + kYg + kYb) * 255 + (16 << 16) + (1 << 15)) >> 16 == 235);

// shift is 16 for one pixel, 18 for the sums of a 2 x 2 block. The result
// lies in 16..240 for any samples, so no clamping is needed.
std::uint8_t Luma(int r, int g, int b) {
  return static_cast<std::uint8_t>((kYr * r + kYg * g + kYb * b + (16 << 16) + (1 << 15)) >> 16);
}
// Takes one pixel or the sums of four: shift 18 divides by 4 on top of the 16 fixed-point bits,
// and the half added before it rounds to nearest. Pure blue gives Cb = 240, pure yellow 16.
std::uint8_t ChromaSample(int kr, int kg, int kb, int r, int g, int b, int shift) {
  return static_cast<std::uint8_t>(
      (kr * r + kg * g + kb * b + (128 << shift) + (1 << (shift - 1))) >> shift);
}

}  // namespace

bool Y4mSizeFits(int width, int height, Chroma chroma) {
  if (width < 1 || height < 1) return false;
  // 4:2:0 has one chroma sample for each 2 x 2 block, so an odd side would leave pixels without a
  // whole block.
  return chroma == Chroma::k444 || (width % 2 == 0 && height % 2 == 0);
}

std::string Yuv4MpegHeader(int width, int height, FrameRate rate, Chroma chroma) {
  return "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F" +
         std::to_string(rate.numerator) + ":" + std::to_string(rate.denominator) + " Ip A1:1 " +
         (chroma == Chroma::k420 ? "C420jpeg XYSCSS=420JPEG" : "C444 XYSCSS=444") +
         " XCOLORRANGE=LIMITED\n";
}

void AppendYuv4MpegFrame(const RgbPicture& picture, Chroma chroma, std::vector<std::uint8_t>* out) {
  static constexpr char kFrame[] = "FRAME\n";
  // Appends to what *out holds; the - 1 leaves out the string's closing zero byte.
  out->insert(out->end(), kFrame, kFrame + sizeof kFrame - 1);
  const int w = picture.width;
  const int h = picture.height;
  const std::size_t n = static_cast<std::size_t>(picture.channels);
  const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  const auto at = [&](int x, int y) {
    return picture.samples.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                                     static_cast<std::size_t>(x)) *
                                        n;
  };
  const std::size_t start = out->size();
  const bool half = chroma == Chroma::k420;
  const std::size_t chromaPixels = half ? pixels / 4 : pixels;
  // A 160 x 120 frame takes 19200 + 2 x 4800 = 28800 bytes in 4:2:0 and 57600 in 4:4:4. The plane
  // pointers are taken after this, since resizing may move the data.
  out->resize(start + pixels + 2 * chromaPixels);
  std::uint8_t* y = out->data() + start;
  std::uint8_t* cb = y + pixels;
  std::uint8_t* cr = cb + chromaPixels;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = picture.samples.data() + i * n;
    // Reads three samples whatever the channel count, so the picture needs at least 3 channels; a
    // fourth is skipped.
    y[i] = Luma(p[0], p[1], p[2]);
    if (!half) {
      cb[i] = ChromaSample(kCbR, kCbG, kCbB, p[0], p[1], p[2], 16);
      cr[i] = ChromaSample(kCrR, kCrG, kCrB, p[0], p[1], p[2], 16);
    }
  }
  if (!half) return;
  std::size_t i = 0;
  // With even sides the blocks fill the chroma planes exactly, i running row by row.
  for (int by = 0; by + 1 < h; by += 2) {
    for (int bx = 0; bx + 1 < w; bx += 2, ++i) {
      const std::uint8_t* q[4] = {at(bx, by), at(bx + 1, by), at(bx, by + 1), at(bx + 1, by + 1)};
      int r = 0, g = 0, b = 0;
      for (const std::uint8_t* p : q) {
        r += p[0];
        g += p[1];
        b += p[2];
      }
      cb[i] = ChromaSample(kCbR, kCbG, kCbB, r, g, b, 18);
      cr[i] = ChromaSample(kCrR, kCrG, kCrB, r, g, b, 18);
    }
  }
}

}  // namespace kvtiff::tools
