// Our PNG writer, read back by libpng: every filter, coder, zlib strategy
// and pixel order on pictures whose widths leave every tail of the eight-byte Paeth
// step, and one encoder kept across pictures as the export keeps it.
#include "outputs/png_encode.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace kvtiff::tools {
namespace {

using Bytes = std::vector<std::uint8_t>;

// libpng's reading of a PNG held in memory, as RGB or RGBA, or nothing when
// it refuses the file (a bad CRC, a damaged stream).
Bytes Decode(const OutputBytes& png, bool alpha, int* width = nullptr, int* height = nullptr) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  Bytes pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  if (width != nullptr) *width = static_cast<int>(image.width);
  if (height != nullptr) *height = static_cast<int>(image.height);
  return pixels;
}

// Random samples, with runs and repeated rows mixed in so that every
// filter meets both.
Bytes Samples(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) {
    b[i] =
        (i / 64) % 3 == 0 ? static_cast<std::uint8_t>(i / 7) : static_cast<std::uint8_t>(random());
  }
  return b;
}

// The picture as PNG would hold it (RGB or RGBA, top row first) from the
// caller's pixels in the given order.
Bytes Expected(const Bytes& pixels, int width, int height, std::size_t rowBytes, PixelOrder order) {
  Bytes out;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * rowBytes;
    for (int x = 0; x < width; ++x) {
      switch (order) {
        case PixelOrder::kRgb:
          out.insert(out.end(), row + 3 * x, row + 3 * x + 3);
          break;
        case PixelOrder::kRgba:
          out.insert(out.end(), row + 4 * x, row + 4 * x + 4);
          break;
        case PixelOrder::kBgrx:
          out.insert(out.end(), {row[4 * x + 2], row[4 * x + 1], row[4 * x]});
          break;
        case PixelOrder::kBgra:
          out.insert(out.end(), {row[4 * x + 2], row[4 * x + 1], row[4 * x], row[4 * x + 3]});
          break;
        case PixelOrder::kBgrOpaque:
          out.insert(out.end(), {row[4 * x + 2], row[4 * x + 1], row[4 * x], 255});
          break;
      }
    }
  }
  return out;
}

TEST(PngEncodeTest, EveryFilterCoderAndOrderReadsBack) {
  const PngFilter filters[] = {PngFilter::kNone, PngFilter::kSub, PngFilter::kUp,
                               PngFilter::kAverage, PngFilter::kPaeth};
  // zlib's strategies, then our literal coder and libdeflate (where built).
  struct Coding {
    PngCoder coder;
    int strategy;
    int level;
  };
  std::vector<Coding> codings = {{PngCoder::kZlib, Z_DEFAULT_STRATEGY, 1},
                                 {PngCoder::kZlib, Z_RLE, 1},
                                 {PngCoder::kZlib, Z_HUFFMAN_ONLY, 1},
                                 {PngCoder::kZlib, Z_FILTERED, 6},
                                 {PngCoder::kLiterals, Z_DEFAULT_STRATEGY, 0}};
  if (kHaveLibdeflate) codings.push_back({PngCoder::kLibdeflate, Z_DEFAULT_STRATEGY, 7});
  const PixelOrder orders[] = {PixelOrder::kRgb, PixelOrder::kRgba, PixelOrder::kBgrx,
                               PixelOrder::kBgra, PixelOrder::kBgrOpaque};
  // Widths 1 to 9 and wide ones: row lengths of every remainder after the
  // eight-byte steps, rows of one pixel (nothing but the first pixel), and
  // rows of 2049 pixels filling more than one of the literal coder's blocks.
  const int sizes[][2] = {{1, 1}, {2, 3}, {3, 2}, {4, 4}, {5, 3},   {6, 2},
                          {7, 5}, {8, 1}, {9, 4}, {1, 9}, {301, 7}, {2049, 40}};
  PngEncoder encoder;  // one for all: it is kept across pictures
  OutputBytes png;
  unsigned seed = 1;
  for (PixelOrder order : orders) {
    const bool four = order != PixelOrder::kRgb;
    const bool alpha =
        order == PixelOrder::kRgba || order == PixelOrder::kBgra || order == PixelOrder::kBgrOpaque;
    for (const auto& size : sizes) {
      const int width = size[0];
      const int height = size[1];
      // Rows with a gap after them, as a host picture's rows may have.
      const std::size_t rowBytes = static_cast<std::size_t>(width) * (four ? 4 : 3) + 5;
      const Bytes pixels = Samples(rowBytes * static_cast<std::size_t>(height), seed++);
      const Bytes want = Expected(pixels, width, height, rowBytes, order);
      for (PngFilter filter : filters) {
        for (const Coding& coding : codings) {
          SCOPED_TRACE(::testing::Message()
                       << "order " << static_cast<int>(order) << ", " << width << " x " << height
                       << ", filter " << static_cast<int>(filter) << ", coder "
                       << static_cast<int>(coding.coder) << ", strategy " << coding.strategy);
          PngSettings settings;
          settings.coder = coding.coder;
          settings.level = coding.level;
          settings.strategy = coding.strategy;
          settings.filter = filter;
          std::string error;
          ASSERT_TRUE(
              encoder.Encode(pixels.data(), width, height, rowBytes, order, settings, &png, &error))
              << error;
          int w = 0, h = 0;
          ASSERT_EQ(Decode(png, alpha, &w, &h), want);
          EXPECT_EQ(w, width);
          EXPECT_EQ(h, height);
        }
      }
    }
  }
}

