// The TIFF writer, judged by libtiff: every layout, compression and byte
// order it writes opens without a warning or error and decodes to exactly
// the rows written.

#include "writer/tiff_writer.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "harness/linked_plugin.h"

namespace kvtiff::tools {
namespace {

// Everything libtiff says while a test reads a file.
std::string g_complaints;
// Errors and warnings land in the same string, one line for each message. libtiff may pass a null
// module, which must not reach std::string, and vsnprintf cuts a message at 511 characters rather
// than overrun the buffer.
void Collect(const char* module, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  g_complaints += std::string(module != nullptr ? module : "") + ": " + text + "\n";
}

// The libtiff handlers are global to the process, so they are swapped in for the life of this
// object and the previous ones put back by the destructor, even when an ASSERT leaves the function
// early.
class LibtiffListener {
 public:
  LibtiffListener()
      : error_(TIFFSetErrorHandler(Collect)), warning_(TIFFSetWarningHandler(Collect)) {
    // Without this, the complaints about one file would fail the checks of the next.
    g_complaints.clear();
  }
  ~LibtiffListener() {
    TIFFSetErrorHandler(error_);
    TIFFSetWarningHandler(warning_);
  }

 private:
  TIFFErrorHandler error_;
  TIFFErrorHandler warning_;
};

// A pixel layout: the samples, bits and photometric of its shape.
struct Case {
  const char* name;
  ImageShape shape;
};

constexpr Case kLayouts[] = {
    {"rgb", {3, 8, 2}},          {"rgba", {4, 8, 2}},        {"rgb4", {3, 4, 2}},
    {"blackIsZero", {1, 8, 1}},  {"whiteIsZero", {1, 8, 0}}, {"grey4", {1, 4, 1}},
    {"palette", {1, 8, 3}},      {"palette4", {1, 4, 3}},    {"bilevel", {1, 1, 1}},
    {"bilevelWhite", {1, 1, 0}},
};

struct Coding {
  const char* name;
  // Predictor 1 stores samples as they are; 2 stores differences between neighbouring pixels.
  int compression, predictor;
};

constexpr Coding kCodings[] = {
    {"none", kWriterNoCompression, 1},
    {"lzw", kWriterLzw, 1},
    {"lzwPredictor", kWriterLzw, 2},
    {"packBits", kWriterPackBits, 1},
};

// The content depends only on the arguments, so a failing case repeats exactly. The rows hold
// stored bytes, not pixels: noise also fills the pad bits at the end of a row, and these must
// survive the round trip too.
TiffImage MakeImage(const Case& layout, const Coding& coding, int width, int height,
                    int rowsPerStrip, bool bigEndian, std::uint32_t seed) {
  ImageShape shape = layout.shape;
  shape.compression = coding.compression;
  shape.predictor = coding.predictor;
  shape.rowsPerStrip = rowsPerStrip;
  shape.width = width;
  shape.height = height;
  shape.bigEndian = bigEndian;
  // Odd seeds turn longFields on, so a caller that counts its seed up exercises both settings.
  shape.longFields = seed % 2 == 1;
  TiffImage im = ImageOf(shape);
  std::mt19937 random(seed);
  // The shape must be complete by now, because the row size is worked out from it.
  im.rows.resize(StoredRowBytes(im) * height);
  // Runs of repeated bytes among the noise, so that both kinds of PackBits
  // run and long LZW strings occur.
  for (std::size_t i = 0; i < im.rows.size();) {
    const std::size_t run = 1 + random() % 40;
    const auto byte = static_cast<std::uint8_t>(random());
    const bool repeat = random() % 2 == 0;
    // A run may cross from one row to the next; the second condition cuts the last one at the end
    // of the data.
    for (std::size_t k = 0; k < run && i < im.rows.size(); ++k, ++i) {
      im.rows[i] = repeat ? byte : static_cast<std::uint8_t>(random());
    }
  }
  if (im.photometric == 3) {
    // Three tables of 2^bits entries, all reds, then greens, then blues: 48 values for 4 bits, 768
    // for 8.
    im.colorMap.resize(3u << im.bitsPerSample);
    for (auto& v : im.colorMap) v = static_cast<std::uint16_t>(random());
  }
  return im;
}

// The directory of a file as written: tags ascending, every offset even,
// no second directory.
void ExpectSoundLayout(const std::vector<std::uint8_t>& f, bool big) {
  const auto u16 = [&](std::size_t at) {
    return big ? f[at] << 8 | f[at + 1] : f[at + 1] << 8 | f[at];
  };
  // The upper half is made unsigned before the shift, since u16 gives an int and a set top bit
  // would not fit in one.
  const auto u32 = [&](std::size_t at) {
    return big ? std::uint32_t(u16(at)) << 16 | u16(at + 2)
               : std::uint32_t(u16(at + 2)) << 16 | u16(at);
  };
  // The directory has to follow the 8-byte header directly; all positions below count from there,
  // so a failure ends the check.
  ASSERT_EQ(u32(4), 8u);
  const int n = u16(8);
  int previous = 0;
  for (int i = 0; i < n; ++i) {
    // Entries of 12 bytes follow the 2-byte count at 8: the first is at 10, the second at 22.
    const std::size_t e = 10 + 12 * i;
    const int tag = u16(e);
    const int type = u16(e + 2);
    const std::uint32_t count = u32(e + 4);
    // Strictly greater, so a repeated tag fails as well.
    EXPECT_GT(tag, previous);
    previous = tag;
    // SHORT takes 2 bytes and LONG 4; any other type is counted as 8. Up to 4 bytes the values sit
    // in the entry itself and there is no offset to check.
    const std::uint32_t bytes = count * (type == 3 ? 2 : type == 4 ? 4 : 8);
    if (bytes > 4) {
      EXPECT_EQ(u32(e + 8) % 2, 0u) << "tag " << tag;
    }
    if (tag == 273) {
      for (std::uint32_t s = 0; s < count; ++s) {
        // Strip offsets are read from the entry when they fit in its 4 bytes, otherwise from where
        // it points. Two SHORTs lie at e + 8 and e + 10; 23 SHORTs take 46 bytes and lie
        // elsewhere.
        const std::uint32_t offset =
            count * (type == 3 ? 2 : 4) <= 4
                ? (type == 3 ? u16(e + 8 + 2 * s) : u32(e + 8))
                : (type == 3 ? u16(u32(e + 8) + 2 * s) : u32(u32(e + 8) + 4 * s));
        EXPECT_EQ(offset % 2, 0u) << "strip " << s;
      }
    }
  }
  EXPECT_EQ(u32(10 + 12 * n), 0u);
}

// Reads the file with libtiff and compares every field and strip.
void ExpectLibtiffReads(const std::string& path, const TiffImage& im) {
  LibtiffListener listener;
  // "c": strips as they are stored, not chopped into smaller ones.
  TIFF* tif = TIFFOpen(path.c_str(), "rc");
  ASSERT_NE(tif, nullptr) << g_complaints;
  // TIFFGetField writes through untyped variable arguments, so these widths must match what
  // libtiff stores for each tag: 32 bits for the sizes, 16 for the rest.
  std::uint32_t width = 0, height = 0, rowsPerStrip = 0;
  std::uint16_t bits = 0, spp = 0, photometric = 0, compression = 0, planar = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  EXPECT_EQ(width, std::uint32_t(im.width));
  EXPECT_EQ(height, std::uint32_t(im.height));
  EXPECT_EQ(bits, im.bitsPerSample);
  EXPECT_EQ(spp, im.samplesPerPixel);
  EXPECT_EQ(photometric, im.photometric);
  EXPECT_EQ(compression, im.compression);
  EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
  // Zero, or more rows than the image has, means a single strip, and the file must then state the
  // full height.
  const int wantRows =
      im.rowsPerStrip == 0 || im.rowsPerStrip > im.height ? im.height : im.rowsPerStrip;
  EXPECT_EQ(rowsPerStrip, std::uint32_t(wantRows));
  if (im.compression == kWriterLzw) {
    std::uint16_t predictor = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
    EXPECT_EQ(predictor, im.predictor);
  }
  if (im.samplesPerPixel == 4) {
    std::uint16_t extraCount = 0;
    std::uint16_t* extra = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra), 1);
    ASSERT_EQ(extraCount, 1);
    EXPECT_EQ(extra[0], EXTRASAMPLE_UNASSALPHA);
  }
  if (im.photometric == 3) {
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue), 1);
    // Each pointer covers one colour of n entries. Red and blue are compared whole, green by its
    // last entry, which is index 511 of the map when n is 256.
    const std::size_t n = std::size_t(1) << im.bitsPerSample;
    EXPECT_EQ(std::vector<std::uint16_t>(red, red + n),
              std::vector<std::uint16_t>(im.colorMap.begin(), im.colorMap.begin() + n));
    EXPECT_EQ(std::vector<std::uint16_t>(blue, blue + n),
              std::vector<std::uint16_t>(im.colorMap.begin() + 2 * n, im.colorMap.end()));
    EXPECT_EQ(green[n - 1], im.colorMap[2 * n - 1]);
  }
  const std::size_t rowBytes = StoredRowBytes(im);
  const tstrip_t strips = TIFFNumberOfStrips(tif);
  // Rounded up: 23 rows in strips of 7 give (23 + 6) / 7 = 4 strips, the last with 2 rows.
  EXPECT_EQ(strips, tstrip_t((im.height + wantRows - 1) / wantRows));
  std::vector<std::uint8_t> decoded;
  std::vector<std::uint8_t> strip(rowBytes * wantRows);
  for (tstrip_t s = 0; s < strips; ++s) {
    // A size of -1 asks for the whole strip. The short last strip returns fewer bytes than the
    // buffer holds, so only n of them are appended.
    const tmsize_t n = TIFFReadEncodedStrip(tif, s, strip.data(), -1);
    ASSERT_GT(n, 0) << "strip " << s << ": " << g_complaints;
    decoded.insert(decoded.end(), strip.begin(), strip.begin() + n);
  }
  EXPECT_EQ(decoded, im.rows);
  TIFFClose(tif);
  // Compared after closing, so that messages from every step above count.
  EXPECT_EQ(g_complaints, "");
}

