#include "outputs/yuv4mpeg.h"

#include <atomic>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cstddef>

namespace kvtiff::tools {
namespace {

// The coefficients in 16-bit fixed point; each chroma row sums to 0, so
// every grey has Cb = Cr = 128, and white gives Y = 235.
constexpr int kYr = 11966, kYg = 40254, kYb = 4064;
constexpr int kCbR = -6596, kCbG = -22189, kCbB = 28785;
constexpr int kCrR = 28784, kCrG = -26145, kCrB = -2639;
static_assert(kCbR + kCbG + kCbB == 0 && kCrR + kCrG + kCrB == 0);
static_assert(((kYr + kYg + kYb) * 255 + (16 << 16) + (1 << 15)) >> 16 == 235);

// shift is 16 for one pixel, 18 for the sums of a 2 x 2 block. The result
// lies in 16..240 for any samples, so no clamping is needed.
std::uint8_t Luma(int r, int g, int b) {
  return static_cast<std::uint8_t>((kYr * r + kYg * g + kYb * b + (16 << 16) + (1 << 15)) >> 16);
}
std::uint8_t ChromaSample(int kr, int kg, int kb, int r, int g, int b, int shift) {
  return static_cast<std::uint8_t>(
      (kr * r + kg * g + kb * b + (128 << shift) + (1 << (shift - 1))) >> shift);
}

// A picture's pixels: rows rowStep bytes apart from the top one, pixelBytes
// a pixel, red and blue at their offsets (green always at 1).
struct Source {
  int width;
  int height;
  const std::uint8_t* top;
  std::ptrdiff_t rowStep;
  std::size_t pixelBytes;
  std::size_t red;
  std::size_t blue;

  const std::uint8_t* Row(int y) const { return top + y * rowStep; }
};

// The planes of n pixels of one row (4:4:4, or luma only when cb is null),
// and of the n / 2 blocks of a row pair (4:2:0), one pixel at a time; from
// pixel (or block) `from` on.
void PlainRow(const Source& s, const std::uint8_t* row, int from, int n, std::uint8_t* y,
              std::uint8_t* cb, std::uint8_t* cr) {
  for (int x = from; x < n; ++x) {
    const std::uint8_t* p = row + static_cast<std::size_t>(x) * s.pixelBytes;
    y[x] = Luma(p[s.red], p[1], p[s.blue]);
    if (cb != nullptr) {
      cb[x] = ChromaSample(kCbR, kCbG, kCbB, p[s.red], p[1], p[s.blue], 16);
      cr[x] = ChromaSample(kCrR, kCrG, kCrB, p[s.red], p[1], p[s.blue], 16);
    }
  }
}

void PlainBlocks(const Source& s, const std::uint8_t* rowA, const std::uint8_t* rowB, int from,
                 int blocks, std::uint8_t* cb, std::uint8_t* cr) {
  for (int i = from; i < blocks; ++i) {
    const std::size_t at = static_cast<std::size_t>(2 * i) * s.pixelBytes;
    const std::uint8_t* q[4] = {rowA + at, rowA + at + s.pixelBytes, rowB + at,
                                rowB + at + s.pixelBytes};
    int r = 0, g = 0, b = 0;
    for (const std::uint8_t* p : q) {
      r += p[s.red];
      g += p[1];
      b += p[s.blue];
    }
    cb[i] = ChromaSample(kCbR, kCbG, kCbB, r, g, b, 18);
    cr[i] = ChromaSample(kCrR, kCrG, kCrB, r, g, b, 18);
  }
}

std::atomic<bool> plainYuvOnly{false};

#if defined(__x86_64__)
#define KVTIFF_VECTOR_YUV 1
#endif

#ifdef KVTIFF_VECTOR_YUV
// Sixteen 4-byte pixels (eight 2 x 2 blocks) a step in 32-bit lanes,
// compiled for processors with SSE4.1 (whose 32-bit multiply and packs the
// sums need) and taken when the processor has it: the same sums, shifts and
// truncation as Luma and ChromaSample, lane by lane, so the same bytes
// (every result lies in 16..240, so the saturating packs change nothing).
// A pixel read as a little-endian 32-bit lane holds its byte c at bits
// 8c..8c+7; red and blue are at bytes kR and kB.
#define KVTIFF_SSE41 __attribute__((target("sse4.1")))

template <int kByte>
KVTIFF_SSE41 inline __m128i Channel(__m128i pixels) {
  return _mm_and_si128(_mm_srli_epi32(pixels, 8 * kByte), _mm_set1_epi32(0xFF));
}

// (kr r + kg g + kb b + offset) >> shift in each lane.
template <int kShift>
KVTIFF_SSE41 inline __m128i Weigh(__m128i r, __m128i g, __m128i b, int kr, int kg, int kb,
                                  int offset) {
  const __m128i sum = _mm_add_epi32(
      _mm_add_epi32(_mm_mullo_epi32(r, _mm_set1_epi32(kr)), _mm_mullo_epi32(g, _mm_set1_epi32(kg))),
      _mm_add_epi32(_mm_mullo_epi32(b, _mm_set1_epi32(kb)), _mm_set1_epi32(offset)));
  return _mm_srai_epi32(sum, kShift);
}

// Sixteen lanes (four vectors) of values 0..255 as sixteen bytes.
KVTIFF_SSE41 inline void Store16(std::uint8_t* d, const __m128i (&v)[4]) {
  const __m128i low = _mm_packus_epi32(v[0], v[1]);
  const __m128i high = _mm_packus_epi32(v[2], v[3]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(low, high));
}

template <int kR, int kB>
KVTIFF_SSE41 int VectorRow(const std::uint8_t* row, int n, std::uint8_t* y, std::uint8_t* cb,
                           std::uint8_t* cr) {
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    __m128i r[4], g[4], b[4], out[4];
    for (int k = 0; k < 4; ++k) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x + 16 * k));
      r[k] = Channel<kR>(p);
      g[k] = Channel<1>(p);
      b[k] = Channel<kB>(p);
    }
    for (int k = 0; k < 4; ++k) {
      out[k] = Weigh<16>(r[k], g[k], b[k], kYr, kYg, kYb, (16 << 16) + (1 << 15));
    }
    Store16(y + x, out);
    if (cb == nullptr) continue;
    for (int k = 0; k < 4; ++k) {
      out[k] = Weigh<16>(r[k], g[k], b[k], kCbR, kCbG, kCbB, (128 << 16) + (1 << 15));
    }
    Store16(cb + x, out);
    for (int k = 0; k < 4; ++k) {
      out[k] = Weigh<16>(r[k], g[k], b[k], kCrR, kCrG, kCrB, (128 << 16) + (1 << 15));
    }
    Store16(cr + x, out);
  }
  return x;
}

