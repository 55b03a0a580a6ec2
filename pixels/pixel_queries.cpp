// Pixel-content queries: one scan, checked against its buffer before the first read.
#include "pixels/pixel_queries.h"

#include "pixels/row_extent.h"

namespace kvtiff {
namespace {

constexpr std::int16_t kDoesNotFit = -1;

// Scans a block for the first pixel on which `decides` is true; returns
// `found` there, or !found when no pixel decides (and for an empty block).
template <typename Decides>
std::int16_t ScanPixels(const std::uint8_t* buffer, std::size_t bufferLength,
                        std::uint16_t rowCount, std::uint16_t rowWidth, std::uint16_t rowBytes,
                        std::int16_t found, Decides decides) {
  const std::int16_t none = found != 0 ? 0 : 1;
  if (rowCount == 0 || rowWidth == 0) return none;
  std::ptrdiff_t first = 0;
  if (!row_extent::FirstRow(bufferLength, rowCount, rowBytes, 4u * rowWidth, first)) {
    return kDoesNotFit;
  }
  for (std::uint32_t r = 0; r < rowCount; ++r) {
    const std::uint8_t* p = buffer + static_cast<std::ptrdiff_t>(r) * rowBytes;
    for (std::uint32_t k = 0; k < rowWidth; ++k, p += 4) {
      if (decides(p)) return found;
    }
  }
  return none;
}

}  // namespace

std::int16_t AllPixelsGrey(const std::uint8_t* buffer, std::size_t bufferLength,
                           std::uint16_t rowCount, std::uint16_t rowWidth, std::uint16_t rowBytes) {
  return ScanPixels(buffer, bufferLength, rowCount, rowWidth, rowBytes, 0,
                    [](const std::uint8_t* p) { return p[1] != p[2] || p[1] != p[3]; });
}

std::int16_t FirstBytesBilevel(const std::uint8_t* buffer, std::size_t bufferLength,
                               std::uint16_t rowCount, std::uint16_t rowWidth,
                               std::uint16_t rowBytes) {
  return ScanPixels(buffer, bufferLength, rowCount, rowWidth, rowBytes, 0,
                    [](const std::uint8_t* p) { return p[0] != 0x00 && p[0] != 0xFF; });
}

std::int16_t AnyFirstByteSet(const std::uint8_t* buffer, std::size_t bufferLength,
                             std::uint16_t rowCount, std::uint16_t rowWidth,
                             std::uint16_t rowBytes) {
  return ScanPixels(buffer, bufferLength, rowCount, rowWidth, rowBytes, 1,
                    [](const std::uint8_t* p) { return p[0] != 0; });
}

}  // namespace kvtiff
