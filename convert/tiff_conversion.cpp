/*
 * Turns a TIFF the plug-in would not read into a plain one of 1-bit or 8-bit samples. ConvertTiff
 * reads from memory and CheckTiffFile from a path; both go through ConvertOpened, which collects
 * the tags in a Source, refuses what can't be served, and then decodes. Plain grey, palette and
 * RGB samples are decoded as they are, the rest through libtiff's RGBA drawing. The resulting
 * TiffImage is reduced if it is over the limit, and encoded last. The Source's colour map points
 * into the open TIFF, so that handle must stay open until the samples are made.
 */
#include "convert/tiff_conversion.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/tiff_info.h"
#include "tiff/tiff_tags.h"
#include "writer/tiff_writer.h"

namespace kvtiff::tools {
namespace {

// The most a frame's decoded samples may take: a larger image is refused
// rather than read.
constexpr std::uint64_t kMaxDecodedBytes = std::uint64_t{1} << 30;

// --- libtiff reading the file from memory ---

struct MemoryFile {
  // Borrowed from the caller: the bytes, and this struct itself, must outlive the TIFF handle
  // opened on them.
  const std::uint8_t* data = nullptr;
  std::uint64_t size = 0;
  std::uint64_t position = 0;
  std::string error;  // libtiff's first error message
};

MemoryFile& FileOf(thandle_t handle) {
  return *static_cast<MemoryFile*>(handle);
}

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t n) {
  MemoryFile& f = FileOf(handle);
  // The test against size also keeps the subtraction below from wrapping when a seek has gone past
  // the end.
  if (n <= 0 || f.position >= f.size) return 0;
  const std::uint64_t count =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(n), f.size - f.position);
  std::memcpy(buffer, f.data + f.position, count);
  f.position += count;
  return static_cast<tmsize_t>(count);
}

// The file is opened for reading only, so nothing is written and the count is 0.
tmsize_t WriteProc(thandle_t, void*, tmsize_t) {
  return 0;
}

// A position past the end is kept; reads there read nothing.
toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  MemoryFile& f = FileOf(handle);
  // Any whence but SEEK_CUR and SEEK_END counts from the start.
  const std::uint64_t base = whence == SEEK_CUR ? f.position : whence == SEEK_END ? f.size : 0;
  f.position = base + offset;  // a backward SEEK_CUR comes as a wrapped offset
  return f.position;
}

// Nothing to close: the bytes are the caller's.
int CloseProc(thandle_t) {
  return 0;
}

toff_t SizeProc(thandle_t handle) {
  return FileOf(handle).size;
}

// libtiff reads a mapped file's strips in place and never writes to them.
int MapProc(thandle_t handle, void** base, toff_t* size) {
  // Lends the caller's own buffer without a copy, which is why UnmapProc has nothing to free.
  MemoryFile& f = FileOf(handle);
  *base = const_cast<std::uint8_t*>(f.data);
  *size = f.size;
  return 1;
}

void UnmapProc(thandle_t, void*, toff_t) {}

int KeepError(TIFF*, void* user, const char* module, const char* format, va_list arguments) {
  MemoryFile& f = *static_cast<MemoryFile*>(user);
  // Only the first message is kept, cut to 511 characters; ConvertOpened puts it in brackets after
  // its own reason.
  if (f.error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    f.error = std::string(module != nullptr ? module : "libtiff") + ": " + text;
  }
  // A nonzero result tells libtiff the message is dealt with, so its global handler does not print
  // it as well.
  return 1;
}

// Swallows warnings: the nonzero result keeps them from the global handler too.
int IgnoreWarning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

// unique_ptr does not call its deleter for a null pointer, so a failed open needs no care here.
struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffFile = std::unique_ptr<TIFF, TiffCloser>;

// The file in memory, or with path, the file at path; libtiff's errors
// kept in file->error either way.
TiffFile OpenMemory(MemoryFile* file, const char* path = nullptr) {
  // Handlers set through the options belong to this one handle, so files opened at the same time
  // don't mix their messages.
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, KeepError, file);
  TIFFOpenOptionsSetWarningHandlerExtR(options, IgnoreWarning, file);
  // A damaged count in the file can't make libtiff ask for more than this in a single allocation.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMaxDecodedBytes));
  TIFF* tif = path != nullptr ? TIFFOpenExt(path, "r", options)
                              : TIFFClientOpenExt("frame", "r", file, ReadProc, WriteProc, SeekProc,
                                                  CloseProc, SizeProc, MapProc, UnmapProc, options);
  // libtiff copies what it needs from the options while opening, so they are freed whether or not
  // it succeeded.
  TIFFOpenOptionsFree(options);
  return TiffFile(tif);
}

// --- What the source is ---

