// Writes the fuzz targets' seed inputs: small TIFF files that libtiff
// writes in every layout, compression, predictor, byte order and strip
// layout the plug-in takes, a few hand-made directories libtiff would not
// write, directories and frames as large as the reader and import targets
// take, and, from libtiff's reading of those files, raw strips and rows in
// each decoder target's input layout; a few generic inputs for every target.
// The build writes them for the tests, which run every body over them.
//
//   make_seeds OUTPUT_DIR     writes OUTPUT_DIR/<target>/<name>
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/lzw.h"
#include "common/bytes.h"
#include "fuzz/targets.h"
#include "harness/tiff_builder.h"
#include "harness/tiff_fixtures.h"
#include "host/tiff_info.h"
#include "pixels/convert_band.h"
#include "system/file_bytes.h"

namespace kvtiff::fuzz {
namespace {

namespace fs = std::filesystem;
using testing::kLong;
using testing::kShort;
using testing::TiffImage;

// A pixel format the seeds are written in, by its name in the seeds' names.
struct SeedFormat {
  const char* name;
  testing::ImageShape shape;  // its samples, bits and photometric
};

constexpr SeedFormat kFormats[] = {
    {"rgb", {3, 8, 2}},      {"rgba", {4, 8, 2}},    {"grey", {1, 8, 1}},   {"white0", {1, 8, 0}},
    {"palette", {1, 8, 3}},  {"bilevel", {1, 1, 0}}, {"black0", {1, 1, 1}}, {"grey4", {1, 4, 1}},
    {"palette4", {1, 4, 3}}, {"rgb4", {3, 4, 2}},
};

class SeedWriter {
 public:
  explicit SeedWriter(fs::path root) : root_(std::move(root)) {}

  void Write(const char* target, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path dir = root_ / target;
    fs::create_directories(dir);
    std::string error;
    if (!tools::WriteFileBytes((dir / name).string(), bytes, &error)) {
      std::fprintf(stderr, "make_seeds: %s\n", error.c_str());
      std::exit(1);
    }
    ++count_;
  }
  const fs::path& root() const { return root_; }
  int count() const { return count_; }