TEST(PngEncodeTest, EachNamedCompressionReadsBack) {
  constexpr int kWidth = 200, kHeight = 120;
  // A smooth picture with grain: the filters have something to find.
  Bytes pixels(std::size_t{kWidth} * kHeight * 3);
  std::mt19937 random(5);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * kWidth + x) * 3;
      p[0] = static_cast<std::uint8_t>(x + random() % 4);
      p[1] = static_cast<std::uint8_t>(y * 2 + random() % 4);
      p[2] = static_cast<std::uint8_t>((x + y) / 2);
    }
  }
  for (PngCompression c :
       {PngCompression::kFast, PngCompression::kDefault, PngCompression::kSmall}) {
    PngEncoder encoder;
    OutputBytes png;
    ASSERT_TRUE(encoder.Encode(pixels.data(), kWidth, kHeight, kWidth * 3, PixelOrder::kRgb,
                               SettingsFor(c), &png, nullptr));
    EXPECT_EQ(Decode(png, false), pixels);
  }
}

// Noise does not compress: its stream outgrows the output's first steps,
// and a second, smaller picture after it reuses what the first left. Made
// in lent memory, the file is the same, whether it fits there or outgrows
// it part of the way.
TEST(PngEncodeTest, StreamsLargerThanTheFirstStepAndAfter) {
  PngEncoder encoder;
  OutputBytes png;
  OutputBytes lent;
  std::vector<std::uint8_t> memory(std::size_t{4} << 20);
  for (int side : {900, 40}) {
    const Bytes pixels = Samples(static_cast<std::size_t>(side) * side * 3, 77);
    for (PngCompression c :
         {PngCompression::kFast, PngCompression::kDefault, PngCompression::kSmall}) {
      ASSERT_TRUE(encoder.Encode(pixels.data(), side, side, side * 3, PixelOrder::kRgb,
                                 SettingsFor(c), &png, nullptr));
      EXPECT_EQ(Decode(png, false), pixels);
      const Bytes file(png.bytes().begin(), png.bytes().end());
      for (const std::size_t capacity : {memory.size(), std::size_t{300000}}) {
        lent.Lend(memory.data(), capacity);
        ASSERT_TRUE(encoder.Encode(pixels.data(), side, side, side * 3, PixelOrder::kRgb,
                                   SettingsFor(c), &lent, nullptr));
        EXPECT_EQ(lent.inLent(), file.size() <= capacity);
        EXPECT_EQ(Bytes(lent.bytes().begin(), lent.bytes().end()), file);
      }
    }
    if (side == 900) {
      EXPECT_GT(png.size(), std::size_t{1} << 20);
    }
  }
}

TEST(PngEncodeTest, OnePixelFileByteForByte) {
  const Bytes red = {0xFF, 0x00, 0x00};
  PngSettings settings;
  settings.filter = PngFilter::kNone;
  PngEncoder encoder;
  OutputBytes made;
  ASSERT_TRUE(encoder.Encode(red.data(), 1, 1, 3, PixelOrder::kRgb, settings, &made, nullptr));
  const Bytes png(made.bytes().begin(), made.bytes().end());
  // Signature, then IHDR: length 13, 1 x 1, 8 bits, colour type 2, deflate,
  // filter method 0, no interlace, and the chunk's CRC.
  const Bytes head = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0,    0,    0,
                      13,   'I', 'H', 'D', 'R',  0,    0,    0,    1,    0,    0,
                      0,    1,   8,   2,   0,    0,    0,    0x90, 0x77, 0x53, 0xDE};
  ASSERT_GE(png.size(), head.size() + 24);
  EXPECT_EQ(Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
  EXPECT_EQ(Bytes(png.begin() + 37, png.begin() + 41), Bytes({'I', 'D', 'A', 'T'}));
  const Bytes tail = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  EXPECT_EQ(Bytes(png.end() - 12, png.end()), tail);
  // The IDAT's data inflates to the filter byte and the row.
  const std::size_t idatLength = (std::size_t{png[33]} << 24) | (std::size_t{png[34]} << 16) |
                                 (std::size_t{png[35]} << 8) | png[36];
  ASSERT_EQ(41 + idatLength + 4 + 12, png.size());
  Bytes inflated(16);
  uLongf inflatedLength = inflated.size();
  ASSERT_EQ(uncompress(inflated.data(), &inflatedLength, png.data() + 41, idatLength), Z_OK);
  inflated.resize(inflatedLength);
  EXPECT_EQ(inflated, Bytes({0x00, 0xFF, 0x00, 0x00}));
}

TEST(PngEncodeTest, RefusesWhatNoPngHolds) {
  const Bytes pixels(64, 0);
  PngEncoder encoder;
  OutputBytes png;
  const PngSettings settings;
  for (const auto& size : {std::pair{0, 1}, std::pair{1, 0}, std::pair{-1, 4}, std::pair{4, -1}}) {
    std::string error;
    EXPECT_FALSE(encoder.Encode(pixels.data(), size.first, size.second, 12, PixelOrder::kRgb,
                                settings, &png, &error));
    EXPECT_FALSE(error.empty());
  }
  // The encoder still works after refusing.
  ASSERT_TRUE(encoder.Encode(pixels.data(), 4, 4, 12, PixelOrder::kRgb, settings, &png, nullptr));
  EXPECT_EQ(Decode(png, false), Bytes(48, 0));
}

}  // namespace
}  // namespace kvtiff::tools
