// The YUV4MPEG2 frames kvtiff export writes: BT.709 limited range, planes in
// order, 4:2:0 chroma averaged over each 2 x 2 block.

#include "outputs/yuv4mpeg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace kvtiff::tools {
namespace {

RgbPicture Picture(int width, int height, int channels, const std::vector<std::uint8_t>& samples) {
  RgbPicture p;
  p.width = width;
  p.height = height;
  p.channels = channels;
  p.samples = samples;
  return p;
}

// The frame's planes, after its "FRAME\n" line.
std::vector<std::uint8_t> Planes(const RgbPicture& picture, Chroma chroma) {
  OutputBytes made;
  made.Assign("\xAA");  // appended to, not replaced
  AppendYuv4MpegFrame(picture, chroma, &made);
  const std::span<const std::uint8_t> out = made.bytes();
  EXPECT_EQ(out[0], 0xAA);
  EXPECT_EQ(std::string(out.begin() + 1, out.begin() + 7), "FRAME\n");
  return std::vector<std::uint8_t>(out.begin() + 7, out.end());
}

// Y, Cb, Cr of one colour from BT.709's real-valued definition, unrounded.
struct Ycc {
  double y, cb, cr;
};
Ycc Exact(double r, double g, double b) {
  const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  return {16 + 219 * luma / 255, 128 + 224 * (b - luma) / (1.8556 * 255),
          128 + 224 * (r - luma) / (1.5748 * 255)};
}

TEST(Yuv4Mpeg, PrimariesAndGreysAtLimitedRange) {
  // Y, Cb and Cr as BT.709 gives them, rounded.
  const struct {
    std::uint8_t r, g, b;
    std::uint8_t y, cb, cr;
  } cases[] = {
      {0, 0, 0, 16, 128, 128},     {255, 255, 255, 235, 128, 128}, {128, 128, 128, 126, 128, 128},
      {255, 0, 0, 63, 102, 240},   {0, 255, 0, 173, 42, 26},       {0, 0, 255, 32, 240, 118},
      {255, 255, 0, 219, 16, 138}, {0, 255, 255, 188, 154, 16},    {255, 0, 255, 78, 214, 230},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> planes =
        Planes(Picture(1, 1, 3, {c.r, c.g, c.b}), Chroma::k444);
    ASSERT_EQ(planes.size(), 3u);
    EXPECT_EQ(planes[0], c.y) << int(c.r) << " " << int(c.g) << " " << int(c.b);
    EXPECT_EQ(planes[1], c.cb) << int(c.r) << " " << int(c.g) << " " << int(c.b);
    EXPECT_EQ(planes[2], c.cr) << int(c.r) << " " << int(c.g) << " " << int(c.b);
  }
}

TEST(Yuv4Mpeg, EveryColourRoundsToTheNearestStep) {
  // The fixed-point sums stay within half a step (and a hair for the
  // coefficients' own rounding) of the real values.
  std::vector<std::uint8_t> samples;
  for (int r = 0; r < 256; r += 3) {
    for (int g = 0; g < 256; g += 5) {
      for (int b = 0; b < 256; b += 7) {
        samples.insert(samples.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)});
      }
    }
  }
  const int n = static_cast<int>(samples.size() / 3);
  const std::vector<std::uint8_t> planes = Planes(Picture(n, 1, 3, samples), Chroma::k444);
  ASSERT_EQ(planes.size(), samples.size());
  double worst = 0;
  for (int i = 0; i < n; ++i) {
    const Ycc e = Exact(samples[3 * i], samples[3 * i + 1], samples[3 * i + 2]);
    worst = std::max({worst, std::abs(planes[i] - e.y), std::abs(planes[n + i] - e.cb),
                      std::abs(planes[2 * n + i] - e.cr)});
  }
  EXPECT_LE(worst, 0.502);
}

TEST(Yuv4Mpeg, FourTwoZeroAveragesEachBlockAndDropsAlpha) {
  // 4 x 2 RGBA: two blocks; alpha differs everywhere and must not matter.
  const std::vector<std::uint8_t> rgba = {
      255, 0, 0,   1, 0,   255, 0, 2, 10, 20, 30, 3, 10, 20, 30, 4,
      0,   0, 255, 5, 255, 0,   0, 6, 10, 20, 30, 7, 10, 20, 30, 8,
  };
  std::vector<std::uint8_t> rgb;
  for (std::size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), &rgba[i], &rgba[i + 3]);
  const std::vector<std::uint8_t> planes = Planes(Picture(4, 2, 4, rgba), Chroma::k420);
  EXPECT_EQ(planes, Planes(Picture(4, 2, 3, rgb), Chroma::k420));
  ASSERT_EQ(planes.size(), 8u + 2 + 2);
  // Luma at full size, row by row.
  const std::vector<std::uint8_t> full = Planes(Picture(4, 2, 3, rgb), Chroma::k444);
  EXPECT_EQ(std::vector<std::uint8_t>(planes.begin(), planes.begin() + 8),
            std::vector<std::uint8_t>(full.begin(), full.begin() + 8));
  // Block 0 mixes red twice, green and blue: the chroma of their mean.
  const Ycc mixed = Exact(510 / 4.0, 255 / 4.0, 255 / 4.0);
  EXPECT_EQ(planes[8], std::lround(mixed.cb));
  EXPECT_EQ(planes[10], std::lround(mixed.cr));
  // Block 1 is one colour: its chroma is that colour's.
  EXPECT_EQ(planes[9], full[8 + 2]);
  EXPECT_EQ(planes[11], full[16 + 2]);
}

