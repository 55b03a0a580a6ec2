// kvtiff benchmarks: our strip decoders, and whole frames drawn through the
// plug-in, each timed beside libtiff doing the same work.
//
// Run (after the default build):
//
//   build/kvtiff_bench                                  everything
//   build/kvtiff_bench --benchmark_filter='Lzw'         a subset
//   build/kvtiff_bench --benchmark_repetitions=5        medians of 5 runs
//
// Every entry reports the decoded bytes it produced per second (the
// "bytes_per_second" column, in 2^20-byte units). Entries come in pairs,
// BM_X/ours and BM_X/libtiff, on the same input; after the runs a table lists
// each pair in MB/s (10^6 bytes) and the ratio ours / libtiff: above 1 we
// are faster, below 1 libtiff is. With repetitions the table uses medians.
//
// The strip pairs decode one strip held in memory, the compressed bytes
// having been taken out of a libtiff-written file beforehand:
//   Lzw, LzwPredictor  2000 x 64 RGB photo-like rows, LZW, predictor 1 / 2
//   PackBits           the same rows, PackBits
//   ModifiedHuffman    1728 x 256 bilevel fax-like page, CCITT RLE
// ours calls the decoder (then the predictor) into a buffer; libtiff calls
// TIFFReadEncodedStrip on the same file opened once from memory, so that
// only its decoding (and its predictor) is timed.
//
// The frame pairs (frame_bench.cpp, built with the tests' support library)
// draw a 2000 x 2000 RGB file at 1:1 through XGETVIDEO on the emulated host,
// against TIFFReadRGBAImage of the same file. They draw synthetic rows in
// one process; the table of what users meet (photographs and a scanned
// page, every coding and strip layout, each side in a process of its own)
// is bench/run.sh's.
//
// Two groups stand alone: Predictor3 and Predictor4 undo the differencing of
// 16 rows in the version the processor chooses (/vector) and the plain one
// (/plain); StripClaim draws a tiny frame whose unread second strip claims
// 64 MiB, beside the same frame with its true count (frame_bench.cpp).
//
// Each pair's outputs are compared once, outside the timing; an entry labelled
// "differs from libtiff" decoded something else than libtiff did.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/lzw.h"
#include "codec/modified_huffman.h"
#include "codec/packbits.h"
#include "codec/predictor.h"

namespace kvtiff::bench {

// --- Images ---

// Contiguous 8-bit samples: smooth waves and ramps per channel, plus the few
// levels of noise a camera adds. The noise is what keeps LZW from finding
// long strings, as in real photographs.
std::vector<std::uint8_t> PhotoRows(int width, int height, int samples) {
  std::mt19937 random(0x6B767469);
  std::normal_distribution<float> noise(0.0f, 1.5f);
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(width) * height * samples);
  std::size_t i = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < samples; ++c) {
        const float v = 120.0f + 55.0f * std::sin(0.004f * x + 1.3f * c) +
                        40.0f * std::cos(0.006f * y + 0.7f * c) +
                        20.0f * std::sin(0.0015f * (x + 2 * y)) + noise(random);
        rows[i++] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
    }
  }
  return rows;
}

namespace {

// A typed page at fax resolution, 1 bits black: lines of 5 x 7 dot glyphs
// drawn with 2 x 2 pixel dots, words of 2 to 8 glyphs, margins and the blank
// rows between lines.
std::vector<std::uint8_t> FaxRows(int width, int height) {
  const int rowBytes = (width + 7) / 8;
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(rowBytes) * height);
  auto setBlack = [&](int x, int y) {
    if (x < width && y < height)
      rows[static_cast<std::size_t>(y) * rowBytes + x / 8] |= 0x80 >> (x % 8);
  };
  std::mt19937 random(0x66617821);
  constexpr int kMargin = 120, kLinePitch = 30, kTop = 8, kDot = 2, kGlyphWidth = 5 * kDot,
                kGap = 3, kSpace = 12;
  for (int line = 0; line * kLinePitch + kTop + 7 * kDot <= height; ++line) {
    int x = kMargin;
    int glyphsLeftInWord = 2 + static_cast<int>(random() % 7);
    while (x + kGlyphWidth <= width - kMargin) {
      for (int row = 0; row < 7; ++row) {
        for (int col = 0; col < 5; ++col) {
          if (random() % 100 >= 45) continue;
          for (int d = 0; d < kDot * kDot; ++d) {
            setBlack(x + col * kDot + d % kDot, line * kLinePitch + kTop + row * kDot + d / kDot);
          }
        }
      }
      x += kGlyphWidth + kGap;
      if (--glyphsLeftInWord == 0) {
        x += kSpace;
        glyphsLeftInWord = 2 + static_cast<int>(random() % 7);
      }
    }
  }
  return rows;
}

