// Files from many writers, not only our own: libtiff's tools, Pillow,
// ImageMagick and ffmpeg convert pictures made here into every layout they
// can make, and each file is drawn at 1:1, as a still and as a numbered
// frame, and compared pixel for pixel with libtiff's decoding of it; the
// layouts the plug-in does not take are refused. Every case is traced with
// the writer command that made its file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "harness/tiff_builder.h"
#include "harness/tiff_fixtures.h"
#include "tests/host_fixture.h"
#include "tests/plugin/marked_destination.h"

namespace kvtiff {
namespace {

using hostsim::Picture;

// ---------------------------------------------------------------------------
// Source pictures: smooth ramps crossed by a flat disc with a hard rim and
// thin dark bars, the kind of content where a wrong row, a shifted sample or
// a wrong colour shows.

enum class Kind {
  kRgb,        // 3 x 8 bits
  kRgba,       // 4 x 8 bits, associated alpha with transparent and opaque parts
  kGrey,       // 8 bits, black is zero
  kGreyWhite,  // 8 bits, white is zero
  kGrey4,      // 4 bits, black is zero
  kPalette8,   // 8-bit indices into a map of full 16-bit values
  kPalette4,   // 4-bit indices, likewise
  kPalette1,   // 1-bit indices into two colours that are not grey
  kBilevel,    // 1 bit, white is zero
  kFax,        // the bilevel picture in Modified Huffman strips
};

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kRgb:
      return "rgb";
    case Kind::kRgba:
      return "rgba";
    case Kind::kGrey:
      return "grey";
    case Kind::kGreyWhite:
      return "greywhite";
    case Kind::kGrey4:
      return "grey4";
    case Kind::kPalette8:
      return "palette8";
    case Kind::kPalette4:
      return "palette4";
    case Kind::kPalette1:
      return "palette1";
    case Kind::kBilevel:
      return "bilevel";
    case Kind::kFax:
      return "fax";
  }
  return "?";
}

constexpr Kind kKinds[] = {Kind::kRgb,     Kind::kRgba,     Kind::kGrey,     Kind::kGreyWhite,
                           Kind::kGrey4,   Kind::kPalette8, Kind::kPalette4, Kind::kPalette1,
                           Kind::kBilevel, Kind::kFax};

struct Size {
  int width, height;
};
// Odd sizes, a single pixel, the widest and the tallest picture the plug-in
// takes (up to 2000 strips), a wide one of two bands, and one large enough
// for several bands and full LZW tables.
constexpr Size kSizes[] = {{37, 29}, {64, 16}, {1, 1}, {2000, 3}, {5, 2000}, {1999, 17}, {211, 97}};
// Wider or taller than the plug-in takes.
constexpr Size kTooWide{2001, 3};
constexpr Size kTooTall{3, 2001};

struct Colour {
  int r, g, b;
};

Colour ColourAt(int x, int y, Size s) {
  const int fx = s.width > 1 ? x * 255 / (s.width - 1) : 0;
  const int fy = s.height > 1 ? y * 255 / (s.height - 1) : 0;
  Colour c{fx, fy, 255 - (fx + fy) / 2};
  const int cx = s.width / 3, cy = s.height / 2;
  const int radius = std::max(1, std::min(s.width, s.height) / 3);
  if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) c = {230, 40, 90};
  if ((x + 2 * y) % 17 < 3) c = {20, 25, 30};
  return c;
}

int LumaAt(int x, int y, Size s) {
  const Colour c = ColourAt(x, y, s);
  return (77 * c.r + 150 * c.g + 29 * c.b) >> 8;
}

// Opaque bands, a transparent block and a ramp between them.
int AlphaAt(int x, int y, Size s) {
  if (y % 8 < 2) return 255;
  if (x < s.width / 4 && y < s.height / 2) return 0;
  return s.width > 1 ? 40 + x * 215 / (s.width - 1) : 128;
}

bool DarkAt(int x, int y, Size s) {
  return LumaAt(x, y, s) < 110;
}

// A map entry of full 16-bit values: the level in the high byte and a low
// byte that is neither 0 nor the level, as writers that scale exactly
// produce.
std::uint16_t MapValue(int level, int salt) {
  return static_cast<std::uint16_t>(level * 256 + (level * salt + 11) % 256);
}

std::vector<std::uint16_t> ColourMap(int bits) {
  const int n = 1 << bits;
  std::vector<std::uint16_t> map(3 * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const int level = i * 255 / (n - 1);
    map[i] = MapValue(level, 37);
    map[n + i] = MapValue(255 - level, 91);
    map[2 * n + i] = MapValue(level * 3 % 256, 53);
  }
  if (bits == 1) {
    map = {0xF0E1, 0x1A2B, 0xC3B4, 0x3C4D, 0x2A19, 0x9E8F};  // light yellow, dark blue
  }
  return map;
}

testing::TiffImage SourcePicture(Kind kind, Size s) {
  struct Shape {
    int samples, bits, photometric, compression;
  } shape{};
  switch (kind) {
    case Kind::kRgb:
      shape = {3, 8, 2, 1};
      break;
    case Kind::kRgba:
      shape = {4, 8, 2, 1};
      break;
    case Kind::kGrey:
      shape = {1, 8, 1, 1};
      break;
    case Kind::kGreyWhite:
      shape = {1, 8, 0, 1};
      break;
    case Kind::kGrey4:
      shape = {1, 4, 1, 1};
      break;
    case Kind::kPalette8:
      shape = {1, 8, 3, 1};
      break;
    case Kind::kPalette4:
      shape = {1, 4, 3, 1};
      break;
    case Kind::kPalette1:
      shape = {1, 1, 3, 1};
      break;
    case Kind::kBilevel:
      shape = {1, 1, 0, 1};
      break;
    case Kind::kFax:
      shape = {1, 1, 0, 2};
      break;
  }
  testing::TiffImage image = testing::ImageOf(
      {shape.samples, shape.bits, shape.photometric, shape.compression, 1, 0, s.width, s.height},
      false);
  if (shape.photometric == 3) image.colorMap = ColourMap(shape.bits);
  const int rowBytes = static_cast<int>(testing::StoredRowBytes(image));
  image.rows.assign(static_cast<std::size_t>(rowBytes) * s.height, 0);
  for (int y = 0; y < s.height; ++y) {
    std::uint8_t* row = image.rows.data() + static_cast<std::size_t>(y) * rowBytes;
    for (int x = 0; x < s.width; ++x) {
      const Colour c = ColourAt(x, y, s);
      const int luma = LumaAt(x, y, s);
      switch (kind) {
        case Kind::kRgb:
          row[3 * x] = static_cast<std::uint8_t>(c.r);
          row[3 * x + 1] = static_cast<std::uint8_t>(c.g);
          row[3 * x + 2] = static_cast<std::uint8_t>(c.b);
          break;
        case Kind::kRgba: {
          // Associated: colours already multiplied by alpha.
          const int a = AlphaAt(x, y, s);
          row[4 * x] = static_cast<std::uint8_t>(c.r * a / 255);
          row[4 * x + 1] = static_cast<std::uint8_t>(c.g * a / 255);
          row[4 * x + 2] = static_cast<std::uint8_t>(c.b * a / 255);
          row[4 * x + 3] = static_cast<std::uint8_t>(a);
          break;
        }
        case Kind::kGrey:
        case Kind::kPalette8:
          row[x] = static_cast<std::uint8_t>(luma);
          break;
        case Kind::kGreyWhite:
          row[x] = static_cast<std::uint8_t>(255 - luma);
          break;
        case Kind::kGrey4:
        case Kind::kPalette4:
          row[x / 2] |= static_cast<std::uint8_t>((luma >> 4) << (x % 2 ? 0 : 4));
          break;
        case Kind::kPalette1:
        case Kind::kBilevel:
        case Kind::kFax:
          if (DarkAt(x, y, s)) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
          break;
      }
    }
  }
  return image;
}

// The picture as a Netpbm file for ppm2tiff (a set PBM bit is black, as a
// set bit of the white-is-zero bilevel picture); nothing for other kinds.
std::vector<std::uint8_t> NetpbmOf(Kind kind, const testing::TiffImage& image) {
  const char* magic = kind == Kind::kRgb ? "P6" : kind == Kind::kGrey ? "P5" : "P4";
  if (kind != Kind::kRgb && kind != Kind::kGrey && kind != Kind::kBilevel) return {};
  std::string header = std::string(magic) + "\n" + std::to_string(image.width) + " " +
                       std::to_string(image.height) + "\n" +
                       (kind == Kind::kBilevel ? "" : "255\n");
  std::vector<std::uint8_t> bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), image.rows.begin(), image.rows.end());
  return bytes;
}

