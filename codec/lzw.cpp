// LZW strips, TIFF flavour: codes of 9 to 12 bits, most significant bit
// first, clear 256, end 257, strings from 258, widths growing one code early.
//
// Example, a run that names a string in the same step that creates it:
// "aaaa" encodes as clear, 97, 258, 97, end (9 bits each). On reading 258 the
// decoder's next free code is 258 itself, so the string is the previous one
// ("a") followed by its own first byte: "aa".
//   100000000 001100001 100000010 001100001 100000001 000 = 80 18 60 46 18 08.

#include "codec/lzw.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

#include "codec/lzw_old_style.h"
#include "common/bytes.h"

namespace kvtiff {
namespace {

constexpr std::uint16_t kRootWidth = 8;
constexpr std::uint16_t kClearCode = 256;
constexpr std::uint16_t kEndCode = 257;
constexpr std::uint16_t kMaxCodeWidth = 12;
// The encoder starts a new table instead of adding this code, so a decoder's
// table, one code behind, never fills.
constexpr std::uint16_t kEncoderLimit = 4093;

// Takes codes from a byte string, most significant bit first, each from a
// bit position: the only value carried from code to code is that position,
// so the loads of successive codes do not wait on one another.
class CodeReader {
 public:
  CodeReader(const std::uint8_t* source, std::uint32_t length) : source_(source), length_(length) {}

  // Takes the next width (at most 12) bits; false when fewer remain.
  bool Take(unsigned width, std::uint32_t& code) {
    const std::uint64_t byte = bitPos_ >> 3;
    const unsigned offset = bitPos_ & 7;
    if (byte + 8 <= length_) {
      code =
          static_cast<std::uint32_t>((LoadBigEndian64(source_ + byte) << offset) >> (64 - width));
    } else {
      if (bitPos_ + width > length_ * 8) return false;
      // offset + width is at most 19 bits: three bytes, those past the end
      // counting as zeros below the code.
      std::uint32_t window = 0;
      for (std::uint64_t i = byte; i < byte + 3; ++i) {
        window = window << 8 | (i < length_ ? source_[i] : 0);
      }
      code = (window >> (24 - offset - width)) & ((1u << width) - 1);
    }
    bitPos_ += width;
    return true;
  }

  std::uint64_t position() const { return bitPos_; }
  void Seek(std::uint64_t bitPos) { bitPos_ = bitPos; }

 private:
  const std::uint8_t* source_;
  std::uint64_t length_;
  std::uint64_t bitPos_ = 0;
};

// Accumulates codes into whole bytes, never writing at or past capacity.
class CodeWriter {
 public:
  CodeWriter(std::uint8_t* destination, std::uint32_t capacity)
      : destination_(destination), capacity_(capacity) {}

  bool Put(std::uint32_t code, unsigned width) {
    accumulator_ = (accumulator_ << width) | code;
    pending_ += width;
    while (pending_ >= 8) {
      pending_ -= 8;
      if (written_ == capacity_) return false;
      destination_[written_++] = static_cast<std::uint8_t>(accumulator_ >> pending_);
    }
    return true;
  }

  // Writes the bits still pending at the top of one last byte.
  bool Finish() {
    if (pending_ == 0) return true;
    if (written_ == capacity_) return false;
    destination_[written_++] = static_cast<std::uint8_t>(accumulator_ << (8 - pending_));
    pending_ = 0;
    return true;
  }

  std::uint32_t written() const { return written_; }