// --- libtiff on memory ---

// A TIFF file held in memory, read and written through libtiff's client
// procedures, and mapped for reading so that libtiff decodes strips in place
// (as our decoders do) instead of copying them first.
struct MemoryFile {
  std::vector<std::uint8_t> bytes;
  std::size_t position = 0;
};

MemoryFile& FileOf(thandle_t handle) {
  return *static_cast<MemoryFile*>(handle);
}

tmsize_t MemoryRead(thandle_t handle, void* buffer, tmsize_t size) {
  MemoryFile& f = FileOf(handle);
  const std::size_t n =
      f.position < f.bytes.size() ? std::min<std::size_t>(size, f.bytes.size() - f.position) : 0;
  std::memcpy(buffer, f.bytes.data() + f.position, n);
  f.position += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t MemoryWrite(thandle_t handle, void* buffer, tmsize_t size) {
  MemoryFile& f = FileOf(handle);
  const std::size_t n = static_cast<std::size_t>(size);
  if (f.bytes.size() < f.position + n) f.bytes.resize(f.position + n);
  std::memcpy(f.bytes.data() + f.position, buffer, n);
  f.position += n;
  return size;
}

toff_t MemorySeek(thandle_t handle, toff_t offset, int whence) {
  MemoryFile& f = FileOf(handle);
  const std::size_t base = whence == SEEK_CUR   ? f.position
                           : whence == SEEK_END ? f.bytes.size()
                                                : 0;
  f.position = base + static_cast<std::size_t>(offset);
  return f.position;
}

int MemoryClose(thandle_t) {
  return 0;
}
toff_t MemorySize(thandle_t handle) {
  return FileOf(handle).bytes.size();
}

int MemoryMap(thandle_t handle, void** base, toff_t* size) {
  MemoryFile& f = FileOf(handle);
  *base = f.bytes.data();
  *size = f.bytes.size();
  return 1;
}

void MemoryUnmap(thandle_t, void*, toff_t) {}

TIFF* OpenMemoryTiff(MemoryFile& file, const char* mode) {
  file.position = 0;
  return TIFFClientOpen("memory", mode, &file, MemoryRead, MemoryWrite, MemorySeek, MemoryClose,
                        MemorySize, MemoryMap, MemoryUnmap);
}

// The TIFF fields a benchmark image is written with.
struct TiffFields {
  int width = 0;
  int height = 0;
  int samples = 3;
  int bits = 8;
  int photometric = PHOTOMETRIC_RGB;
  int compression = COMPRESSION_NONE;
  int predictor = PREDICTOR_NONE;
  int rowsPerStrip = 0;  // 0: one strip
};

// The TIFF file libtiff writes for rows (height packed rows of the width,
// samples and bits given), or an empty file when libtiff refuses.
std::vector<std::uint8_t> EncodeTiff(const TiffFields& fields,
                                     const std::vector<std::uint8_t>& rows) {
  MemoryFile file;
  TIFF* tif = OpenMemoryTiff(file, "wl");
  if (tif == nullptr) return {};
  const int rowsPerStrip = fields.rowsPerStrip > 0 ? fields.rowsPerStrip : fields.height;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(fields.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(fields.height));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(fields.samples));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(fields.bits));
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, static_cast<std::uint16_t>(fields.photometric));
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, static_cast<std::uint16_t>(PLANARCONFIG_CONTIG));
  TIFFSetField(tif, TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(fields.compression));
  if (fields.predictor != PREDICTOR_NONE) {
    TIFFSetField(tif, TIFFTAG_PREDICTOR, static_cast<std::uint16_t>(fields.predictor));
  }
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rowsPerStrip));
  const std::size_t rowBytes =
      (static_cast<std::size_t>(fields.width) * fields.samples * fields.bits + 7) / 8;
  bool ok = true;
  for (int strip = 0, y = 0; ok && y < fields.height; ++strip, y += rowsPerStrip) {
    const int stripRows = std::min(rowsPerStrip, fields.height - y);
    std::vector<std::uint8_t> data(
        rows.begin() + static_cast<std::ptrdiff_t>(y * rowBytes),
        rows.begin() + static_cast<std::ptrdiff_t>((y + stripRows) * rowBytes));
    ok = TIFFWriteEncodedStrip(tif, strip, data.data(), static_cast<tmsize_t>(data.size())) >= 0;
  }
  TIFFClose(tif);
  if (!ok) file.bytes.clear();
  return file.bytes;
}