std::string SourceStem(Kind kind, Size s) {
  return std::string(KindName(kind)) + "_" + std::to_string(s.width) + "x" +
         std::to_string(s.height);
}

// ---------------------------------------------------------------------------
// What libtiff finds in a file: the proof that a writer made the layout a
// case names.

struct Fields {
  bool opened = false;
  int width = 0, height = 0, compression = 0, predictor = 0, rowsPerStrip = 0, fillOrder = 0;
  int bits = 0, photometric = -1, samples = 0, planar = 0, alpha = -1;  // alpha: ExtraSamples[0]
  bool bigEndian = false, tiled = false;
};

Fields LibtiffFields(const std::string& path) {
  Fields f;
  TIFFErrorHandler previousWarning = TIFFSetWarningHandler(nullptr);
  TIFFErrorHandler previousError = TIFFSetErrorHandler(nullptr);
  // Without strip chopping: the strips as the file stores them.
  if (TIFF* tif = TIFFOpen(path.c_str(), "rc")) {
    f.opened = true;
    std::uint32_t u32 = 0;
    std::uint16_t u16 = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &u32);
    f.width = static_cast<int>(u32);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &u32);
    f.height = static_cast<int>(u32);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &u16);
    f.compression = u16;
    u16 = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &u16);
    f.predictor = u16;
    u32 = 0;
    if (!TIFFIsTiled(tif)) TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &u32);
    f.rowsPerStrip =
        static_cast<int>(std::min<std::uint32_t>(u32, static_cast<std::uint32_t>(f.height)));
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &u16);
    f.fillOrder = u16;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &u16);
    f.bits = u16;
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &u16)) f.photometric = u16;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &u16);
    f.samples = u16;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &u16);
    f.planar = u16;
    std::uint16_t extraCount = 0;
    std::uint16_t* extra = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0) {
      f.alpha = extra[0];
    }
    f.bigEndian = TIFFIsBigEndian(tif) != 0;
    f.tiled = TIFFIsTiled(tif) != 0;
    TIFFClose(tif);
  }
  TIFFSetWarningHandler(previousWarning);
  TIFFSetErrorHandler(previousError);
  return f;
}

// What a case's file must hold; -1 leaves a field open. rowsPerStrip is
// compared after both are cut to the height (kOneStrip: all rows).
struct Want {
  int compression = -1;
  int predictor = -1;
  int rowsPerStrip = -1;
  int bigEndian = -1;
  int fillOrder = -1;
  int bits = -1;
  int photometric = -1;
  int alpha = -1;
  int tiled = -1;
  int planar = -1;
};
constexpr int kOneStrip = 1 << 30;
// A file whose layout libtiff does not report as it stands.
constexpr Want kUnread{.compression = -2};

void ExpectLayout(const Fields& f, const Want& w) {
  auto check = [](const char* field, int want, int got) {
    if (want != -1) {
      EXPECT_EQ(got, want) << "the writer made another " << field;
    }
  };
  check("compression", w.compression, f.compression);
  check("predictor", w.predictor, f.predictor);
  if (w.rowsPerStrip != -1)
    check("RowsPerStrip", std::min(w.rowsPerStrip, f.height), f.rowsPerStrip);
  check("byte order (1: big-endian)", w.bigEndian, f.bigEndian ? 1 : 0);
  check("FillOrder", w.fillOrder, f.fillOrder);
  check("BitsPerSample", w.bits, f.bits);
  check("photometric", w.photometric, f.photometric);
  check("ExtraSamples", w.alpha, f.alpha);
  check("tiling (1: tiled)", w.tiled, f.tiled ? 1 : 0);
  check("PlanarConfiguration", w.planar, f.planar);
}

// An unassociated alpha channel is drawn as straight alpha, where libtiff's
// RGBA reading multiplies the colours by it: the reference for such files is
// libtiff's decoding of the samples themselves (top row first, RGBA).
std::optional<testing::Rgba> ReadReferenceSamples(const std::string& path) {
  std::optional<testing::Rgba> result;
  TIFFErrorHandler previousWarning = TIFFSetWarningHandler(nullptr);
  if (TIFF* tif = TIFFOpen(path.c_str(), "r")) {
    testing::Rgba rgba;
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    rgba.width = static_cast<int>(w);
    rgba.height = static_cast<int>(h);
    std::vector<std::uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize(tif)));
    bool ok = line.size() == 4u * w;
    for (std::uint32_t y = 0; ok && y < h; ++y) {
      ok = TIFFReadScanline(tif, line.data(), y, 0) == 1;
      rgba.pixels.insert(rgba.pixels.end(), line.begin(), line.end());
    }
    if (ok) result = std::move(rgba);
    TIFFClose(tif);
  }
  TIFFSetWarningHandler(previousWarning);
  return result;
}