 private:
  fs::path root_;
  int count_ = 0;
};

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  return tools::ReadFileBytes(path.string()).value_or(std::vector<std::uint8_t>{});
}

std::vector<std::uint16_t> ColorMap(int bits) {
  const int n = 1 << bits;
  std::vector<std::uint16_t> map(3 * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    map[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(i * 65535 / (n - 1));
    map[static_cast<std::size_t>(n + i)] =
        static_cast<std::uint16_t>((n - 1 - i) * 65535 / (n - 1));
    map[static_cast<std::size_t>(2 * n + i)] = static_cast<std::uint16_t>((i * 7 % n) * 257);
  }
  return map;
}

// libtiff's view of one written file: per strip, the raw bytes, the decoded
// bytes and its rows.
struct Strip {
  std::vector<std::uint8_t> raw;
  std::vector<std::uint8_t> decoded;
  int rows = 0;
};

std::vector<Strip> ReadStrips(const std::string& path, int rowBytes) {
  std::vector<Strip> strips;
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return strips;
  std::uint32_t height = 0;
  std::uint32_t rowsPerStrip = 0;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
    Strip strip;
    const tmsize_t rawSize = TIFFRawStripSize(tif, s);
    if (rawSize > 0) {
      strip.raw.resize(static_cast<std::size_t>(rawSize));
      TIFFReadRawStrip(tif, s, strip.raw.data(), rawSize);
    }
    const std::uint32_t first = s * rowsPerStrip;
    strip.rows = static_cast<int>(std::min(rowsPerStrip, height - first));
    strip.decoded.resize(static_cast<std::size_t>(strip.rows) * rowBytes);
    TIFFReadEncodedStrip(tif, s, strip.decoded.data(), static_cast<tmsize_t>(strip.decoded.size()));
    strips.push_back(std::move(strip));
  }
  TIFFClose(tif);
  return strips;
}

// The record's first 788 bytes as the parser would fill them for an image.
std::vector<std::uint8_t> RecordFor(const TiffImage& image) {
  std::vector<std::uint8_t> record(tiff_info::kStripCount, 0);
  const TiffInfoView d(record.data());
  d.setHeight(static_cast<std::int16_t>(image.height));
  d.setWidth(static_cast<std::int16_t>(image.width));
  d.setBytesPerRow(ComputeBytesPerRow(static_cast<std::int16_t>(image.width),
                                      static_cast<std::int16_t>(image.bitsPerSample),
                                      static_cast<std::int16_t>(image.samplesPerPixel)));
  d.setRowsPerStrip(
      static_cast<std::int16_t>(image.rowsPerStrip > 0 ? image.rowsPerStrip : image.height));
  d.setCompression(static_cast<std::int16_t>(image.compression));
  d.setPredictor(static_cast<std::int16_t>(image.predictor));
  d.setPhotometric(static_cast<std::int16_t>(image.photometric));
  d.setPlanarConfig(1);
  d.setBitsPerSample(static_cast<std::int16_t>(image.bitsPerSample));
  d.setSamplesPerPixel(static_cast<std::int16_t>(image.samplesPerPixel));
  for (int i = 0; i < 768; ++i) {
    record[tiff_info::kRedMap + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 37);
  }
  return record;
}

// The decoder seeds of one written file, from its strips.
void WriteStripSeeds(SeedWriter& seeds, const std::string& name, const TiffImage& image,
                     const std::vector<Strip>& strips) {
  const int rowBytes = testing::StoredRowBytes(image);
  for (std::size_t s = 0; s < strips.size() && s < 3; ++s) {
    const Strip& strip = strips[s];
    const std::string stripName = name + "-s" + std::to_string(s);
    const auto expected = static_cast<std::uint32_t>(strip.decoded.size());
    switch (image.compression) {
      case COMPRESSION_LZW:
        seeds.Write("fuzz_lzw_decode", stripName, MakeLzwDecodeInput(expected, strip.raw));
        seeds.Write("fuzz_stream_lzw_decode", stripName, MakeLzwDecodeInput(expected, strip.raw));
        break;
      case COMPRESSION_CCITTRLE:
        seeds.Write(
            "fuzz_mh_decode", stripName,
            MakeModifiedHuffmanInput(static_cast<std::int16_t>(strip.rows),
                                     static_cast<std::int16_t>(image.width), expected, strip.raw));
        break;
      case COMPRESSION_PACKBITS: {
        const auto count = static_cast<std::int32_t>(expected);
        seeds.Write("fuzz_packbits_decode", stripName + "-strip",
                    MakePackBitsDecodeInput(PackBitsDecoder::kStrip, count, expected, strip.raw));
        seeds.Write("fuzz_packbits_decode", stripName + "-bounded",
                    MakePackBitsDecodeInput(PackBitsDecoder::kBounded, count, expected, strip.raw));
        seeds.Write(
            "fuzz_packbits_decode", stripName + "-words",
            MakePackBitsDecodeInput(PackBitsDecoder::kWords, count / 2, expected, strip.raw));
        if (strip.rows == 1) {
          seeds.Write(
              "fuzz_packbits_decode", stripName + "-rows",
              MakePackBitsDecodeInput(PackBitsDecoder::kRows, rowBytes, expected, strip.raw));
        }
        break;
      }
      default:
        break;
    }
    if (strip.rows >= 1 && strip.rows <= 64 && rowBytes >= 1 && rowBytes <= 512) {
      seeds.Write("fuzz_band_decode", stripName,
                  MakeBandDecodeInput(static_cast<std::uint16_t>(image.compression),
                                      static_cast<std::uint16_t>(rowBytes),
                                      static_cast<std::uint8_t>(strip.rows),
                                      static_cast<std::uint16_t>(image.width), strip.raw));
    }
    if (s == 0 && image.compression == COMPRESSION_NONE && !image.bigEndian) {
      seeds.Write("fuzz_lzw_roundtrip", name, strip.decoded);
      seeds.Write(
          "fuzz_packbits_roundtrip", name,
          MakePackBitsRoundTripInput(
              static_cast<std::uint8_t>(strip.rows), static_cast<std::int16_t>(rowBytes),
              static_cast<std::uint16_t>(strip.rows), static_cast<std::uint16_t>(image.width),
              static_cast<std::uint8_t>(image.bitsPerSample == 8 ? image.samplesPerPixel : 1),
              strip.decoded));
      const int bandRows = std::min(strip.rows, 16);
      std::vector<std::uint8_t> band(strip.decoded.begin(),
                                     strip.decoded.begin() + bandRows * rowBytes);
      const std::vector<std::uint8_t> record = RecordFor(image);
      seeds.Write("fuzz_convert_band", name + "-band",
                  MakeConvertBandInput(record, 8000, static_cast<std::int8_t>(bandRows), band));
      // Rows packed as tightly as the conversion allows.
      seeds.Write(
          "fuzz_convert_band", name + "-tight",
          MakeConvertBandInput(record, static_cast<std::int16_t>(ConvertedRowBytes(record.data())),
                               static_cast<std::int8_t>(bandRows), band));
    }
  }
}

// Directories libtiff would not write: what the parser must take or
// refuse on its own.
void WriteHandMadeFiles(SeedWriter& seeds) {
  using testing::TiffBuilder;
  const std::vector<std::uint8_t> pixels(4 * 3 * 3, 0x55);
  for (const bool bigEndian : {false, true}) {
    const std::string order = bigEndian ? "-be" : "-le";
    {
      // No StripByteCounts: each strip runs to the next, the last to the end.
      TiffBuilder b(bigEndian);
      const std::uint32_t a =
          b.AddData(std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + 24));
      b.AddData(std::vector<std::uint8_t>(pixels.begin() + 24, pixels.end()));
      b.Long(256, {4}).Short(257, {3}).Short(258, {8, 8, 8}).Short(262, {2}).Short(277, {3});
      b.Short(278, {2}).Long(273, {a, a + 24});
      seeds.Write("fuzz_reader", "no-byte-counts" + order, b.Build());
    }
    {
      // SHORT strip tables, two in the entry itself.
      TiffBuilder b(bigEndian);
      const std::uint32_t a = b.AddData(pixels);
      b.Short(256, {4}).Short(257, {3}).Short(258, {8, 8, 8}).Short(262, {2}).Short(277, {3});
      b.Short(278, {2});
      b.Short(273, {static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(a + 24)});
      b.Short(279, {24, 12});
      seeds.Write("fuzz_reader", "short-strips" + order, b.Build());
    }
    {
      // A palette whose map holds its levels in the high bytes.
      TiffBuilder b(bigEndian);
      const std::uint32_t a = b.AddData(std::vector<std::uint8_t>(12, 7));
      std::vector<std::uint16_t> map(768);
      for (std::size_t i = 0; i < map.size(); ++i)
        map[i] = static_cast<std::uint16_t>((i % 256) << 8);
      b.Long(256, {4}).Long(257, {3}).Short(258, {8}).Short(262, {3}).Short(320, map);
      b.Long(273, {a}).Long(279, {12}).Short(259, {32773}).Short(317, {1});
      seeds.Write("fuzz_reader", "palette-high-bytes" + order, b.Build());
    }
    {
      // Every tag the parser reads, and some it skips.
      TiffBuilder b(bigEndian);
      const std::uint32_t a = b.AddData(pixels);
      b.Short(254, {0}).Long(256, {4}).Long(257, {3}).Short(258, {8, 8, 8, 8});
      b.Short(259, {5}).Short(262, {2}).Long(273, {a}).Short(277, {4}).Long(278, {3});
      b.Long(279, {36}).Short(284, {1}).Short(317, {2}).Short(296, {2});
      seeds.Write("fuzz_reader", "all-tags" + order, b.Build());
    }
  }
}