struct Source {
  // The starting values matter only until ReadSource fills them in from the file's tags or
  // libtiff's defaults.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bits = 1;
  std::uint16_t samples = 1;
  std::uint16_t photometric = 0;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  std::vector<std::uint16_t> extra;  // ExtraSamples
  // Empty when the tag is missing or outside 1 to 8.
  std::optional<int> orientation;
  bool tiled = false;
  bool bigTiff = false;
  // Owned by the TIFF handle and valid only while it is open. They stay null unless the image is a
  // palette one with a colour map.
  const std::uint16_t* red = nullptr;  // ColorMap, 2^bits entries each
  const std::uint16_t* green = nullptr;
  const std::uint16_t* blue = nullptr;

  // Anything but RGB counts as one sample, CMYK and YCbCr included, so the number is meaningful
  // only for grey, palette and RGB.
  int colourSamples() const { return photometric == PHOTOMETRIC_RGB ? 3 : 1; }
  // The ExtraSamples value of the first sample after the colour ones (0
  // when unmarked).
  int firstExtra() const { return extra.empty() ? 0 : std::min<int>(extra[0], 2); }
  // Whether that sample is handed on: RGB keeps a fourth sample whatever
  // its marking, as the plug-in draws it; grey keeps one marked alpha.
  bool keepsAlpha() const {
    // Grey of two samples whose second is unmarked loses it, while RGB of four samples keeps the
    // fourth even so.
    if (samples <= colourSamples()) return false;
    return colourSamples() == 3 || firstExtra() != EXTRASAMPLE_UNSPECIFIED;
  }
};

const char* CompressionText(std::uint16_t code) {
  switch (code) {
    case COMPRESSION_CCITTRLE:
      return "CCITT Modified Huffman";
    case COMPRESSION_CCITTFAX3:
      return "CCITT Group 3";
    case COMPRESSION_CCITTFAX4:
      return "CCITT Group 4";
    case COMPRESSION_OJPEG:
      return "old-style JPEG";
    case COMPRESSION_JPEG:
      return "JPEG";
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return "Deflate";
    case COMPRESSION_LZMA:
      return "LZMA";
    case COMPRESSION_ZSTD:
      return "Zstandard";
    case COMPRESSION_WEBP:
      return "WebP";
    case COMPRESSION_JBIG:
      return "JBIG";
    // LZW and PackBits end here too, so CompressionLabel gives "compression 5" for LZW.
    default:
      return nullptr;
  }
}

std::string CompressionLabel(std::uint16_t code) {
  const char* name = CompressionText(code);
  return name != nullptr ? name : "compression " + std::to_string(code);
}

// Summary names a compression only when this is false, since only then is it a reason the file
// needed converting.
bool PluginDecodes(std::uint16_t compression) {
  return compression == COMPRESSION_NONE || compression == COMPRESSION_CCITTRLE ||
         compression == COMPRESSION_LZW || compression == COMPRESSION_PACKBITS;
}

// What the host hands on, when it reads the samples itself.
enum class Kind { kBilevel, kPalette, kGrey, kRgb };

// A refusal, with the hint when one is known.
ConvertedFile Refuse(std::string reason, std::string hint = "") {
  ConvertedFile c;
  c.reason = std::move(reason);
  c.hint = std::move(hint);
  return c;
}

// A samples' refusal: the host converts unsigned integer samples of 1 to
// 16 bits only.
constexpr const char kIntegerHint[] = "convert IN -depth 16 -define quantum:format=unsigned OUT";

// Everything that can be refused from the tags alone, before any memory is taken for samples.
// Later steps rely on it: the sample readers on the bit depths, the divisions on a nonzero height,
// and the 32-bit row sums on sides of at most 65535.
std::optional<ConvertedFile> RefuseUpFront(const Source& s, const ConversionRequest& request) {
  if (s.sampleFormat == SAMPLEFORMAT_IEEEFP) {
    return Refuse(std::to_string(s.bits) +
                      "-bit floating-point samples: the host converts integer samples only",
                  kIntegerHint);
  }
  // Untyped samples (SAMPLEFORMAT_VOID) are taken as unsigned integers.
  if (s.sampleFormat != SAMPLEFORMAT_UINT && s.sampleFormat != SAMPLEFORMAT_VOID) {
    return Refuse("signed or complex samples (SampleFormat " + std::to_string(s.sampleFormat) +
                      "): the host converts unsigned integer samples only",
                  kIntegerHint);
  }
  if (s.bits != 1 && s.bits != 2 && s.bits != 4 && s.bits != 8 && s.bits != 16) {
    return Refuse(std::to_string(s.bits) +
                      " bits per sample: the host converts samples of 1, 2, 4, 8 and 16 bits",
                  "convert IN -depth 8 OUT");
  }
  if (TIFFIsCODECConfigured(s.compression) == 0) {
    return Refuse(CompressionLabel(s.compression) + " is not one libtiff here decodes");
  }
  if (s.width == 0 || s.height == 0) return Refuse("the image has no pixels");
  // The decoded samples, or libtiff's RGBA raster, whichever is larger.
  const std::uint64_t pixels = std::uint64_t{s.width} * s.height;
  // 20000 x 10000 pixels of 8-bit RGB need 600 million bytes decoded but 800 million as a raster,
  // and pass; four 16-bit samples need 1.6 billion and are refused. The products can wrap only
  // when a side is over 65535, and that is refused by itself in the next test.
  const std::uint64_t bytes = std::max(pixels * s.samples * ((s.bits + 7) / 8), pixels * 4);
  if (bytes > kMaxDecodedBytes || s.width > 65535 || s.height > 65535) {
    return Refuse("the image is " + std::to_string(s.width) + " x " + std::to_string(s.height) +
                  " pixels, too large for the host to convert");
  }
  const int limit = request.limit;
  // Past this point an image over the limit is one the request allows to be reduced.
  if (!request.reduce && (s.width > static_cast<std::uint32_t>(limit) ||
                          s.height > static_cast<std::uint32_t>(limit))) {
    return Refuse(OverLimitReason(static_cast<int>(s.width), static_cast<int>(s.height), limit));
  }
  return std::nullopt;
}

