// PackBits decoding and encoding.
//
// Each run is a header byte n, read as signed, and its data: n = 0..127 is
// a literal run of the next n + 1 bytes, n = -1..-127 a replicate run of the
// next byte 1 - n times. -128 is a no-op for the strip decoder and a run of
// 129 for the bounded and word decoders.
//
// Example of the encoder's choices, row 01 02 03 03 03 03 04 05 05 06:
// 01 01 02 | FD 03 | 03 04 05 05 06. Three or more equal bytes become a
// replicate run; a pair followed by a different byte stays inside a literal.
#include "codec/packbits.h"

#include <algorithm>
#include <cstring>

#include "common/checked.h"

namespace kvtiff {
namespace {

// Bytes between two positions, 0 when end lies before position.
template <typename Byte>
std::size_t BytesLeft(const Byte* position, const Byte* end) {
  return end > position ? static_cast<std::size_t>(end - position) : 0;
}

constexpr std::int32_t kMaxRun = 128;

struct Run {
  std::int32_t length;  // bytes of the row covered, 1 to 128
  bool replicate;
};

// Chooses the run that starts at row[0], with left > 0 bytes of the row not
// yet encoded. Three or more equal bytes make a replicate run. A literal run
// gives way before three equal bytes, and before a pair that would end its
// reach; other pairs stay inside it.
Run NextRun(const std::uint8_t* row, std::int32_t left) {
  const std::int32_t reach = std::min(left, kMaxRun);
  if (reach == 1) return {1, false};
  const std::uint8_t a = row[0];
  const std::uint8_t b = row[1];
  if (reach == 2) return {2, a == b};
  if (a == b && b == row[2]) {
    std::int32_t length = 3;
    while (length < reach && row[length] == a) ++length;
    return {length, true};
  }
  // A pair at the start stays literal because the byte after it differs.
  std::int32_t length = a == b ? 3 : 2;
  while (length < reach) {
    const std::uint8_t x = row[length];
    if (x != row[length - 1]) {
      ++length;
      continue;
    }
    // row[length - 1] and x are a pair: it begins the next run when x would
    // be the last byte in reach, or when a third equal byte follows.
    if (length + 1 == reach || row[length + 1] == x) return {length - 1, false};
    length += 2;
  }
  return {length, false};
}

std::int32_t EncodedBytes(const Run& run) {
  return run.replicate ? 2 : run.length + 1;
}

// Runs are at most 128 bytes. Copied in fixed-size pieces, they stay plain
// vector moves; a memcpy of a length known to be small becomes a string
// instruction that costs more to start than the copy itself.
inline void CopyRun(std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
  if (n == 128) {  // the longest literal run, the common one in noisy data
    std::memcpy(out, in, 128);
    return;
  }
  while (n >= 16) {
    std::memcpy(out, in, 16);
    out += 16;
    in += 16;
    n -= 16;
  }
  if (n >= 8) {
    std::memcpy(out, in, 8);
    std::memcpy(out + n - 8, in + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(out, in, 4);
    std::memcpy(out + n - 4, in + n - 4, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) out[i] = in[i];
  }
}

inline void FillRun(std::uint8_t* out, std::uint8_t value, std::size_t n) {
  const std::uint64_t pattern = value * 0x0101010101010101ull;
  while (n >= 8) {
    std::memcpy(out, &pattern, 8);
    out += 8;
    n -= 8;
  }
  for (std::size_t i = 0; i < n; ++i) out[i] = value;
}

}  // namespace

void DecodePackBits(const std::uint8_t*& sourcePosition, const std::uint8_t* sourceEnd,
                    std::uint8_t*& destinationPosition, std::uint8_t* destinationEnd,
                    std::int32_t count) {
  const std::uint8_t* in = sourcePosition;
  std::uint8_t* out = destinationPosition;
  // Wide enough that subtracting runs from any int32 count cannot wrap.
  std::int64_t remaining = count;
  while (in < sourceEnd && out < destinationEnd) {
    const int n = static_cast<std::int8_t>(*in++);
    if (n == -128) continue;
    const std::size_t room = BytesLeft(out, destinationEnd);
    if (n >= 0) {
      const auto length = static_cast<std::size_t>(n + 1);
      const std::size_t copied = std::min({length, room, BytesLeft(in, sourceEnd)});
      CopyRun(out, in, copied);
      in += copied;
      out += copied;
      if (copied < length) break;
      remaining -= static_cast<std::int64_t>(length);
    } else {
      const auto length = static_cast<std::size_t>(1 - n);
      if (in >= sourceEnd) break;
      const std::size_t filled = std::min(length, room);
      FillRun(out, *in++, filled);
      out += filled;
      if (filled < length) break;
      remaining -= static_cast<std::int64_t>(length);
    }
    if (remaining <= 0) break;
  }
  sourcePosition = in;
  destinationPosition = out;
}

namespace {

// A PackBits strip decoded a band at a time. The run that fills a band is
// carried into the next one, and a run that a piece of source cuts is
// carried into the next piece, so each run is read once, and the runs are
// those DecodePackBits takes for the strip whole: the same bytes, with the
// same stops (the strip's bytes reached, the source used up).
struct PackBitsBands {
  std::int64_t remaining;  // bytes the runs begun so far leave of the strip
  std::uint32_t runLeft;   // bytes of the current run not yet written
  std::uint32_t pending;   // a replicate run whose byte is not yet read
  std::uint8_t value;      // the current run's byte, when it repeats one
  bool replicate;
  bool over;
};

void BeginPackBitsBands(void* state, const BandStrip& strip) {
  *static_cast<PackBitsBands*>(state) = PackBitsBands{strip.bytes, 0, 0, 0, false, false};
}

BandStep NextPackBitsBand(void* state, BandIo& io) {
  PackBitsBands& bands = *static_cast<PackBitsBands*>(state);
  const std::uint8_t* in = io.source + io.sourceUsed;
  const std::uint8_t* const end = io.source + io.sourceLength;
  std::uint8_t* out = io.band + io.written;
  std::uint8_t* const outEnd = io.band + io.bandBytes;
  // What stops decoding where the source runs out.
  const BandStep sourceOut = io.sourceLast ? BandStep::kEnded : BandStep::kNeedsSource;
  BandStep step = BandStep::kBandFull;
  while (out < outEnd) {
    // Whole runs while any run fits both the piece and the band: the
    // common case, with nothing to carry.
    if (bands.runLeft == 0 && bands.pending == 0) {
      // A local count: the bytes written could alias the state's.
      std::int64_t remaining = bands.remaining;
      while (remaining > 0 && BytesLeft(in, end) > kMaxRun && BytesLeft(out, outEnd) >= kMaxRun) {
        const int n = static_cast<std::int8_t>(*in++);
        if (n >= 0) {
          const auto length = static_cast<std::size_t>(n + 1);
          CopyRun(out, in, length);
          in += length;
          out += length;
          remaining -= n + 1;
        } else if (n != -128) {
          const auto length = static_cast<std::size_t>(1 - n);
          FillRun(out, *in++, length);
          out += length;
          remaining -= 1 - n;
        }
      }
      bands.remaining = remaining;
      if (out == outEnd) break;
    }
    if (bands.runLeft > 0) {
      std::size_t n = std::min<std::size_t>(bands.runLeft, BytesLeft(out, outEnd));
      if (bands.replicate) {
        FillRun(out, bands.value, n);
      } else {
        n = std::min(n, BytesLeft(in, end));
        if (n == 0) {
          step = sourceOut;
          break;
        }
        CopyRun(out, in, n);
        in += n;
      }
      out += n;
      bands.runLeft -= static_cast<std::uint32_t>(n);
      continue;
    }
    if (bands.over) {
      step = BandStep::kEnded;
      break;
    }
    if (bands.pending == 0 && bands.remaining <= 0) {
      bands.over = true;
      continue;
    }
    if (in == end) {
      step = sourceOut;
      break;
    }
    if (bands.pending != 0) {
      bands.value = *in++;
      bands.replicate = true;
      bands.runLeft = bands.pending;
      bands.pending = 0;
      continue;
    }
    const int n = static_cast<std::int8_t>(*in++);
    if (n == -128) continue;
    if (n >= 0) {
      bands.runLeft = static_cast<std::uint32_t>(n + 1);
      bands.replicate = false;
    } else {
      bands.pending = static_cast<std::uint32_t>(1 - n);
    }
    bands.remaining -= n >= 0 ? n + 1 : 1 - n;
  }
  if (step == BandStep::kEnded) bands.over = true;
  io.sourceUsed = static_cast<std::uint32_t>(in - io.source);
  io.written = static_cast<std::uint32_t>(out - io.band);
  return step;
}

std::uint32_t NoWindow(const BandStrip& /*strip*/, std::uint32_t /*bandBytes*/) {
  return 0;
}

}  // namespace

const BandDecoder kPackBitsBands{sizeof(PackBitsBands), BeginPackBitsBands, NextPackBitsBand,
                                 NoWindow, false};

std::size_t PackBitsRowBound(std::int32_t rowLength) {
  if (rowLength <= 0) return 0;
  // Only a literal run costs more than it covers, one header byte. A literal
  // that is followed by a replicate run is paid for by that run (it covers at
  // least 3 bytes for 2); the others cover at least 126 bytes, except the
  // row's last run.
  const auto length = static_cast<std::size_t>(rowLength);
  return length + length / 126 + 1;
}

void MeasurePackBitsRows(const std::uint8_t* source, std::uint16_t* sizes, std::uint16_t rowCount,
                         std::int16_t rowLength, std::uint16_t sourceRowBytes) {
  if (rowCount == 0 || rowLength <= 0) return;
  for (std::size_t r = 0; r < rowCount; ++r) {
    const std::uint8_t* row = source + r * sourceRowBytes;
    std::int32_t total = 0;
    for (std::int32_t p = 0; p < rowLength;) {
      const Run run = NextRun(row + p, rowLength - p);
      total += EncodedBytes(run);
      p += run.length;
    }
    sizes[r] = static_cast<std::uint16_t>(sizes[r] + total);
  }
}

std::int16_t EncodePackBitsRows(const std::uint8_t* source, std::uint8_t** destinations,
                                const std::uint8_t* const* destinationEnds, std::uint16_t rowCount,
                                std::int16_t rowLength, std::uint16_t sourceRowBytes) {
  if (rowCount == 0 || rowLength <= 0) return 1;
  for (std::size_t r = 0; r < rowCount; ++r) {
    const std::uint8_t* row = source + r * sourceRowBytes;
    std::uint8_t* out = destinations[r];
    for (std::int32_t p = 0; p < rowLength;) {
      const Run run = NextRun(row + p, rowLength - p);
      if (BytesLeft<std::uint8_t>(out, destinationEnds[r]) <
          static_cast<std::size_t>(EncodedBytes(run))) {
        destinations[r] = out;
        return 0;
      }
      if (run.replicate) {
        *out++ = static_cast<std::uint8_t>(1 - run.length);
        *out++ = row[p];
      } else {
        *out++ = static_cast<std::uint8_t>(run.length - 1);
        std::memcpy(out, row + p, static_cast<std::size_t>(run.length));
        out += run.length;
      }
      p += run.length;
    }
    destinations[r] = out;
  }
  return 1;
}

std::int16_t DecodePackBitsRows(const std::uint8_t* const* sources,
                                const std::int32_t* sourceLengths, std::uint8_t* destination,
                                std::size_t destinationLength, std::uint16_t rowCount,
                                std::int32_t rowLength, std::uint16_t rowBytes) {
  if (rowCount == 0 || rowLength <= 0) return 1;
  const auto length = static_cast<std::size_t>(rowLength);
  for (std::size_t r = 0; r < rowCount; ++r) {
    const std::size_t offset = r * rowBytes;
    if (!RangeFits(offset, length, destinationLength)) return 0;
    const std::uint8_t* in = sources[r];
    std::size_t available = sourceLengths[r] > 0 ? static_cast<std::size_t>(sourceLengths[r]) : 0;
    std::uint8_t* out = destination + offset;
    std::size_t left = length;
    while (left > 0) {
      if (available == 0) return 0;
      const int n = static_cast<std::int8_t>(*in++);
      --available;
      if (n == -128) return 0;
      if (n >= 0) {
        const auto k = static_cast<std::size_t>(n + 1);
        if (k > left || k > available) return 0;
        std::memcpy(out, in, k);
        in += k;
        available -= k;
        out += k;
        left -= k;
      } else {
        const auto k = static_cast<std::size_t>(1 - n);
        if (k > left || available == 0) return 0;
        std::memset(out, *in++, k);
        --available;
        out += k;
        left -= k;
      }
    }
  }
  return 1;
}

std::int16_t DecodePackBitsBounded(const std::uint8_t* source, std::uint8_t* destination,
                                   std::int32_t sourceLength, std::int32_t destinationLength) {
  if (destinationLength <= 0) return 1;
  std::int32_t s = std::max(sourceLength, std::int32_t{0});
  std::int32_t d = destinationLength;
  do {
    if (s == 0) return 0;
    const int n = static_cast<std::int8_t>(*source++);
    --s;
    if (n >= 0) {
      const std::int32_t k = n + 1;
      if (k > s || k > d) return 0;
      std::memcpy(destination, source, static_cast<std::size_t>(k));
      source += k;
      s -= k;
      destination += k;
      d -= k;
    } else {
      const std::int32_t k = 1 - n;
      if (s == 0 || k > d) return 0;
      std::memset(destination, *source++, static_cast<std::size_t>(k));
      --s;
      destination += k;
      d -= k;
    }
  } while (d != 0);
  return 1;
}

void DecodePackBitsWords(const std::uint8_t*& sourcePosition, const std::uint8_t* sourceEnd,
                         std::uint8_t*& destinationPosition, std::uint8_t* destinationEnd,
                         std::uint16_t count) {
  const std::uint8_t* in = sourcePosition;
  std::uint8_t* out = destinationPosition;
  std::size_t remaining = count;
  while (remaining > 0 && in < sourceEnd && BytesLeft(out, destinationEnd) >= 2) {
    const int n = static_cast<std::int8_t>(*in++);
    const std::size_t words = std::min(static_cast<std::size_t>(n >= 0 ? n + 1 : 1 - n), remaining);
    const std::size_t room = BytesLeft(out, destinationEnd) / 2;
    std::size_t written;
    if (n >= 0) {
      written = std::min({words, room, BytesLeft(in, sourceEnd) / 2});
      std::memcpy(out, in, 2 * written);
      in += 2 * written;
    } else {
      if (BytesLeft(in, sourceEnd) < 2) break;
      const std::uint8_t first = in[0];
      const std::uint8_t second = in[1];
      in += 2;
      written = std::min(words, room);
      if (first == second) {
        std::memset(out, first, 2 * written);
      } else {
        for (std::size_t i = 0; i < written; ++i) {
          out[2 * i] = first;
          out[2 * i + 1] = second;
        }
      }
    }
    out += 2 * written;
    if (written < words) break;
    remaining -= words;
  }
  sourcePosition = in;
  destinationPosition = out;
}

}  // namespace kvtiff