void WriteCodecPatterns(SeedWriter& seeds) {
  std::vector<std::vector<std::uint8_t>> patterns;
  patterns.push_back({});
  patterns.push_back({'a', 'b', 'c'});
  patterns.push_back(std::vector<std::uint8_t>(5000, 0));  // long runs widen the codes
  {
    // Enough different strings to fill the table more than once.
    std::vector<std::uint8_t> noise(24000);
    std::uint32_t x = 12345;
    for (auto& b : noise) {
      x = x * 1103515245u + 12345u;
      b = static_cast<std::uint8_t>(x >> 24);
    }
    patterns.push_back(noise);
  }
  {
    std::vector<std::uint8_t> ramp(3000);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint8_t>(i / 5);
    patterns.push_back(ramp);
  }
  std::vector<std::uint8_t> table(kLzwTableBytes);
  for (std::size_t p = 0; p < patterns.size(); ++p) {
    const auto& data = patterns[p];
    const std::string name = "pattern" + std::to_string(p);
    seeds.Write("fuzz_lzw_roundtrip", name, data);
    const auto n = static_cast<std::uint32_t>(data.size());
    std::vector<std::uint8_t> code(LzwEncodeBound(n));
    std::uint32_t length = 0;
    if (LzwEncode(data.data(), code.data(), n, static_cast<std::uint32_t>(code.size()), length,
                  table.data())) {
      code.resize(length);
      seeds.Write("fuzz_lzw_decode", name, MakeLzwDecodeInput(n, code));
      seeds.Write("fuzz_stream_lzw_decode", name, MakeLzwDecodeInput(n, code));
      // The destination full before the end code.
      seeds.Write("fuzz_lzw_decode", name + "-short", MakeLzwDecodeInput(n / 2, code));
    }
    // Blocks of 100 bytes, of 65536 (past a stored block's most) and the
    // default, committed 7 and 4096 bytes at a time.
    seeds.Write("fuzz_deflate_roundtrip", name, MakeDeflateRoundTripInput(0, 4096, data));
    seeds.Write("fuzz_deflate_roundtrip", name + "-small-blocks",
                MakeDeflateRoundTripInput(100, 7, data));
    seeds.Write("fuzz_deflate_roundtrip", name + "-stored-limit",
                MakeDeflateRoundTripInput(65536, 4096, data));
    seeds.Write("fuzz_packbits_roundtrip", name,
                MakePackBitsRoundTripInput(
                    4, static_cast<std::int16_t>(std::min<std::size_t>(data.size() / 4, 1024)), 4,
                    static_cast<std::uint16_t>(data.size() / 12), 3, data));
  }
  // Byte k as often as the k-th Fibonacci number: the optimal code's
  // lengths pass the writer's limit.
  {
    std::vector<std::uint8_t> skewed;
    std::uint32_t f0 = 1, f1 = 1;
    for (int k = 0; k < 25; ++k) {
      skewed.insert(skewed.end(), f0, static_cast<std::uint8_t>(k * 9));
      const std::uint32_t next = f0 + f1;
      f0 = f1;
      f1 = next;
    }
    seeds.Write("fuzz_deflate_roundtrip", "skewed", MakeDeflateRoundTripInput(0, 65535, skewed));
  }
  // The -128 header, and runs cut by each bound.
  const std::vector<std::uint8_t> runs = {0x80, 0x02, 'x', 'y', 'z', 0xFE, 'q', 0x80, 0x81, 'r'};
  for (const auto decoder : {PackBitsDecoder::kStrip, PackBitsDecoder::kRows,
                             PackBitsDecoder::kBounded, PackBitsDecoder::kWords}) {
    const std::string name = "runs" + std::to_string(static_cast<int>(decoder));
    seeds.Write("fuzz_packbits_decode", name, MakePackBitsDecodeInput(decoder, 6, 133, runs));
    seeds.Write("fuzz_packbits_decode", name + "-cut",
                MakePackBitsDecodeInput(decoder, 200, 5, runs));
  }
  // The worked example of the Modified Huffman decoder: one row of 8 pixels.
  seeds.Write("fuzz_mh_decode", "example", MakeModifiedHuffmanInput(1, 8, 1, {0x7A, 0x00}));
}

