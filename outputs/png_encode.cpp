/*
 * Turns raw pixel rows into a complete PNG in memory. SettingsFor picks a coder, its level and a
 * row filter; PngEncoder::Encode then packs a row into RGB or RGBA, filters it against the row
 * above and passes it to one of three coders, whose output lands at the IDAT's data. The chunk's
 * length and CRC come last, through CloseChunk, because the stream's size is known only then. The
 * encoder carries its zlib stream, libdeflate compressor and scratch rows over to the next
 * picture, so one object serves one Encode at a time.
 */
#include "outputs/png_encode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#ifdef KVTIFF_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace kvtiff::tools {
namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kChunkFrame = 12;  // length, type, CRC
// Width and height at 4 bytes each, then five single bytes.
constexpr std::size_t kHeaderData = 13;
// PNG's sizes and chunk lengths are 31-bit.
constexpr std::uint64_t kMaxChunk = 0x7FFFFFFF;

// Returns false so that a caller can store the reason and leave in one statement.
bool Fail(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return false;
}

// Big-endian, as PNG stores its integers: 258 becomes 00 00 01 02.
void PutU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// Frames the chunk whose type and data lie at p + 4 (its length at p):
// writes the length and the CRC of type and data after them. Returns the
// chunk's whole size.
std::size_t CloseChunk(std::uint8_t* p, std::size_t dataLength) {
  PutU32(p, static_cast<std::uint32_t>(dataLength));
  // The CRC leaves out the length but covers the type, so the four type bytes must be in place
  // before this call. With no data it still covers those four.
  const uLong crc = crc32_z(crc32_z(0, nullptr, 0), p + 4, 4 + dataLength);
  PutU32(p + 8 + dataLength, static_cast<std::uint32_t>(crc));
  return kChunkFrame + dataLength;
}

}  // namespace

// Reads width pixels and no row padding, so the caller steps between rows itself. The buffers must
// not overlap, and d needs 3 or 4 bytes a pixel, depending on the order.
void PackRow(const std::uint8_t* s, std::uint8_t* d, int width, PixelOrder order) {
  const std::size_t n = static_cast<std::size_t>(width);
  switch (order) {
    case PixelOrder::kRgb:
      std::memcpy(d, s, 3 * n);
      return;
    case PixelOrder::kRgba:
      std::memcpy(d, s, 4 * n);
      return;
    case PixelOrder::kBgrx:
      for (std::size_t i = 0; i < n; ++i, s += 4, d += 3) {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
      }
      return;
    case PixelOrder::kBgra:
      for (std::size_t i = 0; i < n; ++i, s += 4, d += 4) {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        d[3] = s[3];
      }
      return;
    case PixelOrder::kBgrOpaque:
      for (std::size_t i = 0; i < n; ++i, s += 4, d += 4) {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        d[3] = 255;
      }
      return;
  }
}

