// Old-style LZW strips: codes of 9 to 12 bits, least significant bit first,
// clear 256, end 257, strings from 258, widths growing when the next free
// code reaches 512, 1024 and 2048.
//
// Example, where the codes widen: after a clear, the first literal adds
// nothing and each of the next 254 adds one string (258 to 511), so after
// 255 literals the next free code is 512 and the 256th code is 10 bits wide.
// An end code there is 257 in ten bits, 01 0000 0001, laid out from the
// lowest bit up; the usual form would have widened one code earlier.

#include "codec/lzw_old_style.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "codec/lzw.h"
#include "common/bytes.h"

namespace kvtiff {
namespace {

constexpr std::uint32_t kClearCode = 256;
constexpr std::uint32_t kEndCode = 257;
constexpr std::uint32_t kFirstString = 258;
constexpr std::uint32_t kMaxCodes = 4096;
constexpr unsigned kMaxWidth = 12;

// Every string of the table has been written out whole before any code can
// name it, so a string is kept as where it lies in the destination: its
// start and its length. Only the entries from 258 up to the next free code
// are ever read, each written since the latest clear.
struct OldStyleTable {
  std::uint32_t start[kMaxCodes];
  std::uint16_t length[kMaxCodes];
};
static_assert(sizeof(OldStyleTable) <= kLzwTableBytes);
static_assert(alignof(OldStyleTable) <= 4);

// Takes codes lowest bit first from a bit position. Away from the end each
// code is one 8-byte load shifted down; the last 7 bytes are taken one by
// one.
class LowFirstReader {
 public:
  LowFirstReader(const std::uint8_t* source, std::uint32_t length)
      : source_(source), length_(length) {}

  // The next width (at most 12) bits; false when fewer remain.
  [[nodiscard]] bool Take(unsigned width, std::uint32_t& code) {
    const std::uint64_t byte = bitPos_ >> 3;
    const unsigned offset = bitPos_ & 7;
    const std::uint32_t mask = (1u << width) - 1;
    if (byte + 8 <= length_) {
      code = static_cast<std::uint32_t>(LoadLittleEndian64(source_ + byte) >> offset) & mask;
    } else {
      if (bitPos_ + width > length_ * 8) return false;
      // offset + width is at most 19 bits: three bytes, those past the end
      // counting as zeros above the code.
      std::uint32_t window = 0;
      for (unsigned i = 0; i < 3; ++i) {
        if (byte + i < length_) window |= std::uint32_t{source_[byte + i]} << (8 * i);
      }
      code = (window >> offset) & mask;
    }
    bitPos_ += width;
    return true;
  }

 private:
  const std::uint8_t* source_;
  std::uint64_t length_;
  std::uint64_t bitPos_ = 0;
};

// Copies count (at least 1) bytes that lie wholly before `to`, so source and
// destination never overlap; the short strings that make up most of a strip
// take two loads and two stores.
inline void CopyEarlier(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
  if (count >= 16) {
    std::memcpy(to, from, count);
  } else if (count >= 8) {
    std::uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + count - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + count - 8, &tail, 8);
  } else if (count >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + count - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + count - 4, &tail, 4);
  } else {
    to[0] = from[0];
    to[count / 2] = from[count / 2];
    to[count - 1] = from[count - 1];
  }
}

}  // namespace

bool IsOldStyleLzw(const std::uint8_t* source, std::uint32_t length) {
  return length >= 2 && source[0] == 0 && (source[1] & 1) != 0;
}