// libtiff's Modified Huffman decoder looks further ahead than a strip's last
// code may reach, and where the strip ends first it cuts the last row short
// and draws its rest white ("Line length mismatch"), although the codes are
// whole. The reference for such files is libtiff's decoding of a copy whose
// strips are the same codes followed by four zero bytes, which end no row and
// start none.
std::string PaddedStripsCopy(const std::string& path) {
  const std::string copy = path + ".padded.tif";
  TIFFErrorHandler previousWarning = TIFFSetWarningHandler(nullptr);
  TIFF* in = TIFFOpen(path.c_str(), "rc");
  TIFF* out = in ? TIFFOpen(copy.c_str(), "w") : nullptr;
  bool ok = out != nullptr;
  if (ok) {
    std::uint32_t width = 0, height = 0, rowsPerStrip = 0;
    std::uint16_t bits = 1, photometric = 0, compression = 1, fillOrder = 1;
    TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(in, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(in, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(in, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(in, TIFFTAG_FILLORDER, &fillOrder);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(out, TIFFTAG_FILLORDER, fillOrder);
    for (tstrip_t s = 0; ok && s < TIFFNumberOfStrips(in); ++s) {
      const tmsize_t n = static_cast<tmsize_t>(TIFFGetStrileByteCount(in, s));
      std::vector<std::uint8_t> strip(static_cast<std::size_t>(n) + 4, 0);
      ok = TIFFReadRawStrip(in, s, strip.data(), n) == n &&
           TIFFWriteRawStrip(out, s, strip.data(), n + 4) == n + 4;
    }
  }
  if (out) TIFFClose(out);
  if (in) TIFFClose(in);
  TIFFSetWarningHandler(previousWarning);
  return ok ? copy : std::string();
}

// ---------------------------------------------------------------------------
// The writers' recipes. A shell command's {in} is the source TIFF, {pnm} its
// Netpbm file, {raw} its rows, {g3} its rows as a raw Group 3 stream,
// {w} and {h} its size, {out} the file made. A Pillow statement runs with the
// source opened as im and the file's name in out. ffmpeg's options apply to its
// one output.

enum class Tool { kShell, kPillow, kFfmpeg };

struct Recipe {
  Kind from;
  Tool tool;
  std::string command;
  Want want;
  int minHeight = 1;  // the writer fails on fewer rows
};

Recipe Shell(Kind from, std::string command, Want want) {
  return {from, Tool::kShell, std::move(command), want};
}
Recipe Pillow(Kind from, std::string statement, Want want) {
  return {from, Tool::kPillow, std::move(statement), want};
}
// tiffdither drops the last row, and fails on a picture of one.
Recipe TwoRowsOrMore(Recipe recipe) {
  recipe.minHeight = 2;
  return recipe;
}
// ImageMagick's own convert, by its path: a machine may put another program
// of that name earlier on PATH.
Recipe Magick(Kind from, const std::string& options, Want want) {
  return {from, Tool::kShell, "/usr/bin/convert {in} " + options + " {out}", want};
}
Recipe Ffmpeg(Kind from, std::string options, Want want) {
  return {from, Tool::kFfmpeg, std::move(options), want};
}

// Layouts the plug-in draws, from every writer that makes them.
std::vector<Recipe> DrawnRecipes() {
  using K = Kind;
  return {
      // libtiff's tiffcp: every compression, strip size, byte order and fill
      // order from each kind of source.
      Shell(K::kRgb, "tiffcp -c none -r 1 {in} {out}", {.compression = 1, .rowsPerStrip = 1}),
      Shell(K::kRgb, "tiffcp -c lzw -r 7 -B {in} {out}",
            {.compression = 5, .predictor = 1, .rowsPerStrip = 7, .bigEndian = 1}),
      Shell(K::kRgb, "tiffcp -c lzw:2 -L {in} {out}",
            {.compression = 5, .predictor = 2, .bigEndian = 0}),
      Shell(K::kRgb, "tiffcp -c packbits -r 3 {in} {out}",
            {.compression = 32773, .rowsPerStrip = 3}),
      Shell(K::kRgb, "tiffcp -f lsb2msb -c none -r 5 -B {in} {out}",
            {.compression = 1, .rowsPerStrip = 5, .bigEndian = 1, .fillOrder = 2}),
      Shell(K::kRgb, "tiffcp -f lsb2msb -c lzw:2 {in} {out}",
            {.compression = 5, .predictor = 2, .fillOrder = 2}),
      Shell(K::kRgba, "tiffcp -c lzw:2 -r 4 {in} {out}",
            {.compression = 5, .predictor = 2, .rowsPerStrip = 4, .alpha = 1}),
      Shell(K::kRgba, "tiffcp -c packbits -B {in} {out}",
            {.compression = 32773, .bigEndian = 1, .alpha = 1}),
      Shell(K::kRgba, "tiffcp -c none -f lsb2msb -r 1 {in} {out}",
            {.compression = 1, .rowsPerStrip = 1, .fillOrder = 2, .alpha = 1}),
      Shell(K::kGrey, "tiffcp -c none -B -r 1 {in} {out}",
            {.compression = 1, .rowsPerStrip = 1, .bigEndian = 1, .photometric = 1}),
      Shell(K::kGrey, "tiffcp -c lzw:2 -r 9 {in} {out}",
            {.compression = 5, .predictor = 2, .rowsPerStrip = 9}),
      Shell(K::kGrey, "tiffcp -f lsb2msb -c packbits {in} {out}",
            {.compression = 32773, .fillOrder = 2}),
      Shell(K::kGreyWhite, "tiffcp -c lzw -r 6 -B {in} {out}",
            {.compression = 5, .rowsPerStrip = 6, .bigEndian = 1, .photometric = 0}),
      Shell(K::kGreyWhite, "tiffcp -c packbits {in} {out}",
            {.compression = 32773, .photometric = 0}),
      Shell(K::kGrey4, "tiffcp -c lzw -B {in} {out}",
            {.compression = 5, .bigEndian = 1, .bits = 4}),
      Shell(K::kGrey4, "tiffcp -c none -r 3 -f lsb2msb {in} {out}",
            {.compression = 1, .rowsPerStrip = 3, .fillOrder = 2, .bits = 4}),
      Shell(K::kGrey4, "tiffcp -c packbits -r 5 {in} {out}",
            {.compression = 32773, .rowsPerStrip = 5, .bits = 4}),
      Shell(K::kPalette8, "tiffcp -c none -B {in} {out}",
            {.compression = 1, .bigEndian = 1, .photometric = 3}),
      Shell(K::kPalette8, "tiffcp -c lzw -r 5 {in} {out}",
            {.compression = 5, .rowsPerStrip = 5, .photometric = 3}),
      Shell(K::kPalette8, "tiffcp -c packbits -r 1 -f lsb2msb {in} {out}",
            {.compression = 32773, .rowsPerStrip = 1, .fillOrder = 2, .photometric = 3}),
      Shell(
          K::kPalette8, "tiffcp -c lzw:2 -B -r 7 {in} {out}",
          {.compression = 5, .predictor = 2, .rowsPerStrip = 7, .bigEndian = 1, .photometric = 3}),
      Shell(K::kPalette4, "tiffcp -c lzw -B -r 3 {in} {out}",
            {.compression = 5, .rowsPerStrip = 3, .bigEndian = 1, .bits = 4, .photometric = 3}),
      Shell(K::kPalette4, "tiffcp -c none {in} {out}",
            {.compression = 1, .bits = 4, .photometric = 3}),
      Shell(K::kPalette1, "tiffcp -c none -B {in} {out}",
            {.compression = 1, .bigEndian = 1, .bits = 1, .photometric = 3}),
      Shell(K::kPalette1, "tiffcp -c packbits -r 2 {in} {out}",
            {.compression = 32773, .rowsPerStrip = 2, .bits = 1, .photometric = 3}),
      Shell(K::kBilevel, "tiffcp -c none -r 1 {in} {out}",
            {.compression = 1, .rowsPerStrip = 1, .bits = 1, .photometric = 0}),
      Shell(K::kBilevel, "tiffcp -c lzw -B -r 11 {in} {out}",
            {.compression = 5, .rowsPerStrip = 11, .bigEndian = 1, .bits = 1}),
      Shell(K::kBilevel, "tiffcp -c packbits {in} {out}", {.compression = 32773, .bits = 1}),
      Shell(K::kBilevel, "tiffcp -f lsb2msb -c none -B {in} {out}",
            {.compression = 1, .bigEndian = 1, .fillOrder = 2, .bits = 1}),
      Shell(K::kBilevel, "tiffcp -f lsb2msb -c packbits -B -r 6 {in} {out}",
            {.compression = 32773, .rowsPerStrip = 6, .bigEndian = 1, .fillOrder = 2, .bits = 1}),
      Shell(K::kRgba, "tiffcp -f lsb2msb -c packbits -B {in} {out}",
            {.compression = 32773, .bigEndian = 1, .fillOrder = 2, .alpha = 1}),
      Shell(K::kBilevel, "tiffcp -f lsb2msb -c lzw -r 3 {in} {out}",
            {.compression = 5, .rowsPerStrip = 3, .fillOrder = 2, .bits = 1}),
      Shell(K::kFax, "tiffcp -r 3 -B {in} {out}",
            {.compression = 2, .rowsPerStrip = 3, .bigEndian = 1}),
      Shell(K::kFax, "tiffcp -f lsb2msb {in} {out}", {.compression = 2, .fillOrder = 2}),
      Shell(K::kFax, "tiffcp -L -r 1 {in} {out}", {.compression = 2, .rowsPerStrip = 1}),
      Shell(
          K::kGreyWhite, "tiffcp -c lzw:2 -B -r 4 {in} {out}",
          {.compression = 5, .predictor = 2, .rowsPerStrip = 4, .bigEndian = 1, .photometric = 0}),
      // Two pages: the first is drawn.
      Shell(K::kRgb, "tiffcp -c lzw {in} {in} {out}", {.compression = 5}),
      Shell(K::kPalette8, "tiffcp -c packbits -B {in} {in} {out}",
            {.compression = 32773, .bigEndian = 1, .photometric = 3}),
      // libtiff's other tools.
      Shell(K::kPalette8, "tiff2rgba -c lzw {in} {out}", {.compression = 5, .alpha = 1}),
      Shell(K::kRgba, "tiff2rgba -n -c packbits -r 3 {in} {out}",
            {.compression = 32773, .rowsPerStrip = 3}),
      Shell(K::kBilevel, "tiff2rgba -c none -r 1 {in} {out}",
            {.compression = 1, .rowsPerStrip = 1}),
      Shell(K::kRgb, "tiffcrop -c lzw {in} {out}", {.compression = 5}),
      Shell(K::kRgb, "tiffcrop -c none -B -f lsb2msb {in} {out}",
            {.compression = 1, .bigEndian = 1, .fillOrder = 2}),
      Shell(K::kRgba, "tiffcrop -c lzw:2 -B {in} {out}",
            {.compression = 5, .predictor = 2, .bigEndian = 1, .alpha = 1}),
      Shell(K::kGrey, "tiffcrop -c packbits {in} {out}", {.compression = 32773}),
      Shell(K::kPalette8, "tiffcrop -c lzw {in} {out}", {.compression = 5, .photometric = 3}),
      Shell(K::kBilevel, "tiffcrop -c none {in} {out}", {.compression = 1, .bits = 1}),
      Shell(K::kRgb, "tiff2bw -c lzw -r 5 {in} {out}",
            {.compression = 5, .rowsPerStrip = 5, .bits = 8, .photometric = 1}),
      Shell(K::kRgb, "tiff2bw -c packbits -r 1 {in} {out}",
            {.compression = 32773, .rowsPerStrip = 1, .photometric = 1}),
      Shell(K::kRgb, "tiff2bw -c lzw:2 {in} {out}", {.compression = 5, .predictor = 2}),
      Shell(K::kRgb, "tiffmedian -c none {in} {out}", {.compression = 1, .photometric = 3}),
      Shell(K::kRgb, "tiffmedian -C 16 -c lzw -r 4 {in} {out}",
            {.compression = 5, .rowsPerStrip = 4, .bits = 8, .photometric = 3}),
      Shell(K::kRgb, "tiffmedian -f -c packbits {in} {out}",
            {.compression = 32773, .photometric = 3}),
      TwoRowsOrMore(
          Shell(K::kGrey, "tiffdither -c none {in} {out}", {.compression = 1, .bits = 1})),
      TwoRowsOrMore(Shell(K::kGrey, "tiffdither -c lzw -r 3 {in} {out}",
                          {.compression = 5, .rowsPerStrip = 3, .bits = 1})),
      TwoRowsOrMore(Shell(K::kGrey, "tiffdither -c packbits -r 1 {in} {out}",
                          {.compression = 32773, .rowsPerStrip = 1, .bits = 1})),
      Shell(K::kPalette8, "pal2rgb -c lzw:2 -r 3 {in} {out}",
            {.compression = 5, .predictor = 2, .rowsPerStrip = 3, .photometric = 2}),
      Shell(K::kPalette8, "pal2rgb -c packbits -r 1 {in} {out}",
            {.compression = 32773, .rowsPerStrip = 1, .photometric = 2}),
      Shell(K::kRgb, "ppm2tiff -c none -r 1 {pnm} {out}", {.compression = 1, .rowsPerStrip = 1}),
      Shell(K::kRgb, "ppm2tiff -c lzw:2 {pnm} {out}", {.compression = 5, .predictor = 2}),
      Shell(K::kRgb, "ppm2tiff -r 5 {pnm} {out}", {.compression = 32773, .rowsPerStrip = 5}),
      Shell(K::kGrey, "ppm2tiff -c lzw {pnm} {out}", {.compression = 5, .photometric = 1}),
      Shell(K::kGrey, "ppm2tiff -c none -r 3 {pnm} {out}", {.compression = 1, .rowsPerStrip = 3}),
      Shell(K::kBilevel, "ppm2tiff -c none {pnm} {out}", {.compression = 1, .bits = 1}),
      Shell(K::kBilevel, "ppm2tiff -c lzw -r 2 {pnm} {out}",
            {.compression = 5, .rowsPerStrip = 2, .bits = 1}),
      Shell(K::kBilevel, "ppm2tiff -c packbits {pnm} {out}", {.compression = 32773, .bits = 1}),
      Shell(K::kRgb, "raw2tiff -w {w} -l {h} -b 3 -p rgb -c none -r 3 {raw} {out}",
            {.compression = 1, .rowsPerStrip = 3, .photometric = 2}),
      Shell(K::kRgb, "raw2tiff -w {w} -l {h} -b 3 -p rgb -c lzw:2 {raw} {out}",
            {.compression = 5, .predictor = 2}),
      Shell(K::kRgba, "raw2tiff -w {w} -l {h} -b 4 -p rgb -c packbits {raw} {out}",
            {.compression = 32773}),
      Shell(K::kGrey, "raw2tiff -w {w} -l {h} -p miniswhite -c packbits -r 1 {raw} {out}",
            {.compression = 32773, .rowsPerStrip = 1, .photometric = 0}),
      Shell(K::kGrey, "raw2tiff -w {w} -l {h} -d sbyte -p minisblack -M -c none {raw} {out}",
            {.compression = 1, .fillOrder = 1}),
      Shell(K::kGrey, "raw2tiff -w {w} -l {h} -p minisblack -c lzw {raw} {out}",
            {.compression = 5, .photometric = 1}),
      Shell(K::kBilevel, "fax2tiff -M -X {w} -z -m -o {out} {g3}",
            {.compression = 5, .fillOrder = 1, .bits = 1}),
      Shell(K::kBilevel, "fax2tiff -M -X {w} -z -l -r 4 -o {out} {g3}",
            {.compression = 5, .rowsPerStrip = 4, .fillOrder = 2, .bits = 1}),
      // Read as black is zero, written as white is zero: the picture inverted.
      Shell(K::kBilevel, "fax2tiff -M -B -X {w} -z -m -r 7 -o {out} {g3}",
            {.compression = 5, .rowsPerStrip = 7, .fillOrder = 1, .bits = 1, .photometric = 0}),
      Shell(K::kBilevel, "fax2tiff -M -X {w} -z -c -m -r 1 -o {out} {g3}",
            {.compression = 5, .rowsPerStrip = 1, .bits = 1}),
      // Pillow's own writer (uncompressed) and its libtiff one (the rest).
      Pillow(K::kRgb, "im.save(out)", {.compression = 1}),
      Pillow(K::kRgb, "im.save(out, compression='tiff_lzw', strip_size=4 * 3 * im.width)",
             {.compression = 5, .rowsPerStrip = 4}),
      Pillow(K::kRgb, "im.save(out, compression='tiff_lzw', tiffinfo={317: 2})",
             {.compression = 5, .predictor = 2}),
      Pillow(K::kRgb, "im.save(out, compression='packbits', strip_size=1)",
             {.compression = 32773, .rowsPerStrip = 1}),
      Pillow(K::kRgb, "im.save(out, compression='tiff_lzw', tiffinfo={266: 2})",
             {.compression = 5, .fillOrder = 2}),
      Pillow(K::kRgb, "im.convert('P').save(out, compression='packbits')",
             {.compression = 32773, .photometric = 3}),
      Pillow(K::kRgb, "im.quantize(16).save(out, compression='tiff_lzw')",
             {.compression = 5, .bits = 8, .photometric = 3}),
      Pillow(K::kRgb, "im.convert('L').save(out, compression='tiff_lzw', tiffinfo={317: 2})",
             {.compression = 5, .predictor = 2, .photometric = 1}),
      Pillow(K::kRgb,
             "im.convert('1').save(out, compression='tiff_ccitt', "
             "strip_size=5 * ((im.width + 7) // 8))",
             {.compression = 2, .rowsPerStrip = 5, .bits = 1}),
      Pillow(K::kRgba, "im.save(out)", {.compression = 1, .alpha = 2}),
      Pillow(K::kRgba, "im.save(out, compression='tiff_lzw', strip_size=4 * 2 * im.width)",
             {.compression = 5, .rowsPerStrip = 2, .alpha = 2}),
      Pillow(K::kRgba, "im.save(out, compression='tiff_lzw', tiffinfo={317: 2})",
             {.compression = 5, .predictor = 2, .alpha = 2}),
      Pillow(K::kRgba, "im.convert('RGBX').save(out, compression='packbits')",
             {.compression = 32773, .alpha = 0}),
      Pillow(K::kGrey, "im.save(out)", {.compression = 1, .photometric = 1}),
      // Tags the plug-in passes over: an ICC profile, EXIF fields, text,
      // resolution.
      Pillow(K::kRgb,
             "from PIL import ImageCms; exif = im.getexif(); exif[270] = 'a test picture'; "
             "exif[305] = 'kvtiff'; exif[33432] = 'none'; im.save(out, compression='tiff_lzw', "
             "dpi=(300, 300), exif=exif, "
             "icc_profile=ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes())",
             {.compression = 5}),
      Pillow(K::kGrey, "im.save(out, compression='tiff_lzw', strip_size=3 * im.width)",
             {.compression = 5, .rowsPerStrip = 3}),
      Pillow(K::kGreyWhite, "im.save(out, compression='packbits')",
             {.compression = 32773, .photometric = 1}),
      Pillow(K::kPalette8, "im.save(out)", {.compression = 1, .photometric = 3}),
      Pillow(K::kPalette8, "im.save(out, compression='tiff_lzw')",
             {.compression = 5, .photometric = 3}),
      Pillow(K::kPalette4, "im.save(out)", {.compression = 1, .bits = 8, .photometric = 3}),
      Pillow(K::kBilevel, "im.save(out)", {.compression = 1, .bits = 1}),
      Pillow(K::kBilevel, "im.save(out, compression='tiff_ccitt')", {.compression = 2, .bits = 1}),
      Pillow(K::kBilevel, "im.save(out, compression='packbits')",
             {.compression = 32773, .bits = 1}),
      Pillow(K::kBilevel,
             "im.save(out, compression='tiff_lzw', strip_size=5 * ((im.width + 7) // 8))",
             {.compression = 5, .rowsPerStrip = 5, .bits = 1}),
      Pillow(K::kBilevel, "im.save(out, compression='tiff_ccitt', tiffinfo={266: 2})",
             {.compression = 2, .fillOrder = 2, .bits = 1}),
      // ImageMagick.
      Magick(K::kRgb,
             "-set comment 'a test picture' -set label kvtiff -density 300 -units "
             "PixelsPerInch -compress RLE",
             {.compression = 32773}),
      Magick(K::kRgb, "-compress None -define tiff:rows-per-strip=1",
             {.compression = 1, .rowsPerStrip = 1}),
      Magick(K::kRgb, "-compress LZW -define tiff:predictor=2 -define tiff:endian=msb",
             {.compression = 5, .predictor = 2, .bigEndian = 1}),
      Magick(K::kRgb, "-compress RLE -define tiff:rows-per-strip=5 -define tiff:endian=lsb",
             {.compression = 32773, .rowsPerStrip = 5, .bigEndian = 0}),
      Magick(K::kRgb, "-compress LZW -define tiff:rows-per-strip=2000",
             {.compression = 5, .rowsPerStrip = kOneStrip}),
      Magick(K::kRgb, "-compress LZW -define tiff:fill-order=lsb",
             {.compression = 5, .fillOrder = 2}),
      Magick(K::kRgba, "-compress LZW -define tiff:alpha=unassociated",
             {.compression = 5, .alpha = 2}),
      Magick(K::kRgba, "-compress RLE -define tiff:alpha=associated -define tiff:endian=msb",
             {.compression = 32773, .bigEndian = 1, .alpha = 1}),
      Magick(K::kRgba,
             "-compress LZW -define tiff:predictor=2 -define tiff:alpha=associated "
             "-define tiff:endian=msb -define tiff:rows-per-strip=3",
             {.compression = 5, .predictor = 2, .rowsPerStrip = 3, .bigEndian = 1, .alpha = 1}),
      Magick(K::kRgba, "-compress None -define tiff:alpha=unspecified",
             {.compression = 1, .alpha = 0}),
      Magick(K::kRgb, "-colorspace Gray -compress LZW -define tiff:rows-per-strip=7",
             {.compression = 5, .rowsPerStrip = 7, .bits = 8, .photometric = 1}),
      Magick(K::kRgb,
             "-colorspace Gray -define quantum:polarity=min-is-white -compress None -define "
             "tiff:endian=msb",
             {.compression = 1, .bigEndian = 1, .bits = 8, .photometric = 0}),
      Magick(K::kGrey, "-compress LZW -define tiff:predictor=2 -define tiff:endian=msb",
             {.compression = 5, .predictor = 2, .bigEndian = 1, .photometric = 1}),
      Magick(K::kGrey, "-depth 4 -compress LZW", {.compression = 5, .bits = 4, .photometric = 1}),
      Magick(
          K::kGrey,
          "-depth 4 -define quantum:polarity=min-is-white -compress None -define tiff:endian=msb",
          {.compression = 1, .bigEndian = 1, .bits = 4, .photometric = 0}),
      Magick(K::kRgb, "-type Palette -compress LZW", {.compression = 5, .photometric = 3}),
      Magick(K::kRgb,
             "-type Palette -compress None -define tiff:endian=msb -define tiff:rows-per-strip=3",
             {.compression = 1, .rowsPerStrip = 3, .bigEndian = 1, .photometric = 3}),
      // 4-bit but for a picture of one colour.
      Magick(K::kRgb, "-colors 12 -type Palette -depth 4 -compress RLE",
             {.compression = 32773, .photometric = 3}),
      Magick(K::kRgb,
             "-colors 12 -type Palette -depth 4 -define tiff:fill-order=lsb -compress LZW "
             "-define tiff:rows-per-strip=5",
             {.compression = 5, .rowsPerStrip = 5, .fillOrder = 2, .photometric = 3}),
      Magick(K::kPalette8, "-compress LZW -define tiff:endian=msb",
             {.compression = 5, .bigEndian = 1}),
      Magick(K::kRgb, "-type Bilevel -depth 1 -compress None", {.compression = 1, .bits = 1}),
      Magick(K::kRgb,
             "-type Bilevel -depth 1 -define quantum:polarity=min-is-white -compress LZW "
             "-define tiff:endian=msb",
             {.compression = 5, .bigEndian = 1, .bits = 1, .photometric = 0}),
      Magick(K::kBilevel, "-compress RLE -define tiff:rows-per-strip=2",
             {.compression = 32773, .rowsPerStrip = 2}),
      Magick(K::kBilevel, "-define tiff:fill-order=lsb -compress None",
             {.compression = 1, .fillOrder = 2}),
      Magick(K::kBilevel, "-define tiff:fill-order=lsb -compress LZW -define tiff:endian=msb",
             {.compression = 5, .bigEndian = 1, .fillOrder = 2}),
      Magick(K::kRgb, "-colorspace Gray -define tiff:fill-order=lsb -compress RLE",
             {.compression = 32773, .fillOrder = 2, .bits = 8}),
      // ffmpeg, whose strips are given more rows than the picture has.
      Ffmpeg(K::kRgb, "-pix_fmt rgb24 -compression_algo raw", {.compression = 1}),
      Ffmpeg(K::kRgb, "-pix_fmt rgb24 -compression_algo lzw", {.compression = 5}),
      Ffmpeg(K::kRgb, "-pix_fmt rgb24", {.compression = 32773}),
      Ffmpeg(K::kRgb, "-pix_fmt pal8 -compression_algo lzw", {.compression = 5, .photometric = 3}),
      Ffmpeg(K::kRgb, "-pix_fmt gray -compression_algo raw", {.compression = 1, .photometric = 1}),
      Ffmpeg(K::kRgb, "-pix_fmt monow", {.compression = 32773, .bits = 1, .photometric = 0}),
      Ffmpeg(K::kRgb, "-pix_fmt monob -compression_algo lzw",
             {.compression = 5, .bits = 1, .photometric = 1}),
      Ffmpeg(K::kRgba, "-pix_fmt rgba -compression_algo lzw", {.compression = 5, .alpha = 2}),
      Ffmpeg(K::kRgba, "-pix_fmt rgba", {.compression = 32773, .alpha = 2}),
      Ffmpeg(K::kGrey, "-pix_fmt gray", {.compression = 32773, .photometric = 1}),
      Ffmpeg(K::kPalette8, "-pix_fmt pal8 -compression_algo raw",
             {.compression = 1, .photometric = 3}),
      Ffmpeg(K::kBilevel, "-pix_fmt monow -compression_algo raw",
             {.compression = 1, .bits = 1, .photometric = 0}),
  };
}

// The largest picture the plug-in takes, from each writer, in strips of the
// whole picture where the writer makes them: buffers of many megabytes.
constexpr Size kLargest{2000, 2000};
std::vector<Recipe> LargestRecipes() {
  using K = Kind;
  return {
      Shell(K::kRgb, "tiffcp -c lzw:2 -r 2000 {in} {out}",
            {.compression = 5, .predictor = 2, .rowsPerStrip = kOneStrip}),
      Shell(K::kRgba, "tiffcp -c packbits -B {in} {out}",
            {.compression = 32773, .bigEndian = 1, .alpha = 1}),
      Shell(K::kFax, "tiffcp -r 2000 {in} {out}", {.compression = 2, .rowsPerStrip = kOneStrip}),
      Pillow(K::kRgba, "im.save(out, compression='tiff_lzw', strip_size=2 ** 26)",
             {.compression = 5, .rowsPerStrip = kOneStrip, .alpha = 2}),
      Pillow(K::kRgb, "im.save(out)", {.compression = 1}),
      Magick(K::kRgb, "-type Palette -compress LZW", {.compression = 5, .photometric = 3}),
      Magick(K::kGrey, "-compress None -define tiff:rows-per-strip=2000",
             {.compression = 1, .rowsPerStrip = kOneStrip}),
      Ffmpeg(K::kRgba, "-pix_fmt rgba -compression_algo lzw", {.compression = 5, .alpha = 2}),
  };
}

struct Refusal {
  Recipe recipe;
  Size size;
  std::uint8_t result;  // from XGETINFO
};

// Layouts the plug-in does not take, each as a writer makes it: refused by
// the description query, with 3 for what it can't read and 1 for a size
// over its limit.
std::vector<Refusal> RefusedRecipes() {
  using K = Kind;
  constexpr Size s = kSizes[0];
  return {
      {Shell(K::kRgb, "tiffcp -t -w 16 -l 16 {in} {out}", {.tiled = 1}), s, 3},
      {Shell(K::kBilevel, "tiffcp -t -w 16 -l 16 -c packbits {in} {out}", {.tiled = 1}), s, 3},
      {Shell(K::kRgb, "tiffcrop -t -w 16 -l 16 {in} {out}", {.tiled = 1}), s, 3},
      {Magick(K::kRgb, "-define tiff:tile-geometry=16x16 -compress LZW", {.tiled = 1}), s, 3},
      {Shell(K::kRgb, "tiffcp -c zip {in} {out}", {.compression = 8}), s, 3},
      {Shell(K::kRgb, "tiffcp -c jpeg {in} {out}", {.compression = 7}), s, 3},
      {Shell(K::kRgb, "tiffcp -p separate {in} {out}", {.planar = 2}), s, 3},
      {Shell(K::kBilevel, "tiffcp -c g3:1d {in} {out}", {.compression = 3}), s, 3},
      {Shell(K::kBilevel, "tiffcp -c g4 {in} {out}", {.compression = 4}), s, 3},
      {Shell(K::kBilevel, "fax2tiff -M -X {w} -o {out} {g3}", {.compression = 3}), s, 3},
      {Shell(K::kBilevel, "fax2tiff -M -X {w} -8 -o {out} {g3}", {.compression = 4}), s, 3},
      {Shell(K::kGrey, "ppm2tiff -c zip {pnm} {out}", {.compression = 8}), s, 3},
      {Shell(K::kRgb, "raw2tiff -w {w} -l {h} -d short -c none {raw} {out}", {.bits = 16}), s, 3},
      {Shell(K::kRgba, "raw2tiff -w {w} -l {h} -b 4 -p cmyk -c none {raw} {out}",
             {.photometric = 5}),
       s, 3},
      {Magick(K::kRgb, "-depth 16 -compress None", {.bits = 16}), s, 3},
      {Magick(K::kRgb, "-compress Zip", {.compression = 8}), s, 3},
      {Magick(K::kRgb, "-compress JPEG", {.compression = 7}), s, 3},
      {Magick(K::kRgb, "-interlace Plane", {.planar = 2}), s, 3},
      {Magick(K::kBilevel, "-compress Group4", {.compression = 4}), s, 3},
      {Pillow(K::kRgb, "im.save(out, compression='tiff_adobe_deflate')", {.compression = 8}), s, 3},
      {Pillow(K::kRgb, "im.save(out, compression='jpeg')", {.compression = 7}), s, 3},
      {Pillow(K::kGrey, "im.convert('I;16').save(out)", {.bits = 16}), s, 3},
      {Pillow(K::kGrey, "im.convert('LA').save(out)", {.alpha = 2}), s, 3},
      {Pillow(K::kRgb, "im.convert('CMYK').save(out)", {.photometric = 5}), s, 3},
      {Pillow(K::kBilevel, "im.save(out, compression='group4')", {.compression = 4}), s, 3},
      {Pillow(K::kRgb, "im.convert('YCbCr').save(out)", {.photometric = 6}), s, 3},
      {Pillow(K::kGrey, "im.convert('F').save(out)", {.bits = 32}), s, 3},
      {Pillow(K::kGrey, "im.convert('I').save(out)", {.bits = 32}), s, 3},
      {Magick(K::kGrey, "-depth 2 -compress None", {.bits = 2}), s, 3},
      {Shell(K::kRgb, "tiffcp -8 -c none {in} {out}", {.compression = 1}), s, 3},
      {Shell(K::kBilevel, "ppm2tiff -c g3 {pnm} {out}", {.compression = 3}), s, 3},
      // A palette image without its map, which libtiff reads as grey at 8
      // bits and refuses at 4.
      {Shell(K::kPalette8, "tiffcp -c none {in} {out} && tiffset -u 320 {out}", kUnread), s, 3},
      {Shell(K::kPalette4, "tiffcp -c lzw {in} {out} && tiffset -u 320 {out}", kUnread), s, 3},
      {Ffmpeg(K::kRgb, "-pix_fmt rgb48le", {.bits = 16}), s, 3},
      {Ffmpeg(K::kRgb, "-compression_algo deflate", {.compression = 32946}), s, 3},
      {Ffmpeg(K::kGrey, "-pix_fmt ya8", {.alpha = 2}), s, 3},
      {Ffmpeg(K::kRgb, "-pix_fmt yuv444p", {.photometric = 6}), s, 3},
      {Shell(K::kRgb, "tiffcp -c none {in} {out}", {.compression = 1}), kTooWide, 1},
      {Shell(K::kGrey, "tiffcp -c lzw {in} {out}", {.compression = 5}), kTooTall, 1},
      {Pillow(K::kRgb, "im.save(out)", {.compression = 1}), kTooWide, 1},
      {Magick(K::kGrey, "-compress RLE", {.compression = 32773}), kTooTall, 1},
  };
}

// ---------------------------------------------------------------------------

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// One writer run: the command as the trace shows it and the file it makes.
struct WriterRun {
  std::string trace;
  std::string out;  // name in the scratch drive
  const Recipe* recipe;
};

// Concatenated raw strips of a file, as libtiff stores them.
std::vector<std::uint8_t> RawStrips(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (TIFF* tif = TIFFOpen(path.c_str(), "r")) {
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
      const tmsize_t n = static_cast<tmsize_t>(TIFFGetStrileByteCount(tif, s));
      std::vector<std::uint8_t> strip(static_cast<std::size_t>(n));
      if (TIFFReadRawStrip(tif, s, strip.data(), n) != n) return {};
      bytes.insert(bytes.end(), strip.begin(), strip.end());
    }
    TIFFClose(tif);
  }
  return bytes;
}

// Pixels that differ between our picture (blue, green, red, fourth) and the
// reference (RGBA); the fourth byte only when the file has alpha. The first
// few are reported.
int Differences(const Picture& got, const testing::Rgba& want, bool alpha) {
  int differences = 0;
  for (std::size_t i = 0; i < got.pixels.size() / 4; ++i) {
    const std::uint8_t* g = &got.pixels[4 * i];
    const std::uint8_t* w = &want.pixels[4 * i];
    if (g[2] == w[0] && g[1] == w[1] && g[0] == w[2] && (!alpha || g[3] == w[3])) continue;
    if (++differences <= 3) {
      ADD_FAILURE() << "pixel " << i % static_cast<std::size_t>(got.width) << ","
                    << i / static_cast<std::size_t>(got.width) << ": drew R" << int{g[2]} << " G"
                    << int{g[1]} << " B" << int{g[0]} << " A" << int{g[3]} << ", libtiff R"
                    << int{w[0]} << " G" << int{w[1]} << " B" << int{w[2]} << " A" << int{w[3]};
    }
  }
  if (differences > 3) ADD_FAILURE() << differences << " pixels differ in all";
  return differences;
}

// A command for the shell and the files it makes, removed when it fails.
struct Job {
  std::string command;
  std::vector<std::string> outs;
};

// The folder of the writers' files. They are made once per test run, by the
// first sweep test that needs them, in a folder of the build tree that every
// test process shares (ctest empties it when a run starts); the other
// processes wait for them and link the files they use into their own drive.
class WriterFiles {
 public:
  explicit WriterFiles(std::string dir) : dir_(std::move(dir)) {}

  std::string File(const std::string& name) const { return dir_ + "/" + name; }

  // Plans each recipe on its source of each size: the runs in the recipes'
  // order, each file named for its batch, size and recipe, and with jobs
  // given, the commands that make them.
  std::vector<WriterRun> Plan(const std::string& batch, const std::vector<Recipe>& recipes,
                              const std::vector<Size>& sizes, std::vector<Job>* jobs) const {
    std::vector<WriterRun> runs;
    std::string pillowJobs;
    std::string ffmpegInputs, ffmpegOutputs;
    std::vector<std::string> ffmpegStems;
    std::vector<std::string> ffmpegOuts;
    for (const Size s : sizes) {
      for (std::size_t i = 0; i < recipes.size(); ++i) {
        const Recipe& r = recipes[i];
        if (s.height < r.minHeight) continue;
        const std::string stem = SourceStem(r.from, s);
        const std::string out = batch + "_" + std::to_string(s.width) + "x" +
                                std::to_string(s.height) + "_" + std::to_string(i) + ".tif";
        std::string command = r.command;
        command = Replace(command, "{in}", stem + ".tif");
        command = Replace(command, "{pnm}", stem + ".pnm");
        command = Replace(command, "{raw}", stem + ".raw");
        command = Replace(command, "{g3}", stem + ".g3");
        command = Replace(command, "{w}", std::to_string(s.width));
        command = Replace(command, "{h}", std::to_string(s.height));
        command = Replace(command, "{out}", out);
        switch (r.tool) {
          case Tool::kPillow:
            pillowJobs += stem + ".tif\t" + out + "\t" + r.command + "\n";
            runs.push_back(
                {"Pillow: im = Image.open('" + stem + ".tif'); out = '" + out + "'; " + r.command,
                 out, &r});
            break;
          case Tool::kFfmpeg: {
            const auto input = std::find(ffmpegStems.begin(), ffmpegStems.end(), stem);
            const std::size_t index = static_cast<std::size_t>(input - ffmpegStems.begin());
            if (input == ffmpegStems.end()) {
              ffmpegStems.push_back(stem);
              ffmpegInputs += " -i " + stem + ".tif";
            }
            ffmpegOutputs += " -map " + std::to_string(index) + ":v " + r.command + " " + out;
            ffmpegOuts.push_back(out);
            runs.push_back(
                {"ffmpeg -v error -y -i " + stem + ".tif " + r.command + " " + out, out, &r});
            break;
          }
          case Tool::kShell:
            if (jobs) jobs->push_back({command, {out}});
            runs.push_back({command, out, &r});
            break;
        }
      }
    }
    if (!jobs) return runs;
    if (!ffmpegOuts.empty()) {
      jobs->push_back({"ffmpeg -v error -y" + ffmpegInputs + ffmpegOutputs, std::move(ffmpegOuts)});
    }
    if (!pillowJobs.empty()) {
      // All of Pillow's statements in one Python process, and all of ffmpeg's
      // conversions in one ffmpeg process, since both are slow to start. A
      // missing Pillow makes every one of its runs fail.
      const std::string list = batch + "_pillow" + std::to_string(jobs->size()) + ".txt";
      std::ofstream(File(list)) << pillowJobs;
      jobs->push_back({"/usr/bin/python3 pillow_jobs.py " + list, {}});
    }
    return runs;
  }

  // Writes every source picture that the recipes start from, at each size.
  void WriteSources(const std::vector<Size>& sizes, const std::vector<Kind>& kinds) const {
    for (const Size s : sizes) {
      for (const Kind kind : kinds) {
        const std::string stem = SourceStem(kind, s);
        const testing::TiffImage image = SourcePicture(kind, s);
        ASSERT_EQ(testing::WriteTiff(File(stem + ".tif"), image), "") << stem;
        testing::WriteFile(File(stem + ".raw"), image.rows);
        if (const auto pnm = NetpbmOf(kind, image); !pnm.empty()) {
          testing::WriteFile(File(stem + ".pnm"), pnm);
        }
        if (kind == Kind::kBilevel) {
          // fax2tiff reads a bare Group 3 stream: the strips of tiffcp's one.
          const std::string g3 = File(stem + "_g3.tif");
          const std::string command = "tiffcp -c g3:1d " + File(stem + ".tif") + " " + g3;
          ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0)
              << command << " (scripts/setup.sh installs libtiff-tools)";
          const std::vector<std::uint8_t> raw = RawStrips(g3);
          ASSERT_FALSE(raw.empty()) << command;
          testing::WriteFile(File(stem + ".g3"), raw);
        }
      }
    }
  }

  // Runs the jobs in the folder, several at a time; a job that fails leaves
  // none of its files.
  void RunJobs(const std::vector<Job>& jobs) const {
    constexpr std::size_t kAtOnce = 8;
    std::vector<std::pair<pid_t, const Job*>> running;
    auto finish = [&] {
      int status = 0;
      const pid_t pid = running.front().first;
      const Job* job = running.front().second;
      running.erase(running.begin());
      if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        for (const std::string& out : job->outs) std::filesystem::remove(File(out));
      }
    };
    for (const Job& job : jobs) {
      if (running.size() == kAtOnce) finish();
      const std::string line = "cd '" + dir_ + "' && " + job.command + " >/dev/null 2>&1";
      char sh[] = "sh", c[] = "-c";
      char* argv[] = {sh, c, const_cast<char*>(line.c_str()), nullptr};
      pid_t pid = 0;
      if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) {
        ADD_FAILURE() << "can't start " << job.command;
        continue;
      }
      running.emplace_back(pid, &job);
    }
    while (!running.empty()) finish();
  }

 private:
  std::string dir_;
};

