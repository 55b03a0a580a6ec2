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
#include <cstring>
#include <new>

namespace kvtiff {
namespace {

constexpr std::uint16_t kRootWidth = 8;
constexpr std::uint16_t kClearCode = 256;
constexpr std::uint16_t kEndCode = 257;
constexpr std::uint16_t kMaxCodeWidth = 12;
// The encoder starts a new table instead of adding this code, so a decoder's
// table, one code behind, never fills.
constexpr std::uint16_t kEncoderLimit = 4093;

// One load and, on little-endian machines, a byte swap (compilers see the
// swap for what it is).
inline std::uint64_t LoadBigEndian64(const std::uint8_t* bytes) {
  std::uint64_t value;
  std::memcpy(&value, bytes, 8);
  if constexpr (std::endian::native == std::endian::little) {
    value = value << 32 | value >> 32;
    value = (value & 0x0000FFFF0000FFFFu) << 16 | (value >> 16 & 0x0000FFFF0000FFFFu);
    value = (value & 0x00FF00FF00FF00FFu) << 8 | (value >> 8 & 0x00FF00FF00FF00FFu);
  }
  return value;
}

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

LzwTable& StartEncoderTable(void* workArea) {
  LzwTable& table = LzwResetTable(workArea, kRootWidth);
  table.earlyChange = 1;
  table.decoding = 0;
  return table;
}

}  // namespace

LzwTable& LzwResetTable(void* workArea, std::uint16_t rootWidth) {
  const std::uint16_t width = std::min<std::uint16_t>(rootWidth, kMaxCodeWidth - 1);
  LzwTable& table = *new (workArea) LzwTable{};
  table.rootWidth = width;
  table.codeWidth = static_cast<std::uint16_t>(width + 1);
  table.clearCode = static_cast<std::uint16_t>(1u << width);
  table.endCode = static_cast<std::uint16_t>(table.clearCode + 1);
  table.nextCode = static_cast<std::uint16_t>(table.clearCode + 2);
  table.prevCode = -1;
  for (std::uint16_t code = 0; code < table.nextCode; ++code) table.entries[code] = {-1, code};
  return table;
}

void LzwAddString(LzwTable& table, std::uint8_t byte) {
  if (table.nextCode >= kLzwMaxCodes) return;
  table.entries[table.nextCode] = {table.prevCode, byte};
  ++table.nextCode;
  // A decoder learns of a code one step after the encoder made it, so it
  // widens when its next free code is due, the encoder when it has just added
  // that code: both at the same place in the stream.
  const unsigned due = table.decoding == 1 ? table.nextCode : table.nextCode - 1u;
  if (table.codeWidth < kMaxCodeWidth && due == (1u << table.codeWidth) - table.earlyChange) {
    ++table.codeWidth;
  }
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
constexpr std::uint32_t kWindowBytes = 1024;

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

class Window {
 public:
  Window(std::uint8_t* destination, std::uint8_t* saved)
      : destination_(destination), saved_(saved) {}

  std::size_t end() const { return end_; }

  // Puts back the saved bytes from `position` on.
  void Restore(std::size_t position) const {
    if (end_ > position) {
      std::memcpy(destination_ + position, saved_ + (position - start_), end_ - position);
    }
  }

  // Restores, then opens a new window at `position`, at most `limit`.
  void MoveTo(std::size_t position, std::size_t limit) {
    Restore(position);
    start_ = position;
    end_ = std::min<std::size_t>(position + kWindowBytes, limit);
    std::memcpy(saved_, destination_ + position, end_ - position);
  }

 private:
  std::uint8_t* destination_;
  std::uint8_t* saved_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

}  // namespace

// A code equal to the next free code directly after a reset names no string
// (there is no previous one to extend): it ends decoding with 0, like a code
// beyond the next free one. Every string ends at or before the current
// output position, so no input makes a copy reach past what was written, and
// each code moves on through the source, so decoding always ends.
std::int16_t LzwDecode(const std::uint8_t* source, std::uint8_t* destination,
                       std::uint32_t sourceLength, std::uint32_t destinationLength,
                       void* workArea) {
  // Only the literal codes need setting up: string codes are read only once
  // written since the last reset.
  auto& area = *new (workArea) LzwDecoderArea;
  for (std::uint32_t c = 0; c < 256; ++c) {
    area.starts[c] = c;
    area.lengths[c] = 1;
    area.literals[c] = static_cast<std::uint8_t>(c);
  }
  std::memset(area.literals + 256, 0, kChunk);

  CodeReader reader(source, sourceLength);
  Window window(destination, area.saved);
  const std::size_t outEnd = destinationLength;
  std::size_t out = 0;
  std::uint32_t code = 0;
  const auto finish = [&](std::int16_t result) {
    window.Restore(out);
    return result;
  };

  for (;;) {
    // A new table: the first code must be a literal, and adds nothing.
    do {
      if (!reader.Take(kRootWidth + 1, code)) return finish(0);
    } while (code == kClearCode);
    if (code == kEndCode) return finish(1);
    if (code >= kClearCode) return finish(0);
    if (out == outEnd) return finish(1);
    std::size_t previousStart = out;
    std::uint32_t previousLength = 1;
    destination[out++] = static_cast<std::uint8_t>(code);
    if (out == outEnd) return finish(1);

    unsigned width = kRootWidth + 1;
    std::uint32_t nextCode = kLzwFirstStringCode;
    std::uint32_t widenAt = 511;
    // From here on out < outEnd at the top of every step.
    for (;;) {
      if (!reader.Take(width, code)) return finish(0);
      if (code - kClearCode < 2 || code > nextCode) {
        if (code == kClearCode) break;
        return finish(code == kEndCode ? 1 : 0);
      }
      // The string written last, extended by the byte behind it: the first
      // byte of the string written now. When `code` names this very string,
      // that byte is the first one written below. A full table puts it in
      // the spare slot.
      area.starts[nextCode] = static_cast<std::uint32_t>(previousStart);
      area.lengths[nextCode] = static_cast<std::uint16_t>(previousLength + 1);
      if (nextCode < kLzwMaxCodes) ++nextCode;
      if (nextCode == widenAt) {
        ++width;
        widenAt = width < kMaxCodeWidth ? (1u << width) - 1 : 0;
      }
      const std::uint32_t length = area.lengths[code];
      const std::uint8_t* from =
          (code < kClearCode ? area.literals : destination) + area.starts[code];
      std::uint8_t* to = destination + out;
      if (out + length + kChunk - 1 > window.end()) [[unlikely]] {
        const std::size_t room = outEnd - out;
        if (length > room) {
          std::memcpy(to, from, room);
          return 1;
        }
        if (length <= kWindowBytes - kChunk + 1 && out + length + kChunk - 1 <= outEnd) {
          window.MoveTo(out, outEnd);
        } else {
          // Long, or near the end: exact, leaving no garbage.
          std::memcpy(to, from, length - 1);
          to[length - 1] = from[length - 1];
          previousStart = out;
          previousLength = length;
          out += length;
          if (out == outEnd) return 1;
          continue;
        }
      }
      CopyChunk(to, from);
      for (std::uint32_t copied = kChunk; copied < length; copied += kChunk) {
        CopyChunk(to + copied, from + copied);
      }
      // The last byte may be to[0] itself, so it is read after the chunks
      // are written.
      to[length - 1] = from[length - 1];
      previousStart = out;
      previousLength = length;
      out += length;
    }
  }
}

std::uint32_t LzwEncodeBound(std::uint32_t sourceLength) {
  // At most one data code per source byte; a reset follows every 3836 data
  // codes, and 3835 per reset over-counts them.
  const std::uint64_t codes = std::uint64_t{sourceLength} + 2 + sourceLength / 3835;
  const std::uint64_t bytes = (codes * kMaxCodeWidth + 7) / 8;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu));
}

bool LzwEncode(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t sourceLength,
               std::uint32_t destinationCapacity, std::uint32_t& outputCount, void* workArea) {
  LzwTable* table = &StartEncoderTable(workArea);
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
      table = &StartEncoderTable(table);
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