// True when the samples are read as they are, without libtiff's colour
// work.
bool ReadsDirectly(const Source& s) {
  // JPEG goes to the RGBA reading whatever its photometric says, because its samples may need
  // colour conversion.
  if (s.compression == COMPRESSION_JPEG || s.compression == COMPRESSION_OJPEG) return false;
  switch (s.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      return true;
    case PHOTOMETRIC_RGB:
      // MakeRows takes three colour samples from each pixel, so RGB with fewer can't be read this
      // way.
      return s.samples >= 3;
    case PHOTOMETRIC_PALETTE:
      // ColorMap256 has room for 256 entries a colour, which a 16-bit palette would overrun.
      return s.bits <= 8 && s.red != nullptr;
    default:
      return false;
  }
}

// --- Decoding the samples as they are ---

// The image's decoded rows, plane after plane (one plane for contiguous
// samples), each row rowBytes long.
struct Decoded {
  std::vector<std::uint8_t> bytes;
  // For 10 pixels of 16-bit RGB this is 60 bytes in contiguous form, but 20 with separate planes,
  // each plane holding one sample a pixel.
  std::size_t rowBytes = 0;
  std::size_t planeBytes = 0;
  const std::uint8_t* Row(int plane, std::uint32_t y) const {
    return bytes.data() + planeBytes * static_cast<std::size_t>(plane) + rowBytes * y;
  }
};

// Decodes each strip straight to its place in d, which must already have its full size. With 100
// rows and 32 a strip there are four strips a plane, the last of 4 rows, and the third strip of
// plane 1 is number 1 x 4 + 2 = 6.
bool DecodeStrips(TIFF* tif, const Source& s, int planes, Decoded* d) {
  std::uint32_t rowsPerStrip = s.height;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  // The tag's default is the largest 32-bit number, meaning one strip for all; clamping it to the
  // height keeps the rounding up below from wrapping, and the lower bound avoids a division by
  // zero.
  rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, s.height);
  const std::uint32_t perPlane = (s.height + rowsPerStrip - 1) / rowsPerStrip;
  for (int plane = 0; plane < planes; ++plane) {
    for (std::uint32_t k = 0; k < perPlane; ++k) {
      const std::uint32_t row = k * rowsPerStrip;
      const std::uint32_t rows = std::min(rowsPerStrip, s.height - row);
      const auto strip = static_cast<std::uint32_t>(plane) * perPlane + k;
      auto* at = const_cast<std::uint8_t*>(d->Row(plane, row));
      // The size passed covers just the rows left, so a short last strip can't write into the next
      // plane or past the end.
      if (TIFFReadEncodedStrip(tif, strip, at, static_cast<tmsize_t>(rows * d->rowBytes)) < 0) {
        return false;
      }
    }
  }
  return true;
}

