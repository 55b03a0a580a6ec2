#include "outputs/deflate_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kvtiff::tools {
namespace {

constexpr int kLiteralCodes = 257;  // the 256 bytes and the end of block
constexpr int kEndOfBlock = 256;
constexpr int kDistanceCodes = 2;  // never used; two codes of one bit each
// Literal codes are kept to 14 bits so that four of them fit the bit buffer
// beside the 7 bits that may be waiting; the code-length code's limit is 7.
constexpr int kMaxLiteralBits = 14;
constexpr int kMaxLengthBits = 7;
constexpr int kLengthCodes = 19;
constexpr std::uint8_t kLengthOrder[kLengthCodes] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                     11, 4,  12, 3, 13, 2, 14, 1, 15};
constexpr std::size_t kStoredMax = 65535;  // a stored block's most bytes
constexpr std::size_t kSlack = 8;          // the bit writer stores 8 bytes at a time
constexpr std::uint32_t kAdlerBase = 65521;
constexpr std::size_t kAdlerRun = 5552;  // bytes before the sums must be reduced

void Store64(std::uint8_t* p, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 8);
  } else {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

// Bits written first lowest, flushed whole bytes at a time; p must have
// kSlack bytes of room beyond what the bits fill.
struct BitWriter {
  std::uint8_t* p;
  std::uint64_t bits;
  int count;

  void Flush() {
    Store64(p, bits);
    p += count >> 3;
    bits >>= count & 56;
    count &= 7;
  }
  // n up to 16 bits.
  void Put(std::uint32_t v, int n) {
    bits |= static_cast<std::uint64_t>(v) << count;
    count += n;
    Flush();
  }
  // To the next byte boundary, with zero bits.
  void Align() {
    if (count > 0) {
      Store64(p, bits);
      ++p;
    }
    bits = 0;
    count = 0;
  }
};

// Code lengths, at most maxBits, of an optimal prefix code for the n
// symbols' frequencies; 0 for an unused symbol. The code is always
// complete: with fewer than two symbols in use, one or two unused ones get
// a length of 1 as well, since decoders refuse an incomplete code.
void CodeLengths(const std::uint32_t* frequency, int n, int maxBits, std::uint8_t* lengths) {
  std::array<int, kLiteralCodes> symbols;
  int used = 0;
  for (int s = 0; s < n; ++s) {
    lengths[s] = 0;
    if (frequency[s] != 0) symbols[used++] = s;
  }
  if (used < 2) {
    const int first = used == 1 ? symbols[0] : 0;
    lengths[first] = 1;
    lengths[first == 0 ? 1 : 0] = 1;
    return;
  }
  std::sort(symbols.begin(), symbols.begin() + used, [&](int a, int b) {
    return frequency[a] != frequency[b] ? frequency[a] < frequency[b] : a < b;
  });
  // Optimal lengths computed in place over the sorted frequencies (the
  // method of Moffat and Katajainen): first the internal nodes' weights and
  // parents, then their depths, then the leaves' depths.
  std::array<std::uint32_t, kLiteralCodes> a;
  for (int i = 0; i < used; ++i) a[i] = frequency[symbols[i]];
  int root = 0;
  int leaf = 2;
  a[0] += a[1];
  for (int next = 1; next < used - 1; ++next) {
    if (leaf >= used || a[root] < a[leaf]) {
      a[next] = a[root];
      a[root++] = static_cast<std::uint32_t>(next);
    } else {
      a[next] = a[leaf++];
    }
    if (leaf >= used || (root < next && a[root] < a[leaf])) {
      a[next] += a[root];
      a[root++] = static_cast<std::uint32_t>(next);
    } else {
      a[next] += a[leaf++];
    }
  }
  a[used - 2] = 0;
  for (int next = used - 3; next >= 0; --next) a[next] = a[a[next]] + 1;
  int available = 1;
  int depth = 0;
  int inner = used - 2;
  int next = used - 1;
  while (available > 0) {
    int internal = 0;
    while (inner >= 0 && a[inner] == static_cast<std::uint32_t>(depth)) {
      ++internal;
      --inner;
    }
    while (available > internal) {
      a[next--] = static_cast<std::uint32_t>(depth);
      --available;
    }
    available = 2 * internal;
    ++depth;
  }
  // How many leaves at each length; those past maxBits are brought to it,
  // then leaves at maxBits are dropped and shorter ones split in two until
  // the lengths again make a complete code.
  std::array<int, kLiteralCodes + 1> count{};
  for (int i = 0; i < used; ++i) ++count[std::min<std::uint32_t>(a[i], kLiteralCodes)];
  for (int l = maxBits + 1; l <= kLiteralCodes; ++l) {
    count[maxBits] += count[l];
    count[l] = 0;
  }
  std::uint64_t total = 0;
  for (int l = 1; l <= maxBits; ++l) total += static_cast<std::uint64_t>(count[l]) << (maxBits - l);
  while (total > (std::uint64_t{1} << maxBits)) {
    --count[maxBits];
    for (int l = maxBits - 1; l > 0; --l) {
      if (count[l] != 0) {
        --count[l];
        count[l + 1] += 2;
        break;
      }
    }
    --total;
  }
  // The rarest symbols take the longest codes.
  int i = 0;
  for (int l = maxBits; l >= 1; --l) {
    for (int k = 0; k < count[l]; ++k) lengths[symbols[i++]] = static_cast<std::uint8_t>(l);
  }
}

// The canonical codes of the lengths, bit-reversed for a writer that puts
// the first bit lowest.
void CanonicalCodes(const std::uint8_t* lengths, int n, std::uint16_t* codes) {
  std::array<std::uint16_t, 16> count{};
  for (int s = 0; s < n; ++s) ++count[lengths[s]];
  count[0] = 0;
  std::array<std::uint16_t, 16> next{};
  std::uint16_t code = 0;
  for (int l = 1; l < 16; ++l) {
    code = static_cast<std::uint16_t>((code + count[l - 1]) << 1);
    next[l] = code;
  }
  for (int s = 0; s < n; ++s) {
    const int l = lengths[s];
    if (l == 0) {
      codes[s] = 0;
      continue;
    }
    std::uint16_t c = next[l]++;
    std::uint16_t reversed = 0;
    for (int b = 0; b < l; ++b, c >>= 1)
      reversed = static_cast<std::uint16_t>((reversed << 1) | (c & 1));
    codes[s] = reversed;
  }
}

// A run-length coding of code lengths: the code-length alphabet's symbol
// (0..18) and its extra bits.
struct LengthSymbol {
  std::uint8_t symbol;
  std::uint8_t extra;
};

constexpr int kExtraBits[kLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};

int RunLengths(const std::uint8_t* lengths, int n, LengthSymbol* out) {
  int k = 0;
  for (int i = 0; i < n;) {
    const std::uint8_t v = lengths[i];
    int run = 1;
    while (i + run < n && lengths[i + run] == v) ++run;
    i += run;
    if (v == 0) {
      while (run >= 11) {
        const int r = std::min(run, 138);
        out[k++] = {18, static_cast<std::uint8_t>(r - 11)};
        run -= r;
      }
      if (run >= 3) {
        out[k++] = {17, static_cast<std::uint8_t>(run - 3)};
        run = 0;
      }
    } else {
      out[k++] = {v, 0};
      --run;
      while (run >= 3) {
        const int r = std::min(run, 6);
        out[k++] = {16, static_cast<std::uint8_t>(r - 3)};
        run -= r;
      }
    }
    for (; run > 0; --run) out[k++] = {v, 0};
  }
  return k;
}

// Byte frequencies, over four tables so that runs of one byte don't wait on
// their own counts.
void Histogram(const std::uint8_t* data, std::size_t n, std::uint32_t* frequency) {
  std::array<std::array<std::uint32_t, 256>, 4> t{};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++t[0][data[i]];
    ++t[1][data[i + 1]];
    ++t[2][data[i + 2]];
    ++t[3][data[i + 3]];
  }
  for (; i < n; ++i) ++t[0][data[i]];
  for (int s = 0; s < 256; ++s) frequency[s] = t[0][s] + t[1][s] + t[2][s] + t[3][s];
}

}  // namespace