// --- Strip pairs ---

// One strip of a libtiff-written file: its compressed bytes, what it
// decodes to, and the file kept open for libtiff's own decoding. libtiff
// holds the address of `file`, so a case stays where it was made.
struct StripCase {
  StripCase(const TiffFields& imageFields, const std::vector<std::uint8_t>& rows)
      : fields(imageFields) {
    file.bytes = EncodeTiff(fields, rows);
    tif = OpenMemoryTiff(file, "r");
    if (tif == nullptr) return;
    decodedBytes = static_cast<std::size_t>(TIFFStripSize(tif));
    const auto rawBytes = static_cast<tmsize_t>(TIFFRawStripSize(tif, 0));
    raw.resize(static_cast<std::size_t>(rawBytes));
    if (TIFFReadRawStrip(tif, 0, raw.data(), rawBytes) != rawBytes) raw.clear();
    reference.resize(decodedBytes);
    const auto decoded = static_cast<tmsize_t>(decodedBytes);
    if (TIFFReadEncodedStrip(tif, 0, reference.data(), decoded) != decoded) reference.clear();
  }
  ~StripCase() {
    if (tif != nullptr) TIFFClose(tif);
  }
  StripCase(const StripCase&) = delete;
  StripCase& operator=(const StripCase&) = delete;

  TiffFields fields;
  MemoryFile file;
  TIFF* tif = nullptr;
  std::vector<std::uint8_t> raw;
  std::size_t decodedBytes = 0;
  std::vector<std::uint8_t> reference;  // libtiff's decoding
};

// The cases are made on first use, so that a filtered run makes only what
// it times. They live until the process ends.
StripCase& Case(const char* name) {
  static std::map<std::string, std::unique_ptr<StripCase>> cases;
  std::unique_ptr<StripCase>& found = cases[name];
  if (found) return *found;
  const std::string n = name;
  TiffFields fields;
  std::vector<std::uint8_t> rows;
  if (n == "ModifiedHuffman") {
    fields = {1728, 256, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTRLE, PREDICTOR_NONE, 0};
    rows = FaxRows(fields.width, fields.height);
  } else {
    fields = {2000, 64, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW, PREDICTOR_NONE, 0};
    if (n == "LzwPredictor") fields.predictor = PREDICTOR_HORIZONTAL;
    if (n == "PackBits") fields.compression = COMPRESSION_PACKBITS;
    rows = PhotoRows(fields.width, fields.height, fields.samples);
  }
  found = std::make_unique<StripCase>(fields, rows);
  return *found;
}