// Every batch of runs the sweep's tests take, the slow jobs (one ffmpeg, one
// Python) first.
struct Batch {
  const char* name;
  std::vector<Recipe> recipes;
  std::vector<Size> sizes;
  std::vector<Kind> kinds;  // the sources the recipes start from
};

// The largest picture, an eighth as tall for the relocating run.
constexpr Size kLargestShort{kLargest.width, kLargest.height / 8};

const std::vector<Batch>& Batches() {
  static const std::vector<Batch> batches = [] {
    const std::vector<Kind> all(std::begin(kKinds), std::end(kKinds));
    std::vector<Batch> b;
    b.push_back({"drawn", DrawnRecipes(), {std::begin(kSizes), std::end(kSizes)}, all});
    b.push_back({"largest",
                 LargestRecipes(),
                 {kLargest, kLargestShort},
                 {Kind::kRgb, Kind::kRgba, Kind::kGrey, Kind::kFax}});
    for (const Size s : {kSizes[0], kTooWide, kTooTall}) {
      std::vector<Recipe> recipes;
      for (const Refusal& r : RefusedRecipes()) {
        if (r.size.width == s.width && r.size.height == s.height) recipes.push_back(r.recipe);
      }
      b.push_back({"refused", std::move(recipes), {s}, all});
    }
    return b;
  }();
  return batches;
}

