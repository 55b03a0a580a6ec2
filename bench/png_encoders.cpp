// kvtiff_png_encoders: the PNG encoder table. Encodes one picture (a P6 PPM,
// e.g. a frame of the pan that bench/export.sh makes) with every encoder
// and setting below, ROUNDS times each in turn, and prints per setting the
// median milliseconds, the range, the file's bytes and whether the file
// decodes (with libpng) to the picture.
//
//   kvtiff_png_encoders PICTURE.ppm [ROUNDS [NAME_PART]]   (default 7 rounds)
//
// NAME_PART keeps only the encoders whose row name holds it.
//
// The encoders: libpng's simplified API at its defaults (what the command
// used before), libpng's full API with a zlib level, strategy and filter,
// our chunk writer over zlib (outputs/png_encode.h) with the same choices,
// our own literal coder (outputs/deflate_writer.h), libdeflate through our
// writer where the build has it, and libspng where found.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "outputs/png_encode.h"

#ifdef KVTIFF_HAVE_SPNG
#include <spng.h>
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;
using kvtiff::tools::PngFilter;

// Rows run top to bottom with no padding, so rgb holds exactly width * height * 3 bytes and row y
// starts at y * width * 3. Every encoder below relies on that layout.
struct Picture {
  int width = 0;
  int height = 0;
  Bytes rgb;
};

// Ends the run for input that can't be used. An encoder's failure does not come here: it returns
// empty bytes and its row of the table says NO.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "kvtiff_png_encoders: %s\n", what.c_str());
  std::exit(1);
}

// Reads the header with formatted extraction, which skips whitespace but not comments, so a header
// holding a # line is refused.
Picture ReadPpm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxValue = 0;
  Picture p;
  in >> magic >> p.width >> p.height >> maxValue;
  // Exactly one whitespace byte parts the header from the pixels. Skipping more would swallow
  // pixels whose value happens to be a space or a newline, such as 0x20 or 0x0A.
  in.get();
  if (!in || magic != "P6" || maxValue != 255 || p.width < 1 || p.height < 1) {
    Fail("not an 8-bit P6 picture: " + path);
  }
  // The cast comes first so that the product is taken in size_t: 30000 x 30000 x 3 is 2.7 billion,
  // more than a 32-bit int holds.
  p.rgb.resize(static_cast<std::size_t>(p.width) * p.height * 3);
  in.read(reinterpret_cast<char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
  if (!in) Fail("short picture: " + path);
  return p;
}

// libpng's decoding of a PNG in memory as RGB, or nothing.
Bytes DecodeRgb(const Bytes& png) {
  png_image image;
  // libpng needs the structure zeroed, with the version set, before the first call on it.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  image.format = PNG_FORMAT_RGB;
  Bytes rgb(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means packed rows, top row first, so the result can be compared byte for
  // byte with Picture::rgb.
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
  return rgb;
}

const char* FilterName(PngFilter f) {
  switch (f) {
    case PngFilter::kNone:
      return "none";
    case PngFilter::kSub:
      return "sub";
    case PngFilter::kUp:
      return "up";
    case PngFilter::kAverage:
      return "average";
    case PngFilter::kPaeth:
      return "paeth";
  }
  return "?";
}

const char* StrategyName(int s) {
  return s == Z_RLE ? "rle" : s == Z_HUFFMAN_ONLY ? "huffman only" : "default";
}

Bytes LibpngSimplified(const Picture& p) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(p.width);
  image.height = static_cast<png_uint_32>(p.height);
  image.format = PNG_FORMAT_RGB;
  // One pass, into room for the largest file it can make (measuring the
  // size first would encode twice).
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  // size goes in as the room available and comes back as the bytes written, hence the second
  // resize below.
  Bytes out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, p.rgb.data(), 0, nullptr)) {
    return {};
  }
  out.resize(size);
  return out;
}

Bytes LibpngFull(const Picture& p, int level, int strategy, PngFilter filter) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp s, png_bytep data, png_size_t length) {
        Bytes* o = static_cast<Bytes*>(png_get_io_ptr(s));
        o->insert(o->end(), data, data + length);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, level);
  png_set_compression_strategy(png, strategy);
  const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG,
                         PNG_FILTER_PAETH};
  png_set_filter(png, 0, filters[static_cast<int>(filter)]);
  png_write_info(png, info);
  for (int y = 0; y < p.height; ++y) {
    png_write_row(png, p.rgb.data() + static_cast<std::size_t>(y) * p.width * 3);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

#ifdef KVTIFF_HAVE_SPNG
Bytes Spng(const Picture& p, int level, int filterChoice) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, level);
  spng_set_option(ctx, SPNG_FILTER_CHOICE, filterChoice);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(p.width);
  ihdr.height = static_cast<std::uint32_t>(p.height);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(ctx, &ihdr);
  Bytes out;
  if (spng_encode_image(ctx, p.rgb.data(), p.rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
    std::size_t size = 0;
    int error = 0;
    void* buffer = spng_get_png_buffer(ctx, &size, &error);
    if (buffer != nullptr) {
      out.assign(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size);
      std::free(buffer);
    }
  }
  spng_ctx_free(ctx);
  return out;
}
#endif