std::uint32_t Adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t n) {
  std::uint32_t a = adler & 0xFFFF;
  std::uint32_t b = adler >> 16;
  while (n > 0) {
    std::size_t run = std::min(n, kAdlerRun);
    n -= run;
#if defined(__SSE2__)
    // Sixteen bytes a step: their sum (psadbw), their sum weighted 16 down
    // to 1 (pmaddwd), and the running sum before each step, which every
    // byte after it adds to b sixteen times.
    const std::size_t steps = run / 16;
    if (steps > 0) {
      const __m128i zero = _mm_setzero_si128();
      const __m128i high = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
      const __m128i low = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
      __m128i sums = zero;
      __m128i before = zero;
      __m128i weighted = zero;
      for (std::size_t k = 0; k < steps; ++k, data += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
        before = _mm_add_epi32(before, sums);
        sums = _mm_add_epi32(sums, _mm_sad_epu8(v, zero));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), high));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), low));
      }
      const auto total = [](__m128i v) {
        std::uint32_t lanes[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), v);
        return std::uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
      };
      const std::uint64_t s1 = total(sums);
      const std::uint64_t s2 = 16 * total(before) + total(weighted);
      b = static_cast<std::uint32_t>((b + std::uint64_t{a} * (16 * steps) + s2) % kAdlerBase);
      a = static_cast<std::uint32_t>((a + s1) % kAdlerBase);
      run -= 16 * steps;
    }
