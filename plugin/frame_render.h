// Frame rendering: one frame of an imported file drawn, band by band, into
// the host's destination picture.
#pragma once

#include <cstdint>

#include "host/records.h"
#include "host/tiff_info.h"
#include "host/types.h"
#include "tiff/tiff_values.h"

namespace kvtiff {

struct Point {
  std::int16_t x;
  std::int16_t y;
};

// Moves a point of the rectangle `from` to the same relative place in `to`,
// each coordinate by itself: x' = to.left + (to.right - to.left) x
// (x - from.left) / (from.right - from.left), in 16-bit differences, a 32-bit
// product and a 32-bit quotient truncated toward zero, whose low 16 bits are
// added in 16 bits. `from` must not be empty in the direction mapped.
void MapPoint(Point& point, const Rect& from, const Rect& to);
// MapPoint on the left-top corner, then on the right-bottom corner.
void MapRect(Rect& rect, const Rect& from, const Rect& to);

// Layouts the information query takes but no frame request draws: for
// each, XGETVIDEO gives 1 before it obtains any buffer.
enum class FrameLayoutFault : std::uint8_t {
  kNone,
  kNoColumns,       // width 0: a row of no bytes, whose buffer can't be had
  kNoRowsPerStrip,  // compressed strips of 0 rows, which would fill nothing
  kPredictorDepth,  // horizontal differencing on samples other than 8-bit
};
// Uncompressed rows are read 16 at a time, with no predictor undone, and a
// frame of no rows draws nothing: neither has a fault but width 0.
[[nodiscard]] constexpr FrameLayoutFault FindFrameLayoutFault(
    std::int16_t width, std::int16_t height, std::int16_t rowsPerStrip, std::int16_t compression,
    std::int16_t predictor, std::int16_t bitsPerSample) {
  if (width == 0) return FrameLayoutFault::kNoColumns;
  if (height == 0 || compression == tiff_info::kCompressionNone) return FrameLayoutFault::kNone;
  if (rowsPerStrip <= 0) return FrameLayoutFault::kNoRowsPerStrip;
  if (predictor == kHorizontalDifferencing && bitsPerSample != 8) {
    return FrameLayoutFault::kPredictorDepth;
  }
  return FrameLayoutFault::kNone;
}

// Draws the frame at the request's time into its destination. Returns 0
// when the frame was drawn, 1 on any failure; bands copied before a failure
// stay in the picture. Everything the request obtains it releases.
[[nodiscard]] std::uint8_t RenderFrame(const VideoRequest& request);

}  // namespace kvtiff