// Our writer with the given settings (static: its streams and rows are kept
// from one call to the next, as the command keeps them).
Bytes Ours(const Picture& p, const kvtiff::tools::PngSettings& s) {
  static kvtiff::tools::PngEncoder encoder;
  kvtiff::tools::OutputBytes out;
  if (!encoder.Encode(p.rgb.data(), p.width, p.height, static_cast<std::ptrdiff_t>(p.width) * 3,
                      kvtiff::tools::PixelOrder::kRgb, s, &out, nullptr)) {
    return {};
  }
  return Bytes(out.bytes().begin(), out.bytes().end());
}

// One row of the table. The untimed first call sets bytes and same; each round adds one time to
// ms, which is sorted just before printing.
struct Entry {
  std::string name;
  std::function<Bytes()> encode;
  std::vector<double> ms;
  std::size_t bytes = 0;
  bool same = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kvtiff_png_encoders PICTURE.ppm [ROUNDS]\n");
    return 2;
  }
  const Picture picture = ReadPpm(argv[1]);
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;

  std::vector<Entry> entries;
  const std::string only = argc > 3 ? argv[3] : "";
  const auto add = [&](std::string name, std::function<Bytes()> encode) {
    if (name.find(only) == std::string::npos) return;
    Entry e;
    e.name = std::move(name);
    e.encode = std::move(encode);
    entries.push_back(std::move(e));
  };
  add("libpng simplified, defaults", [&] { return LibpngSimplified(picture); });
  for (const auto& [level, strategy, filter] :
       std::vector<std::tuple<int, int, PngFilter>>{{2, Z_DEFAULT_STRATEGY, PngFilter::kPaeth},
                                                    {2, Z_DEFAULT_STRATEGY, PngFilter::kUp},
                                                    {1, Z_RLE, PngFilter::kUp}}) {
    add(std::string("libpng, level ") + std::to_string(level) + ", " + StrategyName(strategy) +
            ", " + FilterName(filter),
        [&, level = level, strategy = strategy, filter = filter] {
          return LibpngFull(picture, level, strategy, filter);
        });
  }
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_RLE, Z_HUFFMAN_ONLY};
  const PngFilter filters[] = {PngFilter::kNone, PngFilter::kSub, PngFilter::kUp,
                               PngFilter::kPaeth};
  for (int level : {0, 1, 2, 3, 6}) {
    for (int strategy : strategies) {
      // zlib's RLE and Huffman-only strategies ignore the level; level 0
      // stores the rows, for which filtering only costs.
      if (strategy != Z_DEFAULT_STRATEGY && level != 1) continue;
      for (PngFilter filter : filters) {
        if (level == 0 && filter != PngFilter::kNone) continue;
        kvtiff::tools::PngSettings s;
        s.level = level;
        s.strategy = strategy;
        s.filter = filter;
        add(std::string("ours over zlib, level ") + std::to_string(level) + ", " +
                StrategyName(strategy) + ", " + FilterName(filter),
            [&, s] { return Ours(picture, s); });
      }
    }
  }
  for (PngFilter filter : filters) {
    kvtiff::tools::PngSettings s;
    s.coder = kvtiff::tools::PngCoder::kLiterals;
    s.filter = filter;
    add(std::string("ours, literals in per-block codes, ") + FilterName(filter),
        [&, s] { return Ours(picture, s); });
  }
#ifdef KVTIFF_HAVE_SPNG
  for (int level : {1, 2, 6}) {
    add("libspng, level " + std::to_string(level) + ", up",
        [&, level] { return Spng(picture, level, SPNG_FILTER_CHOICE_UP); });
  }
  add("libspng, defaults (level 6, adaptive filters)",
      [&] { return Spng(picture, 6, SPNG_FILTER_CHOICE_ALL); });
#endif
  if (kvtiff::tools::kHaveLibdeflate) {
    for (int level : {1, 4, 6, 7, 8}) {
      for (PngFilter filter : {PngFilter::kSub, PngFilter::kUp, PngFilter::kPaeth}) {
        kvtiff::tools::PngSettings s;
        s.coder = kvtiff::tools::PngCoder::kLibdeflate;
        s.level = level;
        s.filter = filter;
        add("ours over libdeflate, level " + std::to_string(level) + ", " + FilterName(filter),
            [&, s] { return Ours(picture, s); });
      }
    }
  }

  for (Entry& e : entries) {
    const Bytes once = e.encode();
    e.bytes = once.size();
    e.same = !once.empty() && DecodeRgb(once) == picture.rgb;
  }
  for (int r = 0; r < rounds; ++r) {
    for (Entry& e : entries) {
      const auto start = std::chrono::steady_clock::now();
      const Bytes out = e.encode();
      const auto stop = std::chrono::steady_clock::now();
      e.ms.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    }
  }
  std::printf("%d x %d picture, %d rounds\n\n", picture.width, picture.height, rounds);
  std::printf(
      "| encoder | ms: median (min-max) | MB | decodes to the picture |\n|---|---|---|---|\n");
  for (Entry& e : entries) {
    std::sort(e.ms.begin(), e.ms.end());
    std::printf("| %s | %.0f (%.0f-%.0f) | %.2f | %s |\n", e.name.c_str(), e.ms[e.ms.size() / 2],
                e.ms.front(), e.ms.back(), static_cast<double>(e.bytes) / 1e6,
                e.same ? "yes" : "NO");
  }
  return 0;
}