bool DecodeTiles(TIFF* tif, const Source& s, int planes, Decoded* d) {
  std::uint32_t tileWidth = 0;
  std::uint32_t tileLength = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
  const tmsize_t tileBytes = TIFFTileSize(tif);
  const tmsize_t tileRowBytes = TIFFTileRowSize(tif);
  if (tileWidth == 0 || tileLength == 0 || tileBytes <= 0 || tileRowBytes <= 0) return false;
  // Tiles at the right and bottom edges are stored full size with padding, so each is decoded here
  // and only the part inside the image is copied.
  std::vector<std::uint8_t> tile(static_cast<std::size_t>(tileBytes));
  // With separate planes a tile holds one sample a pixel, otherwise all of them.
  const std::uint64_t pixelBits = std::uint64_t{s.bits} * (planes == 1 ? s.samples : 1);
  for (int plane = 0; plane < planes; ++plane) {
    for (std::uint32_t y = 0; y < s.height; y += tileLength) {
      for (std::uint32_t x = 0; x < s.width; x += tileWidth) {
        const std::uint32_t index =
            TIFFComputeTile(tif, x, y, 0, static_cast<std::uint16_t>(plane));
        if (TIFFReadEncodedTile(tif, index, tile.data(), tileBytes) < 0) return false;
        // Tile widths are multiples of 16, so a tile's columns start on a byte.
        const std::size_t column = static_cast<std::size_t>(x * pixelBits / 8);
        // Cuts off the padding at the right: for 8-bit grey 100 wide in tiles of 64, the second
        // tile starts at column 64 and gives 36 bytes a row.
        const std::size_t n =
            std::min(static_cast<std::size_t>(tileRowBytes), d->rowBytes - column);
        const std::uint32_t rows = std::min(tileLength, s.height - y);
        for (std::uint32_t r = 0; r < rows; ++r) {
          std::memcpy(const_cast<std::uint8_t*>(d->Row(plane, y + r)) + column,
                      tile.data() + static_cast<std::size_t>(tileRowBytes) * r, n);
        }
      }
    }
  }
  return true;
}

// 16-bit samples to the nearest 8-bit level.
inline std::uint8_t Round16(unsigned v) {
  // Adding half the divisor rounds to nearest: 128 gives 0 and 129 gives 1. The largest sum, 65535
  // x 255 + 32767, fits well within 32 bits.
  return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
}

// Sample index of a row of bits-bit samples, as stored: most significant
// bits first, 16-bit ones in machine order (libtiff's decoding swaps them).
inline unsigned RawSample(const std::uint8_t* row, std::size_t index, int bits) {
  if (bits == 8) return row[index];
  if (bits == 16) {
    std::uint16_t v;
    // memcpy, because the row is a byte buffer and gives no promise of alignment for 16-bit loads.
    std::memcpy(&v, row + 2 * index, 2);
    return v;
  }
  // For bits of 1, 2 or 4, which never straddle two bytes. Sample 5 of a 2-bit row starts at bit
  // 10, so it is in byte 1, shifted down by 8 - 2 - 2 = 4.
  const std::size_t bit = index * static_cast<std::size_t>(bits);
  const unsigned shift = 8u - static_cast<unsigned>(bits) - static_cast<unsigned>(bit & 7);
  return (row[bit >> 3] >> shift) & ((1u << bits) - 1);
}

// A sample value as an 8-bit level.
inline std::uint8_t Level(unsigned v, int bits) {
  switch (bits) {
    case 16:
      return Round16(v);
    case 8:
      return static_cast<std::uint8_t>(v);
    default:
      // Exact, with no rounding needed, as 255 divides evenly by 1, 3 and 15: a 2-bit value is
      // multiplied by 85, a 4-bit one by 17.
      return static_cast<std::uint8_t>(v * 255u / ((1u << bits) - 1));
  }
}

// Makes image->rows from the decoded samples for the layout chosen.
void MakeRows(const Source& s, Decoded&& d, Kind kind, bool alpha, TiffImage* image) {
  const std::uint32_t w = s.width;
  const int spp = s.samples;
  const bool separate = s.planar == PLANARCONFIG_SEPARATE && spp > 1;
  const int outSamples = image->samplesPerPixel;
  const std::size_t outRowBytes = StoredRowBytes(*image);
  // Contiguous 8-bit samples laid out as they go: the decoded rows are the
  // rows (grey and palette of one sample, RGB and RGBA as given).
  if (!separate && s.bits == 8 && outSamples == spp && kind != Kind::kBilevel &&
      d.rowBytes == outRowBytes) {
    d.bytes.resize(outRowBytes * s.height);
    image->rows = std::move(d.bytes);
    return;
  }
  image->rows.assign(outRowBytes * s.height, 0);
  // Grey drawn as RGB: white-is-zero turned round.
  const bool invert = s.photometric == PHOTOMETRIC_MINISWHITE && kind == Kind::kRgb;
  for (std::uint32_t y = 0; y < s.height; ++y) {
    std::uint8_t* out = image->rows.data() + outRowBytes * y;
    if (kind == Kind::kBilevel) {
      // The bits are copied unturned even for white-is-zero, since the image keeps the source's
      // photometric.
      std::memcpy(out, d.Row(0, y), outRowBytes);
      continue;
    }
    // Sample j of pixel x. With separate planes it is number x of plane j; in contiguous RGB,
    // sample 2 of pixel 10 is number 32 of the row. The step is the source's sample count, so
    // extra samples not handed on are passed over.
    const auto sample = [&](std::uint32_t x, int j) {
      return separate ? RawSample(d.Row(j, y), x, s.bits)
                      : RawSample(d.Row(0, y), std::size_t{x} * spp + static_cast<std::size_t>(j),
                                  s.bits);
    };
    if (kind == Kind::kPalette) {
      // Palette indices are copied without scaling: Level would turn index 1 of a 4-bit image into
      // 17, another colour.
      for (std::uint32_t x = 0; x < w; ++x) out[x] = static_cast<std::uint8_t>(sample(x, 0));
      continue;
    }
    if (kind == Kind::kGrey) {
      // Scaled but not turned round, because grey output keeps the source's photometric.
      for (std::uint32_t x = 0; x < w; ++x) out[x] = Level(sample(x, 0), s.bits);
      continue;
    }
    const int colour = s.colourSamples();
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = out + std::size_t{x} * static_cast<std::size_t>(outSamples);
      if (colour == 3) {
        for (int k = 0; k < 3; ++k) p[k] = Level(sample(x, k), s.bits);
      } else {
        const std::uint8_t g = Level(sample(x, 0), s.bits);
        p[0] = p[1] = p[2] = invert ? static_cast<std::uint8_t>(255 - g) : g;
      }
      // The sample just after the colour ones: number 3 for RGB, 1 for grey. It is never turned
      // round with the grey.
      if (alpha) p[3] = Level(sample(x, colour), s.bits);
    }
  }
}