 private:
  std::uint8_t* destination_;
  std::uint32_t capacity_;
  std::uint32_t written_ = 0;
  std::uint32_t accumulator_ = 0;  // only its low pending_ bits (< 20) matter
  unsigned pending_ = 0;
};

}  // namespace

LzwTable& LzwResetTable(void* workArea) {
  LzwTable& table = *new (workArea) LzwTable{};
  table.codeWidth = kRootWidth + 1;
  table.clearCode = kClearCode;
  table.endCode = kEndCode;
  table.nextCode = kLzwFirstStringCode;
  table.prevCode = -1;
  for (std::uint16_t code = 0; code < table.nextCode; ++code) table.entries[code] = {-1, code};
  return table;
}

void LzwAddString(LzwTable& table, std::uint8_t byte) {
  if (table.nextCode >= kLzwMaxCodes) return;
  table.entries[table.nextCode] = {table.prevCode, byte};
  if (table.codeWidth < kMaxCodeWidth && table.nextCode == (1u << table.codeWidth) - 1) {
    ++table.codeWidth;
  }
  ++table.nextCode;
}

std::int16_t LzwFindString(LzwTable& table, std::uint8_t byte) {
  if (table.prevCode < 0) return -1;
  // The step is never a multiple of the prime slot count, so the probes
  // reach every slot; fewer than half are ever taken.
  const unsigned step = (static_cast<unsigned>(table.prevCode) + 1) % kLzwHashSlots;
  unsigned slot = (byte * 32u + static_cast<unsigned>(table.prevCode) + 1) % kLzwHashSlots;
  for (unsigned probes = 0; probes < kLzwHashSlots; ++probes) {
    const std::uint16_t code = table.hashSlots[slot];
    if (code == 0) {
      if (table.nextCode < kLzwMaxCodes) table.hashSlots[slot] = table.nextCode;
      return -1;
    }
    if (code < kLzwMaxCodes && table.entries[code].prefix == table.prevCode &&
        table.entries[code].suffix == byte) {
      return static_cast<std::int16_t>(code);
    }
    slot += step;
    if (slot >= kLzwHashSlots) slot -= kLzwHashSlots;
  }
  return -1;
}

namespace {

// The decoder's own layout of the work area. Every string in the table has
// been written out whole, in one piece, before any code can name it: string
// 258 + i is the i-th string written since the last reset followed by the
// first byte of the string written after it, which is the byte right behind
// it in the destination. So a code is the start and length of a piece of
// earlier output, and writing a string is a copy of that piece rather than a
// walk along prefix links. Output is only ever appended, so what a string
// names never changes.
//
// Strings are copied in whole 16-byte chunks, which may write up to 15 bytes
// of garbage past a string's end; the next string overwrites them. Those
// bytes may lie past where decoding stops, though, and the destination past
// the decoded bytes must keep what it held. So the decoder keeps a window of
// the destination ahead of the output position, [windowStart, windowEnd),
// whose original bytes it has saved: chunks stay inside the window, every
// byte past it is untouched, and on return the window's part past the output
// position is put back.
constexpr std::uint32_t kChunk = 16;
constexpr std::uint32_t kWindowBytes = 4096;
// The length the clear and end codes are given in the table: longer than any
// window.
constexpr std::uint16_t kNeverFits = 0xFFFF;
static_assert(kNeverFits > kWindowBytes);

struct LzwDecoderArea {
  // For codes 0 to 255 the position of the byte in `literals`, for 258 and up
  // the position in the destination; code 4096 takes the string that a full
  // table does not add.
  std::uint32_t starts[kLzwMaxCodes + 1];
  std::uint16_t lengths[kLzwMaxCodes + 1];
  // Byte i is i; a literal's chunk reads past its byte into the padding.
  std::uint8_t literals[256 + kChunk];
  std::uint8_t saved[kWindowBytes];
};
static_assert(sizeof(LzwDecoderArea) <= kLzwTableBytes);
static_assert(alignof(LzwDecoderArea) <= 4);

inline void CopyChunk(std::uint8_t* to, const std::uint8_t* from) {
  std::uint8_t chunk[kChunk];
  std::memcpy(chunk, from, kChunk);
  std::memcpy(to, chunk, kChunk);
}

enum class Stop {
  kGoOn,     // more codes follow
  kClear,    // a clear code: a new table
  kReturn,   // decoding ends with `result`
  kPending,  // the run left `pendingCode` to the careful step
};

class Decoder {
 public:
  Decoder(const std::uint8_t* source, std::uint32_t sourceLength, std::uint8_t* destination,
          std::uint32_t destinationLength, LzwDecoderArea& area)
      : reader_(source, sourceLength),
        source_(source),
        peekBits_(PeekBits(sourceLength)),
        destination_(destination),
        outEnd_(destinationLength),
        area_(area) {}

  // Decodes the whole strip into the destination.
  std::int16_t Run() {
    (void)Decode();
    return Finish(result_);
  }

  // Decoding a band at a time into a window of the caller's, all of whose
  // bytes past the output are scratch, from a source given in pieces.
  // Positions in the window and the table count from the window's start,
  // which moves on along the strip; those in the source from the piece's.
  void BeginBands() {
    scratchPastOutput_ = true;
    lastPiece_ = false;
  }

