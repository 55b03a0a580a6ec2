// PNG files written by our own chunk writer over zlib: the signature, IHDR,
// one IDAT holding the whole zlib stream of filtered rows, IEND, each chunk
// with its CRC. Samples are 8 bits, colour type 2 (RGB) or 6 (RGBA), not
// interlaced. Every row carries the same filter, chosen by the settings.
//
// Example: a 1 x 1 RGB picture of red with filter None is IHDR 00000001
// 00000001 08 02 00 00 00, then an IDAT whose zlib stream inflates to the
// four bytes 00 FF 00 00 (the filter byte, then the row), then IEND.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "outputs/deflate_writer.h"
#include "system/output_bytes.h"

struct libdeflate_compressor;

namespace kvtiff::tools {

// The row filters of PNG's filter method 0; each row's filtered bytes
// follow its filter byte.
enum class PngFilter : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// Who codes the filtered rows: zlib with the settings' level, strategy and
// memory level; our DeflateWriter (every byte a literal, per-block codes);
// or libdeflate at the settings' level (1..12), in builds that have it
// (kHaveLibdeflate), over the whole picture's filtered rows at once.
enum class PngCoder : std::uint8_t { kZlib, kLiterals, kLibdeflate };
extern const bool kHaveLibdeflate;

struct PngSettings {
  PngCoder coder = PngCoder::kZlib;
  int level = 2;                      // zlib's 0..9
  int strategy = Z_DEFAULT_STRATEGY;  // or Z_FILTERED, Z_RLE, Z_HUFFMAN_ONLY
  int memoryLevel = 8;                // zlib's 1..9
  PngFilter filter = PngFilter::kUp;
};

// What --png-compression names, chosen by measuring (the README's encoder
// table): fast stores the rows unfiltered and uncompressed (a file as large
// as the picture, in the default's time), default is our DeflateWriter's
// literals of Paeth-filtered rows (a quarter of zlib's Huffman-only time,
// the same bytes), small libdeflate's level 7 of Paeth-filtered rows where
// the build has it (some 20 times the default's time, a tenth smaller),
// zlib's level 6 of Sub-filtered rows elsewhere (twice libdeflate's time,
// a little larger).
enum class PngCompression { kFast, kDefault, kSmall };
PngSettings SettingsFor(PngCompression compression);

// How the caller's pixels lie: tightly packed RGB or RGBA, or the host's
// 4-byte pixels (blue, green, red, a fourth byte) of which the fourth is
// dropped (kBgrx), kept as alpha (kBgra) or replaced by an opaque alpha of
// 255 (kBgrOpaque).
enum class PixelOrder { kRgb, kRgba, kBgrx, kBgra, kBgrOpaque };

// One row of width pixels as they lie (order) into packed RGB (for kRgb and
// kBgrx) or RGBA at d.
void PackRow(const std::uint8_t* s, std::uint8_t* d, int width, PixelOrder order);

// Keeps its zlib stream and row buffers from one picture to the next, so
// that a clip's frames obtain no fresh memory after the first.
class PngEncoder {
 public:
  PngEncoder() = default;
  ~PngEncoder();
  PngEncoder(const PngEncoder&) = delete;
  PngEncoder& operator=(const PngEncoder&) = delete;

  // Encodes height rows of width pixels, the top row at pixels and each
  // next one rowStep bytes on (negative for rows stored bottom-up), into
  // *out (replacing what it held, growing it only as far as the file needs). False with a reason in
  // *error (which may be null) for a size PNG can't hold or a zlib failure; *out is unspecified
  // then.
  bool Encode(const std::uint8_t* pixels, int width, int height, std::ptrdiff_t rowStep,
              PixelOrder order, const PngSettings& settings, OutputBytes* out, std::string* error);

 private:
  bool Ready(const PngSettings& settings, std::string* error);

  z_stream stream_{};
  bool streamOpen_ = false;
  PngSettings streamSettings_{};
  std::vector<std::uint8_t> rows_;  // two raw rows (previous and current) and one filtered
  DeflateWriter literals_;
  libdeflate_compressor* libdeflate_ = nullptr;
  int libdeflateLevel_ = 0;
  std::vector<std::uint8_t> filtered_;  // libdeflate's input: every filtered row
};

}  // namespace kvtiff::tools