// The colour map as 256 entries, the rest black.
std::vector<std::uint16_t> ColorMap256(const Source& s) {
  // All the reds come first, then the greens, then the blues, as in TIFF's ColorMap. A 4-bit image
  // fills 16 entries of each 256.
  std::vector<std::uint16_t> map(3 * 256, 0);
  const std::size_t entries = std::size_t{1} << s.bits;
  for (std::size_t i = 0; i < entries; ++i) {
    map[i] = s.red[i];
    map[256 + i] = s.green[i];
    map[512 + i] = s.blue[i];
  }
  return map;
}

// Chooses the output layout from the tags, decodes everything into one buffer, then lets MakeRows
// rearrange it. The image's fields must be set before MakeRows, which takes the row size and
// sample count from them.
bool ReadDirectly(TIFF* tif, const Source& s, TiffImage* image, std::string* failure) {
  const int colour = s.colourSamples();
  const bool alpha = s.keepsAlpha();
  Kind kind = Kind::kRgb;
  if (s.photometric == PHOTOMETRIC_PALETTE && !alpha) {
    kind = Kind::kPalette;
  } else if (colour == 1 && !alpha) {
    // One-bit grey with a further, unmarked sample can't have its rows copied, as two samples
    // alternate in them, so it becomes 8-bit grey.
    kind = s.bits == 1 && s.samples == 1 ? Kind::kBilevel : Kind::kGrey;
  }
  image->width = static_cast<int>(s.width);
  image->height = static_cast<int>(s.height);
  image->bitsPerSample = kind == Kind::kBilevel ? 1 : 8;
  image->samplesPerPixel = kind == Kind::kRgb ? (alpha ? 4 : 3) : 1;
  // Only the RGB layout changes the photometric; this is why MakeRows turns white-is-zero round
  // for that layout alone.
  image->photometric = kind == Kind::kRgb ? PHOTOMETRIC_RGB : s.photometric;
  image->extraSample = s.firstExtra();
  if (kind == Kind::kPalette) image->colorMap = ColorMap256(s);

  // A file marked separate but with one sample a pixel has a single plane either way.
  const int planes = s.planar == PLANARCONFIG_SEPARATE ? s.samples : 1;
  Decoded d;
  d.rowBytes = static_cast<std::size_t>(TIFFScanlineSize64(tif));
  d.planeBytes = d.rowBytes * s.height;
  if (d.rowBytes == 0) return false;
  // The size is within what RefuseUpFront allowed, as it counted at least a whole byte for each
  // sample.
  d.bytes.assign(d.planeBytes * static_cast<std::size_t>(planes), 0);
  if (!(s.tiled ? DecodeTiles(tif, s, planes, &d) : DecodeStrips(tif, s, planes, &d))) {
    *failure = "libtiff could not decode it";
    return false;
  }
  MakeRows(s, std::move(d), kind, alpha, image);
  return true;
}