  // The next piece: the bytes of the last one from sourceUsed() on, then
  // those after them.
  void Feed(const std::uint8_t* source, std::uint32_t length, bool last) {
    const std::uint64_t bit = reader_.position() - std::uint64_t{sourceUsed()} * 8;
    reader_ = CodeReader(source, length);
    reader_.Seek(bit);
    source_ = source;
    peekBits_ = PeekBits(length);
    lastPiece_ = last;
  }

  std::uint32_t sourceUsed() const { return static_cast<std::uint32_t>(reader_.position() / 8); }

  LzwBand NextBand(std::uint8_t* window, std::uint32_t capacity, std::uint32_t bandBytes) {
    destination_ = window;
    if (out_ <= bandStart_ && (ended_ || out_ == outEnd_)) {
      // Decoding is over, and reached no byte of this band.
      bandStart_ += bandBytes;
      return {0, 0, 0, false};
    }
    // From here on the output has reached the band's start.
    if (bandStart_ + bandBytes + kLzwBandSlack > capacity) {
      // Only what later codes can still copy from is kept: the strings of
      // the table in use, all written from its first byte on, and what the
      // band already holds.
      Slide(inTable_ ? std::min(tableStart_, bandStart_) : bandStart_);
      const std::size_t needed = bandStart_ + bandBytes + kLzwBandSlack;
      if (needed > capacity) return {0, 0, static_cast<std::uint32_t>(needed), false};
    }
    // Codes are decoded while the output is short of the band's end; the
    // last one's string may run past it, by less than the slack.
    chunkLimit_ = capacity - (kChunk - 1);
    const std::size_t bandEnd = bandStart_ + bandBytes;
    if (!ended_ && out_ < std::min(bandEnd, outEnd_)) {
      pauseAt_ = std::min(bandEnd, outEnd_);
      const Pause pause = Decode();
      // The same band is asked for again once the piece is given.
      if (pause == Pause::kForSource) return {0, 0, 0, true};
      ended_ = pause == Pause::kEnded;
    }
    const std::size_t decodedEnd = std::clamp(out_, bandStart_, bandEnd);
    const LzwBand band{static_cast<std::uint32_t>(bandStart_),
                       static_cast<std::uint32_t>(decodedEnd - bandStart_), 0, false};
    bandStart_ = bandEnd;
    return band;
  }

  std::uint32_t windowUsed() const { return static_cast<std::uint32_t>(out_); }
  std::int16_t result() const { return ended_ ? result_ : 1; }

 private:
  // Moves the window's bytes from `from` on to its start.
  void Slide(std::size_t from) {
    if (from == 0) return;
    std::memmove(destination_, destination_ + from, out_ - from);
    out_ -= from;
    outEnd_ -= from;
    bandStart_ -= from;
    if (inTable_) {
      tableStart_ -= from;
      for (std::uint32_t c = kLzwFirstStringCode; c < nextCode_; ++c)
        area_.starts[c] -= static_cast<std::uint32_t>(from);
    }
  }

  // Below this position the 8 bytes from the position's byte lie in a
  // source of `length` bytes.
  static std::uint64_t PeekBits(std::uint32_t length) {
    return length >= 8 ? (std::uint64_t{length} - 7) * 8 : 0;
  }

  enum class Pause {
    kEnded,      // decoding is over, with result_
    kAtBand,     // the output reached pauseAt_
    kForSource,  // the piece of source holds no whole code more
  };

  // A code that can't be read: the source is over, or its piece is.
  Pause NoCode() { return lastPiece_ ? End(0) : Pause::kForSource; }

