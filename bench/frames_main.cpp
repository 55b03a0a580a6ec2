// kvtiff_frames: one side of the whole-frame comparison, timed in a process
// of its own. bench/run.sh makes the files and runs the sides in turn.
//
//   kvtiff_frames write IN.pnm OUT.tif COMPRESSION PREDICTOR ROWS_PER_STRIP
//       writes the PNM picture (P6 RGB, P5 grey, P4 bilevel) with libtiff:
//       8-bit RGB or grey, or 1-bit white-is-zero; ROWS_PER_STRIP 0 is one
//       strip
//   kvtiff_frames ours FILE FRAMES
//       imports FILE on the emulated host (blocks fixed) and, per frame,
//       describes it (XGETINFO) and draws it at 1:1 into a picture of its
//       size (XGETVIDEO), then removes the import
//   kvtiff_frames libtiff FILE FRAMES
//       per frame, TIFFOpen, TIFFReadRGBAImage into a raster of the image's
//       size, TIFFClose
//   kvtiff_frames copy FILE FRAMES
//       per frame, one memcpy of the image's stored bytes (width x height x
//       samples x bits / 8) between two buffers that stay in use: the floor
//       for a frame that only has to move its bytes
//   kvtiff_frames check FILE
//       draws the frame once with each side and compares every pixel
//
// A timing mode draws one frame to warm up, then prints the median time of
// FRAMES frames in microseconds. Both sides reuse one destination (picture or
// raster) for all frames, as a host reuses its picture; the file lies in the
// page cache.
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "harness/linked_plugin.h"
#include "hostsim/emulated_host.h"
#include "platform/control.h"

namespace kvtiff::bench {
namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: kvtiff_frames write IN.pnm OUT.tif COMPRESSION PREDICTOR ROWS_PER_STRIP\n"
               "       kvtiff_frames ours|libtiff|copy FILE FRAMES\n"
               "       kvtiff_frames check FILE\n");
  return 2;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "kvtiff_frames: %s\n", what.c_str());
  std::exit(1);
}

// --- Writing ---

struct Picture {
  int width = 0;
  int height = 0;
  int samples = 0;  // 3 RGB, 1 grey or bilevel
  int bits = 8;
  std::vector<std::uint8_t> rows;  // packed rows, 1 bits black when bilevel
};

Picture ReadPnm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path);
  std::string magic;
  in >> magic;
  const auto number = [&] {
    int value = -1;
    while (in >> std::ws && in.peek() == '#') in.ignore(1 << 20, '\n');
    in >> value;
    return value;
  };
  Picture p;
  p.width = number();
  p.height = number();
  if (magic == "P6" || magic == "P5") {
    if (number() != 255) Fail(path + ": only 8-bit PNM is taken");
    p.samples = magic == "P6" ? 3 : 1;
  } else if (magic == "P4") {
    p.samples = 1;
    p.bits = 1;
  } else {
    Fail(path + ": not a binary PNM (P4, P5, P6)");
  }
  if (p.width <= 0 || p.height <= 0) Fail(path + ": bad size");
  in.get();  // the one white-space character after the header
  const std::size_t rowBytes = (static_cast<std::size_t>(p.width) * p.samples * p.bits + 7) / 8;
  p.rows.resize(rowBytes * static_cast<std::size_t>(p.height));
  in.read(reinterpret_cast<char*>(p.rows.data()), static_cast<std::streamsize>(p.rows.size()));
  if (!in) Fail(path + ": short");
  return p;
}

int Write(const std::string& inPath, const std::string& outPath, int compression, int predictor,
          int rowsPerStrip) {
  const Picture p = ReadPnm(inPath);
  TIFF* tif = TIFFOpen(outPath.c_str(), "w");
  if (tif == nullptr) Fail("cannot write " + outPath);
  if (rowsPerStrip <= 0) rowsPerStrip = p.height;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(p.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(p.height));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(p.samples));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(p.bits));
  const int photometric = p.samples == 3 ? PHOTOMETRIC_RGB
                          : p.bits == 1  ? PHOTOMETRIC_MINISWHITE
                                         : PHOTOMETRIC_MINISBLACK;
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, static_cast<std::uint16_t>(photometric));
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, static_cast<std::uint16_t>(PLANARCONFIG_CONTIG));
  TIFFSetField(tif, TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(compression));
  if (predictor != PREDICTOR_NONE) {
    TIFFSetField(tif, TIFFTAG_PREDICTOR, static_cast<std::uint16_t>(predictor));
  }
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rowsPerStrip));
  const std::size_t rowBytes = p.rows.size() / static_cast<std::size_t>(p.height);
  bool ok = true;
  for (int strip = 0, y = 0; ok && y < p.height; ++strip, y += rowsPerStrip) {
    const int stripRows = std::min(rowsPerStrip, p.height - y);
    std::vector<std::uint8_t> data(
        p.rows.begin() + static_cast<std::ptrdiff_t>(y * rowBytes),
        p.rows.begin() + static_cast<std::ptrdiff_t>((y + stripRows) * rowBytes));
    ok = TIFFWriteEncodedStrip(tif, static_cast<std::uint32_t>(strip), data.data(),
                               static_cast<tmsize_t>(data.size())) >= 0;
  }
  TIFFClose(tif);
  if (!ok) Fail("libtiff could not write " + outPath);
  return 0;
}

// --- The sides ---

struct Size {
  int width = 0;
  int height = 0;
  int samples = 0;
  int bits = 0;
};

Size SizeOf(const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) Fail("libtiff cannot open " + path);
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t samples = 1;
  std::uint16_t bits = 1;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFClose(tif);
  return {static_cast<int>(width), static_cast<int>(height), samples, bits};
}