bool Usable(benchmark::State& state, const StripCase& c) {
  if (c.tif == nullptr || c.raw.empty() || c.reference.empty()) {
    state.SkipWithError("libtiff could not write or read the strip");
    return false;
  }
  return true;
}

void Finish(benchmark::State& state, const StripCase& c, const std::vector<std::uint8_t>& out) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.decodedBytes));
  state.counters["compressed_ratio"] =
      static_cast<double>(c.decodedBytes) / static_cast<double>(c.raw.size());
  if (!std::equal(c.reference.begin(), c.reference.end(), out.begin())) {
    state.SetLabel("differs from libtiff");
  }
}

// Ours: the decoder of the strip's compression into a buffer of the strip's
// decoded size (with room for a PackBits run that overshoots), then the
// predictor; what the plug-in does for each strip, minus the file read.
void StripOurs(benchmark::State& state, const char* name) {
  StripCase& c = Case(name);
  if (!Usable(state, c)) return;
  const TiffFields& f = c.fields;
  std::vector<std::uint8_t> out(c.decodedBytes + 128);
  alignas(4) static std::uint8_t workArea[kLzwTableBytes];
  const auto decodeOnce = [&] {
    switch (f.compression) {
      case COMPRESSION_LZW:
        // The output is compared with libtiff's afterwards.
        (void)LzwDecode(c.raw.data(), out.data(), static_cast<std::uint32_t>(c.raw.size()),
                        static_cast<std::uint32_t>(c.decodedBytes), workArea);
        break;
      case COMPRESSION_PACKBITS: {
        const std::uint8_t* in = c.raw.data();
        std::uint8_t* to = out.data();
        DecodePackBits(in, c.raw.data() + c.raw.size(), to, out.data() + out.size(),
                       static_cast<std::int32_t>(c.decodedBytes));
        break;
      }
      case COMPRESSION_CCITTRLE:
        // The decoder only sets black bits, so each strip starts cleared.
        // Its result is not checked here: Finish compares the pixels with
        // libtiff's.
        std::memset(out.data(), 0, c.decodedBytes);
        (void)DecodeModifiedHuffman(c.raw.data(), out.data(),
                                    static_cast<std::int32_t>(c.raw.size()),
                                    static_cast<std::int16_t>(f.height),
                                    static_cast<std::int16_t>(f.width), c.decodedBytes);
        break;
    }
    if (f.predictor == PREDICTOR_HORIZONTAL) {
      UndoHorizontalDifferencing(out.data(), static_cast<std::uint16_t>(f.height),
                                 static_cast<std::uint16_t>(f.width),
                                 static_cast<std::uint16_t>(f.samples), c.decodedBytes);
    }
  };
  decodeOnce();
  const std::vector<std::uint8_t> first = out;
  for (auto _ : state) {
    decodeOnce();
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  Finish(state, c, first);
}

// libtiff: TIFFReadEncodedStrip of the same strip, the file opened and
// mapped once beforehand.
void StripLibtiff(benchmark::State& state, const char* name) {
  StripCase& c = Case(name);
  if (!Usable(state, c)) return;
  std::vector<std::uint8_t> out(c.decodedBytes);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        TIFFReadEncodedStrip(c.tif, 0, out.data(), static_cast<tmsize_t>(out.size())));
    benchmark::ClobberMemory();
  }
  Finish(state, c, out);
}