  Pause Decode() {
    for (;;) {
      if (!inTable_) {
        // A new table: the first code must be a literal, and adds nothing.
        std::uint32_t code = 0;
        do {
          if (!reader_.Take(kRootWidth + 1, code)) return NoCode();
        } while (code == kClearCode);
        if (code == kEndCode) return End(1);
        if (code >= kClearCode) return End(0);
        if (out_ == outEnd_) return End(1);
        tableStart_ = out_;
        destination_[out_++] = static_cast<std::uint8_t>(code);
        if (out_ == outEnd_) return End(1);
        previousLength_ = 1;
        width_ = kRootWidth + 1;
        nextCode_ = kLzwFirstStringCode;
        inTable_ = true;
        if (out_ >= pauseAt_) return Pause::kAtBand;
      }
      // From here on out_ < outEnd_ between codes.
      Stop stop = Stop::kGoOn;
      while (stop == Stop::kGoOn) {
        switch (width_) {
          case 9:
            stop = RunOfCodes<9>();
            break;
          case 10:
            stop = RunOfCodes<10>();
            break;
          case 11:
            stop = RunOfCodes<11>();
            break;
          default:
            stop = RunOfCodes<12>();
            break;
        }
        if (stop == Stop::kPending) {
          stop = Step(pendingCode_);
        } else if (stop == Stop::kGoOn) {
          std::uint32_t code = 0;
          if (!reader_.Take(width_, code)) return NoCode();
          stop = Step(code);
        }
        if (stop == Stop::kGoOn && out_ >= pauseAt_) return Pause::kAtBand;
      }
      if (stop == Stop::kReturn) return Pause::kEnded;
      inTable_ = false;
    }
  }

  Pause End(std::int16_t result) {
    result_ = result;
    return Pause::kEnded;
  }

  // Codes of one width while they neither widen the next nor fill the
  // table, and while a whole load of source bytes lies ahead: several codes
  // from each load, each written in chunks into the window. Leaves to Step
  // the codes that reach past the window, and those that reach the pause:
  // Step alone fills the strip, and ends decoding when it does. The clear
  // and end codes never fit, however far the window reaches.
  template <unsigned kWidth>
  Stop RunOfCodes() {
    constexpr unsigned kCodesPerLoad = 57 / kWidth;
    constexpr std::uint32_t kLastCode = kWidth < kMaxCodeWidth ? (1u << kWidth) - 1 : kLzwMaxCodes;
    std::uint32_t* const starts = area_.starts;
    std::uint16_t* const lengths = area_.lengths;
    const std::uint8_t* const literals = area_.literals;
    std::uint8_t* const destination = destination_;
    const std::size_t chunkLimit = std::min({chunkLimit_, pauseAt_ - 1, out_ + kNeverFits - 1});
    std::uint64_t bitPos = reader_.position();
    std::size_t out = out_;
    std::uint32_t nextCode = nextCode_;
    std::uint32_t previousLength = previousLength_;
    Stop stop = Stop::kGoOn;
    while (nextCode + kCodesPerLoad < kLastCode && bitPos < peekBits_) {
      std::uint64_t bits = LoadBigEndian64(source_ + (bitPos >> 3)) << (bitPos & 7);
      unsigned i = 0;
#pragma GCC unroll 6
      for (; i < kCodesPerLoad; ++i) {
        const auto code = static_cast<std::uint32_t>(bits >> (64 - kWidth));
        bits <<= kWidth;
        if (code > nextCode) [[unlikely]] {
          stop = Settle(code);
          break;
        }
        // The string written last, extended by the byte behind it: the first
        // byte of the string written now, which, when `code` names this very
        // string, is the first one written below. Stored before `code` is
        // looked up for that case, and again by Step if it takes the code.
        starts[nextCode] = static_cast<std::uint32_t>(out - previousLength);
        lengths[nextCode] = static_cast<std::uint16_t>(previousLength + 1);
        const std::uint32_t stringLength = lengths[code];
        if (out + stringLength > chunkLimit) [[unlikely]] {
          pendingCode_ = code;
          stop = Stop::kPending;
          break;
        }
        ++nextCode;
        const std::uint8_t* from = (code < kClearCode ? literals : destination) + starts[code];
        std::uint8_t* to = destination + out;
        CopyChunk(to, from);
        for (std::uint32_t copied = kChunk; copied < stringLength; copied += kChunk) {
          CopyChunk(to + copied, from + copied);
        }
        // The last byte may be to[0] itself, so it is read after the chunks
        // are written.
        to[stringLength - 1] = from[stringLength - 1];
        previousLength = stringLength;
        out += stringLength;
      }
      if (stop != Stop::kGoOn) {
        bitPos += (i + 1) * kWidth;
        break;
      }
      bitPos += kCodesPerLoad * kWidth;
    }
    reader_.Seek(bitPos);
    out_ = out;
    nextCode_ = nextCode;
    previousLength_ = previousLength;
    return stop;
  }

