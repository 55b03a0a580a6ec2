// Whole frames: a 2000 x 2000 RGB file drawn at 1:1 into a 2000 x 2000
// picture through XGETVIDEO on the emulated host (blocks fixed), against
// libtiff reading the same file into RGBA with TIFFReadRGBAImage. Both sides
// open the file and read its directory on every iteration, as a request
// does; the file lies in the page cache. Decoded bytes are the image's
// 2000 x 2000 x 3 samples on both sides, so the ratio is a ratio of times.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/linked_plugin.h"
#include "harness/tiff_builder.h"
#include "harness/tiff_fixtures.h"
#include "hostsim/emulated_host.h"
#include "platform/control.h"

namespace kvtiff::bench {

// From decoders_bench.cpp.
std::vector<std::uint8_t> PhotoRows(int width, int height, int samples);

namespace {

constexpr int kSide = 2000;
constexpr int kRowsPerStrip = 64;

struct FrameCase {
  const char* name;
  int compression;
  int predictor;
};

constexpr FrameCase kFrames[] = {
    {"Uncompressed", COMPRESSION_NONE, PREDICTOR_NONE},
    {"LzwPredictor", COMPRESSION_LZW, PREDICTOR_HORIZONTAL},
    {"PackBits", COMPRESSION_PACKBITS, PREDICTOR_NONE},
};

// One picture for every case, made once: its making takes longer than a
// frame's drawing.
const std::vector<std::uint8_t>& FrameRows() {
  static const std::vector<std::uint8_t> rows = PhotoRows(kSide, kSide, 3);
  return rows;
}

// The case's file in a directory of its own, mapped as drive C: for the
// plug-in; both go when it does.
class FrameFile {
 public:
  explicit FrameFile(const FrameCase& c) {
    directory_ = std::filesystem::temp_directory_path() /
                 ("kvtiff-bench-" + std::to_string(::getpid()) + "-" + c.name);
    std::filesystem::create_directories(directory_);
    path_ = (directory_ / "FRAME.TIF").string();
    testing::TiffImage image;
    image.width = kSide;
    image.height = kSide;
    image.compression = c.compression;
    image.predictor = c.predictor;
    image.rowsPerStrip = kRowsPerStrip;
    image.rows = FrameRows();
    ok_ = testing::WriteTiff(path_, image).empty();
    platform::MapDrive('C', directory_.string());
  }
  ~FrameFile() {
    platform::ClearDrives();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  FrameFile(const FrameFile&) = delete;
  FrameFile& operator=(const FrameFile&) = delete;

  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

 private:
  std::filesystem::path directory_;
  std::string path_;
  bool ok_ = false;
};

void SetFrameBytes(benchmark::State& state) {
  const std::int64_t bytes = std::int64_t{kSide} * kSide * 3;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kSide * kSide);
}

// libtiff's picture of the file, top row first, 0xAABBGGRR pixels.
std::vector<std::uint32_t> LibtiffRaster(const std::string& path) {
  std::vector<std::uint32_t> raster(std::size_t{kSide} * kSide);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return {};
  const bool ok =
      TIFFReadRGBAImageOriented(tif, kSide, kSide, raster.data(), ORIENTATION_TOPLEFT, 0);
  TIFFClose(tif);
  if (!ok) raster.clear();
  return raster;
}

bool SameAsLibtiff(const hostsim::Picture& picture, const std::vector<std::uint32_t>& raster) {
  if (raster.empty() || picture.width != kSide || picture.height != kSide) return false;
  for (std::size_t i = 0; i < raster.size(); ++i) {
    const std::uint8_t* p = &picture.pixels[4 * i];  // blue, green, red, fourth
    if (p[2] != TIFFGetR(raster[i]) || p[1] != TIFFGetG(raster[i]) || p[0] != TIFFGetB(raster[i])) {
      return false;
    }
  }
  return true;
}

void FrameOurs(benchmark::State& state, FrameCase c) {
  FrameFile file(c);
  if (!file.ok()) {
    state.SkipWithError("libtiff could not write the frame");
    return;
  }
  hostsim::EmulatedHost host(testing::LinkedPlugin());
  const std::optional<std::int16_t> id = host.ImportLocalFile(file.path(), false);
  if (!id || host.GetInfo(*id).result != 0) {
    state.SkipWithError("the plug-in did not take the file");
    return;
  }
  const std::int16_t map = host.NewPixelMap(kSide, kSide);
  const Rect destination{0, 0, kSide, kSide};
  for (auto _ : state) {
    if (host.GetVideo(*id, 0, map, destination) != 0) {
      state.SkipWithError("XGETVIDEO failed");
      break;
    }
  }
  SetFrameBytes(state);
  if (!SameAsLibtiff(host.ReadPixelMap(map), LibtiffRaster(file.path()))) {
    state.SetLabel("differs from libtiff");
  }
  host.DisposePixelMap(map);
  host.RemoveImport(*id);
}

void FrameLibtiff(benchmark::State& state, FrameCase c) {
  FrameFile file(c);
  if (!file.ok()) {
    state.SkipWithError("libtiff could not write the frame");
    return;
  }
  std::vector<std::uint32_t> raster(std::size_t{kSide} * kSide);
  for (auto _ : state) {
    TIFF* tif = TIFFOpen(file.path().c_str(), "r");
    if (tif == nullptr || !TIFFReadRGBAImage(tif, kSide, kSide, raster.data(), 0)) {
      if (tif != nullptr) TIFFClose(tif);
      state.SkipWithError("libtiff could not read the frame");
      break;
    }
    TIFFClose(tif);
    benchmark::DoNotOptimize(raster.data());
    benchmark::ClobberMemory();
  }
  SetFrameBytes(state);
}

[[maybe_unused]] const bool kFramePairsRegistered = [] {
  for (const FrameCase& c : kFrames) {
    const std::string base = std::string("BM_Frame") + c.name;
    benchmark::RegisterBenchmark((base + "/ours").c_str(), FrameOurs, c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((base + "/libtiff").c_str(), FrameLibtiff, c)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}();

// A strip table that claims more than the file holds: a 4 x 20 PackBits
// frame whose one 20-row strip covers the picture, with a second strip that
// no draw reads. BM_StripClaim/64MiB has that strip claim 64 MiB in a file
// of about two hundred bytes; BM_StripClaim/honest gives its true count. The
// draws should cost the same: a buffer is as long as the file can fill.
void StripClaim(benchmark::State& state, std::uint32_t claimed) {
  const std::filesystem::path directory =
      std::filesystem::temp_directory_path() /
      ("kvtiff-bench-" + std::to_string(::getpid()) + "-claim-" + std::to_string(claimed));
  std::filesystem::create_directories(directory);
  testing::TiffBuilder b;
  std::vector<std::uint8_t> strip;
  for (int row = 0; row < 20; ++row) strip.insert(strip.end(), {0xF5, 0x40});
  const std::uint32_t first = b.AddData(strip);
  const std::uint32_t second = b.AddData(strip);
  b.Long(256, {4}).Long(257, {20}).Short(258, {8, 8, 8}).Short(259, {COMPRESSION_PACKBITS});
  b.Short(262, {2}).Short(277, {3}).Long(278, {20});
  b.Long(273, {first, second})
      .Long(279, {static_cast<std::uint32_t>(strip.size()),
                  claimed == 0 ? static_cast<std::uint32_t>(strip.size()) : claimed});
  const std::string path = (directory / "CLAIM.TIF").string();
  b.Write(path);
  platform::MapDrive('C', directory.string());
  {
    hostsim::EmulatedHost host(testing::LinkedPlugin());
    const std::optional<std::int16_t> id = host.ImportLocalFile(path, false);
    if (!id || host.GetInfo(*id).result != 0) {
      state.SkipWithError("the plug-in did not take the file");
    } else {
      const std::int16_t map = host.NewPixelMap(4, 20);
      for (auto _ : state) {
        if (host.GetVideo(*id, 0, map, Rect{0, 0, 4, 20}) != 0) {
          state.SkipWithError("XGETVIDEO failed");
          break;
        }
      }
      state.SetLabel(std::to_string(std::filesystem::file_size(path)) + "-byte file");
      host.DisposePixelMap(map);
      host.RemoveImport(*id);
    }
  }
  platform::ClearDrives();
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
}

[[maybe_unused]] const bool kStripClaimRegistered = [] {
  benchmark::RegisterBenchmark("BM_StripClaim/honest", StripClaim, 0u)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_StripClaim/64MiB", StripClaim, 64u << 20)
      ->Unit(benchmark::kMicrosecond);
  return true;
}();

}  // namespace
}  // namespace kvtiff::bench
