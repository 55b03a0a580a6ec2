// Little-endian, two's-complement field access on byte blocks.
//
// Records that cross the host boundary are byte blocks with fields at fixed
// offsets. They are read and written only through these helpers, never by
// casting a block to a struct, so layout and byte order never depend on the
// compiler.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace kvtiff {

inline std::uint16_t LoadU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::int16_t LoadI16(const std::uint8_t* p) {
  return static_cast<std::int16_t>(LoadU16(p));
}
inline std::uint32_t LoadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::int32_t LoadI32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(LoadU32(p));
}

inline void StoreU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void StoreI16(std::uint8_t* p, std::int16_t v) {
  StoreU16(p, static_cast<std::uint16_t>(v));
}
inline void StoreU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}
inline void StoreI32(std::uint8_t* p, std::int32_t v) {
  StoreU32(p, static_cast<std::uint32_t>(v));
}

// Values in a byte order chosen at run time, a TIFF file's: big-endian
// (most significant byte first) when bigEndian, else little-endian as above.
inline std::uint16_t LoadU16(const std::uint8_t* p, bool bigEndian) {
  return bigEndian ? static_cast<std::uint16_t>((p[0] << 8) | p[1]) : LoadU16(p);
}
inline std::uint32_t LoadU32(const std::uint8_t* p, bool bigEndian) {
  if (!bigEndian) return LoadU32(p);
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}
inline void StoreU16(std::uint8_t* p, std::uint16_t v, bool bigEndian) {
  if (!bigEndian) return StoreU16(p, v);
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
inline void StoreU32(std::uint8_t* p, std::uint32_t v, bool bigEndian) {
  if (!bigEndian) return StoreU32(p, v);
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// Eight bytes as one word, for the codecs' bit readers and writers: one load
// or store and, where the machine's order differs, a byte swap.
inline std::uint64_t SwapBytes64(std::uint64_t value) {
#if defined(__GNUC__)
  return __builtin_bswap64(value);
#else
  value = value << 32 | value >> 32;
  value = (value & 0x0000FFFF0000FFFFu) << 16 | (value >> 16 & 0x0000FFFF0000FFFFu);
  return (value & 0x00FF00FF00FF00FFu) << 8 | (value >> 8 & 0x00FF00FF00FF00FFu);
#endif
}
inline std::uint64_t LoadBigEndian64(const std::uint8_t* p) {
  std::uint64_t value;
  std::memcpy(&value, p, 8);
  if constexpr (std::endian::native == std::endian::little) value = SwapBytes64(value);
  return value;
}
inline std::uint64_t LoadLittleEndian64(const std::uint8_t* p) {
  std::uint64_t value;
  std::memcpy(&value, p, 8);
  if constexpr (std::endian::native == std::endian::big) value = SwapBytes64(value);
  return value;
}
inline void StoreBigEndian64(std::uint8_t* p, std::uint64_t value) {
  if constexpr (std::endian::native == std::endian::little) value = SwapBytes64(value);
  std::memcpy(p, &value, 8);
}

}  // namespace kvtiff