  // The stop for a clear code, the end code or a code beyond the table.
  Stop Settle(std::uint32_t code) {
    if (code == kClearCode) return Stop::kClear;
    result_ = code == kEndCode ? 1 : 0;
    return Stop::kReturn;
  }

  // One code, anywhere: also where its string reaches past the window, where
  // it widens the codes after it, and in a full table.
  Stop Step(std::uint32_t code) {
    if (code - kClearCode < 2 || code > nextCode_) return Settle(code);
    area_.starts[nextCode_] = static_cast<std::uint32_t>(out_ - previousLength_);
    area_.lengths[nextCode_] = static_cast<std::uint16_t>(previousLength_ + 1);
    // A full table puts the string it does not add in the spare slot.
    if (nextCode_ < kLzwMaxCodes) ++nextCode_;
    if (width_ < kMaxCodeWidth && nextCode_ == (1u << width_) - 1) ++width_;
    const std::uint32_t length = area_.lengths[code];
    const std::uint8_t* from =
        (code < kClearCode ? area_.literals : destination_) + area_.starts[code];
    std::uint8_t* to = destination_ + out_;
    const std::size_t room = outEnd_ - out_;
    if (length > room) {
      std::memcpy(to, from, room);
      out_ = outEnd_;
      result_ = 1;
      return Stop::kReturn;
    }
    if (!scratchPastOutput_ && out_ + length > chunkLimit_ &&
        length + kChunk - 1 <= std::min<std::size_t>(kWindowBytes, room)) {
      // Puts back what earlier chunks wrote past out_, then saves the bytes
      // ahead.
      Restore();
      windowStart_ = out_;
      windowEnd_ = out_ + std::min<std::size_t>(kWindowBytes, room);
      chunkLimit_ = windowEnd_ - (kChunk - 1);
      std::memcpy(area_.saved, to, windowEnd_ - out_);
    }
    if (out_ + length <= chunkLimit_) {
      CopyChunk(to, from);
      for (std::uint32_t copied = kChunk; copied < length; copied += kChunk) {
        CopyChunk(to + copied, from + copied);
      }
    } else {
      // Long, or near the end: exactly, leaving no garbage.
      std::memcpy(to, from, length - 1);
    }
    to[length - 1] = from[length - 1];
    previousLength_ = length;
    out_ += length;
    if (out_ == outEnd_) {
      result_ = 1;
      return Stop::kReturn;
    }
    return Stop::kGoOn;
  }

  // Puts back the saved bytes from out_ on.
  void Restore() {
    if (windowEnd_ > out_) {
      std::memcpy(destination_ + out_, area_.saved + (out_ - windowStart_), windowEnd_ - out_);
    }
  }

  std::int16_t Finish(std::int16_t result) {
    Restore();
    return result;
  }