void WriteImportSeeds(SeedWriter& seeds, const std::string& name,
                      const std::vector<std::uint8_t>& file, int variant) {
  ImportControls c;
  switch (variant % 10) {
    case 0:
      break;
    case 1:
      c.sequence = true;
      c.secondFrameFile = true;
      c.time = 600;
      break;
    case 2:
      c.relocate = true;
      c.mapWidth = 7;
      c.mapHeight = 40;
      c.destWidth = 7;
      c.destHeight = 40;
      break;
    case 3:
      c.failWhere = 1;
      c.failAt = 3;
      break;
    case 4:
      c.failWhere = 2;
      c.failAt = 1;
      break;
    case 5:
      c.wideBandMap = true;
      c.destLeft = -3;
      c.destTop = 5;
      c.destWidth = 30;
      c.destHeight = 9;
      break;
    case 6:
      // A directory where the second frame would be, a link to a copy
      // after it.
      c.sequence = true;
      c.kinds[1] = NameKind::kDirectory;
      c.kinds[2] = NameKind::kLinkToFile;
      c.time = 1200;
      break;
    case 7:
      // The imported file behind a link, a dangling link next.
      c.sequence = true;
      c.kinds[0] = NameKind::kLinkToFile;
      c.kinds[1] = NameKind::kDanglingLink;
      c.time = 600;
      break;
    case 8:
      // A FIFO where the second frame would be: never opened, never waited on.
      c.sequence = true;
      c.kinds[1] = NameKind::kFifo;
      c.time = 600;
      break;
    case 9:
      // The imported file a link to a FIFO.
      c.kinds[0] = NameKind::kLinkToFifo;
      break;
  }
  seeds.Write("fuzz_import", name, MakeImportInput(file, c));
}