namespace {

// The Paeth filter over bytes [from, n) eight at a time, in 16-bit lanes with
// masks in place of branches (the same choice as Paeth below); returns
// where it stopped, fewer than eight bytes before n.
using Lanes16 = std::int16_t __attribute__((vector_size(16)));
using Bytes8 = std::uint8_t __attribute__((vector_size(8)));

// Needs from >= bpp, because it reads bpp bytes back in both rows. The left neighbours come from
// the raw row, not from filtered output, so eight bytes can be done at once even though they span
// several pixels.
std::size_t PaethLanes(const std::uint8_t* cur, const std::uint8_t* prev, std::uint8_t* out,
                       std::size_t from, std::size_t n, std::size_t bpp) {
  const auto load = [](const std::uint8_t* p) {
    Bytes8 v;
    std::memcpy(&v, p, 8);
    return __builtin_convertvector(v, Lanes16);
  };
  const auto abs = [](Lanes16 v) {
    // The shift gives -1 for negative lanes and 0 for others, so -5 becomes (-5 ^ -1) + 1 = 4 + 1
    // = 5.
    const Lanes16 sign = v >> 15;
    return (v ^ sign) - sign;
  };
  std::size_t i = from;
  for (; i + 8 <= n; i += 8) {
    const Lanes16 a = load(cur + i - bpp);
    const Lanes16 b = load(prev + i);
    const Lanes16 c = load(prev + i - bpp);
    // With p = a + b - c, p - a is b - c, p - b is a - c and p - c is a + b - 2c. The largest
    // magnitude is 510, so 16-bit lanes can't overflow.
    const Lanes16 pa = abs(b - c);
    const Lanes16 pb = abs(a - c);
    const Lanes16 pc = abs(a + b - c - c);
    // A vector comparison gives all ones or all zeros in each lane, which serves directly as a
    // mask. Ties go to a, then b, then c; PNG fixes that order, and a decoder repeats it.
    const Lanes16 takeA = (pa <= pb) & (pa <= pc);
    const Lanes16 takeB = pb <= pc;
    const Lanes16 predicted = (a & takeA) | (~takeA & ((b & takeB) | (c & ~takeB)));
    Bytes8 x;
    std::memcpy(&x, cur + i, 8);
    // The prediction is one of three byte values, so narrowing loses nothing; the subtraction
    // wraps modulo 256, which a decoder's addition undoes.
    const Bytes8 filtered = x - __builtin_convertvector(predicted, Bytes8);
    std::memcpy(out + i, &filtered, 8);
  }
  return i;
}

// Picks the neighbour (a left, b above, c above left) nearest to a + b - c. For 10, 20, 12 that is
// 18, at distances 8, 2 and 6, so b = 20 is predicted.
std::uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Filters the row cur (n bytes, pixels of bpp bytes; prev is the row above,
// zeros for the first) into out.
void FilterRow(PngFilter filter, const std::uint8_t* cur, const std::uint8_t* prev,
               std::uint8_t* out, std::size_t n, std::size_t bpp) {
  switch (filter) {
    case PngFilter::kNone:
      std::memcpy(out, cur, n);
      return;
    case PngFilter::kSub:
      // The first pixel has no left neighbour, which counts as zero, so its bytes stay as they
      // are.
      std::memcpy(out, cur, bpp);
      for (std::size_t i = bpp; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(cur[i] - cur[i - bpp]);
      return;
    case PngFilter::kUp:
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
      return;
    case PngFilter::kAverage:
      for (std::size_t i = 0; i < bpp; ++i)
        out[i] = static_cast<std::uint8_t>(cur[i] - prev[i] / 2);
      // The sum is taken in int, so it keeps its ninth bit: 200 and 100 average to 150, not to 22.
      for (std::size_t i = bpp; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(cur[i] - (cur[i - bpp] + prev[i]) / 2);
      }
      return;
    case PngFilter::kPaeth:
      // With left and upper left both zero, Paeth's choice always equals the byte above, so the
      // first pixel needs only a subtraction.
      for (std::size_t i = 0; i < bpp; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
      // The lanes stop short of a full eight bytes, and the scalar form finishes the row with the
      // same choices.
      for (std::size_t i = PaethLanes(cur, prev, out, bpp, n, bpp); i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(cur[i] - Paeth(cur[i - bpp], prev[i], prev[i - bpp]));
      }
      return;
  }
}

}  // namespace

PngSettings SettingsFor(PngCompression compression) {
  PngSettings s;
  switch (compression) {
    case PngCompression::kFast:
      // Level 0 makes zlib store the bytes, so filtering them would gain nothing.
      s.level = 0;
      s.strategy = Z_DEFAULT_STRATEGY;
      s.filter = PngFilter::kNone;
      break;
    case PngCompression::kDefault:
      // Level and strategy keep their defaults here; the literals branch of Encode doesn't read
      // them.
      s.coder = PngCoder::kLiterals;
      s.filter = PngFilter::kPaeth;
      break;
    case PngCompression::kSmall:
      if (kHaveLibdeflate) {
        s.coder = PngCoder::kLibdeflate;
        // This level is on libdeflate's scale; the one in the other branch is on zlib's.
        s.level = 7;
        s.filter = PngFilter::kPaeth;
      } else {
        s.level = 6;
        s.strategy = Z_DEFAULT_STRATEGY;
        s.filter = PngFilter::kSub;
      }
      break;
  }
  return s;
}

#ifdef KVTIFF_HAVE_LIBDEFLATE
const bool kHaveLibdeflate = true;
#else
const bool kHaveLibdeflate = false;
#endif

PngEncoder::~PngEncoder() {
  if (streamOpen_) deflateEnd(&stream_);
#ifdef KVTIFF_HAVE_LIBDEFLATE
  if (libdeflate_ != nullptr) libdeflate_free_compressor(libdeflate_);
#endif
}

bool PngEncoder::Ready(const PngSettings& settings, std::string* error) {
  // The filter isn't compared, since it is applied before zlib sees the bytes. When the reset
  // fails, control falls through to a new stream.
  if (streamOpen_ && settings.level == streamSettings_.level &&
      settings.strategy == streamSettings_.strategy &&
      settings.memoryLevel == streamSettings_.memoryLevel) {
    if (deflateReset(&stream_) == Z_OK) return true;
  }
  if (streamOpen_) deflateEnd(&stream_);
  // Cleared before the new start, so that after a failure the destructor doesn't end a stream that
  // isn't open.
  streamOpen_ = false;
  stream_ = z_stream{};
  // A window size of 15 means 32 KiB with zlib's own header and trailer, the form an IDAT holds.
  if (deflateInit2(&stream_, settings.level, Z_DEFLATED, 15, settings.memoryLevel,
                   settings.strategy) != Z_OK) {
    return Fail(error, "zlib can't start a stream");
  }
  streamOpen_ = true;
  streamSettings_ = settings;
  return true;
}

bool PngEncoder::Encode(const std::uint8_t* pixels, int width, int height, std::ptrdiff_t rowStep,
                        PixelOrder order, const PngSettings& settings, OutputBytes* out,
                        std::string* error) {
  if (width < 1 || height < 1 || static_cast<std::uint64_t>(width) > kMaxChunk ||
      static_cast<std::uint64_t>(height) > kMaxChunk) {
    return Fail(error, "no PNG has that size");
  }
  const std::size_t bpp = order == PixelOrder::kRgb || order == PixelOrder::kBgrx ? 3 : 4;
  const std::uint64_t rowLength = static_cast<std::uint64_t>(width) * bpp;
  // One filter byte goes before each row. The size check above keeps this product below 2^64 even
  // at four bytes a pixel.
  const std::uint64_t filtered = (rowLength + 1) * static_cast<std::uint64_t>(height);
  // The row limit also lets n + 1 fit zlib's 32-bit input count.
  if (filtered > std::numeric_limits<uLong>::max() / 2 || rowLength + 1 > kMaxChunk) {
    return Fail(error, "the picture is too large for one PNG");
  }
  const std::size_t n = static_cast<std::size_t>(rowLength);
  const std::size_t headerAt = sizeof kSignature;
  // 8 + 12 + 13 + 8 = 41: the signature, the whole IHDR, then the IDAT's length and type.
  const std::size_t dataAt = headerAt + kChunkFrame + kHeaderData + 8;  // the IDAT's data
  // Runs after the first Resize in each branch, when those 41 bytes exist. It writes the IDAT's
  // type but leaves its length for the end.
  const auto writeHeader = [&] {
    std::uint8_t* o = out->data();
    std::memcpy(o, kSignature, sizeof kSignature);
    std::uint8_t* header = o + headerAt;
    std::memcpy(header + 4, "IHDR", 4);
    PutU32(header + 8, static_cast<std::uint32_t>(width));
    PutU32(header + 12, static_cast<std::uint32_t>(height));
    header[16] = 8;                            // bits a sample
    header[17] = bpp == 3 ? 2 : 6;             // RGB or RGBA
    header[18] = header[19] = header[20] = 0;  // deflate, filter method 0, no interlace
    CloseChunk(header, kHeaderData);
    std::memcpy(o + dataAt - 4, "IDAT", 4);
  };
  // Previous and current rows as RGB(A), then the filtered row after its
  // filter byte.
  rows_.assign(3 * n + 1, 0);
  // The zeros just assigned stand for the row above the first one, and clear what the last picture
  // left.
  std::uint8_t* prev = rows_.data();
  std::uint8_t* cur = prev + n;
  std::size_t produced = 0;  // bytes of the zlib stream

  if (settings.coder == PngCoder::kLiterals) {
    // Every block no larger than its bytes stored, 5 bytes a 64 KiB.
    if (filtered + 5 * (filtered / 65535 + 1) + 16 > kMaxChunk) {
      return Fail(error, "the picture is too large for one PNG");
    }
    out->Resize(dataAt);
    writeHeader();
    literals_.Begin(out);
    for (int y = 0; y < height; ++y) {
      PackRow(pixels + y * rowStep, cur, width, order);
      std::uint8_t* line = literals_.Room(n + 1);
      line[0] = static_cast<std::uint8_t>(settings.filter);
      FilterRow(settings.filter, cur, prev, line + 1, n, bpp);
      literals_.Commit(n + 1);
      // The raw row, not the filtered one, becomes the next row's neighbour.
      std::swap(prev, cur);
    }
    produced = literals_.Finish();
  } else if (settings.coder == PngCoder::kLibdeflate) {
#ifdef KVTIFF_HAVE_LIBDEFLATE
    // A null compressor after a failed start is tried again at the next call, even at the same
    // level.
    if (libdeflate_ == nullptr || libdeflateLevel_ != settings.level) {
      if (libdeflate_ != nullptr) libdeflate_free_compressor(libdeflate_);
      libdeflate_ = libdeflate_alloc_compressor(settings.level);
      libdeflateLevel_ = settings.level;
      if (libdeflate_ == nullptr) return Fail(error, "libdeflate can't start a compressor");
    }
    const std::size_t total = static_cast<std::size_t>(filtered);
    const std::size_t bound = libdeflate_zlib_compress_bound(libdeflate_, total);
    if (bound > kMaxChunk) return Fail(error, "the picture is too large for one PNG");
    // libdeflate takes its input in one call, so the filtered picture must be held whole.
    filtered_.resize(total);
    for (int y = 0; y < height; ++y) {
      PackRow(pixels + y * rowStep, cur, width, order);
      std::uint8_t* line = filtered_.data() + static_cast<std::size_t>(y) * (n + 1);
      line[0] = static_cast<std::uint8_t>(settings.filter);
      FilterRow(settings.filter, cur, prev, line + 1, n, bpp);
      std::swap(prev, cur);
    }
    // The 24 extra bytes cover the IDAT's CRC and the IEND, 16 in all; the final Resize trims the
    // rest.
    out->Resize(dataAt + bound + 2 * kChunkFrame);
    writeHeader();
    produced =
        libdeflate_zlib_compress(libdeflate_, filtered_.data(), total, out->data() + dataAt, bound);
    if (produced == 0) return Fail(error, "libdeflate could not compress the picture");
#else
    return Fail(error, "this build has no libdeflate");
#endif
  } else {
    if (!Ready(settings, error)) return false;
    const uLong bound = deflateBound(&stream_, static_cast<uLong>(filtered));
    if (bound > kMaxChunk) return Fail(error, "the picture is too large for one PNG");
    // The output grows as the stream does, a step at a time, and only up to
    // what the stream needs (a file is often a quarter of the bound).
    const std::size_t step = std::max<std::size_t>(std::size_t{1} << 20, bound / 8);
    // A small picture takes its bound instead of a full step: a bound of 10000 gives 41 + 10000 +
    // 24 = 10065 bytes.
    out->Resize(std::min<std::size_t>(dataAt + step, dataAt + bound + 2 * kChunkFrame));
    writeHeader();
    // Feeds the pending input to zlib, making room as needed. Without a flush it succeeds once the
    // input is used up, with Z_FINISH only at the stream's end.
    const auto deflateAll = [&](int flush) {
      for (;;) {
        // Set anew on each turn, because Resize may have moved the buffer.
        stream_.next_out = out->data() + dataAt + produced;
        stream_.avail_out = static_cast<uInt>(out->size() - dataAt - produced);
        const uInt room = stream_.avail_out;
        const int result = deflate(&stream_, flush);
        produced += room - stream_.avail_out;
        if (result == Z_STREAM_END) return true;
        if (result != Z_OK && result != Z_BUF_ERROR) return false;
        // Tested before the input, since zlib may still hold output when the input is used up but
        // the room is gone.
        if (stream_.avail_out == 0) {
          out->Resize(out->size() + step);
        } else if (flush == Z_NO_FLUSH && stream_.avail_in == 0) {
          return true;
        } else if (result == Z_BUF_ERROR) {
          return false;  // room left, yet no progress
        }
      }
    };
    // Taken before the swaps, while cur is the second row, so it points past both. Its filter byte
    // is set once, as later rows overwrite only what follows it.
    std::uint8_t* line = cur + n;
    line[0] = static_cast<std::uint8_t>(settings.filter);
    for (int y = 0; y < height; ++y) {
      PackRow(pixels + y * rowStep, cur, width, order);
      FilterRow(settings.filter, cur, prev, line + 1, n, bpp);
      stream_.next_in = line;
      stream_.avail_in = static_cast<uInt>(n + 1);
      if (!deflateAll(y + 1 == height ? Z_FINISH : Z_NO_FLUSH) || stream_.avail_in != 0) {
        return Fail(error, "zlib could not compress the picture");
      }
      std::swap(prev, cur);
    }
  }
  if (produced > kMaxChunk) return Fail(error, "the picture is too large for one PNG");
  // Pointers into the output are taken only after this, as it may move the bytes.
  out->Resize(dataAt + produced + 2 * kChunkFrame);
  std::uint8_t* idat = out->data() + dataAt - 8;
  // A stream of 100 bytes makes the IDAT run from 33 to 145, and the IEND ends the file at 157.
  std::size_t end = dataAt - 8 + CloseChunk(idat, produced);
  std::uint8_t* trailer = out->data() + end;
  std::memcpy(trailer + 4, "IEND", 4);
  end += CloseChunk(trailer, 0);
  out->Resize(end);
  return true;
}

}  // namespace kvtiff::tools