// The reference is the plain rows on packed RGB; the host's picture read in
// place (bottom-up, 4-byte pixels, fourth bytes random) and RGBA pictures,
// with the vector rows and with the plain ones, must give the same bytes.
// Widths 1 to 37 leave every tail after the sixteen-pixel and eight-block steps.
TEST(Yuv4Mpeg, EveryLayoutAndRowVersionGivesTheSameFrame) {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("sse4.1")) {
    EXPECT_TRUE(VectorYuvRowsInUse());
  }
#endif
  std::mt19937 random(11);
  for (int width = 1; width <= 37; ++width) {
    for (int height : {1, 2, 3, 6}) {
      const std::size_t pixels = static_cast<std::size_t>(width) * height;
      std::vector<std::uint8_t> rgb(pixels * 3), rgba(pixels * 4);
      // The host's rows, bottom row first, with 8 spare bytes after each.
      const std::size_t rowBytes = static_cast<std::size_t>(width) * 4 + 8;
      std::vector<std::uint8_t> host(rowBytes * height);
      for (auto& b : host) b = static_cast<std::uint8_t>(random());
      for (std::size_t i = 0; i < pixels; ++i) {
        const std::size_t x = i % width, y = i / width;
        const std::uint8_t* h = host.data() + (height - 1 - y) * rowBytes + 4 * x;
        const std::uint8_t r = h[2], g = h[1], b = h[0];
        rgb[3 * i] = rgba[4 * i] = r;
        rgb[3 * i + 1] = rgba[4 * i + 1] = g;
        rgb[3 * i + 2] = rgba[4 * i + 2] = b;
        rgba[4 * i + 3] = static_cast<std::uint8_t>(random());
      }
      HostPictureView view;
      view.width = width;
      view.height = height;
      view.top = host.data() + (height - 1) * rowBytes;
      view.rowStep = -static_cast<std::ptrdiff_t>(rowBytes);
      for (Chroma chroma : {Chroma::k444, Chroma::k420}) {
        if (!Y4mSizeFits(width, height, chroma)) continue;
        SCOPED_TRACE(::testing::Message()
                     << width << " x " << height << (chroma == Chroma::k420 ? " 4:2:0" : " 4:4:4"));
        UsePlainYuvRowsOnly(true);
        EXPECT_FALSE(VectorYuvRowsInUse());
        const std::vector<std::uint8_t> want = Planes(Picture(width, height, 3, rgb), chroma);
        for (bool plain : {false, true}) {
          UsePlainYuvRowsOnly(plain);
          OutputBytes fromHost;
          AppendYuv4MpegFrame(view, chroma, &fromHost);
          EXPECT_EQ(std::vector<std::uint8_t>(fromHost.bytes().begin() + 6, fromHost.bytes().end()),
                    want);
          EXPECT_EQ(Planes(Picture(width, height, 4, rgba), chroma), want);
        }
        UsePlainYuvRowsOnly(false);
      }
    }
  }
}

TEST(Yuv4Mpeg, HeaderAndSizes) {
  EXPECT_EQ(Yuv4MpegHeader(160, 120, {25, 1}, Chroma::k420),
            "YUV4MPEG2 W160 H120 F25:1 Ip A1:1 C420jpeg XYSCSS=420JPEG XCOLORRANGE=LIMITED\n");
  EXPECT_EQ(Yuv4MpegHeader(3, 5, {30000, 1001}, Chroma::k444),
            "YUV4MPEG2 W3 H5 F30000:1001 Ip A1:1 C444 XYSCSS=444 XCOLORRANGE=LIMITED\n");
  EXPECT_TRUE(Y4mSizeFits(2, 2, Chroma::k420));
  EXPECT_FALSE(Y4mSizeFits(3, 2, Chroma::k420));
  EXPECT_FALSE(Y4mSizeFits(2, 1, Chroma::k420));
  EXPECT_TRUE(Y4mSizeFits(3, 1, Chroma::k444));
  EXPECT_FALSE(Y4mSizeFits(0, 4, Chroma::k444));
}

}  // namespace
}  // namespace kvtiff::tools