// The plug-in on the emulated host, drawing the file into one picture of
// the image's size. The file's directory is drive C:.
class Ours {
 public:
  explicit Ours(const std::string& path)
      : path_(std::filesystem::absolute(path).string()), size_(SizeOf(path)) {
    platform::MapDrive('C', std::filesystem::path(path_).parent_path().string());
    map_ = host_.NewPixelMap(size_.width, size_.height);
  }
  ~Ours() { host_.DisposePixelMap(map_); }
  Ours(const Ours&) = delete;
  Ours& operator=(const Ours&) = delete;

  void Frame() {
    const std::optional<std::int16_t> id = host_.ImportLocalFile(path_, false);
    if (!id) Fail("no drive covers " + path_);
    if (host_.GetInfo(*id).result != 0) Fail("XGETINFO refused " + path_);
    const Rect destination{0, 0, static_cast<std::int16_t>(size_.width),
                           static_cast<std::int16_t>(size_.height)};
    if (host_.GetVideo(*id, 0, map_, destination) != 0) Fail("XGETVIDEO failed on " + path_);
    host_.RemoveImport(*id);
  }
  hostsim::Picture Read() const { return host_.ReadPixelMap(map_); }

 private:
  std::string path_;
  Size size_;
  hostsim::EmulatedHost host_{testing::LinkedPlugin()};
  std::int16_t map_ = 0;
};

class Libtiff {
 public:
  explicit Libtiff(const std::string& path)
      : path_(path),
        size_(SizeOf(path)),
        raster_(static_cast<std::size_t>(size_.width) * static_cast<std::size_t>(size_.height)) {}

  void Frame() {
    TIFF* tif = TIFFOpen(path_.c_str(), "r");
    if (tif == nullptr) Fail("libtiff cannot open " + path_);
    const int ok = TIFFReadRGBAImage(tif, static_cast<std::uint32_t>(size_.width),
                                     static_cast<std::uint32_t>(size_.height), raster_.data(), 0);
    TIFFClose(tif);
    if (!ok) Fail("libtiff cannot read " + path_);
  }
  // The raster top row first (TIFFReadRGBAImage leaves it bottom-up).
  std::vector<std::uint32_t> TopDown() const {
    std::vector<std::uint32_t> rows(raster_.size());
    const auto w = static_cast<std::size_t>(size_.width);
    for (std::size_t y = 0; y < static_cast<std::size_t>(size_.height); ++y) {
      std::memcpy(&rows[y * w], &raster_[(size_.height - 1 - y) * w], w * 4);
    }
    return rows;
  }

 private:
  std::string path_;
  Size size_;
  std::vector<std::uint32_t> raster_;
};

class Copy {
 public:
  explicit Copy(const std::string& path) {
    const Size s = SizeOf(path);
    const std::size_t rowBytes = (static_cast<std::size_t>(s.width) * s.samples * s.bits + 7) / 8;
    from_.assign(rowBytes * static_cast<std::size_t>(s.height), 0x5A);
    to_.assign(from_.size(), 0);
  }
  void Frame() {
    std::memcpy(to_.data(), from_.data(), from_.size());
    // Keeps the copy from being dropped as unused.
    asm volatile("" : : "r"(to_.data()) : "memory");
  }

 private:
  std::vector<std::uint8_t> from_;
  std::vector<std::uint8_t> to_;
};

int Time(const std::function<void()>& frame, int frames) {
  if (frames < 1) return Usage();
  frame();
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    const auto start = std::chrono::steady_clock::now();
    frame();
    const auto end = std::chrono::steady_clock::now();
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  std::nth_element(micros.begin(), micros.begin() + frames / 2, micros.end());
  std::printf("%.1f\n", micros[static_cast<std::size_t>(frames / 2)]);
  return 0;
}

int Check(const std::string& path) {
  Ours ours(path);
  ours.Frame();
  const hostsim::Picture picture = ours.Read();
  Libtiff libtiff(path);
  libtiff.Frame();
  const std::vector<std::uint32_t> raster = libtiff.TopDown();
  if (picture.pixels.size() != raster.size() * 4) Fail(path + ": sizes differ");
  for (std::size_t i = 0; i < raster.size(); ++i) {
    const std::uint8_t* p = &picture.pixels[4 * i];  // blue, green, red, fourth
    if (p[2] != TIFFGetR(raster[i]) || p[1] != TIFFGetG(raster[i]) || p[0] != TIFFGetB(raster[i])) {
      std::fprintf(stderr, "kvtiff_frames: %s: pixel %zu differs from libtiff's\n", path.c_str(),
                   i);
      return 1;
    }
  }
  return 0;
}

}  // namespace
}  // namespace kvtiff::bench

int main(int argc, char** argv) {
  using namespace kvtiff::bench;
  if (argc < 3) return Usage();
  const std::string mode = argv[1];
  TIFFSetWarningHandler(nullptr);
  if (mode == "write" && argc == 7) {
    return Write(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
  }
  if (mode == "check" && argc == 3) return Check(argv[2]);
  if (argc != 4) return Usage();
  const std::string path = argv[2];
  const int frames = std::atoi(argv[3]);
  if (mode == "ours") {
    Ours ours(path);
    return Time([&] { ours.Frame(); }, frames);
  }
  if (mode == "libtiff") {
    Libtiff libtiff(path);
    return Time([&] { libtiff.Frame(); }, frames);
  }
  if (mode == "copy") {
    Copy copy(path);
    return Time([&] { copy.Frame(); }, frames);
  }
  return Usage();
}
