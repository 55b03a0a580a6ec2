/*
 * Draws a small animated scene by formula and writes it as twelve TIFF files, each of a different
 * storage shape. For each frame, Frame takes the shape from the table, asks Scene for every pixel,
 * converts the colour to the samples that shape stores, and leaves the encoding to WriteTiffFile.
 * The same frame number gives the same picture on each run.
 */
#include "writer/sample.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "system/file_bytes.h"
#include "system/system_io.h"
#include "writer/tiff_writer.h"

namespace kvtiff::tools {
namespace {

// Each frame stored its own way; every photometric, compression, predictor and byte
// order meets at least once, with strips of many sizes.
constexpr ImageShape kFrameShapes[kSampleFrames] = {
    {3, 8, 2, kWriterLzw, 2, 16, kSampleWidth, kSampleHeight, false, false},
    {3, 8, 2, kWriterPackBits, 1, 8, kSampleWidth, kSampleHeight, true, false},
    {4, 8, 2, kWriterNoCompression, 1, 0, kSampleWidth, kSampleHeight, false, false},
    {1, 8, 1, kWriterLzw, 1, 32, kSampleWidth, kSampleHeight, true, false},
    {1, 8, 0, kWriterPackBits, 1, 0, kSampleWidth, kSampleHeight, false, false},
    {1, 8, 3, kWriterLzw, 1, 24, kSampleWidth, kSampleHeight, false, false},
    {1, 1, 1, kWriterNoCompression, 1, 40, kSampleWidth, kSampleHeight, true, false},
    {3, 8, 2, kWriterNoCompression, 1, 7, kSampleWidth, kSampleHeight, true, true},
    {4, 8, 2, kWriterLzw, 2, 20, kSampleWidth, kSampleHeight, true, false},
    {1, 1, 0, kWriterPackBits, 1, 0, kSampleWidth, kSampleHeight, false, false},
    {1, 8, 3, kWriterPackBits, 1, 13, kSampleWidth, kSampleHeight, true, true},
    {1, 8, 1, kWriterLzw, 2, 1, kSampleWidth, kSampleHeight, false, true},
};

struct Rgba {
  std::uint8_t r, g, b, a;
};

// The picture of frame f: a colour ramp under scrolling diagonal stripes,
// and a white ball that crosses it, bouncing.
Rgba Scene(int x, int y, int f) {
  // The ball moves 11 pixels right a frame, from 18 to 139 in frame 11, so with its radius of 14
  // it stays inside the 160 columns.
  const int cx = 18 + f * 11;
  // f % 6 runs through heights 24, 48, 72, 96, 72, 48, and the lowest still leaves the ball inside
  // the 120 rows.
  const int cy = 24 + (f % 6 < 3 ? f % 6 : 6 - f % 6) * 24;
  const int dx = x - cx;
  const int dy = y - cy;
  const int d2 = dx * dx + dy * dy;
  if (d2 <= 14 * 14) {
    // White up to radius 11, then a dark rim up to 14 that sets the ball off from the background.
    const auto shade = static_cast<std::uint8_t>(d2 <= 11 * 11 ? 255 : 40);
    return {shade, shade, shade, 255};
  }
  // Stripes are 12 pixels wide and shift by 8 a frame, so the pattern repeats every 3 frames.
  const bool stripe = ((x + y + f * 8) / 12) % 2 == 0;
  // Red and green reach 255 at the last column and row, and alpha runs from 96 to 96 + 159 = 255,
  // so no cast cuts a value.
  return {static_cast<std::uint8_t>(x * 255 / (kSampleWidth - 1)),
          static_cast<std::uint8_t>(y * 255 / (kSampleHeight - 1)),
          static_cast<std::uint8_t>(stripe ? 220 : 60),
          static_cast<std::uint8_t>(96 + x * 159 / (kSampleWidth - 1))};
}

std::uint8_t Grey(const Rgba& c) {
  // The weights add up to 256, so white stays 255 and the result fits a byte.
  return static_cast<std::uint8_t>((77 * c.r + 150 * c.g + 29 * c.b) >> 8);
}

// The palette: a 6 x 6 x 6 colour cube, then black.
int CubeLevel(std::uint8_t v) {
  // Gives 0 to 5: 42 falls in level 0, 43 in level 1 and 255 in level 5.
  return v * 6 / 256;
}
std::vector<std::uint16_t> CubeColorMap() {
  // All 256 reds come first, then the greens, then the blues, as a TIFF ColorMap is laid out.
  std::vector<std::uint16_t> map(3 * 256, 0);
  for (int i = 0; i < 216; ++i) {
    // Undoes the index Frame stores: 47 splits into levels 1, 1 and 5, and 36 + 6 + 5 is 47 again.
    const int level[3] = {i / 36, i / 6 % 6, i % 6};
    // Level 5 gives 5 x 51 x 257 = 65535, the full 16-bit value.
    for (int c = 0; c < 3; ++c) map[c * 256 + i] = static_cast<std::uint16_t>(level[c] * 51 * 257);
  }
  return map;
}

// Ordered dithering for the bilevel frames.
constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// RGB and palette shapes must have 8-bit samples, as those branches store a whole byte for each.
TiffImage Frame(int f, const ImageShape& shape) {
  TiffImage im = ImageOf(shape);
  if (im.photometric == 3) im.colorMap = CubeColorMap();
  const std::size_t rowBytes = StoredRowBytes(im);
  // The bilevel branch only sets bits, so the rows must start as zeros.
  im.rows.assign(rowBytes * im.height, 0);
  for (int y = 0; y < im.height; ++y) {
    std::uint8_t* row = im.rows.data() + rowBytes * y;
    for (int x = 0; x < im.width; ++x) {
      const Rgba c = Scene(x, y, f);
      if (im.photometric == 2) {
        std::uint8_t* p = row + x * im.samplesPerPixel;
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
        if (im.samplesPerPixel == 4) p[3] = c.a;
      } else if (im.photometric == 3) {
        row[x] =
            static_cast<std::uint8_t>(CubeLevel(c.r) * 36 + CubeLevel(c.g) * 6 + CubeLevel(c.b));
      } else if (im.bitsPerSample == 8) {
        // White is zero stores the complement, so both look alike.
        row[x] = im.photometric == 1 ? Grey(c) : static_cast<std::uint8_t>(255 - Grey(c));
      } else {
        // The thresholds run from 8 to 248, so black never turns white and full white always does.
        const bool white = Grey(c) > kBayer[y % 4][x % 4] * 16 + 8;
        // Sets the bit for white when 1 means white, and for black when 0 does; the leftmost pixel
        // is the high bit.
        if (white == (im.photometric == 1))
          row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  return im;
}

}  // namespace

std::vector<std::string> SamplePaths(const std::string& dir) {
  std::vector<std::string> paths;
  for (int f = 0; f < kSampleFrames; ++f) {
    char name[16];
    std::snprintf(name, sizeof name, "CLIP%03d.TIF", f);
    paths.push_back(NameOfPath(PathOfName(dir) / name));
  }
  return paths;
}

bool WriteSampleSequence(const std::string& dir, bool overwrite, std::vector<std::string>* paths,
                         std::string* error) {
  if (!MakeFolder(dir, error)) return false;
  std::error_code ec;
  const std::vector<std::string> names = SamplePaths(dir);
  // All names are checked before the first write, so a refusal leaves the folder's files as they
  // were.
  for (std::size_t i = 0; !overwrite && i < names.size(); ++i) {
    // symlink_status doesn't follow links, so even a link that leads nowhere counts as existing.
    if (std::filesystem::exists(std::filesystem::symlink_status(PathOfName(names[i]), ec))) {
      *error = names[i] + ": exists already (-y replaces it)";
      return false;
    }
  }
  paths->clear();
  for (int f = 0; f < kSampleFrames; ++f) {
    const std::string& path = names[static_cast<std::size_t>(f)];
    if (!WriteTiffFile(path, Frame(f, kFrameShapes[f]), error)) return false;
    // After a failed write, *paths lists just the files finished before it.
    paths->push_back(path);
  }
  return true;
}

}  // namespace kvtiff::tools