// Through libtiff's RGBA reading: its colour work, alpha associated.
bool ReadThroughRgba(TIFF* tif, const Source& s, TiffImage* image, std::string* failure) {
  // libtiff writes its reason here and expects room for 1024 characters.
  char message[1024] = {};
  if (TIFFRGBAImageOK(tif, message) == 0) {
    *failure = std::string("libtiff does not draw it: ") + message;
    return false;
  }
  TIFFRGBAImage rgba{};
  // The 0 tells libtiff not to stop at the first strip or tile that fails to decode.
  if (TIFFRGBAImageBegin(&rgba, tif, 0, message) == 0) {
    *failure = std::string("libtiff does not draw it: ") + message;
    return false;
  }
  // Rows as stored: the Orientation tag is carried, and the host applies it.
  rgba.req_orientation = ORIENTATION_TOPLEFT;
  rgba.orientation = ORIENTATION_TOPLEFT;
  // Without alpha in the source, the raster's fourth byte carries nothing of the file's and is
  // left out below.
  const bool alpha = rgba.alpha != 0;
  // Four bytes a pixel, the raster RefuseUpFront allows for in its size test.
  std::vector<std::uint32_t> raster(std::size_t{s.width} * s.height);
  const int ok = TIFFRGBAImageGet(&rgba, raster.data(), s.width, s.height);
  // Ended before the result is looked at, so that a failure releases its tables too.
  TIFFRGBAImageEnd(&rgba);
  if (ok == 0) {
    *failure = "libtiff could not decode it";
    return false;
  }
  image->width = static_cast<int>(s.width);
  image->height = static_cast<int>(s.height);
  image->bitsPerSample = 8;
  image->photometric = PHOTOMETRIC_RGB;
  image->samplesPerPixel = alpha ? 4 : 3;
  // Set even for three samples; ConvertOpened reports it only when there are four.
  image->extraSample = EXTRASAMPLE_ASSOCALPHA;
  const std::size_t n = raster.size();
  image->rows.resize(n * static_cast<std::size_t>(image->samplesPerPixel));
  std::uint8_t* out = image->rows.data();
  for (std::size_t i = 0; i < n; ++i) {
    // libtiff packs the four levels into one 32-bit value, so they are taken out by its macros,
    // not by byte position.
    const std::uint32_t v = raster[i];
    *out++ = static_cast<std::uint8_t>(TIFFGetR(v));
    *out++ = static_cast<std::uint8_t>(TIFFGetG(v));
    *out++ = static_cast<std::uint8_t>(TIFFGetB(v));
    if (alpha) *out++ = static_cast<std::uint8_t>(TIFFGetA(v));
  }
  return true;
}

// Each pixel the average of its box of factor x factor (fewer at the right
// and bottom edges), rounded. A palette image becomes RGB and a bilevel one
// 8-bit grey first, so that boxes average colours.
void Reduce(TiffImage* image, int factor) {
  if (image->photometric == PHOTOMETRIC_PALETTE) {
    // A palette image has one byte a pixel and no row padding, so three times its size holds the
    // RGB rows.
    std::vector<std::uint8_t> rgb(image->rows.size() * 3);
    for (std::size_t i = 0; i < image->rows.size(); ++i) {
      for (int k = 0; k < 3; ++k) {
        rgb[3 * i + static_cast<std::size_t>(k)] =
            Round16(image->colorMap[static_cast<std::size_t>(k) * 256 + image->rows[i]]);
      }
    }
    image->rows = std::move(rgb);
    image->colorMap.clear();
    image->photometric = PHOTOMETRIC_RGB;
    image->samplesPerPixel = 3;
  } else if (image->bitsPerSample == 1) {
    // Bilevel rows are padded to whole bytes, so each starts at its own offset; the grey rows made
    // from them have no padding. White-is-zero needs no turning, as the photometric stays.
    const std::size_t rowBytes = StoredRowBytes(*image);
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(image->width) * image->height);
    for (int y = 0; y < image->height; ++y) {
      for (int x = 0; x < image->width; ++x) {
        grey[static_cast<std::size_t>(y) * image->width + x] =
            Level(RawSample(image->rows.data() + rowBytes * y, static_cast<std::size_t>(x), 1), 1);
      }
    }
    image->rows = std::move(grey);
    image->bitsPerSample = 8;
  }
  const int w = image->width;
  const int h = image->height;
  const int n = image->samplesPerPixel;
  // Rounded up so that no edge pixel is lost: 10 columns at factor 4 make 3, the last from two
  // columns.
  const int outW = (w + factor - 1) / factor;
  const int outH = (h + factor - 1) / factor;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(outW) * outH * n);
  // One running sum for each sample of one output row, cleared before each row of boxes.
  std::vector<std::uint32_t> sums(static_cast<std::size_t>(outW) * n);
  for (int oy = 0; oy < outH; ++oy) {
    std::fill(sums.begin(), sums.end(), 0);
    const int y0 = oy * factor;
    const int y1 = std::min(h, y0 + factor);
    for (int y = y0; y < y1; ++y) {
      const std::uint8_t* row = image->rows.data() + static_cast<std::size_t>(y) * w * n;
      for (int x = 0; x < w; ++x) {
        for (int k = 0; k < n; ++k)
          sums[static_cast<std::size_t>(x / factor * n + k)] += row[x * n + k];
      }
    }
    for (int ox = 0; ox < outW; ++ox) {
      // The pixels really in this box. For 10 x 6 at factor 4 the bottom right box has (10 - 8) x
      // (6 - 4) = 4, not 16; dividing by 16 would darken the edge.
      const std::uint32_t count =
          static_cast<std::uint32_t>((std::min(w, ox * factor + factor) - ox * factor) * (y1 - y0));
      for (int k = 0; k < n; ++k) {
        const std::size_t i = static_cast<std::size_t>(ox * n + k);
        // Half the count rounds to nearest: a sum of 10 over 4 pixels gives (10 + 2) / 4 = 3.
        out[static_cast<std::size_t>(oy) * outW * n + i] =
            static_cast<std::uint8_t>((sums[i] + count / 2) / count);
      }
    }
  }
  image->rows = std::move(out);
  image->width = outW;
  image->height = outH;
}