// The longest input the reader and import targets are given: directories
// and frames are made to fit it.
constexpr std::size_t kMaxFileInput = 262144;

// Directories as large as such an input holds: handled tags repeated many
// times over one shared array of values, and a directory that declares
// 65535 entries and runs past the end of the file.
void WriteLargeDirectories(SeedWriter& seeds) {
  using testing::TiffBuilder;
  constexpr std::uint32_t kStrips = tiff_info::kMaxStrips;
  auto fileOf = [](TiffBuilder& b, std::size_t limit) {
    std::vector<std::uint8_t> file = b.Build();
    if (file.size() > limit) file.resize(limit);
    return file;
  };
  auto writeBoth = [&](const std::string& name, const std::vector<std::uint8_t>& file) {
    seeds.Write("fuzz_reader", name, file);
    ImportControls c;
    seeds.Write("fuzz_import", name, MakeImportInput(file, c));
    c.sequence = true;
    c.secondFrameFile = true;
    c.time = 600;
    seeds.Write("fuzz_import", name + "-sequence", MakeImportInput(file, c));
  };
  // One-pixel rows, one a strip: the most strips a record holds.
  auto stripFile = [&](TiffBuilder& b, std::uint32_t& offsets, std::uint32_t& counts) {
    const std::uint32_t pixels = b.AddData(std::vector<std::uint8_t>(kStrips, 0x80));
    std::vector<std::uint32_t> offsetValues(kStrips);
    for (std::uint32_t i = 0; i < kStrips; ++i) offsetValues[i] = pixels + i;
    offsets = b.AddData(b.Bytes32(offsetValues));
    counts = b.AddData(b.Bytes32(std::vector<std::uint32_t>(kStrips, 1)));
    b.Short(256, {1}).Short(257, {static_cast<std::uint16_t>(kStrips)}).Short(258, {8});
    b.Short(262, {1}).Short(277, {1}).Short(278, {1});
  };
  for (const std::uint16_t tag : {std::uint16_t{273}, std::uint16_t{279}}) {
    TiffBuilder b;
    std::uint32_t offsets = 0, counts = 0;
    stripFile(b, offsets, counts);
    // The other strip tag once, then this one as often as the input holds.
    if (tag == 273) b.Raw(279, kLong, kStrips, counts);
    if (tag == 279) b.Raw(273, kLong, kStrips, offsets);
    const std::size_t room = kMaxFileInput - kImportControlBytes - b.Build().size();
    for (std::size_t i = 0; i < room / 12; ++i) {
      b.Raw(tag, kLong, kStrips, tag == 273 ? offsets : counts);
    }
    writeBoth("repeated-" + std::to_string(tag), fileOf(b, kMaxFileInput - kImportControlBytes));
  }
  {
    // 65535 entries declared; the file ends long before the last.
    TiffBuilder b;
    std::uint32_t offsets = 0, counts = 0;
    stripFile(b, offsets, counts);
    b.Raw(279, kLong, kStrips, counts);
    while (b.EntryCount() < 65535) b.Raw(273, kLong, kStrips, offsets);
    writeBoth("entries-65535", fileOf(b, kMaxFileInput - kImportControlBytes));
  }
  {
    // A palette whose colour map is repeated.
    TiffBuilder b;
    const std::uint32_t pixels = b.AddData(std::vector<std::uint8_t>(64, 7));
    std::vector<std::uint16_t> map(768);
    for (std::size_t i = 0; i < map.size(); ++i) map[i] = static_cast<std::uint16_t>(i * 85);
    const std::uint32_t mapAt = b.AddData(b.Bytes16(map));
    b.Short(256, {8}).Short(257, {8}).Short(258, {8}).Short(262, {3}).Long(273, {pixels});
    b.Long(279, {64});
    const std::size_t room = kMaxFileInput - kImportControlBytes - b.Build().size();
    for (std::size_t i = 0; i < room / 12; ++i) b.Raw(320, kShort, 768, mapAt);
    writeBoth("repeated-320", fileOf(b, kMaxFileInput - kImportControlBytes));
  }
}

