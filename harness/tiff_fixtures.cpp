/*
 * Makes pixel rows and passes them through libtiff, which writes whole files, decodes them to RGBA
 * for reference, and encodes or decodes single strips. The strip functions go through a scratch
 * file: a one-strip TIFF is written with the strip encoded or raw, closed, then read back in the
 * other form. The error and warning handlers set here are global to the process, so each function
 * that replaces one restores it before returning. Because of that and the shared g_lastError,
 * calls from several threads would disturb each other.
 */
#include "harness/tiff_fixtures.h"

#include <tiffio.h>

#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <random>

namespace kvtiff::testing {
namespace {

// The handler's signature has no room for a caller's pointer, so the message travels through this
// global. Each message replaces the one before; WriteTiff clears it first, so as not to report an
// older failure.
std::string g_lastError;

// Messages longer than 511 characters are cut to fit the buffer.
void CollectError(const char* module, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  g_lastError = std::string(module ? module : "") + ": " + text;
}

}  // namespace

// The shape is taken by value, so setting its byte order leaves the caller's copy alone.
TiffImage ImageOf(ImageShape shape, bool bigEndian) {
  shape.bigEndian = bigEndian;
  return tools::ImageOf(shape);
}

// The same seed gives the same rows on every platform, since the standard fixes the sequence of
// mt19937. Each byte is the low 8 bits of one draw.
std::vector<std::uint8_t> RandomRows(const TiffImage& image, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(StoredRowBytes(image)) * image.height);
  for (auto& b : rows) b = static_cast<std::uint8_t>(random());
  return rows;
}

std::vector<std::uint8_t> GradientRows(const TiffImage& image) {
  const int rowBytes = static_cast<int>(StoredRowBytes(image));
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(rowBytes) * image.height);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < rowBytes; ++x) {
      // The value holds for 7 bytes across and 3 rows down, which gives compressors runs and
      // repeated rows. With 8-bit samples, x = 20 and y = 9 give (2 + 3) * 3 = 15. At other depths
      // the factor 0x11 puts the same digit in both halves of the byte, 5 becoming 0x55, as long
      // as the sum is at most 15.
      rows[static_cast<std::size_t>(y) * rowBytes + x] =
          static_cast<std::uint8_t>((x / 7 + y / 3) * (image.bitsPerSample == 8 ? 3 : 0x11));
    }
  }
  return rows;
}

// Returns an empty string on success, else what failed. image.rows must hold height times the
// stored row size in bytes, as the strips are cut from it without a check.
std::string WriteTiff(const std::string& path, const TiffImage& image) {
  g_lastError.clear();
  TIFFErrorHandler previous = TIFFSetErrorHandler(CollectError);
  // To libtiff the b in "wb" means big-endian, not binary; "wl" forces little-endian.
  TIFF* tif = TIFFOpen(path.c_str(), image.bigEndian ? "wb" : "wl");
  if (tif == nullptr) {
    TIFFSetErrorHandler(previous);
    return "cannot create " + path + ": " + g_lastError;
  }
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(image.samplesPerPixel));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(image.bitsPerSample));
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, static_cast<std::uint16_t>(image.photometric));
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, static_cast<std::uint16_t>(PLANARCONFIG_CONTIG));
  TIFFSetField(tif, TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(image.compression));
  // This has to follow the compression field: libtiff knows the predictor tag only once a codec
  // that supports it is chosen. 1 means no prediction, so codecs without a predictor are never
  // asked for one.
  if (image.predictor != 1) {
    TIFFSetField(tif, TIFFTAG_PREDICTOR, static_cast<std::uint16_t>(image.predictor));
  }
  if (image.samplesPerPixel == 4) {
    // Associated alpha: libtiff's reference decoding then passes the fourth
    // sample through as it stands.
    const std::uint16_t extra[] = {EXTRASAMPLE_ASSOCALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(1), extra);
  }
  const int rowsPerStrip = image.rowsPerStrip > 0 ? image.rowsPerStrip : image.height;
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rowsPerStrip));
  // A palette image. libtiff takes three arrays of 2^bits entries, which lie one after another in
  // colorMap: at 4 bits, red starts at 0, green at 16 and blue at 32. A map that is too short is
  // filled up with 0.
  if (image.photometric == 3) {
    const std::size_t n = std::size_t{1} << image.bitsPerSample;
    std::vector<std::uint16_t> map = image.colorMap;
    map.resize(3 * n);
    TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
  }
  const int rowBytes = static_cast<int>(StoredRowBytes(image));
  bool ok = true;
  for (int strip = 0, y = 0; y < image.height; ++strip, y += rowsPerStrip) {
    const int rows = std::min(rowsPerStrip, image.height - y);
    // Each strip gets a buffer of its own, because libtiff may change the data in place while
    // encoding and the image is const.
    std::vector<std::uint8_t> data(
        image.rows.begin() + static_cast<std::ptrdiff_t>(y) * rowBytes,
        image.rows.begin() + static_cast<std::ptrdiff_t>(y + rows) * rowBytes);
    if (TIFFWriteEncodedStrip(tif, strip, data.data(), static_cast<tmsize_t>(data.size())) < 0) {
      ok = false;
      break;
    }
  }
  TIFFClose(tif);
  TIFFSetErrorHandler(previous);
  return ok ? std::string() : "libtiff could not write " + path + ": " + g_lastError;
}