bool ReadSource(TIFF* tif, Source* s) {
  // These three have no default to fall back on, so a file without any one of them can't be read;
  // the tags below have defaults.
  if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &s->width) == 0 ||
      TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &s->height) == 0 ||
      TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &s->photometric) == 0) {
    return false;
  }
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &s->bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &s->samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &s->planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &s->compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &s->sampleFormat);
  std::uint16_t extraCount = 0;
  std::uint16_t* extra = nullptr;
  // The array belongs to libtiff, so its values are copied.
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) != 0 && extra != nullptr) {
    s->extra.assign(extra, extra + extraCount);
  }
  std::uint16_t orientation = 0;
  if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) != 0 && orientation >= 1 &&
      orientation <= 8) {
    s->orientation = orientation;
  }
  s->tiled = TIFFIsTiled(tif) != 0;
  s->bigTiff = TIFFIsBigTIFF(tif) != 0;
  if (s->photometric == PHOTOMETRIC_PALETTE) {
    std::uint16_t* r = nullptr;
    std::uint16_t* g = nullptr;
    std::uint16_t* b = nullptr;
    // Without a map red stays null, and ReadsDirectly then sends the image to the RGBA reading.
    if (TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) != 0) {
      s->red = r;
      s->green = g;
      s->blue = b;
    }
  }
  return true;
}

// What the plug-in's reader would not have read, for a person.
std::string Summary(const Source& s, const TiffImage& image, int factor) {
  // Put together in a fixed order: a tiled 16-bit Deflate file gives "Deflate, tiles, 16-bit",
  // then the arrow and the output's depth.
  std::vector<std::string> parts;
  if (s.bigTiff) parts.emplace_back("BigTIFF");
  if (!PluginDecodes(s.compression)) parts.push_back(CompressionLabel(s.compression));
  if (s.tiled) parts.emplace_back("tiles");
  if (s.planar == PLANARCONFIG_SEPARATE && s.samples > 1) parts.emplace_back("separate planes");
  if (s.bits != 1 && s.bits != 8) parts.push_back(std::to_string(s.bits) + "-bit");
  if (s.photometric == PHOTOMETRIC_SEPARATED) parts.emplace_back("CMYK");
  if (s.photometric == PHOTOMETRIC_YCBCR) parts.emplace_back("YCbCr");
  if (s.photometric == PHOTOMETRIC_CIELAB) parts.emplace_back("CIE L*a*b*");
  const int colour = s.colourSamples();
  if (colour == 1 && s.samples == 2 && s.photometric <= PHOTOMETRIC_MINISBLACK) {
    parts.emplace_back("grey with alpha");
  } else if (s.samples > colour + 1 && s.photometric <= PHOTOMETRIC_PALETTE) {
    // The first extra sample may be alpha and goes unmentioned: RGB of five samples reads "2 extra
    // samples", RGB of four says nothing.
    parts.push_back(std::to_string(s.samples - colour) + " extra samples");
  }
  if (factor > 1) {
    parts.push_back(std::to_string(s.width) + "x" + std::to_string(s.height) + " reduced by " +
                    std::to_string(factor) + " to " + std::to_string(image.width) + "x" +
                    std::to_string(image.height));
  }
  std::string text;
  for (const std::string& p : parts) text += (text.empty() ? "" : ", ") + p;
  if (text.empty()) text = "as stored";
  return text + " \u2192 " + std::to_string(image.bitsPerSample) + "-bit strips";
}

}  // namespace

std::string OverLimitReason(int width, int height, int limit) {
  // The size suggested comes from the same calculation ConvertOpened reduces by, so the message
  // and the conversion agree.
  const Reduction r = ReductionFor(width, height, limit);
  return "the image is " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels, over the " + std::to_string(limit) + "-pixel limit: --size " +
         std::to_string(r.width) + "x" + std::to_string(r.height) +
         " draws it, each frame reduced by " + std::to_string(r.factor);
}

Reduction ReductionFor(int width, int height, int limit) {
  Reduction r;
  // The smallest whole factor that brings both sides within limit, which must be above 0. For 5000
  // x 3000 and a limit of 2000 the sides need 3 and 2, so the factor is 3 and the result 1667 x
  // 1000. The 1 keeps an image already within the limit as it is.
  r.factor = std::max({1, (width + limit - 1) / limit, (height + limit - 1) / limit});
  r.width = (width + r.factor - 1) / r.factor;
  r.height = (height + r.factor - 1) / r.factor;
  return r;
}