namespace {

// The string added for the next free code is always the previous string
// (at prevStart, prevLength bytes) followed by the first byte of the current
// one, which is written right after it: so the new entry is simply
// prevLength + 1 bytes from prevStart, and a code naming the entry being
// made in the same step (the next free code itself) is the previous string
// followed by its own first byte. Every other string ends before the output
// position. Each code moves the source on by at least 9 bits, so decoding
// ends.
std::int16_t DecodeOldStyle(const std::uint8_t* source, std::uint8_t* destination,
                            std::uint32_t sourceLength, std::uint32_t destinationLength,
                            void* workArea, std::uint8_t*& out) {
  OldStyleTable& table = *static_cast<OldStyleTable*>(workArea);
  LowFirstReader reader(source, sourceLength);
  std::uint8_t* const outEnd = destination + destinationLength;
  std::uint32_t code = 0;

  for (;;) {
    // A new table: the first code must be a literal, and adds nothing.
    do {
      if (!reader.Take(9, code)) return 0;
    } while (code == kClearCode);
    if (code == kEndCode) return 1;
    if (code > kEndCode) return 0;
    if (out == outEnd) return 1;
    std::uint32_t prevStart = static_cast<std::uint32_t>(out - destination);
    std::uint32_t prevLength = 1;
    *out++ = static_cast<std::uint8_t>(code);
    if (out == outEnd) return 1;

    unsigned width = 9;
    std::uint32_t nextCode = kFirstString;
    std::uint32_t widenAt = 512;
    // From here on out < outEnd at the top of every step.
    for (;;) {
      if (!reader.Take(width, code)) return 0;
      if (code > nextCode) return 0;
      if (code == kClearCode) break;
      if (code == kEndCode) return 1;
      const auto position = static_cast<std::uint32_t>(out - destination);
      if (code < kClearCode) {
        if (nextCode < kMaxCodes) {
          table.start[nextCode] = prevStart;
          table.length[nextCode] = static_cast<std::uint16_t>(prevLength + 1);
          if (++nextCode == widenAt) {
            ++width;
            widenAt = width < kMaxWidth ? widenAt << 1 : 0;
          }
        }
        *out++ = static_cast<std::uint8_t>(code);
        prevStart = position;
        prevLength = 1;
        if (out == outEnd) return 1;
        continue;
      }
      const auto room = static_cast<std::uint32_t>(outEnd - out);
      std::uint32_t length;
      if (code == nextCode) {
        // The previous string and its own first byte. nextCode is below
        // 4096 here, since no 12-bit code reaches 4096.
        length = prevLength + 1;
        if (length > room) {
          std::memcpy(out, destination + prevStart, room);
          out = outEnd;
          return 1;
        }
        CopyEarlier(out, destination + prevStart, prevLength);
        out[prevLength] = destination[prevStart];
      } else {
        const std::uint32_t start = table.start[code];
        length = table.length[code];
        if (length > room) {
          std::memcpy(out, destination + start, room);
          out = outEnd;
          return 1;
        }
        CopyEarlier(out, destination + start, length);
      }
      if (nextCode < kMaxCodes) {
        table.start[nextCode] = prevStart;
        table.length[nextCode] = static_cast<std::uint16_t>(prevLength + 1);
        if (++nextCode == widenAt) {
          ++width;
          widenAt = width < kMaxWidth ? widenAt << 1 : 0;
        }
      }
      out += length;
      prevStart = position;
      prevLength = length;
      if (out == outEnd) return 1;
    }
  }
}

}  // namespace

std::int16_t LzwDecodeOldStyleCounted(const std::uint8_t* source, std::uint8_t* destination,
                                      std::uint32_t sourceLength, std::uint32_t destinationLength,
                                      void* workArea, std::uint32_t& written) {
  std::uint8_t* out = destination;
  const std::int16_t result =
      DecodeOldStyle(source, destination, sourceLength, destinationLength, workArea, out);
  written = static_cast<std::uint32_t>(out - destination);
  return result;
}

std::int16_t LzwDecodeOldStyle(const std::uint8_t* source, std::uint8_t* destination,
                               std::uint32_t sourceLength, std::uint32_t destinationLength,
                               void* workArea) {
  std::uint32_t written = 0;
  return LzwDecodeOldStyleCounted(source, destination, sourceLength, destinationLength, workArea,
                                  written);
}

}  // namespace kvtiff