#endif
    for (; run > 0; --run) {
      a += *data++;
      b += a;
    }
    a %= kAdlerBase;
    b %= kAdlerBase;
  }
  return (b << 16) | a;
}

DeflateWriter::DeflateWriter(std::size_t blockBytes)
    : blockBytes_(std::max<std::size_t>(blockBytes, 1)) {}

void DeflateWriter::Begin(OutputBytes* out) {
  out_ = out;
  start_ = written_ = out->size();
  bits_ = 0;
  bitCount_ = 0;
  adler_ = 1;
  pendingSize_ = 0;
  std::uint8_t* p = Reserve(2);
  p[0] = 0x78;  // deflate, a 32 KiB window
  p[1] = 0x01;  // the fastest level; the check bits make 0x7801 a multiple of 31
  written_ += 2;
}

std::uint8_t* DeflateWriter::Room(std::size_t n) {
  if (pending_.size() < pendingSize_ + n) pending_.resize(pendingSize_ + n);
  return pending_.data() + pendingSize_;
}

void DeflateWriter::Commit(std::size_t n) {
  pendingSize_ += n;
  if (pendingSize_ >= blockBytes_) CodeBlock(false);
}

std::size_t DeflateWriter::Finish() {
  CodeBlock(true);
  std::uint8_t* p = Reserve(5);
  if (bitCount_ > 0) {
    *p++ = static_cast<std::uint8_t>(bits_);
    ++written_;
  }
  for (int i = 3; i >= 0; --i) *p++ = static_cast<std::uint8_t>(adler_ >> (8 * i));
  written_ += 4;
  bits_ = 0;
  bitCount_ = 0;
  out_->Resize(written_);
  return written_ - start_;
}

std::uint8_t* DeflateWriter::Reserve(std::size_t bytes) {
  const std::size_t need = written_ + bytes + kSlack;
  if (out_->size() < need) out_->Resize(need);
  return out_->data() + written_;
}

