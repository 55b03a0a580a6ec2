// Old-style LZW for tests and fuzzing: codes packed least significant bit
// first, widths growing when the decoder's next free code reaches 512, 1024
// and 2048. An encoder as the early writers worked, and a plain decoder that
// reads the format rule by rule (strings kept whole, no tricks) as the model
// the real decoder is compared with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace kvtiff::testing {

struct LowFirstCode {
  std::uint16_t value;
  unsigned width;
};

// Codes of the given widths, each from the lowest unused bit up; the top
// bits of the last byte are 0.
inline std::vector<std::uint8_t> PackLowFirst(const std::vector<LowFirstCode>& codes) {
  std::vector<std::uint8_t> bytes;
  std::uint64_t bits = 0;
  unsigned pending = 0;
  for (const LowFirstCode& code : codes) {
    bits |= std::uint64_t{code.value} << pending;
    pending += code.width;
    while (pending >= 8) {
      bytes.push_back(static_cast<std::uint8_t>(bits));
      bits >>= 8;
      pending -= 8;
    }
  }
  if (pending > 0) bytes.push_back(static_cast<std::uint8_t>(bits));
  return bytes;
}

// The width a decoder reads its next code with, by its next free code.
inline unsigned OldStyleWidth(std::size_t nextCode) {
  return nextCode < 512 ? 9 : nextCode < 1024 ? 10 : nextCode < 2048 ? 11 : 12;
}

// The codes of an old-style strip for data: a clear code, the codes, a clear
// code whenever the encoder's next string would be tableLimit (at most
// 4096), the end code.
inline std::vector<LowFirstCode> OldStyleLzwCodes(const std::vector<std::uint8_t>& data,
                                                  std::size_t tableLimit = 4094) {
  std::vector<LowFirstCode> codes{{256, 9}};
  std::map<std::pair<int, std::uint8_t>, std::uint16_t> strings;
  std::size_t encoderNext = 258;
  std::size_t sinceClear = 0;  // codes written since the latest clear
  // The decoder adds a string for every code but the first after a clear.
  const auto decoderNext = [&] { return 258 + (sinceClear == 0 ? 0 : sinceClear - 1); };
  const auto put = [&](std::uint16_t code) {
    codes.push_back({code, OldStyleWidth(decoderNext())});
    ++sinceClear;
  };
  int prefix = -1;
  for (const std::uint8_t byte : data) {
    if (prefix < 0) {
      prefix = byte;
      continue;
    }
    const auto found = strings.find({prefix, byte});
    if (found != strings.end()) {
      prefix = found->second;
      continue;
    }
    put(static_cast<std::uint16_t>(prefix));
    if (encoderNext < tableLimit) {
      strings[{prefix, byte}] = static_cast<std::uint16_t>(encoderNext++);
    } else {
      put(256);
      strings.clear();
      encoderNext = 258;
      sinceClear = 0;
    }
    prefix = byte;
  }
  if (prefix >= 0) put(static_cast<std::uint16_t>(prefix));
  put(257);
  return codes;
}

inline std::vector<std::uint8_t> EncodeOldStyleLzw(const std::vector<std::uint8_t>& data,
                                                   std::size_t tableLimit = 4094) {
  return PackLowFirst(OldStyleLzwCodes(data, tableLimit));
}

// The decoder's contract read directly: result 1 at the end code or when a
// byte would be written to a full destination, 0 on a code beyond the next
// free one (or equal to it, or a string code, right after a clear) and when
// fewer bits remain than the next code needs. written holds every byte
// written, in order.
struct OldStyleModelResult {
  int result;
  std::vector<std::uint8_t> written;
};

inline OldStyleModelResult ModelDecodeOldStyle(const std::uint8_t* source, std::size_t length,
                                               std::size_t destinationLength) {
  using String = std::vector<std::uint8_t>;
  OldStyleModelResult r{0, {}};
  std::vector<String> table;
  String previous;  // empty: no code since the latest clear
  const auto reset = [&] {
    table.assign(258, String{});
    for (int i = 0; i < 256; ++i)
      table[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(i)};
    previous.clear();
  };
  reset();
  std::size_t bit = 0;
  for (;;) {
    const unsigned width = OldStyleWidth(table.size());
    if (bit + width > length * 8) return r;
    std::size_t code = 0;
    for (unsigned i = 0; i < width; ++i, ++bit) {
      code |= std::size_t{(source[bit / 8] >> (bit % 8)) & 1u} << i;
    }
    if (code == 256) {
      reset();
      continue;
    }
    if (code == 257) {
      r.result = 1;
      return r;
    }
    String string;
    if (previous.empty()) {
      if (code > 257) return r;
      string = table[code];
    } else {
      if (code > table.size()) return r;
      if (code == table.size()) {
        string = previous;
        string.push_back(previous[0]);
      } else {
        string = table[code];
      }
      if (table.size() < 4096) {
        String added = previous;
        added.push_back(string[0]);
        table.push_back(added);
      }
    }
    for (const std::uint8_t byte : string) {
      if (r.written.size() == destinationLength) {
        r.result = 1;
        return r;
      }
      r.written.push_back(byte);
    }
    if (r.written.size() == destinationLength) {
      r.result = 1;
      return r;
    }
    previous = std::move(string);
  }
}

}  // namespace kvtiff::testing
