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

// Writes a string of count bytes (at least 1): the count bytes at from,
// except that the last one is read from *last after the first ones have been
// written, since it may be to[0] itself. Of the destination only [to, to +
// count) is touched; from + count - 1 lies at or before to. Strings are
// mostly a few bytes long.
inline void WriteString(std::uint8_t* to, const std::uint8_t* from, const std::uint8_t* last,
                        std::size_t count) {
  if (count <= 3) {
    const std::uint8_t first = from[0], middle = from[count / 2];
    to[0] = first;
    to[count / 2] = middle;
  } else if (count <= 8) {
    std::uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + count - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + count - 4, &tail, 4);
  } else if (count <= 16) {
    std::uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + count - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + count - 8, &tail, 8);
  } else {
    std::memcpy(to, from, count - 1);
  }
  to[count - 1] = *last;
}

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

// Every string in the table has been written out whole, in one piece,
// before any code can name it: counting the strings written since the last
// reset from 0, string 258 + i is string i followed by the first byte of
// string i + 1. So the table records only where each string began in the
// destination, the length of string c following from where c + 1 begins,
// and writing a string is a copy of earlier output rather than a walk along
// prefix links. Output is only ever appended, so what a string names never
// changes.
//
// A code equal to the next free code directly after a reset names no string
// (there is no previous one to extend): it ends decoding with 0, like a code
// beyond the next free one. Every string ends at or before the current
// output position, so no input makes a copy reach past what was written, and
// each code moves on through the source, so decoding always ends.
std::int16_t LzwDecode(const std::uint8_t* source, std::uint8_t* destination,
                       std::uint32_t sourceLength, std::uint32_t destinationLength,
                       void* workArea) {
  // Nothing of a reset's zeroing is needed: the decoder reads only
  // stringStarts, and only the places it has written since the last reset.
  LzwTable& table = *new (workArea) LzwTable;
  CodeReader reader(source, sourceLength);
  std::uint8_t* out = destination;
  std::uint8_t* const outEnd = destination + destinationLength;
  std::uint32_t code = 0;

  for (;;) {
    // A new table: the first code must be a literal, and adds nothing.
    do {
      if (!reader.Take(kRootWidth + 1, code)) return 0;
    } while (code == kClearCode);
    if (code == kEndCode) return 1;
    if (code >= kClearCode) return 0;
    if (out == outEnd) return 1;
    table.stringStarts[0] = static_cast<std::uint32_t>(out - destination);
    *out++ = static_cast<std::uint8_t>(code);
    if (out == outEnd) return 1;

    unsigned width = kRootWidth + 1;
    std::uint32_t nextCode = kLzwFirstStringCode;
    std::uint32_t widenAt = 511;
    // True only if the string written last is one byte repeated.
    bool previousIsRun = true;
    // From here on out < outEnd at the top of every step.
    for (;;) {
      if (!reader.Take(width, code)) return 0;
      if (code > nextCode) return 0;
      if (code - kClearCode < 2) {
        if (code == kEndCode) return 1;
        break;
      }
      const auto position = static_cast<std::uint32_t>(out - destination);
      if (nextCode < kLzwMaxCodes) {
        // The string written last, which ends at `position`, and the first
        // byte of the one written now; when `code` names this very string,
        // that byte is the first one written below.
        ++nextCode;
        table.stringStarts[nextCode - kLzwFirstStringCode] = position;
        if (nextCode == widenAt) {
          ++width;
          widenAt = width < kMaxCodeWidth ? (1u << width) - 1 : 0;
        }
      }
      if (code < kClearCode) {
        *out++ = static_cast<std::uint8_t>(code);
        previousIsRun = true;
        if (out == outEnd) return 1;
        continue;
      }
      const std::uint32_t start = table.stringStarts[code - kLzwFirstStringCode];
      const std::uint32_t end = table.stringStarts[code - kLzwFirstStringCode + 1];
      const std::uint8_t* from = destination + start;
      const std::uint8_t* last = destination + end;
      const std::size_t length = end - start + 1;
      const auto room = static_cast<std::size_t>(outEnd - out);
      if (length > room) {
        std::memcpy(out, from, room);
        return 1;
      }
      // A string ending at `position` is the one made in this very step: the
      // previous string and its own first byte, a run if that one was. Its
      // bytes were written just now; copied, they would be read back while
      // still on their way to memory, which is slow.
      previousIsRun = previousIsRun && end == position;
      if (length > 16 && previousIsRun) {
        std::memset(out, *from, length);
      } else {
        WriteString(out, from, last, length);
      }
      out += length;
      if (out == outEnd) return 1;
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
