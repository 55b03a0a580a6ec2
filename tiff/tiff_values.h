// The values of the TIFF fields the plug-in looks at, other than the
// compression (tiff/compressions.h): one table per field, each line a code,
// its name and whether the plug-in takes it. The parser's accept check, the
// kvtiff command's names and its refusal text all read these tables.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvtiff {

struct TiffValue {
  std::uint16_t code;
  const char* name;
  bool taken;
};

inline constexpr TiffValue kPhotometrics[] = {
    {0, "white-is-zero", true}, {1, "black-is-zero", true},      {2, "RGB", true},
    {3, "palette", true},       {4, "transparency mask", false}, {5, "CMYK", false},
    {6, "YCbCr", false},        {8, "CIE L*a*b*", false},        {9, "CIE L*a*b*", false},
    {10, "CIE L*a*b*", false},
};
inline constexpr std::int16_t kPhotometricPalette = 3;

inline constexpr TiffValue kPredictors[] = {
    {1, "none", true},
    {2, "horizontal differencing", true},
};
inline constexpr std::int16_t kHorizontalDifferencing = 2;

inline constexpr TiffValue kPlanarConfigs[] = {
    {1, "contiguous", true},
    {2, "separate planes", false},
};
inline constexpr std::int16_t kContiguousSamples = 1;

// Every value is taken: only 2 changes how strips are read, and any other
// counts as 1.
inline constexpr TiffValue kFillOrders[] = {
    {1, "most significant bit first", true},
    {2, "least significant bit first", true},
};
inline constexpr std::int16_t kBitsReversed = 2;

// The line of a field's value, or null for a value the table does not know
// (a negative one among them).
template <std::size_t N>
[[nodiscard]] constexpr const TiffValue* FindValue(const TiffValue (&table)[N], int value) {
  for (const TiffValue& v : table) {
    if (v.code == value) return &v;
  }
  return nullptr;
}

template <std::size_t N>
[[nodiscard]] constexpr bool IsTaken(const TiffValue (&table)[N], int value) {
  const TiffValue* v = FindValue(table, value);
  return v != nullptr && v->taken;
}

}  // namespace kvtiff