[[maybe_unused]] const bool kStripPairsRegistered = [] {
  for (const char* name : {"Lzw", "LzwPredictor", "PackBits", "ModifiedHuffman"}) {
    const std::string base = std::string("BM_") + name;
    benchmark::RegisterBenchmark((base + "/ours").c_str(), StripOurs, name)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((base + "/libtiff").c_str(), StripLibtiff, name)
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

// Predictor alone: 2000 x 16 rows of 3 and of 4 random samples a pixel, the
// differencing undone in place as a strip's rows are (the buffer is
// differenced afresh outside the timing every 64 passes, which keeps its
// bytes from drifting to sums of sums). "Predictor3/vector" is the version
// the processor chooses, "/plain" the plain one.
void PredictorPass(benchmark::State& state, std::uint16_t stride, bool plain) {
  constexpr std::uint16_t kWidth = 2000, kRows = 16;
  std::vector<std::uint8_t> rows(std::size_t{kWidth} * kRows * stride);
  std::uint32_t x = 12345;
  for (auto& b : rows) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  const std::vector<std::uint8_t> original = rows;
  UsePlainDifferencingOnly(plain);
  int passes = 0;
  for (auto _ : state) {
    if (++passes % 64 == 0) {
      state.PauseTiming();
      rows = original;
      state.ResumeTiming();
    }
    UndoHorizontalDifferencing(rows.data(), kRows, kWidth, stride, rows.size());
    benchmark::ClobberMemory();
  }
  UsePlainDifferencingOnly(false);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(rows.size()));
}

[[maybe_unused]] const bool kPredictorRegistered = [] {
  for (std::uint16_t stride : {std::uint16_t{3}, std::uint16_t{4}}) {
    const std::string base = "BM_Predictor" + std::to_string(stride);
    benchmark::RegisterBenchmark((base + "/vector").c_str(), PredictorPass, stride, false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((base + "/plain").c_str(), PredictorPass, stride, true)
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

// --- The ratio table ---

// The console report, and beside it each pair's decoded bytes per second,
// keyed by the entry's name without its /ours or /libtiff.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      const auto rate = run.counters.find("bytes_per_second");
      if (rate == run.counters.end()) continue;
      const std::string& name = run.run_name.function_name;
      const std::size_t slash = name.rfind('/');
      if (slash == std::string::npos) continue;
      const std::string side = name.substr(slash + 1);
      if (side != "ours" && side != "libtiff") continue;
      const std::string pair = name.substr(0, slash);
      if (rates_.find(pair) == rates_.end()) order_.push_back(pair);
      Rates& r = rates_[pair];
      // A median, once there is one, stands for all repetitions.
      double& slot = side == "ours" ? r.ours : r.libtiff;
      bool& fromMedian = side == "ours" ? r.oursMedian : r.libtiffMedian;
      if (median || !fromMedian) slot = rate->second.value;
      fromMedian = fromMedian || median;
    }
  }

  void PrintRatios(std::ostream& out) const {
    if (order_.empty()) return;
    std::size_t width = 8;
    for (const std::string& pair : order_) width = std::max(width, pair.size() - 3);
    char line[256];
    std::snprintf(line, sizeof line, "\n%-*s %12s %14s %8s\n", static_cast<int>(width), "decoder",
                  "ours MB/s", "libtiff MB/s", "ratio");
    out << line;
    for (const std::string& pair : order_) {
      const Rates& r = rates_.at(pair);
      const std::string shown = pair.rfind("BM_", 0) == 0 ? pair.substr(3) : pair;
      if (r.ours > 0 && r.libtiff > 0) {
        std::snprintf(line, sizeof line, "%-*s %12.1f %14.1f %8.2f\n", static_cast<int>(width),
                      shown.c_str(), r.ours / 1e6, r.libtiff / 1e6, r.ours / r.libtiff);
      } else {
        std::snprintf(line, sizeof line, "%-*s %12.1f %14.1f %8s\n", static_cast<int>(width),
                      shown.c_str(), r.ours / 1e6, r.libtiff / 1e6, "-");
      }
      out << line;
    }
    out << "ratio = ours / libtiff: above 1 we are faster.\n";
  }

 private:
  struct Rates {
    double ours = 0;
    double libtiff = 0;
    bool oursMedian = false;
    bool libtiffMedian = false;
  };
  std::vector<std::string> order_;
  std::map<std::string, Rates> rates_;
};

}  // namespace
}  // namespace kvtiff::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // libtiff's warnings (unknown tags and the like) would break up the table.
  TIFFSetWarningHandler(nullptr);
  kvtiff::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios(std::cout);
  benchmark::Shutdown();
  return 0;
}
