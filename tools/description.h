// The description the plug-in stores in an import's record, copied out of
// the emulated host for the info command to show.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "hostsim/emulated_host.h"

namespace kvtiff::tools {

struct Description {
  std::int16_t height, width, bytesPerRow, rowsPerStrip, compression, predictor, photometric,
      planarConfig, bitsPerSample, samplesPerPixel, stripCount;
  std::int32_t frameCount;
  std::vector<std::uint8_t> maps[3];  // red, green, blue
  struct Strip {
    std::int32_t byteCount, offset;
  };
  std::vector<Strip> strips;
};

// The description stored for import id, or nullopt when it has none.
std::optional<Description> StoredDescription(hostsim::EmulatedHost& host, std::int16_t id);

// The fields of a description, by their names, in order.
std::vector<std::pair<const char*, long>> DescriptionFields(const Description& d);

inline constexpr const char* kMapNames[3] = {"redMap", "greenMap", "blueMap"};

}  // namespace kvtiff::tools