// Frames as large as a destination takes: a still of 2000 x 2000 pixels
// (the largest described), and sequences whose later frames are wider than
// that (which nothing limits), drawn into destinations that large.
void WriteLargeFrames(SeedWriter& seeds, const fs::path& scratch) {
  struct Frame {
    const char* name;
    testing::ImageShape shape;
  };
  constexpr Frame kFrames[] = {
      {"still-2000-lzw", {3, 8, 2, COMPRESSION_LZW, 1, 64, 2000, 2000}},
      {"still-2000-mh", {1, 1, 0, COMPRESSION_CCITTRLE, 1, 64, 2000, 2000}},
      {"frame-2100-rgb", {3, 8, 2, COMPRESSION_PACKBITS, 1, 64, 2100, 40}},
      {"frame-2100-rgba", {4, 8, 2, COMPRESSION_LZW, 1, 64, 2100, 40}},
      {"frame-8200-rgba", {4, 8, 2, COMPRESSION_LZW, 1, 64, 8200, 8}},
      {"frame-16400-grey", {1, 8, 1, COMPRESSION_PACKBITS, 1, 64, 16400, 8}},
  };
  std::vector<std::uint8_t> small;
  {
    TiffImage image;
    image.width = 16;
    image.height = 16;
    image.rows = testing::GradientRows(image);
    const fs::path path = scratch / "small.tif";
    if (testing::WriteTiff(path.string(), image).empty()) small = ReadBytes(path);
  }
  for (const Frame& f : kFrames) {
    TiffImage image = tools::ImageOf(f.shape);
    // Rows that compress: black and white bands.
    image.rows.resize(static_cast<std::size_t>(testing::StoredRowBytes(image)) * f.shape.height);
    for (std::size_t i = 0; i < image.rows.size(); ++i) {
      image.rows[i] = (i / (image.rows.size() / 4 + 1)) % 2 == 0 ? 0x00 : 0xFF;
    }
    const fs::path path = scratch / (std::string(f.name) + ".tif");
    if (const std::string error = testing::WriteTiff(path.string(), image); !error.empty()) {
      std::fprintf(stderr, "make_seeds: %s\n", error.c_str());
      std::exit(1);
    }
    const std::vector<std::uint8_t> file = ReadBytes(path);
    if (file.size() + small.size() + kImportControlBytes > kMaxFileInput) {
      std::fprintf(stderr, "make_seeds: %s takes %zu bytes\n", f.name, file.size());
      std::exit(1);
    }
    ImportControls c;
    c.wideBandMap = true;
    c.mapWidth = std::min(f.shape.width, kMaxMapSide);
    c.mapHeight = std::min(f.shape.height, kMaxMapSide);
    c.destWidth = static_cast<std::int16_t>(c.mapWidth);
    c.destHeight = static_cast<std::int16_t>(c.mapHeight);
    if (f.shape.width <= 2000) {
      seeds.Write("fuzz_import", f.name, MakeImportInput(file, c));
    }
    // The large frame second, after a small first one that sets the clip.
    std::vector<std::uint8_t> both = small;
    both.insert(both.end(), file.begin(), file.end());
    c.sequence = true;
    c.secondFrameFile = true;
    c.splitAt = static_cast<std::uint32_t>(small.size());
    c.time = 600;
    seeds.Write("fuzz_import", std::string(f.name) + "-second", MakeImportInput(both, c));
    if (f.shape.width <= 2000) seeds.Write("fuzz_reader", f.name, file);
  }
}

