// Stream LZW: TIFF's LZW code stream put and got one code at a time at a bit
// position. A code of width w at bit position p covers bits p to p + w - 1,
// bit 0 being the top bit of byte 0; it spans two bytes or, from 17 bits of
// offset plus width, three.
//
// Example: after the clear code (bits 0-8: 80 in byte 0, 00 in byte 1), code
// 97 (001100001) goes to bit 9, offset 1 in byte 1. Its top 7 bits, 0011000,
// OR into byte 1 below the clear code's last bit: 00011000 = 18. Byte 2 is
// stored whole as its last 2 bits, 01, then zeros (40), until code 98 at bit
// 18 ORs its top 6 bits into it: 01001100 = 4C.

#include "codec/stream_lzw.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace kvtiff {
namespace {

constexpr std::int16_t kClearCode = 256;
constexpr std::int16_t kEndCode = 257;
constexpr std::int16_t kFirstStringCode = 258;
constexpr std::int16_t kMaxCodeWidth = 12;
// The encoder starts a new table instead of adding this code.
constexpr std::int16_t kEncoderLimit = 4093;

constexpr std::uint8_t kEncoding = 0;
constexpr std::uint8_t kDecoding = 1;

// The progress of one call. Counts and the bit position are wide enough for
// any 32-bit length.
struct StreamLzwState {
  std::uint8_t mode;  // kEncoding or kDecoding
  // Encoding: the next source byte. Decoding: the start of the code stream.
  const std::uint8_t* sourcePos;
  // Encoding: the start of the output. Decoding: the next output byte.
  std::uint8_t* destPos;
  // Encoding: source bytes not yet read. Decoding: the code stream's length.
  std::uint32_t sourceCount;
  // Encoding: the output's capacity. Decoding: the room left.
  std::uint32_t destCount;
  std::uint64_t bitPos;  // bits written or read so far
  StreamLzwNode* nodes;
  std::int16_t nextCode;
  std::int16_t codeWidth;
};

// Only the literals need to be set: nodes 256 and 257 are never reached, and
// every later node is written whole when its string is added, before any
// link leads to it.
void StreamResetTable(StreamLzwState& state) {
  state.codeWidth = 9;
  state.nextCode = kFirstStringCode;
  for (std::int16_t code = 0; code < kClearCode; ++code) {
    state.nodes[code] = {-1, code, -1, -1};
  }
}

std::int16_t StreamFindChild(const StreamLzwState& state, std::int16_t code, std::uint8_t byte) {
  for (std::int16_t child = state.nodes[code].firstChild; child != -1;
       child = state.nodes[child].nextSibling) {
    if (state.nodes[child].suffix == byte) return child;
  }
  return -1;
}

// The caller keeps nextCode below 4096. The encoder widens once it has added
// codes 511, 1023 and 2047; the decoder, one code behind, once its next free
// code is 511, 1023 and 2047.
void StreamAddString(StreamLzwState& state, std::int16_t code, std::uint8_t byte) {
  StreamLzwNode& parent = state.nodes[code];
  state.nodes[state.nextCode] = {code, byte, -1, parent.firstChild};
  parent.firstChild = state.nextCode;
  if (state.nextCode + state.mode + 1 == 1 << state.codeWidth && state.codeWidth != kMaxCodeWidth) {
    ++state.codeWidth;
  }
  ++state.nextCode;
}

// Every byte after the code's first is stored whole, zeros below the code,
// so the output needs no clearing and ends in zero bits. False, writing
// nothing, when the code would pass the capacity.
bool StreamPutCode(StreamLzwState& state, std::int16_t code) {
  const unsigned width = static_cast<unsigned>(state.codeWidth);
  const auto offset = static_cast<unsigned>(state.bitPos % 8);
  const std::uint64_t first = state.bitPos / 8;
  const std::uint64_t last = (state.bitPos + width - 1) / 8;
  if (last >= state.destCount) return false;
  const auto value = static_cast<unsigned>(code);
  const unsigned end = width + offset;  // bits from the top of byte first
  std::uint8_t* bytes = state.destPos + first;
  const auto top = static_cast<std::uint8_t>(value >> (end - 8));
  bytes[0] = offset > 0 ? static_cast<std::uint8_t>(bytes[0] | top) : top;
  if (last == first + 1) {
    bytes[1] = static_cast<std::uint8_t>(value << (16 - end));
  } else {
    bytes[1] = static_cast<std::uint8_t>(value >> (end - 16));
    bytes[2] = static_cast<std::uint8_t>(value << (24 - end));
  }
  state.bitPos += width;
  return true;
}

bool StreamGetByte(StreamLzwState& state, std::uint8_t& byte) {
  if (state.sourceCount == 0) return false;
  byte = *state.sourcePos++;
  --state.sourceCount;
  return true;
}

// False, reading nothing, when the code would need a byte past the stream.
bool StreamGetCode(StreamLzwState& state, std::int16_t& code) {
  const unsigned width = static_cast<unsigned>(state.codeWidth);
  const auto offset = static_cast<unsigned>(state.bitPos % 8);
  const std::uint64_t first = state.bitPos / 8;
  const std::uint64_t last = (state.bitPos + width - 1) / 8;
  if (last >= state.sourceCount) return false;
  const std::uint8_t* bytes = state.sourcePos + first;
  unsigned value;
  if (last == first + 1) {
    value = ((unsigned{bytes[0]} << 8) | bytes[1]) >> (16 - width - offset);
  } else {
    value = ((unsigned{bytes[0]} << 16) | (unsigned{bytes[1]} << 8) | bytes[2]) >>
            (24 - width - offset);
  }
  code = static_cast<std::int16_t>(value & (4095u >> (kMaxCodeWidth - width)));
  state.bitPos += width;
  return true;
}

// Returns whether the destination is now full. The caller never writes to a
// full one.
bool StreamPutByte(StreamLzwState& state, std::uint8_t byte) {
  *state.destPos++ = byte;
  return --state.destCount == 0;
}

}  // namespace