  CodeReader reader_;
  const std::uint8_t* source_;
  std::uint64_t peekBits_;
  std::uint8_t* destination_;
  std::size_t outEnd_;
  LzwDecoderArea& area_;
  std::size_t out_ = 0;
  // The saved window: area_.saved[i] is the original byte at windowStart_ +
  // i. A string that ends at or before chunkLimit_ leaves the garbage of its
  // chunks inside the window.
  std::size_t windowStart_ = 0;
  std::size_t windowEnd_ = 0;
  std::size_t chunkLimit_ = 0;
  // The string written last ends at out_.
  std::uint32_t previousLength_ = 1;
  unsigned width_ = kRootWidth + 1;
  std::uint32_t nextCode_ = kLzwFirstStringCode;
  std::uint32_t pendingCode_ = 0;
  std::int16_t result_ = 0;
  // Decoding stops once the output reaches this; never, decoding whole.
  std::size_t pauseAt_ = SIZE_MAX;
  // Between codes of a table (rather than before its first code), whose
  // strings all lie from tableStart_ on.
  bool inTable_ = false;
  std::size_t tableStart_ = 0;
  // Decoding a band at a time: no window is saved, chunks may write up to
  // the caller's window's end, and the next band begins at bandStart_.
  // Decoding whole, the source is one piece.
  bool scratchPastOutput_ = false;
  bool lastPiece_ = true;
  bool ended_ = false;
  std::size_t bandStart_ = 0;
};

// The work area of a strip decoded a band at a time: the table and the
// decoder's place in the strip.
struct LzwBandsArea {
  LzwDecoderArea table;
  Decoder decoder;
};
static_assert(sizeof(LzwBandsArea) <= kLzwTableBytes);

LzwDecoderArea& NewDecoderArea(void* memory) {
  // Only the literal codes need setting up: string codes are read only once
  // written since the last reset.
  auto& area = *new (memory) LzwDecoderArea;
  for (std::uint32_t c = 0; c < 256; ++c) {
    area.starts[c] = c;
    area.lengths[c] = 1;
    area.literals[c] = static_cast<std::uint8_t>(c);
  }
  std::memset(area.literals + 256, 0, kChunk);
  // Never within a window, so that runs of codes leave the clear and end
  // codes to the careful step without testing for them.
  area.lengths[kClearCode] = area.lengths[kEndCode] = kNeverFits;
  return area;
}

Decoder& BandsDecoder(void* workArea) {
  return static_cast<LzwBandsArea*>(workArea)->decoder;
}

}  // namespace

// A code equal to the next free code directly after a reset names no string
// (there is no previous one to extend): it ends decoding with 0, like a code
// beyond the next free one. Every string ends at or before the current
// output position, so no input makes a copy reach past what was written, and
// each code moves on through the source, so decoding always ends.
std::int16_t LzwDecode(const std::uint8_t* source, std::uint8_t* destination,
                       std::uint32_t sourceLength, std::uint32_t destinationLength,
                       void* workArea) {
  return Decoder(source, sourceLength, destination, destinationLength, NewDecoderArea(workArea))
      .Run();
}

void LzwBandsBegin(void* workArea, std::uint32_t stripLength) {
  auto* area = static_cast<LzwBandsArea*>(workArea);
  NewDecoderArea(&area->table);
  new (&area->decoder) Decoder(nullptr, 0, nullptr, stripLength, area->table);
  area->decoder.BeginBands();
}

void LzwBandsSource(void* workArea, const std::uint8_t* piece, std::uint32_t length, bool last) {
  BandsDecoder(workArea).Feed(piece, length, last);
}

std::uint32_t LzwBandsSourceUsed(void* workArea) {
  return BandsDecoder(workArea).sourceUsed();
}

LzwBand LzwBandsNext(void* workArea, std::uint8_t* window, std::uint32_t capacity,
                     std::uint32_t bandBytes) {
  return BandsDecoder(workArea).NextBand(window, capacity, bandBytes);
}

std::uint32_t LzwBandsWindowUsed(void* workArea) {
  return BandsDecoder(workArea).windowUsed();
}

std::int16_t LzwBandsResult(void* workArea) {
  return BandsDecoder(workArea).result();
}

namespace {

// The window of a strip at first: this many bands, but no less than
// kLeastWindow bytes, nor more than the strip, each with the slack a band
// needs past its end.
constexpr std::uint64_t kWindowBands = 4;
constexpr std::uint64_t kLeastWindow = 256 * 1024;

// Either flavour, told apart by the strip's first bytes: the usual one
// decoded a band at a time, an early writer's strip gathered and decoded
// whole.
struct LzwStripBands {
  alignas(8) std::uint8_t workArea[kLzwTableBytes];
  WholeStripBands whole;
  bool flavourKnown;
  bool oldStyle;
  bool wantsPiece;  // the piece in io is new to the decoder
};

void BeginLzwStripBands(void* state, const BandStrip& strip) {
  auto& bands = *static_cast<LzwStripBands*>(state);
  bands.flavourKnown = false;
  bands.oldStyle = false;
  bands.wantsPiece = true;
  BeginWholeStrip(bands.whole, strip);
}

bool DecodeOldStyleWhole(void* state, const std::uint8_t* source, std::uint32_t length,
                         std::uint8_t* window, const BandStrip& strip, std::uint32_t& decoded) {
  return LzwDecodeOldStyleCounted(source, window, length, strip.bytes,
                                  static_cast<LzwStripBands*>(state)->workArea, decoded) != 0;
}

BandStep NextLzwStripBand(void* state, BandIo& io) {
  auto& bands = *static_cast<LzwStripBands*>(state);
  void* const workArea = bands.workArea;
  if (!bands.flavourKnown) {
    const std::uint32_t available = io.sourceLength - io.sourceUsed;
    if (available < 2 && !io.sourceLast) return BandStep::kNeedsSource;
    bands.oldStyle = IsOldStyleLzw(io.source + io.sourceUsed, available);
    bands.flavourKnown = true;
    if (!bands.oldStyle) LzwBandsBegin(workArea, bands.whole.strip.bytes);
  }
  if (bands.oldStyle) return NextWholeStripBand(bands.whole, state, DecodeOldStyleWhole, io);
  if (bands.wantsPiece) {
    LzwBandsSource(workArea, io.source + io.sourceUsed, io.sourceLength - io.sourceUsed,
                   io.sourceLast);
    io.sourceLength -= io.sourceUsed;
    io.source += io.sourceUsed;
    io.sourceUsed = 0;
    bands.wantsPiece = false;
  }
  const LzwBand band = LzwBandsNext(workArea, io.window, io.windowBytes, io.bandBytes);
  io.sourceUsed = LzwBandsSourceUsed(workArea);
  if (band.wantsSource) {
    bands.wantsPiece = true;
    return BandStep::kNeedsSource;
  }
  if (band.needed != 0) {
    // Twice the window at least, so that a table of long strings costs few
    // moves; never more than the strip needs.
    io.windowKept = LzwBandsWindowUsed(workArea);
    io.needed = static_cast<std::uint32_t>(std::max<std::uint64_t>(
        band.needed,
        std::min<std::uint64_t>(std::uint64_t{2} * io.windowBytes,
                                std::uint64_t{bands.whole.strip.bytes} + kLzwBandSlack)));
    return BandStep::kNeedsRoom;
  }
  std::memcpy(io.band, io.window + band.offset, band.decoded);
  io.written = band.decoded;
  if (band.decoded == io.bandBytes) return BandStep::kBandFull;
  return LzwBandsResult(workArea) != 0 ? BandStep::kEnded : BandStep::kFailed;
}

std::uint32_t LzwStripWindow(const BandStrip& strip, std::uint32_t bandBytes) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::max<std::uint64_t>(kWindowBands * bandBytes, kLeastWindow),
                              strip.bytes) +
      kLzwBandSlack);
}

}  // namespace