// Gives no value when the file can't be opened or libtiff refuses to convert it. Warnings are
// dropped and errors collected, so neither reaches the test output.
std::optional<Rgba> ReadReferenceRgba(const std::string& path) {
  TIFFErrorHandler previous = TIFFSetErrorHandler(CollectError);
  TIFFErrorHandler previousWarning = TIFFSetWarningHandler(nullptr);
  std::optional<Rgba> result;
  if (TIFF* tif = TIFFOpen(path.c_str(), "r")) {
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(w) * h);
    // Asking for top-left puts the top row first; the plain TIFFReadRGBAImage starts with the
    // bottom row. The final 0 tells libtiff to carry on after a decoding error, so a result alone
    // doesn't prove that each strip was sound.
    if (TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
      Rgba rgba;
      rgba.width = static_cast<int>(w);
      rgba.height = static_cast<int>(h);
      rgba.pixels.resize(raster.size() * 4);
      // The raster packs each pixel in one 32-bit number; taking it apart with libtiff's macros
      // gives R, G, B, A bytes whatever the host's byte order.
      for (std::size_t i = 0; i < raster.size(); ++i) {
        rgba.pixels[4 * i] = static_cast<std::uint8_t>(TIFFGetR(raster[i]));
        rgba.pixels[4 * i + 1] = static_cast<std::uint8_t>(TIFFGetG(raster[i]));
        rgba.pixels[4 * i + 2] = static_cast<std::uint8_t>(TIFFGetB(raster[i]));
        rgba.pixels[4 * i + 3] = static_cast<std::uint8_t>(TIFFGetA(raster[i]));
      }
      result = std::move(rgba);
    }
    TIFFClose(tif);
  }
  TIFFSetErrorHandler(previous);
  TIFFSetWarningHandler(previousWarning);
  return result;
}

namespace {

// A scratch file for one libtiff round, removed when done.
class ScratchTiff {
 public:
  // Only picks a name; libtiff creates the file. The process id keeps parallel test processes
  // apart, the serial number the files within one process.
  ScratchTiff() {
    static int serial = 0;
    path_ = std::filesystem::temp_directory_path() / ("kvtiff-strip-" + std::to_string(::getpid()) +
                                                      "-" + std::to_string(serial++) + ".tif");
  }
  ~ScratchTiff() {
    // The overload with an error code keeps the destructor from throwing when the file can't be
    // removed.
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Rows per strip equal the image's height, so the whole image is strip 0. The caller must close
// the handle, and gets null when the file can't be created.
TIFF* OpenStripWriter(const std::string& path, const StripFormat& f) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) return nullptr;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(f.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(f.rows));
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(f.rows));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(f.bitsPerSample));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(f.samplesPerPixel));
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, static_cast<std::uint16_t>(f.photometric));
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, static_cast<std::uint16_t>(PLANARCONFIG_CONTIG));
  TIFFSetField(tif, TIFFTAG_FILLORDER, static_cast<std::uint16_t>(FILLORDER_MSB2LSB));
  TIFFSetField(tif, TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(f.compression));
  return tif;
}

// Strip 0 of a file, raw or decoded.
std::optional<std::vector<std::uint8_t>> ReadStrip0(const std::string& path, bool raw) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return std::nullopt;
  // The raw size is the byte count recorded in the directory; the decoded size follows from the
  // image's dimensions and sample layout.
  const tmsize_t size =
      raw ? static_cast<tmsize_t>(TIFFGetStrileByteCount(tif, 0)) : TIFFStripSize(tif);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
  const tmsize_t got = raw ? TIFFReadRawStrip(tif, 0, out.data(), size)
                           : TIFFReadEncodedStrip(tif, 0, out.data(), size);
  TIFFClose(tif);
  // A strip that comes out shorter than expected counts as a failure, and its partial bytes are
  // dropped.
  if (got != size) return std::nullopt;
  return out;
}

}  // namespace

// Returns the compressed bytes as libtiff stored them, or an empty vector on failure. The error
// handler is left as it was, so error messages still go wherever the caller sends them.
std::vector<std::uint8_t> LibtiffEncodeStrip(const StripFormat& format,
                                             const std::vector<std::uint8_t>& rows) {
  TIFFErrorHandler previous = TIFFSetWarningHandler(nullptr);
  ScratchTiff file;
  std::optional<std::vector<std::uint8_t>> strip;
  if (TIFF* tif = OpenStripWriter(file.path(), format)) {
    std::vector<std::uint8_t> copy(rows);  // libtiff may scribble on what it encodes
    const bool ok =
        TIFFWriteEncodedStrip(tif, 0, copy.data(), static_cast<tmsize_t>(copy.size())) >= 0;
    // Closing writes the directory with the strip's offset and byte count, so it must come before
    // ReadStrip0 opens the same path.
    TIFFClose(tif);
    if (ok) strip = ReadStrip0(file.path(), true);
  }
  TIFFSetWarningHandler(previous);
  return strip.value_or(std::vector<std::uint8_t>{});
}

// The reverse way: the compressed strip is stored untouched under the format's compression tag, so
// decoding happens only when ReadStrip0 reads it back. Both handlers are silenced; a strip libtiff
// can't decode in full shows only as a missing value.
std::optional<std::vector<std::uint8_t>> LibtiffDecodeStrip(
    const StripFormat& format, const std::vector<std::uint8_t>& strip) {
  TIFFErrorHandler previous = TIFFSetWarningHandler(nullptr);
  TIFFErrorHandler previousError = TIFFSetErrorHandler(nullptr);
  ScratchTiff file;
  std::optional<std::vector<std::uint8_t>> decoded;
  if (TIFF* tif = OpenStripWriter(file.path(), format)) {
    std::vector<std::uint8_t> copy(strip);
    const bool ok = TIFFWriteRawStrip(tif, 0, copy.data(), static_cast<tmsize_t>(copy.size())) >= 0;
    TIFFClose(tif);
    if (ok) decoded = ReadStrip0(file.path(), false);
  }
  TIFFSetWarningHandler(previous);
  TIFFSetErrorHandler(previousError);
  return decoded;
}

}  // namespace kvtiff::testing