std::uint32_t StreamLzwEncodeBound(std::uint32_t sourceLength) {
  // 12 bits for each source byte (at most one data code each), for the clear
  // code, the end code and a reset every 3836 data codes.
  const std::uint64_t codes = std::uint64_t{sourceLength} + 2 + sourceLength / 3835;
  const std::uint64_t bytes = (codes * kMaxCodeWidth + 7) / 8;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu));
}

bool StreamLzwEncode(const std::uint8_t* source, std::uint8_t* destination,
                     std::uint32_t sourceLength, std::uint32_t destinationCapacity,
                     std::uint32_t& outputCount, StreamLzwNode* nodes) {
  StreamLzwState state{.mode = kEncoding,
                       .sourcePos = source,
                       .destPos = destination,
                       .sourceCount = sourceLength,
                       .destCount = destinationCapacity,
                       .bitPos = 0,
                       .nodes = nodes,
                       .nextCode = 0,
                       .codeWidth = 0};
  StreamResetTable(state);
  bool fits = StreamPutCode(state, kClearCode);
  std::int16_t matched = -1;
  std::uint8_t byte = 0;
  while (fits && StreamGetByte(state, byte)) {
    if (matched == -1) {
      matched = byte;
      continue;
    }
    const std::int16_t longer = StreamFindChild(state, matched, byte);
    if (longer != -1) {
      matched = longer;
      continue;
    }
    fits = StreamPutCode(state, matched);
    if (state.nextCode >= kEncoderLimit) {
      fits = fits && StreamPutCode(state, kClearCode);
      StreamResetTable(state);
    } else {
      StreamAddString(state, matched, byte);
    }
    matched = byte;
  }
  if (fits && matched != -1) {
    fits = StreamPutCode(state, matched);
    // Advances nextCode, and the width where due, as a decoder does on
    // reading that code; the string itself is never used.
    StreamAddString(state, matched, 0);
  }
  fits = fits && StreamPutCode(state, kEndCode);
  outputCount = static_cast<std::uint32_t>((state.bitPos + 7) / 8);
  return fits;
}

std::uint8_t StreamLzwDecode(const std::uint8_t* source, std::uint8_t* destination,
                             std::uint32_t sourceLength, std::uint32_t destinationLength,
                             StreamLzwNode* nodes) {
  if (destinationLength == 0) return 1;
  StreamLzwState state{.mode = kDecoding,
                       .sourcePos = source,
                       .destPos = destination,
                       .sourceCount = sourceLength,
                       .destCount = destinationLength,
                       .bitPos = 0,
                       .nodes = nodes,
                       .nextCode = 0,
                       .codeWidth = 0};
  // String c is one byte longer than an older one, so at most c - 256 bytes
  // (3839): the stack never overflows.
  std::array<std::uint8_t, kStreamLzwNodeCount> stack;
  std::int16_t code = 0;
  for (;;) {
    StreamResetTable(state);
    if (!StreamGetCode(state, code)) return 0;
    if (code == kClearCode) continue;
    if (code == kEndCode) return 1;
    if (code > kEndCode) return 0;
    std::int16_t previous = code;
    auto firstByte = static_cast<std::uint8_t>(code);
    if (StreamPutByte(state, firstByte)) return 1;
    for (;;) {
      if (!StreamGetCode(state, code)) return 0;
      if (code == kClearCode) break;
      if (code == kEndCode) return 1;
      if (code > state.nextCode) return 0;
      const std::int16_t incoming = code;
      std::size_t depth = 0;
      if (code == state.nextCode) {
        // Named in the same step that creates it: the previous string and
        // its own first byte.
        stack[depth++] = firstByte;
        code = previous;
      }
      while (code >= kClearCode) {
        stack[depth++] = static_cast<std::uint8_t>(state.nodes[code].suffix);
        code = state.nodes[code].prefix;
      }
      firstByte = static_cast<std::uint8_t>(code);
      if (StreamPutByte(state, firstByte)) return 1;
      while (depth > 0) {
        if (StreamPutByte(state, stack[--depth])) return 1;
      }
      if (state.nextCode < static_cast<std::int16_t>(kStreamLzwNodeCount)) {
        StreamAddString(state, previous, firstByte);
      }
      previous = incoming;
    }
  }
}

}  // namespace kvtiff