TEST(TiffWriter, LibtiffReadsEveryLayoutCodingAndByteOrder) {
  kvtiff::testing::ScratchDrive dir("TiffWriter.Every");
  std::uint32_t seed = 1;
  for (const Case& layout : kLayouts) {
    for (const Coding& coding : kCodings) {
      // libtiff does not undo the predictor for 1-bit or 4-bit samples.
      if (coding.predictor == 2 && layout.shape.bits != 8) continue;
      for (bool big : {false, true}) {
        // Odd sizes leave pad bits in sub-byte rows and a short last strip.
        for (int rowsPerStrip : {0, 1, 7}) {
          // Six images are made per coding, so each rowsPerStrip meets an odd seed in one byte
          // order and an even one in the other.
          const TiffImage im = MakeImage(layout, coding, 37, 23, rowsPerStrip, big, seed++);
          SCOPED_TRACE(std::string(layout.name) + " " + coding.name + (big ? " MM" : " II") +
                       " rowsPerStrip " + std::to_string(rowsPerStrip));
          std::vector<std::uint8_t> bytes;
          std::string error;
          ASSERT_TRUE(EncodeTiff(im, &bytes, &error)) << error;
          ExpectSoundLayout(bytes, big);
          const std::string path = dir.File("image.tif");
          ASSERT_TRUE(WriteTiffFile(path, im, &error)) << error;
          ExpectLibtiffReads(path, im);
        }
      }
    }
  }
}