const BandDecoder kLzwBands{sizeof(LzwStripBands), BeginLzwStripBands, NextLzwStripBand,
                            LzwStripWindow, false};

std::uint32_t LzwEncodeBound(std::uint32_t sourceLength) {
  // At most one data code per source byte; a reset follows every 3836 data
  // codes, and 3835 per reset over-counts them.
  const std::uint64_t codes = std::uint64_t{sourceLength} + 2 + sourceLength / 3835;
  const std::uint64_t bytes = (codes * kMaxCodeWidth + 7) / 8;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu));
}

bool LzwEncode(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t sourceLength,
               std::uint32_t destinationCapacity, std::uint32_t& outputCount, void* workArea) {
  LzwTable* table = &LzwResetTable(workArea);
  CodeWriter writer(destination, destinationCapacity);
  bool fits = writer.Put(table->clearCode, table->codeWidth);
  for (std::uint32_t i = 0; fits && i < sourceLength; ++i) {
    const std::uint8_t byte = source[i];
    if (table->prevCode < 0) {
      table->prevCode = byte;
      continue;
    }
    const std::int16_t found = LzwFindString(*table, byte);
    if (found >= 0) {
      table->prevCode = found;
      continue;
    }
    fits = writer.Put(static_cast<std::uint32_t>(table->prevCode), table->codeWidth);
    if (table->nextCode >= kEncoderLimit) {
      fits = fits && writer.Put(table->clearCode, table->codeWidth);
      table = &LzwResetTable(table);
    } else {
      LzwAddString(*table, byte);
    }
    table->prevCode = byte;
  }
  if (fits && table->prevCode >= 0) {
    fits = writer.Put(static_cast<std::uint32_t>(table->prevCode), table->codeWidth);
    // The decoder adds a string on reading that last code; so does the
    // encoder, so that the end code gets the width the decoder reads it at.
    LzwAddString(*table, 0);
  }
  fits = fits && writer.Put(table->endCode, table->codeWidth) && writer.Finish();
  outputCount = writer.written();
  return fits;
}

}  // namespace kvtiff