// A few inputs for every target of the list, those without seeds of their
// own included: none of them longer than the ramp, whose last bytes, read
// as the import's controls, put no FIFO among the names.
void WriteGenericSeeds(SeedWriter& seeds) {
  std::vector<std::uint8_t> ramp(256);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint8_t>(i);
  for (const FuzzTarget& target : FuzzTargets()) {
    seeds.Write(target.name, "generic-empty", {});
    seeds.Write(target.name, "generic-zero", {0});
    seeds.Write(target.name, "generic-ones", std::vector<std::uint8_t>(16, 0xFF));
    seeds.Write(target.name, "generic-ramp", ramp);
  }
}

int Run(const fs::path& root) {
  SeedWriter seeds(root);
  const fs::path scratch = root / "files";
  fs::create_directories(scratch);
  int variant = 0;
  std::vector<std::vector<std::uint8_t>> files;
  for (const SeedFormat& format : kFormats) {
    for (const int compression :
         {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_PACKBITS, COMPRESSION_CCITTRLE}) {
      if (compression == COMPRESSION_CCITTRLE && format.shape.bits != 1) continue;
      for (const int predictor : {1, 2}) {
        if (predictor == 2 && (compression != COMPRESSION_LZW || format.shape.bits != 8)) continue;
        for (const bool bigEndian : {false, true}) {
          for (const int rowsPerStrip : {0, 1, 5}) {
            testing::ImageShape shape = format.shape;
            shape.width = shape.bits == 8 ? 13 : 21;
            shape.height = 11;
            shape.compression = compression;
            shape.predictor = predictor;
            shape.rowsPerStrip = rowsPerStrip;
            TiffImage image = testing::ImageOf(shape, bigEndian);
            if (shape.photometric == 3) image.colorMap = ColorMap(shape.bits);
            image.rows = (variant % 2 == 0) ? testing::GradientRows(image)
                                            : testing::RandomRows(image, 77 + variant);
            const std::string name = std::string(format.name) + "-c" + std::to_string(compression) +
                                     "-p" + std::to_string(predictor) +
                                     (bigEndian ? "-be" : "-le") + "-r" +
                                     std::to_string(rowsPerStrip);
            const fs::path path = scratch / (name + ".tif");
            if (const std::string error = testing::WriteTiff(path.string(), image);
                !error.empty()) {
              std::fprintf(stderr, "make_seeds: %s\n", error.c_str());
              return 1;
            }
            const std::vector<std::uint8_t> file = ReadBytes(path);
            seeds.Write("fuzz_reader", name, file);
            files.push_back(file);
            WriteImportSeeds(seeds, name, file, variant);
            WriteStripSeeds(seeds, name, image,
                            ReadStrips(path.string(), testing::StoredRowBytes(image)));
            ++variant;
          }
        }
      }
    }
  }
  // Sequences whose second frame is another file, parsed afresh.
  for (std::size_t k = 0; k < files.size(); k += 9) {
    const auto& first = files[k];
    const auto& second = files[(k * 7 + 3) % files.size()];
    std::vector<std::uint8_t> both = first;
    both.insert(both.end(), second.begin(), second.end());
    ImportControls c;
    c.sequence = true;
    c.secondFrameFile = true;
    c.splitAt = static_cast<std::uint16_t>(first.size());
    c.time = 608;
    c.names = static_cast<int>(k / 9 % 4);
    seeds.Write("fuzz_import", "pair" + std::to_string(k), MakeImportInput(both, c));
  }
  {
    // The latest time there is, on names with room for millions of frames.
    ImportControls c;
    c.sequence = true;
    c.secondFrameFile = true;
    c.names = 2;
    c.time = 2147483647;
    seeds.Write("fuzz_import", "latest-time", MakeImportInput(files.front(), c));
  }
  WriteHandMadeFiles(seeds);
  WriteLargeDirectories(seeds);
  WriteLargeFrames(seeds, scratch);
  for (const auto& entry : fs::directory_iterator(root / "fuzz_reader")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("no-", 0) == 0 || name.rfind("short-", 0) == 0 ||
        name.rfind("palette-high", 0) == 0 || name.rfind("all-", 0) == 0) {
      WriteImportSeeds(seeds, name, ReadBytes(entry.path()), variant++);
    }
  }
  WriteCodecPatterns(seeds);
  WriteGenericSeeds(seeds);
  fs::remove_all(scratch);
  std::printf("make_seeds: %d seeds in %s\n", seeds.count(), root.c_str());
  return 0;
}

}  // namespace
}  // namespace kvtiff::fuzz

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  return kvtiff::fuzz::Run(argv[1]);
}