// Strips past 64 KiB, offsets past 65535, and many strips: the tags whose
// values outgrow SHORT.
TEST(TiffWriter, LibtiffReadsLargeStripsAndOffsets) {
  kvtiff::testing::ScratchDrive dir("TiffWriter.Large");
  for (const Coding& coding : kCodings) {
    for (int rowsPerStrip : {0, 50}) {
      // A row is 900 bytes, so one strip holds 180000; at 50 rows there are four strips of 45000,
      // and uncompressed the later ones start past 65535.
      const TiffImage im = MakeImage(kLayouts[0], coding, 300, 200, rowsPerStrip, true, 7);
      SCOPED_TRACE(std::string(coding.name) + " rowsPerStrip " + std::to_string(rowsPerStrip));
      std::string error;
      const std::string path = dir.File("large.tif");
      ASSERT_TRUE(WriteTiffFile(path, im, &error)) << error;
      ExpectLibtiffReads(path, im);
    }
  }
}

TEST(TiffWriter, RefusesImagesItDoesNotWrite) {
  // A valid 4 by 3 RGB image with 12 bytes to a row. Each case spoils a fresh copy of it.
  const TiffImage good = MakeImage(kLayouts[0], kCodings[0], 4, 3, 0, false, 1);
  struct Bad {
    const char* name;
    void (*spoil)(TiffImage&);
  };
  const Bad cases[] = {
      {"zero width", [](TiffImage& im) { im.width = 0; }},
      {"too high", [](TiffImage& im) { im.height = 65536; }},
      {"two samples", [](TiffImage& im) { im.samplesPerPixel = 2; }},
      {"16-bit", [](TiffImage& im) { im.bitsPerSample = 16; }},
      {"1-bit RGB", [](TiffImage& im) { im.bitsPerSample = 1; }},
      {"photometric 5", [](TiffImage& im) { im.photometric = 5; }},
      {"grey with three samples", [](TiffImage& im) { im.photometric = 1; }},
      {"palette without a map",
       [](TiffImage& im) {
         im.photometric = 3;
         im.samplesPerPixel = 1;
       }},
      {"map on RGB", [](TiffImage& im) { im.colorMap.assign(768, 0); }},
      {"compression 2", [](TiffImage& im) { im.compression = 2; }},
      {"predictor without LZW", [](TiffImage& im) { im.predictor = 2; }},
      {"predictor 3",
       [](TiffImage& im) {
         // LZW is set so that the predictor's value, not the lack of LZW, is what gets refused.
         im.compression = kWriterLzw;
         im.predictor = 3;
       }},
      {"negative rowsPerStrip", [](TiffImage& im) { im.rowsPerStrip = -1; }},
      {"a row short", [](TiffImage& im) { im.rows.resize(im.rows.size() - 12); }},
      {"a byte over", [](TiffImage& im) { im.rows.push_back(0); }},
  };
  for (const Bad& c : cases) {
    TiffImage im = good;
    c.spoil(im);
    // Filled beforehand, to show that a refusal empties the output.
    std::vector<std::uint8_t> bytes = {1, 2, 3};
    std::string error;
    EXPECT_FALSE(EncodeTiff(im, &bytes, &error)) << c.name;
    EXPECT_TRUE(bytes.empty()) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  std::string error;
  // The image is good here, so the failure comes from the path alone and must still give an error
  // text.
  EXPECT_FALSE(WriteTiffFile("/nonexistent-dir/x.tif", good, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace kvtiff::tools
