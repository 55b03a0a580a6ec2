// Destination pictures filled with a marker before a frame is drawn, so that
// a test sees every pixel the frame did not draw. No conversion writes the
// marker: its fourth byte is neither 0 (the fourth byte of every pixel
// without alpha) nor a value the tests' alpha samples take by chance.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/bytes.h"
#include "host/records.h"
#include "host/services.h"
#include "hostsim/emulated_host.h"

namespace kvtiff::testing {

inline constexpr std::uint8_t kMarker[4] = {0x3C, 0xC3, 0x5A, 0x96};

// A new w x h destination map whose every pixel is the marker. Makes one
// HostGetPixelMap call.
inline std::int16_t NewMarkedPixelMap(hostsim::EmulatedHost& host, int w, int h) {
  const std::int16_t id = host.NewPixelMap(w, h);
  const HostHandle map = HostGetPixelMap(id);
  const std::uint32_t bytes = 4u * static_cast<std::uint32_t>(w) * static_cast<std::uint32_t>(h);
  std::uint8_t* p = BlockBytes(map, pixel_map::kPixels + bytes);
  for (std::uint32_t i = 0; i < bytes; i += 4) std::memcpy(p + pixel_map::kPixels + i, kMarker, 4);
  return id;
}

inline bool IsMarked(const hostsim::Picture& picture, int x, int y) {
  const std::size_t at = 4 * (static_cast<std::size_t>(y) * picture.width + x);
  return std::memcmp(&picture.pixels[at], kMarker, 4) == 0;
}

// Pixels of the picture that still hold the marker.
inline int MarkedPixels(const hostsim::Picture& picture) {
  int n = 0;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) n += IsMarked(picture, x, y) ? 1 : 0;
  }
  return n;
}

}  // namespace kvtiff::testing