bool HostReadsPast(const Refusal& r, std::span<const std::uint8_t> header) {
  switch (r.kind) {
    case RefusalKind::kValue:
      // Of the photometrics the scan refuses, only these three are passed to libtiff.
      if (r.tag == kTagPhotometric) {
        return r.value == PHOTOMETRIC_SEPARATED || r.value == PHOTOMETRIC_YCBCR ||
               r.value == PHOTOMETRIC_CIELAB;
      }
      return r.tag == kTagCompression || r.tag == kTagPlanarConfig || r.tag == kTagBitsPerSample ||
             r.tag == kTagSamplesPerPixel || r.tag == kTagPredictor;
    case RefusalKind::kSampleCount:
    case RefusalKind::kValueCount:
    case RefusalKind::kTiles:
      return true;
    case RefusalKind::kStripCounts:
      // Only too many strips count here; any other refusal over strip counts stands.
      return r.count > static_cast<std::uint32_t>(tiff_info::kMaxStrips);
    case RefusalKind::kNotTiff:
      // BigTIFF: "II" 43 or "MM" 43.
      return header.size() >= 4 &&
             ((header[0] == 'I' && header[1] == 'I' && header[2] == 43 && header[3] == 0) ||
              (header[0] == 'M' && header[1] == 'M' && header[2] == 0 && header[3] == 43));
    // Other refusals stand, and ConvertFrameFile leaves the file to the plug-in.
    default:
      return false;
  }
}

namespace {

ConvertedFile ConvertOpened(const TiffFile& tif, const MemoryFile& memory,
                            const ConversionRequest& request) {
  // Reads the kept message at the moment of failure, so it includes what the call that just failed
  // reported through KeepError.
  const auto libtiffFailure = [&](const std::string& what) {
    return Refuse(memory.error.empty() ? what : what + " (" + memory.error + ")");
  };
  if (!tif) return libtiffFailure("libtiff can't open it");
  Source s;
  if (!ReadSource(tif.get(), &s))
    return libtiffFailure("libtiff finds no image size or photometric");
  if (std::optional<ConvertedFile> refusal = RefuseUpFront(s, request)) return *refusal;
  // A check ends before any samples are decoded, so it vouches for the tags and not for the
  // strips' contents.
  if (request.checkOnly) {
    char message[1024] = {};
    // Asked only when the RGBA reading would be used, so that a check chooses the same way as the
    // conversion below.
    if (!ReadsDirectly(s) && TIFFRGBAImageOK(tif.get(), message) == 0) {
      return Refuse(std::string("libtiff does not draw it: ") + message);
    }
    ConvertedFile c;
    c.done = true;
    return c;
  }

  TiffImage image;
  std::string failure;
  const bool read = ReadsDirectly(s) ? ReadDirectly(tif.get(), s, &image, &failure)
                                     : ReadThroughRgba(tif.get(), s, &image, &failure);
  if (!read) return libtiffFailure(failure);
  // The factor exceeds 1 only when the request allows reducing, since RefuseUpFront has turned the
  // other case away.
  const Reduction reduction = ReductionFor(image.width, image.height, request.limit);
  if (reduction.factor > 1) Reduce(&image, reduction.factor);
  // The rows were left as stored, so the tag goes along with them; 0 stands for a source without a
  // usable one.
  image.orientation = s.orientation.value_or(0);

  ConvertedFile c;
  std::string error;
  if (!EncodeTiff(image, &c.file, &error)) return Refuse("the host could not write it: " + error);
  c.done = true;
  c.summary = Summary(s, image, reduction.factor);
  c.width = image.width;
  c.height = image.height;
  c.samplesPerPixel = image.samplesPerPixel;
  c.extraSample = image.samplesPerPixel == 4 ? image.extraSample : 0;
  c.orientation = s.orientation;
  c.reduction = reduction.factor;
  return c;
}

}  // namespace

ConvertedFile ConvertTiff(std::span<const std::uint8_t> bytes, const ConversionRequest& request) {
  // Declared before the handle and so destroyed after it: closing the TIFF still calls back with
  // this address.
  MemoryFile memory{bytes.data(), bytes.size(), 0, {}};
  const TiffFile tif = OpenMemory(&memory);
  return ConvertOpened(tif, memory, request);
}

ConvertedFile CheckTiffFile(const std::string& path, const ConversionRequest& request) {
  // Holds only error messages here, as libtiff opens and reads the path itself.
  MemoryFile errors;
  const TiffFile tif = OpenMemory(&errors, path.c_str());
  ConversionRequest look = request;
  // Forced on whatever the caller asked, so this function never decodes samples or makes a file.
  look.checkOnly = true;
  return ConvertOpened(tif, errors, look);
}

}  // namespace kvtiff::tools