// Eight lanes (two vectors) of values 0..255 as eight bytes.
KVTIFF_SSE41 inline void Store8(std::uint8_t* d, __m128i low, __m128i high) {
  const __m128i words = _mm_packus_epi32(low, high);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(words, words));
}

template <int kR, int kB>
KVTIFF_SSE41 int VectorBlocks(const std::uint8_t* rowA, const std::uint8_t* rowB, int blocks,
                              std::uint8_t* cb, std::uint8_t* cr) {
  int i = 0;
  for (; i + 8 <= blocks; i += 8) {
    // Per four pixels, the two rows' sums; then the sums of neighbouring
    // lanes: the blocks' sums.
    __m128i r[4], g[4], b[4];
    for (int k = 0; k < 4; ++k) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowA + 8 * i + 16 * k));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowB + 8 * i + 16 * k));
      r[k] = _mm_add_epi32(Channel<kR>(a), Channel<kR>(c));
      g[k] = _mm_add_epi32(Channel<1>(a), Channel<1>(c));
      b[k] = _mm_add_epi32(Channel<kB>(a), Channel<kB>(c));
    }
    const __m128i r0 = _mm_hadd_epi32(r[0], r[1]), r1 = _mm_hadd_epi32(r[2], r[3]);
    const __m128i g0 = _mm_hadd_epi32(g[0], g[1]), g1 = _mm_hadd_epi32(g[2], g[3]);
    const __m128i b0 = _mm_hadd_epi32(b[0], b[1]), b1 = _mm_hadd_epi32(b[2], b[3]);
    constexpr int kOffset = (128 << 18) + (1 << 17);
    Store8(cb + i, Weigh<18>(r0, g0, b0, kCbR, kCbG, kCbB, kOffset),
           Weigh<18>(r1, g1, b1, kCbR, kCbG, kCbB, kOffset));
    Store8(cr + i, Weigh<18>(r0, g0, b0, kCrR, kCrG, kCrB, kOffset),
           Weigh<18>(r1, g1, b1, kCrR, kCrG, kCrB, kOffset));
  }
  return i;
}

bool VectorYuv() {
  static const bool kProcessorHasSse41 = __builtin_cpu_supports("sse4.1") != 0;
  return kProcessorHasSse41 && !plainYuvOnly.load(std::memory_order_relaxed);
}