void DeflateWriter::CodeBlock(bool last) {
  const std::uint8_t* data = pending_.data();
  const std::size_t n = pendingSize_;
  pendingSize_ = 0;
  adler_ = Adler32(adler_, data, n);

  std::uint32_t frequency[kLiteralCodes];
  Histogram(data, n, frequency);
  frequency[kEndOfBlock] = 1;
  // Literal and distance lengths in one row, as the header sends them.
  std::uint8_t lengths[kLiteralCodes + kDistanceCodes];
  CodeLengths(frequency, kLiteralCodes, kMaxLiteralBits, lengths);
  lengths[kLiteralCodes] = lengths[kLiteralCodes + 1] = 1;
  LengthSymbol runs[kLiteralCodes + kDistanceCodes];
  int runCount = RunLengths(lengths, kLiteralCodes, runs);
  runCount += RunLengths(lengths + kLiteralCodes, kDistanceCodes, runs + runCount);
  std::uint32_t lengthFrequency[kLengthCodes] = {};
  for (int i = 0; i < runCount; ++i) ++lengthFrequency[runs[i].symbol];
  std::uint8_t lengthLengths[kLengthCodes];
  CodeLengths(lengthFrequency, kLengthCodes, kMaxLengthBits, lengthLengths);
  int sentLengths = kLengthCodes;
  while (sentLengths > 4 && lengthLengths[kLengthOrder[sentLengths - 1]] == 0) --sentLengths;

  std::uint64_t codedBits = 3 + 5 + 5 + 4 + 3 * static_cast<std::uint64_t>(sentLengths);
  for (int i = 0; i < runCount; ++i) {
    codedBits += lengthLengths[runs[i].symbol] + kExtraBits[runs[i].symbol];
  }
  for (int s = 0; s < kLiteralCodes; ++s) codedBits += std::uint64_t{frequency[s]} * lengths[s];
  const std::size_t pieces = std::max<std::size_t>(1, (n + kStoredMax - 1) / kStoredMax);
  // Stored exactly: the first piece's 3 header bits and the padding to a
  // byte from where the bits stand, then its lengths; each later piece
  // begins on a byte, 3 header bits and 5 of padding. So the stream is
  // never longer than the data stored.
  const auto padding = static_cast<std::uint64_t>((8 - (bitCount_ + 3) % 8) % 8);
  const std::uint64_t storedBits = 8 * std::uint64_t{n} + 35 + padding + 40 * (pieces - 1);

  BitWriter w{nullptr, bits_, bitCount_};
  if (storedBits <= codedBits) {
    w.p = Reserve(n + 5 * pieces + 1);
    std::uint8_t* const begin = w.p;
    for (std::size_t done = 0, k = 0; k < pieces; ++k) {
      const std::size_t m = std::min(kStoredMax, n - done);
      w.Put(last && k + 1 == pieces ? 1 : 0, 1);
      w.Put(0, 2);  // stored
      w.Align();
      const std::uint8_t header[4] = {
          static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(m >> 8),
          static_cast<std::uint8_t>(~m), static_cast<std::uint8_t>(~m >> 8)};
      std::memcpy(w.p, header, 4);
      if (m > 0) std::memcpy(w.p + 4, data + done, m);
      w.p += 4 + m;
      done += m;
    }
    written_ += static_cast<std::size_t>(w.p - begin);
    bits_ = 0;
    bitCount_ = 0;
    return;
  }

  w.p = Reserve(static_cast<std::size_t>(codedBits / 8) + 2);
  std::uint8_t* const begin = w.p;
  w.Put(last ? 1 : 0, 1);
  w.Put(2, 2);  // dynamic Huffman codes
  w.Put(kLiteralCodes - 257, 5);
  w.Put(kDistanceCodes - 1, 5);
  w.Put(static_cast<std::uint32_t>(sentLengths - 4), 4);
  for (int i = 0; i < sentLengths; ++i) w.Put(lengthLengths[kLengthOrder[i]], 3);
  std::uint16_t lengthCodes[kLengthCodes];
  CanonicalCodes(lengthLengths, kLengthCodes, lengthCodes);
  for (int i = 0; i < runCount; ++i) {
    const int s = runs[i].symbol;
    w.Put(lengthCodes[s], lengthLengths[s]);
    if (kExtraBits[s] != 0) w.Put(runs[i].extra, kExtraBits[s]);
  }
  std::uint16_t codes[kLiteralCodes];
  CanonicalCodes(lengths, kLiteralCodes, codes);
  std::uint32_t table[256];
  for (int s = 0; s < 256; ++s) table[s] = codes[s] | (std::uint32_t{lengths[s]} << 16);

  // Four literals, at most 56 bits, then a flush.
  std::uint8_t* p = w.p;
  std::uint64_t bits = w.bits;
  int count = w.count;
  const std::uint8_t* s = data;
  const std::uint8_t* const end = data + n;
  for (; end - s >= 4; s += 4) {
    const std::uint32_t e0 = table[s[0]];
    const std::uint32_t e1 = table[s[1]];
    const std::uint32_t e2 = table[s[2]];
    const std::uint32_t e3 = table[s[3]];
    bits |= static_cast<std::uint64_t>(e0 & 0xFFFF) << count;
    count += static_cast<int>(e0 >> 16);
    bits |= static_cast<std::uint64_t>(e1 & 0xFFFF) << count;
    count += static_cast<int>(e1 >> 16);
    bits |= static_cast<std::uint64_t>(e2 & 0xFFFF) << count;
    count += static_cast<int>(e2 >> 16);
    bits |= static_cast<std::uint64_t>(e3 & 0xFFFF) << count;
    count += static_cast<int>(e3 >> 16);
    Store64(p, bits);
    p += count >> 3;
    bits >>= count & 56;
    count &= 7;
  }
  w = {p, bits, count};
  for (; s < end; ++s) w.Put(table[*s] & 0xFFFF, static_cast<int>(table[*s] >> 16));
  w.Put(codes[kEndOfBlock], lengths[kEndOfBlock]);
  written_ += static_cast<std::size_t>(w.p - begin);
  bits_ = w.bits;
  bitCount_ = w.count;
}

}  // namespace kvtiff::tools