const Batch& FindBatch(const std::string& name, Size size) {
  for (const Batch& b : Batches()) {
    if (name != b.name) continue;
    for (const Size s : b.sizes) {
      if (s.width == size.width && s.height == size.height) return b;
    }
  }
  ADD_FAILURE() << "no batch " << name << " at " << size.width << "x" << size.height;
  return Batches().front();
}

// Makes every batch's files unless another process of this run has: the
// first to take the lock makes them, and the list of every command, written
// last, tells the others (and a later run against the same files) that they
// are there.
const WriterFiles& MadeWriterFiles() {
  static const WriterFiles files = [] {
    const std::string dir = KVTIFF_BINARY_DIR "/writer-files";
    std::filesystem::create_directories(dir);
    WriterFiles f(dir);
    std::string plan;
    for (const Batch& b : Batches()) {
      for (const WriterRun& run : f.Plan(b.name, b.recipes, b.sizes, nullptr)) {
        plan += run.trace + "\n";
      }
    }
    const int lock = ::open(f.File("lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) ADD_FAILURE() << "can't lock " << dir;
    std::stringstream made;
    made << std::ifstream(f.File("made.txt")).rdbuf();
    if (made.str() != plan) {
      std::filesystem::remove(f.File("made.txt"));
      std::ofstream(f.File("pillow_jobs.py"))
          << "import os, sys\n"
             "from PIL import Image, TiffImagePlugin\n"
             "for line in open(sys.argv[1]):\n"
             "    src, out, statement = line.rstrip('\\n').split('\\t')\n"
             "    try:\n"
             "        im = Image.open(src)\n"
             "        exec(statement)\n"
             "    except Exception as e:\n"
             "        print(out, repr(e), file=sys.stderr)\n"
             "        if os.path.exists(out): os.remove(out)\n";
      std::vector<Job> jobs;
      for (const Batch& b : Batches()) {
        f.WriteSources(b.sizes, b.kinds);
        f.Plan(b.name, b.recipes, b.sizes, &jobs);
      }
      // The slow single processes start first.
      std::stable_partition(jobs.begin(), jobs.end(), [](const Job& j) {
        return j.command.rfind("ffmpeg", 0) == 0 || j.command.rfind("/usr/bin/python3", 0) == 0;
      });
      f.RunJobs(jobs);
      std::ofstream(f.File("made.txt")) << plan;
    }
    if (lock >= 0) ::close(lock);
    return f;
  }();
  return files;
}

class WritersSweepTest : public testing::HostTest {
 protected:
  // The runs of a batch's recipes at the given sizes, their files linked
  // into the scratch drive under the same names; a run whose writer failed
  // has no file.
  std::vector<WriterRun> TakeWriterFiles(const std::string& batch, const std::vector<Size>& sizes) {
    const WriterFiles& files = MadeWriterFiles();
    std::vector<WriterRun> runs;
    for (const Size s : sizes) {
      const Batch& b = FindBatch(batch, s);
      for (const WriterRun& run : files.Plan(batch, b.recipes, {s}, nullptr)) {
        const std::string made = files.File(run.out);
        std::error_code error;
        if (std::filesystem::exists(made)) {
          std::filesystem::create_hard_link(made, drive().File(run.out), error);
          if (error) std::filesystem::copy_file(made, drive().File(run.out), error);
        }
        runs.push_back(run);
      }
    }
    return runs;
  }

  // libtiff's decoding of a writer's file, and what libtiff finds in it;
  // nothing, with failures, when the writer or libtiff failed or the file is
  // not the layout the recipe names.
  struct Reference {
    Fields fields;
    testing::Rgba rgba;
    bool alpha = false;  // the fourth byte is compared
  };
  std::optional<Reference> LibtiffReference(const WriterRun& run) {
    const std::string path = drive().File(run.out);
    if (!std::filesystem::exists(path)) {
      ADD_FAILURE() << "the writer failed (scripts/setup.sh installs it)";
      return std::nullopt;
    }
    Reference reference;
    reference.fields = LibtiffFields(path);
    const Fields& f = reference.fields;
    if (!f.opened) {
      ADD_FAILURE() << "libtiff can't open the file";
      return std::nullopt;
    }
    ExpectLayout(f, run.recipe->want);
    std::string decoded = path;
    if (f.compression == 2) {
      decoded = PaddedStripsCopy(path);
      if (decoded.empty()) {
        ADD_FAILURE() << "libtiff can't copy the strips";
        return std::nullopt;
      }
    }
    const bool unassociated = f.samples == 4 && f.alpha == EXTRASAMPLE_UNASSALPHA;
    std::optional<testing::Rgba> rgba =
        unassociated ? ReadReferenceSamples(decoded) : testing::ReadReferenceRgba(decoded);
    if (!rgba) {
      ADD_FAILURE() << "libtiff can't decode the file";
      return std::nullopt;
    }
    reference.rgba = std::move(*rgba);
    reference.alpha = f.samples == 4 && (f.alpha == EXTRASAMPLE_ASSOCALPHA || unassociated);
    return reference;
  }

  // Draws the frame at time into a picture of the reference's size whose
  // every pixel starts as the marker, and compares it with the reference.
  void ExpectDrawnAsLibtiff(const Reference& reference, std::int16_t id, std::int32_t time) {
    const int w = reference.fields.width, h = reference.fields.height;
    const std::int16_t map = testing::NewMarkedPixelMap(host(), w, h);
    const std::uint8_t result = host().GetVideo(
        id, time, map, Rect{0, 0, static_cast<std::int16_t>(w), static_cast<std::int16_t>(h)});
    const Picture got = host().ReadPixelMap(map);
    host().DisposePixelMap(map);
    ExpectNothingOutstanding();
    ASSERT_EQ(result, 0);
    ASSERT_EQ(testing::MarkedPixels(got), 0) << "pixels left undrawn";
    Differences(got, reference.rgba, reference.alpha);
  }

  // Imports a file and describes it; the result code of XGETINFO.
  std::uint8_t Describe(const std::string& name, std::int16_t* id, hostsim::ImageInfo* info) {
    *id = ImportExisting(name);
    *info = host().GetInfo(*id);
    return info->result;
  }
};

// Runs body once for each run, under the run's trace, and reports at the
// end the writer commands of every run that failed.
void ForEachRun(const std::vector<WriterRun>& runs,
                const std::function<void(const WriterRun&)>& body) {
  std::vector<std::string> failed;
  for (const WriterRun& run : runs) {
    SCOPED_TRACE(run.trace);
    const int failuresBefore =
        ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    body(run);
    if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() !=
        failuresBefore) {
      failed.push_back(run.trace);
    }
  }
  if (!failed.empty()) {
    std::string list;
    for (const std::string& f : failed) list += "\n  " + f;
    ADD_FAILURE() << failed.size() << " of " << runs.size() << " files differ:" << list;
  }
}

TEST_P(WritersSweepTest, DrawnAsLibtiffDecodes) {
  // Relocating every block at every call costs in proportion to the calls,
  // and the tallest picture makes by far the most (a band every 16 rows, a
  // strip every row): it is drawn with blocks that stay put only.
  std::vector<Size> sizes;
  for (const Size s : kSizes) {
    if (!relocating() || s.height < 2000) sizes.push_back(s);
  }
  ForEachRun(TakeWriterFiles("drawn", sizes), [&](const WriterRun& run) {
    const std::optional<Reference> reference = LibtiffReference(run);
    if (!reference) return;
    std::int16_t id = 0;
    hostsim::ImageInfo info;
    EXPECT_EQ(Describe(run.out, &id, &info), 0);
    if (info.result == 0) {
      // Drawn at the file's own size, which a writer may change (tiffdither
      // drops the last row).
      EXPECT_EQ(info.bounds.right, reference->fields.width);
      EXPECT_EQ(info.bounds.bottom, reference->fields.height);
      ExpectDrawnAsLibtiff(*reference, id, 0);
    }
    ExpectNothingOutstanding();
    host().RemoveImport(id);
  });
  ExpectNothingOutstanding();
}

TEST_P(WritersSweepTest, LargestPictureFromEachWriter) {
  // Relocation copies every block, the 16 MB destination among them, at every
  // call: with it the picture is an eighth as tall, its strips still
  // megabytes.
  const Size size = relocating() ? kLargestShort : kLargest;
  ForEachRun(TakeWriterFiles("largest", {size}), [&](const WriterRun& run) {
    const std::optional<Reference> reference = LibtiffReference(run);
    if (!reference) return;
    std::int16_t id = 0;
    hostsim::ImageInfo info;
    EXPECT_EQ(Describe(run.out, &id, &info), 0);
    if (info.result == 0) ExpectDrawnAsLibtiff(*reference, id, 0);
    ExpectNothingOutstanding();
    host().RemoveImport(id);
  });
  ExpectNothingOutstanding();
}

// The same files as the numbered files of one sequence, a writer's file
// after another's, each parsed for its own frame.
TEST_P(WritersSweepTest, NumberedFramesFromEveryWriter) {
  const std::vector<Size> sizes = {kSizes[0], kSizes[2], kSizes[5]};
  const std::vector<WriterRun> made = TakeWriterFiles("drawn", sizes);
  std::vector<WriterRun> runs;
  for (const WriterRun& run : made) {
    char name[16];
    std::snprintf(name, sizeof name, "F%04zu.TIF", runs.size() + 1);
    std::error_code error;
    std::filesystem::copy_file(drive().File(run.out), drive().File(name), error);
    if (!error) runs.push_back({run.trace, name, run.recipe});
  }
  ASSERT_EQ(runs.size(), made.size()) << "some writers failed (scripts/setup.sh installs them)";
  const std::int16_t id = ImportExisting(runs[0].out, true);
  const hostsim::ImageInfo info = host().GetInfo(id);
  ASSERT_EQ(info.result, 0);
  ASSERT_EQ(info.duration, static_cast<std::int32_t>(600 * runs.size()));
  std::int32_t frame = 0;
  ForEachRun(runs, [&](const WriterRun& run) {
    if (const std::optional<Reference> reference = LibtiffReference(run)) {
      ExpectDrawnAsLibtiff(*reference, id, 600 * frame);
    }
    ++frame;
  });
  ExpectNothingOutstanding();
  host().RemoveImport(id);
}

TEST_P(WritersSweepTest, RefusedLayouts) {
  const std::vector<Size> sizes = {kSizes[0], kTooWide, kTooTall};
  const std::vector<Refusal> refusals = RefusedRecipes();
  for (const Size s : sizes) {
    std::vector<const Refusal*> rows;
    for (const Refusal& r : refusals) {
      if (r.size.width == s.width && r.size.height == s.height) rows.push_back(&r);
    }
    const std::vector<WriterRun> runs = TakeWriterFiles("refused", {s});
    ASSERT_EQ(runs.size(), rows.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
      SCOPED_TRACE(runs[i].trace);
      const std::string path = drive().File(runs[i].out);
      ASSERT_TRUE(std::filesystem::exists(path))
          << "the writer failed (scripts/setup.sh installs it)";
      const Want& want = runs[i].recipe->want;
      const Fields fields = LibtiffFields(path);
      if (want.compression != kUnread.compression) {
        ASSERT_TRUE(fields.opened);
        ExpectLayout(fields, want);
      }
      std::int16_t id = 0;
      hostsim::ImageInfo info;
      EXPECT_EQ(Describe(runs[i].out, &id, &info), rows[i]->result);
      if (rows[i]->result == 1) {
        // Too large: the answer still gives the size.
        EXPECT_EQ(info.bounds.right, fields.width);
        EXPECT_EQ(info.bounds.bottom, fields.height);
      }
      ExpectNothingOutstanding();
      host().RemoveImport(id);
      std::filesystem::remove(path);
    }
  }
  ExpectNothingOutstanding();
}

KVTIFF_HOST_TEST_SUITE(WritersSweepTest);

}  // namespace
}  // namespace kvtiff