// The pixels up to which the vector rows went (0 when they don't apply).
int FastRow(const Source& s, const std::uint8_t* row, int n, std::uint8_t* y, std::uint8_t* cb,
            std::uint8_t* cr) {
  if (s.pixelBytes != 4 || !VectorYuv()) return 0;
  return s.red == 2 ? VectorRow<2, 0>(row, n, y, cb, cr) : VectorRow<0, 2>(row, n, y, cb, cr);
}
int FastBlocks(const Source& s, const std::uint8_t* rowA, const std::uint8_t* rowB, int blocks,
               std::uint8_t* cb, std::uint8_t* cr) {
  if (s.pixelBytes != 4 || !VectorYuv()) return 0;
  return s.red == 2 ? VectorBlocks<2, 0>(rowA, rowB, blocks, cb, cr)
                    : VectorBlocks<0, 2>(rowA, rowB, blocks, cb, cr);
}
#else
bool VectorYuv() {
  return false;
}
int FastRow(const Source&, const std::uint8_t*, int, std::uint8_t*, std::uint8_t*, std::uint8_t*) {
  return 0;
}
int FastBlocks(const Source&, const std::uint8_t*, const std::uint8_t*, int, std::uint8_t*,
               std::uint8_t*) {
  return 0;
}
#endif

void AppendFrame(const Source& s, Chroma chroma, OutputBytes* out) {
  out->Append("FRAME\n");
  const std::size_t w = static_cast<std::size_t>(s.width);
  const std::size_t pixels = w * static_cast<std::size_t>(s.height);
  const std::size_t start = out->size();
  const bool half = chroma == Chroma::k420;
  const std::size_t chromaWidth = half ? w / 2 : w;
  const std::size_t chromaPixels = half ? pixels / 4 : pixels;
  out->Resize(start + pixels + 2 * chromaPixels);
  std::uint8_t* y = out->data() + start;
  std::uint8_t* cb = y + pixels;
  std::uint8_t* cr = cb + chromaPixels;
  const auto lumaRow = [&](int row) {
    std::uint8_t* yRow = y + static_cast<std::size_t>(row) * w;
    std::uint8_t* cbRow = half ? nullptr : cb + static_cast<std::size_t>(row) * w;
    std::uint8_t* crRow = half ? nullptr : cr + static_cast<std::size_t>(row) * w;
    const int done = FastRow(s, s.Row(row), s.width, yRow, cbRow, crRow);
    PlainRow(s, s.Row(row), done, s.width, yRow, cbRow, crRow);
  };
  if (!half) {
    for (int row = 0; row < s.height; ++row) lumaRow(row);
    return;
  }
  // A row pair's luma, then its chroma blocks while its rows are at hand in
  // the cache: the picture is read from memory once.
  const int blocks = s.width / 2;
  for (int by = 0; by + 1 < s.height; by += 2) {
    lumaRow(by);
    lumaRow(by + 1);
    std::uint8_t* cbRow = cb + static_cast<std::size_t>(by / 2) * chromaWidth;
    std::uint8_t* crRow = cr + static_cast<std::size_t>(by / 2) * chromaWidth;
    const int done = FastBlocks(s, s.Row(by), s.Row(by + 1), blocks, cbRow, crRow);
    PlainBlocks(s, s.Row(by), s.Row(by + 1), done, blocks, cbRow, crRow);
  }
  if (s.height % 2 != 0) lumaRow(s.height - 1);
}

}  // namespace

bool Y4mSizeFits(int width, int height, Chroma chroma) {
  if (width < 1 || height < 1) return false;
  return chroma == Chroma::k444 || (width % 2 == 0 && height % 2 == 0);
}

std::string Yuv4MpegHeader(int width, int height, FrameRate rate, Chroma chroma) {
  return "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F" +
         std::to_string(rate.numerator) + ":" + std::to_string(rate.denominator) + " Ip A1:1 " +
         (chroma == Chroma::k420 ? "C420jpeg XYSCSS=420JPEG" : "C444 XYSCSS=444") +
         " XCOLORRANGE=LIMITED\n";
}

void AppendYuv4MpegFrame(const RgbPicture& picture, Chroma chroma, OutputBytes* out) {
  const std::size_t n = static_cast<std::size_t>(picture.channels);
  const Source s{picture.width,
                 picture.height,
                 picture.samples.data(),
                 static_cast<std::ptrdiff_t>(picture.width) * picture.channels,
                 n,
                 0,
                 2};
  AppendFrame(s, chroma, out);
}

void AppendYuv4MpegFrame(const HostPictureView& picture, Chroma chroma, OutputBytes* out) {
  const Source s{picture.width, picture.height, picture.top, picture.rowStep, 4, 2, 0};
  AppendFrame(s, chroma, out);
}

void UsePlainYuvRowsOnly(bool plain) {
  plainYuvOnly.store(plain, std::memory_order_relaxed);
}

bool VectorYuvRowsInUse() {
  return VectorYuv();
}

}  // namespace kvtiff::tools
